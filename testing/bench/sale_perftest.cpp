// sale_perftest: times finalizeSale of a 20-item sale paid with a split (PIX and cash
// with change) on the store as the app opens it (WAL, synchronous=FULL, statements kept
// per connection, log checkpointed when idle), on databases that already hold 0, 10,000
// and 100,000 sales; and, for comparison, a one-page commit on the same disk, and the two
// reads the sale indexes serve (the open session's sales, one sale's items). Each
// repetition is one sale, so the median and p95 are those of single sales. Between two
// sales the till is idle: the checkpoint the store's worker would run then (when the log
// is due) is run with the timer paused. The same sales back to back show the log's frame
// limit instead.
//
// After the timings it prints the query plans of the sale number, the product read,
// the open session's sales and one sale's items and payments.
//
//   build/bin/sale_perftest [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/sale/pdv_split_payment.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "testkit/testkit.h"

namespace {

using namespace velmora;

constexpr int kSales = 400;
// The quiet time after each sale, in which the store's worker would checkpoint a due log
// and the disk settles.
constexpr std::chrono::milliseconds kIdle{20};
constexpr int kItems = 20;
const char* kCnpj = "11222333000181";
const std::string kOperator = "op-bench";

// One company database holding `earlier` sales, opened by the store.
class Bench {
 public:
  explicit Bench(int earlier) : _appData(std::make_unique<testkit::EnvGuard>("APPDATA", _dir.path().string())) {
    PdvCompanyProfile::initialize({std::string("--empresa=") + kCnpj});
    _store = std::make_unique<LocalStore>(_clock);
    LocalStore& store = *_store;
    auto& db = store.database();
    db.run("INSERT INTO company(id, name, cnpj, uf) VALUES (1, 'Loja', ?, 'SP')", {kCnpj});
    db.run(
        "INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES (?, 'Op', 'op', '-', '-', 'admin')",
        {kOperator});
    for (int i = 0; i < kItems; ++i)
      db.run(
          "INSERT INTO products(id, sku, name, barcode, price_cents, stock, ncm, cfop) "
          "VALUES (?, ?, ?, ?, ?, 1e9, '22030000', '5102')",
          {"p" + std::to_string(i), "sku" + std::to_string(i), "Produto " + std::to_string(i),
           "789" + std::to_string(1000000000 + i), 199 + 37 * i});
    fillEarlierSales(db, earlier);
    store.openCash(kOperator, 10000);
    db.checkpoint();
    for (int i = 0; i < kItems; ++i) _lines.push_back({"p" + std::to_string(i), 1.0 + (i % 3) * 0.5});
    int64_t total = 0;
    for (int i = 0; i < kItems; ++i) total += std::llround((199 + 37 * i) * _lines[i].quantity);
    _options.splitPayment =
        PdvSplitPaymentPlan::fromTendered({"dinheiro", "pix", "cartao_credito", "cartao_debito"}, total,
                                          {{"pix", total / 2}, {"dinheiro", total - total / 2 + 500}})
            .forSale();
  }
  ~Bench() {
    _store.reset();
    _appData.reset();
  }

  LocalStore& store() { return *_store; }

  int64_t sell() {
    return store().finalizeSale(std::nullopt, 0, _lines, true, kOperator, "dinheiro", std::nullopt, _options);
  }

 private:
  // Earlier sales of 5 items each in 100 closed sessions, written in bulk.
  static void fillEarlierSales(sqlite::Database& db, int earlier) {
    if (earlier == 0) return;
    db.exec("PRAGMA synchronous=OFF");
    sqlite::Transaction tx(db);
    tx.run(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100) "
        "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents, closed_at, closing_cents, "
        "close_details_json, close_difference_json) SELECT 'old-cash-'||i, ?, '2024-01-01T11:00:00.000Z', 0, "
        "'2024-01-01T21:00:00.000Z', 0, '{}', '{}' FROM n",
        {kOperator});
    tx.run(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?) "
        "INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
        "SELECT 'old-'||i, i, ?, 'old-cash-'||(1+i%100), 5000, 'concluida', 'recibo_nao_fiscal', "
        "'2024-01-01T12:00:00.000Z' FROM n",
        {earlier, kOperator});
    tx.run(
        "WITH RECURSIVE k(j) AS (SELECT 0 UNION ALL SELECT j+1 FROM k WHERE j<4) "
        "INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents, snapshot_origin) "
        "SELECT s.id||'-'||j, s.id, 'p'||j, 1, 1000, 1000, 'sale' FROM sales s, k WHERE s.id LIKE 'old-%'");
    tx.run(
        "WITH RECURSIVE k(j) AS (SELECT 0 UNION ALL SELECT j+1 FROM k WHERE j<4) "
        "INSERT INTO stock_moves(id, product_id, sale_id, quantity, description, created_at) "
        "SELECT s.id||'-m'||j, 'p'||j, s.id, -1, 'Venda #'||s.number, s.created_at FROM sales s, k "
        "WHERE s.id LIKE 'old-%'");
    tx.run(
        "INSERT INTO payments(id, sale_id, method, amount_cents) "
        "SELECT id||'-pay', id, 'dinheiro', 5000 FROM sales WHERE id LIKE 'old-%'");
    tx.commit();
    db.exec("PRAGMA synchronous=FULL");
  }

  testkit::TempDir _dir;
  std::unique_ptr<testkit::EnvGuard> _appData;
  SystemClock _clock;
  std::unique_ptr<LocalStore> _store;
  std::vector<LocalStore::SaleLine> _lines;
  LocalStore::SaleOptions _options;
};

