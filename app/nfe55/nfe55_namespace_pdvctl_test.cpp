// NF-e 55 end to end: pdvctl as the till, a local quote saved with `quote action=save`,
// its draft, the real engine with the test A1 and the fake tax authority in a network
// namespace of the test's own, whose journal shows what reached the authority; and the
// crash tests, where pdvctl's process group is killed while the engine or the fake holds
// an answer and a new pdvctl takes over: nothing committed is lost and nothing is sent
// twice.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "app/common/xml_reader.h"
#include "app/fiscal_settings/fiscal_engine_testing.h"
#include "app/nfce/nfce_emission_testing.h"
#include "app/nfe55/nfe55_testing.h"
#include "app/nfe55/pdv_nfe55_defaults.h"
#include "app/platform/secure_storage.h"
#include "app/store/fiscal_secret_keys.h"
#include "app/store/namespace_pdvctl_testing.h"
#include "testkit/fiscal_namespace.h"
#include "testkit/test_certs.h"

namespace velmora {
namespace {

using testkit::FiscalNamespace;

class Nfe55NamespaceTest : public store_testing::NamespacePdvctl<store_testing::PdvctlStoreTest> {
 protected:
  void SetUp() override {
    PdvctlStoreTest::SetUp();
    auto& db = store().database();
    nfce_testing::writeIssuerProfile(db, nfce_testing::testA1());
    platform::FileSecureStorage().write(fiscal_secret_keys::a1Password(), nfce_testing::testA1Password());
    PdvNfe55Defaults(store()).save(nfe55_testing::configuredDefaults(), admin);
    product("P1", "Cafe torrado 500 g", 2500, 10, {{"ncm", "09012100"}});
    product("P2", "Filtro de papel", 1290, 10, {{"ncm", "48236900"}});
    db.run("INSERT INTO clients(id, name, document) VALUES ('c-1', 'Maria da Silva', '52998224725')");
  }

  // A two-item local quote and its stored draft.
  Json quoteDraft() {
    const Json saved = run({"quote", "action=save", actor(), "client=c-1",
                            R"(items=[{"product_id":"P1","quantity":2},{"product_id":"P2","quantity":1}])"});
    const std::string id = saved["quote"]["id"].get<std::string>();
    const Json d = run({"nfe55", "action=draft", actor(), "origin=local", "id=" + id});
    EXPECT_EQ(d["draft"]["pendencias"].size(), 1u) << d;  // the recipient's address comes with the form
    return d["draft"];
  }
  // The issue dialog's values, opened now: the next number as the defaults show it.
  Json issueForm() {
    Json f = nfe55_testing::form();
    f["pagamento"] = "01";
    f["numero_inicial"] = PdvNfe55Defaults(store()).read()["numero_inicial"];
    return f;
  }
  std::vector<std::string> issueArgs(const Json& draft) {
    return {"nfe55", "action=issue", actor(), "ambiente=homologacao", "draft=" + draft.dump(),
            "form=" + issueForm().dump()};
  }
  std::vector<std::string> onQuote(const char* action, const Json& draft) {
    return {"nfe55", std::string("action=") + action, actor(), "id=" + draft["orcamento_id"].get<std::string>()};
  }
  Json ledgerRow(const Json& draft) {
    return store().database()
        .queryOne("SELECT * FROM pdv_nfe55_ledger WHERE quote_id=?", {draft["orcamento_id"]})
        .value_or(Json());
  }
  Json counter() { return value("SELECT next_number FROM pdv_nfe55_counter"); }

