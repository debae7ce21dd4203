/*
 * Tests two things against the fake ERP: the client fiscal address synchronization through
 * ErpCatalogRoutes, and the single-flight, cached refresh of PdvErpClientFiscalSync. The fixture
 * builds scenarios with a catalog section and counts requests to the client list path. It also
 * snapshots the local tables, so a refused sync can be shown to leave every row as it was.
 * Refusals are compared as message texts via failure().
 */
#include "app/erp/erp_catalog_routes.h"
#include "app/erp/pdv_erp_client_fiscal_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/erp/erp_catalog_sync_production.h"
#include "app/erp/erp_testing.h"
#include "app/store/local_store.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using erp_testing::ErpStoreTest;
using erp_testing::linkScenario;
using testkit::failure;

constexpr const char* kClients = "/api/gestao/sorvane/v1/clientes";
constexpr const char* kAddressMissing =
    "A API do ERP ainda nao disponibiliza os campos de endereco e codigo IBGE. Atualize a integracao do servidor "
    "antes de sincronizar.";

class ClientAddressTest : public ErpStoreTest {
 protected:
  static Json scenario(const Json& catalog) {
    Json s = linkScenario();
    s["catalog"] = catalog;
    return s;
  }
  // Uses exact path equality rather than a prefix match, so only client list requests count.
  size_t clientRequests() {
    size_t n = 0;
    for (const Json& r : fake->journal()) n += r["path"] == kClients;
    return n;
  }
  // A table may not exist before a first sync, so each is dumped only when sqlite_master lists it.
  // Rows come in rowid order, so two snapshots compare as text.
  std::string contents() {
    std::string out;
    for (const char* table : {"clients", "erp_catalog_links", "erp_catalog_sync_runs", "pdv_client_fiscal_data"}) {
      if (!store().database().queryOne("SELECT 1 FROM sqlite_master WHERE name = ?", {table})) continue;
      out += Json(store().database().query(std::string("SELECT * FROM ") + table + " ORDER BY rowid")).dump();
    }
    return out;
  }
};

TEST_F(ClientAddressTest, TheProbeMustShowAddressFieldsBeforeAnythingIsWritten) {
  link(scenario({{"clients", {{"count", 3}}}}));
  const std::string before = contents();
  struct Case {
    const char* name;
    Json catalog;
    const char* message;
  };
  // Only the second client has a municipality code, yet the probe is still refused, so the probe
  // judges by the first entry.
  Json noIbge = Json::array({{{"id", "CLI_00001"}, {"name", "Sem IBGE"}, {"logradouro", "Rua A"}},
                             {{"id", "CLI_00002"}, {"name", "Completo"}, {"logradouro", "Rua B"},
                              {"codigo_municipio_ibge", "3550308"}}});
  // Each case restarts the fake with one bad client answer. The first two cases (no code on the
  // first client, a first item that is not an object) give the missing-address message. The other
  // two (a per_page of 50, another company) give the invalid-answer message.
  const Case cases[] = {
      {"first lacks ibge", {{"clients", noIbge}}, kAddressMissing},
      {"first not an object", {{"overrides", {{"clientes", {{"1", {{"items", Json::array({"x"})}}}}}}}}, kAddressMissing},
      {"per page 50", {{"clients", {{"count", 3}}}, {"per_page", 50}}, "Resposta de clientes do ERP invalida."},
      {"other company", {{"clients", {{"count", 3}}}, {"overrides", {{"clientes", {{"1", {{"company", "OUTRA_EMPRESA"}}}}}}}},
       "Resposta de clientes do ERP invalida."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startFake(scenario(c.catalog));
    EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).synchronizeClientFiscalAddresses(); }), c.message);
    // The snapshot is unchanged: nothing is written when the probe is refused.
    EXPECT_EQ(contents(), before);
  }
  // setFlags(false, true) yields the disabled-integration message. With setFlags(true, false) and
  // the link removed, the link message comes instead.
  setFlags(false, true);
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).synchronizeClientFiscalAddresses(); }),
            "A integracao ERP nao esta habilitada neste PDV.");
  setFlags(true, false);
  store().database().run("DELETE FROM erp_link");
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).synchronizeClientFiscalAddresses(); }),
            "Vincule o ERP antes de sincronizar enderecos.");
}

