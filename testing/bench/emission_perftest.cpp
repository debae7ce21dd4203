// emission_perftest: NfceEmissionService.issue of a 10-item sale, with the real engine
// preparing and signing the document and a tax authority that answers at once (a
// stand-in for the SEFAZ mode that prints its answer). The engine folder holds
// timed_engine under the engine's name: it starts the real engine (preparation) or the
// stand-in (SEFAZ) and writes down each run's span, so the engine runs of each issue are
// timed inside that same issue. Prints p50, p95, p99 and worst of the whole issue, of
// its engine runs and of the app's own time (the issue less its engine runs), the engine
// runs per issue, and the machine's load. The app's own time includes starting
// timed_engine itself (a small program: well under a millisecond), which the app would
// not pay.
//
//   build/bin/emission_perftest [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "app/common/clock.h"
#include "app/common/uuid.h"
#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/nfce/nfce_emission_service.h"
#include "app/nfce/nfce_emission_testing.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/platform/secure_storage.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "perf_report.h"
#include "testkit/testkit.h"

namespace {

using namespace velmora;
using Ms = std::chrono::duration<double, std::milli>;

constexpr const char* kCnpj = "11222333000181";
constexpr const char* kOperator = "op-bench";

// The SEFAZ stand-in: answers at once with the key asked.
std::string sefazScript() {
  return "#!/bin/sh\nreq=$(cat)\nkey=$(printf '%s' \"$req\" | sed -n "
         "'s/.*\"chave_acesso\":\"\\([0-9]*\\)\".*/\\1/p')\n"
         "case \"$req\" in *'\"acao\":\"status\"'*) echo '{\"ok\":true,\"cstat\":\"107\"}';; *) echo "
         "\"{\\\"ok\\\":true,\\\"cstat\\\":\\\"100\\\",\\\"autorizada\\\":true,\\\"protocolo\\\":"
         "\\\"135260000000001\\\",\\\"chave_acesso\\\":\\\"$key\\\",\\\"xml_protocolado\\\":\\\"<nfeProc>$key</"
         "nfeProc>\\\"}\";; esac\n";
}

// The spans timed_engine wrote since the log was last emptied: their total in
// milliseconds and their count. Empties the log.
std::pair<double, int> takeEngineRuns(const std::filesystem::path& log) {
  std::ifstream in(log);
  long long start = 0, end = 0;
  std::string mode;
  double ms = 0;
  int runs = 0;
  while (in >> start >> end >> mode) {
    ms += static_cast<double>(end - start) / 1e6;
    ++runs;
  }
  std::ofstream(log, std::ios::trunc).close();
  return {ms, runs};
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 30;
  const Json loadAtStart = machineLoad();
  testkit::TempDir dir;
  testkit::EnvGuard appData("APPDATA", (dir / "appdata").string());
  testkit::EnvGuard tz("TZ", "<-03>3");
  PdvCompanyProfile::initialize({std::string("--empresa=") + kCnpj});
  std::filesystem::create_directories(dir / "engine");
  std::filesystem::copy_file(testkit::binDir() / "timed_engine", dir / "engine" / "brantel_sorvane");
  testkit::writeFile(dir / "sefaz-stand-in", sefazScript());
  ::chmod((dir / "sefaz-stand-in").c_str(), 0755);
  const std::filesystem::path log = dir / "engine-runs";
  testkit::EnvGuard engine("VELMORA_TIMED_ENGINE", (testkit::binDir() / "brantel_sorvane").string());
  testkit::EnvGuard sefaz("VELMORA_TIMED_ENGINE_SORVANE_SEFAZ", (dir / "sefaz-stand-in").string());
  testkit::EnvGuard engineLog("VELMORA_TIMED_ENGINE_LOG", log.string());

  LocalStore store(Clock::system());
  auto& db = store.database();
  db.run("INSERT INTO company(id, name, cnpj, uf) VALUES (1, 'Loja', ?, 'SP')", {kCnpj});
  db.run("INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES (?, 'Op', 'op', '-', '-', 'admin')",
         {kOperator});
  db.run(
      "INSERT INTO fiscal_settings(id, uf, ambiente, serie, next_number, enabled, updated_at) "
      "VALUES (1, 'SP', 2, 1, 1, 1, '2026-01-01T00:00:00.000Z')");
  nfce_testing::writeIssuerProfile(db, nfce_testing::testA1());
  db.run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('cash-1', ?, ?, 0)",
         {kOperator, store._now()});
  for (int i = 0; i < 10; ++i)
    db.run(
        "INSERT INTO products(id, sku, name, price_cents, stock, tax_origin, tax_csosn, tax_pis, tax_cofins, "
        "tax_unit) VALUES (?, ?, ?, 250, 1e9, '0', '102', '49', '49', 'UN')",
        {"p" + std::to_string(i), "SKU" + std::to_string(i), "Produto " + std::to_string(i)});
  platform::MemorySecureStorage secrets;
  secrets.write(FiscalIssuerService::_passwordKey(), nfce_testing::testA1Password());
  const PdvEngineRunner runner(dir / "engine");
  const PdvIntegrationModes modes(dir / "engine");  // no flags file: both off
  const NfceEmissionService emission(store, secrets, runner, modes);

