/*
 * Supplies the app's clock and its conversions between microsecond time points, text and calendar
 * days. Clock::system returns an installed clock when one is set and the static system clock
 * otherwise, so a caller that reads time through it can be given another source. The formatters
 * split a time point into whole seconds and microseconds, then write UTC text (with a millisecond
 * or microsecond fraction) or local-time text. There are three parsers: a strict UTC one, a
 * lenient one returning time_t, and an ISO 8601 one returning a date, a time of day and a UTC
 * flag. The day helpers work either in local time through the C library or at the fixed offset
 * kBrasiliaOffset, which has no daylight saving.
 */
#include "app/common/clock.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace velmora {

SteadyPoint Clock::steadyNow() const {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::steady_clock::now());
}

TimePoint SystemClock::now() const {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

namespace {
// Null means the system clock. install does not take ownership, so the caller must keep the clock
// alive until it installs another or null.
std::atomic<Clock*> installedClock{nullptr};
}

Clock& Clock::system() {
  static SystemClock clock;
  Clock* installed = installedClock.load();
  return installed ? *installed : clock;
}

void Clock::install(Clock* clock) { installedClock.store(clock); }

namespace {

// Whole seconds (rounded down) and the microseconds after them.
std::time_t splitSeconds(TimePoint t, long long& frac) {
  const long long us = t.time_since_epoch().count();
  // Division truncates toward zero, so negative counts are corrected below. For example, -1 µs
  // gives secs 0 and frac -1, which becomes secs -1 and frac 999999.
  long long secs = us / 1000000;
  frac = us % 1000000;
  if (frac < 0) {
    frac += 1000000;
    secs -= 1;
  }
  return static_cast<std::time_t>(secs);
}

// The broken-down time of a date and time read from text; false when a part is out of
// range (a leap second, 60, is let through).
bool civilTime(int y, int mo, int d, int h, int mi, int s, std::tm& tm) {
  // Only the ranges are checked. A day such as 31 in a 30-day month passes, and timegm/mktime then
  // roll it into the next month; the year and negative values are not checked.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
  tm = std::tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return true;
}

std::tm localParts(std::time_t tt) {
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

}  // namespace

std::string isoUtc(TimePoint t) {
  long long frac = 0;
  const std::time_t tt = splitSeconds(t, frac);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  // Whole milliseconds get three digits and anything finer gets six. For example, frac 123000
  // gives ".123Z" and 123456 gives ".123456Z".
  if (frac % 1000 == 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac / 1000);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  }
  return buf;
}

bool parseIsoUtc(const std::string& text, TimePoint& out) {
  int y, mo, d, h, mi, s;
  int consumed = 0;
  // %n records how many characters the six fields used; a fraction and the 'Z' are then read by
  // hand.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6) return false;
  size_t pos = static_cast<size_t>(consumed);
  long long micros = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the sixth are accepted but dropped, so ".1234567" reads as 123456 µs.
      if (digits < 6) micros = micros * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return false;
    // Pads a short fraction to microseconds, so ".5" becomes 500000.
    for (int i = digits; i < 6; ++i) micros *= 10;
  }
  // The text must end in exactly one 'Z'. If nothing follows, pos + 1 exceeds the size and the
  // check fails before text[pos] is read.
  if (pos + 1 != text.size() || text[pos] != 'Z') return false;
  std::tm tm{};
  if (!civilTime(y, mo, d, h, mi, s, tm)) return false;
  // timegm reads the fields as UTC, unlike mktime.
  std::time_t secs = timegm(&tm);
  out = TimePoint(std::chrono::microseconds(static_cast<long long>(secs) * 1000000 + micros));
  return true;
}

std::string isoLocal(TimePoint t) {
  long long frac = 0;
  const std::tm tm = localParts(splitSeconds(t, frac));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lld", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, frac / 1000);
  std::string text = buf;
  // Always three fraction digits, plus three more when the value is finer than a millisecond:
  // 123000 gives ".123" and 123456 gives ".123456". No zone is written.
  if (frac % 1000 != 0) {
    std::snprintf(buf, sizeof buf, "%03lld", frac % 1000);
    text += buf;
  }
  return text;
}

std::string isoLocalWithOffset(TimePoint t) {
  long long frac = 0;
  const std::tm local = localParts(splitSeconds(t, frac));
  // tm_gmtoff is in seconds east of UTC. For example, -10800 gives 180 minutes, written as
  // "-03:00".
  const long offset = local.tm_gmtoff;
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                minutes / 60, minutes % 60);
  return buffer;
}

