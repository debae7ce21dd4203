// emission_perftest: NfceEmissionService.issue of a 10-item sale, with the real engine
// preparing and signing the document and a tax authority that answers at once (a
// stand-in for the SEFAZ mode that prints its answer). Prints the median and p95 of the
// whole issue and of the app's own time beyond the three engine runs (the same three
// requests run again through the engine runner, timed apart and subtracted).
//
//   build/bin/emission_perftest [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "app/common/clock.h"
#include "app/common/uuid.h"
#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/fiscal_settings/pdv_engine_runner.h"
#include "app/nfce/nfce_emission_service.h"
#include "app/nfce/nfce_emission_testing.h"
#include "app/nfce/nfce_prepare_service.h"
#include "app/platform/secure_storage.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "testkit/testkit.h"

namespace {

using namespace velmora;
using Ms = std::chrono::duration<double, std::milli>;

constexpr const char* kCnpj = "11222333000181";
constexpr const char* kOperator = "op-bench";

// The real engine for the preparation; the SEFAZ mode answers at once with the key asked.
std::string engineScript() {
  return "#!/bin/sh\nif [ \"$1\" = \"--sorvane-preparar\" ]; then exec '" +
         (testkit::binDir() / "brantel_sorvane").string() +
         "' \"$@\"; fi\nreq=$(cat)\nkey=$(printf '%s' \"$req\" | sed -n "
         "'s/.*\"chave_acesso\":\"\\([0-9]*\\)\".*/\\1/p')\n"
         "case \"$req\" in *'\"acao\":\"status\"'*) echo '{\"ok\":true,\"cstat\":\"107\"}';; *) echo "
         "\"{\\\"ok\\\":true,\\\"cstat\\\":\\\"100\\\",\\\"autorizada\\\":true,\\\"protocolo\\\":"
         "\\\"135260000000001\\\",\\\"chave_acesso\\\":\\\"$key\\\",\\\"xml_protocolado\\\":\\\"<nfeProc>$key</"
         "nfeProc>\\\"}\";; esac\n";
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 30;
  testkit::TempDir dir;
  testkit::EnvGuard appData("APPDATA", (dir / "appdata").string());
  testkit::EnvGuard tz("TZ", "<-03>3");
  PdvCompanyProfile::initialize({std::string("--empresa=") + kCnpj});
  testkit::writeFile(dir / "engine" / "brantel_sorvane", engineScript());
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
  for (int i = 0; i < 10; ++i)
    db.run(
        "INSERT INTO products(id, sku, name, price_cents, stock, tax_origin, tax_csosn, tax_pis, tax_cofins, "
        "tax_unit) VALUES (?, ?, ?, 250, 1e9, '0', '102', '49', '49', 'UN')",
        {"p" + std::to_string(i), "SKU" + std::to_string(i), "Produto " + std::to_string(i)});
  platform::MemorySecureStorage secrets;
  secrets.write(FiscalIssuerService::_passwordKey(), nfce_testing::testA1Password());
  const PdvEngineRunner runner(dir / "engine");
  const NfceEmissionService emission(store, secrets, runner);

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

  std::vector<double> whole, own;
  for (int n = 1; n <= repetitions; ++n) {
    const std::string saleId = makeSale(n);
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = emission.issue(kOperator, saleId);
    const double total = Ms(std::chrono::steady_clock::now() - start).count();
    if (outcome.fiscalStatus != "autorizada") {
      std::fprintf(stderr, "issue %d: %s\n", n, outcome.message.c_str());
      return 1;
    }
    // The three engine runs again, timed apart: the preparation of the same document and
    // the two SEFAZ runs.
    const Json row = emission._queue(saleId);
    Json request = Json::object();
    request["certificate_path"] = nfce_testing::testA1();
    request["certificate_password"] = nfce_testing::testA1Password();
    const EngineRunMode prepare{"--sorvane-preparar", std::chrono::seconds(150), "t", "m", true};
    const EngineRunMode sefaz{"--sorvane-sefaz", std::chrono::seconds(180), "t", "m", false};
    auto timed = [&](const EngineRunMode& mode, std::string text) {
      const auto s = std::chrono::steady_clock::now();
      runner.run(mode, std::move(text));
      return Ms(std::chrono::steady_clock::now() - s).count();
    };
    request["document"] = NfcePrepareService(store, secrets, runner)._documentRequest(saleId, row);
    double engines = timed(prepare, request.dump());
    const std::string key = row.value("access_key", std::string());
    const Json status{{"acao", "status"}, {"chave_acesso", key}};
    engines += timed(sefaz, status.dump());
    const Json transmit{{"acao", "transmitir"}, {"chave_acesso", key}};
    engines += timed(sefaz, transmit.dump());
    whole.push_back(total);
    own.push_back(total - engines);
  }
  std::printf("issue of a 10-item sale, %d repetitions\n", repetitions);
  std::printf("  whole issue        median %8.2f ms  p95 %8.2f ms\n", percentile(whole, 0.5), percentile(whole, 0.95));
  std::printf("  app beyond engine  median %8.2f ms  p95 %8.2f ms\n", percentile(own, 0.5), percentile(own, 0.95));
  return 0;
}
