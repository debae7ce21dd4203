/*
 * Tests the ERP catalogue import at three levels: ErpCatalogSyncProduction::importCatalog run
 * directly on a store, the ErpCatalogRoutes preview and sync against a fake ERP whose journal
 * records every requested target, and the pdvctl binary run as a child process, including kills at
 * chosen statement events and in the middle of a picture download. The helper functions build
 * product and client records as JSON objects, and their `extra` fields can override any base
 * field. The fixtures count rows, dump whole tables, and use the request journal from the link
 * step onward. Each sync scenario is linkScenario() plus a `catalog` section that tells the fake
 * how many records to serve, what to override on which page, and how much to pad each record.
 */
#include "app/erp/erp_catalog_routes.h"
#include "app/erp/erp_catalog_sync_production.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "app/erp/erp_product_photo_sync_production.h"
#include "app/erp/erp_testing.h"
#include "app/store/local_store.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "app/store/product_store.h"
#include "contract/child_process.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using erp_testing::ErpStoreTest;
using erp_testing::linkScenario;
using testkit::failure;

// The tenant of every import in these tests. It passes the id pattern of 8 to 64 letters, digits
// or underscores, while "EMPRESA" (7 characters) fails it in RefusalsWriteNothing.
constexpr const char* kCatalogTenant = "EMPRESA_01";
// requested() returns full targets with the query appended, so the tests match against these paths
// with that query added.
constexpr const char* kCatalogPath = "/api/gestao/sorvane/v1/catalogo";
constexpr const char* kClientsPath = "/api/gestao/sorvane/v1/clientes";

// The four fields below are what a placeable product needs, as
// NewProductsTakeTheRecordsFieldsAndBadRecordsAreConflicts shows: leaving out `name` turns
// PROD_0012 into a conflict. `extra` is applied last, so it can add barcode or ncm or replace any
// base field.
Json catalogProduct(const std::string& id, const std::string& code, const Json& price = 10.5,
             const Json& extra = Json::object()) {
  Json p{{"id", id}, {"code", code}, {"name", "Produto " + code}, {"price", price}};
  for (const auto& [k, v] : extra.items()) p[k] = v;
  return p;
}

// `document` is passed as Json so a test can give a formatted text, plain digits or null. The
// phone is always set, and `extra` can carry address fields for the fiscal-address merge.
Json catalogClient(const std::string& id, const std::string& name, const Json& document, const Json& extra = Json::object()) {
  Json c{{"id", id}, {"name", name}, {"document", document}, {"phone", "11 4000-0000"}};
  for (const auto& [k, v] : extra.items()) c[k] = v;
  return c;
}

// ---- the import, on the store alone ----

class CatalogImportTest : public ErpStoreTest {
 protected:
  // Only an import that rewrites linked rows needs an operator holding settings.manage, so the
  // administrator is passed only when updateLinked is true. An add-only import gets no operator at
  // all.
  Json import(const std::vector<Json>& clients, const std::vector<Json>& products, bool updateLinked = false) {
    return ErpCatalogSyncProduction::importCatalog(store(), clients, products, kCatalogTenant, updateLinked,
                                                   updateLinked ? std::optional<std::string>(admin) : std::nullopt);
  }
  // Returns 0 when the table does not exist yet. A refused import may never create the link or run
  // tables, and a plain COUNT(*) on a missing table would fail instead of counting.
  Json count(const std::string& table) {
    if (!store().database().queryOne("SELECT 1 FROM sqlite_master WHERE name = ?", {table})) return 0;
    return store().database().queryValue("SELECT COUNT(*) FROM " + table);
  }
  std::optional<Json> productBySku(const std::string& sku) {
    return store().database().queryOne("SELECT * FROM products WHERE sku = ?", {sku});
  }
  // Everything an import may write, to show that a refused one wrote nothing.
  std::string contents() {
    std::string out;
    for (const char* table : {"products", "clients", "erp_catalog_links", "erp_catalog_sync_runs",
                              "pdv_client_fiscal_data"}) {
      if (!store().database().queryOne("SELECT 1 FROM sqlite_master WHERE name = ?", {table})) continue;
      out += Json(store().database().query(std::string("SELECT * FROM ") + table + " ORDER BY rowid")).dump() + "\n";
    }
    return out;
  }
  // Starting from counters() keeps the full key set in its fixed order with every unnamed counter
  // at 0. A result with one extra, missing or nonzero counter therefore compares unequal.
  static Json counts(std::initializer_list<std::pair<const char*, int>> set) {
    Json out = ErpCatalogSyncProduction::counters();
    for (const auto& [k, v] : set) out[k] = v;
    return out;
  }
};

