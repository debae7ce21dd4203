#include "app/common/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/common/json_fields.h"
#include "app/history/pdv_reports_service.h"
#include "app/nfe55/pdv_nfe55_client_chooser_model.h"
#include "app/registers/pdv_aux_cadastros_store.h"
#include "app/registers/seller_store.h"
#include "app/store/operator_store.h"
#include "app/store/product_store.h"
#include "app/store/store_testing.h"

using namespace velmora;

namespace {

// Names as a Brazilian reads them in a list; stored in another order, each list must give
// them back in this one (a byte order puts "açúcar", "ção", "Éclair" and "Óleo de Soja"
// after "Zíper"; SQLite's NOCASE puts them after "zebra").
const std::vector<std::string> kBrazilianOrder = {"Abacaxi", "Açaí",         "açúcar",   "Ângela", "ção",
                                                  "Éclair",  "Óleo de Soja", "Sabonete", "zebra",  "Zíper"};
const std::vector<std::string> kStoredOrder = {"Zíper",    "Óleo de Soja", "zebra",  "ção",  "Ângela",
                                               "Sabonete", "Éclair",       "açúcar", "Açaí", "Abacaxi"};

TEST(NameOrder, FoldsAccentsAndCaseThenTheStoredTextDecides) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const std::vector<Case> cases = {
      {"Óleo de Soja", "Sabonete", -1},
      {"Éclair", "Ética", -1},
      {"ção", "cebola", -1},           // "cao"
      {"açúcar", "Açaí", 1},           // "acucar" after "acai"
      {"Zíper", "zebra", 1},           // "ziper"
      {"Ângela", "Ana", 1},            // "angela" after "ana"
      {"Óleo", "oleo de soja", -1},    // a folded name before the longer ones it begins
      {"Muñoz", "Munoz", 1},           // the same folded: "M","u","ñ" after "n" in bytes
      {"Sabonete", "sabonete", -1},    // the same folded: capitals first (bytes)
      {"e\xcc\x81tica", "Ética", -1},  // a combining accent folds like the composed letter (then bytes)
      {"Sabonete", "Sabonete", 0},
      {"", "a", -1},
      {"Produto 10", "Produto 9", -1},  // digits one by one
      {"a\xff", "a\xc3\xa9", 1},        // an invalid byte after every letter
  };
  // The folded keys of the lists sorted in memory agree with the collation.
  auto byKeys = [](std::string_view a, std::string_view b) {
    std::string x, y;
    appendNameOrderKey(a, x);
    appendNameOrderKey(b, y);
    const int c = x != y ? x.compare(y) : a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareNames(c.a, c.b), c.expected) << c.a << " / " << c.b;
    EXPECT_EQ(compareNames(c.b, c.a), -c.expected) << c.b << " / " << c.a;
    EXPECT_EQ(byKeys(c.a, c.b), c.expected) << c.a << " / " << c.b;
  }
  std::vector<std::string> sorted = kStoredOrder;
  std::sort(sorted.begin(), sorted.end(), nameLess);
  EXPECT_EQ(sorted, kBrazilianOrder);
  const std::vector<uint32_t> order = nameOrder(
      kStoredOrder.size(), [](size_t i) -> std::string_view { return kStoredOrder[i]; },
      [](size_t) { return std::string_view(); });
  sorted.clear();
  for (uint32_t i : order) sorted.push_back(kStoredOrder[i]);
  EXPECT_EQ(sorted, kBrazilianOrder);
}

// The names of `rows` (field `key`) that are in the table, in the order given.
std::vector<std::string> tableNames(const std::vector<std::string>& names) {
  const std::set<std::string> known(kBrazilianOrder.begin(), kBrazilianOrder.end());
  std::vector<std::string> out;
  for (const std::string& name : names)
    if (known.count(name)) out.push_back(name);
  return out;
}

