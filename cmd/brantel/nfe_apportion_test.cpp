// Discount, freight and surcharge spread over the items.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "nfe_apportion.h"
#include "nfe_format.h"
#include "nfe_test_support.h"

using namespace brantel;
using brantel::fixtures::buildErrorOf;

namespace {

NFeItemPrepare item(double total, double discount = 0) {
  NFeItemPrepare i;
  i.total = total;
  i.desconto = discount;
  return i;
}

std::vector<NFeItemPrepare> items(std::initializer_list<double> totals) {
  std::vector<NFeItemPrepare> out;
  for (double t : totals) out.push_back(item(t));
  return out;
}

// Compares through toCents rather than the raw doubles.
std::vector<std::int64_t> discountCents(const std::vector<NFeItemPrepare>& list) {
  std::vector<std::int64_t> out;
  for (const auto& i : list) out.push_back(toCents(i.desconto));
  return out;
}

std::vector<std::int64_t> freightCents(const std::vector<NFeItemPrepare>& list) {
  std::vector<std::int64_t> out;
  for (const auto& i : list) out.push_back(toCents(i.FreteRateado));
  return out;
}

}  // namespace

TEST(NFeApportion, DiscountCases) {
  struct Case {
    std::vector<NFeItemPrepare> items;
    double discount;
    std::vector<std::int64_t> cents;
    std::string warning;
  };
  const std::string spread1 =
      "Desconto global de 1.00 distribuído entre os itens para manter vDesc e vNF consistentes.";
  // For 10 and 20 with 3.00 the room is 30, so the first item gets round(10 x 3 / 30) = 1.00 and
  // the last 2.00. Item(5, 5) has no room, so the extra 1.00 beyond its own 5.00 all goes to the
  // second item. In the last case only the outer items have room, 2.00 each, and the extra 1.00
  // splits into 0.50 and 0.50.
  const Case cases[] = {
      {items({1, 1, 1}), 1.00, {33, 33, 34}, spread1},
      {items({10, 20}),
       3.00,
       {100, 200},
       "Desconto global de 3.00 distribuído entre os itens para manter vDesc e vNF consistentes."},
      {{item(5, 5), item(5)},
       6.00,
       {500, 100},
       "Desconto global de 6.00 distribuído entre os itens para manter vDesc e vNF consistentes."},
      // Already covered by the items' own discounts (within 0.009): unchanged, no warning.
      {{item(5, 0.5), item(5, 0.504)}, 1.00, {50, 50}, ""},
      // No document discount: the items pass untouched, even an excessive one.
      {{item(5, 9)}, 0, {900}, ""},
      {{item(5, 9)}, -3, {900}, ""},
      // An item without capacity between two others receives nothing.
      {{item(2), item(3, 3), item(2)},
       4.00,
       {50, 300, 50},
       "Desconto global de 4.00 distribuído entre os itens para manter vDesc e vNF consistentes."},
  };
  // The own discount 0.504 comes back as 0.50, which shows the rounded value is written even when
  // nothing is spread.
  for (const auto& c : cases) {
    DiscountApportioning r = prepareItemsWithGlobalDiscount(c.items, c.discount);
    EXPECT_EQ(discountCents(r.items), c.cents) << c.discount;
    if (c.warning.empty())
      EXPECT_TRUE(r.warnings.empty());
    else
      EXPECT_EQ(r.warnings, std::vector<std::string>{c.warning});
  }
}

TEST(NFeApportion, DiscountLeavesTheCallersItemsAlone) {
  std::vector<NFeItemPrepare> list = items({1, 1, 1});
  // Both calls work on copies, so the caller's list keeps its zero discounts and freight.
  prepareItemsWithGlobalDiscount(list, 1);
  prepareItemsWithGlobalFreight(list, 1);
  for (const auto& i : list) {
    EXPECT_EQ(i.desconto, 0);
    EXPECT_EQ(i.FreteRateado, 0);
  }
}