  auto makeSale = [&](int number) {
    const std::string id = newUuidV4();
    db.run(
        "INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
        "VALUES (?, ?, ?, 'cash-1', 2500, 'concluida', 'aguardando_preparacao', ?)",
        {id, number, kOperator, store._now()});
    for (int i = 0; i < 10; ++i)
      db.run(
          "INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents, fiscal_name, "
          "fiscal_ncm, fiscal_cfop, fiscal_origin, fiscal_csosn, fiscal_pis, fiscal_cofins, fiscal_unit, "
          "snapshot_origin) VALUES (?, ?, ?, 1, 250, 250, ?, '22021000', '5102', '0', '102', '49', '49', 'UN', "
          "'sale')",
          {newUuidV4(), id, "p" + std::to_string(i), "Produto " + std::to_string(i)});
    db.run("INSERT INTO payments(id, sale_id, method, amount_cents) VALUES (?, ?, 'dinheiro', 2500)",
           {newUuidV4(), id});
    db.run(
        "INSERT INTO fiscal_queue(id, sale_id, state, attempts, updated_at) VALUES (?, ?, 'aguardando_preparacao', 0, "
        "?)",
        {newUuidV4(), id, store._now()});
    return id;
  };

  std::vector<double> whole, engines, own;
  int runsPerIssue = -1;
  takeEngineRuns(log);
  for (int n = 1; n <= repetitions; ++n) {
    const std::string saleId = makeSale(n);
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = emission.issue(kOperator, saleId);
    const double total = Ms(std::chrono::steady_clock::now() - start).count();
    if (outcome.fiscalStatus != FiscalState::Autorizada) {
      std::fprintf(stderr, "issue %d: %s\n", n, outcome.message.c_str());
      return 1;
    }
    const auto [engineMs, runs] = takeEngineRuns(log);
    if (runsPerIssue >= 0 && runs != runsPerIssue) std::fprintf(stderr, "issue %d: %d engine runs\n", n, runs);
    runsPerIssue = runs;
    whole.push_back(total);
    engines.push_back(engineMs);
    own.push_back(total - engineMs);
  }
  const Json report{{"issue_of_a_10_item_sale", repetitions},
                    {"engine_runs_per_issue", runsPerIssue},
                    {"whole_issue", summary(whole, PerfGoal{})},
                    {"engine_runs_in_the_issue", summary(engines, PerfGoal{})},
                    {"app_beyond_engine", summary(own, PerfGoal{})},
                    {"load_at_start", loadAtStart},
                    {"load_at_end", machineLoad()}};
  std::printf("%s\n", report.dump(2).c_str());
  return 0;
}
