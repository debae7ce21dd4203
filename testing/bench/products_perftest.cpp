// products_perftest: the classified product list (what the sale screen builds its search
// from) and a stock adjustment, on a company database of 1,000 and then 50,000 products,
// each with a brand, a category and a supplier. The database grows between the two sizes,
// so every benchmark at 50,000 runs on the same file as at 1,000 plus 49,000 products.
//
//   build/bin/products_perftest [--benchmark_filter=...]
//
// Target: the list under 300 ms at 50,000 products; adjustStock flat in the number of products.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/registers/pdv_aux_cadastros_store.h"
#include "app/store/pdv_product_links.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/product_store.h"
#include "app/store/operator_store.h"
#include "testkit/testkit.h"

namespace {

using velmora::Json;
using velmora::LocalStore;
using velmora::OperatorStore;
using velmora::ProductStore;
namespace testkit = velmora::testkit;

constexpr int kRegistersPerKind = 40;

struct Company {
  testkit::TempDir appData;
  testkit::EnvGuard env{"APPDATA", appData.path().string()};
  std::string admin;
  velmora::SystemClock clock;
  std::unique_ptr<LocalStore> storeObject;
  std::vector<std::string> brands, categories, suppliers, products;

  Company() {
    velmora::PdvCompanyProfile::initialize({"--empresa=11222333000181"});
    storeObject = std::make_unique<LocalStore>(clock);
    auto& store = *storeObject;
    OperatorStore(store).firstSetup("Ana", "11222333000181", "Loja", "ana", "secret1", "SP");
    admin = OperatorStore(store).authenticate("ana", "secret1").value()["id"].get<std::string>();
    velmora::PdvAuxCadastrosStore registers(store);
    for (auto [kind, ids] : {std::pair{"brands", &brands}, {"categories", &categories}, {"suppliers", &suppliers}}) {
      for (int i = 0; i < kRegistersPerKind; ++i)
        registers.save({.kind = kind, .name = std::string(kind) + " " + std::to_string(i), .operatorId = admin});
      for (auto& row : registers.list(kind)) ids->push_back(row["id"]);
    }
    velmora::PdvProductLinks::ensure(store.database());
    // Alternating entries and exits never stop on the negative-stock rule.
    store.saveCompanyPreferences(admin, {{"company_allow_negative_stock", "true"}});
  }

  // Adds products (with their links) until there are `count`, in one transaction. False
  // when the database already holds more.
  bool grow(size_t count) {
    if (products.size() > count) return false;
    if (products.size() == count) return true;
    auto& db = storeObject->database();
    velmora::sqlite::Transaction tx(db);
    velmora::sqlite::Statement product(
        db,
        "INSERT INTO products(id, sku, name, barcode, price_cents, stock, ncm, cfop, tax_unit) "
        "VALUES (?, ?, ?, ?, ?, 10, '22030000', '5102', 'UN')");
    velmora::sqlite::Statement link(
        db,
        "INSERT INTO pdv_product_links(product_id, brand_id, category_id, supplier_id, updated_at) "
        "VALUES (?, ?, ?, ?, '2025-01-01T00:00:00.000Z')");
    for (size_t i = products.size(); i < count; ++i) {
      char id[64], barcode[64];
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zu", i);
      std::snprintf(barcode, sizeof barcode, "789%010zu", i);
      // Names in a scrambled order, so the list really sorts.
      const size_t key = (i * 7919) % 100003;
      product.bindAll({id, "SKU" + std::to_string(i),
                       "Produto " + std::to_string(key) + " sabor " + std::to_string(i % 17), barcode,
                       static_cast<int64_t>(100 + i % 5000)});
      while (product.step()) {
      }
      product.reset();
      link.bindAll({id, brands[i % brands.size()], categories[(i / 3) % categories.size()],
                    suppliers[(i / 7) % suppliers.size()]});
      while (link.step()) {
      }
      link.reset();
      products.push_back(id);
    }
    tx.commit();
    db.exec("ANALYZE");
    return true;
  }
};

Company& company() {
  static Company* c = new Company();  // lives to the end: the store's handle does too
  return *c;
}

void BM_ProductsWithLocalClassification(benchmark::State& state) {
  if (!company().grow(static_cast<size_t>(state.range(0))))
    return state.SkipWithError("the database already holds more products");
  size_t rows = 0;
  for (auto _ : state) {
    auto list = ProductStore(*company().storeObject).productsWithLocalClassification();
    rows = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// The list's query stepped through without building or sorting records: the database's
// share of the list.
void BM_ClassificationQueryOnly(benchmark::State& state) {
  if (!company().grow(static_cast<size_t>(state.range(0))))
    return state.SkipWithError("the database already holds more products");
  auto& db = company().storeObject->database();
  velmora::PdvProductLinks::ensure(db);
  const char* sql = velmora::PdvProductLinks::productsSql();
  for (auto _ : state) {
    velmora::sqlite::Statement st(db, sql);
    size_t n = 0;
    while (st.step()) ++n;
    benchmark::DoNotOptimize(n);
  }
}

void BM_AdjustStock(benchmark::State& state) {
  auto& c = company();
  if (!c.grow(static_cast<size_t>(state.range(0))))
    return state.SkipWithError("the database already holds more products");
  auto& store = *c.storeObject;
  size_t i = 0;
  for (auto _ : state) {
    const std::string& id = c.products[(i * 104729) % c.products.size()];
    ProductStore(store).adjustStock(i % 2 ? "saida" : "entrada", c.admin, id, 1.5, "Ajuste de conferência");
    ++i;
  }
}
// Every benchmark at the small size first, then at the large one: the database only grows.
BENCHMARK(BM_ProductsWithLocalClassification)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ClassificationQueryOnly)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AdjustStock)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ProductsWithLocalClassification)->Arg(50000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ClassificationQueryOnly)->Arg(50000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AdjustStock)->Arg(50000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
