#include "app/platform/detached_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/common/app_error.h"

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

void writeFully(int fd, const void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, static_cast<const char*>(data) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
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

  // The children report through this pipe: first the program's process id, then,
  // only if exec fails, its errno. exec closes the pipe (close-on-exec).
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
      int id = child;  // -1 when the second fork failed
      writeFully(report[1], &id, sizeof id);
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
    writeFully(report[1], &error, sizeof error);
    ::_exit(127);
  }

  ::close(report[1]);
  int id = -1, error = 0;
  bool gotId = readFully(report[0], &id, sizeof id) == sizeof id;
  bool failed = readFully(report[0], &error, sizeof error) == sizeof error;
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
