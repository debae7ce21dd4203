#include "app/common/clock.h"

#include <gtest/gtest.h>

using namespace velmora;
using std::chrono::microseconds;

TEST(IsoUtc, MillisecondsAndMicrosecondsOnlyWhenNotZero) {
  // 2025-03-01T14:05:09Z
  const long long base = 1740837909LL * 1000000;
  struct Case {
    long long micros;
    const char* text;
  };
  const Case cases[] = {
      {base, "2025-03-01T14:05:09.000Z"},
      {base + 123000, "2025-03-01T14:05:09.123Z"},
      {base + 123456, "2025-03-01T14:05:09.123456Z"},
      {base + 1, "2025-03-01T14:05:09.000001Z"},
      {0, "1970-01-01T00:00:00.000Z"},
  };
  for (const Case& c : cases) {
    TimePoint t{microseconds(c.micros)};
    EXPECT_EQ(isoUtc(t), c.text);
    TimePoint back;
    ASSERT_TRUE(parseIsoUtc(c.text, back)) << c.text;
    EXPECT_EQ(back, t);
  }
}

TEST(IsoUtc, ParseRefusesOtherForms) {
  TimePoint t;
  for (const char* bad : {"", "2025-03-01", "2025-03-01T14:05:09", "2025-03-01T14:05:09.Z", "2025-13-01T14:05:09Z",
                          "2025-03-01T14:05:09+03:00"})
    EXPECT_FALSE(parseIsoUtc(bad, t)) << bad;
  EXPECT_TRUE(parseIsoUtc("2025-03-01T14:05:09Z", t));
}

TEST(Clock, InstalledClockIsTheHooksClockUntilRemoved) {
  ManualClock manual(TimePoint{microseconds(1000)});
  Clock::install(&manual);
  EXPECT_EQ(isoUtc(Clock::system().now()), "1970-01-01T00:00:00.001Z");
  manual.advance(std::chrono::seconds(2));
  EXPECT_EQ(isoUtc(Clock::system().now()), "1970-01-01T00:00:02.001Z");
  Clock::install(nullptr);
  EXPECT_NE(isoUtc(Clock::system().now()), "1970-01-01T00:00:02.001Z");
}
