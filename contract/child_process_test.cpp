/*
 * Runs small /bin/sh scripts through runChild and ChildProcess and checks the ChildResult. The
 * cases cover a merged error stream with standard input at /dev/null, kept-apart errors and input
 * larger than a pipe, environment changes and the working folder, a child that never reads its
 * input, a closed error stream, a time-out that must also kill a background grandchild, and
 * programs that cannot start. The `ended` helper reads /proc to see whether a process id is gone
 * or left as a zombie.
 */
#include "contract/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "testkit/testkit.h"

using namespace velmora::contract;
using namespace std::chrono_literals;
using velmora::testkit::EnvGuard;
using velmora::testkit::TempDir;

namespace {
// True once the process is gone or a zombie nobody has reaped yet.
bool ended(pid_t pid) {
  // When the stat file cannot be read, the process no longer exists, so it counts as ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state letter comes right after the command name's closing parenthesis and a space. rfind
  // is used because the name itself may contain ')'. For "123 (sh) Z ...", the character at close
  // + 2 is 'Z'.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}
}  // namespace

TEST(ChildProcess, OutputAndErrorsTogetherInputAtDevNull) {
  // Standard input is /dev/null, so `read` fails at once and "fim" is printed. Errors share the
  // output pipe in order, so r.errors stays empty.
  ChildResult r = runChild("/bin/sh", {"-c", "echo saída; echo erro >&2; read x || echo fim; exit 3"}, 30s);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.output, "saída\nerro\nfim\n");
  EXPECT_EQ(r.errors, "");
}

TEST(ChildProcess, InputEnvironmentAndFolderFromTheOptions) {
  TempDir dir;
  EnvGuard removed("VELMORA_CHILD_B", "herdado");
  EnvGuard kept("VELMORA_CHILD_C", "mantido");
  ChildOptions options;
  // One MiB of 'x' plus "fim" cannot be written in one go, so cat must drain it while the runner
  // keeps feeding the rest.
  options.input.emplace(1 << 20, 'x');  // more than a pipe holds
  options.input->append("fim");
  options.separateErrors = true;
  options.environment = {{"VELMORA_CHILD_A", "definido"}, {"VELMORA_CHILD_B", std::nullopt}};
  options.workingDirectory = dir.path().string();
  ChildResult r =
      runChild("/bin/sh", {"-c", "cat; pwd; echo \"$VELMORA_CHILD_A ${VELMORA_CHILD_B-sem} $VELMORA_CHILD_C\" >&2"},
               30s, options);
  EXPECT_EQ(r.exitCode, 0);
  // pwd prints the resolved folder, so the expected path is canonicalized as well.
  EXPECT_EQ(r.output, *options.input + std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(r.errors, "definido sem mantido\n");

  // A child that does not read its input: the rest is dropped, the run still ends.
  options.environment.clear();
  // The child closes its standard input without reading the 1 MiB, and the run still ends with the
  // child's own exit code and output.
  r = runChild("/bin/sh", {"-c", "exec 0<&-; echo ok"}, 30s, options);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "ok\n");

  options = {};
  options.closeErrors = true;
  r = runChild("/bin/sh", {"-c", "echo erro >&2 || echo sem-erro"}, 30s, options);
  // With no standard error, the shell's redirect fails, so only the fallback echo reaches the
  // output.
  EXPECT_EQ(r.output, "sem-erro\n");
}

TEST(ChildProcess, TimeLimitKillsTheWholeGroupEvenAfterTheStreamsClose) {
  // The background sleep's id comes first, then the child closes its streams and waits.
  ChildProcess child("/bin/sh", {"-c", "sleep 300 >/dev/null 2>&1 & echo $!; exec >&- 2>&-; sleep 300"});
  ASSERT_TRUE(child.started());
  // The 300 ms deadline passes while the shell sleeps with its streams closed, so finish must kill
  // the group by the clock rather than wait for end of output.
  ChildResult r = child.finish(std::chrono::steady_clock::now() + 300ms);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_EQ(r.signal, SIGKILL);
  ASSERT_FALSE(r.output.empty());
  // The output's first line is the background sleep's id, and stoi stops at the newline.
  const pid_t background = std::stoi(r.output);
  // The background sleep is in the killed group but not this process's child, so it is polled for
  // up to 30 s until it is gone or a zombie.
  const auto bound = std::chrono::steady_clock::now() + 30s;
  while (!ended(background) && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(ended(background));
}

TEST(ChildProcess, AProgramThatCannotStart) {
  ChildResult r = runChild("/nonexistent/programa", {}, 30s);
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.startError.empty());
  EXPECT_EQ(r.exitCode, -1);

  ChildOptions options;
  options.workingDirectory = "/nonexistent";
  // A working folder that does not exist makes the start fail, the same as a missing program.
  EXPECT_FALSE(runChild("/bin/true", {}, 30s, options).started);
}
