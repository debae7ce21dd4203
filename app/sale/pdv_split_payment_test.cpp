#include "app/sale/pdv_split_payment.h"

#include <gtest/gtest.h>

#include "app/common/app_error.h"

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
