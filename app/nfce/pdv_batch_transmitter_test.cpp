// The batch transmission against a stand-in engine (the real engine and the fake tax
// authority run in pdv_batch_pdvctl_test.cpp).
#include "app/nfce/pdv_batch_transmitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/nfce/nfce_emission_testing.h"
#include "app/nfce/nfce_testing.h"
#include "app/nfce/pdv_fiscal_priority_lane.h"
#include "app/platform/secure_storage.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using nfce_testing::StandInEngine;
using testkit::failure;

// Each test gets a store with an issuer profile and the certificate password in memory secrets.
// batch() builds a new transmitter over the fixture's store, runner, modes and lane on every call.
class BatchTransmitterTest : public nfce_testing::NfceStoreTest {
 protected:
  void SetUp() override {
    NfceStoreTest::SetUp();
    nfce_testing::writeIssuerProfile(store().database(), "/certs/empresa.pfx");
    // The password is stored under the issuer service's own password key, so the emission service
    // built in batch() reads it from this memory storage.
    secrets.write(FiscalIssuerService::_passwordKey(), "senha-a1-secreta");
  }
  // Every transmitter shares the fixture's one lane, so a second batch started during a run sees
  // the same batch mark. The connectivity function reads the atomic `online` each time it is
  // asked.
  PdvBatchTransmitter batch() {
    return PdvBatchTransmitter(store(), NfceEmissionService(store(), secrets, runner, modes), lane,
                               [this] { return online.load(); });
  }
  // Runs the batch; its reports as "<processed>/<total> a<authorized> i<inconclusive> f<failed> <text>".
  PdvBatchResult send(std::vector<std::string>& reports, const std::function<bool()>& cancelled = {},
                      std::optional<std::set<std::string>> saleIds = std::nullopt) {
    // Runs as the fixture's `admin` operator, and each progress report is appended as its
    // formatted line.
    return batch().sendAll([&](const PdvBatchProgress& p) { reports.push_back(line(p)); }, admin, cancelled, saleIds);
  }
  // For example, processed 1, total 2, authorized 1 gives "1/2 a1 i0 f0 Processados 1 de 2". An
  // empty message leaves a trailing space, as in "2/2 a2 i0 f0 ".
  static std::string line(const PdvBatchProgress& p) {
    return std::to_string(p.processed) + "/" + std::to_string(p.total) + " a" + std::to_string(p.authorized) + " i" +
           std::to_string(p.inconclusive) + " f" + std::to_string(p.failed) + " " + p.message;
  }
  // The `state` column of the sale's queue row.
  std::string state(const std::string& saleId) { return row(saleId)["state"].get<std::string>(); }
  // A signed, never sent document with its own number and key.
  std::string signedSale(Json columns = Json::object(), Json saleColumns = Json::object()) {
    // Document numbers run from 7 upwards, one per signed sale, so every key and XML differs. The
    // "Venda #" in reports follows sale creation order instead.
    const int64_t numero = _numero++;
    Json q = {{"state", "assinada_sem_envio"},
              {"numero", numero},
              {"serie", 1},
              {"ambiente", 2},
              {"emission_mode", "1"},
              {"xml", "<NFe>" + nfce_testing::keyFor(numero) + "</NFe>"},
              {"access_key", nfce_testing::keyFor(numero)},
              {"signed_at", "2026-03-11T11:00:00.000Z"},
              {"issued_at", "2026-03-11T08:00:00-03:00"}};
    // Caller columns replace the defaults key by key. For example, {"state","transmitindo"}
    // replaces "assinada_sem_envio".
    for (auto& [k, v] : columns.items()) q[k] = v;
    return sale(q, saleColumns);
  }

  platform::MemorySecureStorage secrets;
  StandInEngine engine;
  PdvEngineRunner runner{engine.path()};
  PdvIntegrationModes modes{engine.path()};  // no flags file: both off
  PdvFiscalPriorityLane lane;
  // A test sets this false so the run finds no external connection.
  std::atomic<bool> online{true};

 private:
  int64_t _numero = 7;
};