TEST(NFeApportion, DiscountRefusals) {
  EXPECT_EQ(buildErrorOf([] {
              // The refusal names the second item, counted from 1, and shows both values with two
              // places.
              prepareItemsWithGlobalDiscount({item(5), item(5, 5.02)}, 1);
            }),
            "item 2: desconto 5.02 maior que o total do item 5.00");
  EXPECT_EQ(buildErrorOf([] {
              // A room of 2.00 cannot take 2.50.
              prepareItemsWithGlobalDiscount(items({1, 1}), 2.5);
            }),
            "desconto global 2.50 excede a capacidade disponível dos itens");
  // A fully discounted item leaves no room for the extra 1.00.
  EXPECT_EQ(buildErrorOf([] { prepareItemsWithGlobalDiscount({item(1, 1)}, 2); }),
            "desconto global 2.00 excede a capacidade disponível dos itens");
  // A gross value from quantity x unit value.
  NFeItemPrepare q;
  q.quantidade = 2;
  q.valor_unitario = 1.5;
  // Quantity 2 x unit value 1.5 gives a gross of 3.00, which takes the whole discount.
  EXPECT_EQ(discountCents(prepareItemsWithGlobalDiscount({q}, 3).items), std::vector<std::int64_t>{300});
}

TEST(NFeApportion, FreightCases) {
  NFeItemPrepare byQuantity;
  byQuantity.quantidade = 3;
  byQuantity.valor_unitario = 1;
  struct Case {
    std::vector<NFeItemPrepare> items;
    double amount;
    std::vector<std::int64_t> cents;
  };
  // Three equal items with 1.00 cut at 33, 67 and 100 cents. For 0.01 over weights 100, 0, 100 the
  // first cut (100 + 100) / 200 rounds up to 1, so the first item takes the cent. Four weights of
  // 250 with 3 cents cut at 1, 2, 2 and 3. A zero amount returns before the missing base is
  // noticed.
  const Case cases[] = {
      {items({1, 1, 1}), 1.00, {33, 34, 33}},
      {items({10, 20}), 3.00, {100, 200}},
      {items({1, 0, 1}), 0.01, {1, 0, 0}},  // the leftover falls at the half-cent boundary
      {items({1, 0, 1}), 1.00, {50, 0, 50}},
      {{item(0), byQuantity}, 0.30, {0, 30}},
      {items({0, 0}), 0, {0, 0}},
      {items({2.5, 2.5, 2.5, 2.5}), 0.03, {1, 1, 0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(freightCents(prepareItemsWithGlobalFreight(c.items, c.amount)), c.cents);
}

TEST(NFeApportion, FreightRefusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<NFeItemPrepare> items;
    double amount;
    std::string error;
  };
  // 0.001 is off whole cents, and two items of 5000000.00 reach 10^9 cents. A single 9999999.99
  // stays one cent below that limit and succeeds. 10000000 is above kMaxAmount, and all-zero items
  // leave no base for a non-zero amount.
  const Case cases[] = {
      {items({1}), 0.001, "frete invalido"},
      {items({1}), 10000000.00, "frete invalido"},
      {items({1}), -1, "frete invalido"},
      {items({1}), nan, "frete invalido"},
      {items({1}), inf, "frete invalido"},
      {items({5000000, 5000000}), 1, "subtotal acima do limite de rateio"},
      {items({9999999.99}), 1, "<sem erro>"},
      {items({10000000}), 1, "valor de item invalido para rateio"},
      {items({0, 0}), 1, "frete sem base de rateio"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(buildErrorOf([&] { prepareItemsWithGlobalFreight(c.items, c.amount); }), c.error) << c.amount;
  NFeItemPrepare negative;
  negative.quantidade = 1;
  negative.valor_unitario = -1;
  // A negative unit value gives a negative gross and is refused like an oversized one.
  EXPECT_EQ(buildErrorOf([&] { prepareItemsWithGlobalFreight({negative}, 1); }), "valor de item invalido para rateio");
}
