#include "app/quotes/erp_quote_texts.h"

#include <QDateTime>

#include <charconv>
#include <cmath>

#include "app/common/json_fields.h"
#include "app/common/money_text.h"

namespace velmora::erp_quote_text {

QString date(const Json& value) {
  if (value.is_null()) return {};
  const QString text = QString::fromStdString(jsonText(value));
  if (text.trimmed().isEmpty()) return text;
  QDateTime when = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
  if (!when.isValid()) when = QDateTime::fromString(text.trimmed(), Qt::ISODate);
  if (!when.isValid()) {
    // "2025-03-05 10:00:00" (a space for the "T") is ISO-8601 as the ERP writes it too.
    QString spaced = text.trimmed();
    if (spaced.size() > 10 && spaced[10] == QLatin1Char(' ')) spaced[10] = QLatin1Char('T');
    when = QDateTime::fromString(spaced, Qt::ISODateWithMs);
  }
  if (!when.isValid()) return text;
  return when.toLocalTime().toString(QStringLiteral("dd/MM/yyyy"));
}

QString decimal(double value) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, r.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return QString::fromStdString(text);
}

QString money(const Json& cents) {
  return QString::fromStdString(reais(cents.is_number() ? static_cast<int64_t>(std::llround(cents.get<double>())) : 0));
}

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
