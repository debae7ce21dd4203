/*
 * Pins the display forms of money_text: the plain reais form with and without the symbol, the
 * grouped bank-slip form out to the 64-bit ends, an amount already in reais, and fractional cents
 * rounded from the stored quotient.
 */
#include "app/common/money_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace velmora;

TEST(MoneyText, DisplayHasTwoDecimalsACommaAndNoThousandsSeparator) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "R$ 0,00"},   {5, "R$ 0,05"},         {123456, "R$ 1234,56"},      {-150, "R$ -1,50"},
      {-1, "R$ -0,01"}, {100000, "R$ 1000,00"}, {999999999, "R$ 9999999,99"}};
  for (auto& [cents, text] : cases) {
    EXPECT_EQ(reais(cents), text);
    // substr(3) drops "R$ ", so the two forms differ only by the symbol.
    EXPECT_EQ(reaisWithoutSymbol(cents), text.substr(3)) << text;
  }
}

TEST(MoneyText, BankSlipFormGroupsThousandsWithPoints) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "R$ 0,00"},
      {5, "R$ 0,05"},
      {99999, "R$ 999,99"},
      {100000, "R$ 1.000,00"},
      {15050, "R$ 150,50"},
      {123456789, "R$ 1.234.567,89"},
      {9999999999, "R$ 99.999.999,99"},
      {-100000, "R$ -1.000,00"},
      {std::numeric_limits<int64_t>::min(), "R$ -92.233.720.368.547.758,08"},
      {std::numeric_limits<int64_t>::max(), "R$ 92.233.720.368.547.758,07"}};
  // INT64_MIN is grouped from its unsigned magnitude, so its last cents are 08 while INT64_MAX
  // ends in 07.
  for (auto& [cents, text] : cases) EXPECT_EQ(moeda(cents), text) << cents;
}

TEST(MoneyText, AnAmountInReaisHasTwoDecimals) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "R$ 0,00"}, {10.5, "R$ 10,50"}, {1234.567, "R$ 1234,57"}, {-0.25, "R$ -0,25"}, {99999.999, "R$ 100000,00"}};
  // 1234.567 rounds to 1234,57, and 99999.999 carries through every digit to 100000,00.
  for (auto& [value, text] : cases) EXPECT_EQ(reaisOfReal(value), text) << value;
}


TEST(MoneyText, FractionalCentsRoundTheStoredQuotient) {
  const std::vector<std::pair<double, std::string>> cases = {
      {150.4, "R$ 1,50"}, {0.5, "R$ 0,01"}, {1.5, "R$ 0,01"}, {-0.4, "R$ 0,00"}, {-250.6, "R$ -2,51"}, {99999.5, "R$ 1000,00"}};
  // -0.4 gives -0.004, which rounds to zero and loses its sign; -250.6 gives -2.506, which rounds
  // to -2,51.
  for (auto& [cents, text] : cases) EXPECT_EQ(reaisOfFractionalCents(cents), text) << cents;
}
