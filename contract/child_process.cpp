#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The engine ignores SIGPIPE while it feeds a helper; the helper gets the default back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int rc = posix_spawn(&_pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    _pid = -1;
    _result.startError = std::strerror(rc);
    return;
  }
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