  // The row's protocolled XML is the legal document: an nfeProc of the official schema
  // whose signature verifies, holding the row's signed document and protocol; its DANFE
  // prints.
  void expectLegalDocument(const Json& r) {
    const std::string proc = r["protocol_xml"].get<std::string>();
    const std::string key = r["access_key"].get<std::string>();
    ASSERT_FALSE(proc.empty()) << r;
    EXPECT_EQ(xml::Document::parse(proc).at(0).localName, "nfeProc");
    EXPECT_NE(proc.find("<nProt>" + r["protocolo"].get<std::string>() + "</nProt>"), std::string::npos);
    EXPECT_NE(proc.find("<chNFe>" + key + "</chNFe>"), std::string::npos);
    const std::string signedXml = r["signed_xml"].get<std::string>();
    const size_t from = signedXml.find("<NFe"), to = signedXml.rfind("</NFe>");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << signedXml;
    EXPECT_NE(proc.find(signedXml.substr(from, to + 6 - from)), std::string::npos);
    testkit::TempDir dir;
    EXPECT_EQ(testkit::nfeProcProblems(proc), "");
    const Json danfe = run({"nfe55", "action=danfe", "key=" + key, "out=" + (dir / "danfe.pdf").string()});
    EXPECT_EQ(danfe["ok"], true) << danfe;
    EXPECT_EQ(testkit::readFile(dir / "danfe.pdf").rfind("%PDF-", 0), 0u);
  }
  // An engine folder whose program holds `transmitir` (the process waits, its pid in
  // $DIR/pid) and hands every other action to the real engine.
  static std::string holdingTheTransmission() {
    return "REQ=$(cat)\ncase \"$REQ\" in *'\"acao\":\"transmitir\"'*) echo $$ > \"$DIR/pid\"; exec sleep 1000;; esac\n"
           "printf '%s' \"$REQ\" | exec '" +
           (testkit::binDir() / "brantel_sorvane").string() + "' \"$@\"\n";
  }
  // The services of the journal in order, each with the cStat it was answered.
  static std::vector<std::string> exchanges(const testkit::FiscalNamespace& ns) {
    std::vector<std::string> out;
    for (const auto& e : ns.journal()) out.push_back(e.service + " " + e.answerCStat);
    return out;
  }
};

TEST_F(Nfe55NamespaceTest, ALocalQuoteIsAuthorisedWithOneTransmission) {
  FiscalNamespace ns;
  const Json draft = quoteDraft();
  const Json a = inNamespace(ns, issueArgs(draft));
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "state", "numero", "serie", "access_key", "cstat", "message",
                                            "protocolo", "error"}));
  EXPECT_EQ(a["state"], "autorizada") << a;
  EXPECT_EQ(a["numero"], 1);
  const Json r = ledgerRow(draft);
  EXPECT_EQ(xml::Document::parse(r["protocol_xml"].get<std::string>()).at(0).localName, "nfeProc");
  EXPECT_EQ(counter(), 2);
  EXPECT_EQ(posts(ns, "autorizacao"), 1u);
  EXPECT_EQ(posts(ns, "autorizacao", a["access_key"]), 1u);
  EXPECT_TRUE(ns.journal().front().accepted) << ns.journal().front().checkMessage;
}

// Authorised through the consultation, the invoice gets its nfeProc from the signed
// document and the protocol found, and can be printed and cancelled.
TEST_F(Nfe55NamespaceTest, ADroppedTransmissionIsSettledByTheConsultationWithItsProtocolledXml) {
  FiscalNamespace ns(R"({"services":{"autorizacao":[{"close_early":true}]}})");
  const Json draft = quoteDraft();
  const Json a = inNamespace(ns, issueArgs(draft));
  EXPECT_EQ(a["state"], "pendente_consulta") << a;
  EXPECT_FALSE(a["error"].get<std::string>().empty());
  EXPECT_EQ(ledgerRow(draft)["protocol_xml"], "");
  const Json c = inNamespace(ns, onQuote("consult", draft));
  EXPECT_EQ(c["state"], "autorizada") << c;
  EXPECT_EQ(c["cstat"], "100");
  const Json r = ledgerRow(draft);
  EXPECT_FALSE(r["protocolo"].get<std::string>().empty());
  expectLegalDocument(r);
  const Json x = inNamespace(ns, {"nfe55", "action=cancel", actor(), "key=" + r["access_key"].get<std::string>(),
                                  "justificativa=Cliente desistiu da compra"});
  EXPECT_EQ(x["state"], "cancelada") << x;
  const Json again = inNamespace(ns, issueArgs(draft), 1);
  EXPECT_EQ(again["error"], "Já existe uma NF-e para este orçamento. Consulte.");
  EXPECT_EQ(posts(ns, "autorizacao"), 1u);
}

