#pragma once
// Amounts in integer cents, and their decimal text with a point ("1234.56"), the form in
// which records and stored values carry amounts. The shop's display form ("R$ 1234,56")
// belongs to the app.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::contract {

// Reais to cents: value x 100 rounded half away from zero; beyond the 64-bit range the
// nearest end of it; not-a-number gives 0.
std::int64_t toCents(double reais);
// "1234.56", "-0.05", "0.00": two decimals, point, no thousands separator.
std::string centsText(std::int64_t cents);
// The strict reader of that text: an optional "-", digits, and optionally a point with one
// or two digits ("12", "12.5", "-0.05"). Nothing for any other text or beyond the range.
std::optional<std::int64_t> parseCentsText(std::string_view text);

}  // namespace velmora::contract
