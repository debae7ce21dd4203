/*
 * Tests the catalogue job against a fake ERP seeded with three products and two clients, on a
 * manual clock whose wall and steady readings move separately. They cover the preference gated by
 * the ERP flag, the 60 s spacing on the steady clock, and two simultaneous calls yielding one run.
 * They also check that unlinked and failing runs still space the next one, that a slow photo ends
 * at its timeout without blocking the next run, and that start makes one timer only with the flag
 * on.
 */
#include "app/erp/erp_catalog_background_sync_production.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/erp/erp_testing.h"
#include "app/platform/app_services.h"
#include "app/store/local_store.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using erp_testing::ErpStoreTest;
using erp_testing::linkScenario;
using testkit::failure;

class CatalogJobTest : public ErpStoreTest {
 protected:
  void SetUp() override {
    ErpStoreTest::SetUp();
    Json s = linkScenario();
    s["catalog"] = Json{{"products", {{"count", 3}}}, {"clients", {{"count", 2}}}};
    link(s);
    // Requests made while linking are recorded here, so requests() reports only the job's own
    // traffic.
    _linkRequests = fake->journal().size();
  }
  size_t requests() { return fake->journal().size() - _linkRequests; }
  ManualClock manual{TimePoint(std::chrono::microseconds(1765800000000000))};
  // The maker builds a new bridge on every call, since runOnce disposes of each one it receives.
  ErpCatalogBackgroundSyncProduction job{modes, prefs, manual, [this] { return bridge(); }};

 private:
  size_t _linkRequests = 0;
};

TEST_F(CatalogJobTest, TheSwitchGatesEveryRunAndTheErpFlagGatesTheSwitch) {
  EXPECT_EQ(ErpCatalogBackgroundSyncProduction::preferenceKey(),
            std::string("pdv.erp.catalog_auto_five_minutes.v1.empresa.") + store_testing::kWindowCnpj);
  EXPECT_FALSE(job.enabled());
  EXPECT_FALSE(job.runOnce());
  EXPECT_EQ(requests(), 0u);

  // With the ERP flag off, turning the switch on fails and stores nothing, while turning it off
  // succeeds.
  setFlags(false, true);
  EXPECT_EQ(failure([&] { job.setEnabled(true); }), "A integração ERP não está configurada.");
  EXPECT_FALSE(prefs.getBool(ErpCatalogBackgroundSyncProduction::preferenceKey()).has_value());
  EXPECT_EQ(failure([&] { job.setEnabled(false); }), "(ok)");
  setFlags(true, false);
  job.setEnabled(true);
  EXPECT_TRUE(job.enabled());
  // The ERP flag switched off in the file: off at the next tick, the preference kept.
  setFlags(false, true);
  EXPECT_FALSE(job.enabled());
  EXPECT_FALSE(job.runOnce());
  EXPECT_EQ(requests(), 0u);
  // The stored preference survives; only enabled() consults the flag, so no run happens while the
  // flag is off.
  EXPECT_EQ(prefs.getBool(ErpCatalogBackgroundSyncProduction::preferenceKey()), true);
}

TEST_F(CatalogJobTest, RunsAreSpacedSixtySecondsOnTheMonotonicClock) {
  job.setEnabled(true);
  const auto first = job.runOnce();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["products_added"], 3);
  EXPECT_EQ((*first)["clients_added"], 2);
  EXPECT_EQ((*first)["photos_added"], 0);
  const size_t afterFirst = requests();
  EXPECT_GT(afterFirst, 0u);

  manual.advance(std::chrono::seconds(59));
  EXPECT_FALSE(job.runOnce());
  EXPECT_EQ(requests(), afterFirst);
  // The computer's clock set back an hour does not stall the job.
  manual.set(manual.now() - std::chrono::hours(1));
  // Only the steady clock moves here: 59 + 1 = 60 s since the first start, which the strict
  // comparison admits even though the wall clock went back an hour.
  manual.advanceSteady(std::chrono::seconds(1));  // exactly 60 s since the start
  const auto second = job.runOnce();
  ASSERT_TRUE(second);
  // With updateLinked false, the three already linked products are counted as skipped, not
  // updated.
  EXPECT_EQ((*second)["products_skipped"], 3);
  EXPECT_FALSE(job.busy());

  // Two calls together start one run.
  manual.advance(std::chrono::seconds(60));
  std::atomic<int> ready{0}, ran{0};
  // Each thread waits until both have arrived, so their runOnce calls overlap as closely as
  // possible.
  auto call = [&] {
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    if (job.runOnce()) ++ran;
  };
  std::thread a(call), b(call);
  a.join();
  b.join();
  // Only a call that received counters is counted; the other one found the job busy or the fresh
  // start time and returned nothing.
  EXPECT_EQ(ran.load(), 1);
}

