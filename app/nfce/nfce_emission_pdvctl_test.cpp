// The emission end to end: pdvctl as the till, the real engine with the test A1 and the
// fake tax authority inside a network namespace of the test's own (testing/fake_sefaz);
// and the crash tests, where pdvctl's process group is killed at chosen points and a
// new pdvctl takes over. The fake's journal shows each document sent at most once.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDate>
#include <chrono>
#include <set>
#include <thread>

#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/nfce/nfce_emission_testing.h"
#include "app/nfce/nfce_testing.h"
#include "app/platform/secure_storage.h"
#include "contract/child_process.h"
#include "testkit/fiscal_namespace.h"
#include "testkit/test_certs.h"

namespace velmora {
namespace {

using testkit::FiscalNamespace;

// The till's local time (UTC-3); the document's date carries its offset.
constexpr const char* kBrasilia = "<-03>3";

// Fixture for running pdvctl end to end. Each test starts with an issuer profile that carries the
// test A1 certificate, and with that certificate's password in file secure storage. Without the
// password, building any engine request for a non-A3 certificate fails with "Cadastre a senha A1".
class NfceEmissionPdvctlTest : public nfce_testing::NfcePdvctlTest {
 protected:
  // The base SetUp runs first, so the store it prepares exists before the issuer profile is
  // written into its database.
  void SetUp() override {
    nfce_testing::NfcePdvctlTest::SetUp();
    nfce_testing::writeIssuerProfile(store().database(), nfce_testing::testA1());
    platform::FileSecureStorage().write(FiscalIssuerService::_passwordKey(), nfce_testing::testA1Password());
  }

  // Puts the company option ahead of the caller's arguments. For example, {"nfce","action=issue"}
  // becomes {"--empresa=<window CNPJ>","nfce","action=issue"}.
  std::vector<std::string> args(std::vector<std::string> more) {
    more.insert(more.begin(), std::string("--empresa=") + store_testing::kWindowCnpj);
    return more;
  }
  // Options for runs inside the namespace. APPDATA points pdvctl at this test's data directory. TZ
  // fixes the till's offset. The 120 s timeout leaves room for a withheld answer to hit the
  // engine's limit.
  testkit::ProcessOptions options() {
    testkit::ProcessOptions o;
    o.env["APPDATA"] = appData.path().string();
    o.env["TZ"] = kBrasilia;
    o.timeout = std::chrono::seconds(120);
    return o;
  }
  // pdvctl inside the namespace; the answer object.
  Json inNamespace(FiscalNamespace& ns, std::vector<std::string> more, int status = 0) {
    reopen();
    auto r = ns.run(testkit::binDir() / "pdvctl", args(std::move(more)), options());
    // A wrong exit code prints stdout and stderr, so a refusal's message shows in the failure.
    EXPECT_EQ(r.exitCode, status) << r.out << r.err;
    // Parsing without exceptions means output that is not JSON gives a value that fails the
    // callers' later checks, instead of aborting the test here.
    return Json::parse(r.out, nullptr, false);
  }
  // Builds the sale argument, for example "sale=<id>". actor() builds "actor=<admin>" the same
  // way.
  std::string issue(const std::string& saleId) { return "sale=" + saleId; }
  std::string actor() { return "actor=" + admin; }

