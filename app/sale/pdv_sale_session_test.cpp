#include "app/sale/pdv_sale_session.h"

#include <gtest/gtest.h>

#include "app/platform/preferences.h"
#include "app/store/pdv_company_profile.h"
#include "testkit/testkit.h"

using namespace velmora;

namespace {

// A sale with something in every field: two lines (one with a typed price), a client,
// a split plan, discount, freight, a seller, resumed from held sale "h1".
PdvSaleSession busySession() {
  PdvSaleSession s;
  s.applyHeldSale("h1", Json{{"cart", {{"p1", 2.0}, {"p2", 1.0}}},
                             {"zero_price_overrides", {{"p2", 350}}},
                             {"payment", "pix"},
                             {"client_id", "c1"},
                             {"client_name", "Ana"},
                             {"seller_id", "v1"},
                             {"discount_cents", 100},
                             {"freight_cents", 250},
                             {"non_fiscal", false}});
  s.setSplitPayment(PdvSplitPaymentPlan::fromTendered({"dinheiro", "pix"}, 1000, {{"pix", 400}, {"dinheiro", 600}}));
  return s;
}

}  // namespace

TEST(PdvSaleSession, ForgettingTheCartClearsWhatBelongsToItAndKeepsTheRest) {
  PdvSaleSession s = busySession();
  s.forgetCart();
  EXPECT_TRUE(s.cart().empty());
  EXPECT_TRUE(s.zeroPriceOverrides().empty());
  EXPECT_EQ(s.heldSaleId(), std::nullopt);
  EXPECT_EQ(s.discountCents(), 0);
  EXPECT_EQ(s.freightCents(), 0);
  EXPECT_EQ(s.sellerId(), "");
  // The client, the split plan, the payment and the document stay for the caller to decide.
  EXPECT_EQ(s.clientId(), "c1");
  EXPECT_EQ(s.clientName(), QStringLiteral("Ana"));
  EXPECT_TRUE(s.splitPayment().has_value());
  EXPECT_EQ(s.paymentMethod(), "pix");
  EXPECT_FALSE(s.receiptOnly());

  // Leaving for the cash tab drops only the lines and their typed prices.
  PdvSaleSession left = busySession();
  left.dropItems();
  EXPECT_TRUE(left.cart().empty());
  EXPECT_TRUE(left.zeroPriceOverrides().empty());
  EXPECT_EQ(left.heldSaleId(), "h1");
  EXPECT_EQ(left.discountCents(), 100);
  EXPECT_EQ(left.sellerId(), "v1");
}

TEST(PdvSaleSession, RemovingLinesDropsTheirTypedPriceAndAnEmptiedCartResumesNoHeldSale) {
  PdvSaleSession s = busySession();
  s.setQuantity("p2", 0);
  EXPECT_FALSE(s.cart().contains("p2"));
  EXPECT_EQ(s.zeroPriceOverrides().count("p2"), 0u);
  EXPECT_EQ(s.heldSaleId(), "h1");
  s.setQuantity("p1", 5);
  EXPECT_EQ(s.cart().quantity("p1"), 5);
  s.setQuantity("p1", -1);
  EXPECT_TRUE(s.cart().empty());
  EXPECT_EQ(s.heldSaleId(), std::nullopt);
}

TEST(PdvSaleSession, LateDefaultsNeverReplaceTheOperatorsChoice) {
  // Not chosen: the stored defaults apply, and the reset goes back to them.
  PdvSaleSession fresh;
  EXPECT_TRUE(fresh.receiptOnly());
  EXPECT_FALSE(fresh.quoteMode());
  fresh.applyDefaults({false, true});
  EXPECT_FALSE(fresh.receiptOnly());
  EXPECT_TRUE(fresh.quoteMode());

  // Chosen before the read answered: the choice stays and is what a reset returns to.
  PdvSaleSession chosen;
  chosen.chooseReceiptOnly(false);
  ASSERT_TRUE(chosen.chooseQuoteMode(false));
  chosen.applyDefaults({true, true});
  EXPECT_FALSE(chosen.receiptOnly());
  EXPECT_FALSE(chosen.quoteMode());
  chosen.applyHeldSale(
      "h2", Json{{"cart", {{"p1", 1.0}}}, {"zero_price_overrides", Json::object()}, {"non_fiscal", true}});
  EXPECT_TRUE(chosen.receiptOnly());
  chosen.resetDocumentMode();
  EXPECT_FALSE(chosen.receiptOnly());

  // Only the field chosen is kept: the other still takes the late default.
  PdvSaleSession half;
  half.chooseReceiptOnly(true);
  half.applyDefaults({false, true});
  EXPECT_TRUE(half.receiptOnly());
  EXPECT_TRUE(half.quoteMode());
}

TEST(PdvSaleSession, QuoteModeIsRefusedOverAResumedSaleAndDropsTheSplit) {
  PdvSaleSession s = busySession();
  EXPECT_FALSE(s.chooseQuoteMode(true));
  EXPECT_FALSE(s.quoteMode());
  EXPECT_TRUE(s.splitPayment().has_value());
  // Without the held sale's items it is taken, and a split plan does not survive it.
  s.forgetCart();
  s.setSplitPayment(PdvSplitPaymentPlan::fromTendered({"dinheiro", "pix"}, 1000, {{"pix", 500}, {"dinheiro", 500}}));
  EXPECT_TRUE(s.chooseQuoteMode(true));
  EXPECT_TRUE(s.quoteMode());
  EXPECT_FALSE(s.splitPayment().has_value());
  // A new payment method drops a split plan too.
  s.setSplitPayment(PdvSplitPaymentPlan::fromTendered({"dinheiro", "pix"}, 1000, {{"pix", 500}, {"dinheiro", 500}}));
  s.setPaymentMethod("credito");
  EXPECT_FALSE(s.splitPayment().has_value());
  EXPECT_EQ(s.paymentMethod(), "credito");
}

