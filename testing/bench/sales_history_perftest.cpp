// sales_history_perftest: the sales history panel's list statement over a company file of
// 100,000 sales of 5 items each (1,000 clients, 200 products, items described with their
// product's name, random v4 ids, every sale in one closed cash but the newest 300 in the
// open one): the first page without a search, pages further back, and pages with a text
// search (a client's name, a product's name and barcode, an item's accented description, a phone
// typed with punctuation, a sale number, a total, a text that matches nothing, and two
// letters, too short for the search index). Each is timed 30 times through the service's
// fetch on the store's own handle, as the panel's read runs it off the UI thread (goal:
// under 100 ms), beside the full-scan statement (10 times for a search) with a check
// that both give the same rows. Also: the search index's fill on a database that had
// none, in the background filler's steps (with the longest wait of a till write meanwhile
// and what the filler was doing then), the file's size before and after it, and one sale's write
// (5 items, payment, request) before and after its triggers. Prints the query plans of
// a page without a search (the sale number's index drives it) and of a search through
// the index, and a JSON report.
//
//   build/bin/sales_history_perftest [sales=100000] [pause=<ms between fill steps>]
//                                    [detail=full|none|column]  (the FTS table's detail option)
//                                    [searches=0]  (the fill and the writes only)
#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/common/uuid.h"
#include "app/history/sorvane_sales_history_service.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/sale_search_index.h"
#include "app/store/sqlite_db.h"
#include "perf_report.h"
#include "testkit/testkit.h"

namespace {

using namespace velmora;

struct Catalogue {
  std::vector<std::string> products, productNames, clients;
};

// One sale of 5 items numbered n at `at`, in the open cash or the closed one, with its
// payment and, for three sales in four, its authorised NFC-e.
void writeSale(sqlite::Executor& tx, std::mt19937_64& random, const Catalogue& c, int64_t n, const std::string& at,
               bool open) {
  const std::vector<std::string> methods = {"dinheiro", "pix", "cartao_credito", "cartao_debito"};
  const std::string id = newUuidV4();
  const Json client = random() % 3 == 0 ? Json(c.clients[random() % c.clients.size()]) : Json();
  tx.run("INSERT INTO sales(id, number, operator_id, cash_id, client_id, total_cents, status, fiscal_status, "
         "created_at) VALUES (?, ?, 'op', ?, ?, ?, ?, ?, ?)",
         {id, n, open ? "open" : "old", client, 5000 + int64_t(random() % 20000),
          random() % 50 == 0 ? "cancelada" : "concluida", random() % 4 == 0 ? "recibo_nao_fiscal" : "autorizada", at});
  for (int i = 0; i < 5; ++i) {
    const size_t p = random() % c.products.size();
    // The item's fiscal description is the product's name as it was sold, in capitals.
    tx.run("INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents, fiscal_name) "
           "VALUES (?, ?, ?, 1, 1000, 1000, ?)",
           {newUuidV4(), id, c.products[p], text::toUpper(c.productNames[p])});
  }
  tx.run("INSERT INTO payments(id, sale_id, method, amount_cents) VALUES (?, ?, ?, 5000)",
         {newUuidV4(), id, methods[random() % methods.size()]});
  if (random() % 4 != 0)
    tx.run("INSERT INTO fiscal_queue(id, sale_id, state, attempts, numero, serie, ambiente, access_key, updated_at) "
           "VALUES (?, ?, 'autorizada', 1, ?, 1, 2, ?, ?)",
           {newUuidV4(), id, n, "3526" + std::to_string(1000000000000LL + n), at});
}

Catalogue fill(LocalStore& store, int sales) {
  std::mt19937_64 random(7);
  Catalogue c;
  sqlite::Transaction tx(store.database());
  tx.run("INSERT INTO company(id, name, cnpj, uf) VALUES (1, 'Loja', '11222333000181', 'SP')");
  tx.run("INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES ('op', 'Ana Admin', 'ana', '-', "
         "'-', 'admin')");
  tx.run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents, closed_at) VALUES "
         "('old', 'op', '2020-01-01T10:00:00.000Z', 0, '2026-01-01T10:00:00.000Z'), "
         "('open', 'op', '2026-01-02T10:00:00.000Z', 0, NULL)");
  const char* kinds[] = {"Arroz", "Feijão", "Café", "Açúcar", "Óleo", "Leite", "Macarrão", "Farinha"};
  for (int i = 0; i < 200; ++i) {
    c.products.push_back(newUuidV4());
    c.productNames.push_back(std::string(kinds[i % 8]) + " produto " + std::to_string(i) + " sabor " +
                             std::to_string(i % 17));
    tx.run("INSERT INTO products(id, sku, name, price_cents, stock, barcode) VALUES (?, ?, ?, 1000, 1000, ?)",
           {c.products.back(), "SKU" + std::to_string(i), c.productNames.back(),
            "789" + std::to_string(1000000000 + i)});
  }
  for (int i = 0; i < 1000; ++i) {
    c.clients.push_back(newUuidV4());
    tx.run("INSERT INTO clients(id, name, document, phone) VALUES (?, ?, ?, ?)",
           {c.clients.back(), "Cliente " + std::to_string(i) + (i == 999 ? " Maria Souza" : ""),
            std::to_string(10000000000LL + i), "11" + std::to_string(900000000 + i)});
  }
  const TimePoint start = TimePoint(std::chrono::seconds(1577872800));  // 2020-01-01T10:00Z
  for (int n = 1; n <= sales; ++n)
    writeSale(tx, random, c, n, isoUtc(start + std::chrono::minutes(20) * n), n > sales - 300);
  LocalStore::ensureSaleIndexes(tx);
  tx.commit();
  store.database().exec("ANALYZE");
  return c;
}