TEST_F(CatalogImportTest, PriceToCentsKeepsTwoDecimalsExactly) {
  struct Case {
    Json price;
    int64_t cents;
    const char* refusal;
  };
  // The accepted values come out as exact cents despite binary error: 0.1 + 0.2 is
  // 0.30000000000000004 and gives 30. A third decimal is refused even when it is nearly whole
  // cents, as 1.005 is. 100,000,000 itself passes but one cent more does not. A text, null or
  // boolean counts as not a number.
  const Case cases[] = {
      {19.99, 1999, nullptr},  // 19.99 * 100 is 1998.9999999999998
      {0, 0, nullptr},
      {0.1 + 0.2, 30, nullptr},
      {1.1, 110, nullptr},
      {100'000'000, 10'000'000'000, nullptr},
      {12.345, 0, "Preço ERP com mais de duas casas."},
      {1.005, 0, "Preço ERP com mais de duas casas."},
      {-1, 0, "Preço do catálogo ERP inválido."},
      {-0.01, 0, "Preço do catálogo ERP inválido."},
      {100'000'000.01, 0, "Preço do catálogo ERP inválido."},
      {"19.99", 0, "Preço do catálogo ERP inválido."},
      {nullptr, 0, "Preço do catálogo ERP inválido."},
      {true, 0, "Preço do catálogo ERP inválido."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.price.dump());
    // A non-null refusal means the call must throw. failure() returns the caught message, which is
    // compared word for word.
    if (c.refusal) {
      EXPECT_EQ(failure([&] { ErpCatalogSyncProduction::priceToCents(c.price); }), c.refusal);
    } else {
      EXPECT_EQ(ErpCatalogSyncProduction::priceToCents(c.price), c.cents);
    }
  }
}

TEST_F(CatalogImportTest, NewProductsTakeTheRecordsFieldsAndBadRecordsAreConflicts) {
  // The 8 conflicts are PROD_0005 (three decimals), PROD_0006 (price as text), PROD_07 (7
  // characters), PROD-0008 (hyphen), PROD_0009 (empty code), PROD_0010 (71-character code), "
  // PROD_0001 " (the same id once trimmed) and PROD_0012 (no name). The other 5 are added.
  const Json result = import({}, {
      catalogProduct("PROD_0001", "A-1", 19.99, {{"barcode", "789-1234-567895"}, {"ncm", " 21069090 "}}),
      catalogProduct("PROD_0002", "A-2", 1, {{"barcode", 78912345}}),
      catalogProduct("PROD_0003", "A-3", 1, {{"barcode", "12345"}}),
      catalogProduct("PROD_0004", "A-4", 1, {{"barcode", "12345678901"}}),
      catalogProduct("PROD_0005", "A-5", 12.345),
      catalogProduct("PROD_0006", "A-6", "19.99"),
      catalogProduct("PROD_07", "A-7"),                          // id of 7 characters
      catalogProduct("PROD-0008", "A-8"),                        // a hyphen in the id
      catalogProduct("PROD_0009", ""),                           // no code
      catalogProduct("PROD_0010", std::string(71, 'c')),         // code too long
      catalogProduct("PROD_0011", std::string(70, 'c')),         // longest code
      catalogProduct(" PROD_0001 ", "A-dup"),                    // the same id once trimmed
      {{"id", "PROD_0012"}, {"code", "A-12"}, {"price", 1}},  // no name
  });
  EXPECT_EQ(result, counts({{"products_added", 5}, {"conflicts", 8}}));
  // The counters must iterate in the order counters() gives, not in alphabetical order, so the key
  // order is checked here as well as the values.
  std::vector<std::string> keys;
  for (const auto& [k, v] : result.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"products_added", "products_updated", "clients_added", "clients_updated",
                                            "conflicts", "products_skipped", "clients_skipped",
                                            "clients_fiscal_addresses"}));
  const Json a1 = productBySku("A-1").value();
  EXPECT_EQ(a1["name"], "Produto A-1");
  EXPECT_EQ(a1["price_cents"], 1999);
  // The barcode keeps only its digits: "789-1234-567895" becomes 13 digits and the number 78912345
  // becomes 8 digits. The 5-digit and 11-digit barcodes of A-3 and A-4 are stored empty while
  // their products are still added.
  EXPECT_EQ(a1["barcode"], "7891234567895");
  // ncm is stored trimmed. New products start with stock 0 and active 1 whatever the record says.
  EXPECT_EQ(a1["ncm"], "21069090");
  EXPECT_EQ(a1["stock"], 0);
  EXPECT_EQ(a1["active"], 1);
  EXPECT_EQ(productBySku("A-2").value()["barcode"], "78912345");
  EXPECT_EQ(productBySku("A-3").value()["barcode"], "");
  EXPECT_EQ(productBySku("A-4").value()["barcode"], "");
  EXPECT_FALSE(productBySku("A-5"));
  // The trimmed duplicate of PROD_0001 is a conflict rather than a second product. The first
  // record with that id keeps the row.
  EXPECT_FALSE(productBySku("A-dup"));
  // One link per placed record and one run record with the stored counters.
  EXPECT_EQ(count("erp_catalog_links"), 5);
  const Json run = store().database().queryOne("SELECT * FROM erp_catalog_sync_runs").value();
  EXPECT_EQ(run["tenant"], kCatalogTenant);
  EXPECT_EQ(run["products_added"], 5);
  EXPECT_EQ(run["conflicts"], 8);
  // Every link written in one import carries the run record's created_utc as its updated_utc, so a
  // single timestamp ties the links to their run.
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM erp_catalog_links WHERE updated_utc = ?",
                                          {run["created_utc"]}),
            5);
}

