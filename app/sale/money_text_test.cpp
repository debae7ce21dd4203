/*
 * Checks the money text helpers against each other. reais and PdvSplitPaymentPlan::money must
 * print the same text. The three readers (the lenient parseMoney, the strict
 * PdvSplitPaymentPlan::parseMoney and parseCountedMoney) run over one table of typed texts, so
 * their differences stay side by side. The table pins what each reader does with currency signs,
 * dot versus comma, a third decimal, negatives, exponents and overflow.
 */
#include "app/sale/money_text.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/common/app_error.h"
#include "app/sale/pdv_split_payment.h"

using namespace velmora;

namespace {
// The strict reader's result as text: cents or the refusal message.
std::string strict(const std::string& text) {
  // Cents and refusal messages share one string, so a single table column can hold either; a
  // refusal of any other kind fails the expectation below.
  try {
    return std::to_string(PdvSplitPaymentPlan::parseMoney(text));
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Input);
    return e.message();
  }
}
// An empty result reads as "none", which no cents value can print as.
std::string counted(const std::string& text) {
  auto v = parseCountedMoney(text);
  return v ? std::to_string(*v) : "none";
}
const std::string kInvalid = "Informe valor monetário válido.";
const std::string kLimit = "Valor ultrapassa o limite do PDV.";
}  // namespace

TEST(MoneyText, DisplayHasTwoDecimalsACommaAndNoThousandsSeparator) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "R$ 0,00"},   {5, "R$ 0,05"},         {123456, "R$ 1234,56"},      {-150, "R$ -1,50"},
      {-1, "R$ -0,01"}, {100000, "R$ 1000,00"}, {999999999, "R$ 9999999,99"}};
  for (auto& [cents, text] : cases) {
    EXPECT_EQ(reais(cents), text);
    EXPECT_EQ(PdvSplitPaymentPlan::money(cents), text);
  }
}

TEST(MoneyText, TheThreeReadersSideBySide) {
  struct Case {
    std::string typed;
    int64_t lenient;
    std::string strict, counted;
  };
  // Dot and comma differ by reader: "0.5" is 50 cents when read leniently or strictly but 500 when
  // counted, so the counted reader takes the dot as a thousands separator; and "10,005" gives 1001
  // while "1,005" gives 100.
  const std::vector<Case> cases = {
      {"", 0, "0", "none"},
      {"12,50", 1250, "1250", "1250"},
      {"R$ 1.234,56", 123456, "123456", "none"},
      {"0.5", 50, "50", "500"},
      {"1.5", 150, "150", "1500"},
      {"10,005", 1001, kInvalid, "1001"},
      {"-5", -500, kInvalid, "none"},
      {"abc", 0, kInvalid, "none"},
      {"10000000", 1000000000, kLimit, "1000000000"},
      // Further edge cases.
      {"R$", 0, "0", "none"},
      {"10,5", 1050, "1050", "1050"},
      {"R$10,50", 1050, "1050", "none"},
      {"0,005", 1, kInvalid, "1"},
      {"1,005", 100, kInvalid, "100"},
      {"10.", 1000, kInvalid, "1000"},
      {",5", 50, kInvalid, "50"},
      {"9.999.999,99", 999999999, "999999999", "999999999"},
      {"0", 0, "0", "0"},
      {"0,00", 0, "0", "0"},
      {"-0,01", -1, kInvalid, "none"},
      {" 12 ", 1200, "1200", "1200"},
      {"0x10", 0, kInvalid, "none"},
      {"1e2", 10000, kInvalid, "10000"},
      {"99999999999999999999999", std::numeric_limits<int64_t>::max(), kLimit, "9223372036854775807"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(parseMoney(c.typed), c.lenient);
    EXPECT_EQ(strict(c.typed), c.strict);
    EXPECT_EQ(counted(c.typed), c.counted);
  }
}

TEST(MoneyText, NumbersThatAreNotFinite) {
  // Texts that spell a non-finite number make the lenient reader throw, while the lowercase and
  // hex spellings below just read as 0.
  for (const char* text : {"NaN", "Infinity", "-Infinity", "1e400"}) {
    EXPECT_THROW(parseMoney(text), AppError) << text;
    EXPECT_EQ(counted(text), "none") << text;
    EXPECT_EQ(strict(text), kInvalid) << text;
  }
  for (const char* text : {"inf", "nan", "0x1p3"}) EXPECT_EQ(parseMoney(text), 0) << text;
  EXPECT_EQ(parseMoney("1e-400"), 0);
}
