// The quote and order downloads and the quote edit against the fake ERP: pages of 50
// checked whole before one snapshot is stored, broken pages refused with the cache left
// as it was, and the edit's revision guard and flag test.
#include <gtest/gtest.h>

#include <functional>

#include "app/common/app_error.h"
#include "app/erp/erp_testing.h"
#include "app/quotes/erp_quote_routes.h"
#include "app/quotes/pdv_erp_orders_store.h"
#include "app/quotes/pdv_online_quote_store.h"

namespace velmora {
namespace {

constexpr const char* kTenant = "EMPRESA_01";
constexpr const char* kQuotesPath = "/api/gestao/sorvane/v1/orcamentos";

// Starts from the linked scenario and sets its quotes. It then copies each top-level key of `more`
// over the scenario, replacing any key of the same name.
Json withQuotes(const Json& quotes, const Json& more = Json::object()) {
  Json scenario = erp_testing::linkScenario();
  scenario["quotes"] = quotes;
  for (const auto& [k, v] : more.items()) scenario[k] = v;
  return scenario;
}

// One order with a single line whose value, line total and order total are all `lineTotal`. With
// the default of 10.0 the pdvctl test reads back 1000 cents.
Json erpOrder(const std::string& id, double lineTotal = 10.0) {
  return Json{{"id", id},
              {"code", "P-" + id},
              {"status", "aberto"},
              {"total", lineTotal},
              {"items", Json::array({{{"id", "L1"},
                                      {"description", "Café"},
                                      {"quantity", 1},
                                      {"unit_value", lineTotal},
                                      {"discount", 0},
                                      {"total", lineTotal}}})}};
}

class ErpQuoteRoutesTest : public erp_testing::ErpStoreTest {
 protected:
  // Returns the AppError text, or "" when nothing was thrown, so an expected refusal that never
  // comes fails the comparison. Other exception types propagate.
  std::string refusal(const std::function<void()>& f) {
    try {
      f();
    } catch (const AppError& e) {
      return e.what();
    }
    return "";
  }
  std::vector<Json> requests(const std::string& method, const std::string& path) {
    return fake->requests(method, path);
  }
  std::string cacheDump() {
    auto& db = store().database();
    std::string out;
    // A table is dumped only if it exists, and its rows are read in rowid order, so two dumps
    // compare equal only when no table was created or changed.
    for (const char* table : {"pdv_erp_quote_cache", "pdv_erp_quote_sync_info", "pdv_erp_orders_cache"})
      if (db.queryOne("SELECT 1 FROM sqlite_master WHERE name=?", {table}))
        out += Json(db.query(std::string("SELECT * FROM ") + table + " ORDER BY rowid")).dump();
    return out;
  }
  int64_t removed(const std::string& id) {
    return store()
        .database()
        .queryValue("SELECT removed FROM pdv_erp_quote_cache WHERE erp_quote_id=?", {id})
        .get<int64_t>();
  }
};

TEST_F(ErpQuoteRoutesTest, PagesOf50BecomeOneSnapshotAndAQuoteThatLeftIsFlagged) {
  // The three snapshots hold 107, 106 and 107 quotes. 107 quotes need three pages: 50, 50 and 7.
  link(withQuotes({{"snapshots", Json::array({{{"count", 107}}, {{"count", 106}}, {{"count", 107}}})}}));
  EXPECT_EQ(ErpQuoteRoutes(*bridge()).synchronizeOnlineQuotes(), 107);
  const auto pages = requests("GET", kQuotesPath);
  ASSERT_EQ(pages.size(), 3u);
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i]["query"]["page"], std::to_string(i + 1));
    EXPECT_EQ(pages[i]["query"]["empresa"], kTenant);
    EXPECT_EQ(pages[i]["query"]["terminal"], "CX-01");
  }
  const VizArezavQuoteStore cache(store());
  EXPECT_EQ(cache.syncInfo(kTenant).value()["record_count"], 107);
  EXPECT_EQ(cache.list(kTenant).size(), 107u);

  // The second snapshot lacks ORCERP_000107, which stays in the table with `removed` set to 1 and
  // is left out of `list`.
  EXPECT_EQ(ErpQuoteRoutes(*bridge()).synchronizeOnlineQuotes(), 106);
  EXPECT_EQ(removed("ORCERP_000107"), 1);
  EXPECT_EQ(cache.list(kTenant).size(), 106u);
  // Its return in the third snapshot clears the flag, and the listing puts the highest id first.
  EXPECT_EQ(ErpQuoteRoutes(*bridge()).synchronizeOnlineQuotes(), 107);
  EXPECT_EQ(removed("ORCERP_000107"), 0);
  EXPECT_EQ(cache.list(kTenant).front()["id"], "ORCERP_000107");
}

