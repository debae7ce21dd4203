// cnab_remit_perftest: times the CNAB page's remittance of 10,000 draft slips of a
// homologated Bradesco CNAB 400 wallet against the fake ERP answering at once: the fresh
// snapshot and the writer (planRemittance), then the Latin-1 file under its pending name,
// the post and the move (commitRemittance). Goal: the two together under 3 s. Each
// repetition starts a new fake and a new company folder.
//
//   build/bin/cnab_remit_perftest [repetitions]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/erp/erp_bridge_production.h"
#include "app/finance/cnab_testing.h"
#include "app/finance/pdv_cnab_cycle.h"
#include "app/platform/erp_service_address.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/operator_store.h"
#include "testkit/test_certs.h"
#include "testkit/testkit.h"

namespace {

using namespace velmora;

constexpr int kSlips = 10'000;

double millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  Json cnab = cnab_testing::cnabStore();
  cnab["boletos"] = Json::array();
  std::vector<std::string> ids;
  for (int i = 1; i <= kSlips; ++i) {
    Json slip = cnab_testing::cnabSlip("bol_" + std::to_string(i), std::to_string(100000 + i), 10 + i % 500,
                                       "rascunho");
    slip["cliente"] = i % 2 ? "cli-1" : "cli-2";
    cnab["boletos"].push_back(slip);
    ids.push_back("bol_" + std::to_string(i));
  }
  SystemClock clock;
  for (int r = 1; r <= repetitions; ++r) {
    testkit::TempDir dir, flagsDir, out;
    testkit::EnvGuard appData("APPDATA", dir.path().string());
    PdvCompanyProfile::initialize({std::string("--empresa=") + store_testing::kWindowCnpj});
    LocalStore store(clock);
    OperatorStore(store).firstSetup("Ana", store_testing::kWindowCnpj, "Loja", "ana", "secret1", "SP");
    const std::string admin = OperatorStore(store).authenticate("ana", "secret1").value()["id"].get<std::string>();
    erp_testing::FakeErp fake(cnab_testing::cnabScenario(cnab));
    PdvIntegrationModes modes{flagsDir.path()};
    testkit::writeFile(modes.file(), R"({"schema":1,"erp":true,"multicaixa":false})");
    platform::Preferences prefs{dir / "preferences.ini"};
    prefs.setString(platform::kErpServiceHostKey, fake.address());
    platform::MemorySecureStorage secrets;
    platform::HttpClientFactory http;
    http.trustOnlyForTesting(testkit::sharedTestCerts().caCert);
    ErpBridgeProduction erp(store, secrets, prefs, http, modes);
    erp.connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");

    const auto start = std::chrono::steady_clock::now();
    const auto plan = PdvCnabCycle::planRemittance(store, admin, erp, "wal_bradesco", ids, clock);
    const double planned = millisSince(start);
    const auto commitStart = std::chrono::steady_clock::now();
    PdvCnabCycle::commitRemittance(erp, plan, out / plan.request.suggestedName, CnabFileSteps::system());
    const double committed = millisSince(commitStart);
    erp.dispose();
    std::printf("run %d: snapshot and writer %.0f ms, file, post and move %.0f ms, total %.0f ms (%zu bytes)%s\n", r,
                planned, committed, planned + committed, plan.latin1.size(),
                planned + committed < 3000 ? "" : "  ABOVE 3 s");
  }
  return 0;
}