// A protocol of another key or of another digest is never joined to the signed
// document; one of another key does not authorise the row either.
TEST_F(Nfe55NamespaceTest, AProtocolOfAnotherKeyOrDigestIsNotAdopted) {
  struct Case {
    const char* name;
    std::string protocol;
    const char* state;
  };
  const std::vector<Case> cases = {
      {"another key", R"({"chave":"35260111222333000181550010000000099100000099"})", "pendente_consulta"},
      {"another digest", R"({"digval":"AAAAAAAAAAAAAAAAAAAAAAAAAAA="})", "autorizada"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalNamespace ns(R"({"services":{"autorizacao":[{"close_early":true}],"consulta":[{"protocolo":)" +
                       c.protocol + "}]}}");
    const Json draft = quoteDraft();
    EXPECT_EQ(inNamespace(ns, issueArgs(draft))["state"], "pendente_consulta");
    const Json answer = inNamespace(ns, onQuote("consult", draft));
    EXPECT_EQ(answer["state"], c.state) << answer;
    const Json r = ledgerRow(draft);
    EXPECT_EQ(r["state"], c.state);
    EXPECT_EQ(r["protocol_xml"], "");
    const Json x = inNamespace(ns, {"nfe55", "action=cancel", actor(), "key=" + r["access_key"].get<std::string>(),
                                    "justificativa=Cliente desistiu da compra"},
                               1);
    EXPECT_EQ(x["error"], "Somente NF-e autorizada pode ser cancelada. Em caso de duvida, consulte primeiro a SEFAZ.");
    EXPECT_EQ(posts(ns, "autorizacao"), 1u);
  }
}

TEST_F(Nfe55NamespaceTest, CancellationOfAnAuthorisedInvoice) {
  FiscalNamespace ns;
  const Json draft = quoteDraft();
  const std::string key = inNamespace(ns, issueArgs(draft))["access_key"];
  const Json shortReason = inNamespace(
      ns, {"nfe55", "action=cancel", actor(), "key=" + key, "justificativa=  14 caracteres "}, 1);
  EXPECT_EQ(shortReason["error"], "Justificativa de 15 a 255 caracteres obrigatoria.");
  EXPECT_EQ(ledgerRow(draft)["state"], "autorizada");
  const Json c = inNamespace(ns, {"nfe55", "action=cancel", actor(), "key=" + key,
                                  "justificativa=Cliente desistiu da compra no balcao"});
  EXPECT_EQ(c["state"], "cancelada") << c;
  EXPECT_EQ(c["cstat"], "135");
  const Json r = ledgerRow(draft);
  EXPECT_FALSE(r["cancel_protocol"].get<std::string>().empty());
  EXPECT_FALSE(r["cancel_at"].get<std::string>().empty());
  EXPECT_EQ(posts(ns, "evento", key), 1u);
}

TEST_F(Nfe55NamespaceTest, KilledWhileTheAuthorisationIsHeldTheConsultationSettlesIt) {
  FiscalNamespace ns(R"({"services":{"autorizacao":[{"withhold":true}]}})");
  const Json draft = quoteDraft();
  auto p = startIn(ns, issueArgs(draft));
  waitForPost(ns, "autorizacao");
  killGroup(*p);
  Json r = ledgerRow(draft);
  EXPECT_EQ(r["state"], "transmitindo");
  EXPECT_EQ(counter(), 2);
  // Neither a new issue nor a resumption transmits it again.
  EXPECT_EQ(inNamespace(ns, issueArgs(draft), 1)["error"], "Já existe uma NF-e para este orçamento. Consulte.");
  EXPECT_EQ(inNamespace(ns, onQuote("resume", draft), 1)["error"], "Emissão não pode ser retomada: consulte a NF-e.");
  const Json c = inNamespace(ns, onQuote("consult", draft));
  EXPECT_EQ(c["state"], "autorizada") << c;
  EXPECT_EQ(posts(ns, "autorizacao"), 1u);
  EXPECT_EQ(posts(ns, "autorizacao", r["access_key"]), 1u);
}

TEST_F(Nfe55NamespaceTest, KilledWhileTheCancellationIsHeldTheConsultationSettlesIt) {
  FiscalNamespace ns(R"({"services":{"evento":[{"withhold":true}]}})");
  const Json draft = quoteDraft();
  const std::string key = inNamespace(ns, issueArgs(draft))["access_key"];
  auto p = startIn(ns, {"nfe55", "action=cancel", actor(), "key=" + key,
                        "justificativa=Cliente desistiu da compra no balcao"});
  waitForPost(ns, "evento");
  killGroup(*p);
  EXPECT_EQ(ledgerRow(draft)["state"], "cancelamento_em_andamento");
  EXPECT_EQ(inNamespace(ns, onQuote("consult", draft))["state"], "cancelada");
  EXPECT_FALSE(ledgerRow(draft)["cancel_xml"].get<std::string>().empty());
  EXPECT_EQ(posts(ns, "evento", key), 1u);
  EXPECT_EQ(posts(ns, "autorizacao", key), 1u);
}

// Killed after the row became `transmitindo` and before the engine sent it: the authority
// never saw the key (217), and "Retomar emissão" sends the same signed document once.
TEST_F(Nfe55NamespaceTest, KilledBeforeTheSendingTheResumptionSendsItOnceAfter217) {
  FiscalNamespace ns;
  fiscal_testing::EngineFolder holding(holdingTheTransmission());
  const Json draft = quoteDraft();
  std::vector<std::string> held = issueArgs(draft);
  held.push_back("engine=" + holding.path().string());
  auto p = startIn(ns, held);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!std::filesystem::exists(holding / "pid") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  killGroup(*p);
  ::kill(std::stoi(testkit::readFile(holding / "pid")), SIGKILL);
  const Json before = ledgerRow(draft);
  ASSERT_EQ(before["state"], "transmitindo");
  const std::string key = before["access_key"];
  EXPECT_EQ(posts(ns, "autorizacao"), 0u);

  // Within the engine's limit the transmission may still be running: neither a
  // resumption nor a consultation that finds the key unknown takes it from it.
  EXPECT_EQ(inNamespace(ns, onQuote("resume", draft), 1)["error"], "Emissão não pode ser retomada: consulte a NF-e.");
  const Json c = inNamespace(ns, onQuote("consult", draft));
  EXPECT_EQ(c["state"], "transmitindo") << c;
  EXPECT_EQ(c["cstat"], "217");
  EXPECT_EQ(ledgerRow(draft)["updated_at"], before["updated_at"]);
  EXPECT_EQ(posts(ns, "autorizacao"), 0u);  // never sent by itself
  // Past the limit it is taken up.
  store().database().run("UPDATE pdv_nfe55_ledger SET updated_at=strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-181 seconds')");
  const Json a = inNamespace(ns, onQuote("resume", draft));
  EXPECT_EQ(a["state"], "autorizada") << a;
  EXPECT_EQ(a["numero"], 1);
  EXPECT_EQ(a["access_key"], key);
  const Json r = ledgerRow(draft);
  EXPECT_EQ(r["signed_xml"], before["signed_xml"]);
  EXPECT_EQ(r["numero"], 1);
  EXPECT_EQ(counter(), 2);
  expectLegalDocument(r);
  EXPECT_EQ(exchanges(ns), (std::vector<std::string>{"consulta 217", "consulta 217", "autorizacao 104"}));
  EXPECT_EQ(posts(ns, "autorizacao", key), 1u);
  // Once authorised nothing resumes it.
  EXPECT_EQ(inNamespace(ns, onQuote("resume", draft), 1)["error"], "Emissão não pode ser retomada: consulte a NF-e.");
}

// The first sending reached the authority though its consultation says 217: the one
// resending is answered 204 (duplicate), and the next consultation authorises the row;
// nothing more is sent. A row left `transmitindo` past the engine's limit is taken up as
// pending.
TEST_F(Nfe55NamespaceTest, AResendingOfAKeyTheAuthorityHoldsIsADuplicateAndTheConsultationDecides) {
  FiscalNamespace ns(R"({"services":{"autorizacao":[{"close_early":true}],"consulta":[{"cstat":"217"},{}]}})");
  const Json draft = quoteDraft();
  EXPECT_EQ(inNamespace(ns, issueArgs(draft))["state"], "pendente_consulta");
  const std::string key = ledgerRow(draft)["access_key"];
  store().database().run("UPDATE pdv_nfe55_ledger SET state='transmitindo', "
                         "updated_at=strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-181 seconds')");
  const Json resent = inNamespace(ns, onQuote("resume", draft));
  EXPECT_EQ(resent["state"], "pendente_consulta") << resent;
  EXPECT_EQ(resent["cstat"], "204");
  EXPECT_EQ(resent["numero"], 1);
  const Json c = inNamespace(ns, onQuote("consult", draft));
  EXPECT_EQ(c["state"], "autorizada") << c;
  expectLegalDocument(ledgerRow(draft));
  EXPECT_EQ(exchanges(ns),
            (std::vector<std::string>{"autorizacao 104", "consulta 217", "autorizacao 104", "consulta 100"}));
  EXPECT_EQ(posts(ns, "autorizacao", key), 2u);
  EXPECT_EQ(counter(), 2);
}

// Two tills on one store. Till A's sending waits at a slow authority, which has the
// request but has not processed it, so its key reads 217; meanwhile till B consults and
// tries to resume it; then A's answer arrives. The key reaches the authority once and,
// after one more consultation, the ledger says what the authority says.
TEST_F(Nfe55NamespaceTest, AConsultationDuringASlowTransmissionLeavesTheRowToItsAnswer) {
  testkit::TempDir slow;
  const std::filesystem::path release = slow / "release";
  FiscalNamespace ns(R"({"services":{"autorizacao":[{"hold_until":")" + release.string() + R"("},{}]}})");
  const Json draft = quoteDraft();
  auto a = startIn(ns, issueArgs(draft));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!std::filesystem::exists(slow / "release.held") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(slow / "release.held"));
  const Json sending = ledgerRow(draft);
  ASSERT_EQ(sending["state"], "transmitindo");
  const std::string key = sending["access_key"];

  const Json consulted = inNamespace(ns, onQuote("consult", draft));
  EXPECT_EQ(consulted["cstat"], "217") << consulted;
  EXPECT_EQ(consulted["state"], "transmitindo") << consulted;
  EXPECT_EQ(inNamespace(ns, onQuote("resume", draft), 1)["error"], "Emissão não pode ser retomada: consulte a NF-e.");
  EXPECT_EQ(ledgerRow(draft)["updated_at"], sending["updated_at"]);

  testkit::writeFile(release, "");
  const testkit::ProcessResult done = a->wait(std::chrono::seconds(120));
  ASSERT_EQ(done.exitCode, 0) << done.out << done.err;
  const Json answered = Json::parse(done.out, nullptr, false);
  EXPECT_EQ(answered["state"], "autorizada") << done.out;
  const Json settled = inNamespace(ns, onQuote("consult", draft));
  EXPECT_EQ(settled["cstat"], "100") << settled;
  EXPECT_EQ(settled["state"], "autorizada");
  const Json r = ledgerRow(draft);
  EXPECT_EQ(r["state"], "autorizada");
  expectLegalDocument(r);
  EXPECT_EQ(posts(ns, "autorizacao", key), 1u);
  EXPECT_EQ(exchanges(ns), (std::vector<std::string>{"consulta 217", "autorizacao 104", "consulta 100"}));
  EXPECT_EQ(counter(), 2);
}

