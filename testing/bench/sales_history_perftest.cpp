// sales_history_perftest: the sales history panel's list statement over a company file of
// 100,000 sales of 5 items each (1,000 clients, 200 products, random v4 ids, every sale in
// one closed cash but the newest 300 in the open one): the first page without a search,
// pages further back, and pages with a text search (a client's name, a product's name, a
// phone typed with punctuation, and a text that matches nothing, which scans every sale).
// Each is timed 30 times on the store's own handle, as the panel's read runs it off the
// UI thread (goal: under 100 ms). Prints the query plan of the page without a search (the
// sale number's index drives it) and a JSON report.
//
//   build/bin/sales_history_perftest [sales=100000]
#include <cstdio>
#include <iostream>
#include <random>
#include <string>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/common/uuid.h"
#include "app/history/sorvane_sales_history_service.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/sqlite_db.h"
#include "perf_report.h"
#include "testkit/testkit.h"

namespace {

using namespace velmora;

void fill(LocalStore& store, int sales) {
  std::mt19937_64 random(7);
  sqlite::Transaction tx(store.database());
  tx.run("INSERT INTO company(id, name, cnpj, uf) VALUES (1, 'Loja', '11222333000181', 'SP')");
  tx.run("INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES ('op', 'Ana Admin', 'ana', '-', "
         "'-', 'admin')");
  tx.run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents, closed_at) VALUES "
         "('old', 'op', '2020-01-01T10:00:00.000Z', 0, '2026-01-01T10:00:00.000Z'), "
         "('open', 'op', '2026-01-02T10:00:00.000Z', 0, NULL)");
  std::vector<std::string> products, clients;
  for (int i = 0; i < 200; ++i) {
    products.push_back(newUuidV4());
    tx.run("INSERT INTO products(id, sku, name, price_cents, stock, barcode) VALUES (?, ?, ?, 1000, 1000, ?)",
           {products.back(), "SKU" + std::to_string(i), "Produto " + std::to_string(i) + " sabor " + std::to_string(i % 17),
            "789" + std::to_string(1000000000 + i)});
  }
  for (int i = 0; i < 1000; ++i) {
    clients.push_back(newUuidV4());
    tx.run("INSERT INTO clients(id, name, document, phone) VALUES (?, ?, ?, ?)",
           {clients.back(), "Cliente " + std::to_string(i) + (i == 999 ? " Maria Souza" : ""),
            std::to_string(10000000000LL + i), "11" + std::to_string(900000000 + i)});
  }
  const TimePoint start = TimePoint(std::chrono::seconds(1577872800));  // 2020-01-01T10:00Z
  const std::vector<std::string> methods = {"dinheiro", "pix", "cartao_credito", "cartao_debito"};
  for (int n = 1; n <= sales; ++n) {
    const std::string id = newUuidV4();
    const std::string at = isoUtc(start + std::chrono::minutes(20) * n);
    const bool open = n > sales - 300;
    const Json client = random() % 3 == 0 ? Json(clients[random() % clients.size()]) : Json();
    tx.run("INSERT INTO sales(id, number, operator_id, cash_id, client_id, total_cents, status, fiscal_status, "
           "created_at) VALUES (?, ?, 'op', ?, ?, ?, ?, ?, ?)",
           {id, n, open ? "open" : "old", client, 5000 + int64_t(random() % 20000),
            random() % 50 == 0 ? "cancelada" : "concluida", random() % 4 == 0 ? "recibo_nao_fiscal" : "autorizada",
            at});
    for (int i = 0; i < 5; ++i)
      tx.run("INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents, fiscal_name) "
             "VALUES (?, ?, ?, 1, 1000, 1000, '')",
             {newUuidV4(), id, products[random() % products.size()]});
    tx.run("INSERT INTO payments(id, sale_id, method, amount_cents) VALUES (?, ?, ?, 5000)",
           {newUuidV4(), id, methods[random() % methods.size()]});
    if (random() % 4 != 0)
      tx.run("INSERT INTO fiscal_queue(id, sale_id, state, attempts, numero, serie, ambiente, access_key, updated_at) "
             "VALUES (?, ?, 'autorizada', 1, ?, 1, 2, ?, ?)",
             {newUuidV4(), id, n, "3526" + std::to_string(1000000000000LL + n), at});
  }
  LocalStore::ensureSaleIndexes(tx);
  tx.commit();
  store.database().exec("ANALYZE");
}

}  // namespace

int main(int argc, char** argv) {
  int sales = 100000;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("sales=", 0) == 0) sales = std::stoi(std::string(argv[i]).substr(6));
  testkit::TempDir dir;
  testkit::EnvGuard appData("APPDATA", dir.path().string());
  PdvCompanyProfile::initialize({});
  SystemClock clock;
  LocalStore store(clock);
  const Json loadBefore = machineLoad();
  const double fillMs = timed([&] { fill(store, sales); });

  SorvaneSalesHistoryService service(store);
  const SorvaneSalesScope admin{"op", true, false};
  const SorvaneSalesScope cashPage{"op", false, true};
  auto filter = [](const std::string& query, int64_t page = 0) {
    SorvaneSalesFilter f;
    f.query = query;
    f.page = page;
    return f;
  };
  const SorvaneSalesHistoryService::Statement plain = SorvaneSalesHistoryService::statement(admin, filter(""));
  std::fprintf(stderr, "EXPLAIN QUERY PLAN (a page without a search):\n");
  for (auto& row : store.database().query("EXPLAIN QUERY PLAN " + plain.sql, plain.params))
    std::fprintf(stderr, "  %s\n", row["detail"].get<std::string>().c_str());
  const SorvaneSalesHistoryService::Statement searched =
      SorvaneSalesHistoryService::statement(admin, filter("maria"));
  std::fprintf(stderr, "EXPLAIN QUERY PLAN (a page with a text search):\n");
  for (auto& row : store.database().query("EXPLAIN QUERY PLAN " + searched.sql, searched.params))
    std::fprintf(stderr, "  %s\n", row["detail"].get<std::string>().c_str());

  struct Case {
    const char* name;
    SorvaneSalesScope scope;
    SorvaneSalesFilter filter;
  };
  const std::vector<Case> cases = {
      {"page 1, no search", admin, filter("")},
      {"page 50, no search", admin, filter("", 49)},
      {"cash page, open cash", cashPage, filter("")},
      {"search: client name", admin, filter("maria")},
      {"search: product name", admin, filter("sabor 3")},
      {"search: phone typed with punctuation", admin, filter("(11) 90000-0999")},
      {"search: no match (every sale scanned)", admin, filter("zzz-nada")},
  };
  Json report{{"sales", sales}, {"items_per_sale", 5}, {"fill_s", fillMs / 1000}, {"load_before", loadBefore}};
  Json results = Json::object();
  for (const Case& c : cases) {
    size_t rows = 0;
    std::vector<double> ms;
    for (int run = 0; run < 30; ++run) ms.push_back(timed([&] { rows = service.fetch(c.scope, c.filter).size(); }));
    Json s = summary(ms, 100);
    s["rows"] = rows;
    results[c.name] = s;
  }
  report["fetch"] = results;
  report["load_after"] = machineLoad();
  std::cout << report.dump(2) << std::endl;
  return 0;
}
