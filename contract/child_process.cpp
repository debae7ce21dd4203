#include "contract/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::contract {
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

// Writes to the child's input without this process getting SIGPIPE when the child has
// closed it: the signal is blocked for this thread during the write, and one the write
// raised is taken back before the block ends.
ssize_t writeQuietly(int fd, const char* data, size_t size) {
  sigset_t pipeOnly, previous, pending;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigemptyset(&pending);
  ::sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  const ssize_t n = ::write(fd, data, size);
  const int error = errno;
  if (n < 0 && error == EPIPE && !alreadyPending) {
    const timespec zero{0, 0};
    while (::sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return n;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Takes what `fd` holds now into `into`; closes it at its end (or on a read error).
void take(int& fd, std::string& into) {
  char buffer[65536];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    closeFd(fd);  // end of output: every writer has closed it
    return;
  }
  into.append(buffer, static_cast<std::size_t>(n));
}

// This process's environment with `changes` applied, as NAME=value texts.
std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry = *e;
    if (changes.contains(std::string(entry.substr(0, entry.find('='))))) continue;
    out.emplace_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (value) out.push_back(name + "=" + *value);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const ChildOptions& options) {
  int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
  const bool ownErrors = options.separateErrors && !options.closeErrors;
  if (::pipe2(out, O_CLOEXEC) != 0 || (ownErrors && ::pipe2(err, O_CLOEXEC) != 0) ||
      (options.input && ::pipe2(in, O_CLOEXEC) != 0)) {
    _result.startError = std::strerror(errno);
    for (int* fd : {&out[0], &out[1], &err[0], &err[1], &in[0], &in[1]}) closeFd(*fd);
    return;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  std::vector<char*> envp;
  if (!options.environment.empty()) {
    environment = environmentWith(options.environment);
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
  char* const* childEnvironment = envp.empty() ? environ : envp.data();
  const char* workingDirectory = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();

  // The child reports a failed start through this pipe; a successful exec closes it.
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) {
    _result.startError = std::strerror(errno);
    for (int* fd : {&out[0], &out[1], &err[0], &err[1], &in[0], &in[1]}) closeFd(*fd);
    return;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls that are safe between fork and exec from here on.
    ::setpgid(0, 0);
    // The child ends with the thread that started it: a parent killed on a time-out
    // leaves no helper behind. Should the parent have ended before the signal was armed,
    // the child already has another parent and gives up.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    int fail = 0;
    if (options.input) {
      if (::dup2(in[0], STDIN_FILENO) < 0) fail = errno;
    } else {
      const int devNull = ::open("/dev/null", O_RDONLY);
      if (devNull < 0)
        fail = errno;
      else if (devNull != STDIN_FILENO) {
        if (::dup2(devNull, STDIN_FILENO) < 0) fail = errno;
        ::close(devNull);
      }
    }
    if (!fail && ::dup2(out[1], STDOUT_FILENO) < 0) fail = errno;
    if (!fail) {
      if (options.closeErrors)
        ::close(STDERR_FILENO);
      else if (::dup2(ownErrors ? err[1] : out[1], STDERR_FILENO) < 0)
        fail = errno;
    }
    if (!fail && workingDirectory != nullptr && ::chdir(workingDirectory) != 0) fail = errno;
    if (!fail) {
      // This process may ignore SIGPIPE while it feeds a child; the child gets the default back.
      struct sigaction defaultAction {};
      defaultAction.sa_handler = SIG_DFL;
      ::sigaction(SIGPIPE, &defaultAction, nullptr);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(program.c_str(), argv.data(), childEnvironment);
      fail = errno;
    }
    [[maybe_unused]] ssize_t written = ::write(report[1], &fail, sizeof fail);
    ::_exit(127);
  }
  const int forkError = errno;
  closeFd(report[1]);
  closeFd(out[1]);
  closeFd(err[1]);
  closeFd(in[0]);
  int startError = pid < 0 ? forkError : 0;
  if (pid > 0) {
    ::setpgid(pid, pid);  // the group exists before anyone signals it (an error here is harmless)
    int reported = 0;
    ssize_t n;
    do {
      n = ::read(report[0], &reported, sizeof reported);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof reported)) {
      startError = reported;
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  closeFd(report[0]);
  if (startError != 0) {
    closeFd(out[0]);
    closeFd(err[0]);
    closeFd(in[1]);
    _pid = -1;
    _result.startError = std::strerror(startError);
    return;
  }
  _pid = pid;
  _output = out[0];
  _errors = err[0];
  _result.started = true;
  if (options.input) {
    _input = in[1];
    ::fcntl(_input, F_SETFL, O_NONBLOCK);
    _pendingInput = *options.input;
    if (_pendingInput.empty()) closeInput();
  }
}

ChildProcess::~ChildProcess() {
  closeInput();
  closeFd(_output);
  closeFd(_errors);
  if (_pid > 0 && !_finished) {
    ::kill(-_pid, SIGKILL);
    ::kill(_pid, SIGKILL);
    int status = 0;
    while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void ChildProcess::closeInput() {
  closeFd(_input);
  // The input may be a request with a password in it.
  ::explicit_bzero(_pendingInput.data(), _pendingInput.size());
  _pendingInput.clear();
  _written = 0;
}

bool ChildProcess::readOutput(int waitMs) {
  if (_output < 0 && _errors < 0) return false;
  pollfd fds[3];
  nfds_t n = 0;
  int outIndex = -1, errIndex = -1, inIndex = -1;
  if (_output >= 0) fds[outIndex = static_cast<int>(n++)] = {_output, POLLIN, 0};
  if (_errors >= 0) fds[errIndex = static_cast<int>(n++)] = {_errors, POLLIN, 0};
  if (_input >= 0) fds[inIndex = static_cast<int>(n++)] = {_input, POLLOUT, 0};
  int ready = ::poll(fds, n, waitMs);
  if (ready <= 0) return true;  // nothing yet (or interrupted)
  if (inIndex >= 0 && fds[inIndex].revents != 0) {
    if ((fds[inIndex].revents & (POLLERR | POLLHUP)) != 0) {
      _inputBroken = _written < _pendingInput.size();
      closeInput();  // it closed its input: the rest is not wanted
    } else {
      ssize_t k = writeQuietly(_input, _pendingInput.data() + _written, _pendingInput.size() - _written);
      if (k > 0) _written += static_cast<size_t>(k);
      if (k < 0 && errno == EPIPE) _inputBroken = true;
      if ((k < 0 && errno != EAGAIN && errno != EINTR) || _written >= _pendingInput.size()) closeInput();
    }
  }
  if (outIndex >= 0 && fds[outIndex].revents != 0) take(_output, _result.output);
  if (errIndex >= 0 && fds[errIndex].revents != 0) take(_errors, _result.errors);
  return _output >= 0 || _errors >= 0;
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
  closeInput();
  auto killGroup = [this] {
    ::kill(-_pid, SIGKILL);
    ::kill(_pid, SIGKILL);  // also when it left its group
  };
  if (_result.timedOut)
    killGroup();
  else
    awaitExit(_pid, deadline);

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
        killGroup();
      } else {
        ::usleep(2000);
      }
    }
  }
  _finished = true;
  if (!_result.timedOut && WIFEXITED(status)) _result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) _result.signal = WTERMSIG(status);
  return _result;
}

ChildResult runChild(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds limit,
                     const ChildOptions& options) {
  ChildProcess child(program, args, options);
  return child.finish(std::chrono::steady_clock::now() + limit);
}

}  // namespace velmora::contract
