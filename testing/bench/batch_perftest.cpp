// batch_perftest: the batch transmission of 200 pending NFC-e (the real engine prepares
// and signs; the SEFAZ mode is a stand-in that answers after 300 ms, as a slow
// authority would) and the batch's candidate query on a queue of 200,000 rows. Prints
// the batch's whole time, the time spent in engine runs (each run times itself), the
// app's own time per document beyond them, and the median of the candidate read.
//
//   build/bin/batch_perftest [documents] [queue rows]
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
#include "app/nfce/pdv_batch_transmitter.h"
#include "app/nfce/pdv_fiscal_priority_lane.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/platform/secure_storage.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/sqlite_db.h"
#include "testkit/testkit.h"

namespace {

using namespace velmora;
using Ms = std::chrono::duration<double, std::milli>;

constexpr const char* kCnpj = "11222333000181";
constexpr const char* kOperator = "op-bench";

// Every run appends its own start and end (ns) to `log`. The preparation is the real
// engine; the SEFAZ mode answers after 300 ms with the key it was asked about.
std::string engineScript(const std::filesystem::path& log) {
  return "#!/bin/sh\nstart=$(date +%s%N)\nif [ \"$1\" = \"--sorvane-preparar\" ]; then '" +
         (testkit::binDir() / "brantel_sorvane").string() + "' \"$@\"; rc=$?; echo \"$start $(date +%s%N)\" >> '" +
         log.string() +
         "'; exit $rc; fi\nreq=$(cat)\nkey=$(printf '%s' \"$req\" | sed -n "
         "'s/.*\"chave_acesso\":\"\\([0-9]*\\)\".*/\\1/p')\nsleep 0.3\n"
         "case \"$req\" in *'\"acao\":\"status\"'*) echo '{\"ok\":true,\"cstat\":\"107\"}';; *) echo "
         "\"{\\\"ok\\\":true,\\\"cstat\\\":\\\"100\\\",\\\"autorizada\\\":true,\\\"protocolo\\\":"
         "\\\"135260000000001\\\",\\\"chave_acesso\\\":\\\"$key\\\",\\\"xml_protocolado\\\":\\\"<nfeProc>$key</"
         "nfeProc>\\\"}\";; esac\necho \"$start $(date +%s%N)\" >> '" +
         log.string() + "'\n";
}

double engineMs(const std::filesystem::path& log) {
  std::ifstream in(log);
  long long start = 0, end = 0;
  double total = 0;
  while (in >> start >> end) total += static_cast<double>(end - start) / 1e6;
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int documents = argc > 1 ? std::atoi(argv[1]) : 200;
  const int queueRows = argc > 2 ? std::atoi(argv[2]) : 200'000;
  testkit::TempDir dir;
  testkit::EnvGuard appData("APPDATA", (dir / "appdata").string());
  testkit::EnvGuard tz("TZ", "<-03>3");
  PdvCompanyProfile::initialize({std::string("--empresa=") + kCnpj});
  const auto log = dir / "engine-runs.log";
  testkit::writeFile(dir / "engine" / "brantel_sorvane", engineScript(log));
  ::chmod((dir / "engine" / "brantel_sorvane").c_str(), 0755);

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
  db.run(
      "INSERT INTO products(id, sku, name, price_cents, stock, tax_origin, tax_csosn, tax_pis, tax_cofins, "
      "tax_unit) VALUES ('p1', 'SKU1', 'Produto', 250, 1e9, '0', '102', '49', '49', 'UN')");
  platform::MemorySecureStorage secrets;
  secrets.write(FiscalIssuerService::_passwordKey(), nfce_testing::testA1Password());
  const PdvEngineRunner runner(dir / "engine");
  PdvFiscalPriorityLane lane;
  const PdvIntegrationModes modes(dir / "engine");  // no flags file: both off
  const PdvBatchTransmitter batch(store, NfceEmissionService(store, secrets, runner, modes), lane,
                                  [] { return true; });

  int number = 0;
  auto makeSale = [&](sqlite::Executor& tx, const char* state, bool items) {
    const std::string id = newUuidV4();
    tx.run(
        "INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
        "VALUES (?, ?, ?, 'cash-1', 250, 'concluida', ?, ?)",
        {id, ++number, kOperator, state, store._now()});
    if (items) {
      tx.run(
          "INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents, fiscal_name, "
          "fiscal_ncm, fiscal_cfop, fiscal_origin, fiscal_csosn, fiscal_pis, fiscal_cofins, fiscal_unit, "
          "snapshot_origin) VALUES (?, ?, 'p1', 1, 250, 250, 'Produto', '22021000', '5102', '0', '102', '49', '49', "
          "'UN', 'sale')",
          {newUuidV4(), id});
      tx.run("INSERT INTO payments(id, sale_id, method, amount_cents) VALUES (?, ?, 'dinheiro', 250)",
             {newUuidV4(), id});
    }
    tx.run("INSERT INTO fiscal_queue(id, sale_id, state, attempts, updated_at) VALUES (?, ?, ?, ?, ?)",
           {newUuidV4(), id, state, std::string(state) == "autorizada" ? 1 : 0, store._now()});
  };

  // 1. The batch of `documents` pending NFC-e.
  {
    sqlite::Transaction tx(db);
    for (int i = 0; i < documents; ++i) makeSale(tx, "aguardando_preparacao", true);
    tx.commit();
  }
  auto start = std::chrono::steady_clock::now();
  const PdvBatchResult result = batch.sendAll([](const PdvBatchProgress&) {}, kOperator);
  const double whole = Ms(std::chrono::steady_clock::now() - start).count();
  if (result.authorized != documents) {
    std::fprintf(stderr, "batch: %d of %d authorised: %s\n", result.authorized, documents, result.message.c_str());
    return 1;
  }
  const double engines = engineMs(log);
  std::printf("batch of %d NFC-e, SEFAZ answering after 300 ms\n", documents);
  std::printf("  whole batch           %10.1f ms  (%.1f ms per document)\n", whole, whole / documents);
  std::printf("  engine runs           %10.1f ms  (%.1f ms per document, 600 ms of it the authority)\n", engines,
              engines / documents);
  std::printf("  app beyond the engine %10.1f ms  (%.2f ms per document)\n", whole - engines,
              (whole - engines) / documents);

  // 2. The candidate read on a queue of `queueRows` rows (the run's query and filter,
  // with none of them chosen).
  {
    sqlite::Transaction tx(db);
    for (int i = documents; i < queueRows; ++i) makeSale(tx, i % 50 == 0 ? "pendente_dados" : "autorizada", false);
    tx.commit();
  }
  std::vector<double> reads;
  for (int i = 0; i < 11; ++i) {
    start = std::chrono::steady_clock::now();
    batch.sendAll([](const PdvBatchProgress&) {}, kOperator, {}, std::set<std::string>{});
    reads.push_back(Ms(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(reads.begin(), reads.end());
  std::printf("candidate read on %d queue rows: median %.1f ms, max %.1f ms\n", queueRows, reads[reads.size() / 2],
              reads.back());
  return 0;
}
