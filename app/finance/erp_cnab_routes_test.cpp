/*
 * Tests ErpFinanceRoutes against the fake ERP of erp_testing. Each case first fails before link(),
 * then restarts the fake with startFake so its journal holds only that case's requests. It then
 * checks the error text, the paths requested and the body sent. Scenario keys such as
 * finance_account, cnab, cnab_remittance and cnab_action hand the fake altered answers, which the
 * tests use to walk through each refusal of the ERP's reply.
 */
#include <gtest/gtest.h>

#include "app/erp/erp_testing.h"
#include "app/finance/erp_finance_routes.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;

class ErpCnabRoutesTest : public erp_testing::ErpStoreTest {
 protected:
  static constexpr const char* kAccounts = "/api/gestao/sorvane/v1/financeiro/contas";
  static constexpr const char* kStatus = "/api/gestao/sorvane/v1/status";
  // Thirty-six hex digits and hyphens, the form the local id pattern accepts.
  static constexpr const char* kLocalId = "0f8e2d6c-1b3a-4c5d-9e7f-a1b2c3d4e5f6";

  static Json account(const Json& extra = Json::object()) {
    Json a{{"nome", "Conta Bradesco"}, {"tipo", "corrente"},          {"ativo", true},
           {"banco_codigo", "237"},    {"agencia", "1234"},           {"conta", "56789"},
           {"saldo_inicial", 0.0},     {"boleto_layout_cnab", "400"}, {"boleto_homologado", false}};
    // Keys of extra replace or add to the base account, so account({{"boleto_homologado", true}})
    // differs only in that key.
    for (auto& [key, value] : extra.items()) a[key] = value;
    return a;
  }
  // The journal keeps the body as text, so it is parsed back for comparison.
  Json lastBody() { return Json::parse(fake->journal().back()["body"].get<std::string>()); }
};

TEST_F(ErpCnabRoutesTest, BankAccountIsNeverHomologatedFromTheTill) {
  // The id is too short for the pattern. Since the id check precedes the link check, this fails on
  // the id while still unlinked.
  EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).createFinanceBankAccount(account(), "0f8e2d6c-1b3a"); }),
            "Identificação da conta inválida.");
  EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).createFinanceBankAccount(account(), kLocalId); }),
            "Vincule o PDV ao ERP.");
  link();

  Json absent = account();
  absent.erase("boleto_homologado");
  // Each entry breaks one rule: a boolean other than false, a missing key, a text or number in its
  // place, a scope key, or an array instead of an object.
  for (const Json& refused : {account({{"boleto_homologado", true}}), absent, account({{"boleto_homologado", "false"}}),
                              account({{"boleto_homologado", 0}}), account({{"empresa", "OUTRA_EMPRESA"}}),
                              account({{"terminal", "CX-02"}}), Json::array()}) {
    startFake(erp_testing::linkScenario());
    EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).createFinanceBankAccount(refused, kLocalId); }),
              "Não é permitido homologar carteiras pelo PDV.")
        << refused.dump();
    // Only the status request appears, because the refusal falls after the scope lookup and before
    // the POST.
    EXPECT_EQ(fake->paths(), std::vector<std::string>{kStatus});
  }

  // Capital hexadecimal letters are the same id.
  startFake(erp_testing::linkScenario());
  const std::string upper = "0F8E2D6C-1B3A-4C5D-9E7F-A1B2C3D4E5F6";
  // conta_erp_0001 is the account id in the fake's default answer.
  EXPECT_EQ(ErpFinanceRoutes(*bridge()).createFinanceBankAccount(account(), upper)["account_id"], "conta_erp_0001");
  EXPECT_EQ(fake->paths(), (std::vector<std::string>{kStatus, kAccounts}));
  // The upper-case id is sent as given, not lowered.
  EXPECT_EQ(lastBody(),
            (Json{{"company", "EMPRESA_01"}, {"terminal", "CX-01"}, {"local_id", upper}, {"account", account()}}));

  // Each altered answer breaks exactly one condition the route checks on the ERP's reply.
  for (const Json& broken :
       {Json{{"account_id", 1}}, Json{{"account_id", nullptr}}, Json{{"homologado", nullptr}},
        Json{{"homologado", true}}, Json{{"bank_registered", true}},
        Json{{"local_id", "00000000-0000-0000-0000-000000000000"}}, Json{{"company", "OUTRA"}},
        Json{{"terminal", "CX-02"}}, Json{{"contract", "velmora-pdv-finance-account-create/v2"}}}) {
    startFake(erp_testing::linkScenario({{"finance_account", broken}}));
    EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).createFinanceBankAccount(account(), kLocalId); }),
              "ERP não confirmou o cadastro da conta e carteira CNAB.")
        << broken.dump();
  }
}

