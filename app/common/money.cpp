/*
 * Builds Money values from reais, machine decimal text and JSON, and gives its display forms.
 * Rounding and parsing are handed to the contract helpers and the text forms to money_text. Money
 * itself only picks which conversion applies to a value and clamps input that falls outside the
 * 64-bit range.
 */
#include "app/common/money.h"

#include <QString>

#include <cmath>
#include <limits>

#include "app/common/json.h"
#include "app/common/money_text.h"
#include "contract/cents.h"

namespace velmora {

Money Money::fromReais(double reais) { return Money(contract::toCents(reais)); }

std::optional<Money> Money::fromDecimalText(std::string_view text) {
  const auto cents = contract::parseCentsText(text);
  if (!cents) return std::nullopt;
  return Money(*cents);
}

Money Money::fromJsonCents(const Json& value) {
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    // An unsigned value above INT64_MAX gives 0 instead of wrapping: 18446744073709551615 gives 0
    // cents.
    return Money(v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(v));
  }
  // This check has to come after the unsigned one, because is_number_integer also holds for
  // unsigned values.
  if (value.is_number_integer()) return Money(value.get<int64_t>());
  return value.is_number_float() ? fromRoundedCents(value.get<double>()) : Money();
}

Money Money::fromRoundedCents(double cents) {
  // std::round takes halves away from zero: 2.5 gives 3 and -0.6 gives -1.
  const double v = std::round(cents);
  if (!std::isfinite(v)) return Money();
  // 2^63 is the first double beyond the range.
  if (v >= 9223372036854775808.0) return Money(std::numeric_limits<int64_t>::max());
  if (v <= -9223372036854775808.0) return Money(std::numeric_limits<int64_t>::min());
  // v is already whole and within range here, so the cast is exact.
  return Money(static_cast<int64_t>(v));
}

Money Money::fromJsonReais(const Json& value) {
  // Integers are converted to double before fromReais, so JSON 1999 is taken as reais and gives
  // 199900 cents.
  return value.is_number() ? fromReais(value.get<double>()) : Money();
}

std::string Money::text() const { return velmora::reais(_cents); }
std::string Money::textWithoutSymbol() const { return reaisWithoutSymbol(_cents); }
std::string Money::groupedText() const { return moeda(_cents); }
std::string Money::decimalText() const { return contract::centsText(_cents); }

QString reaisLabel(int64_t cents) { return QString::fromStdString(velmora::reais(cents)); }
QString reaisFieldText(int64_t cents) { return QString::fromStdString(reaisWithoutSymbol(cents)); }

}  // namespace velmora
