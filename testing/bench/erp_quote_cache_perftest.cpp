// erp_quote_cache_perftest: times VizArezavQuoteStore::applyFullSnapshot (the
// normalisation of every quote, then one transaction) on the app's own database file, for
// snapshots of 2,000 and 10,000 ERP quotes of 5 lines each. The ERP quotes page downloads
// every 5 s, so each snapshot is applied over the previous one, as the page does. Goals:
// 2,000 under 400 ms, 10,000 under 2 s (the worst run of each).
//
//   build/bin/erp_quote_cache_perftest [runs]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/quotes/pdv_online_quote_store.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "perf_report.h"
#include "testkit/testkit.h"

namespace {

using namespace velmora;

std::vector<Json> quotes(int count) {
  std::vector<Json> out;
  out.reserve(count);
  for (int n = 1; n <= count; ++n) {
    char id[32];
    std::snprintf(id, sizeof id, "ORCERP_%06d", n);
    Json items = Json::array();
    for (int l = 1; l <= 5; ++l)
      items.push_back({{"id", std::string(id) + "_L" + std::to_string(l)},
                       {"kind", "produto"},
                       {"product_id", "PRODERP_00000" + std::to_string(l)},
                       {"description", "Produto de catálogo número " + std::to_string(l)},
                       {"product_code", "COD-" + std::to_string(l)},
                       {"unit", "UN"},
                       {"quantity", 2.5},
                       {"unit_value", 12.345},
                       {"discount", 0.5},
                       {"total", 30.36}});
    out.push_back({{"id", id},
                   {"code", "ORC-" + std::to_string(n)},
                   {"code_number", n},
                   {"status", "aprovado"},
                   {"workflow_status", "aberto"},
                   {"source_collection", "orcamentos"},
                   {"updated", "2026-01-10 10:00:00.000Z"},
                   {"revision", "r1"},
                   {"date", "2026-01-10"},
                   {"valid_until", "2026-02-10"},
                   {"client_id", "CLIERP_000001"},
                   {"client_name", "Cliente de teste do ERP"},
                   {"client_document", "52998224725"},
                   {"gross", 151.8},
                   {"discount", 1.8},
                   {"increase", 0},
                   {"total", 150.0},
                   {"notes", "Entrega combinada com o cliente."},
                   {"items", items}});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  testkit::TempDir dir;
  testkit::EnvGuard appData("APPDATA", dir.path().string());
  PdvCompanyProfile::initialize({"--empresa=11222333000181"});
  SystemClock clock;
  auto store = std::make_unique<LocalStore>(clock);
  store->database();  // the company database is created and opened before any timing
  const VizArezavQuoteStore cache(*store);
  cache.list("EMPRESA_01");  // the cache tables made before any timing
  Json report = Json::object();
  for (const auto& [count, goal] : std::vector<std::pair<int, double>>{{2000, 400.0}, {10000, 2000.0}}) {
    const std::vector<Json> snapshot = quotes(count);
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
      const auto start = std::chrono::steady_clock::now();
      const int64_t stored = cache.applyFullSnapshot(snapshot, "EMPRESA_01");
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (stored != count) {
        std::fprintf(stderr, "stored %lld of %d\n", static_cast<long long>(stored), count);
        return 1;
      }
    }
    report[std::to_string(count) + "_quotes_of_5_lines"] = summary(ms, PerfGoal{goal, goal});
    report[std::to_string(count) + "_quotes_of_5_lines"]["runs_ms"] = ms;
    // The share of the normalisation alone (no database), one pass.
    report[std::to_string(count) + "_quotes_of_5_lines"]["normalise_only_ms"] = timed([&] {
      for (const Json& q : snapshot) VizArezavQuoteStore::normalize(q);
    });
  }
  std::printf("%s\n", report.dump(2).c_str());
  store.reset();
  return 0;
}
