/*
 * Converts between reais as a double, 64-bit cents and their point-decimal text. toCents rounds,
 * then clamps. centsText prints through an unsigned magnitude. parseCentsText builds an unsigned
 * total and checks it against a sign-dependent limit before each step, so an overlong text is
 * refused rather than wrapped.
 */
#include "contract/cents.h"

#include <cmath>
#include <limits>

namespace velmora::contract {

std::int64_t toCents(double reais) {
  double r = std::round(reais * 100.0);
  if (std::isnan(r)) return 0;
  // As a double this literal is 2^63, so every value at or above it clamps before the cast could
  // overflow; infinity lands here too.
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::string centsText(std::int64_t cents) {
  // Magnitude as unsigned, so that the most negative value has one too.
  std::uint64_t magnitude = cents < 0 ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
  std::string fraction = std::to_string(magnitude % 100);
  if (fraction.size() < 2) fraction.insert(0, 1, '0');
  return (cents < 0 ? "-" : "") + std::to_string(magnitude / 100) + "." + fraction;
}

std::optional<std::int64_t> parseCentsText(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  auto digits = [](std::string_view s) {
    for (char c : s)
      if (c < '0' || c > '9') return false;
    return true;
  };
  if (whole.empty() || !digits(whole) || !digits(fraction)) return std::nullopt;
  if (point != std::string_view::npos && (fraction.empty() || fraction.size() > 2)) return std::nullopt;
  // Up to 2^63 cents: the most negative value reads, its positive twin does not.
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t cents = 0;
  for (char c : whole) {
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying: a total above (limit - d) / 10 would pass the limit after cents
    // * 10 + d.
    if (cents > (limit - d) / 10) return std::nullopt;
    cents = cents * 10 + d;
  }
  std::uint64_t part = 0;  // the fraction in cents: "5" is 50
  // The fraction padded to two digits: "5" gives 50, "05" gives 5, no fraction gives 0.
  for (size_t i = 0; i < 2; ++i)
    part = part * 10 + (i < fraction.size() ? static_cast<std::uint64_t>(fraction[i] - '0') : 0);
  if (cents > (limit - part) / 100) return std::nullopt;
  cents = cents * 100 + part;
  // The unsigned negation wraps and the cast brings back the sign; a total of 2^63 becomes the
  // int64 minimum.
  if (negative) return static_cast<std::int64_t>(0 - cents);
  return static_cast<std::int64_t>(cents);
}

}  // namespace velmora::contract
