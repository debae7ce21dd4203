#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brantel {
namespace {

// Waits until the child has ended or the deadline has passed, through a process file
// descriptor where the kernel offers one; the caller reaps it. A closed output usually
// comes a moment before the end of the process, and polling for it would cost up to a
// whole polling step on every run.
void awaitExit(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pidfd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 0) break;
  }
  ::close(pidfd);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    _result.startError = std::strerror(errno);
    return;
  }
  // The child reports a failed exec through this pipe; a successful exec closes it.
  int execFds[2];
  if (::pipe2(execFds, O_CLOEXEC) != 0) {
    _result.startError = std::strerror(errno);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t engine = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls that are safe between fork and exec from here on.
    ::setpgid(0, 0);
    // The helper ends with the engine: the app kills the engine on its time-outs, and a
    // helper waiting for its engine's input would otherwise wait for ever. The signal
    // follows the thread that forks; the engine starts its helpers from its one thread.
    // Should the engine have ended before the signal was armed, the child has a new parent.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != engine) ::_exit(127);
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0 && devNull != STDIN_FILENO) {
      ::dup2(devNull, STDIN_FILENO);
      ::close(devNull);
    }
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::dup2(pipeFds[1], STDERR_FILENO);
    // The engine ignores SIGPIPE while it feeds a helper; the helper gets the default back.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &defaultAction, nullptr);
    ::execve(program.c_str(), argv.data(), environ);
    const int error = errno;
    [[maybe_unused]] ssize_t reported = ::write(execFds[1], &error, sizeof error);
    ::_exit(127);
  }
  const int forkError = errno;
  ::close(pipeFds[1]);
  ::close(execFds[1]);
  if (pid < 0) {
    ::close(pipeFds[0]);
    ::close(execFds[0]);
    _result.startError = std::strerror(forkError);
    return;
  }
  ::setpgid(pid, pid);  // the child's group exists before anyone signals it (an error here is harmless)
  int execError = 0;
  ssize_t n;
  do {
    n = ::read(execFds[0], &execError, sizeof execError);
  } while (n < 0 && errno == EINTR);
  ::close(execFds[0]);
  if (n == static_cast<ssize_t>(sizeof execError)) {
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    _result.startError = std::strerror(execError);
    return;
  }
  _pid = pid;
  _output = pipeFds[0];
  _result.started = true;
}

ChildProcess::~ChildProcess() {
  if (_output >= 0) ::close(_output);
  if (_pid > 0 && !_finished) {
    ::kill(-_pid, SIGKILL);
    int status = 0;
    while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool ChildProcess::readOutput(int waitMs) {
  if (_output < 0) return false;
  pollfd p{_output, POLLIN, 0};
  int ready = ::poll(&p, 1, waitMs);
  if (ready <= 0) return true;  // nothing yet (or interrupted)
  char buffer[16384];
  ssize_t n = ::read(_output, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    ::close(_output);
    _output = -1;
    return false;  // end of output: every writer has closed it
  }
  _result.output.append(buffer, static_cast<std::size_t>(n));
  return true;
}

ChildResult ChildProcess::finish(std::chrono::steady_clock::time_point deadline) {
  if (!_result.started || _finished) return _result;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      _result.timedOut = true;
      break;
    }
    if (!readOutput(static_cast<int>(std::min<long long>(left.count(), 1000)))) break;
  }
  if (_result.timedOut) ::kill(-_pid, SIGKILL);
  else awaitExit(_pid, deadline);

  int status = 0;
  while (true) {
    pid_t done = ::waitpid(_pid, &status, _result.timedOut ? 0 : WNOHANG);
    if (done == _pid) break;
    if (done < 0 && errno != EINTR) {
      _finished = true;
      return _result;
    }
    if (done == 0) {
      // Output closed but the program has not ended yet: wait out the rest of the limit.
      if (std::chrono::steady_clock::now() >= deadline) {
        _result.timedOut = true;
        ::kill(-_pid, SIGKILL);
      } else {
        ::usleep(2000);
      }
    }
  }
  _finished = true;
  if (!_result.timedOut && WIFEXITED(status)) _result.exitCode = WEXITSTATUS(status);
  return _result;
}

ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds limit) {
  ChildProcess child(program, args);
  return child.finish(std::chrono::steady_clock::now() + limit);
}

}  // namespace brantel
