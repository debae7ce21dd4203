#include "testkit/testkit.h"

#include <gtest/gtest.h>

using namespace velmora::testkit;
using namespace std::chrono_literals;

TEST(RunProcess, TimeOutHoldsEvenAfterTheStreamsClose) {
  ProcessOptions options;
  options.timeout = 1000ms;
  auto started = std::chrono::steady_clock::now();
  ProcessResult r = runProcess("/bin/sh", {"-c", "exec >&- 2>&-; sleep 5"}, options);
  EXPECT_TRUE(r.timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST(RunProcess, InputOutputAndExitCode) {
  ProcessOptions options;
  options.input = "abc";
  ProcessResult r = runProcess("/bin/sh", {"-c", "cat; echo err >&2; exit 3"}, options);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "abc");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_FALSE(r.timedOut);
}
