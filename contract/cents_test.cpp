/*
 * Checks that toCents rounds half away from zero and clamps infinite and huge inputs, with NaN
 * giving 0. Checks that centsText and parseCentsText invert each other down to both int64 ends. It
 * also lists texts that read loosely and texts that are refused.
 */
#include "contract/cents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmora::contract;

namespace {
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
}  // namespace

TEST(Cents, FromReaisHalvesAwayFromZeroAndClamped) {
  const std::pair<double, std::int64_t> cases[] = {
      {0, 0},
      {12.34, 1234},
      {0.005, 1},
      {-0.005, -1},
      {1.005, 100},  // 1.005 is below the half
      {-12.345, -1235},
      {9999999.99, 999999999},
      {1e300, kMax},
      {-1e300, kMin},
      {std::numeric_limits<double>::infinity(), kMax},
      {std::nan(""), 0},
  };
  for (const auto& [reais, cents] : cases) EXPECT_EQ(toCents(reais), cents) << reais;
}

TEST(Cents, DecimalTextBothWays) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0.00"},
      {5, "0.05"},
      {-5, "-0.05"},
      {123456, "1234.56"},
      {-150, "-1.50"},
      {kMax, "92233720368547758.07"},
      {kMin, "-92233720368547758.08"},
  };
  for (const auto& [cents, text] : cases) {
    EXPECT_EQ(centsText(cents), text);
    EXPECT_EQ(parseCentsText(text), cents) << text;
  }
  // "-0" reads as 0, and leading zeros do not change the value: "007.10" is 710.
  const std::pair<const char*, std::int64_t> readable[] = {{"12", 1200}, {"12.5", 1250}, {"-0", 0}, {"007.10", 710}};
  for (const auto& [text, cents] : readable) EXPECT_EQ(parseCentsText(text), cents) << text;
  // Among the refusals, one cent past each end: "92233720368547758.08" would be 2^63 cents, which
  // only a negative sign allows.
  for (const char* bad : {"", "-", ".5", "12.", "12.345", "1,50", "+1", " 1", "1 ", "1e2", "0x10", "1.-5",
                          "92233720368547758.08", "-92233720368547758.09", "99999999999999999999"})
    EXPECT_EQ(parseCentsText(bad), std::nullopt) << bad;
}
