#pragma once
// Runs one helper program with a time limit and collects its output.
#include <chrono>
#include <string>
#include <vector>

namespace brantel {

struct ChildResult {
  bool started = false;
  std::string startError;  // the system's text when the program could not be started
  bool timedOut = false;   // the limit ran out and the program (its whole group) was killed
  int exitCode = -1;       // -1 when it ended by a signal or was killed
  std::string output;      // standard output and standard error together
};

// Starts `program` with `args` (argv[1..]), the engine's environment and working folder,
// standard input at /dev/null, in its own process group; waits at most `limit`.
ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds limit);

}  // namespace brantel
