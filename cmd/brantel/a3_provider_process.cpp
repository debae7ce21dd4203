/*
 * Runs the provider program as a child whose standard input and output are pipes, and trades lines
 * with it under one deadline. start makes three close-on-exec pipes and opens /dev/null, forks,
 * and in the child puts them on the standard descriptors before exec; the third pipe carries back
 * the errno of a failed exec. The parent keeps the input's writing end, made non-blocking, and the
 * output's reading end. writeLine and readLine poll against the shared deadline and kill the child
 * through expired once it passes; end closes, kills and reaps once, and the destructor calls it.
 */
#include "a3_provider_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brantel {
namespace {

// Milliseconds left until `deadline`, for poll (0 when it has passed).
int millisecondsUntil(A3ProviderProcess::Clock::time_point deadline) {
  // duration_cast truncates, so 2.4 ms left becomes 2, and the +1 below turns it into 3.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - A3ProviderProcess::Clock::now());
  if (left.count() <= 0) return 0;
  // Rounded up, so that a wait never ends just before the deadline and spins.
  return static_cast<int>(std::min<long long>(left.count() + 1, 60'000));
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// In the child: puts `fd` on `target`, kept open across exec.
bool moveTo(int fd, int target) {
  // dup2 onto the same descriptor changes nothing and would leave O_CLOEXEC set, so the flag is
  // cleared directly instead.
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

// A write that fails with EPIPE instead of raising SIGPIPE, whatever the process does
// with that signal.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipeSignal, previous, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  // SIGPIPE is blocked for this thread only; if the write raises one that was not already pending,
  // the zero-timeout sigtimedwait consumes it so restoring the mask delivers nothing.
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n = ::write(fd, data, size);
  const int writeError = errno;
  if (n < 0 && writeError == EPIPE && !alreadyPending) {
    timespec now{};
    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // The mask and wait calls may overwrite errno, so the write's own error is put back for the
  // caller.
  errno = writeError;
  return n;
}

}  // namespace

A3ProviderProcess::Started A3ProviderProcess::start(const std::string& program, Clock::time_point deadline) {
  Started started;
  int input[2] = {-1, -1}, output[2] = {-1, -1}, status[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* fd : {&input[0], &input[1], &output[0], &output[1], &status[0], &status[1]}) closeFd(*fd);
  };
  // Close-on-exec keeps every pipe end out of the program; dup2 clears the flag on the copies
  // placed on the standard descriptors.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) {
    started.failure = StartFailure::Pipe;
    started.error = std::strerror(errno);
    closeAll();
    return started;
  }
  int discard = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t parent = ::getpid();
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};

  // Without /dev/null there is no fork, and pid -1 reports a Start failure.
  const pid_t pid = discard < 0 ? -1 : ::fork();
  if (pid == 0) {
    // The child: only calls that are safe between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent-death signal covers only a parent that dies after prctl, so a parent already gone
    // is checked here.
    if (::getppid() != parent) ::_exit(127);  // the engine ended before the line above
    int failure = 0;
    if (!moveTo(input[0], STDIN_FILENO) || !moveTo(output[1], STDOUT_FILENO) || !moveTo(discard, STDERR_FILENO)) {
      failure = errno;
    } else {
      // The engine ignores SIGPIPE; the program starts with the default dispositions.
      ::signal(SIGPIPE, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(program.c_str(), argv, environ);
      failure = errno;
    }
    [[maybe_unused]] ssize_t n = ::write(status[1], &failure, sizeof failure);
    ::_exit(127);
  }
  // The parent closes the child's ends: the status read then sees end of stream at exec, and
  // readLine sees it when the program exits.
  if (discard >= 0) ::close(discard);
  closeFd(input[0]);
  closeFd(output[1]);
  closeFd(status[1]);
  if (pid < 0) {
    started.failure = StartFailure::Start;
    closeAll();
    return started;
  }

  // The status pipe closes at a successful exec; an errno arrives when it failed.
  int childError = 0;
  ssize_t n;
  while ((n = ::read(status[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  closeFd(status[0]);
  // Any bytes, or a read error, mean exec failed and the child has left with 127, so it is reaped
  // here.
  if (n != 0) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    started.failure = StartFailure::Start;
    closeAll();
    return started;
  }

  ::fcntl(input[1], F_SETFL, O_NONBLOCK);
  started.process.reset(new A3ProviderProcess());
  started.process->_pid = pid;
  started.process->_input = input[1];
  started.process->_output = output[0];
  started.process->_deadline = deadline;
  started.process->_pending.reserve(4096);
  return started;
}

A3ProviderProcess::~A3ProviderProcess() { end(); }

bool A3ProviderProcess::expired() {
  if (Clock::now() < _deadline) return false;
  kill();
  return true;
}

void A3ProviderProcess::kill() {
  if (_pid > 0 && !_ended) ::kill(_pid, SIGKILL);
}

bool A3ProviderProcess::writeLine(std::string_view line) {
  if (_ended || _input < 0) return false;
  while (!line.empty()) {
    if (expired()) return false;
    pollfd p{_input, POLLOUT, 0};
    int ready = ::poll(&p, 1, millisecondsUntil(_deadline));
    if (ready < 0 && errno != EINTR) return false;
    // A timeout loops back to expired, which kills the program and ends the write.
    if (ready <= 0) continue;
    ssize_t n = writeWithoutSigpipe(_input, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> A3ProviderProcess::readLine() {
  std::size_t scanned = 0;  // bytes of _pending known to hold no line feed
  bool endOfStream = false;
  while (!_readerBroken) {
    const std::size_t at = _pending.find('\n', scanned);
    if (at != std::string::npos) {
      // at + 1 counts the line feed; a line over kMaxLine breaks the reader for good.
      if (at + 1 > kMaxLine) break;
      std::string line = _pending.substr(0, at);
      _pending.erase(0, at + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    scanned = _pending.size();
    if (_pending.size() >= kMaxLine) break;
    if (endOfStream) {
      if (_pending.empty()) break;
      std::string line = std::move(_pending);
      _pending.clear();
      _readerBroken = true;  // nothing follows the last line
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (_ended || _output < 0 || expired()) break;
    pollfd p{_output, POLLIN, 0};
    int ready = ::poll(&p, 1, millisecondsUntil(_deadline));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[64 * 1024];
    // Never reads past kMaxLine in total, so the size check above ends an overlong line.
    const std::size_t want = std::min(sizeof buffer, kMaxLine - _pending.size());
    ssize_t n = ::read(_output, buffer, want);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) {
      endOfStream = true;
      continue;
    }
    _pending.append(buffer, static_cast<std::size_t>(n));
  }
  _readerBroken = true;
  _pending.clear();
  return std::nullopt;
}

void A3ProviderProcess::end() {
  if (_ended) return;
  closeFd(_input);
  // Closing the input first lets the program see end of stream; _ended is set before the output
  // closes and the child is reaped.
  kill();
  _ended = true;
  closeFd(_output);
  if (_pid > 0) {
    int status = 0;
    while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace brantel
