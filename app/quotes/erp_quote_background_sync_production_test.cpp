// The ERP quote job: the spacing of unforced runs after a success, a run that finds
// another under way, the flags read by start once, and the orders after the quotes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/common/app_error.h"
#include "app/erp/erp_testing.h"
#include "app/quotes/erp_quote_background_sync_production.h"
#include "app/quotes/pdv_erp_orders_store.h"

namespace velmora {
namespace {

class ErpQuoteJobTest : public erp_testing::ErpStoreTest {
 protected:
  ErpQuoteBackgroundSyncProduction& job() {
    if (!_job)
      _job = std::make_unique<ErpQuoteBackgroundSyncProduction>(modes, manual, [this] { return bridge(); });
    return *_job;
  }
  size_t downloads() {
    size_t n = 0;
    for (const Json& r : fake->journal())
      if (r["path"] == "/api/gestao/sorvane/v1/orcamentos" && r["query"]["page"] == "1") ++n;
    return n;
  }
  Json scenario(const Json& quotes) {
    Json s = erp_testing::linkScenario();
    s["quotes"] = quotes;
    s["orders"] = {{"items", Json::array({{{"id", "PEDERP_000001"},
                                          {"code", "P1"},
                                          {"total", 1.5},
                                          {"items", Json::array()}}})}};
    return s;
  }
  void TearDown() override {
    _job.reset();
    ErpStoreTest::TearDown();
  }

  ManualClock manual{TimePoint(std::chrono::microseconds(1765800000000000))};

 private:
  std::unique_ptr<ErpQuoteBackgroundSyncProduction> _job;
};

TEST_F(ErpQuoteJobTest, UnforcedRunsWaitAMinuteAfterTheLastSuccess) {
  link(scenario({{"count", 3}}));
  EXPECT_EQ(job().runOnce(), 3);
  EXPECT_EQ(PdvErpOrdersStore(store()).list("EMPRESA_01").size(), 1u);  // the orders follow the quotes
  manual.advanceSteady(std::chrono::seconds(59));
  EXPECT_FALSE(job().runOnce().has_value());
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(job().runOnce(true), 3);  // a forced run is not spaced
  manual.advanceSteady(std::chrono::seconds(59));
  EXPECT_FALSE(job().runOnce().has_value());
  manual.advanceSteady(std::chrono::seconds(1));
  EXPECT_EQ(job().runOnce(), 3);
  EXPECT_EQ(downloads(), 3u);
}

TEST_F(ErpQuoteJobTest, AFailedRunIsSilentUnforcedAndDoesNotCountAsSuccess) {
  Json s = scenario({{"count", 3}, {"overrides", {{"1", {{"per_page", 100}}}}}});
  s["orders"] = {{"overrides", {{"1", {{"company", "OUTRA_EMPRESA"}}}}}};
  link(s);
  EXPECT_FALSE(job().runOnce().has_value());
  EXPECT_FALSE(job().runOnce().has_value());
  EXPECT_EQ(downloads(), 2u);  // no success was recorded, so nothing was spaced
  try {
    job().runOnce(true);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "Resposta de orcamentos ERP invalida: nada foi importado.");
  }
  // Quotes that pass with orders that fail: the run succeeds.
  Json broken = scenario({{"count", 2}});
  broken["orders"] = {{"overrides", {{"1", {{"company", "OUTRA_EMPRESA"}}}}}};
  link(broken);
  EXPECT_EQ(job().runOnce(), 2);
}

TEST_F(ErpQuoteJobTest, ARunWhileAnotherIsBusyReturnsAtOnce) {
  link(scenario({{"count", 2}, {"hold_ms", 1500}}));
  // The job is made here, before the second thread, so that both threads use the same one.
  ErpQuoteBackgroundSyncProduction& running = job();
  auto first = std::async(std::launch::async, [&running] { return running.runOnce(true); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!job().busy()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(job().runOnce(true).has_value());
  EXPECT_FALSE(job().runOnce().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(first.get(), 2);
  EXPECT_FALSE(job().busy());
}

TEST_F(ErpQuoteJobTest, FlagsAndLink) {
  setFlags(false, false);
  job().start();
  EXPECT_FALSE(job().started());
  EXPECT_FALSE(job().runOnce().has_value());
  try {
    job().runOnce(true);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "Este PDV ainda nao tem o canal ERP Online configurado.");
  }
  setFlags(true, false);
  EXPECT_FALSE(job().started());  // the flags were read by start once
  startFake(scenario({{"count", 1}}));
  EXPECT_FALSE(job().runOnce().has_value());
  try {
    job().runOnce(true);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "Vincule o terminal ao ERP para importar orcamentos.");
  }
  // Only the multi-till flag: the job starts, but every download is refused.
  setFlags(false, true);
  bridge()->connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  ErpQuoteBackgroundSyncProduction other(modes, manual, [this] { return bridge(); });
  other.start();
  EXPECT_TRUE(other.started());
  EXPECT_FALSE(other.runOnce().has_value());
  try {
    other.runOnce(true);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "Canal ERP Online indisponivel neste PDV.");
  }
}

}  // namespace
}  // namespace velmora