TEST_F(ErpCnabRoutesTest, SnapshotAndRemittanceEchoTheirScope) {
  // Each route has its own unlinked message.
  EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).cnabSnapshot(); }),
            "Vincule o PDV ao ERP para consultar o Financeiro.");
  EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).cnabRemittance("REM_0000001"); }), "Vincule o terminal ao ERP.");
  link();
  startFake(erp_testing::linkScenario());
  EXPECT_EQ(ErpFinanceRoutes(*bridge()).cnabSnapshot()["integracoes"][0]["id"], "integ_0001");
  // The GET scope travels as query parameters.
  EXPECT_EQ(fake->journal().back()["query"], (Json{{"empresa", "EMPRESA_01"}, {"terminal", "CX-01"}}));
  for (const Json& broken :
       {Json{{"company", "OUTRA"}}, Json{{"terminal", nullptr}}, Json{{"contract", "velmora-pdv-cnab/v0"}}}) {
    startFake(erp_testing::linkScenario({{"cnab", broken}}));
    EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).cnabSnapshot(); }), "Resposta CNAB fora da empresa vinculada.")
        << broken.dump();
  }

  // REM_001 is one short of eight characters, a dot or slash falls outside the pattern, and 65
  // letters is one over the limit.
  for (const std::string& id :
       {std::string("REM_001"), std::string("REM.00000001"), std::string(65, 'a'), std::string("REM_0000/01")}) {
    startFake(erp_testing::linkScenario());
    EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).cnabRemittance(id); }), "Remessa CNAB inválida.") << id;
    // The journal is empty, with not even the status call, because the id is checked before the
    // link.
    EXPECT_TRUE(fake->journal().empty());
  }
  // The file name is the ERP's, handed on unchanged (the page reduces it before writing).
  startFake(erp_testing::linkScenario({{"cnab_remittance", {{"arquivo_nome", "../remessas/REM 01.rem"}}}}));
  const Json file = ErpFinanceRoutes(*bridge()).cnabRemittance("REM_0000001");
  EXPECT_EQ(file["arquivo_nome"], "../remessas/REM 01.rem");
  EXPECT_EQ(fake->paths(), (std::vector<std::string>{kStatus, "/api/gestao/sorvane/v1/cnab/remessa/REM_0000001"}));
  for (const Json& broken : {Json{{"id", "REM_0000002"}}, Json{{"conteudo", nullptr}}, Json{{"arquivo_nome", 7}}}) {
    startFake(erp_testing::linkScenario({{"cnab_remittance", broken}}));
    EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).cnabRemittance("REM_0000001"); }),
              "Arquivo CNAB retornado incompleto.")
        << broken.dump();
  }
}

TEST_F(ErpCnabRoutesTest, ActionIsCheckedFirstScopeAfterTheLinkAndTheAnswerIsTheCallers) {
  const Json body{{"lancamento", "tit_erp_000001"}, {"integracao", "integ_0001"}};
  AppError::Kind kind{};
  // An unknown action fails as an Argument error even before the link check.
  EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).cnabAction("excluir", body); }, &kind),
            "Ação financeira não autorizada.");
  EXPECT_EQ(kind, AppError::Kind::Argument);
  // While unlinked, the link error comes before the body's terminal key is examined.
  EXPECT_EQ(failure([&] {
              ErpFinanceRoutes(*bridge()).cnabAction("preparar", Json{{"terminal", "CX-09"}});
            }),
            "Vincule o PDV ao ERP.");
  link();

  startFake(erp_testing::linkScenario());
  // A changed case, a path trick and empty text all fail the exact match.
  for (const std::string action : {"excluir", "PREPARAR", "remessa/../baixar", ""})
    EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).cnabAction(action, body); }), "Ação financeira não autorizada.")
        << action;
  EXPECT_TRUE(fake->journal().empty());

  for (const char* scopeKey : {"empresa", "terminal"}) {
    startFake(erp_testing::linkScenario());
    Json scoped = body;
    scoped[scopeKey] = "OUTRA";
    EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).cnabAction("preparar", scoped); }, &kind),
              "Escopo financeiro não pode ser alterado.");
    EXPECT_EQ(kind, AppError::Kind::Argument);
    // Refused after the status call but before any POST.
    EXPECT_EQ(fake->paths(), std::vector<std::string>{kStatus});
  }

  // Whatever the answer says of its company, it is handed back as received.
  startFake(erp_testing::linkScenario({{"cnab_action", {{"company", "OUTRA_EMPRESA"}, {"ok", false}}}}));
  for (const std::string action : {"preparar", "remessa", "retorno", "baixar"}) {
    const Json answer = ErpFinanceRoutes(*bridge()).cnabAction(action, body);
    EXPECT_EQ(answer["company"], "OUTRA_EMPRESA");
    // The fake puts the action into its answer, showing that each of the four reached its own
    // path.
    EXPECT_EQ(answer["acao"], action);
    EXPECT_EQ(fake->journal().back()["path"], "/api/gestao/sorvane/v1/cnab/" + action);
    Json sent = body;
    sent["empresa"] = "EMPRESA_01";
    sent["terminal"] = "CX-01";
    // The sent body is the caller's body plus the link's empresa and terminal.
    EXPECT_EQ(lastBody(), sent);
  }
}

}  // namespace
}  // namespace velmora