TEST_F(ClientAddressTest, AddressesComeInAndLinkedClientsKeepTheirNames) {
  // 150 clients, one of them imported earlier, so the sync gives 149 added, 1 skipped and
  // addresses for all 150.
  link(scenario({{"clients", {{"count", 150}}}}));
  // One client was imported earlier and renamed locally.
  ErpCatalogSyncProduction::importCatalog(
      store(), {Json{{"id", "CLIERP_000001"}, {"name", "Cliente ERP 1"}, {"document", "40000000001"}}}, {},
      "EMPRESA_01", false);
  store().database().run("UPDATE clients SET name = 'Nome Local' WHERE document = '40000000001'");
  const Json result = ErpCatalogRoutes(*bridge()).synchronizeClientFiscalAddresses();
  EXPECT_EQ(result["clients_received"], 150);
  EXPECT_EQ(result["clients_added"], 149);
  EXPECT_EQ(result["clients_skipped"], 1);
  EXPECT_EQ(result["clients_fiscal_addresses"], 150);
  EXPECT_EQ(result["products_added"], 0);
  // The skipped client keeps its local name but still gets the ERP address.
  EXPECT_EQ(store().database().queryValue("SELECT name FROM clients WHERE document = '40000000001'"), "Nome Local");
  const std::string localId =
      store().database().queryValue("SELECT id FROM clients WHERE document = '40000000001'").get<std::string>();
  const Json fiscal = PdvClientFiscalData::lookup(store().database(), {localId, ""});
  EXPECT_EQ(fiscal["logradouro"], "Rua das Flores");
  EXPECT_EQ(fiscal["ibge"], "3550308");
  // Probe and the two pages of the full list.
  EXPECT_EQ(clientRequests(), 3u);
}

TEST_F(ClientAddressTest, RefreshIsSingleFlightAndCachedForTenMinutes) {
  link(scenario({{"clients", {{"count", 2}}}}));
  // A ManualClock lets the test move time by hand; refresh reads it through steadyNow.
  ManualClock manual{TimePoint(std::chrono::microseconds(1765800000000000))};
  std::atomic<int> made{0};
  std::atomic<bool> slow{true};
  // Each refresh that runs builds exactly one bridge, so made counts runs.
  PdvErpClientFiscalSync sync(manual, [&] {
    ++made;
    // The first refresh lingers so that the second caller finds it running.
    if (slow.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return bridge();
  });
  Json a, b;
  std::thread first([&] { a = sync.refresh(false); });
  while (made.load() == 0) std::this_thread::yield();
  std::thread second([&] { b = sync.refresh(true); });
  first.join();
  second.join();
  // The forced second call joined the first run: one bridge and identical answers.
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a["clients_received"], 2);
  const size_t afterRun = clientRequests();

  // 9 minutes is under kCacheAge, so the unforced call is answered from the cache without a
  // request.
  manual.advance(std::chrono::minutes(9));
  EXPECT_EQ(sync.refresh(false), (Json{{"clients_received", 0}, {"clients_fiscal_addresses", 0}, {"cached", 1}}));
  EXPECT_EQ(clientRequests(), afterRun);
  // Both clients came in on the first run, so the rerun skips 2.
  EXPECT_EQ(sync.refresh(true)["clients_skipped"], 2);  // forced: runs again
  EXPECT_EQ(made.load(), 2);

  // A failure leaves the time of the last success; after 10 minutes an unforced call runs.
  manual.advance(std::chrono::minutes(10));
  store().database().run("DELETE FROM erp_link");
  // The clock is now 10 minutes past the forced success, so the cache no longer applies and the
  // unlinked run fails.
  EXPECT_EQ(failure([&] { sync.refresh(false); }), "Vincule o ERP antes de sincronizar enderecos.");
  EXPECT_EQ(failure([&] { sync.refresh(false); }), "Vincule o ERP antes de sincronizar enderecos.");
  // Both failing calls ran (made goes from 2 to 4), because the first failure set no new success
  // time to cache from.
  EXPECT_EQ(made.load(), 4);
}

}  // namespace
}  // namespace velmora
