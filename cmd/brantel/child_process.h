#pragma once
// Runs one helper program with a time limit and collects its output.
#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace brantel {

struct ChildResult {
  bool started = false;
  std::string startError;  // the system's text when the program could not be started
  bool timedOut = false;   // the limit ran out and the program (its whole group) was killed
  int exitCode = -1;       // -1 when it ended by a signal or was killed
  std::string output;      // standard output and standard error together
};

// A helper program started with `args` (argv[1..]), the engine's environment and working
// folder, standard input at /dev/null, in its own process group. An unfinished child's
// group is killed, and the child reaped, when the object ends; the child is killed too
// when the engine ends without that (parent-death signal).
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return _result.started; }
  // Takes in the output that arrives within `waitMs` (0: what is there now); false once the
  // output has ended, that is, once the child has closed it (normally: it has ended).
  bool readOutput(int waitMs);
  // Reads the output to its end and waits for the exit, until `deadline`; when the deadline
  // passes first, the child's group is killed and the result says so.
  ChildResult finish(std::chrono::steady_clock::time_point deadline);

 private:
  pid_t _pid = -1;
  int _output = -1;
  bool _finished = false;
  ChildResult _result;
};

// Starts `program` and waits at most `limit` for its output and its end.
ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds limit);

}  // namespace brantel
