/*
 * Checks the failure log: the exact text of an entry, where entries land and how they follow one
 * another, that a write that cannot happen stays silent, that a stack trace has more than one
 * frame, and how the file resists links, named pipes and loose permissions.
 */
#include "app/platform/pdv_failure_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "testkit/testkit.h"

using namespace velmora;
using namespace velmora::platform;
using velmora::testkit::EnvGuard;
using velmora::testkit::TempDir;

namespace {
// Builds a time from microseconds since the epoch.
TimePoint at(long long micros) { return TimePoint(std::chrono::microseconds(micros)); }
}  // namespace

TEST(PdvFailureLog, EntryStartsWithTheLocalTime) {
  // 2025-03-01T17:05:09Z is 14:05:09 in Sao Paulo (TZ set by CTest).
  EnvGuard tz("TZ", "America/Sao_Paulo");
  tzset();
  // The seconds are scaled to microseconds; adding 5000 µs gives the ".005" in the expected time.
  const long long base = 1740848709LL * 1000000;
  EXPECT_EQ(failureLogEntry(at(base + 5000), FailureSource::BrokenScreen, "boom", "#0 a\n#1 b"),
            "\n[2025-03-01T14:05:09.005] TELA\nboom\n#0 a\n#1 b\n");
}

TEST(PdvFailureLog, EntriesAreAppendedUnderTheVelmoraFolder) {
  TempDir home;
  EnvGuard appdata("APPDATA", home.path().string());
  ManualClock clock(at(1740848709LL * 1000000));
  // The manual clock fixes both entry times, and it is uninstalled before the read so that later
  // tests see the real clock.
  Clock::install(&clock);
  savePdvFailure("primeira", "pilha 1", FailureSource::Framework);
  clock.advance(std::chrono::microseconds(1500));
  savePdvFailure("segunda", "pilha 2", FailureSource::Platform);
  Clock::install(nullptr);
  const std::string log = testkit::readFile(home.path() / "Velmora" / "pdv_falhas.log");
  // Each entry begins with its own line break, so two entries appear separated by a blank line.
  EXPECT_EQ(log, "\n[" + isoLocal(at(1740848709LL * 1000000)) + "] FRAMEWORK\nprimeira\npilha 1\n" + "\n[" +
                     isoLocal(at(1740848709LL * 1000000 + 1500)) + "] PLATAFORMA\nsegunda\npilha 2\n");
  EXPECT_EQ(failureLogPath(), home.path() / "Velmora" / "pdv_falhas.log");
}

TEST(PdvFailureLog, AnUnwritableFolderLosesTheEntryQuietly) {
  TempDir home;
  testkit::writeFile(home.path() / "file", "x");
  // APPDATA names a plain file, so creating the Velmora folder beneath it throws inside
  // savePdvFailure, which catches it.
  EnvGuard appdata("APPDATA", (home.path() / "file").string());
  EXPECT_NO_THROW(savePdvFailure("perdida", "", FailureSource::Platform));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "file" / "Velmora"));
}

TEST(PdvFailureLog, StackTraceHasSeveralFrames) {
  const std::string stack = currentStackTrace();
  // Frame 0 is dropped and the rest are numbered from 0, so "#1 " appears only when at least three
  // frames were captured.
  EXPECT_NE(stack.find("#1 "), std::string::npos);
}

TEST(PdvFailureLog, NeverWrittenThroughALinkAndKeptPrivate) {
  namespace fs = std::filesystem;
  TempDir home;
  TempDir elsewhere;
  EnvGuard appdata("APPDATA", home.path().string());
  const fs::path log = home.path() / "Velmora" / "pdv_falhas.log";
  fs::create_directories(log.parent_path());
  auto modeOf = [](const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  };

  // A link in its place: the entry is lost, the file it points at is untouched.
  testkit::writeFile(elsewhere / "target", "alheio");
  ::chmod((elsewhere / "target").c_str(), 0644);
  fs::create_symlink(elsewhere / "target", log);
  // O_NOFOLLOW makes the open fail on the link, so the entry is dropped.
  savePdvFailure("pela ligação", "", FailureSource::Platform);
  EXPECT_EQ(testkit::readFile(elsewhere / "target"), "alheio");
  EXPECT_EQ(modeOf(elsewhere / "target"), 0644u);
  EXPECT_TRUE(fs::is_symlink(log));

  // A named pipe in its place does not hold the caller up.
  fs::remove(log);
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  // A write-only, non-blocking open of a pipe with no reader fails at once instead of waiting for
  // one.
  savePdvFailure("pelo cano", "", FailureSource::Platform);
  fs::remove(log);

  // A looser file of ours becomes 0600 and gets the entry; a new one is made 0600.
  testkit::writeFile(log, "antes\n");
  ::chmod(log.c_str(), 0644);
  savePdvFailure("aberta", "", FailureSource::Platform);
  EXPECT_EQ(modeOf(log), 0600u);
  // The old text followed by the new entry's leading line break shows that the entry was appended
  // and did not replace the file.
  EXPECT_NE(testkit::readFile(log).find("antes\n\n["), std::string::npos);
  EXPECT_NE(testkit::readFile(log).find("aberta"), std::string::npos);
  fs::remove(log);
  // With a umask of 0, the 0600 mode can only come from open's own mode argument.
  const mode_t old = ::umask(0);
  savePdvFailure("nova", "", FailureSource::Platform);
  ::umask(old);
  EXPECT_EQ(modeOf(log), 0600u);
}
