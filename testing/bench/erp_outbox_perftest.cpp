// erp_outbox_perftest: times the ERP outbox's collect run on a busy till's steady state:
// the pair linked (cut-over at an empty sales table), then 20,000 sales after it, all
// already queued by a first run, so each timed run examines them and adds nothing. The
// store is the app's own database file; the till is the outbox tests' (sales of one
// product paid in cash, written straight into the tables). Each repetition is one run,
// so the median is that of single runs.
//
// After the timings it prints the query plan of the quote lookup each examined sale
// makes (the quote a sale was converted from).
//
//   build/bin/erp_outbox_perftest [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/erp/erp_prod_outbox.h"
#include "app/erp/erp_testing.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "testkit/testkit.h"

namespace {

using namespace velmora;
using erp_testing::OutboxTill;

constexpr int kRuns = 9;
constexpr const char* kCnpj = "11222333000181";
const std::string kOperator = "op-bench";

// A company database with the pair's cut-over and 20,000 sales after it, all queued.
class Bench {
 public:
  Bench() : _appData(std::make_unique<testkit::EnvGuard>("APPDATA", _dir.path().string())) {
    PdvCompanyProfile::initialize({std::string("--empresa=") + kCnpj});
    _store = std::make_unique<LocalStore>(_clock);
    auto& db = _store->database();
    db.run("INSERT INTO company(id, name, cnpj, uf) VALUES (1, 'Loja', ?, 'SP')", {kCnpj});
    db.run(
        "INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES (?, 'Op', 'op', '-', '-', 'admin')",
        {kOperator});
    _till.open(db, kOperator, _clock.now());
    ErpProdOutbox::cutover(*_store, OutboxTill::kTenant, OutboxTill::kTerminal);
    _till.sales(db, _clock.now(), ErpProdOutbox::kMaxPendingSales);
    const int64_t queued = collect();
    if (queued != ErpProdOutbox::kMaxPendingSales) {
      std::fprintf(stderr, "the first collect queued %lld events, not %d\n", static_cast<long long>(queued),
                   ErpProdOutbox::kMaxPendingSales);
      std::exit(1);
    }
  }
  ~Bench() {
    _store.reset();
    _appData.reset();
  }

  LocalStore& store() { return *_store; }
  int64_t collect() { return ErpProdOutbox::collect(*_store, OutboxTill::kTenant, OutboxTill::kTerminal); }

 private:
  testkit::TempDir _dir;
  std::unique_ptr<testkit::EnvGuard> _appData;
  SystemClock _clock;
  std::unique_ptr<LocalStore> _store;
  OutboxTill _till;
};

std::unique_ptr<Bench>& bench() {
  static std::unique_ptr<Bench> current;
  if (!current) current = std::make_unique<Bench>();
  return current;
}

double percentile(const std::vector<double>& values, double p) {
  std::vector<double> v = values;
  std::sort(v.begin(), v.end());
  const size_t index = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[index];
}

// One collect run over the 20,000 queued sales; it must add nothing.
void BM_CollectWithTwentyThousandQueuedSales(benchmark::State& state) {
  Bench& b = *bench();
  for (auto _ : state) {
    const int64_t added = b.collect();
    if (added != 0) {
      state.SkipWithError("collect added events on a fully queued till");
      break;
    }
  }
}
BENCHMARK(BM_CollectWithTwentyThousandQueuedSales)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return percentile(v, 0.0); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return percentile(v, 1.0); })
    ->ReportAggregatesOnly(true);

void printPlan() {
  auto& db = bench()->store().database();
  std::fprintf(stderr, "EXPLAIN QUERY PLAN (quote lookup):\n");
  for (const Json& row :
       db.query("EXPLAIN QUERY PLAN SELECT 1 FROM pdv_quotes q WHERE q.converted_sale_id = 'venda-1'"))
    std::fprintf(stderr, "  %s\n", row["detail"].get<std::string>().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  printPlan();
  bench().reset();
  benchmark::Shutdown();
  return 0;
}
