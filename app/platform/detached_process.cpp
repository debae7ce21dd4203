#include "app/platform/detached_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/common/app_error.h"
#include "contract/write_all.h"

namespace velmora::platform {

namespace {

// Reads exactly `size` bytes unless the pipe ends first; returns the bytes read.
size_t readFully(int fd, void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, static_cast<char*>(data) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

long startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& workingFolder) {
  // Everything the children need is made before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<std::string> argvStrings{program.string()};
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::string folder = workingFolder.string();
  rlimit files{};
  int maxFd = (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
                  ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 65536))
                  : 4096;

  // The children report through this pipe: the middle process sends the program's
  // process id, and the program's own process, only if exec fails, its errno. The two
  // run at the same time, so each message carries its kind; a message this small is
  // written to a pipe in one piece. exec closes the pipe (close-on-exec).
  struct Report {
    int kind;  // kProcessId or kExecError
    int value;
  };
  constexpr int kProcessId = 1;
  constexpr int kExecError = 2;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throwState("Não foi possível iniciar " + program.string() + ".");

  pid_t middle = ::fork();
  if (middle < 0) {
    ::close(report[0]);
    ::close(report[1]);
    throwState("Não foi possível iniciar " + program.string() + ".");
  }
  if (middle == 0) {
    ::close(report[0]);
    ::setsid();
    pid_t child = ::fork();
    if (child != 0) {
      Report message{kProcessId, child};  // -1 when the second fork failed
      contract::writeAll(report[1], &message, sizeof message);
      ::_exit(child < 0 ? 1 : 0);
    }
    int error = 0;
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) error = errno;
    if (!error) {
      int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        if (devnull > 2) ::close(devnull);
      }
      // No descriptor of this process reaches the program, close-on-exec or not.
      for (int fd = 3; fd < maxFd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      ::execv(argv[0], argv.data());
      error = errno;
    }
    Report message{kExecError, error};
    contract::writeAll(report[1], &message, sizeof message);
    ::_exit(127);
  }

  ::close(report[1]);
  int id = -1, error = 0;
  bool gotId = false, failed = false;
  Report message{};
  // Both writers must close the pipe before it ends: at most two messages come.
  while (readFully(report[0], &message, sizeof message) == sizeof message) {
    if (message.kind == kProcessId) {
      gotId = true;
      id = message.value;
    } else if (message.kind == kExecError) {
      failed = true;
      error = message.value;
    }
  }
  ::close(report[0]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (!gotId || id < 0 || failed) {
    std::string why = failed ? std::string(": ") + std::strerror(error) : std::string();
    throwState("Não foi possível iniciar " + program.string() + why + ".");
  }
  return id;
}

}  // namespace velmora::platform
