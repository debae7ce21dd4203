/*
 * Formats ERP quote values for display and export: dates as local days, numbers in fixed notation,
 * cents as money text, and codes as file names with only plain characters.
 */
#include "app/quotes/erp_quote_texts.h"

#include <QDateTime>

#include <charconv>
#include <cmath>

#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/pdv_br_date.h"

namespace velmora::erp_quote_text {

QString date(const Json& value) {
  // Null gives an empty string, blank text is returned unchanged, and text that does not parse as
  // a date comes back untrimmed.
  if (value.is_null()) return {};
  const QString text = QString::fromStdString(jsonText(value));
  if (text.trimmed().isEmpty()) return text;
  // "2025-03-05 10:00:00" (a space for the "T") is ISO-8601 as the ERP writes it too.
  return localDayText(text.trimmed()).value_or(text);
}

QString decimal(double value) {
  char buffer[64];
  // Shortest fixed notation, so 2.5 gives "2.5" and 3.0 gives "3", which then becomes "3.0".
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, r.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return QString::fromStdString(text);
}

QString money(const Json& cents) { return QString::fromStdString(Money::fromJsonCents(cents).text()); }

// Each character outside A-Z, a-z, 0-9, '_' and '-' becomes '_', and only the first 80 are kept.
// For example, "P/01 A" gives "P_01_A", and each byte of a multibyte character becomes its own
// '_'.
std::string plainFileName(const std::string& prefix, const std::string& code, const std::string& extension) {
  std::string plain;
  for (char c : code) {
    if (plain.size() >= 80) break;
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    plain += keep ? c : '_';
  }
  return prefix + plain + extension;
}

}  // namespace velmora::erp_quote_text
