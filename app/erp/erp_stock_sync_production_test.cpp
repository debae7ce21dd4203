#include "app/erp/erp_catalog_routes.h"
#include "app/erp/erp_stock_sync_production.h"

#include <gtest/gtest.h>

#include <set>

#include "app/erp/erp_catalog_sync_production.h"
#include "app/erp/erp_testing.h"
#include "app/store/local_store.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using erp_testing::ErpStoreTest;
using erp_testing::linkScenario;
using testkit::failure;

constexpr const char* kStockRefusal =
    "Conciliação de estoque bloqueada nesta empresa: vendas do PDV ainda não são lançadas comercialmente no ERP. "
    "Aplicar agora poderia restaurar estoque vendido e gerar duplicidade.";

class ErpStockTest : public ErpStoreTest {
 protected:
  void linkWith(const Json& stock) {
    Json s = linkScenario();
    s["stock"] = stock;
    if (!fake) {
      link(s);
    } else {
      startFake(s);
    }
    _linkRequests = fake->journal().size();
  }
  // `count` linked products "ERP_<n>" -> "p<n>" (ERP ids of digits from 10000001), each
  // with local stock `stock`.
  void linkedProducts(int count, double stock = 5) {
    auto& db = store().database();
    ErpCatalogSyncProduction::_ensure(db);
    sqlite::Transaction tx(db);
    for (int n = 1; n <= count; ++n) {
      const std::string local = "p" + std::to_string(n);
      tx.run("INSERT INTO products(id, sku, name, price_cents, stock) VALUES (?, ?, ?, 100, ?)",
             {local, local, "Produto " + local, stock});
      tx.run(
          "INSERT INTO erp_catalog_links (tenant, kind, erp_id, local_id, updated_utc) VALUES ('EMPRESA_01', "
          "'product', ?, ?, 'x')",
          {std::to_string(10000000 + n), local});
    }
    tx.commit();
  }
  std::vector<Json> stockRequests() {
    std::vector<Json> out;
    const auto all = fake->journal();
    for (size_t i = _linkRequests; i < all.size(); ++i)
      if (all[i]["path"] == "/api/gestao/sorvane/v1/estoque") out.push_back(all[i]);
    return out;
  }
  using Counts = std::map<std::string, int64_t>;
  size_t _linkRequests = 0;
};

TEST_F(ErpStockTest, LinkedProductsAreComparedInBatchesOfFifty) {
  linkWith({{"default", 5}, {"balances", {{"10000001", 10}, {"10000002", 10}, {"10000003", -3}, {"10000004", 10}}}});
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).previewStockDifferences(); }),
            "Sincronize primeiro os cadastros do ERP.");
  ErpCatalogSyncProduction::_ensure(store().database());
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).previewStockDifferences(); }),
            "Sincronize os produtos primeiro.");
  linkedProducts(120);
  auto& db = store().database();
  db.run("UPDATE products SET stock = 10.0000004 WHERE id = 'p1'");
  db.run("UPDATE products SET stock = 10.00001 WHERE id = 'p2'");
  db.run("DELETE FROM products WHERE id = 'p4'");
  EXPECT_EQ(ErpCatalogRoutes(*bridge()).previewStockDifferences(),
            (Counts{{"checked", 120}, {"matched", 117}, {"different", 2}, {"unmapped", 1}, {"negative", 1}}));
  const auto requests = stockRequests();
  ASSERT_EQ(requests.size(), 3u);
  std::vector<size_t> sizes;
  std::set<std::string> asked;
  for (const Json& r : requests) {
    const std::string ids = r["query"]["ids"].get<std::string>();
    sizes.push_back(static_cast<size_t>(std::count(ids.begin(), ids.end(), ',')) + 1);
    for (size_t start = 0; start < ids.size(); start += 9) asked.insert(ids.substr(start, 8));
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{50, 50, 20}));
  EXPECT_EQ(asked.size(), 120u);  // every linked product once, no blank in the list
}

TEST_F(ErpStockTest, AnAnswerThatBreaksTheRulesEndsThePreview) {
  linkedProducts(60);
  struct Case {
    const char* name;
    Json stock;
    const char* message;
  };
  const Case cases[] = {
      {"49 items for 50 ids", {{"calls", {{"1", {{"items", "drop_last"}}}}}}, "Consulta de estoque incompleta."},
      {"same id twice", {{"calls", {{"2", {{"items", "duplicate_first"}}}}}}, "Saldo ERP inválido ou duplicado."},
      {"id of another batch", {{"calls", {{"1", {{"items", "foreign_first"}}}}}}, "Saldo ERP inválido ou duplicado."},
      {"id as a number", {{"calls", {{"1", {{"items", "numeric_first"}}}}}}, "Saldo ERP inválido ou duplicado."},
      {"balance of a billion", {{"balances", {{"10000055", 1000000000}}}}, "Saldo ERP inválido ou duplicado."},
      {"balance as text", {{"balances", {{"10000003", "5"}}}}, "Saldo ERP inválido ou duplicado."},
      {"not authoritative",
       {{"calls", {{"2", {{"merge", {{"authoritative", false}}}}}}}},
       "Estoque do ERP sem fonte comprovada."},
      {"other source",
       {{"calls", {{"1", {{"merge", {{"source", "cadastro"}}}}}}}},
       "Estoque do ERP sem fonte comprovada."},
      {"other company",
       {{"calls", {{"1", {{"merge", {{"company", "OUTRA_EMPRESA"}}}}}}}},
       "Estoque do ERP sem fonte comprovada."},
      {"item not an object",
       {{"calls", {{"1", {{"merge", {{"items", Json::array({1})}}}}}}}},
       "Consulta de estoque incompleta."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    linkWith(c.stock);
    EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).previewStockDifferences(); }), c.message);
  }
  // One item for one id, but not an object.
  store().database().run("DELETE FROM erp_catalog_links WHERE local_id <> 'p1'");
  linkWith({{"calls", {{"1", {{"merge", {{"items", Json::array({1})}}}}}}}});
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).previewStockDifferences(); }), "Item de estoque inválido.");
}

TEST_F(ErpStockTest, TwoThousandIsTheLimitAndTheApplyStepNeverWrites) {
  linkWith(Json::object());
  linkedProducts(2001);
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).previewStockDifferences(); }),
            "Prévia limitada a 2000 produtos.");
  EXPECT_TRUE(stockRequests().empty());
  store().database().run("DELETE FROM erp_catalog_links WHERE local_id = 'p2001'");
  EXPECT_EQ(ErpCatalogRoutes(*bridge()).previewStockDifferences().at("different"), 2000);
  EXPECT_EQ(stockRequests().size(), 40u);

  const Json before = store().database().query("SELECT id, stock FROM products ORDER BY id");
  const size_t requests = fake->journal().size();
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).synchronizeStock(admin); }), kStockRefusal);
  EXPECT_EQ(store().database().query("SELECT id, stock FROM products ORDER BY id"), before);
  EXPECT_EQ(fake->journal().size(), requests + 1);  // the status only
  EXPECT_EQ(fake->journal().back()["path"], "/api/gestao/sorvane/v1/status");
}

}  // namespace
}  // namespace velmora
