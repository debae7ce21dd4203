#pragma once
// The app's money value: an amount in whole cents. Every conversion between reais and
// cents and every display form of an amount goes through it (or the money text beside it,
// money_text.h), so a screen, a PDF and a report show the same amount the same way.
// Numbers in machine form go through std::from_chars / std::to_chars, never the C locale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

class QString;

namespace velmora {

class Money {
 public:
  constexpr Money() = default;

  static constexpr Money fromCents(int64_t cents) { return Money(cents); }
  // Reais to cents as contract::toCents rounds: value x 100, halves away from zero, the
  // 64-bit ends beyond the range, not-a-number 0.
  static Money fromReais(double reais);
  // The machine decimal text "1234.56" (contract::parseCentsText: an optional "-", digits,
  // optionally a point and one or two digits); nothing for any other text.
  static std::optional<Money> fromDecimalText(std::string_view text);
  // Cents held as a double (a sum or a record's real): rounded half away from zero; not
  // finite: 0; beyond the 64-bit range: the nearest end.
  static Money fromRoundedCents(double cents);
  // A JSON value holding cents: an integer exactly (an unsigned one beyond the 64-bit
  // range is 0), a real as fromRoundedCents, anything else 0.
  static Money fromJsonCents(const nlohmann::ordered_json& value);
  // A JSON value holding reais: a number as fromReais, anything else 0.
  static Money fromJsonReais(const nlohmann::ordered_json& value);

  constexpr int64_t cents() const { return _cents; }
  // The amount in reais as a double (cents / 100), for records that carry reais.
  double reais() const { return reaisOfCents(static_cast<double>(_cents)); }
  // Cents held as a double (a fraction kept) in reais: cents / 100.
  static double reaisOfCents(double cents) { return cents / 100.0; }

  // "R$ 1234,56": two decimals, a decimal comma, no thousands separator.
  std::string text() const;
  // The same without "R$ ": 1234,56.
  std::string textWithoutSymbol() const;
  // The bank-slip form with thousands grouped: R$ 1.234,56.
  std::string groupedText() const;
  // The machine decimal form of records: 1234.56.
  std::string decimalText() const;

  constexpr bool operator==(const Money&) const = default;
  constexpr auto operator<=>(const Money&) const = default;

 private:
  constexpr explicit Money(int64_t cents) : _cents(cents) {}
  int64_t _cents = 0;
};

// Money::text of `cents` for a screen's label: R$ 1234,56.
QString reaisLabel(int64_t cents);
// Money::textWithoutSymbol of `cents` for a price field: 1234,56.
QString reaisFieldText(int64_t cents);

}  // namespace velmora
