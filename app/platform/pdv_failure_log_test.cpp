#include "app/platform/pdv_failure_log.h"

#include <gtest/gtest.h>

#include "testkit/testkit.h"

using namespace velmora;
using namespace velmora::platform;
using velmora::testkit::EnvGuard;
using velmora::testkit::TempDir;

namespace {
TimePoint at(long long micros) { return TimePoint(std::chrono::microseconds(micros)); }
}  // namespace

TEST(PdvFailureLog, LocalTimeHasMillisecondsAndMicrosecondsOnlyWhenNotZero) {
  // 2025-03-01T17:05:09Z is 14:05:09 in Sao Paulo (TZ set by CTest).
  EnvGuard tz("TZ", "America/Sao_Paulo");
  tzset();
  const long long base = 1740848709LL * 1000000;
  EXPECT_EQ(failureLocalTime(at(base + 123000)), "2025-03-01T14:05:09.123");
  EXPECT_EQ(failureLocalTime(at(base + 123456)), "2025-03-01T14:05:09.123456");
  EXPECT_EQ(failureLocalTime(at(base)), "2025-03-01T14:05:09.000");
  EXPECT_EQ(failureLogEntry(at(base + 5000), FailureSource::BrokenScreen, "boom", "#0 a\n#1 b"),
            "\n[2025-03-01T14:05:09.005] TELA\nboom\n#0 a\n#1 b\n");
}

TEST(PdvFailureLog, EntriesAreAppendedUnderTheVelmoraFolder) {
  TempDir home;
  EnvGuard appdata("APPDATA", home.path().string());
  ManualClock clock(at(1740848709LL * 1000000));
  Clock::install(&clock);
  savePdvFailure("primeira", "pilha 1", FailureSource::Framework);
  clock.advance(std::chrono::microseconds(1500));
  savePdvFailure("segunda", "pilha 2", FailureSource::Platform);
  Clock::install(nullptr);
  const std::string log = testkit::readFile(home.path() / "Velmora" / "pdv_falhas.log");
  EXPECT_EQ(log,
            "\n[" + failureLocalTime(at(1740848709LL * 1000000)) + "] FRAMEWORK\nprimeira\npilha 1\n" +
                "\n[" + failureLocalTime(at(1740848709LL * 1000000 + 1500)) +
                "] PLATAFORMA\nsegunda\npilha 2\n");
  EXPECT_EQ(failureLogPath(), home.path() / "Velmora" / "pdv_falhas.log");
}

TEST(PdvFailureLog, AnUnwritableFolderLosesTheEntryQuietly) {
  TempDir home;
  testkit::writeFile(home.path() / "file", "x");
  EnvGuard appdata("APPDATA", (home.path() / "file").string());
  EXPECT_NO_THROW(savePdvFailure("perdida", "", FailureSource::Platform));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "file" / "Velmora"));
}

TEST(PdvFailureLog, StackTraceHasSeveralFrames) {
  const std::string stack = currentStackTrace();
  EXPECT_NE(stack.find("#1 "), std::string::npos);
}
