#include "app/common/money_text.h"

#include "contract/cents.h"
#include "contract/decimal.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "app/common/app_error.h"
#include "app/common/text.h"

namespace velmora {

namespace {

// `s` without every `what` in it, read once from the left: a `what` that a removal brings
// together stays ("RR$$" gives "R$").
std::string removeAll(std::string_view s, std::string_view what) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, what.size(), what) == 0)
      i += what.size();
    else
      out += s[i++];
  }
  return out;
}

std::string replaceAll(std::string s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
  return s;
}

// Reads a decimal number in the usual syntax (sign, digits, point and fraction,
// exponent; beyond the double range infinite) or the words NaN and Infinity; nothing for
// any other text. Linear in the text's length, whatever its length.
std::optional<double> readDecimal(std::string_view s) {
  std::string_view word = s;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) word.remove_prefix(1);
  if (word == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (word == "Infinity") return (s.front() == '-' ? -1 : 1) * std::numeric_limits<double>::infinity();
  const auto value = contract::parseDecimalOrInfinity(s);
  // A value too small for a double is 0 whatever its sign.
  if (value && *value == 0) return 0.0;
  return value;
}

// Two decimals with a point, the exact binary value rounded half away from zero.
std::string fixedTwo(double x) {
  const std::string digits = contract::fixedText(std::fabs(x), 60);
  const size_t point = digits.find('.');
  if (point == std::string::npos) return "0.00";  // not finite: callers give finite values
  const bool up = digits[point + 3] >= '5';
  std::string whole = digits.substr(0, point) + digits.substr(point + 1, 2);
  if (up) {
    int i = static_cast<int>(whole.size()) - 1;
    while (i >= 0 && whole[i] == '9') whole[i--] = '0';
    if (i < 0)
      whole.insert(whole.begin(), '1');
    else
      ++whole[i];
  }
  std::string out = whole.substr(0, whole.size() - 2) + "." + whole.substr(whole.size() - 2);
  const bool zero = out.find_first_not_of("0.") == std::string::npos;
  return (x < 0 && !zero ? "-" : "") + out;
}

}  // namespace

std::string reais(int64_t cents) { return "R$ " + reaisWithoutSymbol(cents); }

std::string reaisWithoutSymbol(int64_t cents) { return replaceAll(contract::centsText(cents), '.', ','); }

std::string moeda(int64_t cents) {
  // The magnitude as unsigned, so the smallest 64-bit value has one too.
  const uint64_t magnitude = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  const std::string whole = std::to_string(magnitude / 100);
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += '.';
    grouped += whole[i];
  }
  const unsigned rest = static_cast<unsigned>(magnitude % 100);
  return std::string("R$ ") + (cents < 0 ? "-" : "") + grouped + "," + char('0' + rest / 10) + char('0' + rest % 10);
}

std::string reaisOfReal(double reais) { return "R$ " + reaisOfRealWithoutSymbol(reais); }
std::string reaisOfRealWithoutSymbol(double reais) { return replaceAll(contract::fixedText(reais, 2), '.', ','); }

std::string reaisOfFractionalCents(double cents) { return "R$ " + replaceAll(fixedTwo(cents / 100.0), '.', ','); }

std::string money_text::normalizeTyped(const std::string& text) {
  std::string s = removeAll(removeAll(text::trim(text), "R$"), " ");
  if (s.find(',') != std::string::npos) s = replaceAll(removeAll(s, "."), ',', '.');
  return s;
}

int64_t parseMoney(const std::string& text) {
  const std::string s = money_text::normalizeTyped(text);
  if (s.empty()) return 0;
  auto value = readDecimal(s);
  if (!value) return 0;
  if (!std::isfinite(*value)) throwInput("Valor monetário inválido.");
  return contract::toCents(*value);
}

std::optional<int64_t> parseCountedMoney(const std::string& text) {
  std::string s = removeAll(removeAll(text::trim(text), " "), ".");
  s = replaceAll(s, ',', '.');
  auto value = readDecimal(s);
  if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
  return contract::toCents(*value);
}

}  // namespace velmora