  // How many requests of `service` the fake received (for `key` when given).
  static size_t posts(const FiscalNamespace& ns, const std::string& service, const std::string& key = "") {
    size_t n = 0;
    // An empty `key` counts every request of the service whatever its key. This is how the status
    // requests, sent before a key is involved, are counted.
    for (const auto& e : ns.journal())
      if (e.service == service && (key.empty() || e.chave == key)) ++n;
    return n;
  }
  // The audit states of the sale's queue row in rowid order. These are insertion order, so the
  // vector reads as the row's transition history.
  std::vector<std::string> auditStates(const std::string& saleId) {
    std::vector<std::string> out;
    for (const auto& r : rows("SELECT a.state FROM fiscal_audit a JOIN fiscal_queue q ON q.id=a.queue_id "
                              "WHERE q.sale_id=? ORDER BY a.rowid",
                              {saleId}))
      out.push_back(r["state"].get<std::string>());
    return out;
  }
  // pdvctl started in its own process group (outside any namespace).
  std::unique_ptr<contract::ChildProcess> startPdvctl(std::vector<std::string> more) {
    reopen();
    contract::ChildOptions o;
    o.environment["APPDATA"] = appData.path().string();
    o.separateErrors = true;
    return std::make_unique<contract::ChildProcess>((testkit::binDir() / "pdvctl").string(), args(std::move(more)), o);
  }
  // A negative pid signals the whole process group, so an engine child dies together with pdvctl.
  // The second call signals pdvctl itself.
  static void killGroup(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  // Polls every 20 ms and fails the assertion once 60 s have passed without the condition holding.
  static void waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition not reached";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // After the first document takes number 1, this reads 2. The crash tests use it to show that a
  // resumed issue reserves no second number.
  int64_t nextNumber() { return value("SELECT next_number FROM fiscal_settings").get<int64_t>(); }

  // The next issue of a document left unclear only consults: it is authorised with its
  // protocolled XML, and the authority received one authorisation request and one
  // consultation for its key.
  void expectSettledByTheConsultation(FiscalNamespace& ns, const std::string& saleId) {
    const std::string key = row(saleId)["access_key"].get<std::string>();
    const Json a = inNamespace(ns, {"nfce", "action=issue", actor(), issue(saleId)});
    EXPECT_EQ(a["outcome"]["fiscal_status"], "autorizada") << a;
    EXPECT_EQ(row(saleId)["state"], "autorizada");
    expectLegalDocument(saleId);
    // The journal is cumulative for this namespace, so this count includes the first issue's post.
    // Exactly one means the later issue only consulted and never transmitted again.
    EXPECT_EQ(posts(ns, "autorizacao", key), 1u);
    EXPECT_EQ(posts(ns, "consulta", key), 1u);
  }

  // The row's protocolled XML is the legal document: an nfeProc of the official schema
  // whose signature verifies, and the accountant's export takes it.
  void expectLegalDocument(const std::string& saleId) {
    const Json r = row(saleId);
    ASSERT_TRUE(r["xml_protocolado"].is_string()) << r;
    const std::string key = r["access_key"].get<std::string>();
    const std::string proc = r["xml_protocolado"].get<std::string>();
    // The protocol number stored on the row must appear as the nProt of the stored document.
    EXPECT_NE(proc.find("<nProt>" + r["protocolo"].get<std::string>() + "</nProt>"), std::string::npos);
    testkit::TempDir dir;
    // An empty report means the nfeProc passes the schema and its signature verifies.
    EXPECT_EQ(testkit::nfeProcProblems(proc), "");

    // The export window runs from yesterday to tomorrow, so a document issued during the test
    // falls inside it whatever the time of day.
    const QDate today = QDate::currentDate();
    const Json exported =
        run({"nfce", "action=export", actor(), "start=" + today.addDays(-1).toString("yyyy-MM-dd").toStdString(),
             "end=" + today.addDays(1).toString("yyyy-MM-dd").toStdString(), "out=" + (dir / "xml.zip").string()});
    EXPECT_EQ(exported["without_xml_count"], 0) << exported;
    // `unzip -p` writes the named entry to stdout. The export's file for this key must equal the
    // stored document byte for byte.
    const auto entry =
        testkit::runProcess("/usr/bin/unzip", {"-p", (dir / "xml.zip").string(), "NF_65_" + key + ".xml"});
    EXPECT_EQ(entry.out, proc);
  }
};

// A clean issue: the status check, then one authorisation, and nothing else in the journal. The
// audit trail lists the five transitions in order, and the number goes from 1 to a next number of
// 2.
TEST_F(NfceEmissionPdvctlTest, IssueIsAuthorisedWithOneStatusAndOneAuthorisationPost) {
  FiscalNamespace ns;
  const std::string saleId = sale();
  const Json a = inNamespace(ns, {"nfce", "action=issue", actor(), issue(saleId)});
  const std::string message = a["outcome"]["message"].get<std::string>();
  EXPECT_EQ(message.rfind("NFC-e autorizada. Protocolo ", 0), 0u) << a;
  const Json r = row(saleId);
  EXPECT_EQ(r["state"], "autorizada");
  EXPECT_EQ(r["attempts"], 1);
  EXPECT_EQ(r["numero"], 1);
  EXPECT_EQ(nextNumber(), 2);
  const std::string key = r["access_key"].get<std::string>();
  EXPECT_NE(r["xml_protocolado"].get<std::string>().find(key), std::string::npos);
  EXPECT_EQ(auditStates(saleId), (std::vector<std::string>{"aguardando_motor_fiscal", "numero_reservado_homologacao",
                                                           "assinada_sem_envio", "inicio_transmissao", "autorizada"}));
  EXPECT_EQ(posts(ns, "status"), 1u);
  EXPECT_EQ(posts(ns, "autorizacao", key), 1u);
  EXPECT_EQ(ns.journal().size(), 2u);
}

// The fake never answers the authorisation. `sefaz_limit_ms` bounds the engine's wait, so the
// issue ends as pendente_consulta with its single attempt already counted.
TEST_F(NfceEmissionPdvctlTest, AnUnansweredTransmissionIsConsultedAndNeverSentAgain) {
  FiscalNamespace ns(R"({"services":{"autorizacao":[{"withhold":true}]}})");
  const std::string saleId = sale();
  Json a = inNamespace(ns, {"nfce", "action=issue", actor(), issue(saleId), "sefaz_limit_ms=10000"});
  EXPECT_EQ(a["outcome"]["fiscal_status"], "pendente_consulta") << a;
  EXPECT_EQ(row(saleId)["attempts"], 1);
  expectSettledByTheConsultation(ns, saleId);
}

// The whole answer with protocol 100 arrives, then the transfer fails: the engine reports
// cStat 100 with an error. That is no rejection: the document waits for the
// consultation, which authorises it with its protocolled XML.
TEST_F(NfceEmissionPdvctlTest, AnAuthorisationWhoseTransferFailsAfterTheAnswerIsConsulted) {
  struct Case {
    const char* name;
    const char* scenario;
  };
  // Both failures come after an answer carrying protocol 100. transmit therefore finds an error
  // beside cStat 100 and leaves the outcome to the consultation.
  const std::vector<Case> cases = {
      {"closed before the announced length", R"({"services":{"autorizacao":[{"close_early":true}]}})"},
      {"HTTP 500", R"({"services":{"autorizacao":[{"http_status":500}]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh namespace per case restarts the journal, so the per-key counts checked later hold
    // for each case alone.
    FiscalNamespace ns(c.scenario);
    const std::string saleId = sale();
    Json a = inNamespace(ns, {"nfce", "action=issue", actor(), issue(saleId)});
    EXPECT_EQ(a["outcome"]["fiscal_status"], "pendente_consulta") << a;
    Json r = row(saleId);
    EXPECT_EQ(r["state"], "pendente_consulta");
    EXPECT_EQ(r["sefaz_cstat"], "100");
    EXPECT_EQ(r["attempts"], 1);
    EXPECT_EQ(value("SELECT fiscal_status FROM sales WHERE id=?", {saleId}), "pendente_consulta");
    expectSettledByTheConsultation(ns, saleId);
  }
}

TEST_F(NfceEmissionPdvctlTest, ADocumentTheAuthorityDoesNotKnowIsClosedAfter217WithoutASecondPost) {
  FiscalNamespace ns(R"({"services":{"autorizacao":[{"withhold":true}],"consulta":[{"cstat":"217"}]}})");
  const std::string saleId = sale();
  inNamespace(ns, {"nfce", "action=issue", actor(), issue(saleId), "sefaz_limit_ms=10000"});
  ASSERT_EQ(row(saleId)["state"], "pendente_consulta");
  const std::string key = row(saleId)["access_key"].get<std::string>();
  // Back-dates the audit row for the start of transmission before retry-217 runs. The start then
  // reads as long past.
  store().database().run(
      "UPDATE fiscal_audit SET created_at='2026-01-01T00:00:00.000Z' WHERE state='inicio_transmissao'");
  const Json a = inNamespace(
      ns, {"nfce", "action=retry-217", actor(), issue(saleId), "reason=Documento nunca recebido pela SEFAZ"});
  EXPECT_EQ(a["state"], "retirada_fila_consulta_217") << a;
  EXPECT_EQ(row(saleId)["state"], "retirada_fila_consulta_217");
  EXPECT_EQ(auditStates(saleId).back(), "retirada_fila_consulta_217");
  // One consultation and one authorisation: withdrawing the document after 217 posted nothing
  // further.
  EXPECT_EQ(posts(ns, "consulta", key), 1u);
  EXPECT_EQ(posts(ns, "autorizacao", key), 1u);
}

// A status answer of 108 stops the issue in precheck, before transmit records its attempt. So
// attempts stays 0 and no authorisation is posted.
TEST_F(NfceEmissionPdvctlTest, AParalysedServiceLeavesTheDocumentWaitingForTheConnection) {
  FiscalNamespace ns(R"({"services":{"status":[{"cstat":"108"}]}})");
  const std::string saleId = sale();
  const Json a = inNamespace(ns, {"nfce", "action=issue", actor(), issue(saleId)});
  EXPECT_EQ(a["outcome"]["fiscal_status"], "aguardando_conexao");
  EXPECT_NE(a["outcome"]["message"].get<std::string>().find("cStat 108"), std::string::npos) << a;
  EXPECT_EQ(row(saleId)["state"], "aguardando_conexao");
  EXPECT_EQ(row(saleId)["attempts"], 0);
  EXPECT_EQ(posts(ns, "autorizacao"), 0u);
}

// Two pdvctl processes race on the same sale. Each either authorises or refuses with one of the
// known messages, and the authority sees a single authorisation.
TEST_F(NfceEmissionPdvctlTest, TwoIssuesAtOnceTransmitOnce) {
  FiscalNamespace ns;
  const std::string saleId = sale();
  reopen();
  auto first =
      ns.start(testkit::binDir() / "pdvctl", args({"nfce", "action=issue", actor(), issue(saleId)}), options());
  auto second =
      ns.start(testkit::binDir() / "pdvctl", args({"nfce", "action=issue", actor(), issue(saleId)}), options());
  const std::set<std::string> refusals = {
      "Outra preparação fiscal está em andamento. Aguarde 180 segundos antes de retomar.",
      "NFC-e já em transmissão ou com tentativa anterior.",
      "Documento já numerado, assinado ou tentado: revisão bloqueada para evitar duplicidade fiscal.",
      "Documento já preparado. Use o histórico; não gere nova assinatura para a mesma venda.",
      "Numeração já reservada por outro processo fiscal.",
      "Fila fiscal alterada durante assinatura. Operação interrompida."};
  // Both runs may report autorizada. A run that finds the row already authorised returns "NFC-e já
  // autorizada." without transmitting.
  int authorised = 0;
  for (auto* p : {first.get(), second.get()}) {
    const auto r = p->wait(std::chrono::seconds(120));
    const Json a = Json::parse(r.out, nullptr, false);
    if (r.exitCode == 0 && a["outcome"]["fiscal_status"] == "autorizada") {
      ++authorised;
    } else {
      EXPECT_TRUE(a.contains("error") && refusals.count(a["error"].get<std::string>())) << r.out << r.err;
    }
  }
  EXPECT_GE(authorised, 1);
  EXPECT_EQ(row(saleId)["state"], "autorizada");
  EXPECT_EQ(posts(ns, "autorizacao"), 1u);
}

// ---- crash tests ----

TEST_F(NfceEmissionPdvctlTest, KilledWhilePreparingKeepsTheNumberAndTheLease) {
  nfce_testing::StandInEngine engine;
  engine.hang("preparar");
  const std::string saleId = sale();
  auto child = startPdvctl({"nfce", "action=issue", actor(), issue(saleId), "engine=" + engine.path().string()});
  // Waits for the marker the engine writes on entering `preparar`, so the kill cannot come before
  // the preparation has started.
  waitFor([&] { return std::filesystem::exists(engine / "preparar.started"); });
  killGroup(child->pid());
  child->finish(std::chrono::steady_clock::now() + std::chrono::seconds(30));

  EXPECT_EQ(value("SELECT COUNT(*) FROM sales WHERE id=?", {saleId}), 1);
  EXPECT_EQ(row(saleId)["state"], "preparando_assinatura");
  EXPECT_EQ(row(saleId)["numero"], 1);
  EXPECT_EQ(nextNumber(), 2);

  std::filesystem::remove(engine / "preparar.wait");
  const std::string withEngine = "engine=" + engine.path().string();
  // The killed run's lease still holds, so an immediate retry is refused.
  Json a = run({"nfce", "action=issue", actor(), issue(saleId), withEngine}, 1);
  EXPECT_EQ(a["error"], "Outra preparação fiscal está em andamento. Aguarde 180 segundos antes de retomar.");
  // Moves `updated_at` back 181 s, one second past the 180 s the refusal names, so the next issue
  // may take over the preparation.
  store().database().run("UPDATE fiscal_queue SET updated_at=? WHERE sale_id=?",
                         {isoUtc(Clock::system().now() - std::chrono::seconds(181)), saleId});
  a = run({"nfce", "action=issue", actor(), issue(saleId), withEngine});
  EXPECT_EQ(a["outcome"]["fiscal_status"], "autorizada") << a;
  EXPECT_EQ(row(saleId)["numero"], 1);
  EXPECT_EQ(nextNumber(), 2);
  // The second `preparar` is the takeover; `status` and `transmitir` then run once each. Number 1
  // is reused.
  EXPECT_EQ(engine.calls(), "preparar preparar status transmitir");
}

TEST_F(NfceEmissionPdvctlTest, KilledWhileTheAuthorisationIsHeldOnlyConsultsAfterwards) {
  FiscalNamespace ns(R"({"services":{"autorizacao":[{"withhold":true}]}})");
  const std::string saleId = sale();
  reopen();
  auto p = ns.start(testkit::binDir() / "pdvctl", args({"nfce", "action=issue", actor(), issue(saleId)}), options());
  ns.waitForJournal(2);  // status, then the authorisation it never answers
  killGroup(p->pid());
  p->wait(std::chrono::seconds(30));

  // The kill came after the attempt was committed. The row stays transmitindo with attempts 1, so
  // the next issue goes to recover and only consults.
  EXPECT_EQ(row(saleId)["state"], "transmitindo");
  EXPECT_EQ(row(saleId)["attempts"], 1);
  const std::string key = row(saleId)["access_key"].get<std::string>();
  const Json a = inNamespace(ns, {"nfce", "action=issue", actor(), issue(saleId)});
  EXPECT_EQ(a["outcome"]["fiscal_status"], "autorizada") << a;
  EXPECT_EQ(posts(ns, "autorizacao", key), 1u);
  EXPECT_EQ(posts(ns, "consulta", key), 1u);
}

TEST_F(NfceEmissionPdvctlTest, KilledWhileTheCancellationIsHeldIsSettledByItsConsultation) {
  FiscalNamespace ns(R"({"services":{"evento":[{"withhold":true}]}})");
  const std::string saleId = sale();
  inNamespace(ns, {"nfce", "action=issue", actor(), issue(saleId)});
  ASSERT_EQ(row(saleId)["state"], "autorizada");
  const std::string key = row(saleId)["access_key"].get<std::string>();
  // Journal entries from the first issue are counted so the wait below fires on the cancellation
  // event alone.
  const size_t before = ns.journal().size();
  reopen();
  auto p =
      ns.start(testkit::binDir() / "pdvctl",
               args({"nfce", "action=cancel", actor(), issue(saleId), "reason=Cliente desistiu da compra"}), options());
  ns.waitForJournal(before + 1);
  killGroup(p->pid());
  p->wait(std::chrono::seconds(30));
  // The store's cancellation step runs before the event is sent, so the killed run leaves the row
  // as that step wrote it.
  EXPECT_EQ(row(saleId)["state"], "cancelamento_pendente_consulta");

  const Json a = inNamespace(ns, {"nfce", "action=consult-cancellation", actor(), issue(saleId)});
  EXPECT_EQ(a["outcome"]["fiscal_status"], "cancelada") << a;
  EXPECT_EQ(row(saleId)["state"], "cancelada");
  EXPECT_EQ(value("SELECT fiscal_status FROM sales WHERE id=?", {saleId}), "cancelada");
  EXPECT_EQ(posts(ns, "evento", key), 1u);
  EXPECT_EQ(posts(ns, "autorizacao", key), 1u);
}

// A kill at statement points spread over a whole issue: the next issue finishes the work
// and the document is transmitted at most once. The points are every `step`-th event
// (about 40 of them); a case checks one block of them, counted from 1.
class NfceIssueKilled : public NfceEmissionPdvctlTest,
                        public ::testing::WithParamInterface<store_testing::KillBlock> {};

// A probe run with an unreachable `crash_at` reports how many events an issue passes through.
TEST_P(NfceIssueKilled, AtAnyStatementTransmitsAtMostOnce) {
  nfce_testing::StandInEngine engine;
  const std::string withEngine = "engine=" + engine.path().string();
  const std::string probe = sale();
  const int64_t events =
      run({"nfce", "action=issue", actor(), issue(probe), withEngine, "crash_at=1000000"})["events"].get<int64_t>();
  ASSERT_GT(events, 20);
  // For example, 130 events give step 3. That makes points 1, 4, 7 and so on up to 130, which is
  // (129/3)+1 = 44 points.
  const int64_t step = std::max<int64_t>(1, events / 40);
  store_testing::expectBlockWithin(GetParam(), (events - 1) / step + 1);
  if (HasFatalFailure()) return;
  // Maps the block onto event numbers. With step 3, block 4..6 checks k = 10, 13 and 16, capped at
  // the last event.
  const int64_t first = 1 + (GetParam().first - 1) * step;
  const int64_t last = std::min(events, 1 + (GetParam().last - 1) * step);
  for (int64_t k = first; k <= last; k += step) {
    const std::string saleId = sale();
    // The call log is cleared per sale, so the transmissions counted below belong to this sale
    // only.
    std::filesystem::remove(engine / "calls");
    reopen();
    auto r = ctl({"nfce", "action=issue", actor(), issue(saleId), withEngine, "crash_at=" + std::to_string(k)});
    // A run that was not killed got past its last statement and must have finished normally.
    if (r.signal != SIGKILL) {
      EXPECT_EQ(r.exitCode, 0) << k << r.out;  // past the last statement of this run
    }
    if (row(saleId)["state"] == "preparando_assinatura")  // the lease of the killed preparation
      store().database().run("UPDATE fiscal_queue SET updated_at='2026-01-01T00:00:00.000Z' WHERE sale_id=?", {saleId});
    // Records whether the killed run reached the authority. If it did, the follow-up issue must
    // not send again.
    const bool sentBefore = engine.calls().find("transmitir") != std::string::npos;
    const Json a = run({"nfce", "action=issue", actor(), issue(saleId), withEngine});
    EXPECT_EQ(a["outcome"]["fiscal_status"], "autorizada") << k << a;
    const std::string calls = engine.calls();
    size_t transmissions = 0;
    for (size_t at = calls.find("transmitir"); at != std::string::npos; at = calls.find("transmitir", at + 1))
      ++transmissions;
    // At most one transmission per sale, whichever statement the kill hit.
    EXPECT_LE(transmissions, 1u) << k << ": " << calls;
    if (sentBefore) {
      EXPECT_EQ(transmissions, 1u) << k;
    }
  }
}

// Each block becomes its own test case, named by killBlockName with the prefix "points".
INSTANTIATE_TEST_SUITE_P(Blocks, NfceIssueKilled, ::testing::ValuesIn(store_testing::killBlocks(3, 17)),
                         [](const ::testing::TestParamInfo<store_testing::KillBlock>& info) {
                           return store_testing::killBlockName("points", info.param);
                         });

}  // namespace
}  // namespace velmora
