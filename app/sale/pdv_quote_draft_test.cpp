/*
 * Checks the quote figures case by case. It covers the freight reader's refusals and its bounds at
 * exactly the ceiling, and the per-line rounding and the refused unregistered product in the
 * subtotal. It also covers the order of the instalment checks: the client first, then the plan's
 * input messages.
 */
#include "app/sale/pdv_quote_draft.h"

#include <gtest/gtest.h>

#include "app/common/app_error.h"

using namespace velmora;

TEST(PdvQuoteDraft, FreightIsReadStrictlyWithinTheTotalBounds) {
  struct Case {
    const char* text;
    int64_t before;  // total before freight
    std::optional<int64_t> freight;
  } cases[] = {
      {"", 1000, 0},
      {"R$ 0,00", 1000, 0},
      {"12,50", 1000, 1250},
      {"R$ 1.234,56", 1000, 123456},
      {"7.5", 0, 750},
      {"abc", 1000, std::nullopt},
      {"-5", 1000, std::nullopt},
      {"10,005", 1000, std::nullopt},
      {"10.", 1000, std::nullopt},
      {"1e2", 1000, std::nullopt},
      {"NaN", 1000, std::nullopt},
      {"99999999999999999999999", 1000, std::nullopt},
      {"10000000", 0, std::nullopt},                 // over the reader's ceiling
      {"9999999,99", 0, 999'999'999},                // the largest total
      {"9999999,99", 1, std::nullopt},               // one cent over it with the products
      {"0,01", 999'999'999, std::nullopt},
      {"0", 999'999'999, 0},
      {"5", -1, std::nullopt},                       // discount above the products
      {"0", 1'000'000'000, std::nullopt},            // products alone above the limit
  };
  // On failure each case prints its text and its total before freight, so the failing row can be
  // told apart.
  for (const auto& c : cases)
    EXPECT_EQ(PdvQuoteDraft::parsedFreight(c.text, c.before), c.freight) << c.text << " over " << c.before;
}

TEST(PdvQuoteDraft, SubtotalRoundsEachLineAndRefusesAnUnregisteredProduct) {
  // Product 7 has a numeric id; the subtotal matches it to the cart's text "7", giving 10 × 3 =
  // 30.
  const std::vector<Json> products = {{{"id", "p1"}, {"price_cents", 333}},
                                      {{"id", "p2"}, {"price_cents", 1005}},
                                      {{"id", 7}, {"price_cents", 10}}};
  PdvCart cart;
  cart.set("p1", 0.5);    // 166.5 -> 167, half away from zero
  cart.set("p2", 0.25);   // 251.25 -> 251
  cart.set("7", 3);       // a numeric id matches its text
  // The lines are 167, 251 and 30 cents: each line is rounded before the sum, not the total after
  // it.
  EXPECT_EQ(PdvQuoteDraft::productsSubtotal(cart, products), 167 + 251 + 30);
  // An empty cart looks up no prices and sums to 0.
  EXPECT_EQ(PdvQuoteDraft::productsSubtotal(PdvCart(), products), 0);

  // "gone" is in the cart but in no register row, so the subtotal throws.
  cart.set("gone", 1);
  try {
    PdvQuoteDraft::productsSubtotal(cart, products);
    ADD_FAILURE() << "an unregistered product was priced";
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), "Produto indisponível no orçamento.");
  }
}

// The first case has unreadable days but no condition, so nothing is checked. The second lacks a
// client and gets that message before the days are read.
TEST(PdvQuoteDraft, DeferredConditionNeedsAClientAndAPlan) {
  const std::string issued = "2026-03-10T09:30:00";
  struct Case {
    const char* condition;
    bool client;
    int64_t total;
    const char* days;
    std::optional<std::string> problem;
  } cases[] = {
      {"", false, 0, "abc", std::nullopt},  // decided at the sale: nothing to check
      {"14", false, 10000, "15,30", "Selecione o cliente antes de salvar."},
      {"15", true, 10000, "30,15", "Informe os dias em ordem crescente, separados por vírgula (ex.: 15,30)."},
      {"15", true, 10000, "", "Informe os dias em ordem crescente, separados por vírgula (ex.: 15,30)."},
      {"14", true, 1, "15,30", "Total inválido para parcelamento."},
      {"14", true, 10000, " 15 , 30 ", std::nullopt},
      {"15", true, 999'999'999, "30", std::nullopt},
  };
  // A total of 1 cent is refused by the plan, while 999'999'999 over the single day "30" passes.
  for (const auto& c : cases)
    EXPECT_EQ(PdvQuoteDraft::installmentProblem(c.condition, c.client, c.total, c.days, issued), c.problem)
        << c.condition << " / " << c.days;
}