TEST_F(CatalogJobTest, AnUnlinkedTickCountsAsAStartAndFailuresAreDropped) {
  job.setEnabled(true);
  store().database().run("DELETE FROM erp_link");
  // Without the erp_link row, linkInfo is empty, so runOnce returns before any request, yet the
  // start is recorded.
  EXPECT_FALSE(job.runOnce());
  EXPECT_EQ(requests(), 0u);
  // The link is back, but the tick within 60 s of that start does nothing.
  bridge()->connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  const size_t relinked = requests();
  manual.advance(std::chrono::seconds(30));
  // 30 s after the unlinked start, the spacing still blocks the run, so no request is made.
  EXPECT_FALSE(job.runOnce());
  EXPECT_EQ(requests(), relinked);
  // A failing run is swallowed, and spaces the next one too.
  manual.advance(std::chrono::seconds(30));
  prefs.setString(platform::kErpServiceHostKey, "127.0.0.1:1");
  // Now 60 s after the unlinked start, the run begins, fails inside the try on the unusable host
  // and comes back empty with busy cleared.
  EXPECT_FALSE(job.runOnce());
  EXPECT_FALSE(job.busy());
  prefs.setString(platform::kErpServiceHostKey, fake->address());
  // The host is restored, but this call falls within 60 s of the failed start.
  EXPECT_FALSE(job.runOnce());
  manual.advance(std::chrono::seconds(60));
  EXPECT_TRUE(job.runOnce());
}

TEST_F(CatalogJobTest, APhotoSentAByteEveryFiveSecondsEndsAtItsDeadlineAndTheNextRunStarts) {
  Json s = linkScenario();
  s["catalog"] = Json{{"products", {{"count", 1}, {"photos", true}}}};
  // The photo route sends its body slowly, a piece every 5 s, so the 2 s photo timeout ends the
  // download first.
  s["routes"] = Json::array({{{"path", "/api/files/produtos/:id/:file"},
                              {"body_base64", std::string(80, 'A')},  // 60 bytes
                              {"content_type", "image/png"},
                              {"trickle_ms", 5000}}});
  startFake(s);
  ErpTimeouts timeouts;
  timeouts.photo = std::chrono::milliseconds(2000);
  ErpCatalogBackgroundSyncProduction slowPhotos{modes, prefs, manual, [&] { return bridge(timeouts); }};
  slowPhotos.setEnabled(true);
  const auto photoRequests = [&] {
    size_t n = 0;
    for (const Json& r : fake->journal()) n += r["path"].get<std::string>().rfind("/api/files/", 0) == 0;
    return n;
  };
  for (int run = 1; run <= 2; ++run) {
    const auto started = std::chrono::steady_clock::now();
    const auto counters = slowPhotos.runOnce();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(counters) << run;
    EXPECT_EQ((*counters)["photos_added"], 0) << run;
    // Each run lasts at least the photo timeout and less than 6 s. photos_added stays 0, and the
    // next run still starts and asks for the photo once more.
    EXPECT_GE(took, std::chrono::milliseconds(2000)) << run;
    EXPECT_LT(took, std::chrono::milliseconds(6000)) << run;
    EXPECT_FALSE(slowPhotos.busy());
    EXPECT_EQ(photoRequests(), static_cast<size_t>(run));
    manual.advance(std::chrono::seconds(60));
  }
}

TEST_F(CatalogJobTest, StartMakesOneTimerOnlyWithTheErpFlag) {
  setFlags(false, true);
  job.start();
  EXPECT_FALSE(job.started());
  setFlags(true, false);
  job.start();
  EXPECT_TRUE(job.started());
  job.start();
  EXPECT_TRUE(job.started());
  EXPECT_FALSE(job.busy());  // the first tick comes after 60 s
}

}  // namespace
}  // namespace velmora
