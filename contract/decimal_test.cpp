/*
 * Checks the strict decimal grammar on good and bad texts, including blanks, comma, hexadecimal
 * and infinities. It also checks that out-of-range values become signed infinities for
 * parseDecimalOrInfinity and are refused by parseDecimal, that texts of a million characters are
 * read, that fixedText matches snprintf in the C locale, and that a comma-decimal locale changes
 * neither reading nor writing.
 */
#include "contract/decimal.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

using namespace velmora::contract;

TEST(Decimal, ReadsOnlyTheWholeMachineSyntax) {
  // "1e-400" reads as 0 here, because too small is zero, while "1e400" in the bad list is refused
  // as too large.
  const std::pair<const char*, double> good[] = {
      {"12", 12},     {"-0.5", -0.5},        {"+1.25", 1.25}, {".25", 0.25},  {"3.", 3},
      {"1.2e3", 1200}, {"1E-2", 0.01},      {"0", 0},        {"1e-400", 0},  {"0.0000001", 1e-7},
      {"1.234", 1.234}, {"300.000", 300},
  };
  for (const auto& [text, value] : good) {
    auto read = parseDecimal(text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_DOUBLE_EQ(*read, value) << text;
  }
  for (const char* bad : {"", " 1", "1 ", "1,5", "1.2.3", "0x10", "inf", "-inf", "nan", "NaN", "Infinity", "+", "-",
                          ".", "e5", "1e", "1e+", "1e400", "-1e400", "1_000", "12a", "--1", "+-1"})
    EXPECT_FALSE(parseDecimal(bad).has_value()) << bad;
}

TEST(Decimal, BeyondTheRangeIsInfiniteForTheTwinAndTextsOfAnyLengthRead) {
  const double inf = std::numeric_limits<double>::infinity();
  // A million zeros makes texts far longer than any fixed buffer, checking that the whole text is
  // still read correctly.
  const std::string zeros(1 << 20, '0');
  const std::pair<std::string, double> cases[] = {
      {"1e400", inf},
      {"-1e400", -inf},
      {"1" + zeros, inf},
      {"-1" + zeros + ".5", -inf},
      {"1e-400", 0},
      {"0." + zeros + "1", 0},
      {zeros + "2.5", 2.5},
      {"2.5e" + zeros + "1", 25},
      {"1" + std::string(400, '0') + "e-398", 100},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    const auto read = parseDecimalOrInfinity(text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, value);
    EXPECT_EQ(parseDecimal(text).has_value(), std::isfinite(value));
  }
  // A comma between the zeros fails the syntax check before any conversion is tried.
  for (const std::string& bad : {std::string("1e"), "1" + zeros + "x", zeros + "," + zeros, std::string("inf")})
    EXPECT_FALSE(parseDecimalOrInfinity(bad).has_value()) << bad.substr(0, 40);
}

TEST(Decimal, FixedTextRoundsAsPrintfDoesInTheCLocale) {
  const std::tuple<double, int, const char*> cases[] = {
      {1.5, 2, "1.50"},        {12.345, 2, "12.35"}, {1.005, 2, "1.00"}, {0.125, 2, "0.12"},  {2.5, 0, "2"},
      {-0.001, 2, "-0.00"},    {1234567.891, 3, "1234567.891"},           {1e21, 0, "1000000000000000000000"},
      {0.1, 20, "0.10000000000000000555"},                                 {-7, 1, "-7.0"},
  };
  for (const auto& [value, decimals, text] : cases) {
    EXPECT_EQ(fixedText(value, decimals), text) << value;
    char buffer[512];
    // snprintf, in the C locale the test runs under, is the reference each case must also match.
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    EXPECT_EQ(fixedText(value, decimals), buffer) << value;
  }
  // The largest double written with 2 decimals has 309 whole digits, a point and 2 decimals, and
  // it fits the buffer whole.
  EXPECT_EQ(fixedText(std::numeric_limits<double>::max(), 2).size(), 309u + 3u);
  EXPECT_EQ(fixedText(std::nan(""), 2), "nan");
  EXPECT_EQ(fixedText(-std::numeric_limits<double>::infinity(), 2), "-inf");
}

// A Brazilian desktop gives the C library a decimal comma; these helpers keep the point.
TEST(Decimal, TheCLocaleDoesNotReachThem) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "pt_BR.UTF-8")) GTEST_SKIP() << "pt_BR.UTF-8 locale not installed (scripts/install-deps)";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  const auto read = parseDecimal("1.234");
  const auto comma = parseDecimal("1,234");
  const std::string written = fixedText(12.5, 2);
  // The old locale is restored before the ASSERTs, since a failing ASSERT returns at once and
  // would leave pt_BR set for later tests.
  std::setlocale(LC_ALL, before.c_str());
  ASSERT_TRUE(read.has_value());
  EXPECT_DOUBLE_EQ(*read, 1.234);
  EXPECT_FALSE(comma.has_value());
  EXPECT_EQ(written, "12.50");
}