TEST(PdvSaleSession, AppliesAHeldSalesPayload) {
  PdvSaleSession s;
  ASSERT_TRUE(s.chooseQuoteMode(true));
  s.applyHeldSale("h9", Json{{"cart", {{"p2", 1.5}, {"p1", 3.0}}},
                             {"zero_price_overrides", {{"p1", 990}}},
                             {"client_id", 42},
                             {"client_name", nullptr},
                             {"discount_cents", 12.9},
                             {"freight_cents", "5"},
                             {"non_fiscal", true}});
  const std::vector<PdvCart::Entry> lines{{"p2", 1.5}, {"p1", 3.0}};
  EXPECT_EQ(s.cart().entries(), lines);
  EXPECT_EQ(s.zeroPriceOverrides(), (std::map<std::string, int64_t>{{"p1", 990}}));
  EXPECT_EQ(s.heldSaleId(), "h9");
  // Missing or null fields take their empty values; a number id reads as its text.
  EXPECT_EQ(s.paymentMethod(), "dinheiro");
  EXPECT_EQ(s.clientId(), "42");
  EXPECT_EQ(s.clientName(), QString());
  EXPECT_EQ(s.sellerId(), "");
  EXPECT_EQ(s.discountCents(), 12);
  EXPECT_EQ(s.freightCents(), 0);
  EXPECT_TRUE(s.receiptOnly());
  EXPECT_FALSE(s.quoteMode());
  EXPECT_FALSE(s.splitPayment().has_value());
}

TEST(PdvSaleSession, FinishingTakesTheSaleAsItStands) {
  const PdvSaleSession s = busySession();
  PdvSaleFinish::Sale sale = s.forFinish("op1", false);
  ASSERT_EQ(sale.items.size(), 2u);
  EXPECT_EQ(sale.items[0].productId, "p1");
  EXPECT_EQ(sale.items[0].quantity, 2.0);
  EXPECT_EQ(sale.clientId, "c1");
  EXPECT_EQ(sale.discountCents, 100);
  EXPECT_TRUE(sale.requestsNfce);
  EXPECT_EQ(sale.operatorId, "op1");
  EXPECT_EQ(sale.paymentMethod, "pix");
  EXPECT_EQ(sale.options.freightCents, 250);
  EXPECT_TRUE(sale.options.splitPayment.has_value());
  EXPECT_EQ(sale.options.suspendedSaleId, "h1");
  EXPECT_EQ(sale.options.zeroPriceOverrides, s.zeroPriceOverrides());
  // The seller goes with the sale only where the company asks for one.
  EXPECT_EQ(sale.sellerId, std::nullopt);
  EXPECT_EQ(s.forFinish("op1", true).sellerId, "v1");
  PdvSaleSession noSeller = s;
  noSeller.setSeller("");
  EXPECT_EQ(noSeller.forFinish("op1", true).sellerId, std::nullopt);
}

TEST(PdvSaleSession, KeepsTheSellerOnlyWhileItIsStillListed) {
  PdvSaleSession s = busySession();
  s.keepSellerAmong({Json{{"id", "v0"}}, Json{{"id", "v1"}}});
  EXPECT_EQ(s.sellerId(), "v1");
  s.keepSellerAmong({Json{{"id", "v0"}}});
  EXPECT_EQ(s.sellerId(), "");
}

TEST(PdvSaleSession, ReadsTheOperatorsDefaultsWithTheCompanysDocumentAsFallback) {
  testkit::TempDir dir;
  platform::Preferences prefs{dir.path() / "preferences.ini"};
  // Nothing stored: receipt only, no quote mode.
  PdvSaleSession::Defaults d = PdvSaleSession::readDefaults(prefs, "op1");
  EXPECT_TRUE(d.receiptOnly);
  EXPECT_FALSE(d.quoteMode);
  // The company's document default stands for an operator without one of their own.
  prefs.setBool(PdvCompanyProfile::scopedKey("pdv.sale.default_non_fiscal"), false);
  EXPECT_FALSE(PdvSaleSession::readDefaults(prefs, "op1").receiptOnly);
  prefs.setBool(PdvSaleSession::preferenceKey("default_non_fiscal", "op1"), true);
  prefs.setBool(PdvSaleSession::preferenceKey("default_quote", "op1"), true);
  d = PdvSaleSession::readDefaults(prefs, "op1");
  EXPECT_TRUE(d.receiptOnly);
  EXPECT_TRUE(d.quoteMode);
  // Another operator's own values are not theirs.
  d = PdvSaleSession::readDefaults(prefs, "op2");
  EXPECT_FALSE(d.receiptOnly);
  EXPECT_FALSE(d.quoteMode);
  EXPECT_NE(PdvSaleSession::preferenceKey("default_quote", "op1"), PdvSaleSession::preferenceKey("default_quote", "op2"));
}