TEST_F(CatalogImportTest, LinkedProductsAreRefreshedOnlyWhenAskedAndNeverBySku) {
  auto& db = store().database();
  // A local product with no link, holding stock 7. Its SKU is what the ERP record PROD_LOCAL will
  // collide with below.
  db.run("INSERT INTO products (id, sku, name, price_cents, stock) VALUES ('local-1', 'LOCAL-SKU', 'Local', 500, 7)");
  const std::string localBefore = Json(db.queryOne("SELECT * FROM products WHERE id = 'local-1'").value()).dump();

  // A code equal to an unlinked local SKU: a conflict on every import, the row unchanged.
  EXPECT_EQ(import({}, {catalogProduct("PROD_LOCAL", "LOCAL-SKU"), catalogProduct("PROD_0001", "A-1", 2)}),
            counts({{"products_added", 1}, {"conflicts", 1}}));
  // A SKU collision is a conflict even with updateLinked, because an unlinked local product is
  // never adopted by SKU. The dump comparison after this shows the row was left untouched.
  EXPECT_EQ(import({}, {catalogProduct("PROD_LOCAL", "LOCAL-SKU")}, true), counts({{"conflicts", 1}}));
  EXPECT_EQ(Json(db.queryOne("SELECT * FROM products WHERE id = 'local-1'").value()).dump(), localBefore);

  // The operator set stock and switched it off; the ERP renamed and repriced it.
  db.run("UPDATE products SET stock = 9, active = 0 WHERE sku = 'A-1'");
  Json renamed = catalogProduct("PROD_0001", "A-1b", 3.5, {{"barcode", "7891234567895"}, {"ncm", "1234"}});
  renamed["name"] = "Novo nome";
  // Without updateLinked, a linked product is counted as skipped and keeps its local name, price
  // and SKU.
  EXPECT_EQ(import({}, {renamed}), counts({{"products_skipped", 1}}));
  EXPECT_EQ(productBySku("A-1").value()["name"], "Produto A-1");
  // With updateLinked the linked row takes the new name, the price 3.5 as 350 cents, the SKU A-1b
  // and ncm 1234. The stock of 9 and active 0 that the operator set survive the rewrite.
  EXPECT_EQ(import({}, {renamed}, true), counts({{"products_updated", 1}}));
  const Json updated = productBySku("A-1b").value();
  EXPECT_EQ(updated["name"], "Novo nome");
  EXPECT_EQ(updated["price_cents"], 350);
  EXPECT_EQ(updated["barcode"], "7891234567895");
  EXPECT_EQ(updated["ncm"], "1234");
  EXPECT_EQ(updated["stock"], 9);
  EXPECT_EQ(updated["active"], 0);

  // The code now belongs to another local product: conflict.
  Json taken = renamed;
  taken["code"] = "LOCAL-SKU";
  // A rename onto a SKU that another local row holds would produce two rows with one SKU, so it is
  // a conflict and both rows stay as they were.
  EXPECT_EQ(import({}, {taken}, true), counts({{"conflicts", 1}}));

  // Deleted locally: a conflict on every later import; the link stays.
  db.run("DELETE FROM products WHERE sku = 'A-1b'");
  // Once the local row is deleted, the link still points at it. Both modes report a conflict
  // instead of adding the product again, and the link count for PROD_0001 stays at 1.
  EXPECT_EQ(import({}, {renamed}, true), counts({{"conflicts", 1}}));
  EXPECT_EQ(import({}, {renamed}), counts({{"conflicts", 1}}));
  EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM erp_catalog_links WHERE erp_id = 'PROD_0001'"), 1);
}

TEST_F(CatalogImportTest, ClientsAreMatchedByTheirDocumentDigitsAndKeepTheirLocalTexts) {
  auto& db = store().database();
  // The stored documents carry dots, spaces, a tab and a slash. Matching compares only their
  // digits, so c-dots is 12345678909, c-tab is 98765432100, and the two twins share 11111111111.
  db.run(
      "INSERT INTO clients (id, name, document, phone) VALUES ('c-dots', 'Local Pontos', ' 123.456.789-09 ', '1'), "
      "('c-tab', 'Local Tab', '987\t654/321 00', '2'), ('c-twin1', 'Gêmeo 1', '11111111111', ''), "
      "('c-twin2', 'Gêmeo 2', '111.111.111-11', '')");
  const Json address{{"logradouro", "Rua A"}, {"numero", "10"}, {"cidade", "Campinas"}, {"uf", "sp"},
                     {"cep", "13010-000"}, {"codigo_municipio_ibge", "3509502"}};
  // Trace: CLI_00001 and CLI_00002 match c-dots and c-tab and count as skipped. CLI_00003 matches
  // c-dots again after CLI_00001 linked it, CLI_00004 matches both twins, CLI_00005 has a 13-digit
  // document, and CLI_00008 has a 251-character name; these 4 are conflicts. CLI_00006 and the
  // null-document CLI_00007 are added. The two records carrying an address are counted as fiscal
  // addresses.
  const Json result = import({catalogClient("CLI_00001", "ERP Pontos", "123.456.789-09", address),
                              catalogClient("CLI_00002", "ERP Tab", "98765432100"),
                              catalogClient("CLI_00003", "ERP Mesmo CPF", "12345678909"),  // C is now linked
                              catalogClient("CLI_00004", "ERP Gêmeo", "11111111111"),      // two local clients
                              catalogClient("CLI_00005", "ERP Treze", "1234567890123"),
                              catalogClient("CLI_00006", "Novo Cliente", "11.222.333/0001-81", address),
                              catalogClient("CLI_00007", "Sem Documento", nullptr),
                              catalogClient("CLI_00008", std::string(251, 'n'), "")},
                             {}, true);
  EXPECT_EQ(result,
            counts({{"clients_added", 2}, {"clients_skipped", 2}, {"conflicts", 4}, {"clients_fiscal_addresses", 2}}));
  // Matched clients keep their local texts even with updateLinked.
  EXPECT_EQ(db.queryValue("SELECT name FROM clients WHERE id = 'c-dots'"), "Local Pontos");
  EXPECT_EQ(db.queryValue("SELECT local_id FROM erp_catalog_links WHERE erp_id = 'CLI_00001'"), "c-dots");
  EXPECT_EQ(db.queryValue("SELECT local_id FROM erp_catalog_links WHERE erp_id = 'CLI_00002'"), "c-tab");
  const Json fresh = db.queryOne("SELECT * FROM clients WHERE name = 'Novo Cliente'").value();
  EXPECT_EQ(fresh["document"], "11222333000181");
  EXPECT_EQ(fresh["active"], 1);
  // The address is normalised as it is merged: the state goes to upper case, the postcode keeps
  // only its digits, and codigo_municipio_ibge lands in the `ibge` field.
  const Json fiscal = PdvClientFiscalData::lookup(db, {fresh["id"].get<std::string>(), ""});
  EXPECT_EQ(fiscal["logradouro"], "Rua A");
  EXPECT_EQ(fiscal["uf"], "SP");
  EXPECT_EQ(fiscal["cep"], "13010000");
  EXPECT_EQ(fiscal["ibge"], "3509502");
  EXPECT_EQ(PdvClientFiscalData::lookup(db, {"c-dots", ""})["cidade"], "Campinas");

  // Linked clients: skipped (addresses still merged) or rewritten by an administrator.
  Json moved = catalogClient("CLI_00001", "ERP Renomeado", "12345678909", {{"logradouro", "Rua B"}});
  // The add-only import leaves the linked client's texts alone but still merges the new street
  // into its fiscal data. That is why clients_fiscal_addresses counts 1 beside the skip.
  EXPECT_EQ(import({moved}, {}), counts({{"clients_skipped", 1}, {"clients_fiscal_addresses", 1}}));
  EXPECT_EQ(db.queryValue("SELECT name FROM clients WHERE id = 'c-dots'"), "Local Pontos");
  EXPECT_EQ(PdvClientFiscalData::lookup(db, {"c-dots", ""})["logradouro"], "Rua B");
  EXPECT_EQ(import({moved}, {}, true), counts({{"clients_updated", 1}, {"clients_fiscal_addresses", 1}}));
  // With updateLinked the name is rewritten and the document is stored as the record's digits,
  // replacing the local formatted text.
  EXPECT_EQ(Json(db.queryOne("SELECT name, document FROM clients WHERE id = 'c-dots'").value()),
            (Json{{"name", "ERP Renomeado"}, {"document", "12345678909"}}));
}

