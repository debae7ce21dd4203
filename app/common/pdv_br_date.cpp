/*
 * Turns stored date-time values of several kinds into the till's "dd/MM/yyyy HH:mm[:ss]" text, and
 * reads ISO 8601 text with Qt. The string overload trims the text, shortens a long fraction of a
 * second and matches a pattern. Text without a zone is printed as written; text with a zone
 * becomes a UTC QDateTime minus its offset and goes to the QDateTime overload, which converts it
 * to local time. Each formatPdvDateTime path ends in the shared format helper or in one of the two
 * fixed texts.
 */
#include "app/common/pdv_br_date.h"

#include <cstdio>
#include <ctime>
#include <regex>

#include <QTimeZone>

#include "app/common/text.h"

namespace velmora {

namespace {

const char* kNone = "\xE2\x80\x94";  // em dash
const char* kInvalid = "Data inválida";

// Fields go out in day/month/year order. The year is not zero-padded, so only the day, month and
// clock fields have two digits.
std::string format(int year, int month, int day, int hour, int minute, int second, bool includeSeconds) {
  char buffer[64];
  if (includeSeconds)
    std::snprintf(buffer, sizeof buffer, "%02d/%02d/%d %02d:%02d:%02d", day, month, year, hour, minute, second);
  else
    std::snprintf(buffer, sizeof buffer, "%02d/%02d/%d %02d:%02d", day, month, year, hour, minute);
  return buffer;
}

// QDate refuses days such as 30 February and months such as 13, so the pattern's two-digit date
// fields need no range check of their own.
bool validDate(int year, int month, int day) { return QDate(year, month, day).isValid(); }

}  // namespace

// Blank or whitespace-only text gives kNone; anything the pattern or the range checks refuse gives
// kInvalid.
std::string formatPdvDateTime(const std::string& value, bool includeSeconds) {
  std::string s = text::trim(value);
  if (s.empty()) return kNone;
  // A fraction of a second sits after the 19 characters of date and time and is dropped:
  // its digits after the first do not change the reading. Without them a readable text
  // has at most 28 characters, so the pattern never runs over a longer one.
  if (s.size() > 21 && (s[19] == '.' || s[19] == ',')) {
    // Index 20 is the first fraction digit and is kept; only the digits after it are erased. For
    // example "...:59.999999Z" becomes "...:59.9Z", which reads the same because the pattern
    // discards the fraction.
    size_t end = 20;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    if (end > 21) s.erase(21, end - 21);
  }
  // After shortening, the longest readable form is 19 date-time characters, 2 fraction characters,
  // a blank and a 6-character offset ("+01:00"), which is 28. Longer text fails here, before the
  // regex runs.
  if (s.size() > 28) return kInvalid;
  // Groups 1–3 are the date and 4–6 the time; group 7 is the whole zone, 8 the offset sign, and
  // 9–10 the offset hours and minutes.
  static const std::regex iso(R"(^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,]\d+)?)?)"
                              R"(\s?([zZ]|([+-])(\d{2})(?::?(\d{2}))?)?)?$)");
  std::smatch m;
  if (!std::regex_match(s, m, iso)) return kInvalid;
  // An unmatched group reads as 0, so a date alone is midnight and a time without seconds has
  // second 0.
  auto number = [&](int i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
  const int year = number(1), month = number(2), day = number(3);
  const int hour = number(4), minute = number(5), second = number(6);
  // The two-digit clock fields can reach 99, so hours, minutes and seconds are range-checked here.
  if (!validDate(year, month, day) || hour > 23 || minute > 59 || second > 59) return kInvalid;
  // Without a zone the fields already are local time and are printed without conversion.
  if (!m[7].matched) return format(year, month, day, hour, minute, second, includeSeconds);

  // An instant: the offset's local time minus the offset is UTC; show it in local time.
  int offsetSeconds = 0;
  if (m[8].matched) {
    const int offsetHours = number(9), offsetMinutes = number(10);
    if (offsetHours > 23 || offsetMinutes > 59) return kInvalid;
    // "+01:00" gives 3600. Noon at +01:00 minus 3600 s is 11:00 UTC, which São Paulo shows as
    // 08:00. "Z" leaves group 8 unmatched, so the offset stays 0.
    offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (m[8] == "-" ? -1 : 1);
  }
  QDateTime utc(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
  // The QDateTime overload converts the UTC instant to local time and formats it.
  return formatPdvDateTime(utc.addSecs(-offsetSeconds), includeSeconds);
}

std::string formatPdvDateTime(const char* value, bool includeSeconds) {
  return value ? formatPdvDateTime(std::string(value), includeSeconds) : std::string(kNone);
}

std::string formatPdvDateTime(const QDateTime& value, bool includeSeconds) {
  if (!value.isValid()) return kInvalid;
  const QDateTime local = value.toLocalTime();
  const QDate d = local.date();
  const QTime t = local.time();
  return format(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), includeSeconds);
}

std::string formatPdvDateTime(TimePoint value, bool includeSeconds) {
  using namespace std::chrono;
  // floor rounds toward earlier times, so a fraction is dropped and never rounded up, even before
  // the epoch.
  const auto seconds = floor<std::chrono::seconds>(value.time_since_epoch()).count();
  std::time_t tt = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // Converts using the process's time zone, as the QDateTime path does with toLocalTime.
  localtime_r(&tt, &tm);
  return format(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, includeSeconds);
}

std::string formatPdvDateTime(const Json& value, bool includeSeconds) {
  if (value.is_null()) return kNone;
  if (value.is_string()) return formatPdvDateTime(value.get<std::string>(), includeSeconds);
  // Non-text values are read by their JSON text; the number 20250301 dumps to "20250301", which
  // the pattern refuses.
  return formatPdvDateTime(value.dump(), includeSeconds);
}

QDateTime readIsoDateTime(const QString& text) {
  QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!parsed.isValid()) parsed = QDateTime::fromString(text, Qt::ISODate);
  return parsed;
}

std::optional<QString> localDayText(const QString& text) {
  QDateTime when = readIsoDateTime(text);
  // If neither ISO reading accepts the text, a blank at index 10 is replaced by "T" and the text
  // is read once more.
  if (!when.isValid() && text.size() > 10 && text[10] == QLatin1Char(' ')) {
    QString spaced = text;
    spaced[10] = QLatin1Char('T');
    when = readIsoDateTime(spaced);
  }
  if (!when.isValid()) return std::nullopt;
  return when.toLocalTime().toString(QStringLiteral("dd/MM/yyyy"));
}

std::string brasiliaDateTimeText(const QDateTime& value) {
  // Shifts the UTC time by kBrasiliaOffset (its count taken as seconds) and prints the result in
  // UTC, so the computer's own zone plays no part.
  return value.toUTC().addSecs(kBrasiliaOffset.count()).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")).toStdString();
}

}  // namespace velmora
