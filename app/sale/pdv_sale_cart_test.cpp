/*
 * Exercises the lenient money reader's grammar, including refused spellings and clamping. Also
 * checks the cart's order and index after re-setting and removing, and the stock, real and
 * line-amount texts.
 */
#include "app/sale/pdv_sale_cart.h"

#include <gtest/gtest.h>

#include <limits>

using namespace velmora;

TEST(PdvParseMoney, ReadsTheScreensDecimalGrammar) {
  struct Case {
    const char* text;
    int64_t cents;
  } cases[] = {
      {"R$ 1.234,56", 123456},
      {"1.234", 123},
      {"12,5", 1250},
      {"-5", -500},
      {"", 0},
      {"abc", 0},
      {"NaN", 0},
      {"Infinity", 0},
      {"inf", 0},
      {"0x10", 0},
      {"1e400", 0},
      {"1e2", 10000},
      {" 10 ", 1000},
      {"0,005", 1},
      {"-0,005", -1},
      {"1,2,3", 0},
      {".5", 50},
      {"5.", 500},
      {"1e-400", 0},
      {"+2,50", 250},
      {"e5", 0},
      {"1e", 0},
      {"R$R$3", 300},
  };
  for (const Case& c : cases) EXPECT_EQ(pdvParseMoney(c.text), c.cents) << c.text;
  // 1e300 reais is far beyond the int64 range in cents, so the reader clamps instead of returning
  // 0.
  EXPECT_EQ(pdvParseMoney("1e300"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(pdvParseMoney("-1e300"), std::numeric_limits<int64_t>::min());
}

TEST(PdvCart, KeepsFirstAddedOrderAndForgetsRemovedLines) {
  PdvCart cart;
  cart.set("b", 1);
  cart.set("a", 2);
  // Re-setting "b" keeps it first, now with quantity 3.
  cart.set("b", 3);
  ASSERT_EQ(cart.entries().size(), 2u);
  EXPECT_EQ(cart.entries()[0], (PdvCart::Entry{"b", 3}));
  cart.remove("b");
  cart.set("c", 1);
  // After its removal "b" comes back at the end, so the order becomes a, c, b.
  cart.set("b", 1);
  EXPECT_EQ(cart.entries()[0].first, "a");
  EXPECT_EQ(cart.entries()[2].first, "b");
  EXPECT_EQ(cart.quantity("c"), 1);
  EXPECT_EQ(cart.quantity("missing"), 0);
  // 2 for a, 1 for c and 1 for b.
  EXPECT_DOUBLE_EQ(cart.totalQuantity(), 4);
}

TEST(PdvSaleTexts, QuantitiesAndAmounts) {
  EXPECT_EQ(pdvQuantityText(2), "2");
  EXPECT_EQ(pdvQuantityText(1.235), "1.235");
  EXPECT_EQ(pdvStockText(-1.5), "-1.50");
  EXPECT_EQ(pdvStockText(7), "7");
  EXPECT_EQ(pdvRealText(2), "2.0");
  EXPECT_EQ(pdvRealText(0.5), "0.5");
  EXPECT_EQ(pdvRealText(1.235), "1.235");
  EXPECT_EQ(pdvLineCents(333, 0.5), 167);  // 166.5 rounds away from zero
  EXPECT_EQ(pdvLineCents(1999, 3), 5997);
  double v = 0;
  // The comma is read as the decimal sign and the blanks are dropped, while the nan and hex
  // spellings are refused.
  EXPECT_TRUE(pdvReadDecimal(" 0,350 ", v));
  EXPECT_DOUBLE_EQ(v, 0.35);
  EXPECT_FALSE(pdvReadDecimal("abc", v));
  EXPECT_FALSE(pdvReadDecimal("nan", v));
  EXPECT_FALSE(pdvReadDecimal("0x1", v));
}