TEST_F(ErpQuoteRoutesTest, ABrokenPageImportsNothing) {
  const std::string answer = "Resposta de orcamentos ERP invalida: nada foi importado.";
  struct Case {
    Json quotes;
    std::string message;
  };
  // Each case breaks one point: a page size, page number, contract, company, read_only or terminal
  // that does not match the request gives the echo text; a wrong next page, a non-object item or a
  // page over 50 each give their own rule text; the last case fails on its items after paging.
  const std::vector<Case> cases = {
      {{{"count", 60}, {"overrides", {{"1", {{"per_page", 100}}}}}}, answer},
      {{{"count", 60}, {"overrides", {{"2", {{"page", 3}}}}}}, answer},
      {{{"count", 60}, {"overrides", {{"2", {{"contract", "sorvane-erp/orcamentos/v2"}}}}}}, answer},
      {{{"count", 60}, {"overrides", {{"2", {{"company", "OUTRA_EMPRESA"}}}}}}, answer},
      {{{"count", 60}, {"overrides", {{"1", {{"read_only", false}}}}}}, answer},
      {{{"count", 60}, {"overrides", {{"1", {{"terminal", "CX-02"}}}}}}, answer},
      {{{"count", 60}, {"overrides", {{"1", {{"next_page", 3}}}}}}, "Paginacao ERP inconsistente."},
      {{{"count", 60}, {"overrides", {{"1", {{"items", Json::array({1})}}}}}}, "Orcamento ERP malformado."},
      {{{"count", 51}, {"page_size", 51}}, "Pagina ERP acima do limite."},
      {{{"count", 1}, {"items", Json::array({{{"id", "ORCERP_XX"}, {"total", 1}}})}}, "Itens de orcamento ERP invalidos."},
  };
  for (const Case& c : cases) {
    // Each case first stores three good quotes, so the unchanged dump proves that the refused
    // download left real rows as they were.
    link(withQuotes({{"count", 3}}));
    ErpQuoteRoutes(*bridge()).synchronizeOnlineQuotes();
    const std::string before = cacheDump();
    link(withQuotes(c.quotes));
    EXPECT_EQ(refusal([&] { ErpQuoteRoutes(*bridge()).synchronizeOnlineQuotes(); }), c.message) << c.quotes;
    EXPECT_EQ(cacheDump(), before) << c.quotes;
  }
}

// Endless pages stop after exactly 200 requests, for the quotes and the orders alike, and no quote
// sync info is ever written.
TEST_F(ErpQuoteRoutesTest, APage200ThatNamesANextPageIsRefusedBeforePage201) {
  Json scenario = withQuotes({{"endless", true}});
  scenario["orders"] = {{"endless", true}};
  link(scenario);
  EXPECT_EQ(refusal([&] { ErpQuoteRoutes(*bridge()).synchronizeOnlineQuotes(); }),
            "Quantidade de orcamentos ERP excede o limite de seguranca.");
  EXPECT_EQ(requests("GET", kQuotesPath).size(), 200u);
  EXPECT_EQ(refusal([&] { ErpQuoteRoutes(*bridge()).synchronizeOfficialOrders(); }),
            "Pedidos ERP acima do limite seguro.");
  EXPECT_EQ(requests("GET", "/api/gestao/sorvane/v1/pedidos").size(), 200u);
  EXPECT_FALSE(VizArezavQuoteStore(store()).syncInfo(kTenant).has_value());
}

