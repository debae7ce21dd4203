#include "app/platform/detached_start.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/close_range.h>
#include <sys/syscall.h>

namespace velmora::platform {

namespace {

// What the two children tell the caller through the status pipe: the program's pid
// ('P') or the errno of a failed step ('E'). Each record is one atomic pipe write.
struct Report {
  char tag;
  int value;
};

void report(int fd, char tag, int value) {
  Report r{tag, value};
  ssize_t ignored = ::write(fd, &r, sizeof r);
  (void)ignored;
}

// Marks every descriptor above standard error close-on-exec (only async-signal-safe calls).
void closeOnExecAbove2() {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  long max = ::sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (int fd = 3; fd < max; ++fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

[[noreturn]] void runProgram(int statusFd, char* const* argv, const char* cwd) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);

  if (cwd[0] != '\0' && ::chdir(cwd) != 0) {
    report(statusFd, 'E', errno);
    ::_exit(127);
  }
  int devnull = ::open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    if (devnull > 2) ::close(devnull);
  }
  closeOnExecAbove2();
  ::execv(argv[0], argv);
  report(statusFd, 'E', errno);
  ::_exit(127);
}

}  // namespace

DetachedStart startDetached(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            const std::filesystem::path& workingDirectory) {
  // Everything the children need is built before fork.
  std::vector<std::string> args;
  args.push_back(program.string());
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string cwd = workingDirectory.string();

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {-1, errno};

  pid_t first = ::fork();
  if (first < 0) {
    int e = errno;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return {-1, e};
  }
  if (first == 0) {
    ::close(pipeFds[0]);
    if (::setsid() < 0) {
      report(pipeFds[1], 'E', errno);
      ::_exit(1);
    }
    pid_t second = ::fork();
    if (second < 0) {
      report(pipeFds[1], 'E', errno);
      ::_exit(1);
    }
    if (second == 0) runProgram(pipeFds[1], argv.data(), cwd.c_str());
    report(pipeFds[1], 'P', second);
    ::_exit(0);
  }

  ::close(pipeFds[1]);
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  // Read until every writer is gone: the first child has exited and the program's
  // process has either exec'd (the pipe is close-on-exec) or reported its failure.
  DetachedStart result;
  Report r{};
  for (;;) {
    ssize_t n = ::read(pipeFds[0], &r, sizeof r);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof r)) break;
    if (r.tag == 'P') result.pid = r.value;
    if (r.tag == 'E') result.error = r.value;
  }
  ::close(pipeFds[0]);
  if (result.error != 0) result.pid = -1;
  else if (result.pid <= 0) result.error = ECHILD;
  return result;
}

}  // namespace velmora::platform