TEST_F(CatalogImportTest, RefusalsWriteNothing) {
  const std::string empty = contents();
  // The tenant is checked before any table is touched.
  EXPECT_EQ(failure([&] {
              ErpCatalogSyncProduction::importCatalog(store(), {}, {catalogProduct("PROD_0001", "A-1")}, "EMPRESA", false);
            }),
            "Empresa ERP inválida.");
  EXPECT_EQ(count("erp_catalog_links"), 0);
  EXPECT_FALSE(store().database().queryOne("SELECT 1 FROM sqlite_master WHERE name = 'erp_catalog_links'"));
  // 20,001 copies of one record. The size limit is what refuses them, before any of the copies
  // could become a duplicate-id conflict, and it applies to clients and products each.
  std::vector<Json> tooMany(ErpCatalogSyncProduction::kMaxRecords + 1, catalogProduct("PROD_0001", "A-1"));
  EXPECT_EQ(failure([&] { import({}, tooMany); }), "Catálogo maior que o limite de sincronização.");
  EXPECT_EQ(failure([&] { import(tooMany, {}); }), "Catálogo maior que o limite de sincronização.");
  // Rewriting linked rows is an administrator's act.
  EXPECT_EQ(failure([&] {
              ErpCatalogSyncProduction::importCatalog(store(), {}, {catalogProduct("PROD_0001", "A-1")}, kCatalogTenant, true,
                                                      cashier);
            }),
            "Acesso negado: Alterar configurações fiscais e gerais.");
  // With updateLinked and no operator id, the permission check finds no operator and refuses with
  // the operator text.
  EXPECT_EQ(failure([&] {
              ErpCatalogSyncProduction::importCatalog(store(), {}, {catalogProduct("PROD_0001", "A-1")}, kCatalogTenant, true);
            }),
            "Operador inativo ou não encontrado.");
  EXPECT_EQ(count("products"), 0);
  EXPECT_EQ(count("erp_catalog_sync_runs"), 0);
}

TEST_F(CatalogImportTest, ALocalRowLinkedToAnotherErpRecordRollsTheWholeImportBack) {
  // A link table of an older make, without the uniqueness of local ids, holding two
  // ERP records for one local product.
  auto& db = store().database();
  // A link table made without uniqueness on local ids, so two ERP records can point at local-1.
  // Creating it here comes first so that _ensure finds it already present.
  db.exec(
      "CREATE TABLE erp_catalog_links (tenant TEXT NOT NULL, kind TEXT NOT NULL, erp_id TEXT NOT NULL, "
      "local_id TEXT NOT NULL, updated_utc TEXT NOT NULL, PRIMARY KEY (tenant, kind, erp_id))");
  db.run("INSERT INTO products (id, sku, name, price_cents) VALUES ('local-1', 'L-1', 'Local', 100)");
  db.run(
      "INSERT INTO erp_catalog_links VALUES ('EMPRESA_01', 'product', 'PROD_0000', 'local-1', 'x'), "
      "('EMPRESA_01', 'product', 'PROD_0001', 'local-1', 'x')");
  // Both tables are made before the dump, so `before` already lists every table the import writes.
  // Otherwise the comparison could pass only because a table was missing.
  ErpCatalogSyncProduction::_ensure(db);
  PdvClientFiscalData::ensure(db);
  const std::string before = contents();
  // The client and PROD_0002 come ahead of the bad product in the same import. An unchanged dump
  // therefore shows that rows written earlier in the transaction were rolled back along with it.
  EXPECT_EQ(failure([&] {
              import({catalogClient("CLI_00001", "Novo", "")}, {catalogProduct("PROD_0002", "A-2"), catalogProduct("PROD_0001", "L-1")});
            }),
            "Cadastro local vinculado a outro registro ERP.");
  EXPECT_EQ(contents(), before);
}

// ---- previews and syncs against the fake ERP ----