std::vector<std::string> namesOf(const std::vector<Json>& rows, const char* key = "name") {
  std::vector<std::string> names;
  for (const Json& row : rows) names.push_back(jsonFieldText(row, key));
  return tableNames(names);
}

class NameListsTest : public store_testing::StaffedStoreTest {};

// Every list and picker ordered by a name, read through its service.
TEST_F(NameListsTest, EveryNameListGivesTheBrazilianOrder) {
  auto& db = store().database();
  int n = 0;
  for (const std::string& name : kStoredOrder) {
    const std::string i = std::to_string(++n);
    ProductStore::ProductFields f;
    f.sku = "P" + i;
    f.name = name;
    f.priceCents = 100;
    f.operatorId = admin;
    ProductStore(store()).saveProduct(f);
    db.run("INSERT INTO clients(id, name, document, phone) VALUES (?, ?, ?, '')", {"c" + i, name, "99900000" + i});
    OperatorStore(store()).createOperator(admin, "op" + i, name, "senha123", "caixa");
    SellerStore(store()).saveSeller(true, admin, 0, "", name, std::nullopt);
    for (const char* kind : {"brands", "categories", "suppliers", "carriers"})
      PdvAuxCadastrosStore(store()).save({.kind = kind, .name = name, .operatorId = admin});
  }
  std::vector<std::string> catalogue;
  for (const auto& row : ProductStore(store()).saleCatalogProducts()) catalogue.push_back(row.name);
  auto reportNames = [this](const char* tab, size_t column) {
    PdvReportsSelection s;
    s.tab = tab;
    std::vector<std::string> names;
    for (const auto& row : PdvReportsService(store()).fetch(s).rows) names.push_back(row.at(column));
    return tableNames(names);
  };

  const std::vector<std::pair<std::string, std::vector<std::string>>> lists = {
      {"products", namesOf(ProductStore(store()).products())},
      {"product list", namesOf(ProductStore(store()).productsWithLocalClassification())},
      {"sale catalogue", tableNames(catalogue)},
      {"clients", namesOf(ProductStore(store()).clients())},
      {"NF-e client chooser", namesOf(PdvNfe55ClientSearch::search(store(), "99900"))},
      {"operators", namesOf(OperatorStore(store()).operators())},
      {"sellers", namesOf(SellerStore(store()).sellers())},
      {"brands", namesOf(PdvAuxCadastrosStore(store()).list("brands"))},
      {"categories", namesOf(PdvAuxCadastrosStore(store()).list("categories"))},
      {"suppliers", namesOf(PdvAuxCadastrosStore(store()).list("suppliers"))},
      {"carriers", namesOf(PdvAuxCadastrosStore(store()).list("carriers"))},
      {"report Produtos", reportNames("Produtos", 1)},
      {"report Clientes", reportNames("Clientes", 0)},
  };
  for (const auto& [list, names] : lists) EXPECT_EQ(names, kBrazilianOrder) << list;
}

// Rows of the same name come in the order of their ids, in SQL as in memory.
TEST_F(NameListsTest, TheSameNameIsOrderedByIdInSqlAndInMemory) {
  auto& db = store().database();
  for (const char* id : {"c", "a", "b"}) {
    db.run("INSERT INTO products(id, sku, name, price_cents) VALUES (?, ?, 'Óleo', 100)", {id, std::string("S") + id});
    db.run("INSERT INTO clients(id, name) VALUES (?, 'Óleo')", {id});
  }
  auto ids = [](const std::vector<Json>& rows) {
    std::vector<std::string> out;
    for (const Json& row : rows) out.push_back(jsonFieldText(row, "id"));
    return out;
  };
  const std::vector<std::string> expected = {"a", "b", "c"};
  EXPECT_EQ(ids(ProductStore(store()).products()), expected);
  EXPECT_EQ(ids(ProductStore(store()).productsWithLocalClassification()), expected);
  EXPECT_EQ(ids(ProductStore(store()).clients()), expected);
}

}  // namespace