// Three tills on one store and a transmission the authority never received (its answer a
// rejection), left `transmitindo` past the engine's limit. Two tills press "Retomar
// emissão": their consultations wait at a slow authority. Meanwhile the row moves on,
// and the resumption that finds it moved says what it became:
// - a third till consults it (217: the row becomes pending): both resumptions say so and
//   nothing is sent; a later resumption sends it once;
// - the first resumption, its consultation answered first, sends it again (that sending
//   held at the authority): the second says the transmission began.
// The key reaches the authority once after its rejection, and the ledger ends authorised.
TEST_F(Nfe55NamespaceTest, ResumptionsBesideAConsultationOrAResendingSayWhatTheRowBecame) {
  const std::string movedToPending =
      "Outra operação mudou a NF-e para \"Emissao: consultar SEFAZ\" neste meio tempo: consulte a NF-e.";
  for (const bool consultedMeanwhile : {true, false}) {
    SCOPED_TRACE(consultedMeanwhile ? "a consultation meanwhile" : "a resending meanwhile");
    testkit::TempDir slow;
    auto release = [&](const char* name) { testkit::writeFile(slow / name, ""); };
    auto waitHeld = [&](const char* name) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
      while (!std::filesystem::exists(slow / (std::string(name) + ".held")) &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_TRUE(std::filesystem::exists(slow / (std::string(name) + ".held"))) << name;
    };
    auto held = [&](const char* name) { return R"({"hold_until":")" + (slow / name).string() + R"("})"; };
    FiscalNamespace ns(R"({"services":{"autorizacao":[{"cstat":"999"},)" + held("sent") +
                       R"(,{}],"consulta":[)" + held("first") + "," + held("second") + ",{}]}}");
    const Json draft = quoteDraft();
    ASSERT_EQ(inNamespace(ns, issueArgs(draft))["state"], "pendente_consulta");
    const std::string key = ledgerRow(draft)["access_key"];
    store().database().run("UPDATE pdv_nfe55_ledger SET state='transmitindo', "
                           "updated_at=strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-181 seconds') WHERE quote_id=?",
                           {draft["orcamento_id"]});
    auto first = startIn(ns, onQuote("resume", draft));
    waitHeld("first");
    auto second = startIn(ns, onQuote("resume", draft));
    waitHeld("second");
    if (consultedMeanwhile) {
      const Json c = inNamespace(ns, onQuote("consult", draft));
      EXPECT_EQ(c["cstat"], "217") << c;
      EXPECT_EQ(c["state"], "pendente_consulta") << c;
      release("first");
      release("second");
      for (auto* resumption : {first.get(), second.get()}) {
        const testkit::ProcessResult r = resumption->wait(std::chrono::seconds(120));
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_EQ(Json::parse(r.out, nullptr, false)["error"], movedToPending) << r.out;
      }
      EXPECT_EQ(ledgerRow(draft)["state"], "pendente_consulta");
      EXPECT_EQ(posts(ns, "autorizacao"), 1u);  // nothing sent meanwhile
      release("sent");
      EXPECT_EQ(inNamespace(ns, onQuote("resume", draft))["state"], "autorizada");
    } else {
      release("first");
      waitHeld("sent");
      EXPECT_EQ(ledgerRow(draft)["state"], "transmitindo");
      release("second");
      const testkit::ProcessResult lost = second->wait(std::chrono::seconds(120));
      EXPECT_EQ(lost.exitCode, 1) << lost.out << lost.err;
      EXPECT_EQ(Json::parse(lost.out, nullptr, false)["error"], "Transmissão já iniciada: consulte a chave fiscal.")
          << lost.out;
      release("sent");
      const testkit::ProcessResult won = first->wait(std::chrono::seconds(120));
      EXPECT_EQ(won.exitCode, 0) << won.out << won.err;
      EXPECT_EQ(Json::parse(won.out, nullptr, false)["state"], "autorizada") << won.out;
    }
    const Json r = ledgerRow(draft);
    EXPECT_EQ(r["state"], "autorizada");
    expectLegalDocument(r);
    EXPECT_EQ(posts(ns, "autorizacao", key), 2u);
    EXPECT_EQ(posts(ns, "autorizacao"), 2u);
  }
}

