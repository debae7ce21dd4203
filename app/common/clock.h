#pragma once
// The app's time source. Services take a Clock& (AppServices holds the process's
// one), so a test hands them a ManualClock and moves time only when it says so.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
// A point of the monotonic clock: only differences between two of them mean anything.
using SteadyPoint = std::chrono::time_point<std::chrono::steady_clock, std::chrono::microseconds>;

class Clock {
 public:
  virtual ~Clock() = default;
  // The wall time: what is stored and shown. Setting the computer's clock moves it.
  virtual TimePoint now() const = 0;
  // The monotonic time, for spacing and time-outs (a job's "60 s since the last run", a
  // cache's age): it never goes back when the wall clock is set back. steady_clock here.
  virtual SteadyPoint steadyNow() const;

  // The clock of the process-wide failure hooks, which no caller can hand a clock:
  // the system clock unless a test installed another. Services never read it.
  static Clock& system();
  // Tests only: makes `clock` the hooks' clock; nullptr restores the system clock.
  static void install(Clock* clock);
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
};

// Time that moves only when the test says so. `advance` moves the wall and the monotonic
// time together; `set` moves the wall time alone (the computer's clock set forward or
// back) and `advanceSteady` the monotonic time alone.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start) : _now(start) {}
  TimePoint now() const override { return _now; }
  SteadyPoint steadyNow() const override { return SteadyPoint(std::chrono::microseconds(_steady.load())); }
  void set(TimePoint t) { _now = t; }
  void advance(std::chrono::microseconds d) {
    _now += d;
    _steady += d.count();
  }
  void advanceSteady(std::chrono::microseconds d) { _steady += d.count(); }

 private:
  TimePoint _now;
  // Read by services on worker threads while the test moves it.
  std::atomic<std::int64_t> _steady{0};
};

// UTC ISO 8601: 2025-03-01T14:05:09.123Z, or 2025-03-01T14:05:09.123456Z when the
// microseconds are not zero.
std::string isoUtc(TimePoint t);
// Reads the isoUtc form back (also accepts no fraction). Returns false when unreadable.
bool parseIsoUtc(const std::string& text, TimePoint& out);

// A date or date and time read from ISO 8601 text by parseIso8601.
struct IsoDateTime {
  // The calendar day as written, or the UTC day when the text names a zone.
  std::chrono::year_month_day date;
  // The time of day as written (UTC with a zone), to the microsecond; 0 for a date alone.
  std::chrono::microseconds timeOfDay{0};
  // The text named a zone ("Z" or an offset): date and time are UTC.
  bool utc = false;

  // The instant: UTC with a zone, else the computer's local time.
  TimePoint instant() const;
};
// Reads ISO 8601 as records from outside carry it: a date ("2025-03-10", "20250310") or
// a date and time ("T" or a blank between; "12", "12:30", "1230", "12:30:45", "123045",
// a fraction after "." or ","), then optionally a zone: "Z"/"z" or +hh, +hh:mm, +hhmm
// (a blank may stand before it). With a zone the date and time become UTC, so
// "2025-03-10T23:30:00-03:00" is 11 March. A day or time that does not exist
// (2025-02-30, 24:00) is unreadable. Nothing when unreadable. parseIsoUtc stays the
// reader of the stored form.
std::optional<IsoDateTime> parseIso8601(std::string_view text);

// The strict calendar date "2025-03-10": four digits, "-", two, "-", two, and a day that
// exists. Nothing for any other text.
std::optional<std::chrono::year_month_day> parseIsoDay(std::string_view text);

// The computer's local time as ISO 8601 without a zone: 2025-03-01T11:05:09.123, or
// 2025-03-01T11:05:09.123456 when the microseconds are not zero.
std::string isoLocal(TimePoint t);
// The computer's local time to the whole second with its UTC offset, as a fiscal
// document's date: 2026-03-05T10:15:00-03:00.
std::string isoLocalWithOffset(TimePoint t);
// The computer's local time to the whole second as "2025-03-01 11:05:09".
std::string localDateTimeText(TimePoint t);
// The UTC calendar day as "2025-03-01".
std::string utcDateText(TimePoint t);

// Reads an ISO 8601 date and time to the second: "T" or a blank between them, an
// optional fraction after "." or "," (dropped), then "Z"/"z", a numeric offset
// (+hh:mm or +hhmm) or nothing. Without a zone the time is the computer's local time.
// Returns false when unreadable.
bool parseIsoInstant(const std::string& text, std::time_t& out);
// Both instants fall on the same calendar day of the computer's local time.
bool sameLocalDay(std::time_t a, std::time_t b);
// The computer's local calendar day at `t`.
std::chrono::year_month_day localCalendarDay(TimePoint t);
// The instant the computer's local `day` begins (the first existing time when a
// daylight-saving change skips midnight).
std::time_t localMidnight(std::chrono::year_month_day day);

// The app has two day rules. The local day, the computer's own calendar day (the reports
// page, the shift report, the overview, the cash session's day), begins at localMidnight.
// The Brasília civil day (the sales history panel, the products-sold reports, the monthly
// summary, the same-day fiscal conversion) follows Brasília's civil time: UTC minus three
// hours all year round (no daylight saving).
inline constexpr std::chrono::seconds kBrasiliaOffset{-3 * 3600};
// Both instants fall on the same civil day in Brasília.
bool sameBrasiliaDay(TimePoint a, TimePoint b);
// The instant the Brasília civil `day` begins: 03:00 UTC of that date.
TimePoint brasiliaDayStart(std::chrono::year_month_day day);
// The Brasília civil day at `t`.
std::chrono::year_month_day brasiliaCalendarDay(TimePoint t);

}  // namespace velmora
