/*
 * Tests the time helpers: the stored UTC form both ways, the local written forms, the ISO readers,
 * local midnights across daylight-saving changes, the fixed Brasília day, and the manual and
 * installed clocks. Any test that depends on the computer's zone runs in SaoPauloTime or inside an
 * InZone, so its expected texts hold on every machine.
 */
#include "app/common/clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "testkit/testkit.h"

using namespace velmora;
using std::chrono::microseconds;

TEST(IsoUtc, MillisecondsAndMicrosecondsOnlyWhenNotZero) {
  // 2025-03-01T14:05:09Z
  const long long base = 1740837909LL * 1000000;
  struct Case {
    long long micros;
    const char* text;
  };
  // The fraction has three digits when the microseconds are a whole number of milliseconds and six
  // otherwise, so 1 µs shows as .000001 and not as .000.
  const Case cases[] = {
      {base, "2025-03-01T14:05:09.000Z"},
      {base + 123000, "2025-03-01T14:05:09.123Z"},
      {base + 123456, "2025-03-01T14:05:09.123456Z"},
      {base + 1, "2025-03-01T14:05:09.000001Z"},
      {0, "1970-01-01T00:00:00.000Z"},
  };
  // Each text must also read back to exactly the same microsecond, so writer and reader stay
  // inverse to each other.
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
  // Refused: empty text, a date alone, no "Z", a "." with no digits, month 13, and a numeric
  // offset, which isoUtc never writes.
  for (const char* bad : {"", "2025-03-01", "2025-03-01T14:05:09", "2025-03-01T14:05:09.Z", "2025-13-01T14:05:09Z",
                          "2025-03-01T14:05:09+03:00"})
    EXPECT_FALSE(parseIsoUtc(bad, t)) << bad;
  EXPECT_TRUE(parseIsoUtc("2025-03-01T14:05:09Z", t));
}

namespace {

// A time zone for one test; the one before is back afterwards.
class InZone {
 public:
  // tzset runs after TZ is set so that the C library's local-time calls read the new zone.
  explicit InZone(const char* zone) : _tz(std::in_place, "TZ", zone) { tzset(); }
  ~InZone() {
    // The guard is reset before tzset: the earlier TZ must be back in the environment before the
    // library reads it again.
    _tz.reset();
    tzset();
  }

 private:
  // Held in an optional so the destructor can restore TZ at a chosen point, before its own tzset
  // call.
  std::optional<testkit::EnvGuard> _tz;
};

// As a member, the zone is set before each test body runs and restored after it.
class SaoPauloTime : public ::testing::Test {
  InZone _zone{"America/Sao_Paulo"};
};

// EXPECT instead of ASSERT, so an unreadable text fails the test but still returns the epoch,
// letting the caller carry on.
TimePoint utc(const char* text) {
  TimePoint t;
  EXPECT_TRUE(parseIsoUtc(text, t)) << text;
  return t;
}

}  // namespace

TEST_F(SaoPauloTime, WrittenForms) {
  struct Case {
    long long micros;
    const char *isoLocal, *withOffset, *localText, *utcDate;
  };
  // 2025-03-01T02:05:09Z is 23:05:09 of the day before in Sao Paulo.
  const long long base = 1740794709LL * 1000000;
  const Case cases[] = {
      {base, "2025-02-28T23:05:09.000", "2025-02-28T23:05:09-03:00", "2025-02-28 23:05:09", "2025-03-01"},
      {base + 123000, "2025-02-28T23:05:09.123", "2025-02-28T23:05:09-03:00", "2025-02-28 23:05:09", "2025-03-01"},
      {base + 123456, "2025-02-28T23:05:09.123456", "2025-02-28T23:05:09-03:00", "2025-02-28 23:05:09",
       "2025-03-01"},
      // Daylight saving time of 2018/2019: two hours behind UTC.
      {1545000000LL * 1000000 + 999999, "2018-12-16T20:40:00.999999", "2018-12-16T20:40:00-02:00",
       "2018-12-16 20:40:00", "2018-12-16"},
      // Before 1970 the whole second is the one below.
      {-1, "1969-12-31T20:59:59.999999", "1969-12-31T20:59:59-03:00", "1969-12-31 20:59:59", "1969-12-31"},
  };
  for (const Case& c : cases) {
    const TimePoint t{microseconds(c.micros)};
    EXPECT_EQ(isoLocal(t), c.isoLocal);
    EXPECT_EQ(isoLocalWithOffset(t), c.withOffset);
    EXPECT_EQ(localDateTimeText(t), c.localText);
    EXPECT_EQ(utcDateText(t), c.utcDate);
  }
}

