/*
 * Tests Money's conversions from reais, from rounded cents, from JSON in either unit and from
 * decimal text, and its four text forms. The cases cover the 64-bit ends, not-a-number and
 * infinity, and the text forms are checked again under a pt_BR C locale.
 */
#include "app/common/money.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/common/json.h"

using namespace velmora;

TEST(Money, ReaisBecomeCentsRoundedHalfAwayFromZero) {
  const struct {
    double reais;
    int64_t cents;
  } cases[] = {{0, 0},          {19.99, 1999},  {0.125, 13}, {-0.125, -13}, {1.005, 100}, {-2.5, -250},
               {1e300, INT64_MAX}, {-1e300, INT64_MIN}, {std::nan(""), 0}};
  // 1.005 gives 100, not 101, because the double nearest 1.005 lies just below it; 0.125 is exact
  // and its half rounds away from zero to 13.
  for (const auto& c : cases) EXPECT_EQ(Money::fromReais(c.reais).cents(), c.cents) << c.reais;
  // EXPECT_DOUBLE_EQ is used because -123456 / 100 has no exact binary value.
  EXPECT_DOUBLE_EQ(Money::fromCents(-123456).reais(), -1234.56);
}

TEST(Money, CentsHeldAsARealAreRoundedToTheCent) {
  const std::vector<std::pair<double, std::string>> cases = {
      {150, "R$ 1,50"},       {123456, "R$ 1234,56"}, {0, "R$ 0,00"},  {-500, "R$ -5,00"},
      {5, "R$ 0,05"},         {150.4, "R$ 1,50"},     {-0.6, "R$ -0,01"}, {2.5, "R$ 0,03"},
      {std::nan(""), "R$ 0,00"}, {std::numeric_limits<double>::infinity(), "R$ 0,00"}};
  // Traced: 150.4 rounds to 150 cents, -0.6 to -1 (R$ -0,01) and 2.5 to 3; not-a-number and
  // infinity give R$ 0,00.
  for (const auto& [cents, text] : cases) EXPECT_EQ(Money::fromRoundedCents(cents).text(), text) << cents;
}

TEST(Money, JsonValuesAreReadInTheUnitTheCallerNames) {
  const struct {
    Json value;
    int64_t asCents;
    int64_t asReais;
  } cases[] = {
      {Json(1999), 1999, 199900},
      {Json(19.99), 20, 1999},
      {Json(12.5), 13, 1250},
      {Json(-12.5), -13, -1250},
      {Json(std::numeric_limits<uint64_t>::max()), 0, INT64_MAX},
      {Json(INT64_MIN), INT64_MIN, INT64_MIN},
      {Json(1e300), INT64_MAX, INT64_MAX},
      {Json(std::numeric_limits<double>::infinity()), 0, INT64_MAX},
      {Json("1999"), 0, 0},
      {Json(), 0, 0},
      {Json(true), 0, 0},
  };
  // Each value is read in both units. 19.99 read as cents rounds to 20, and read as reais gives
  // 1999. The largest uint64 is 0 as cents but clamps to INT64_MAX as reais. Infinity is 0 as
  // cents but INT64_MAX as reais.
  for (const auto& c : cases) {
    EXPECT_EQ(Money::fromJsonCents(c.value).cents(), c.asCents) << c.value.dump();
    EXPECT_EQ(Money::fromJsonReais(c.value).cents(), c.asReais) << c.value.dump();
  }
  // A record's cents as a report cell shows them.
  EXPECT_EQ(Money::fromJsonCents(Json(150)).text(), "R$ 1,50");
  // A string of digits is not a number, so it gives 0 cents.
  EXPECT_EQ(Money::fromJsonCents(Json("150")).text(), "R$ 0,00");
  EXPECT_EQ(Money::fromJsonCents(Json()).text(), "R$ 0,00");
  // -12.6 rounds half away from zero to -13 cents.
  EXPECT_EQ(Money::fromJsonCents(Json(-12.6)).text(), "R$ -0,13");
}

TEST(Money, DecimalTextIsTheStrictMachineForm) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"1234.56", 123456}, {"-0.05", -5},          {"12", 1200},          {"12.5", 1250},
      {"12,50", std::nullopt}, {"1.234", std::nullopt}, {" 1", std::nullopt}, {"", std::nullopt}};
  // Only a point separates the decimals, with at most two digits after it: "12,50", "1.234", a
  // leading space and the empty text are each refused.
  for (const auto& [text, cents] : cases) {
    const auto read = Money::fromDecimalText(text);
    EXPECT_EQ(read ? std::optional<int64_t>(read->cents()) : std::nullopt, cents) << text;
  }
}

TEST(Money, TextFormsDoNotFollowTheCLocale) {
  // A Brazilian desktop gives the C library a decimal comma; the forms stay as they are.
  const char* before = std::setlocale(LC_ALL, nullptr);
  // The name setlocale returns may be overwritten by the next call, so it is copied before the
  // locale is switched.
  const std::string saved = before ? before : "C";
  std::setlocale(LC_ALL, "pt_BR.UTF-8");
  const struct {
    int64_t cents;
    const char *text, *withoutSymbol, *grouped, *decimal;
  } cases[] = {{123456, "R$ 1234,56", "1234,56", "R$ 1.234,56", "1234.56"},
               {-5, "R$ -0,05", "-0,05", "R$ -0,05", "-0.05"},
               {100000000, "R$ 1000000,00", "1000000,00", "R$ 1.000.000,00", "1000000.00"}};
  for (const auto& c : cases) {
    const Money m = Money::fromCents(c.cents);
    EXPECT_EQ(m.text(), c.text);
    EXPECT_EQ(m.textWithoutSymbol(), c.withoutSymbol);
    EXPECT_EQ(m.groupedText(), c.grouped);
    EXPECT_EQ(m.decimalText(), c.decimal);
    // The decimal form reads back as the same Money.
    EXPECT_EQ(Money::fromDecimalText(m.decimalText()), m);
  }
  // Restores the saved locale so later tests run under it.
  std::setlocale(LC_ALL, saved.c_str());
}
