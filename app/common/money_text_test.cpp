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
    EXPECT_EQ(reaisWithoutSymbol(cents), text.substr(3)) << text;
  }
}

TEST(MoneyText, AnAmountInReaisHasTwoDecimals) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "R$ 0,00"}, {10.5, "R$ 10,50"}, {1234.567, "R$ 1234,57"}, {-0.25, "R$ -0,25"}, {99999.999, "R$ 100000,00"}};
  for (auto& [value, text] : cases) EXPECT_EQ(reaisOfReal(value), text) << value;
}

