/*
 * Tests startDetached by running /bin/sh with a script that writes a report file and then polling
 * that file, because the started program is not a child that can be waited on. The first test
 * checks the pid, the working folder, the arguments including an empty one, a separate session,
 * and that a descriptor without close-on-exec is not inherited. The second test checks the state
 * AppError and its errno text.
 */
#include "app/platform/detached_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

#include "app/common/app_error.h"
#include "testkit/testkit.h"

using velmora::platform::startDetached;
using namespace velmora::testkit;

namespace {
// Waits up to a minute for `file` to hold a line "done".
std::string waitForReport(const std::filesystem::path& file) {
  // 6000 tries of 10 ms make the one-minute limit; an empty result means the report never
  // finished.
  for (int i = 0; i < 6000; ++i) {
    if (std::filesystem::exists(file)) {
      std::string text = readFile(file);
      if (text.find("done\n") != std::string::npos) return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}
}  // namespace

TEST(StartDetached, RunsInItsFolderWithItsArgumentsAloneAndUnattached) {
  TempDir dir;
  std::filesystem::create_directories(dir / "pasta de trabalho");
  // A descriptor without close-on-exec, as a library might leave one.
  int leaked = ::open((dir / "marker").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(leaked, 0);
  // $0 is the report path, the first argument after the script, so all output goes there; grep -c
  // counts the fd links to the marker file.
  std::string script =
      "exec > \"$0\"; echo \"pid $$\"; echo \"pwd $(pwd)\"; for a in \"$@\"; do echo \"arg [$a]\"; done;"
      " read -r stat < /proc/$$/stat; echo \"stat $stat\"; ls -l /proc/$$/fd | grep -c marker; echo done";
  long pid =
      startDetached("/bin/sh", {"-c", script, (dir / "report").string(), "--empresa=11222333000181", "com espaço", ""},
                    dir / "pasta de trabalho");
  ::close(leaked);
  std::string report = waitForReport(dir / "report");
  ASSERT_FALSE(report.empty());
  EXPECT_NE(report.find("pid " + std::to_string(pid) + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("pwd " + (dir / "pasta de trabalho").string() + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("arg [--empresa=11222333000181]\narg [com espaço]\narg []\n"), std::string::npos) << report;
  // /proc/<pid>/stat: pid (comm) state ppid pgrp session ...: not this process's session.
  std::istringstream stat(report.substr(report.find("stat ") + 5));
  std::string field, comm, state, ppid, pgrp, session;
  // comm is read as one word, which holds for sh, so the session lands in the sixth field.
  stat >> field >> comm >> state >> ppid >> pgrp >> session;
  EXPECT_NE(session, std::to_string(::getsid(0))) << report;
  // grep -c printed 0, so no descriptor of the program links to the marker file.
  EXPECT_NE(report.find("\n0\ndone"), std::string::npos) << "descriptor inherited: " << report;
  // Not a child of this process: nothing here to reap.
  EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1);
}

TEST(StartDetached, FailuresAreReported) {
  TempDir dir;
  writeFile(dir / "not-executable", "#!/bin/sh\n");
  // The reason is the C library's text of the error, in the desktop's language.
  struct Case {
    std::filesystem::path program, folder;
    std::string reason;
  };
  // The file written for not-executable lacks the execute bit, so execv fails with EACCES;
  // /bin/true exists, so its ENOENT comes from chdir.
  const std::vector<Case> cases = {
      {dir / "missing", {}, std::strerror(ENOENT)},
      {dir / "not-executable", {}, std::strerror(EACCES)},
      {"/bin/true", dir / "no-such-folder", std::strerror(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program.string());
    try {
      startDetached(c.program, {}, c.folder);
      ADD_FAILURE() << "expected a failure";
    } catch (const velmora::AppError& e) {
      EXPECT_EQ(e.kind(), velmora::AppError::Kind::State);
      EXPECT_NE(e.message().find("Não foi possível iniciar " + c.program.string()), std::string::npos);
      EXPECT_NE(e.message().find(c.reason), std::string::npos) << e.message();
    }
  }
}