// Of the seven selected sales only #1 (issued) and #6 (consulted) are handled. #2 is transmitting,
// #5 waits with one attempt already made, #7 is withdrawn, #3 is hidden and #4 cancelled; #8 lies
// outside the selection.
TEST_F(BatchTransmitterTest, OnlySafeRowsAreTouchedInSaleNumberOrder) {
  const std::string fresh = sale();                                                                // #1, never prepared
  const std::string sending = signedSale({{"state", "transmitindo"}, {"attempts", 1}});            // #2
  const std::string hidden = signedSale({{"queue_hidden", 1}});                                    // #3
  const std::string cancelled = signedSale({}, {{"status", "cancelada"}});                         // #4
  const std::string waitingSent = signedSale({{"state", "aguardando_conexao"}, {"attempts", 1}});  // #5
  const std::string unclear = signedSale({{"state", "pendente_consulta"}, {"attempts", 1}});       // #6
  const std::string withdrawn = signedSale({{"state", "retirada_fila_numerada"}});                 // #7
  const std::string notSelected = sale();  // #8, outside the chosen sales
  // Snapshots of every row that must come out unchanged. fresh and unclear are left out because
  // both end authorized.
  std::map<std::string, Json> before;
  for (const auto& id : {sending, hidden, cancelled, waitingSent, withdrawn, notSelected}) before[id] = row(id);

  std::vector<std::string> reports;
  const PdvBatchResult result =
      send(reports, {}, std::set<std::string>{fresh, sending, hidden, cancelled, waitingSent, unclear, withdrawn});
  // An empty message means every candidate was handled.
  EXPECT_EQ(line(result), "2/2 a2 i0 f0 ");
  // One "Fila pronta." carries the total, then each document gets a step line before its job. The
  // counters rise only in the line after the job returns.
  EXPECT_EQ(reports,
            (std::vector<std::string>{"0/2 a0 i0 f0 Fila pronta.", "0/2 a0 i0 f0 Venda #1: emitindo...",
                                      "1/2 a1 i0 f0 Processados 1 de 2", "1/2 a1 i0 f0 Venda #6: consultando...",
                                      "2/2 a2 i0 f0 Processados 2 de 2"}));
  // No call reaches the engine for the unsafe rows or for the unselected #8.
  EXPECT_EQ(engine.calls(), "preparar status transmitir consultar");
  EXPECT_EQ(state(fresh), "autorizada");
  EXPECT_EQ(state(unclear), "autorizada");
  // Streaming the dump shows which row changed.
  for (const auto& [id, was] : before) EXPECT_EQ(row(id), was) << was.dump();

  // Nothing left: one report and a result of zeros.
  reports.clear();
  // Both sales are now authorized or transmitting, so there are no candidates. The run gives a
  // single report with total 0.
  EXPECT_EQ(line(send(reports, {}, std::set<std::string>{fresh, sending})), "0/0 a0 i0 f0 ");
  EXPECT_EQ(reports, std::vector<std::string>{"0/0 a0 i0 f0 Fila pronta."});
}

// A refusal is raised before any report or engine call, and the batch mark is cleared again for
// the next attempt.
TEST_F(BatchTransmitterTest, RefusalsTouchNothingAndReleaseTheFlag) {
  signedSale();
  const std::string before = fiscalContents();
  std::vector<std::string> reports;
  // Manual contingency is read from the settings table.
  store().database().run("INSERT INTO settings(key, value) VALUES ('company_contingency_manual', 'true')");
  EXPECT_EQ(failure([&] { send(reports); }),
            "Contingência manual ativa. Desative o modo manual antes de transmitir cupons pendentes à SEFAZ.");
  store().database().run("DELETE FROM settings WHERE key='company_contingency_manual'");
  // A permission row with 0 denies fiscal.emit to admin.
  store().database().run("INSERT INTO operator_permissions VALUES (?, 'fiscal.emit', 0, '2026-01-01')", {admin});
  EXPECT_EQ(failure([&] { send(reports); }), "Acesso negado: Emitir NFC-e na SEFAZ conforme ambiente e autorizações.");
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(fiscalContents(), before);
  EXPECT_EQ(engine.calls(), "");

  // Offline before the first document: nothing is counted or sent.
  store().database().run("DELETE FROM operator_permissions");
  // Being offline is not a refusal. The run returns normally, with the candidate in the total and
  // nothing processed.
  online = false;
  const PdvBatchResult offline = send(reports);
  EXPECT_EQ(line(offline), "0/1 a0 i0 f0 Sem conexao externa. Fila restante preservada.");
  EXPECT_EQ(fiscalContents(), before);
}