class CatalogSyncTest : public ErpStoreTest {
 protected:
  static Json scenario(const Json& catalog) {
    Json s = linkScenario();
    s["catalog"] = catalog;
    return s;
  }
  // Storing the journal length after linking makes requested() report only the requests that the
  // test's own calls cause.
  void linkWith(const Json& s) {
    link(s);
    _linkRequests = fake->journal().size();
  }
  // The paths of the requests after the link.
  std::vector<std::string> requested() {
    std::vector<std::string> out;
    const auto all = fake->journal();
    for (size_t i = _linkRequests; i < all.size(); ++i) out.push_back(all[i]["target"].get<std::string>());
    return out;
  }
  // Each call builds a new ErpCatalogRoutes over the shared bridge. An operatorId of std::nullopt
  // with updateLinked false is the add-only path that needs no permission.
  Json sync(const std::optional<std::string>& operatorId, bool updateLinked = true) {
    ErpCatalogRoutes::CatalogSyncOptions options;
    options.updateLinked = updateLinked;
    options.operatorId = operatorId;
    return ErpCatalogRoutes(*bridge()).synchronizeCatalog(options);
  }
  Json value(const std::string& sql) { return store().database().queryValue(sql); }
  Json tableCount(const std::string& table) {
    if (!store().database().queryOne("SELECT 1 FROM sqlite_master WHERE name = ?", {table})) return 0;
    return value("SELECT COUNT(*) FROM " + table);
  }

  size_t _linkRequests = 0;
};

TEST_F(CatalogSyncTest, ThreePagesOfProductsAreImportedInOneRun) {
  Json products = Json{{"count", 250}};
  // 250 products served in pages of 100 are read as pages 1, 2 and 3 (100, 100 and 50 items). The
  // second client has no phone and is still added.
  linkWith(scenario({{"products", products},
                     {"clients", Json::array({catalogClient("CLI_00001", "Cliente Um", "123.456.789-09"),
                                              {{"id", "CLI_00002"}, {"name", "Texto"}, {"document", "98765432100"}}})}}));
  const Json result = sync(admin);
  EXPECT_EQ(result["products_added"], 250);
  EXPECT_EQ(result["clients_added"], 2);
  EXPECT_EQ(result["conflicts"], 0);
  EXPECT_EQ(result["photos_added"], 0);
  EXPECT_EQ(tableCount("erp_catalog_sync_runs"), 1);
  EXPECT_EQ(value("SELECT price_cents FROM products WHERE sku = 'ERP-000019'"), 1999);
  const auto paths = requested();
  const std::string status = "/api/gestao/sorvane/v1/status?empresa=EMPRESA_01&terminal=CX-01";
  auto page = [](const std::string& path, int n) {
    return path + "?empresa=EMPRESA_01&page=" + std::to_string(n) + "&terminal=CX-01";
  };
  // The order the test requires is two status calls, then the three catalogue pages, then one more
  // status call before the single clients page.
  EXPECT_EQ(paths, (std::vector<std::string>{status, status, page(kCatalogPath, 1), page(kCatalogPath, 2),
                                             page(kCatalogPath, 3), status, page(kClientsPath, 1)}));
  // The second run finds every record linked.
  const Json again = sync(std::nullopt, false);
  EXPECT_EQ(again["products_skipped"], 250);
  EXPECT_EQ(again["clients_skipped"], 2);
  EXPECT_EQ(again["products_added"], 0);
}

TEST_F(CatalogSyncTest, APageThatBreaksTheRulesRefusesTheWholeImport) {
  std::vector<Json> repeated;
  for (int i = 1; i <= 150; ++i) {
    char id[32];
    // With pages of 100, item 120 lies on page 2 (items 101 to 150). Giving it the id PROD_0007
    // from page 1 puts the repeat across a page boundary, not within one page.
    std::snprintf(id, sizeof id, "PROD_%04d", i == 120 ? 7 : i);  // page 2 repeats an id of page 1
    repeated.push_back(catalogProduct(id, "C-" + std::to_string(i)));
  }
  std::vector<Json> numeric{catalogProduct("PROD_0001", "C-1")};
  numeric[0]["id"] = 12345678;
  struct Case {
    const char* name;
    Json catalog;
    const char* message;
  };
  // A repeated id, a non-text id and a non-object item all share one refusal text. A next_page
  // that skips ahead or comes as text is bad paging. A page declaring 50 per page, another company
  // or non-list items is inconsistent. A 101-item page is out of bounds. The clients read follows
  // the same repeat rule.
  const Case cases[] = {
      {"repeated id", {{"products", repeated}}, "Catálogo ERP inválido ou ID repetido entre páginas."},
      {"numeric id", {{"products", numeric}}, "Catálogo ERP inválido ou ID repetido entre páginas."},
      {"item not an object", {{"products", Json::array({"PROD_0001"})}},
       "Catálogo ERP inválido ou ID repetido entre páginas."},
      {"next page skips", {{"products", {{"count", 250}}}, {"overrides", {{"catalogo", {{"1", {{"next_page", 3}}}}}}}},
       "Paginação ERP inconsistente."},
      {"next page as text", {{"products", {{"count", 150}}}, {"overrides", {{"catalogo", {{"1", {{"next_page", "2"}}}}}}}},
       "Paginação ERP inconsistente."},
      {"per page 50", {{"products", {{"count", 10}}}, {"per_page", 50}}, "Catálogo ERP inconsistente."},
      {"other company", {{"products", {{"count", 10}}}, {"overrides", {{"catalogo", {{"1", {{"company", "OUTRA_EMPRESA"}}}}}}}},
       "Catálogo ERP inconsistente."},
      {"items not a list", {{"overrides", {{"catalogo", {{"1", {{"items", {{"id", "x"}}}}}}}}}}, "Catálogo ERP inconsistente."},
      {"101 items", {{"products", {{"count", 101}}}, {"page_size", 101}}, "Página fora do limite."},
      {"clients page repeats", {{"clients", {{"count", 150}}}, {"overrides", {{"clientes", {{"2", {{"items", Json::array({catalogClient("CLIERP_000001", "X", "")})}}}}}}}},
       "Catálogo ERP inválido ou ID repetido entre páginas."},
  };
  bool linked = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the first case links the terminal. Later cases restart the fake with their own
    // catalogue and keep that link, so each refusal is tested on a linked terminal.
    if (!linked) linkWith(scenario(c.catalog));
    else startFake(scenario(c.catalog));
    linked = true;
    EXPECT_EQ(failure([&] { sync(admin); }), c.message);
    // Each refusal happens before anything is written, so no product, client or run table gets a
    // row from these cases.
    EXPECT_EQ(tableCount("products"), 0);
    EXPECT_EQ(tableCount("clients"), 0);
    EXPECT_EQ(tableCount("erp_catalog_sync_runs"), 0);
  }
}

