/*
 * Reads and writes decimals without the C locale. A hand-written scan first accepts exactly the
 * allowed grammar in one pass, then std::from_chars converts. Its out-of-range error is sorted
 * into zero or a signed infinity. Writing uses std::to_chars in fixed notation into a buffer sized
 * for any double.
 */
#include "contract/decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace velmora::contract {

namespace {

// True when `s` is the whole syntax of parseDecimal.
bool decimalSyntax(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  // `digits` counts whole and fraction digits together, so ".25" and "3." pass but "." alone
  // fails.
  size_t digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++exponent;
    // An 'e' needs at least one exponent digit, so "1e" and "1e+" are refused.
    if (exponent == 0) return false;
  }
  return i == n;
}

}  // namespace

std::optional<double> parseDecimal(std::string_view text) {
  const auto value = parseDecimalOrInfinity(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<double> parseDecimalOrInfinity(std::string_view text) {
  if (!decimalSyntax(text)) return std::nullopt;
  // from_chars takes no '+'.
  const char* begin = text.data() + (text.front() == '+' ? 1 : 0);
  const char* end = text.data() + text.size();
  double value = 0;
  auto [stop, ec] = std::from_chars(begin, end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range or below the smallest step: the exponent's sign tells which
    // (a long fraction of zeros without exponent is small too).
    const size_t e = text.find_first_of("eE");
    // After the 'e' the grammar allows '-' only as the exponent's sign, so any '-' found there
    // makes the exponent negative.
    const bool negativeExponent = e != std::string_view::npos && text.find('-', e) != std::string_view::npos;
    const std::string_view mantissa = text.substr(0, e);
    // The whole part is zero when the mantissa holds only signs and zeros, or when its first other
    // character is the point. "0.000…1" qualifies and "1000…0" does not.
    const bool zeroWhole = mantissa.find_first_not_of("+-0") == std::string_view::npos ||
                           mantissa.find_first_not_of("+-0") == mantissa.find('.');
    const bool negative = text.front() == '-';
    // Worked cases: "1e-400" gives 0, "-0.<many zeros>1" gives -0.0, and "1e400" falls through to
    // +infinity.
    if (negativeExponent || (e == std::string_view::npos && zeroWhole)) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::string fixedText(double value, int decimals) {
  // Decimals are clamped to 0–100. 340 characters cover a sign, 309 whole digits and a point, with
  // `decimals` more for the fraction.
  decimals = std::clamp(decimals, 0, 100);
  // The largest double has 309 whole digits.
  std::string out(340 + static_cast<size_t>(decimals), '\0');
  auto [end, ec] = std::to_chars(out.data(), out.data() + out.size(), value, std::chars_format::fixed, decimals);
  // A to_chars failure leaves an empty string rather than a partial one.
  out.resize(ec == std::errc() ? static_cast<size_t>(end - out.data()) : 0);
  return out;
}

}  // namespace velmora::contract