TEST_F(Nfe55NamespaceTest, KilledWhileThePreparationIsHeldTheReservationIsResumedUnderItsNumber) {
  FiscalNamespace ns;
  fiscal_testing::EngineFolder holding("cat > /dev/null\necho $$ > \"$DIR/pid\"\nexec sleep 1000\n");
  const Json draft = quoteDraft();
  std::vector<std::string> held = issueArgs(draft);
  held.push_back("engine=" + holding.path().string());
  auto p = startIn(ns, held);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(holding / "pid") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  killGroup(*p);
  ::kill(std::stoi(testkit::readFile(holding / "pid")), SIGKILL);
  Json r = ledgerRow(draft);
  EXPECT_EQ(r["state"], "reservada");
  EXPECT_EQ(r["numero"], 1);
  EXPECT_EQ(counter(), 2);

  EXPECT_EQ(inNamespace(ns, onQuote("resume", draft), 1)["error"],
            "Reserva em andamento: aguarde 10 minutos antes de retomar.");
  store().database().run("UPDATE pdv_nfe55_ledger SET updated_at=strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-11 minutes')");
  const Json a = inNamespace(ns, onQuote("resume", draft));
  EXPECT_EQ(a["state"], "autorizada") << a;
  EXPECT_EQ(a["numero"], 1);
  EXPECT_EQ(counter(), 2);
  EXPECT_EQ(ledgerRow(draft)["request_json"], r["request_json"]);
  EXPECT_EQ(posts(ns, "autorizacao"), 1u);
}

}  // namespace
}  // namespace velmora
