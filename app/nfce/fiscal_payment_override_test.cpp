/*
 * Exercises the payment override against a test store with sales built by NfceStoreTest helpers,
 * always as the admin operator. The first test stores a PIX choice, reads it back, checks the
 * single whole-total entry against the per-payment fallback (including an unknown method), then
 * removes the choice and shows that an invalid code written straight into the table reads as none.
 * The second test shows that a cancelled sale, a signed request or an unknown code refuses the
 * whole set and leaves the fiscal contents unchanged.
 */
#include "app/nfce/fiscal_payment_override.h"

#include <gtest/gtest.h>

#include "app/nfce/nfce_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora::nfce_testing {
namespace {

using testkit::failure;

class FiscalPaymentOverrideTest : public NfceStoreTest {
 protected:
  SorvaneFiscalPaymentOverride payments{store()};
};

TEST_F(FiscalPaymentOverrideTest, AChoiceDeclaresOnePaymentOfTheTotal) {
  // The two payments, 700 + 800 cents, add up to the 1500 passed as the total below.
  const std::string id = sale(Json::object(), Json::object(), {{"dinheiro", 700}, {"cartao_debito", 800}});
  payments.setForSales(admin, "17", {id});
  ASSERT_EQ(payments.getChoice(id), std::optional<std::string>("17"));
  const auto rowsPaid = rows("SELECT method, amount_cents FROM payments WHERE sale_id=? ORDER BY rowid", {id});
  const auto declared = SorvaneFiscalPaymentOverride::fiscalPaymentsForXml(rowsPaid, 1500, payments.getChoice(id));
  ASSERT_EQ(declared.size(), 1u);
  EXPECT_EQ(declared[0], (Json{{"tipo", "17"}, {"descricao", "PIX"}, {"valor", 15.0}, {"indicador", "0"}}));

  const auto original = SorvaneFiscalPaymentOverride::fiscalPaymentsForXml(rowsPaid, 1500, std::nullopt);
  ASSERT_EQ(original.size(), 2u);
  EXPECT_EQ(original[1], (Json{{"tipo", "04"}, {"descricao", "Cartão de débito"}, {"valor", 8.0}, {"indicador", "0"}}));
  const auto odd = SorvaneFiscalPaymentOverride::fiscalPaymentsForXml(
      {Json{{"method", "custom_zz"}, {"amount_cents", 150}}}, 150, std::nullopt);
  EXPECT_EQ(odd[0]["tipo"], "99");
  EXPECT_EQ(odd[0]["descricao"], "custom_zz");

  payments.setForSales(admin, "original", {id});
  EXPECT_EQ(payments.getChoice(id), std::nullopt);
  // Writes past setForSales's validation to show that getChoice filters the stored value itself.
  store().database().run("INSERT INTO fiscal_payment_overrides VALUES (?, '99', 'x')", {id});
  EXPECT_EQ(payments.getChoice(id), std::nullopt);
}

TEST_F(FiscalPaymentOverrideTest, RefusalsRollTheWholeSetBack) {
  const std::string good = sale();
  const std::string cancelled = sale(Json::object(), {{"status", "cancelada"}});
  const std::string signedSale = sale({{"state", "assinada_sem_envio"}, {"numero", 3}, {"xml", "<NFe/>"}});
  // The table is created before the snapshot, so only the refused calls below could make the later
  // comparison differ.
  SorvaneFiscalPaymentOverride::_ensureTable(store().database());
  const std::string before = fiscalContents();
  EXPECT_EQ(failure([&] {
              // The good sale comes first, so its write happens before the cancelled sale throws;
              // the comparison at the end shows it was not kept.
              payments.setForSales(admin, "17", {good, cancelled});
            }),
            "Venda nao encontrada ou cancelada: " + cancelled);
  EXPECT_EQ(failure([&] {
              payments.setForSales(admin, "01", {good, signedSale});
            }),
            "Venda " + signedSale +
                " ja possui NFC-e preparada, assinada ou transmitida. Use o pagamento originalmente registrado.");
  EXPECT_EQ(failure([&] { payments.setForSales(admin, "05", {good}); }), "Forma fiscal invalida.");
  EXPECT_EQ(fiscalContents(), before);
  // The signed sale is not editable, but "original" skips it instead of throwing.
  payments.setForSales(admin, "original", {signedSale});  // nothing to remove, no error
  EXPECT_EQ(failure([&] { SorvaneFiscalPaymentOverride::fiscalPaymentsForXml({}, 100, "99"); }),
            "Forma de pagamento fiscal invalida.");
}

}  // namespace
}  // namespace velmora::nfce_testing
