#pragma once
// Runs one program as a child with a time limit and collects what it writes: the one
// runner of the engine (the schema checker), the app and the tests.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velmora::contract {

struct ChildOptions {
  // Written to the child's standard input, which is then closed; without it standard
  // input is /dev/null.
  std::optional<std::string> input;
  // Standard error kept apart (ChildResult::errors); else it joins the output.
  bool separateErrors = false;
  // Standard error closed instead: the program starts without one.
  bool closeErrors = false;
  // Changes to this process's environment for the child: a value sets, nullopt removes.
  std::map<std::string, std::optional<std::string>> environment;
  // The child's working folder; empty: this process's.
  std::string workingDirectory;
};

struct ChildResult {
  bool started = false;
  std::string startError;  // the system's text when the program could not be started
  bool timedOut = false;   // the limit ran out and the program (its whole group) was killed
  int exitCode = -1;       // -1 when it ended by a signal or was killed
  int signal = 0;          // the signal that ended it (SIGKILL after a time-out), else 0
  std::string output;      // standard output, with standard error unless kept apart
  std::string errors;      // standard error, when kept apart
};

// A program started with `args` (argv[1..]), this process's environment (with the
// options' changes) and working folder, in its own process group, SIGPIPE at its default,
// killed when the thread that started it ends (parent-death signal), so a parent killed on
// a time-out leaves no helper running.
// An unfinished child's group is killed, and the child reaped, when the object ends.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return _result.started; }
  // The child's process id (-1 when it did not start).
  pid_t pid() const { return _pid; }
  // Takes in the output that arrives within `waitMs` (0: what is there now) and feeds
  // the input; false once the output has ended, that is, once the child has closed its
  // output streams (normally: it has ended).
  bool readOutput(int waitMs);
  // True once the whole input was written and standard input closed (or the child closed
  // it, or there was none).
  bool inputClosed() const { return _input < 0; }
  // True when the child closed its standard input before it had taken all of it (a
  // broken pipe): the program never read the whole input.
  bool inputBroken() const { return _inputBroken; }
  // Reads the output to its end and waits for the exit, until `deadline`; when the deadline
  // passes first, the child's group is killed and the result says so. Input not taken by
  // then is dropped.
  ChildResult finish(std::chrono::steady_clock::time_point deadline);

 private:
  void closeInput();

  pid_t _pid = -1;
  int _output = -1;
  int _errors = -1;
  int _input = -1;
  std::string _pendingInput;
  size_t _written = 0;
  bool _finished = false;
  bool _inputBroken = false;
  ChildResult _result;
};

// Starts `program` and waits at most `limit` for its output and its end.
ChildResult runChild(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds limit,
                     const ChildOptions& options = {});

}  // namespace velmora::contract
