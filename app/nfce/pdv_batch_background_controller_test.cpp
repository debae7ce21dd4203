// The background batch: the states it publishes, in order, with the real transmitter
// over a stand-in engine.
#include "app/nfce/pdv_batch_background_controller.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/nfce/nfce_emission_testing.h"
#include "app/nfce/nfce_testing.h"
#include "app/nfce/pdv_fiscal_priority_lane.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/platform/secure_storage.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;

class BatchControllerTest : public nfce_testing::NfceStoreTest {
 protected:
  void SetUp() override {
    NfceStoreTest::SetUp();
    nfce_testing::writeIssuerProfile(store().database(), "/certs/empresa.pfx");
    secrets.write(FiscalIssuerService::_passwordKey(), "senha-a1-secreta");
    // Records every published state, in the order the controller publishes them.
    holder.subscribe([this] {
      // Listeners run on the publisher's thread, one state at a time.
      std::lock_guard lock(seenMutex);
      seen.push_back(holder.value());
    });
    controller = std::make_unique<PdvBatchBackgroundController>(
        holder, manual,
        [this](const std::function<void(const PdvBatchProgress&)>& onProgress, const std::string& op,
               const std::function<bool()>& cancelled) {
          // The connectivity test always answers true, so a run never stops for lack of
          // connection. The lane belongs to the fixture, so a test can hold it.
          return PdvBatchTransmitter(store(), NfceEmissionService(store(), secrets, runner, modes), lane, [] { return true; })
              .sendAll(onProgress, op, cancelled);
        });
  }
  void TearDown() override {
    // The controller goes first: its destructor stops and joins the run before the store is torn
    // down.
    controller.reset();
    NfceStoreTest::TearDown();
  }
  // The published states as "<running> <processed>/<total> f<failed> <message>[ @end]".
  std::vector<std::string> states() {
    std::lock_guard lock(seenMutex);
    std::vector<std::string> out;
    for (const auto& s : seen)
      out.push_back(std::string(s.running ? "run " : "idle ") + std::to_string(s.processed) + "/" +
                    std::to_string(s.total) + " a" + std::to_string(s.authorized) + " f" + std::to_string(s.failed) +
                    " " + s.message + (s.finishedAt ? " @" + isoUtc(*s.finishedAt) : ""));
    return out;
  }
  // Busy-waits with yields; the assertion fails the test after 60 seconds instead of hanging it.
  void waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition not reached";
      std::this_thread::yield();
    }
  }

  platform::MemorySecureStorage secrets;
  nfce_testing::StandInEngine engine;
  PdvEngineRunner runner{engine.path()};
  PdvIntegrationModes modes{engine.path()};  // no flags file: both off
  PdvFiscalPriorityLane lane;
  PdvBackgroundBatchStatus holder;
  std::mutex seenMutex;
  std::vector<PdvBackgroundBatchState> seen;
  std::unique_ptr<PdvBatchBackgroundController> controller;
};

// A stop while idle publishes nothing. An empty queue still publishes three states: preparing,
// ready with total 0, and the default closing text.
TEST_F(BatchControllerTest, AnEmptyQueuePublishesPreparationReadinessAndTheEnd) {
  controller->stopAfterCurrent();  // idle: nothing
  EXPECT_TRUE(seen.empty());
  controller->start(admin);
  controller->wait();
  EXPECT_FALSE(controller->isRunning());
  EXPECT_EQ(states(), (std::vector<std::string>{
                          "run 0/0 a0 f0 Preparando fila fiscal...", "run 0/0 a0 f0 Fila pronta.",
                          "idle 0/0 a0 f0 Lote encerrado. Consulte a fila para detalhes. @2026-03-11T12:00:00.000Z"}));
}

// A run held behind the cashier's job: a second start is refused, a stop is shown at
// once and taken before the document is touched; a later start runs again.
TEST_F(BatchControllerTest, SecondStartIsRefusedAndAStopEndsTheRunBeforeTheNextDocument) {
  const std::string saleId = sale();
  const std::string next = sale();
  // The test holds the lane, so the run's job waits in `lane.bulk`. `waiting() == 1` shows the run
  // is queued behind it.
  ASSERT_TRUE(lane.tryTake());
  controller->start(admin);
  waitFor([&] { return lane.waiting() == 1; });
  EXPECT_EQ(failure([&] { controller->start(admin); }), "Lote fiscal ja em andamento.");
  EXPECT_TRUE(controller->isRunning());
  // After the release, the job sees the stop flag and throws. Sale #1 is therefore counted as
  // failed and processed, and the loop then returns "Interrompido" before sale #2.
  controller->stopAfterCurrent();
  EXPECT_EQ(holder.value().message, "Parada solicitada. Concluindo verificacao atual...");
  lane.release();
  controller->wait();
  EXPECT_EQ(
      states(),
      (std::vector<std::string>{
          "run 0/0 a0 f0 Preparando fila fiscal...", "run 0/2 a0 f0 Fila pronta.",
          "run 0/2 a0 f0 Venda #1: emitindo...", "run 0/2 a0 f0 Parada solicitada. Concluindo verificacao atual...",
          "run 0/2 a0 f1 Venda #1: Lote interrompido pelo operador.", "run 1/2 a0 f1 Processados 1 de 2",
          "idle 1/2 a0 f1 Interrompido. Fila restante preservada. @2026-03-11T12:00:00.000Z"}));
  // Neither sale was touched, because the stop was taken inside the lane before issuing.
  EXPECT_EQ(row(saleId)["state"], "aguardando_preparacao");
  EXPECT_EQ(row(next)["state"], "aguardando_preparacao");

  // The first run has ended, so a new start is accepted and both sales are authorised.
  controller->start(admin);
  controller->wait();
  EXPECT_EQ(holder.value().authorized, 2);
  EXPECT_EQ(holder.value().message, "Lote encerrado. Consulte a fila para detalhes.");
  EXPECT_EQ(row(saleId)["state"], "autorizada");
}

TEST_F(BatchControllerTest, ARefusedRunIsPublishedAsInterrupted) {
  sale();
  // Manual contingency makes sendAll throw before any progress. The end state keeps the zero
  // counters of the preparing state, and the doubled period comes from appending ". Pendencias" to
  // a message that already ends in a period.
  store().database().run("INSERT INTO settings(key, value) VALUES ('company_contingency_manual', 'true')");
  controller->start(admin);
  controller->wait();
  EXPECT_EQ(states().back(),
            "idle 0/0 a0 f1 Lote interrompido: Contingência manual ativa. Desative o modo manual antes de transmitir "
            "cupons pendentes à SEFAZ.. Pendencias preservadas. @2026-03-11T12:00:00.000Z");
  EXPECT_EQ(engine.calls(), "");
}

}  // namespace
}  // namespace velmora
