/*
 * Runs NfcePreflightService against the NfceStoreTest fixture: a sale with no findings, a sale
 * broken in every checked way, and the settings, GTIN and zero-total edge cases. The expectations
 * pin the exact wording and the order of blockers and warnings. Reordering the checks in inspect
 * or rewording any message will fail these tests.
 */
#include "app/nfce/nfce_preflight.h"

#include <gtest/gtest.h>

#include "app/nfce/nfce_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora::nfce_testing {
namespace {

class NfcePreflightTest : public NfceStoreTest {
 protected:
  NfcePreflightService preflight{store()};
  // These must match, word for word, the two warnings inspect appends at the end of every report.
  const std::vector<std::string> kFixed = {
      "A pré-validação não confere a assinatura, o XSD nem os endereços oficiais; esses controles são aplicados "
      "durante a preparação fiscal.",
      "Se não houver confirmação da SEFAZ, consulte a mesma chave antes de reenviar. A contingência requer regras "
      "específicas da UF."};
};

TEST_F(NfcePreflightTest, CleanSaleHasOnlyTheTwoFixedWarnings) {
  const auto report = preflight.inspect(admin, sale());
  EXPECT_TRUE(report.blockers.empty());
  EXPECT_EQ(report.warnings, kFixed);
  // The fixture's first sale carries number 1.
  EXPECT_EQ(report.saleNumber, 1);
}

TEST_F(NfcePreflightTest, EveryCheckRunsInItsOrder) {
  // The sale is created with a non-completed status, a discount of 2000 and a single pix payment
  // of 100. The updates below then break the settings, company and item columns, so almost every
  // check fires.
  const std::string id = sale(Json::object(), {{"status", "cancelada"}, {"discount_cents", 2000}}, {{"pix", 100}});
  auto& db = store().database();
  db.run("UPDATE fiscal_settings SET enabled=0, uf='RJ'");
  db.run("UPDATE company SET cnpj='123', uf='sp'");
  db.run(
      "UPDATE sale_items SET snapshot_origin='legacy_unverified', fiscal_ncm='1234', fiscal_cfop='51', "
      "fiscal_gtin='123456789', fiscal_unit=' ' WHERE sale_id=?",
      {id});
  const auto report = preflight.inspect(admin, id);
  // The order follows inspect: company and UF checks, then each item's checks, then discount,
  // status, totals and payments. The serie and settings-presence checks stay silent because those
  // values are still valid.
  EXPECT_EQ(report.blockers,
            (std::vector<std::string>{
                "CNPJ da empresa deve conter 14 dígitos.", "UF do estabelecimento inválida.",
                "UF da configuração fiscal difere da UF da empresa.",
                "Item 1: venda histórica sem fotografia fiscal original. Revise manualmente antes de qualquer emissão.",
                "Item 1 (Arroz 5kg): informe NCM de 8 dígitos.", "Item 1 (Arroz 5kg): informe CFOP de 4 dígitos.",
                "Item 1 (Arroz 5kg): GTIN/EAN inválido.", "Desconto da venda invalido para a NFC-e.",
                "Venda ainda não está concluída.",
                "Somatório dos produtos menos desconto mais acréscimo difere do total da NFC-e.",
                "Pagamentos não fecham com o valor da venda."}));
  // Four warnings are expected: disabled emission, the blank unit column, and the two fixed texts.
  // Only the first two are compared here.
  ASSERT_EQ(report.warnings.size(), 4u);
  EXPECT_EQ(report.warnings[0], "Emissão NFC-e desativada. Para transmitir, ative em Configuração fiscal.");
  EXPECT_EQ(report.warnings[1],
            "Item 1 (Arroz 5kg): falta origem/CSOSN/CST PIS-COFINS/unidade para preparar o XML assinado.");
}

TEST_F(NfcePreflightTest, EdgeCasesOfSettingsGtinAndTotals) {
  // No payment rows and a total of 0 close; a 13-digit GTIN passes.
  const std::string free = sale(Json::object(), {{"total_cents", 0}, {"discount_cents", 1500}}, {});
  store().database().run("UPDATE sale_items SET fiscal_gtin='7891234567895' WHERE sale_id=?", {free});
  EXPECT_TRUE(preflight.inspect(admin, free).blockers.empty());

  // Without a settings row, the enabled, serie and UF-match checks are skipped, and a single
  // blocker remains.
  store().database().run("DELETE FROM fiscal_settings");
  const auto report = preflight.inspect(admin, free);
  EXPECT_EQ(report.blockers, std::vector<std::string>{"Configuração da NFC-e não cadastrada (UF, série e ambiente)."});
  // An unknown sale id throws instead of returning a report.
  EXPECT_EQ(testkit::failure([&] { preflight.inspect(admin, "nenhuma"); }), "Venda não encontrada neste banco local.");
}

}  // namespace
}  // namespace velmora::nfce_testing