std::string localDateTimeText(TimePoint t) {
  long long frac = 0;
  const std::tm tm = localParts(splitSeconds(t, frac));
  char buffer[32];
  // The microseconds are dropped; only whole seconds of local time are written.
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
  return buffer;
}

std::string utcDateText(TimePoint t) {
  long long frac = 0;
  const std::time_t seconds = splitSeconds(t, frac);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

bool parseIsoInstant(const std::string& text, std::time_t& out) {
  int y, mo, d, h, mi, s, consumed = 0;
  // %*1[T ] accepts either 'T' or a space between the date and the time.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%*1[T ]%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6)
    return false;
  size_t pos = static_cast<size_t>(consumed);
  // The fraction is checked for at least one digit but then ignored, because the result is whole
  // seconds.
  if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    size_t digits = 0;
    for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) ++digits;
    if (digits == 0) return false;
  }
  std::tm tm{};
  if (!civilTime(y, mo, d, h, mi, s, tm)) return false;
  // With no zone the text is local time. tm_isdst -1 lets mktime decide on daylight saving, and
  // its -1 result counts as failure.
  if (pos == text.size()) {
    tm.tm_isdst = -1;
    out = std::mktime(&tm);
    return out != static_cast<std::time_t>(-1);
  }
  long offset = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    if (pos + 1 != text.size()) return false;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int oh = 0, om = 0, n = 0;
    const std::string zone = text.substr(pos + 1);
    // Accepts "hh:mm" or exactly four digits "hhmm"; anything left over fails. For example,
    // "+05:30" gives offset 19800.
    if (std::sscanf(zone.c_str(), "%2d:%2d%n", &oh, &om, &n) == 2 && static_cast<size_t>(n) == zone.size()) {
    } else if (std::sscanf(zone.c_str(), "%2d%2d%n", &oh, &om, &n) == 2 && static_cast<size_t>(n) == zone.size() &&
               zone.size() == 4) {
    } else {
      return false;
    }
    if (oh > 23 || om > 59) return false;
    offset = (oh * 3600L + om * 60L) * (text[pos] == '-' ? -1 : 1);
  } else {
    return false;
  }
  // The offset is subtracted to reach UTC, so 10:00+02:00 becomes 08:00 UTC.
  out = timegm(&tm) - offset;
  return true;
}

namespace {

// Reads exactly `count` ASCII digits at `pos` into `out` and moves past them.
bool isoDigits(std::string_view text, size_t& pos, size_t count, int& out) {
  // Fails without moving `pos` when the text is too short or holds a non-digit among the `count`
  // characters.
  if (pos + count > text.size()) return false;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  pos += count;
  return true;
}

// An optional separator `sep` followed by two digits; true with nothing read when the
// text goes on with anything else.
bool isoOptionalPair(std::string_view text, size_t& pos, char sep, int& out, bool& found) {
  // Nothing is read at the end of the text or before a non-digit, so "T10" leaves minutes at zero
  // with `found` false.
  size_t at = pos;
  if (at < text.size() && text[at] == sep) ++at;
  found = false;
  if (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    if (!isoDigits(text, at, 2, out)) return false;
    pos = at;
    found = true;
  } else if (at != pos) {
    return false;  // a separator with no digits after it
  }
  return true;
}

}  // namespace