TEST_F(ErpQuoteRoutesTest, TheDownloadAndTheEditNeedTheErpFlag) {
  link(withQuotes({{"count", 2}}, {{"quote_edit", {{"revision", "r1"}}}}));
  ErpQuoteRoutes(*bridge()).synchronizeOnlineQuotes();
  const Json quote = VizArezavQuoteStore(store()).list(kTenant).front();
  // Once the flags turn the ERP channel off, both the download and the edit fail.
  setFlags(false, true);
  const size_t before = fake->journal().size();
  EXPECT_EQ(refusal([&] { ErpQuoteRoutes(*bridge()).synchronizeOnlineQuotes(); }),
            "Canal ERP Online indisponivel neste PDV.");
  EXPECT_EQ(refusal([&] {
              ErpQuoteRoutes(*bridge()).updateOnlineQuote(Json::array(), "", admin, quote, "2026-02-01", 0, 0);
            }),
            "Canal ERP Online indisponivel neste PDV.");
  // An unchanged journal shows that neither call sent any request.
  EXPECT_EQ(fake->journal().size(), before);
}

TEST_F(ErpQuoteRoutesTest, AnEditCarriesTheRevisionAndDownloadsAgain) {
  link(withQuotes({{"count", 2}}, {{"quote_edit", {{"revision", "r1"}}}}));
  ErpQuoteRoutes(*bridge()).synchronizeOnlineQuotes();
  Json quote = VizArezavQuoteStore(store()).list(kTenant).front();
  const Json items = Json::array({{{"id", "L1"},
                                   {"kind", "produto"},
                                   {"product_code", "C1"},
                                   {"description", "Café"},
                                   {"quantity", 2.0},
                                   {"unit_value", 10.0},
                                   {"discount", 0.0}}});
  // The edit returns 2, the count from the download that follows it.
  EXPECT_EQ(ErpQuoteRoutes(*bridge()).updateOnlineQuote(items, "Entregar cedo", admin, quote, "2026-02-01", 1.5, 0), 2);
  const auto posts = requests("POST", "/api/gestao/sorvane/v1/orcamentos/atualizar");
  ASSERT_EQ(posts.size(), 1u);
  const Json body = Json::parse(posts[0]["body"].get<std::string>());
  EXPECT_EQ(body["expected_revision"], "r1");
  EXPECT_EQ(body["company"], kTenant);
  EXPECT_EQ(body["source_erp_id"], quote["source_erp_id"]);
  EXPECT_EQ(body["discount"], 1.5);
  EXPECT_EQ(body["items"], items);
  // The first sync and the re-download after the edit make two GETs.
  EXPECT_EQ(requests("GET", kQuotesPath).size(), 2u);

  // A stale revision gets the fake ERP's HTTP 409, which is passed on as the refusal text.
  quote["revision"] = "r0";
  EXPECT_EQ(refusal([&] { ErpQuoteRoutes(*bridge()).updateOnlineQuote(items, "", admin, quote, "", 0, 0); }),
            "ERP HTTP 409: Orçamento alterado no ERP por outro usuário.");
  quote["tenant"] = "OUTRA_EMPRESA";
  EXPECT_EQ(refusal([&] { ErpQuoteRoutes(*bridge()).updateOnlineQuote(items, "", admin, quote, "", 0, 0); }),
            "Orcamento de outra empresa nao pode ser editado.");
  // The stale edit reached the ERP, but the other tenant's edit did not, so only two POSTs were
  // made in all.
  EXPECT_EQ(requests("POST", "/api/gestao/sorvane/v1/orcamentos/atualizar").size(), 2u);
}

TEST_F(ErpQuoteRoutesTest, AnEditAnswerThatDoesNotEchoIsRefused) {
  // Each answer breaks exactly one echo condition: the state, a write flag that is true or null,
  // or the source id.
  for (const Json& answer : {Json{{"state", "queued"}}, Json{{"stock_write", true}}, Json{{"fiscal_write", nullptr}},
                             Json{{"source_erp_id", "OUTRO_ID_000"}}}) {
    link(withQuotes({{"count", 1}}, {{"quote_edit", {{"answer", answer}}}}));
    ErpQuoteRoutes(*bridge()).synchronizeOnlineQuotes();
    const Json quote = VizArezavQuoteStore(store()).list(kTenant).front();
    EXPECT_EQ(refusal([&] { ErpQuoteRoutes(*bridge()).updateOnlineQuote(Json::array(), "", admin, quote, "", 0, 0); }),
              "Confirmacao de edicao do ERP inconsistente.")
        << answer;
  }
}

