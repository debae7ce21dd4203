/*
 * Tests of the NFC-e series guard on a store prepared by the ERP test fixture. The guard is called
 * through failure(), which yields "(ok)" or the error text. The cases walk through the flags,
 * linking and the local fiscal settings. They also check that the bridge's link, series sync,
 * disconnect and reconnect to another terminal store or invalidate the allocation proof the guard
 * reads.
 */
#include "app/erp/erp_fiscal_series_guard.h"

#include <gtest/gtest.h>

#include "app/erp/erp_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using erp_testing::ErpStoreTest;
using erp_testing::linkScenario;
using testkit::failure;

// Expected when a link exists but no allocation row matches this tenant, terminal and device.
constexpr const char* kNoReservation =
    "NFC-e bloqueada: este computador nao possui reserva fiscal exclusiva do ERP. Solicite a serie do terminal ao "
    "administrador e sincronize a integracao.";

class ErpSeriesGuardTest : public ErpStoreTest {
 protected:
  // Writes fiscal_settings row 1, the only row the guard reads. INSERT OR REPLACE lets each call
  // overwrite the one before.
  void localSeries(int serie, int next) {
    store().database().run(
        "INSERT OR REPLACE INTO fiscal_settings (id, uf, ambiente, serie, next_number, enabled, updated_at) "
        "VALUES (1, 'SP', 2, ?, ?, 1, '2026-01-01T00:00:00.000Z')",
        {serie, next});
  }
  std::string guard() {
    return failure([&] { ErpFiscalSeriesGuard::validateBeforeReserve(store(), modes); });
  }
  // Searches sqlite_master under any type, to show the guard created nothing.
  bool tableExists(const char* name) {
    return store().database().queryOne("SELECT 1 FROM sqlite_master WHERE name=?", {name}).has_value();
  }
};

TEST_F(ErpSeriesGuardTest, AnUnlinkedTillOrOneWithFlagsOffIsNeverBlocked) {
  EXPECT_EQ(guard(), "(ok)");
  EXPECT_FALSE(tableExists("erp_link"));  // looked up, not created
  link();
  localSeries(1, 1);
  // Local series 1 differs from the linked scenario's reservation, so the guard blocks.
  EXPECT_NE(guard(), "(ok)");
  setFlags(false, false);
  EXPECT_EQ(guard(), "(ok)");
  // Both flags off lift the guard, and this second setFlags call shows that one flag is enough to
  // bring it back.
  setFlags(false, true);
  EXPECT_NE(guard(), "(ok)");
}

TEST_F(ErpSeriesGuardTest, TheLocalSeriesAndNextNumberMustFollowTheReservation) {
  link();
  // Right after linking there is no fiscal_settings row yet.
  EXPECT_EQ(guard(), "Configuracao fiscal local ausente.");
  localSeries(2, 500);
  EXPECT_EQ(guard(), "NFC-e bloqueada: a serie fiscal local deve ser 3, conforme a reserva deste computador no ERP.");
  // The linked scenario reserves series 3 from number 100. So 90 and 99 are blocked, and 100 is
  // the first number accepted.
  localSeries(3, 90);
  EXPECT_EQ(guard(), "NFC-e bloqueada: o proximo numero local e inferior ao primeiro numero reservado no ERP (100).");
  localSeries(3, 99);
  EXPECT_NE(guard(), "(ok)");
  localSeries(3, 100);
  EXPECT_EQ(guard(), "(ok)");
  localSeries(3, 101);
  EXPECT_EQ(guard(), "(ok)");

  // Unlinking lifts the guard; the proof stays.
  bridge()->disconnect(admin);
  // Series 2 would be refused if the link existed. Passing here shows the guard stops at the
  // missing link row.
  localSeries(2, 1);
  EXPECT_EQ(guard(), "(ok)");
}

