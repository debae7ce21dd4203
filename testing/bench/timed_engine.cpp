// timed_engine: put in a benchmark's engine folder under the engine's name, it runs the
// program the benchmark names and writes down how long that run took, so the benchmark
// can take the engine runs out of an operation of the app that it times as a whole.
//
// It runs the program named by VELMORA_TIMED_ENGINE (or, for a mode such as
// `--sorvane-sefaz`, by VELMORA_TIMED_ENGINE_SORVANE_SEFAZ when that is set) with its own
// arguments, standard streams and environment, waits for it, appends one line
// "<start ns> <end ns> <mode>" (CLOCK_MONOTONIC, the clock of std::chrono::steady_clock)
// to the file named by VELMORA_TIMED_ENGINE_LOG, and exits with the program's status.
// The span runs from just before the program is started to just after it has ended.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" char** environ;

namespace {

long long nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// VELMORA_TIMED_ENGINE_<mode in capitals, dashes as underscores>, else VELMORA_TIMED_ENGINE.
const char* programFor(const char* mode) {
  std::string name = "VELMORA_TIMED_ENGINE_";
  for (const char* c = mode; *c; ++c) {
    if (*c == '-' && name.back() == '_') continue;
    name += *c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  }
  const char* program = std::getenv(name.c_str());
  return program ? program : std::getenv("VELMORA_TIMED_ENGINE");
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  const char* program = programFor(mode);
  const char* log = std::getenv("VELMORA_TIMED_ENGINE_LOG");
  if (!program || !log) {
    std::fprintf(stderr, "timed_engine: VELMORA_TIMED_ENGINE and VELMORA_TIMED_ENGINE_LOG are needed\n");
    return 127;
  }
  argv[0] = const_cast<char*>(program);
  const long long start = nowNs();
  pid_t child = -1;
  if (posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0) {
    std::perror("timed_engine");
    return 127;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  const long long end = nowNs();
  const std::string line = std::to_string(start) + " " + std::to_string(end) + " " + mode + "\n";
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
