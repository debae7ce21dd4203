// pdvctl's `finance` actions of the local titles and settlements, run as a program on the
// company's store against the fake ERP: the page's lines in the answers, the rows they
// leave in the store, and the refusals that leave none.
#include <gtest/gtest.h>

#include "app/erp/erp_testing.h"

namespace velmora {
namespace {

// Runs pdvctl's `finance` actions as a program on the company store, then reads the store's tables
// directly.
class FinanceLocalPdvctlTest : public erp_testing::ErpPdvctlTest {
 protected:
  void SetUp() override {
    erp_testing::ErpPdvctlTest::SetUp();
    command = "finance";
  }
  // The receivable title's open balance is 150.75 − 50 = 100.75. The second account is inactive,
  // so it cannot receive a settlement.
  static Json scenario() {
    Json s = erp_testing::linkScenario();
    s["finance"] = Json{{"receivable", Json::array({{{"id", "tit_00000001"}, {"valor", 150.75}, {"valor_pago", 50},
                                                     {"status", "aberto"}}})}};
    s["finance_accounts"] = Json::array({{{"id", "acc_conta01"}, {"nome", "Bradesco"}, {"ativo", true}},
                                         {{"id", "acc_inativa"}, {"nome", "Velha"}, {"ativo", false}}});
    return s;
  }
  // Reopens the store, then returns every row of `name` ordered by `created_utc`.
  std::vector<Json> table(const char* name) {
    reopen();
    return store().database().query(std::string("SELECT * FROM ") + name + " ORDER BY created_utc");
  }
};

TEST_F(FinanceLocalPdvctlTest, TitlesCreatedAndSent) {
  linkThroughPdvctl(scenario());
  // The amount uses a dot for thousands and a comma for decimals, so "1.234,56" is stored as
  // 123456 cents.
  const Json made = run({"action=title-create", "kind=receber", "amount=1.234,56", "description=Venda a prazo",
                         "due=2026-05-10", "actor=" + admin});
  EXPECT_EQ(made["message"], "Título guardado no PDV. Envie ao ERP quando autorizado.");
  // Three decimal places, "inf" and a hex literal are each refused as amounts.
  for (const char* amount : {"1,005", "inf", "0x10"}) {
    const Json refused = run({"action=title-create", "kind=receber", std::string("amount=") + amount,
                              "description=Venda a prazo", "due=2026-05-10", "actor=" + admin},
                             1);
    EXPECT_EQ(refused["message"], "Erro: Valor monetário inválido.") << amount;
  }
  // The description "ab" is refused.
  EXPECT_EQ(run({"action=title-create", "kind=receber", "amount=10", "description=ab", "due=2026-05-10",
                 "actor=" + admin},
                1)["message"],
            "Erro: Dados financeiros inválidos.");
  // Only the one accepted title is stored; every refused run leaves no row.
  auto rows = table("pdv_finance_outbox");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["amount_cents"], 123456);

  // The cashier's send fails on the settings permission.
  EXPECT_EQ(run({"action=title-send", "kind=receber", "actor=" + cashier}, 1)["message"],
            "Títulos não confirmados: Acesso negado: Alterar configurações fiscais e gerais.");
  // The admin's send posts the one title and marks its row `synced`.
  const Json sent = run({"action=title-send", "kind=receber", "actor=" + admin});
  EXPECT_EQ(sent["message"], "ERP confirmou 1 títulos; pendentes: 0");
  EXPECT_EQ(sent["sent"], 1);
  EXPECT_EQ(table("pdv_finance_outbox")[0]["status"], "synced");
}

TEST_F(FinanceLocalPdvctlTest, SettlementsPreparedFromAFreshSnapshotAndTheRunRefused) {
  linkThroughPdvctl(scenario());
  auto baixa = [&](const std::string& value, const std::string& date = "2026-05-10",
                   const std::string& account = "acc_conta01", const std::string& title = "tit_00000001") {
    return std::vector<std::string>{"action=baixa-create", "title=" + title, "account=" + account, "value=" + value,
                                    "date=" + date, "actor=" + admin};
  };
  // 100,76 is one cent above the 100.75 balance.
  EXPECT_EQ(run(baixa("100,76"), 1)["message"], "Baixa não preparada: Valor acima do saldo ou inválido.");
  // 30 February is not a real date, so it is refused.
  EXPECT_EQ(run(baixa("10,00", "2025-02-30"), 1)["message"],
            "Baixa não preparada: Dados de baixa financeira inválidos.");
  // The inactive account and the unknown title are each refused. None of the four refusals stores
  // a row.
  EXPECT_EQ(run(baixa("10,00", "2026-05-10", "acc_inativa"), 1)["message"],
            "Baixa não preparada: Conta financeira não disponível para baixa.");
  EXPECT_EQ(run(baixa("10,00", "2026-05-10", "acc_conta01", "tit_99999999"), 1)["message"],
            "Baixa não preparada: Título não encontrado no ERP.");
  EXPECT_TRUE(table("pdv_finance_baixa_outbox").empty());

  // Exactly the balance is accepted and stored as 10075 cents.
  EXPECT_EQ(run(baixa("100,75"))["message"],
            "Baixa registrada na fila offline. Use Sincronizar baixas para obter confirmação do ERP.");
  // A second settlement for the same title is refused while the first is still pending.
  EXPECT_EQ(run(baixa("1,00"), 1)["message"],
            "Baixa não preparada: Este título já possui baixa pendente de envio.");

  // The send run is refused. No request reaches the settlement path, and the queued row stays
  // `pending`.
  const Json refused = run({"action=baixa-send", "actor=" + admin}, 1);
  EXPECT_EQ(refused["message"],
            "Baixas não confirmadas: O ERP ainda não liberou a integração de baixas financeiras para esta "
            "empresa.");
  for (const Json& r : fake->journal()) EXPECT_NE(r["path"], "/api/gestao/sorvane/v1/financeiro/baixa");
  const auto rows = table("pdv_finance_baixa_outbox");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["status"], "pending");
  EXPECT_EQ(rows[0]["amount_cents"], 10075);
}

}  // namespace
}  // namespace velmora
