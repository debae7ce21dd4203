#include "app/sale/pdv_split_payment.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/common/app_error.h"
#include "app/common/money_text.h"

using namespace velmora;
using Entries = PdvSplitPaymentPlan::Entries;

namespace {

const std::vector<std::string> kBuiltIns = {"dinheiro", "pix", "cartao_credito", "cartao_debito"};

// The plan as text ("pix=6000 dinheiro=4000 tendered=5000 change=1000"), or the refusal.
std::string plan(int64_t total, const Entries& tendered, const std::vector<std::string>& enabled = kBuiltIns) {
  try {
    auto p = PdvSplitPaymentPlan::fromTendered(enabled, total, tendered);
    std::string text;
    for (const auto& [key, cents] : p.paymentCents()) text += key + "=" + std::to_string(cents) + " ";
    EXPECT_EQ(p.accountedCents(), total);
    EXPECT_EQ(p.totalCents(), total);
    return text + "tendered=" + std::to_string(p.tenderedCashCents()) + " change=" + std::to_string(p.changeCents());
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Input);
    return e.message();
  }
}

}  // namespace

TEST(SplitPaymentPlan, FromTenderedChecksInOrderAndPutsCashLast) {
  const std::string excess = "PIX e cartão excedem a venda; ajuste os valores.";
  const std::string invalid = "Pagamento desativado ou inválido.";
  const std::string twoMethods = "Para dividir o pagamento, selecione pelo menos duas modalidades.";
  const std::string custom = "custom_10_56616c65";
  struct Case {
    std::string name;
    int64_t total;
    Entries tendered;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"pix and cash with change",
       10000,
       {{"pix", 6000}, {"dinheiro", 5000}},
       "pix=6000 dinheiro=4000 tendered=5000 change=1000"},
      {"cash typed first still goes last",
       10000,
       {{"dinheiro", 4000}, {"pix", 6000}},
       "pix=6000 dinheiro=4000 tendered=4000 change=0"},
      {"pix and card, no cash",
       10000,
       {{"pix", 3000}, {"cartao_credito", 7000}},
       "pix=3000 cartao_credito=7000 tendered=0 change=0"},
      {"three methods",
       10000,
       {{"cartao_debito", 2000}, {"dinheiro", 10000}, {"pix", 3000}},
       "cartao_debito=2000 pix=3000 dinheiro=5000 tendered=10000 change=5000"},
      {"one method above 0", 10000, {{"pix", 10000}, {"cartao_credito", 0}}, twoMethods},
      {"pix covers it and cash given", 10000, {{"pix", 10000}, {"dinheiro", 1000}}, excess},
      {"pix and debit over the total", 10000, {{"pix", 7000}, {"cartao_debito", 5000}}, excess},
      {"cash short", 10000, {{"pix", 3000}, {"dinheiro", 5000}}, "Falta dinheiro para completar a venda."},
      {"total 0", 0, {{"pix", 1}, {"dinheiro", 1}}, "Total da venda inválido."},
      {"total over the limit", 1000000000, {{"pix", 1}, {"dinheiro", 1}}, "Total da venda inválido."},
      {"empty map", 10000, {}, invalid},
      {"method not enabled", 10000, {{"pix", 5000}, {custom, 5000}}, invalid},
      {"negative value before other checks", 10000, {{"pix", -1}, {"cartao_credito", 20000}}, invalid},
      {"value over the limit", 10000, {{"pix", 1000000000}, {"dinheiro", 1}}, invalid},
      {"malformed key", 10000, {{"PIX", 5000}, {"dinheiro", 5000}}, invalid},
      {"a key twice", 10000, {{"pix", 5000}, {"pix", 5000}}, invalid},
  };
  for (const auto& c : cases) EXPECT_EQ(plan(c.total, c.tendered), c.result) << c.name;

  // An enabled custom method takes part like the others.
  EXPECT_EQ(plan(5000, {{custom, 2000}, {"dinheiro", 3000}}, {"dinheiro", custom}),
            custom + "=2000 dinheiro=3000 tendered=3000 change=0");
}

TEST(SplitPaymentPlan, ForSaleCarriesEveryField) {
  auto p = PdvSplitPaymentPlan::fromTendered(kBuiltIns, 10000, {{"pix", 6000}, {"dinheiro", 5000}});
  SalePaymentSplit split = p.forSale();
  EXPECT_EQ(split.paymentCents, (Entries{{"pix", 6000}, {"dinheiro", 4000}}));
  EXPECT_EQ(split.tenderedCashCents, 5000);
  EXPECT_EQ(split.changeCents, 1000);
  EXPECT_EQ(split.totalCents, 10000);
  EXPECT_EQ(split.accountedCents(), 10000);
}

// The strict reader of the split plan beside the lenient and the counted readers.
namespace {
// The strict reader's result as text: cents or the refusal message.
std::string strict(const std::string& text) {
  try {
    return std::to_string(PdvSplitPaymentPlan::parseMoney(text));
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Input);
    return e.message();
  }
}
std::string counted(const std::string& text) {
  auto v = parseCountedMoney(text);
  return v ? std::to_string(*v) : "none";
}
const std::string kInvalid = "Informe valor monetário válido.";
const std::string kLimit = "Valor ultrapassa o limite do PDV.";
}  // namespace


TEST(MoneyText, TheThreeReadersSideBySide) {
  struct Case {
    std::string typed;
    int64_t lenient;
    std::string strict, counted;
  };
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
  for (const char* text : {"NaN", "Infinity", "-Infinity", "1e400"}) {
    EXPECT_THROW(parseMoney(text), AppError) << text;
    EXPECT_EQ(counted(text), "none") << text;
    EXPECT_EQ(strict(text), kInvalid) << text;
  }
  for (const char* text : {"inf", "nan", "0x1p3"}) EXPECT_EQ(parseMoney(text), 0) << text;
  EXPECT_EQ(parseMoney("1e-400"), 0);
}
