#pragma once
// Decimal numbers in machine form: a point as decimal sign, no thousands separator, as
// records, XML, JSON texts, device answers and printed figures carry them. Read and
// written through std::from_chars / std::to_chars only, never through the C library's
// locale, which the desktop sets (a Brazilian desktop gives strtod and printf a comma).
#include <optional>
#include <string>
#include <string_view>

namespace velmora::contract {

// The strict reader: the whole text is an optional sign, digits with an optional point
// and fraction (at least one digit), and an optional exponent ("12", "-0.5", ".25",
// "1.2e3"). Nothing for any other text (blanks, a comma, hexadecimal, "inf", "nan") or
// a value beyond the double range; a value too small for it is 0.
std::optional<double> parseDecimal(std::string_view text);
// The same reading with a value beyond the double range as the infinity of its sign, for
// a reader that refuses such a value with its own message. Both read in time linear in
// the text's length, whatever its length.
std::optional<double> parseDecimalOrInfinity(std::string_view text);

// `value` with `decimals` decimals (0 to 100) and a point, rounded as printf "%.*f" rounds
// in the C locale: the exact binary value to the nearest, an exact half to the even digit
// (1.005 is stored just below the half and gives "1.00"; 0.125 is exact and gives
// "0.12"). "nan", "inf", "-inf" when not finite.
std::string fixedText(double value, int decimals);

}  // namespace velmora::contract