TEST_F(CatalogSyncTest, AnEmptyCatalogueStillLeavesARunRecord) {
  linkWith(scenario(Json::object()));
  // An empty catalogue previews as an empty list, yet the sync still writes one run record whose
  // totals are 0. The sync result is the import counters plus photos_added.
  EXPECT_TRUE(ErpCatalogRoutes(*bridge()).previewCatalog("produtos").empty());
  Json expected = ErpCatalogSyncProduction::counters();
  expected["photos_added"] = 0;
  EXPECT_EQ(sync(admin), expected);
  EXPECT_EQ(value("SELECT products_added + clients_added + conflicts FROM erp_catalog_sync_runs"), 0);
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).previewCatalog("fornecedores"); }), "Consulta não permitida.");
}

TEST_F(CatalogSyncTest, FlagsLinkAndPermissionComeBeforeAnyRequest) {
  linkWith(scenario({{"products", {{"count", 3}}}}));
  // A cashier may not rewrite linked rows: refused before any request.
  EXPECT_EQ(failure([&] { sync(cashier); }), "Acesso negado: Alterar configurações fiscais e gerais.");
  EXPECT_TRUE(requested().empty());
  // The multi-till flag alone: previews work, the sync does not.
  setFlags(false, true);
  EXPECT_EQ(ErpCatalogRoutes(*bridge()).previewCatalog("produtos").size(), 3u);
  const size_t afterPreview = requested().size();
  // Previews still work under these flags, but the sync refuses without adding a request to the
  // journal.
  EXPECT_EQ(failure([&] { sync(admin); }), "Integracao ERP nao foi habilitada neste terminal.");
  EXPECT_EQ(requested().size(), afterPreview);
  setFlags(true, false);
  store().database().run("DELETE FROM erp_link");
  // With the erp_link row deleted, both the sync and the preview refuse with their own texts and
  // send no request.
  EXPECT_EQ(failure([&] { sync(admin); }), "Vincule o ERP antes de sincronizar.");
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).previewCatalog("clientes"); }), "Terminal não vinculado.");
  EXPECT_EQ(requested().size(), afterPreview);
  EXPECT_EQ(tableCount("products"), 0);
}

TEST_F(CatalogSyncTest, TheAutomaticImportKeepsLocalNamesAndTheAdministratorsImportAppliesThem) {
  linkWith(scenario({{"products", {{"count", 2}}}, {"clients", {{"count", 1}}}}));
  // The automatic, add-only import adds the records under the fake's first names.
  sync(std::nullopt, false);
  ASSERT_EQ(value("SELECT name FROM products WHERE sku = 'ERP-000001'"), "Produto ERP 1");
  // The ERP renamed everything.
  startFake(scenario({{"products", {{"count", 2}, {"name_suffix", " (novo)"}}},
                      {"clients", {{"count", 1}, {"name_suffix", " (novo)"}}}}));
  // The renamed records are linked now, so the add-only import skips them and the local names
  // stay. Only the administrator's import below applies the new names to products and clients.
  EXPECT_EQ(sync(std::nullopt, false)["products_skipped"], 2);
  EXPECT_EQ(value("SELECT name FROM products WHERE sku = 'ERP-000001'"), "Produto ERP 1");
  EXPECT_EQ(value("SELECT name FROM clients"), "Cliente ERP 1");
  const Json applied = sync(admin);
  EXPECT_EQ(applied["products_updated"], 2);
  EXPECT_EQ(applied["clients_updated"], 1);
  EXPECT_EQ(value("SELECT name FROM products WHERE sku = 'ERP-000001'"), "Produto ERP 1 (novo)");
  EXPECT_EQ(value("SELECT name FROM clients"), "Cliente ERP 1 (novo)");
}

TEST_F(CatalogSyncTest, ThePageCheckerTakesTheRoutesEchoAndPageRules) {
  // Page 2 of this 120-product catalogue reports itself as page 5, so a rule that requires the
  // page number to be echoed refuses the read.
  linkWith(scenario({{"products", {{"count", 120}}}, {"overrides", {{"catalogo", {{"2", {{"page", 5}}}}}}}}));
  ErpPageRule rule;
  rule.perPage = 100;
  rule.pageEchoed = true;
  rule.inconsistent = "inconsistente";
  rule.pageTooLarge = "grande";
  rule.badItem = "item";
  rule.badPaging = "paginação";
  rule.tooManyPages = "páginas demais";
  const std::map<std::string, std::string> query{{"empresa", kCatalogTenant}, {"terminal", "CX-01"}};
  EXPECT_EQ(failure([&] { bridge()->readPages(kCatalogPath, query, rule); }), "inconsistente");
  rule.pageEchoed = false;
  EXPECT_EQ(bridge()->readPages(kCatalogPath, query, rule).size(), 120u);
  // 120 items need 2 pages, so maxPages 1 makes the read stop with the too-many-pages text.
  rule.maxPages = 1;
  EXPECT_EQ(failure([&] { bridge()->readPages(kCatalogPath, query, rule); }), "páginas demais");
  rule.maxPages = 200;
  // With this echo predicate set, the read is refused with the inconsistent text, even with
  // maxPages back at 200.
  rule.echo = [](const Json& answer) { return answer.value("read_only", false) == false; };
  EXPECT_EQ(failure([&] { bridge()->readPages(kCatalogPath, query, rule); }), "inconsistente");
}

// The process's peak resident memory from now on: peakResidentBytes() after
// resetPeakResident() (Linux; without the reset, the peak since the process started).
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }
std::size_t peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return SIZE_MAX;
}

