/*
 * Checks ErpMulticaixaRoutes against the fake ERP of ErpStoreTest: the order of its guards
 * (multicaixa flag, page range, link, gateway status), the exact requests sent, and the refusal of
 * answers whose scope or shape differ from the link. asked() lists each journaled request as
 * method and path, so tests can assert that no request or exactly one was made.
 */
#include "app/erp/erp_multicaixa_routes.h"

#include <gtest/gtest.h>

#include "app/erp/erp_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;

class ErpMulticaixaRoutesTest : public erp_testing::ErpStoreTest {
 protected:
  static constexpr const char* kSales = "/api/gestao/sorvane/v1/vendas-compartilhadas";
  static constexpr const char* kMonitor = "/api/gestao/sorvane/v1/monitor";

  void SetUp() override {
    ErpStoreTest::SetUp();
    // Both the erp and the multicaixa flags are on, so each test turns off only the one it
    // examines.
    setFlags(true, true);
  }
  // "METHOD path" of every request the fake took.
  std::vector<std::string> asked() {
    std::vector<std::string> out;
    for (const Json& entry : fake->journal())
      out.push_back(entry["method"].get<std::string>() + " " + entry["path"].get<std::string>());
    return out;
  }
};

TEST_F(ErpMulticaixaRoutesTest, SharedSalesChecksFlagPageAndLinkBeforeAskingForOnePage) {
  // No link yet: the flags and the page pass, so the link check is what fails.
  EXPECT_EQ(failure([&] { ErpMulticaixaRoutes(*bridge()).sharedSales(1); }), "Vincule este terminal ao ERP.");
  link();

  // The erp flag alone is not enough; a page outside 1..200 is refused before any request.
  startFake(erp_testing::linkScenario());
  setFlags(true, false);
  EXPECT_EQ(failure([&] { ErpMulticaixaRoutes(*bridge()).sharedSales(1); }),
            "Multicaixa nao foi habilitado neste terminal.");
  setFlags(true, true);
  // 0, -1 and 201 fall just outside 1..200 and fail as Argument errors, not State.
  for (int page : {0, -1, 201}) {
    AppError::Kind kind{};
    EXPECT_EQ(failure([&] { ErpMulticaixaRoutes(*bridge()).sharedSales(page); }, &kind), "Pagina invalida.") << page;
    EXPECT_EQ(kind, AppError::Kind::Argument);
  }
  // None of the refused calls reached the fake.
  EXPECT_TRUE(asked().empty());

  // Both ends of the range are accepted.
  for (int page : {1, 200}) {
    const Json answer = ErpMulticaixaRoutes(*bridge()).sharedSales(page);
    EXPECT_EQ(answer["items"][0]["id"], "venda_cx02_0001");
    const auto journal = fake->journal();
    ASSERT_GE(journal.size(), 2u);
    // The gateway status first, then the page with the link's scope.
    EXPECT_EQ(journal[journal.size() - 2]["path"], "/api/gestao/sorvane/v1/status");
    EXPECT_EQ(journal.back()["path"], kSales);
    EXPECT_EQ(journal.back()["query"],
              (Json{{"empresa", "EMPRESA_01"}, {"page", std::to_string(page)}, {"terminal", "CX-01"}}));
  }

  // A refused gateway ends the call before the page.
  startFake(erp_testing::linkScenario({{"profile", "broken"}}));
  EXPECT_NE(failure([&] { ErpMulticaixaRoutes(*bridge()).sharedSales(1); }), "(ok)");
  EXPECT_EQ(asked(), std::vector<std::string>{"GET /api/gestao/sorvane/v1/status"});
}

TEST_F(ErpMulticaixaRoutesTest, SharedSalesAnswerMustEchoTheScopeWithExactTypes) {
  // A tenant of digits: the ERP echoing it as a number is not the text that was sent.
  Json numeric = erp_testing::linkScenario({{"tenant", "12345678"}});
  startFake(numeric);
  bridge()->connect("gerente@loja", "segredo", "12345678", "CX-01");
  EXPECT_EQ(ErpMulticaixaRoutes(*bridge()).sharedSales(3)["company"], "12345678");

  // Each case changes one field of the answer: a numeric or different company, another terminal, a
  // read_only that is not boolean true, or items that is not an array.
  for (const Json& broken : {Json{{"company", 12345678}}, Json{{"company", "87654321"}}, Json{{"terminal", "CX-02"}},
                             Json{{"read_only", nullptr}}, Json{{"read_only", "true"}}, Json{{"items", Json::object()}},
                             Json{{"items", nullptr}}}) {
    Json s = numeric;
    s["shared_sales"] = broken;
    startFake(s);
    EXPECT_EQ(failure([&] { ErpMulticaixaRoutes(*bridge()).sharedSales(1); }),
              "Historico compartilhado nao corresponde a empresa.")
        << broken.dump();
  }
}

TEST_F(ErpMulticaixaRoutesTest, MonitorNeedsMulticaixaAndAsksNoStatus) {
  // Checked before linking, with both flags on, so the missing link is the failure.
  EXPECT_EQ(failure([&] { ErpMulticaixaRoutes(*bridge()).monitorSnapshot(); }), "Vincule a empresa ao ERP primeiro.");
  link();
  startFake(erp_testing::linkScenario());
  setFlags(true, false);
  EXPECT_EQ(failure([&] { ErpMulticaixaRoutes(*bridge()).monitorSnapshot(); }),
            "Multicaixa nao foi habilitado neste terminal.");
  EXPECT_TRUE(asked().empty());

  // The multicaixa flag alone opens the route.
  setFlags(false, true);
  const Json monitor = ErpMulticaixaRoutes(*bridge()).monitorSnapshot();
  EXPECT_EQ(monitor["terminals"].size(), 2u);
  EXPECT_EQ(monitor["sales"][0]["total_cents"], 123456);
  // Exactly one request: the monitor asks for no gateway status, and its only query is the tenant.
  EXPECT_EQ(asked(), std::vector<std::string>{std::string("GET ") + kMonitor});
  EXPECT_EQ(fake->journal()[0]["query"], (Json{{"empresa", "EMPRESA_01"}}));

  // Wrong or missing company, read_only false, or sales and terminals that are not arrays; "[]"
  // here is a JSON string, not a list.
  for (const Json& broken : {Json{{"company_id", "OUTRA_EMPRESA"}}, Json{{"company_id", nullptr}},
                             Json{{"read_only", false}}, Json{{"sales", Json::object()}}, Json{{"sales", "[]"}},
                             Json{{"terminals", nullptr}}}) {
    startFake(erp_testing::linkScenario({{"monitor", broken}}));
    EXPECT_EQ(failure([&] { ErpMulticaixaRoutes(*bridge()).monitorSnapshot(); }),
              "Monitor ERP retornou empresa ou contrato incorreto.")
        << broken.dump();
  }
}

}  // namespace
}  // namespace velmora
