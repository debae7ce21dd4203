/*
 * Tests the detached start end to end. The first test starts a shell script that writes a report
 * of its own process id, parent, session, working folder, argument and inherited descriptors into
 * a temporary folder. It then checks each reported value against what a double-forked,
 * session-leading, descriptor-closing start must give. The second test checks that a missing
 * program or a missing folder yields no process id and ENOENT as the error.
 */
#include "app/platform/detached_start.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "testkit/testkit.h"

using namespace velmora;
using velmora::testkit::TempDir;

namespace {
// Polls every 10 ms, at most 500 times (about five seconds), because the detached program is never
// waited for. Returns an empty string when the file never appears, so every later comparison fails
// instead of the test hanging.
std::string waitForFile(const std::filesystem::path& file) {
  for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return std::filesystem::exists(file) ? testkit::readFile(file) : std::string();
}
}  // namespace

TEST(DetachedStart, ProgramRunsDetachedInItsFolderWithOnlyStandardDescriptors) {
  TempDir dir;
  // Opened without close-on-exec, so it would reach the program unless the start closes it; its
  // number is checked again inside the script through /proc.
  int leaked = ::open("/dev/null", O_RDONLY);  // inherited unless the start closes it
  ASSERT_GE(leaked, 3);
  // The script reports its pid, parent, session, folder, argument and whether the
  // leaked descriptor reached it; it writes to a temporary name and renames, so the
  // report appears complete.
  std::string script =
      "read -r _ _ _ ppid _ sid _ < /proc/$$/stat; "
      "if [ -e /proc/$$/fd/" + std::to_string(leaked) + " ]; then fd=leaked; else fd=clean; fi; "
      "printf '%s\\n%s\\n%s\\n%s\\n%s\\n%s\\n' \"$$\" \"$ppid\" \"$sid\" \"$(pwd)\" \"$1\" \"$fd\" > r.tmp; "
      "mv r.tmp report.txt";
  // With -c, the word after the script becomes $0 and the next one $1. The space inside
  // "--empresa=11 222" shows that it arrives as one argument, not split by a shell.
  auto started = platform::startDetached("/bin/sh", {"-c", script, "sh", "--empresa=11 222"}, dir.path());
  ::close(leaked);
  ASSERT_GT(started.pid, 0) << started.error;

  std::istringstream report(waitForFile(dir / "report.txt"));
  std::string pid, ppid, sid, cwd, arg, fd;
  std::getline(report, pid);
  std::getline(report, ppid);
  std::getline(report, sid);
  std::getline(report, cwd);
  std::getline(report, arg);
  std::getline(report, fd);
  EXPECT_EQ(pid, std::to_string(started.pid));
  // The intermediate child exits at once, so the program's parent is init or a subreaper, never
  // this test process.
  EXPECT_NE(ppid, std::to_string(::getpid()));
  // setsid in the first child gives the program a session of its own.
  EXPECT_NE(sid, std::to_string(::getsid(0)));
  // Compared in canonical form, so that a symbolic link in the temporary folder's path does not
  // make equal folders differ.
  EXPECT_EQ(std::filesystem::path(cwd), std::filesystem::canonical(dir.path()));
  EXPECT_EQ(arg, "--empresa=11 222");
  EXPECT_EQ(fd, "clean");
}

TEST(DetachedStart, MissingProgramOrFolderGivesNoProcessId) {
  TempDir dir;
  // Exec fails with ENOENT for a program that does not exist, and that errno comes back in error.
  auto noProgram = platform::startDetached(dir / "nao-existe", {}, dir.path());
  EXPECT_LE(noProgram.pid, 0);
  EXPECT_EQ(noProgram.error, ENOENT);

  // Here chdir fails first, with ENOENT, before any exec is tried.
  auto noFolder = platform::startDetached("/bin/true", {}, dir / "sem-pasta");
  EXPECT_LE(noFolder.pid, 0);
  EXPECT_EQ(noFolder.error, ENOENT);
}