TEST_F(ErpQuoteRoutesTest, OrdersReplaceTheirSnapshotAndABadAmountKeepsTheOldOne) {
  Json scenario = erp_testing::linkScenario();
  // The third snapshot's total, 10.005, has three decimal places.
  scenario["orders"] = {{"snapshots", Json::array({{{"items", {erpOrder("PEDERP_000001"), erpOrder("PEDERP_000002")}}},
                                                   {{"items", {erpOrder("PEDERP_000002")}}},
                                                   {{"items", {erpOrder("PEDERP_000003", 10.005)}}}})}};
  link(scenario);
  const PdvErpOrdersStore orders(store());
  // The second download drops PEDERP_000001, leaving only PEDERP_000002.
  EXPECT_EQ(ErpQuoteRoutes(*bridge()).synchronizeOfficialOrders(), 2);
  EXPECT_EQ(ErpQuoteRoutes(*bridge()).synchronizeOfficialOrders(), 1);
  ASSERT_EQ(orders.list(kTenant).size(), 1u);
  EXPECT_EQ(orders.list(kTenant)[0]["id"], "PEDERP_000002");
  // The refused third download keeps the one-order snapshot from before.
  EXPECT_EQ(refusal([&] { ErpQuoteRoutes(*bridge()).synchronizeOfficialOrders(); }),
            "Pedido com mais de 2 casas decimais.");
  ASSERT_EQ(orders.list(kTenant).size(), 1u);
  EXPECT_EQ(orders.list(kTenant)[0]["id"], "PEDERP_000002");
}

TEST_F(ErpQuoteRoutesTest, BrokenOrderPagesAreRefused) {
  struct Case {
    Json overrides;
    std::string message;
  };
  // A wrong page size or the quotes contract fails the orders echo, and a next page that skips
  // ahead fails the paging check.
  const std::vector<Case> cases = {
      {{{"1", {{"per_page", 100}}}}, "Resposta de pedidos ERP inválida."},
      {{{"1", {{"contract", "sorvane-erp/orcamentos/v1"}}}}, "Resposta de pedidos ERP inválida."},
      {{{"1", {{"next_page", 5}}}}, "Paginação de pedidos inválida."},
  };
  for (const Case& c : cases) {
    Json scenario = erp_testing::linkScenario();
    scenario["orders"] = {{"items", {erpOrder("PEDERP_000001")}}, {"overrides", c.overrides}};
    link(scenario);
    EXPECT_EQ(refusal([&] { ErpQuoteRoutes(*bridge()).synchronizeOfficialOrders(); }), c.message) << c.overrides;
  }
}


// pdvctl's quote and order actions on the same routes, and a refusal in Portuguese.
using ErpQuotePdvctlTest = erp_testing::ErpPdvctlTest;

TEST_F(ErpQuotePdvctlTest, QuoteAndOrderActions) {
  Json scenario = withQuotes({{"count", 57}});
  scenario["orders"] = {{"items", {erpOrder("PEDERP_000001")}}};
  linkThroughPdvctl(scenario);
  // pdvctl reports the count that the quote sync stored.
  EXPECT_EQ(run({"action=quotes-sync"})["count"], 57);
  Json listed = run({"action=quotes"});
  EXPECT_EQ(listed["quotes"].size(), 57u);
  // The listing starts at the highest id here too, and the sync info records all 57 quotes.
  EXPECT_EQ(listed["quotes"][0]["id"], "ORCERP_000057");
  EXPECT_EQ(listed["sync"]["record_count"], 57);
  EXPECT_EQ(run({"action=orders-sync"})["count"], 1);
  EXPECT_EQ(run({"action=orders"})["orders"][0]["total_cents"], 1000);
  // A forced job runs the sync and returns the same count.
  Json job = run({"action=quotes-sync", "job=1", "force=1"});
  EXPECT_EQ(job["ran"], true);
  EXPECT_EQ(job["count"], 57);
  setFlags(false, true);
  // With the ERP channel off, a direct run returns the route's Portuguese refusal, while an
  // unforced job reports that it did not run.
  EXPECT_EQ(run({"action=quotes-sync"}, 1)["error"], "Canal ERP Online indisponivel neste PDV.");
  EXPECT_EQ(run({"action=quotes-sync", "job=1"})["ran"], false);
}

}  // namespace
}  // namespace velmora
