#pragma once
// The A3 provider program as a child of the engine: started without arguments, its
// standard input and output are pipes, its standard error goes to /dev/null. It talks
// one line at a time, under a deadline counted from its start: a wait that reaches the
// deadline kills it. It also dies with the engine (a parent-death signal set in the
// child), and its input closes when the engine ends in any way.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace brantel {

class A3ProviderProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Longest reply line, its line feed included.
  static constexpr std::size_t kMaxLine = 1'048'576;

  enum class StartFailure { None, Pipe, Start };
  struct Started {
    std::unique_ptr<A3ProviderProcess> process;
    StartFailure failure = StartFailure::None;
    std::string error;  // the system's text (for a pipe failure)
  };
  // Starts `program` in the engine's working folder with its environment.
  static Started start(const std::string& program, Clock::time_point deadline);

  ~A3ProviderProcess();
  A3ProviderProcess(const A3ProviderProcess&) = delete;
  A3ProviderProcess& operator=(const A3ProviderProcess&) = delete;

  // Writes the whole line (the caller adds the line feed). False when the input is
  // closed, the program has ended or the deadline passed.
  bool writeLine(std::string_view line);
  // The next line without its line feed (and without a carriage return before it); the
  // last line may end with the stream. Nothing at the end of the stream, on a read
  // failure, for a line longer than kMaxLine with its line feed, or at the deadline;
  // after that every read gives nothing.
  std::optional<std::string> readLine();
  // True once the deadline has passed; the program has then been killed.
  bool expired();
  // Closes the input, kills the program if it still runs and reaps it. Once.
  void end();

  pid_t pid() const { return _pid; }

 private:
  A3ProviderProcess() = default;
  void kill();

  pid_t _pid = -1;
  int _input = -1;   // the program's standard input (our writing end)
  int _output = -1;  // the program's standard output (our reading end)
  Clock::time_point _deadline;
  std::string _pending;  // bytes read past the last line handed out
  bool _readerBroken = false;
  bool _ended = false;
};

}  // namespace brantel