TEST_F(ErpSeriesGuardTest, LinkedWithoutAProofBlocksUntilTheSeriesIsSynchronised) {
  // A link row without the proof table.
  bridge()->linkInfo();
  // A raw link row with no allocation table gives the "not yet validated" message rather than
  // kNoReservation.
  store().database().run("INSERT INTO erp_link (id, tenant, terminal) VALUES (1, 'EMPRESA_01', 'CX-01')");
  EXPECT_EQ(guard(),
            "Este PDV esta integrado ao ERP, mas ainda nao possui serie NFC-e exclusiva validada. Abra Integracao ERP "
            "como administrador e sincronize a autorizacao fiscal.");

  // A device answer without a series leaves the table empty.
  Json scenario = linkScenario();
  scenario.erase("series");
  link(scenario);
  localSeries(3, 100);
  // The allocation table now exists but is empty, so the guard reaches the per-device lookup and
  // reports kNoReservation.
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM erp_fiscal_allocation"), 0);
  EXPECT_EQ(guard(), kNoReservation);

  // With the series back in the scenario, syncFiscalSeries stores the proof. The earlier local
  // settings 3/100 then pass.
  scenario["series"] = {{"serie_nfce", 3}, {"primeiro_numero", 100}};
  startFake(scenario);
  const Json answer = bridge()->syncFiscalSeries();
  EXPECT_EQ(answer["serie_nfce"], 3);
  EXPECT_EQ(guard(), "(ok)");
  const auto j = fake->journal();
  // On the fresh fake, the sync makes two requests: the device link route first, then the series
  // route queried by device, tenant and terminal.
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["path"], "/api/gestao/sorvane/v1/terminais/vincular-dispositivo");
  EXPECT_EQ(j[1]["path"], "/api/gestao/sorvane/v1/serie-fiscal");
  EXPECT_EQ(j[1]["query"],
            (Json{{"dispositivo", store().deviceId()}, {"empresa", "EMPRESA_01"}, {"terminal", "CX-01"}}));

  // Relinked to another terminal: the old proof no longer matches.
  scenario.erase("series");
  startFake(scenario);
  // Connecting to CX-02 changes the link's terminal, so the proof stored for CX-01 no longer
  // matches.
  bridge()->connect("gerente@loja", "segredo", "EMPRESA_01", "CX-02");
  EXPECT_EQ(guard(), kNoReservation);
}

TEST_F(ErpSeriesGuardTest, SeriesAnswersAreCheckedBeforeTheProofIsStored) {
  link();
  struct Case {
    Json serie;  // merged into the series answer
    std::string message;
    int stored;  // rows of erp_fiscal_allocation afterwards
  };
  // link() has already stored one proof. The first three answers are refused and that row stays. A
  // zero series or a text first number gives no error and leaves 0 rows. Series 4.9 is stored as
  // 4.
  const std::vector<Case> cases = {
      {{{"modelo", 65}}, "Serie fiscal ERP inconsistente.", 1},
      {{{"empresa", "OUTRA_EMPRESA"}}, "Serie fiscal ERP inconsistente.", 1},
      {{{"authorized", "true"}}, "Serie fiscal ERP inconsistente.", 1},
      {{{"serie_nfce", 0}}, "(ok)", 0},
      {{{"primeiro_numero", "100"}}, "(ok)", 0},
      {{{"serie_nfce", 4.9}, {"primeiro_numero", 7}}, "(ok)", 1},
  };
  for (const Case& c : cases) {
    Json scenario = linkScenario();
    scenario["serie_fiscal"] = c.serie;
    startFake(scenario);
    EXPECT_EQ(failure([&] { bridge()->syncFiscalSeries(); }), c.message) << c.serie.dump();
    EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM erp_fiscal_allocation"), c.stored) << c.serie.dump();
  }
  EXPECT_EQ(store().database().queryOne("SELECT serie_nfce, primeiro_numero FROM erp_fiscal_allocation"),
            (Json{{"serie_nfce", 4}, {"primeiro_numero", 7}}));

  // A device answer with authorized false fails the sync. After disconnect, both calls fail on the
  // missing link.
  Json refused = linkScenario();
  refused["device"] = {{"authorized", false}};
  startFake(refused);
  EXPECT_EQ(failure([&] { bridge()->syncFiscalSeries(); }), "O ERP nao autorizou este dispositivo para o terminal.");
  bridge()->disconnect(admin);
  EXPECT_EQ(failure([&] { bridge()->syncFiscalSeries(); }), "Vincule o terminal ao ERP.");
  EXPECT_EQ(failure([&] { bridge()->fiscalSeries("x"); }), "Vincule o terminal primeiro.");
}

}  // namespace
}  // namespace velmora