TEST_F(CatalogSyncTest, APagedReadHoldingMoreThanItsBoundIsRefusedWithTheRoutesText) {
  // Pages of 100 products of about 39,000 characters each: nearly 4 MB a page.
  linkWith(scenario({{"products", {{"count", 5000}, {"pad", 39000}}}}));
  ErpPageRule rule;
  rule.inconsistent = "inconsistente";
  rule.tooManyPages = "acima do limite seguro";
  // 10 MiB is 10,485,760 bytes. Two pages of about 3.9 MB come to about 7.8 MB, and the third
  // brings the total to about 11.7 MB, past the bound. The test expects the read to stop right
  // there.
  rule.maxBytes = 10u << 20;
  const std::map<std::string, std::string> query{{"empresa", kCatalogTenant}, {"terminal", "CX-01"}};
  const auto pagesAsked = [&] {
    size_t n = 0;
    for (const auto& target : requested()) n += target.rfind(kCatalogPath, 0) == 0;
    return n;
  };
  resetPeakResident();
  EXPECT_EQ(failure([&] { bridge()->readPages(kCatalogPath, query, rule); }), "acima do limite seguro");
  // The 100 MiB is headroom for the rest of the process. The check shows that the refused pages
  // were not all held at once.
  EXPECT_LT(peakResidentBytes(), rule.maxBytes + (100u << 20));
  // The third page passed the bound: no fourth was asked.
  EXPECT_EQ(pagesAsked(), 3u);

  // Two such pages fit.
  startFake(scenario({{"products", {{"count", 200}, {"pad", 39000}}}}));
  // After startFake, only the requests from this point on belong to this read.
  _linkRequests = fake->journal().size();
  EXPECT_EQ(bridge()->readPages(kCatalogPath, query, rule).size(), 200u);

  // The routes' own rules bound their reads at 64 MiB: the catalogue preview of 50 such
  // pages (about 200 MB) stops with its text, the process holding well under that.
  startFake(scenario({{"products", {{"count", 5000}, {"pad", 39000}}}}));
  _linkRequests = fake->journal().size();
  resetPeakResident();
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).previewCatalog("produtos"); }),
            "Catálogo acima do limite seguro de prévia (20000 registros).");
  // 64 MiB is 67,108,864 bytes, which about 17 pages of 3.9 MB cross. So the preview is expected
  // to stop within the first 20 of the 50 pages, with its own record-limit text.
  EXPECT_LT(peakResidentBytes(), (64u << 20) + (100u << 20));
  EXPECT_LT(pagesAsked(), 20u);
}

// ---- pdvctl erp preview / catalog-sync / catalog-auto / client-addresses, and crashes ----

class CatalogPdvctlTest : public erp_testing::ErpPdvctlTestOf<CatalogSyncTest> {
 protected:
  // Like linkWith, this keeps the requests made while linking through pdvctl out of requested().
  void linkThroughPdvctl(const Json& s) {
    ErpPdvctlTestOf::linkThroughPdvctl(s);
    _linkRequests = fake->journal().size();
  }
  static size_t filesIn(const std::filesystem::path& folder) {
    size_t n = 0;
    std::error_code error;
    // The error_code form of the iterator ends the count at the first error instead of throwing,
    // so a folder that is missing counts 0.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++n;
    return n;
  }
};

TEST_F(CatalogPdvctlTest, TheCatalogueActionsThroughPdvctl) {
  linkThroughPdvctl(scenario({{"products", {{"count", 120}}}, {"clients", {{"count", 2}}}}));
  EXPECT_EQ(run({"action=preview", "kind=produtos"})["count"], 120);
  // An unknown preview kind makes pdvctl fail, and its JSON carries the refusal text under
  // `error`.
  EXPECT_EQ(run({"action=preview", "kind=outros"}, 1)["error"], "Consulta não permitida.");
  // A cashier's import that would rewrite linked rows: refused before any request.
  const size_t before = requested().size();
  EXPECT_EQ(run({"action=catalog-sync", "actor=" + cashier}, 1)["error"],
            "Acesso negado: Alterar configurações fiscais e gerais.");
  EXPECT_EQ(requested().size(), before);
  const Json synced = run({"action=catalog-sync", "actor=" + admin});
  EXPECT_EQ(synced["counters"]["products_added"], 120);
  EXPECT_EQ(synced["counters"]["clients_added"], 2);
  EXPECT_EQ(run({"action=catalog-sync", "update-linked=0"})["counters"]["products_skipped"], 120);

  // While automatic import is off, mode=run does nothing and reports counters as null.
  EXPECT_EQ(run({"action=catalog-auto", "mode=run"}), (Json{{"ok", true}, {"ran", false}, {"counters", nullptr}}));
  EXPECT_EQ(run({"action=catalog-auto", "mode=on"})["enabled"], true);
  const Json automatic = run({"action=catalog-auto", "mode=run"});
  EXPECT_EQ(automatic["ran"], true);
  // The automatic run is add-only, so everything the administrator imported above is skipped.
  EXPECT_EQ(automatic["counters"]["products_skipped"], 120);
  EXPECT_EQ(run({"action=catalog-auto", "mode=off"})["enabled"], false);
  setFlags(false, true);
  EXPECT_EQ(run({"action=catalog-auto", "mode=on"}, 1)["error"], "A integração ERP não está configurada.");
  setFlags(true, false);

  const Json addresses = run({"action=client-addresses"});
  // The address sync receives both clients and skips both.
  EXPECT_EQ(addresses["counters"]["clients_received"], 2);
  EXPECT_EQ(addresses["counters"]["clients_skipped"], 2);
}