TEST_F(SaoPauloTime, ParseIsoInstantReadsZonesOffsetsAndLocalTime) {
  struct Case {
    const char* text;
    const char* utc;  // nullptr: unreadable
  };
  // The fraction is dropped, "," works like ".", +0130 subtracts 1 h 30 min, and a text without a
  // zone is São Paulo time (+3 h). Second 60 rolls over into the next minute. Refused: no seconds,
  // "+03" without minutes, an offset of 24 h, a trailing blank and hour 24.
  const Case cases[] = {
      {"2025-03-01T14:05:09Z", "2025-03-01T14:05:09Z"},
      {"2025-03-01 14:05:09z", "2025-03-01T14:05:09Z"},
      {"2025-03-01T14:05:09.987654Z", "2025-03-01T14:05:09Z"},
      {"2025-03-01T14:05:09,5-03:00", "2025-03-01T17:05:09Z"},
      {"2025-03-01T14:05:09+0130", "2025-03-01T12:35:09Z"},
      {"2025-03-01T14:05:09", "2025-03-01T17:05:09Z"},  // local time
      {"2025-03-01T14:05:60Z", "2025-03-01T14:06:00Z"},
      {"2025-03-01T14:05Z", nullptr},
      {"2025-03-01", nullptr},
      {"2025-03-01T14:05:09.Z", nullptr},
      {"2025-03-01T14:05:09+03", nullptr},
      {"2025-03-01T14:05:09+24:00", nullptr},
      {"2025-03-01T14:05:09Z ", nullptr},
      {"2025-13-01T14:05:09Z", nullptr},
      {"2025-03-01T24:00:00Z", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // Zeroed, so a failed parse leaves nothing undefined behind even though it is not compared.
    std::time_t got = 0;
    const bool ok = parseIsoInstant(c.text, got);
    EXPECT_EQ(ok, c.utc != nullptr) << c.text;
    // Both sides go through isoUtc, so a mismatch prints as readable text instead of raw seconds.
    if (ok && c.utc) EXPECT_EQ(isoUtc(TimePoint(std::chrono::seconds(got))), isoUtc(utc(c.utc))) << c.text;
  }
}

TEST_F(SaoPauloTime, LocalDaysAndMidnights) {
  using namespace std::chrono;
  // Division is exact here because every text is a whole second.
  const auto at = [](const char* text) { return static_cast<std::time_t>(utc(text).time_since_epoch().count() / 1000000); };
  // A São Paulo day runs from 03:00Z to 02:59:59Z of the next UTC day.
  EXPECT_TRUE(sameLocalDay(at("2025-03-01T03:00:00Z"), at("2025-03-02T02:59:59Z")));
  EXPECT_FALSE(sameLocalDay(at("2025-03-01T02:59:59Z"), at("2025-03-01T03:00:00Z")));
  struct Case {
    year_month_day day;
    const char* utc;
  };
  // 2019-01-10 falls in -02:00 time, so midnight is 02:00Z. On 2018-11-04 the clocks jumped from
  // 00:00 to 01:00, and 01:00 at -02:00 is 03:00Z. On 2019-02-17 the offset is back to -03:00, so
  // midnight is 03:00Z again.
  const Case cases[] = {
      {year(2025) / 3 / 1, "2025-03-01T03:00:00Z"},
      {year(2019) / 1 / 10, "2019-01-10T02:00:00Z"},  // daylight saving time
      {year(2018) / 11 / 4, "2018-11-04T03:00:00Z"},  // midnight skipped: 01:00 is the first time
      {year(2019) / 2 / 17, "2019-02-17T03:00:00Z"},  // the evening before was repeated
  };
  for (const Case& c : cases) EXPECT_EQ(localMidnight(c.day), at(c.utc)) << c.utc;
  // 02:59:59Z on 10 March is still 23:59:59 of 9 March in São Paulo.
  EXPECT_EQ(localCalendarDay(utc("2025-03-10T02:59:59Z")), year(2025) / 3 / 9);
  EXPECT_EQ(localCalendarDay(utc("2025-03-10T03:00:00Z")), year(2025) / 3 / 10);
}

// Brasília's day does not follow the computer's zone nor the old daylight-saving rule.
TEST(SameBrasiliaDay, UsesAFixedThreeHourOffset) {
  // A Tokyo zone means any answer taken from local time would differ from the fixed -3 h rule.
  InZone tokyo("Asia/Tokyo");
  EXPECT_TRUE(sameBrasiliaDay(utc("2026-03-11T03:00:00Z"), utc("2026-03-12T02:59:59Z")));
  EXPECT_FALSE(sameBrasiliaDay(utc("2026-03-11T02:59:59Z"), utc("2026-03-11T03:00:00Z")));
  // Under the 2019 daylight-saving rule both instants were 10 January local time. At a fixed -3 h
  // they fall at 23:30 on the 9th and 00:30 on the 10th, so they are different days.
  EXPECT_FALSE(sameBrasiliaDay(utc("2019-01-10T02:30:00Z"), utc("2019-01-10T03:30:00Z")));
}

TEST(ParseIsoDay, ReadsOnlyRealDaysInTheExtendedForm) {
  using namespace std::chrono;
  // The leap day of 2024 exists. Leading zeros keep a year below 1000 four digits wide.
  EXPECT_EQ(parseIsoDay("2024-02-29"), year(2024) / 2 / 29);
  EXPECT_EQ(parseIsoDay("0999-12-31"), year(999) / 12 / 31);
  // Refused: 29 February in a common year, months 13 and 00, the basic form, a one-digit month, an
  // added time, a leading blank, a non-digit and a sign.
  for (const char* text : {"2025-02-29", "2025-13-01", "2025-00-10", "20250310", "2025-3-10", "2025-03-10T00:00",
                           " 2025-03-10", "2025-0a-10", "+025-03-10", ""})
    EXPECT_FALSE(parseIsoDay(text)) << text;
}

TEST(BrasiliaDay, BeginsAtThreeUtcWhateverTheComputersZone) {
  using namespace std::chrono;
  // Tokyo again, so the result can only come from the fixed offset.
  InZone tokyo("Asia/Tokyo");
  EXPECT_EQ(isoUtc(brasiliaDayStart(year(2024) / 3 / 1)), "2024-03-01T03:00:00.000Z");
  EXPECT_EQ(isoUtc(brasiliaDayStart(year(2024) / 12 / 31)), "2024-12-31T03:00:00.000Z");
  // 02:59:59Z on 5 January is still 4 January in Brasília, and at 03:00Z the day turns.
  EXPECT_EQ(brasiliaCalendarDay(utc("2026-01-05T02:59:59Z")), year(2026) / 1 / 4);
  EXPECT_EQ(brasiliaCalendarDay(utc("2026-01-05T03:00:00Z")), year(2026) / 1 / 5);
}

TEST(Clock, InstalledClockIsTheHooksClockUntilRemoved) {
  // 1000 µs after the epoch writes as .001.
  ManualClock manual(TimePoint{microseconds(1000)});
  Clock::install(&manual);
  EXPECT_EQ(isoUtc(Clock::system().now()), "1970-01-01T00:00:00.001Z");
  manual.advance(std::chrono::seconds(2));
  EXPECT_EQ(isoUtc(Clock::system().now()), "1970-01-01T00:00:02.001Z");
  Clock::install(nullptr);
  // With the system clock back, now() is the real time and no longer the manual clock's frozen
  // value.
  EXPECT_NE(isoUtc(Clock::system().now()), "1970-01-01T00:00:02.001Z");
}

// The ISO 8601 reader of outside records: date or date and time, extended or basic form;
// a zone gives the UTC calendar day; impossible days and times are unreadable.
TEST_F(SaoPauloTime, ParseIso8601ReadsDatesAndDateTimesInBothForms) {
  using namespace std::chrono;
  struct Case {
    const char* text;
    year_month_day date;
    long long secondsOfDay;
    bool utc;
  };
  // With a zone, the date and time become UTC: 23:30 at -03:00 is 02:30 on the 11th, and 01:00 at
  // +02:00 is 23:00 on the 9th. "-03" without minutes is accepted here, unlike in parseIsoInstant.
  const Case read[] = {
      {"2025-03-10", 2025y / March / 10, 0, false},
      {"20250310", 2025y / March / 10, 0, false},
      {"2025-03-10T23:30:00", 2025y / March / 10, 23 * 3600 + 1800, false},
      {"2025-03-10 23:30", 2025y / March / 10, 23 * 3600 + 1800, false},
      {"20250310T233015", 2025y / March / 10, 23 * 3600 + 1800 + 15, false},
      {"2025-03-10T12", 2025y / March / 10, 12 * 3600, false},
      {"2025-03-10T23:30:00.5", 2025y / March / 10, 23 * 3600 + 1800, false},
      {"2025-03-10T23:30:00-03:00", 2025y / March / 11, 2 * 3600 + 1800, true},
      {"2025-03-10T23:30:00-0300", 2025y / March / 11, 2 * 3600 + 1800, true},
      {"2025-03-10T23:30:00-03", 2025y / March / 11, 2 * 3600 + 1800, true},
      {"2025-03-10T01:00:00+02:00", 2025y / March / 9, 23 * 3600, true},
      {"2025-03-10T10:00:00Z", 2025y / March / 10, 10 * 3600, true},
      {"2025-03-10T10:00:00 Z", 2025y / March / 10, 10 * 3600, true},
      {"2024-02-29", 2024y / February / 29, 0, false},
  };
  for (const Case& c : read) {
    SCOPED_TRACE(c.text);
    const auto got = parseIso8601(c.text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->date, c.date);
    // The cast to whole seconds drops the ".5", so the half second is not compared here.
    EXPECT_EQ(duration_cast<seconds>(got->timeOfDay).count(), c.secondsOfDay);
    EXPECT_EQ(got->utc, c.utc);
  }
  // The six fractional digits are kept to the microsecond.
  EXPECT_EQ(parseIso8601("2025-03-10T23:30:00.123456")->timeOfDay.count() % 1000000, 123456);

  // Refused: days and months that do not exist, a one-digit month, another date order, an empty
  // time, hour 24, minute 60, second 61, an offset of 24 h, an empty fraction, and any stray
  // character or blank.
  for (const char* text : {"", "2025-02-30", "2025-02-29", "2025-13-01", "2025-00-10", "2025-3-10", "10/03/2025",
                           "2025-03-10T", "2025-03-10T24:00", "2025-03-10T23:60", "2025-03-10T23:30:61",
                           "2025-03-10T23:30:00+24:00", "2025-03-10T23:30:00.", "2025-03-10T23:30:00X",
                           "2025-03-10x", " 2025-03-10", "2025-03-10T23:30:00-03:00 "})
    EXPECT_FALSE(parseIso8601(text).has_value()) << text;

  // The instant: UTC with a zone, local time without.
  EXPECT_EQ(isoUtc(parseIso8601("2025-03-10T23:30:00-03:00")->instant()), "2025-03-11T02:30:00.000Z");
  // A date alone is local midnight, which in São Paulo is 03:00Z.
  EXPECT_EQ(isoUtc(parseIso8601("2025-03-10")->instant()), "2025-03-10T03:00:00.000Z");
  // A time without a zone is São Paulo time, so 08:15 is 11:15Z.
  EXPECT_EQ(isoUtc(parseIso8601("2025-03-10T08:15")->instant()), "2025-03-10T11:15:00.000Z");
}

TEST(Clock, TheMonotonicTimeMovesApartFromTheWallTime) {
  // The steady counter starts at zero whatever wall time is given.
  ManualClock clock(TimePoint(std::chrono::microseconds(1765800000000000)));
  const SteadyPoint start = clock.steadyNow();
  clock.advance(std::chrono::seconds(30));  // both move
  EXPECT_EQ(clock.steadyNow() - start, std::chrono::seconds(30));
  // Setting the wall clock back two hours leaves the monotonic difference at 30 s.
  clock.set(clock.now() - std::chrono::hours(2));  // the computer's clock set back
  EXPECT_EQ(clock.steadyNow() - start, std::chrono::seconds(30));
  clock.advanceSteady(std::chrono::seconds(5));
  EXPECT_EQ(clock.steadyNow() - start, std::chrono::seconds(35));
  // The wall time took the 30 s advance and the 2 h set-back, but not the steady-only 5 s.
  EXPECT_EQ(clock.now(), TimePoint(std::chrono::microseconds(1765800000000000)) + std::chrono::seconds(30) -
                             std::chrono::hours(2));
  // The system clock's monotonic time does not go back.
  SystemClock system;
  const SteadyPoint a = system.steadyNow();
  // Two reads in a row of the real steady clock can be equal but never decreasing.
  EXPECT_LE(a, system.steadyNow());
}