std::optional<IsoDateTime> parseIso8601(std::string_view text) {
  using namespace std::chrono;
  size_t pos = 0;
  int y = 0, mo = 0, d = 0;
  if (!isoDigits(text, pos, 4, y)) return std::nullopt;
  // The dashes are optional, so both the extended and the compact date forms parse.
  if (pos < text.size() && text[pos] == '-') ++pos;
  if (!isoDigits(text, pos, 2, mo)) return std::nullopt;
  if (pos < text.size() && text[pos] == '-') ++pos;
  if (!isoDigits(text, pos, 2, d)) return std::nullopt;
  const year_month_day day{year{y}, month{static_cast<unsigned>(mo)}, std::chrono::day{static_cast<unsigned>(d)}};
  // year_month_day::ok rejects days the month does not have, including 29 February outside leap
  // years.
  if (!day.ok()) return std::nullopt;
  IsoDateTime out;
  out.date = day;
  // A bare date is returned with no time of day and no zone.
  if (pos == text.size()) return out;

  if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return std::nullopt;
  ++pos;
  int h = 0, mi = 0, s = 0;
  long long micros = 0;
  if (!isoDigits(text, pos, 2, h)) return std::nullopt;
  bool found = false;
  // Minutes are read only after the hour, seconds only after minutes, and a fraction only after
  // seconds.
  if (!isoOptionalPair(text, pos, ':', mi, found)) return std::nullopt;
  if (found) {
    if (!isoOptionalPair(text, pos, ':', s, found)) return std::nullopt;
    if (found && pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
      ++pos;
      int digits = 0;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        if (digits < 6) micros = micros * 10 + (text[pos] - '0');
        ++digits;
        ++pos;
      }
      if (digits == 0) return std::nullopt;
      for (int i = digits; i < 6; ++i) micros *= 10;
    }
  }
  // A leap second (60) is rejected here, unlike in civilTime.
  if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  out.timeOfDay = hours(h) + minutes(mi) + seconds(s) + microseconds(micros);
  if (pos == text.size()) return out;

  // A single space is allowed before the zone, but then a zone must follow.
  if (text[pos] == ' ') ++pos;
  if (pos >= text.size()) return std::nullopt;
  minutes offset{0};
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const bool west = text[pos] == '-';
    ++pos;
    int oh = 0, om = 0;
    if (!isoDigits(text, pos, 2, oh)) return std::nullopt;
    if (!isoOptionalPair(text, pos, ':', om, found)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = hours(oh) + minutes(om);
    if (west) offset = -offset;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // Local reading minus the offset is UTC; the day may move.
  const auto utc = sys_days(day) + out.timeOfDay - offset;
  const auto utcDay = floor<days>(utc);
  out.date = year_month_day(utcDay);
  out.timeOfDay = duration_cast<microseconds>(utc - utcDay);
  out.utc = true;
  return out;
}

TimePoint IsoDateTime::instant() const {
  using namespace std::chrono;
  // A UTC reading maps directly. A local one is the time of day added to the day's local midnight
  // from mktime.
  if (utc) return time_point_cast<microseconds>(sys_days(date) + timeOfDay);
  const auto midnight = system_clock::from_time_t(localMidnight(date));
  // The wall-clock time of day added to the day's start (exact but for a day whose clock
  // changes after midnight).
  return time_point_cast<microseconds>(midnight) + timeOfDay;
}

bool sameLocalDay(std::time_t a, std::time_t b) {
  const std::tm ta = localParts(a), tb = localParts(b);
  // Compares the local calendar fields, so two instants count as the same day even when they are
  // hours apart in UTC.
  return ta.tm_year == tb.tm_year && ta.tm_mon == tb.tm_mon && ta.tm_mday == tb.tm_mday;
}

std::chrono::year_month_day localCalendarDay(TimePoint t) {
  // Flooring to whole seconds before to_time_t keeps an instant with a fraction before the epoch
  // in the right second.
  const std::tm parts = localParts(std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::floor<std::chrono::seconds>(t))));
  return std::chrono::year_month_day{std::chrono::year{parts.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(parts.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(parts.tm_mday)}};
}

std::time_t localMidnight(std::chrono::year_month_day day) {
  std::tm tm{};
  tm.tm_year = static_cast<int>(day.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(day.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(day.day()));
  // mktime chooses daylight saving and returns -1 when the day cannot be represented.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

bool sameBrasiliaDay(TimePoint a, TimePoint b) {
  using namespace std::chrono;
  // Shifting both instants by the fixed offset before flooring to days compares them as calendar
  // days in that zone.
  return floor<days>(a + kBrasiliaOffset) == floor<days>(b + kBrasiliaOffset);
}

std::optional<std::chrono::year_month_day> parseIsoDay(std::string_view text) {
  using namespace std::chrono;
  // Only the exact form YYYY-MM-DD with dashes is accepted; the digits are checked before any is
  // read.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (const size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  const auto number = [&](size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const year_month_day day{year(number(0, 4)), month(static_cast<unsigned>(number(5, 2))),
                           std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  if (!day.ok()) return std::nullopt;
  return day;
}

TimePoint brasiliaDayStart(std::chrono::year_month_day day) {
  using namespace std::chrono;
  // sys_days gives midnight UTC. Subtracting the offset gives the UTC instant of that zone's
  // midnight, which is the inverse of brasiliaCalendarDay.
  return time_point_cast<microseconds>(sys_days(day) - kBrasiliaOffset);
}

std::chrono::year_month_day brasiliaCalendarDay(TimePoint t) {
  using namespace std::chrono;
  // Adding the offset turns the instant into that zone's wall-clock time before the day is taken.
  return year_month_day(floor<days>(t + kBrasiliaOffset));
}

}  // namespace velmora