TEST_F(CatalogPdvctlTest, AnImportKilledAnywhereLeavesAllOrNothing) {
  linkThroughPdvctl(scenario({{"products", {{"count", 5000}}}, {"clients", {{"count", 50}}}}));
  auto footprint = [&] {
    auto& d = store().database();
    return Json::array({d.queryValue("SELECT COUNT(*) FROM products"), d.queryValue("SELECT COUNT(*) FROM clients"),
                        d.queryValue("SELECT COUNT(*) FROM erp_catalog_links"),
                        d.queryValue("SELECT COUNT(*) FROM erp_catalog_sync_runs")});
  };
  auto reset = [&] {
    auto& d = store().database();
    for (const char* table : {"products", "clients", "erp_catalog_links", "erp_catalog_sync_runs",
                              "pdv_client_fiscal_data"})
      d.run(std::string("DELETE FROM ") + table);
  };
  // Two whole runs (the first also makes the tables) tell how many statement events an
  // import of this catalogue has.
  const Json none = Json::array({0, 0, 0, 0});
  // The full import of this catalogue is 5000 products, 50 clients, 5050 links (one for each
  // record) and one run record.
  const Json all = Json::array({5000, 50, 5050, 1});
  int64_t events = 0;
  // The first run also creates the tables. The second gives the statement-event count of a run on
  // existing tables, which is the count the kill points below are taken from.
  for (int i = 0; i < 2; ++i) {
    const Json whole = run({"action=catalog-sync", "update-linked=0", "crash_at=1000000000"});
    ASSERT_EQ(whole["counters"]["products_added"], 5000);
    events = whole["events"].get<int64_t>();
    EXPECT_EQ(footprint(), all);
    reset();
  }
  // More than four events per product is checked so that the kill points chosen from `events` fall
  // deep inside the work.
  ASSERT_GT(events, 5000 * 4);

  int killed = 0;
  // The kill points cover the first statements, the middle and the last few, up to the final
  // event. The commit is somewhere among them, so both empty and complete results are exercised.
  for (const int64_t at : {int64_t{1}, int64_t{2}, int64_t{41}, events / 4, events / 2 + 1, 3 * events / 4,
                           events - 41, events - 4, events - 3, events - 2, events - 1, events}) {
    SCOPED_TRACE(at);
    const auto r = ctl({"action=catalog-sync", "update-linked=0", "crash_at=" + std::to_string(at)});
    if (r.signal == SIGKILL) ++killed;
    EXPECT_EQ(store().database().queryValue("PRAGMA integrity_check"), "ok");
    const Json after = footprint();
    // After each kill the database must pass integrity_check and hold either nothing or the whole
    // import, never part of it. A kill after the commit leaves everything, which is cleared before
    // the next point.
    EXPECT_TRUE(after == none || after == all) << after.dump();
    if (after == all) reset();
    if (HasFatalFailure()) return;
  }
  // killed must reach 12, so the process was killed at every one of the 12 points, including the
  // last event.
  EXPECT_EQ(killed, 12);
  // The next run imports everything once; the one after finds it all linked.
  EXPECT_EQ(run({"action=catalog-sync", "update-linked=0"})["counters"]["products_added"], 5000);
  EXPECT_EQ(footprint(), all);
  const Json again = run({"action=catalog-sync", "update-linked=0"})["counters"];
  EXPECT_EQ(again["products_added"], 0);
  EXPECT_EQ(again["products_skipped"], 5000);
  // A second run adds nothing and skips all 5000, but it still writes its own run record, which
  // makes two.
  EXPECT_EQ(footprint()[3], 2);
}

TEST_F(CatalogPdvctlTest, APictureDownloadKilledMidBodyLeavesNoPartialFile) {
  const std::string held = "/api/files/produtos/PRODERP_000001/foto.png";
  Json s = scenario({{"products", {{"count", 3}, {"photos", true}}}});
  // The fake holds this picture's body for 120 seconds after starting it, so the download can be
  // caught midway.
  s["pictures"] = Json{{held, {{"hold_ms", 120000}, {"bytes", 5000}}}};
  linkThroughPdvctl(s);
  const std::filesystem::path downloads = ErpProductPhotoSyncProduction::downloadFolder();

  reopen();
  contract::ChildOptions options;
  options.environment["APPDATA"] = appData.path().string();
  contract::ChildProcess sync((testkit::binDir() / "pdvctl").string(),
                              arguments({"action=catalog-sync", "update-linked=0"}), options);
  ASSERT_TRUE(sync.started());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  auto asked = [&] {
    for (const auto& target : requested())
      if (target == held) return true;
    return false;
  };
  while ((!asked() || filesIn(downloads) == 0) && std::chrono::steady_clock::now() < deadline) sync.readOutput(20);
  ASSERT_TRUE(asked());
  ASSERT_EQ(filesIn(downloads), 1u);
  // The negative pid sends SIGKILL to the whole process group of pdvctl.
  ASSERT_EQ(::kill(-sync.pid(), SIGKILL), 0);
  EXPECT_EQ(sync.finish(std::chrono::steady_clock::now() + std::chrono::seconds(30)).signal, SIGKILL);
  // A partial picture exists only in the download folder; the images folder gets nothing until a
  // download is complete.
  EXPECT_EQ(filesIn(ProductStore::productImagesFolder()), 0u);

  // The next run: the held picture times out, the other two are stored whole, and the
  // partial file of the killed run is gone.
  const Json next = run({"action=catalog-sync", "update-linked=0", "body-ms=1500"});
  EXPECT_EQ(next["counters"]["photos_added"], 2);
  EXPECT_EQ(filesIn(downloads), 0u);
  EXPECT_EQ(filesIn(ProductStore::productImagesFolder()), 2u);
  for (const Json& row : store().database().query("SELECT image_path FROM products WHERE image_path <> ''"))
    EXPECT_EQ(std::filesystem::file_size(row["image_path"].get<std::string>()), 100u);
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM products WHERE image_path = ''"), 1);
}

}  // namespace
}  // namespace velmora
