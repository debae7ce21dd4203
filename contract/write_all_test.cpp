#include "contract/write_all.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

using velmora::contract::writeAll;

namespace {

std::atomic<int> interruptions{0};
void countInterruption(int) { interruptions.fetch_add(1); }

// Everything still in the pipe, until the writer closes it.
std::string drain(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;
    got.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

// A blocked write into a full pipe, hit by signals (installed without SA_RESTART): the
// system either fails it with EINTR or returns what it took so far; the loop carries on
// until every byte is through, in order.
TEST(WriteAll, FinishesThroughPartialWritesAndInterruptedWrites) {
  struct sigaction action {}, previous {};
  action.sa_handler = countInterruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);

  interruptions = 0;
  std::atomic<bool> done{false};
  int result = -1;
  std::thread writer([&] {
    result = writeAll(pipeFds[1], data);
    ::close(pipeFds[1]);
    done = true;
  });
  const pthread_t writerThread = writer.native_handle();
  std::string got;
  char buffer[1024];
  while (!done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!done) ::pthread_kill(writerThread, SIGUSR1);
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  writer.join();
  got += drain(pipeFds[0]);
  ::close(pipeFds[0]);
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(result, 0);
  EXPECT_GT(interruptions.load(), 0);
  EXPECT_TRUE(got == data) << "received " << got.size() << " of " << data.size() << " bytes";
}

// A failure is the errno of the failing write; nothing to write touches nothing.
TEST(WriteAll, ReturnsTheFailingWritesErrorAndAcceptsAnEmptyBuffer) {
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  ::close(sockets[1]);
  // MSG_NOSIGNAL is not available to write(): the peer's end is gone, so without
  // ignoring SIGPIPE the test would die instead of seeing EPIPE.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  EXPECT_EQ(writeAll(sockets[0], std::string_view("answer")), EPIPE);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::close(sockets[0]);

  EXPECT_EQ(writeAll(-1, std::string_view("x")), EBADF);
  EXPECT_EQ(writeAll(-1, std::string_view()), 0);
}
