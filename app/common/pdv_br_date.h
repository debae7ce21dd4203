#pragma once
// Date and time text: every screen and document shows a stored time as
// "31/01/2025 20:59:59" (or without seconds) in the computer's local time.
// Fractions of a second are dropped, never rounded. Never fails: no value gives "—",
// unreadable text "Data inválida".
#include <QDateTime>

#include <optional>
#include <string>

#include "app/common/clock.h"
#include "app/common/json.h"

namespace velmora {

// Text read as ISO 8601: a date, optionally "T" or a blank and a time of day with
// optional seconds and fraction, optionally "Z" or a numeric offset. With a zone it
// names an instant shown in local time; without one it is local time already.
std::string formatPdvDateTime(const std::string& value, bool includeSeconds = true);
std::string formatPdvDateTime(const char* value, bool includeSeconds = true);
// A date-time value, converted to local time.
std::string formatPdvDateTime(const QDateTime& value, bool includeSeconds = true);
std::string formatPdvDateTime(TimePoint value, bool includeSeconds = true);
// A record's value: null gives "—", text is read as above, anything else by its text form.
std::string formatPdvDateTime(const Json& value, bool includeSeconds = true);

// Qt's reading of ISO 8601 text (with milliseconds, else without): without an offset
// the computer's local time. Invalid when unreadable.
QDateTime readIsoDateTime(const QString& text);
// The local calendar day of ISO 8601 text as "31/01/2025", read as readIsoDateTime reads
// (a blank may stand for the "T"; a date alone is that day). Nothing when unreadable.
std::optional<QString> localDayText(const QString& text);
// A valid date-time in Brasília's civil time (UTC minus 3 hours) as "31/01/2025 20:59:59".
std::string brasiliaDateTimeText(const QDateTime& value);

}  // namespace velmora
