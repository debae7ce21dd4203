#pragma once
// Text helpers for UTF-8 std::string values.
#include <string>
#include <string_view>

namespace velmora::text {

// Removes leading and trailing Unicode white space.
std::string trim(std::string_view s);
// Unicode lower case ("ÇÃO" -> "ção").
std::string toLower(std::string_view s);
// Unicode upper case.
std::string toUpper(std::string_view s);
// Length in UTF-16 code units: the count the till's length limits are given in.
int utf16Length(std::string_view s);
// Cuts to at most `units` UTF-16 code units without splitting a character.
std::string leftUtf16(std::string_view s, int units);
// True when `s` is well-formed UTF-8.
bool isValidUtf8(std::string_view s);
// The ASCII digits of `s`, in order.
std::string digitsOnly(std::string_view s);
// True when `s` is non-empty and made only of ASCII digits.
bool isAllDigits(std::string_view s);

}  // namespace velmora::text