std::unique_ptr<Bench>& bench() {
  static std::unique_ptr<Bench> current;
  return current;
}
Bench& benchFor(int earlier) {
  static int currentEarlier = -1;
  if (currentEarlier != earlier) {
    bench().reset();
    bench() = std::make_unique<Bench>(earlier);
    currentEarlier = earlier;
  }
  return *bench();
}

// Checkpoints run in the idle time, by number of earlier sales.
std::map<int64_t, int64_t>& idleCheckpoints() {
  static std::map<int64_t, int64_t> counts;
  return counts;
}

double percentile(const std::vector<double>& values, double p) {
  std::vector<double> v = values;
  std::sort(v.begin(), v.end());
  const size_t index = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[index];
}

void sales(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(kSales)
      ->ComputeStatistics("p95", [](const std::vector<double>& v) { return percentile(v, 0.95); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) { return percentile(v, 1.0); })
      ->ReportAggregatesOnly(true);
}

// The floor every durable commit pays on this disk: one settings row in its own
// transaction, WAL and synchronous=FULL.
void BM_OnePageCommit(benchmark::State& state) {
  Bench& b = benchFor(0);
  (void)b;
  auto& db = bench()->store().database();
  int64_t n = 0;
  for (auto _ : state) {
    sqlite::Transaction tx(db);
    tx.run("INSERT OR REPLACE INTO settings(key, value) VALUES ('bench', ?)", {std::to_string(++n)});
    tx.commit();
  }
}
BENCHMARK(BM_OnePageCommit)->Apply(sales);

// The calling thread's user and system CPU time, in milliseconds.
std::pair<double, double> threadCpu() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {ms(usage.ru_utime), ms(usage.ru_stime)};
}

// One sale; the idle time that follows it (with the checkpoint, when due) is not timed.
// The counters split the sale's CPU time into user and system (the kernel's share is
// mostly writing the log).
void BM_FinalizeSale(benchmark::State& state) {
  Bench& b = benchFor(static_cast<int>(state.range(0)));
  int64_t& checkpoints = idleCheckpoints()[state.range(0)];
  for (auto _ : state) {
    const auto before = threadCpu();
    benchmark::DoNotOptimize(b.sell());
    const auto after = threadCpu();
    state.counters["user_ms"] = after.first - before.first;
    state.counters["sys_ms"] = after.second - before.second;
    state.PauseTiming();
    if (bench()->store().database().checkpointIfDue()) ++checkpoints;
    std::this_thread::sleep_for(kIdle);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FinalizeSale)->Arg(0)->Arg(10000)->Arg(100000)->Apply(sales);

// Sales back to back, never idle: the log grows until its frame limit checkpoints it
// inside a commit.
void BM_FinalizeSaleWithoutPause(benchmark::State& state) {
  Bench& b = benchFor(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(b.sell());
}
BENCHMARK(BM_FinalizeSaleWithoutPause)->Arg(100000)->Apply(sales);

// The reads the new indexes serve: the open session's sales (after the sales above, so
// the session holds some) and the items of one earlier sale.
void BM_OpenCashSales(benchmark::State& state) {
  benchFor(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(bench()->store().openCashSales());
}
BENCHMARK(BM_OpenCashSales)->Arg(100000)->Apply(sales);

void BM_OneSalesItems(benchmark::State& state) {
  benchFor(static_cast<int>(state.range(0)));
  auto& db = bench()->store().database();
  int64_t n = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        db.query("SELECT * FROM sale_items WHERE sale_id=?", {"old-" + std::to_string(++n * 97 % 100000 + 1)}));
}
BENCHMARK(BM_OneSalesItems)->Arg(100000)->Apply(sales);

void printPlans() {
  Bench& b = benchFor(100000);
  (void)b;
  auto& db = bench()->store().database();
  const std::vector<std::pair<std::string, std::string>> queries = {
      {"sale number", "SELECT COALESCE(MAX(number),0)+1 AS next_number FROM sales"},
      {"product read",
       "SELECT name, ncm, cfop, cest, barcode, price_cents, stock, tax_origin, tax_csosn, tax_pis, tax_cofins, "
       "tax_unit, use_company_tax_defaults FROM products WHERE id='p1' AND active=1"},
      {"open session's sales",
       "SELECT s.*, o.name AS operator_name, c.name AS client_name, q.numero AS nfce_number "
       "FROM sales s JOIN operators o ON o.id=s.operator_id LEFT JOIN clients c ON c.id=s.client_id "
       "LEFT JOIN fiscal_queue q ON q.sale_id=s.id WHERE s.cash_id=(SELECT id FROM cash_sessions "
       "WHERE closed_at IS NULL ORDER BY opened_at DESC LIMIT 1) ORDER BY s.number DESC LIMIT 500"},
      {"one sale's items", "SELECT * FROM sale_items WHERE sale_id='old-5'"},
      {"session payments by method",
       "SELECT p.method, SUM(p.amount_cents) FROM payments p JOIN sales s ON s.id=p.sale_id "
       "WHERE s.cash_id='old-cash-1' AND s.status<>'cancelada' GROUP BY p.method"},
  };
  for (const auto& [name, sql] : queries) {
    std::fprintf(stderr, "EXPLAIN QUERY PLAN (%s):\n", name.c_str());
    for (auto& row : db.query("EXPLAIN QUERY PLAN " + sql))
      std::fprintf(stderr, "  %s\n", row["detail"].get<std::string>().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const auto& [earlier, count] : idleCheckpoints())
    std::fprintf(stderr, "BM_FinalizeSale/%lld: %lld idle checkpoints in %d sales\n", static_cast<long long>(earlier),
                 static_cast<long long>(count), kSales);
  printPlans();
  bench().reset();
  benchmark::Shutdown();
  return 0;
}
