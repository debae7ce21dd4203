/*
 * Runs both finance routes against the fake ERP of `ErpStoreTest`. For the snapshot it covers the
 * unlinked refusal, the scope sent in the query, each `verifyFinanceSnapshot` check broken one at
 * a time, and a served answer that is not read-only. For the payment mapping it covers the
 * unlinked refusal, the permission refusal that posts nothing, the exact body posted, and the
 * refusal of each answer that fails to echo a field.
 */
#include "app/finance/erp_finance_routes.h"

#include <gtest/gtest.h>

#include "app/erp/erp_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;

class ErpFinanceRoutesTest : public erp_testing::ErpStoreTest {};

TEST_F(ErpFinanceRoutesTest, FinanceSnapshotEchoesItsScope) {
  // Before `link()` the bridge has no link, so the route fails before any request.
  EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).financeSnapshot(); }),
            "Vincule o ERP para acessar o Financeiro.");
  link(erp_testing::linkScenario(
      {{"finance_accounts", Json::array({{{"id", "c1"}, {"nome", "Caixa"}, {"ativo", true}}})}}));
  Json snapshot = ErpFinanceRoutes(*bridge()).financeSnapshot();
  EXPECT_EQ(snapshot["accounts"][0]["id"], "c1");
  const auto asked = fake->requests("GET", "/api/gestao/sorvane/v1/financeiro");
  ASSERT_EQ(asked.size(), 1u);
  // The query carries the link scenario's tenant and terminal.
  EXPECT_EQ(asked[0]["query"], (Json{{"empresa", "EMPRESA_01"}, {"terminal", "CX-01"}}));

  // A passing answer scoped to "E"/"T"; each case below breaks one field of a copy of it.
  const Json good = {{"contract", "velmora-pdv-financeiro-read/v1"},
                     {"company", "E"},
                     {"terminal", "T"},
                     {"read_only", true},
                     {"accounts", Json::array()},
                     {"payable", Json::array()},
                     {"receivable", Json::array()}};
  EXPECT_EQ(ErpFinanceRoutes::verifyFinanceSnapshot(good, "E", "T"), good);
  // Each pair swaps one field for a wrong value or wrong type; the key is printed when a case
  // passes by mistake.
  for (auto [key, value] : std::vector<std::pair<std::string, Json>>{{"contract", "outro/v1"},
                                                                     {"company", "X"},
                                                                     {"terminal", "X"},
                                                                     {"read_only", "true"},
                                                                     {"accounts", Json::object()},
                                                                     {"payable", nullptr},
                                                                     {"receivable", "[]"}}) {
    Json bad = good;
    bad[key] = value;
    EXPECT_EQ(failure([&] { ErpFinanceRoutes::verifyFinanceSnapshot(bad, "E", "T"); }),
              "Resposta financeira fora do escopo ERP.")
        << key;
  }
  // Restarts the fake with a finance answer whose `read_only` is false, so the full fetch path
  // must refuse it too.
  startFake(erp_testing::linkScenario({{"finance", {{"read_only", false}}}}));
  EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).financeSnapshot(); }), "Resposta financeira fora do escopo ERP.");
}

TEST_F(ErpFinanceRoutesTest, PaymentMappingNeedsThePermissionAndTheEcho) {
  EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).mapPaymentMethod("c1", "custom_10_5469636b6574", admin); }),
            "Vincule o PDV ao ERP.");
  link();
  // The cashier lacks `settings.manage`. The expected text is whatever `requirePermission` itself
  // reports, not a fixed string.
  EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).mapPaymentMethod("c1", "custom_10_5469636b6574", cashier); }),
            failure([&] { store().requirePermission(cashier, "settings.manage"); }));
  EXPECT_TRUE(fake->requests("POST", "/api/gestao/sorvane/v1/pagamentos/vincular").empty());

  // "(ok)" from `failure` means the admin's call completed without an error.
  EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).mapPaymentMethod("c1", "custom_10_5469636b6574", admin); }),
            "(ok)");
  const auto sent = fake->requests("POST", "/api/gestao/sorvane/v1/pagamentos/vincular");
  ASSERT_EQ(sent.size(), 1u);
  // The posted body, parsed back from text, must equal the scope plus method and account.
  EXPECT_EQ(Json::parse(sent[0]["body"].get<std::string>()), (Json{{"company", "EMPRESA_01"},
                                                                   {"terminal", "CX-01"},
                                                                   {"method", "custom_10_5469636b6574"},
                                                                   {"account_id", "c1"}}));

  // Each answer overrides the fake's mapping reply with one wrong or missing echo, and each must
  // give the confirmation error.
  for (const Json& answer : {Json{{"ok", false}}, Json{{"account_id", "c2"}}, Json{{"method", "pix"}},
                             Json{{"contract", "x"}}, Json{{"terminal", "CX-02"}}}) {
    startFake(erp_testing::linkScenario({{"payment_mapping", answer}}));
    EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).mapPaymentMethod("c1", "custom_10_5469636b6574", admin); }),
              "ERP não confirmou a conta de recebimento.")
        << answer.dump();
  }
}

}  // namespace
}  // namespace velmora
