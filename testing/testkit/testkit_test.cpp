#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <csignal>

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

// Run only by the test below, as a program of its own: it leaves in the temporary folder
// what a killed engine leaves (its private folder with the document's pipe) and a file.
TEST(ProgramTemporaryFolder, DISABLED_LeavesWhatAKilledEngineLeaves) {
  ProcessResult engine = runProcess(
      "/bin/sh", {"-c", "d=$(mktemp -d \"${TMPDIR:-/tmp}/velmora-nfe-XXXXXX\") && mkfifo \"$d/documento.xml\" && "
                        "kill -9 $$"});
  EXPECT_EQ(engine.signal, SIGKILL);
  writeFile(std::filesystem::temp_directory_path() / "deixado.txt", "x");
}

// Whatever a test program's tests and the programs they start leave in the temporary
// folder goes with the program's own folder when it ends: nothing stays in the folder the
// program was given.
TEST(ProgramTemporaryFolder, WhatTheTestsLeaveGoesWithTheProgram) {
  TempDir given;
  ProcessOptions options;
  options.env["TMPDIR"] = given.path().string();
  ProcessResult run = runProcess(binDir() / "testkit_tests",
                                 {"--gtest_also_run_disabled_tests",
                                  "--gtest_filter=ProgramTemporaryFolder.DISABLED_LeavesWhatAKilledEngineLeaves"},
                                 options);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::is_empty(given.path()));
}