// The rejection of #1 (cStat 225) counts as failed and the run goes on. The unclear consultation
// of #2 counts as inconclusive and ends the run before #3.
TEST_F(BatchTransmitterTest, ARejectionCountsAsFailedAndAnUnclearConsultationStopsTheRun) {
  engine.answer("transmitir",
                Json{{"ok", false}, {"acao", "transmitir"}, {"cstat", "225"}, {"xmotivo", "Falha no Schema"}});
  engine.answer("consultar", Json{{"ok", false}, {"acao", "consultar"}, {"cstat", "217"}});
  const std::string rejected = signedSale();
  const std::string unclear = signedSale({{"state", "pendente_consulta"}, {"attempts", 1}});
  const std::string untouched = signedSale();
  std::vector<std::string> reports;
  const PdvBatchResult result = send(reports);
  // Processed is 2 of 3: the document that stops the run is counted as processed.
  EXPECT_EQ(line(result),
            "2/3 a0 i1 f1 Venda #2: retorno inconclusivo. Reenvio automatico bloqueado; consultar a mesma chave.");
  // After "Fila pronta." and the step line, the rejection report already counts the failure, while
  // processed rises only in the next line.
  EXPECT_EQ(reports.at(2), "0/3 a0 i0 f1 Venda #1: NFC-e rejeitada: cStat 225 · Falha no Schema");
  EXPECT_EQ(reports.back(), "2/3 a0 i1 f1 " + result.message);
  EXPECT_EQ(state(rejected), "rejeitada");
  EXPECT_EQ(state(untouched), "assinada_sem_envio");
  // Nothing reaches the engine after the consultation, so #3 is never sent.
  EXPECT_EQ(engine.calls(), "preparar status transmitir consultar");
}

// A stop asked while a document waits in the lane behind the cashier: that document is
// refused inside its job, then the run ends; a second batch meanwhile is refused.
TEST_F(BatchTransmitterTest, AStopWhileWaitingInTheLaneEndsTheRunWithoutTouchingTheDocument) {
  const std::string first = signedSale();
  signedSale();
  const std::string before = fiscalContents();
  // Taking the lane the way the update hand-off does makes the batch's first bulk job wait.
  ASSERT_TRUE(lane.tryTake());  // the cashier's job
  std::atomic<bool> stop{false};
  std::vector<std::string> reports;
  // The batch runs on another thread, and its cancel check reads `stop`.
  auto run = std::async(std::launch::async, [&] { return send(reports, [&] { return stop.load(); }); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits until the batch's first job is queued behind the held lane.
  while (lane.waiting() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::yield();
  }
  std::vector<std::string> other;
  // The batch mark stays set while the first run waits, so the second call is refused before any
  // report.
  EXPECT_EQ(failure([&] { send(other); }), "Transmissao em lote em andamento.");
  EXPECT_TRUE(other.empty());
  // stop is set before the lane is released, so the job's own cancel check sees it once the job
  // runs.
  stop = true;
  lane.release();
  const PdvBatchResult result = run.get();
  // The stopped document counts as processed and failed, and #2 is never reached.
  EXPECT_EQ(line(result), "1/2 a0 i0 f1 Interrompido. Fila restante preservada.");
  EXPECT_EQ(reports, (std::vector<std::string>{"0/2 a0 i0 f0 Fila pronta.", "0/2 a0 i0 f0 Venda #1: emitindo...",
                                               "0/2 a0 i0 f1 Venda #1: Lote interrompido pelo operador.",
                                               "1/2 a0 i0 f1 Processados 1 de 2"}));
  EXPECT_EQ(fiscalContents(), before);
  EXPECT_EQ(engine.calls(), "");
  // The flag is clear again.
  stop = false;
  // After the run the batch mark is clear, so a new run handles both documents.
  EXPECT_EQ(send(other).authorized, 2);
  EXPECT_EQ(state(first), "autorizada");
}

// Rules for isSafeCandidate. pendente_consulta needs at least one attempt, aguardando_conexao only
// qualifies with none, and transmitindo never does. A null attempts value counts as 0.
TEST(BatchCandidate, SafeRows) {
  struct Case {
    const char* state;
    Json attempts;
    bool safe;
  };
  const Case cases[] = {{"aguardando_preparacao", Json(), true},
                        {"pendente_dados", 0, true},
                        {"aguardando_motor_fiscal", 0, true},
                        {"erro_preparacao", 0, true},
                        {"assinada_sem_envio", 0, true},
                        {"aguardando_conexao", 0, true},
                        {"contingencia_pendente", 0, true},
                        {"pendente_consulta", 1, true},
                        {"pendente_consulta", 2, true},
                        {"pendente_consulta", 0, false},
                        {"transmitindo", 1, false},
                        {"transmitindo", 0, false},
                        {"aguardando_conexao", 1, false},
                        {"rejeitada", 1, false},
                        {"autorizada", 1, false},
                        {"preparando_assinatura", 0, false},
                        {"retirada_fila", 0, false},
                        {"cancelamento_pendente_consulta", 1, false}};
  // On failure the message names the state and attempts of the case.
  for (const auto& c : cases)
    EXPECT_EQ(PdvBatchTransmitter::isSafeCandidate(Json{{"state", c.state}, {"attempts", c.attempts}}), c.safe)
        << c.state << " " << c.attempts;
}

}  // namespace
}  // namespace velmora