// The milliseconds of `count` sales written one per transaction, numbered after `after`;
// with `catchUpMs`, the search index's catch-up after each commit (as the app's job runs
// it) timed apart.
std::vector<double> saleWrites(LocalStore& store, const Catalogue& c, int64_t after, int count,
                               std::vector<double>* catchUpMs = nullptr) {
  std::mt19937_64 random(11 + static_cast<uint64_t>(after));
  std::vector<double> ms;
  for (int i = 1; i <= count; ++i) {
    ms.push_back(timed([&] {
      sqlite::Transaction tx(store.database());
      writeSale(tx, random, c, after + i, isoUtc(Clock::system().now()), true);
      tx.commit();
    }));
    if (catchUpMs)
      catchUpMs->push_back(timed([&] {
        while (sale_search::catchUp(store.database(), sale_search::kCatchUpRows)) {
        }
      }));
  }
  return ms;
}

int64_t fileBytes(LocalStore& store) {
  return store.database().queryValue("SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()")
      .get<int64_t>();
}

}  // namespace

int main(int argc, char** argv) {
  int sales = 100000;
  int pause = static_cast<int>(sale_search::Filler::kTurn.count());
  std::string detail = "full";
  bool searches = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("sales=", 0) == 0) sales = std::stoi(arg.substr(6));
    if (arg.rfind("pause=", 0) == 0) pause = std::stoi(arg.substr(6));
    if (arg == "searches=0") searches = false;
    if (arg == "detail=none" || arg == "detail=column" || arg == "detail=full") detail = arg.substr(7);
  }
  testkit::TempDir dir;
  testkit::EnvGuard appData("APPDATA", dir.path().string());
  PdvCompanyProfile::initialize({});
  SystemClock clock;
  LocalStore store(clock);
  const Json loadBefore = machineLoad();
  Catalogue catalogue;
  const double fillMs = timed([&] { catalogue = fill(store, sales); });
  const int64_t bytesBefore = fileBytes(store);
  // Sales written before the index exists, then its build by the background filler's
  // steps, then sales written with it, each caught up with after its commit.
  const std::vector<double> writesBefore = saleWrites(store, catalogue, sales, 200);
  SorvaneSalesHistoryService service(store);
  const SorvaneSalesScope admin{"op", true, false};
  const SorvaneSalesScope cashPage{"op", false, true};
  auto filter = [](const std::string& query, int64_t page = 0) {
    SorvaneSalesFilter f;
    f.query = query;
    f.page = page;
    return f;
  };
  // The index's triggers, then the sales already stored joined to it by the background
  // filler's steps, `pause` ms apart (its job's period), while a till write is tried
  // every 2 ms: its longest wait is the longest the till could not sell. The filler's
  // idle rule is left out (the probe writes all the time): every step meets a till write.
  struct Wait {
    double ms = 0, lockMs = 0;
    std::chrono::steady_clock::time_point at;
  };
  Wait longest;
  std::vector<double> waits;
  std::vector<Wait> allWaits;
  std::mutex waitsMutex;
  std::atomic<bool> building{true};
  store.database().exec("CREATE TABLE IF NOT EXISTS bench_probe (n INTEGER)");
  std::thread probe([&] {
    while (building) {
      const auto begun = std::chrono::steady_clock::now();
      double lockMs = 0;
      const double ms = timed([&] {
        auto connection = store.database().lock();
        lockMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
        store.database().run("INSERT INTO bench_probe VALUES (1)");
      });
      std::lock_guard guard(waitsMutex);
      waits.push_back(ms);
      allWaits.push_back({ms, lockMs, begun});
      if (ms > longest.ms) longest = {ms, lockMs, begun};
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  if (detail != "full")
    store.database().exec(
        "CREATE VIRTUAL TABLE sale_search_fts USING fts5(term, content='sale_search_terms', content_rowid='id', "
        "tokenize='trigram', detail=" + detail + ")");
  // Each step of the fill, with its place in time.
  struct Timed {
    std::chrono::steady_clock::time_point begun, ended;
    sale_search::Filler::Step step;
  };
  std::vector<Timed> steps;
  sale_search::Filler filler(store, clock);
  const double buildMs = timed([&] {
    for (bool whole = false; !whole;) {
      const auto begun = std::chrono::steady_clock::now();
      whole = filler.step();
      steps.push_back({begun, std::chrono::steady_clock::now(), filler.lastStep()});
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
  });
  building = false;
  probe.join();
  // The longest wait that met none of the steps making an index (each once per database).
  double longestOutsideJoinIndexes = 0;
  for (const Wait& w : allWaits) {
    bool duringIndex = false;
    for (const Timed& t : steps)
      duringIndex = duringIndex || (t.step.joinIndex && t.ended >= w.at &&
                                    t.begun <= w.at + std::chrono::microseconds(int64_t(w.ms * 1000)));
    if (!duringIndex) longestOutsideJoinIndexes = std::max(longestOutsideJoinIndexes, w.ms);
  }
  std::vector<double> stepMs, transactionMs, checkpointMs, joinIndexMs;
  Json duringLongest = Json::array();
  for (const Timed& t : steps) {
    if (t.step.joinIndex) joinIndexMs.push_back(t.step.transactionMs + t.step.checkpointMs);
    stepMs.push_back(std::chrono::duration<double, std::milli>(t.ended - t.begun).count());
    transactionMs.push_back(t.step.transactionMs);
    checkpointMs.push_back(t.step.checkpointMs);
    if (t.ended >= longest.at && t.begun <= longest.at + std::chrono::microseconds(int64_t(longest.ms * 1000)))
      duringLongest.push_back({{"merge", t.step.merge},
                               {"amount", t.step.amount},
                               {"transaction_ms", t.step.transactionMs},
                               {"checkpoint_ms", t.step.checkpointMs}});
  }
  const int64_t bytesAfter = fileBytes(store);
  std::vector<double> catchUps;
  const std::vector<double> writesAfter = saleWrites(store, catalogue, sales + 200, 200, &catchUps);
  // A search right after 20 sales the job has not caught up with yet: its own catch-up
  // comes first.
  saleWrites(store, catalogue, sales + 400, 20);
  const double searchAfterSalesMs = timed([&] { service.fetch(admin, filter("maria")); });

  auto plan = [&](const char* title, const SorvaneSalesHistoryService::Statement& st) {
    std::fprintf(stderr, "EXPLAIN QUERY PLAN (%s):\n", title);
    for (auto& row : store.database().query("EXPLAIN QUERY PLAN " + st.sql, st.params))
      std::fprintf(stderr, "  %s\n", row["detail"].get<std::string>().c_str());
  };
  plan("a page without a search", SorvaneSalesHistoryService::statement(admin, filter("")));
  const auto throughIndex = SorvaneSalesHistoryService::indexedSearch(admin, filter("maria"));
  SorvaneSalesHistoryService::Statement kept = throughIndex->kept, tests = throughIndex->tests;
  kept.params.front() = tests.params.front() = "[]";
  plan("a text search's candidates the other conditions keep, a slice of them", kept);
  plan("a text search's tests of a slice of its candidates", tests);

  struct Case {
    const char* name;
    SorvaneSalesScope scope;
    SorvaneSalesFilter filter;
  };
  const std::vector<Case> cases = {
      {"page 1, no search", admin, filter("")},
      {"page 50, no search", admin, filter("", 49)},
      {"cash page, open cash", cashPage, filter("")},
      {"search: client name (few hits)", admin, filter("maria")},
      {"search: product name (page fills early)", admin, filter("sabor 3")},
      {"search: product barcode (through the items' terms)", admin, filter("7891000000123")},
      {"search: item description, accented", admin, filter("feijão produto 1 ")},
      {"search: phone typed with punctuation", admin, filter("(11) 90000-0999")},
      {"search: sale number", admin, filter("99731")},
      {"search: total typed with a comma", admin, filter("123,45")},
      {"search: no match", admin, filter("zzz-nada")},
      {"search: two letters (no index)", admin, filter("zq")},
  };
  Json report{{"sales", sales},
              {"items_per_sale", 5},
              {"fill_s", fillMs / 1000},
              {"load_before", loadBefore},
              {"fts_detail", detail},
              {"index_join_index_steps_ms", joinIndexMs},
              {"index_fill_ms", buildMs},
              {"index_fill_steps", steps.size()},
              {"index_fill_step", summary(stepMs, PerfGoal{})},
              {"index_fill_step_transaction", summary(transactionMs, PerfGoal{})},
              {"index_fill_step_checkpoint", summary(checkpointMs, PerfGoal{})},
              {"index_fill_till_write", summary(waits, PerfGoal{})},
              {"index_fill_longest_till_write_wait_ms", longest.ms},
              {"index_fill_longest_till_write_lock_wait_ms", longest.lockMs},
              {"index_fill_longest_till_write_wait_outside_join_index_steps_ms", longestOutsideJoinIndexes},
              {"index_fill_steps_during_longest_wait", duringLongest},
              {"file_mb_before_index", static_cast<double>(bytesBefore) / 1e6},
              {"file_mb_with_index", static_cast<double>(bytesAfter) / 1e6},
              {"sale_write_without_index", summary(writesBefore, PerfGoal{})},
              {"sale_write_with_index", summary(writesAfter, PerfGoal{})},
              {"index_catch_up_after_each_sale", summary(catchUps, PerfGoal{})},
              {"search_after_20_sales_not_caught_up_ms", searchAfterSalesMs}};
  Json results = Json::object();
  for (const Case& c : cases) {
    if (!searches) break;
    // The panel's fetch (the index narrowing a search) against the full-scan statement on
    // the same data: the same rows, and the time of each.
    std::vector<Json> indexedRows, scannedRows;
    std::vector<double> indexed, scanned;
    const auto full = SorvaneSalesHistoryService::statement(c.scope, c.filter);
    for (int run = 0; run < 30; ++run) {
      indexed.push_back(timed([&] { indexedRows = service.fetch(c.scope, c.filter); }));
      if (run < 10 || c.filter.query.empty())
        scanned.push_back(timed([&] { scannedRows = store.database().query(full.sql, full.params); }));
    }
    Json s = summary(indexed, 100);
    s["rows"] = indexedRows.size();
    s["same_rows_as_full_scan"] = indexedRows == scannedRows;
    s["full_scan"] = summary(scanned, 100);
    results[c.name] = s;
  }
  report["fetch"] = results;
  report["load_after"] = machineLoad();
  std::cout << report.dump(2) << std::endl;
  return 0;
}
