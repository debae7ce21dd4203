// NFC-e emission, preparation, consultation and cancellation against a stand-in engine
// whose answers each test writes (the real engine and the fake tax authority run in
// nfce_emission_pdvctl_test.cpp).
#include "app/nfce/nfce_emission_service.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <iostream>
#include <set>

#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/nfce/nfce_emission_testing.h"
#include "app/nfce/nfce_prepare_service.h"
#include "app/nfce/nfce_testing.h"
#include "app/platform/secure_storage.h"
#include "contract/nfe_records.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using nfce_testing::kTestKey;
using nfce_testing::StandInEngine;
using testkit::failure;

// Fixture for every test below. Each service it builds shares one store, in-memory secrets,
// StandInEngine runner, integration modes and limits, so a test sets the engine's answers and time
// limits before it calls emission() or prepare().
class NfceEmissionTest : public nfce_testing::NfceStoreTest {
 protected:
  // The issuer profile and the A1 password exist before any test body runs. A refusal about a
  // missing password therefore appears only where a test removes the key itself, as the bad-input
  // test does.
  void SetUp() override {
    NfceStoreTest::SetUp();
    nfce_testing::writeIssuerProfile(store().database(), "/certs/empresa.pfx");
    secrets.write(FiscalIssuerService::_passwordKey(), "senha-a1-secreta");
  }
  // A new service is built on each call and takes `limits` as it is at that moment. A test that
  // shortens or resets the limits affects only the calls it makes afterwards.
  NfceEmissionService emission() { return NfceEmissionService(store(), secrets, runner, modes, limits); }
  NfcePrepareService prepare() { return NfcePrepareService(store(), secrets, runner, modes, limits); }
  // Used only on sales that have a queue row; the Json access expects a string state there.
  std::string state(const std::string& saleId) { return row(saleId)["state"].get<std::string>(); }
  // Audit states come back in insertion order (rowid) through the sale's queue row. Comparing the
  // list checks both which states were recorded and in what order.
  std::vector<std::string> auditStates(const std::string& saleId) {
    std::vector<std::string> out;
    for (const auto& r : rows("SELECT a.state FROM fiscal_audit a JOIN fiscal_queue q ON q.id=a.queue_id "
                              "WHERE q.sale_id=? ORDER BY a.rowid",
                              {saleId}))
      out.push_back(r["state"].get<std::string>());
    return out;
  }
  // The counter holds the next number to reserve: a fresh fixture reads 1, and after one sale is
  // numbered 1 it reads 2.
  int64_t nextNumber() { return value("SELECT next_number FROM fiscal_settings").get<int64_t>(); }
  // A signed, never sent document (as the preparation leaves it).
  // Each one gets its own number (from 7) and the key of that number.
  std::string signedSale(Json columns = Json::object()) {
    // Post-increment, so the first signedSale of a test is numbered 7, the next 8, and each row of
    // one test gets its own key.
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
    // Caller columns overwrite the defaults key by key, so a test can change only the state or
    // attempts and still keep a matching number, key and xml.
    for (auto& [k, v] : columns.items()) q[k] = v;
    return sale(q);
  }

  platform::MemorySecureStorage secrets;
  StandInEngine engine;
  PdvEngineRunner runner{engine.path()};
  // The flags file beside the engine, as beside the host program: none, both flags off.
  PdvIntegrationModes modes{engine.path()};
  // Default limits; a test lowers the prepare or sefaz field for a hanging run, and resets it once
  // the hang is over.
  NfceEngineLimits limits;

 private:
  // Per fixture instance, so every test numbers its signed sales from 7, apart from the 1 that the
  // settings counter gives a fresh issue.
  int64_t _numero = 7;
};

// The full path from an unnumbered sale: one preparar, one status and one transmitir run. Number 1
// is reserved, the counter moves to 2, attempts becomes 1, and five audit states are written in
// order.
TEST_F(NfceEmissionTest, IssueNumbersSignsChecksTheStatusAndTransmitsOnce) {
  const std::string saleId = sale();
  const auto outcome = emission().issue(admin, saleId);
  EXPECT_EQ(storedWord(outcome.fiscalStatus), "autorizada");
  EXPECT_EQ(outcome.message, "NFC-e autorizada. Protocolo 135260000000123");
  EXPECT_EQ(engine.calls(), "preparar status transmitir");
  const Json r = row(saleId);
  EXPECT_EQ(r["state"], "autorizada");
  EXPECT_EQ(r["attempts"], 1);
  EXPECT_EQ(r["numero"], 1);
  EXPECT_EQ(r["protocolo"], "135260000000123");
  EXPECT_NE(r["xml_protocolado"].get<std::string>().find(kTestKey), std::string::npos);
  EXPECT_EQ(nextNumber(), 2);
  // The sale row carries the same state word as its queue row.
  EXPECT_EQ(value("SELECT fiscal_status FROM sales WHERE id=?", {saleId}), "autorizada");
  EXPECT_EQ(auditStates(saleId), (std::vector<std::string>{"aguardando_motor_fiscal", "numero_reservado_homologacao",
                                                           "assinada_sem_envio", "inicio_transmissao", "autorizada"}));
  // Issued again: nothing runs.
  EXPECT_EQ(emission().issue(admin, saleId).message, "NFC-e já autorizada.");
  // The call list is unchanged: an authorised row answers from its stored state without any engine
  // run.
  EXPECT_EQ(engine.calls(), "preparar status transmitir");
}

// The statements of one authorised issue, counted as the store's handle starts them.
TEST_F(NfceEmissionTest, OneAuthorisedIssueReadsItsQueueRowAtMostTwice) {
  // Counters filled by the trace callback. The callback is a captureless lambda, so the struct
  // reaches it as the context pointer.
  struct Counts {
    int statements = 0;
    int queueReads = 0;
    int permissionChecks = 0;
  } counts;
  const std::string saleId = sale();
  // With SQLITE_TRACE_STMT, SQLite calls the callback as each statement starts, passing the
  // statement text as the last argument.
  sqlite3_trace_v2(
      store().database().raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void*, void* text) {
        const std::string sql = static_cast<const char*>(text);
        if (sql.starts_with("--")) return 0;  // a trigger's statement
        auto& c = *static_cast<Counts*>(context);
        ++c.statements;
        // A queue read is any SELECT that contains "FROM fiscal_queue WHERE"; writes and reads
        // phrased otherwise are not counted.
        if (sql.starts_with("SELECT") && sql.find("FROM fiscal_queue WHERE") != std::string::npos) ++c.queueReads;
        if (sql.find("FROM operator_permissions") != std::string::npos) ++c.permissionChecks;
        return 0;
      },
      &counts);
  const auto outcome = emission().issue(admin, saleId);
  // A mask of 0 and a null callback remove the trace before the assertions, so their own reads are
  // not counted.
  sqlite3_trace_v2(store().database().raw(), 0, nullptr, nullptr);
  EXPECT_EQ(storedWord(outcome.fiscalStatus), "autorizada");
  // Only queue reads are asserted; the statement and permission counts are printed for whoever
  // runs the test.
  std::cout << "statements " << counts.statements << ", queue row reads " << counts.queueReads
            << ", permission checks " << counts.permissionChecks << std::endl;
  // The bound allows the operation's first read of the row plus one more.
  EXPECT_LE(counts.queueReads, 2);
}

TEST_F(NfceEmissionTest, RequestsCarryExactlyTheirKeysAndThePasswordOnlyOnStandardInput) {
  const std::string saleId = sale();
  emission().issue(admin, saleId);
  // Collects only top-level keys, so comparing the sets shows a missing or extra field at that
  // level.
  auto keys = [](const Json& j) {
    std::set<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.insert(it.key());
    return out;
  };
  const Json prepared = engine.request("preparar");
  EXPECT_EQ(keys(prepared), (std::set<std::string>{"certificate_path", "certificate_password", "document"}));
  EXPECT_EQ(prepared["certificate_password"], "senha-a1-secreta");
  // The document is the contract's request record whole: every field of it, none left out.
  const Json& d = prepared["document"];
  // Decoding into PrepareNFeRequest and encoding back must give the same JSON. A field the record
  // lacks or the app leaves out would make the two differ.
  EXPECT_EQ(d, contract::toJson(contract::encodeRecord(contract::decodeRecord<contract::PrepareNFeRequest>(d))));
  EXPECT_EQ(keys(d["pagamentos"][0]), (std::set<std::string>{"tipo", "descricao", "valor", "indicador"}));
  EXPECT_EQ(d["numero"], 1);
  EXPECT_EQ(d["serie"], "1");
  EXPECT_EQ(d["tipo_emissao"], "1");
  EXPECT_EQ(d["ambiente"], "homologacao");
  // The total of the fixture's default sale.
  EXPECT_EQ(d["valores"]["total"], 15.0);
  EXPECT_EQ(d["itens"][0]["codigo"], "p1");
  // The document's issue time is the one the preparation stored on the row.
  EXPECT_EQ(d["data_emissao"], row(saleId)["issued_at"]);

  // The seven keys that every SEFAZ-mode request here carries; transmitir adds only xml_assinado.
  const std::set<std::string> sefaz = {"acao", "certificate_path", "certificate_password", "emitente_cnpj",
                                       "uf",   "ambiente",         "chave_acesso"};
  EXPECT_EQ(keys(engine.request("status")), sefaz);
  auto withXml = sefaz;
  withXml.insert("xml_assinado");
  EXPECT_EQ(keys(engine.request("transmitir")), withXml);
  // The status pre-check already carries the document's key.
  EXPECT_EQ(engine.request("status")["chave_acesso"], kTestKey);
  // Nothing stored carries the password.
  EXPECT_EQ(fiscalContents().find("senha-a1-secreta"), std::string::npos);
}

TEST_F(NfceEmissionTest, TheAnswerOfTheTransmissionIsClassified) {
  struct Case {
    Json answer;
    int exit;
    std::string state, message;
  };
  // An authorised transmitir answer whose protocolled XML lacks the row's key counts as unclear,
  // not as authorised.
  Json noKeyInXml = StandInEngine::authorised("transmitir");
  noKeyInXml["xml_protocolado"] = "<nfeProc/>";
  const std::vector<Case> cases = {
      {noKeyInXml, 0, "pendente_consulta", "Situação não confirmada. Consultar chave antes de qualquer reenvio."},
      {{{"ok", true}, {"cstat", "539"}, {"xmotivo", "Duplicidade"}},
       0,
       "pendente_consulta",
       "Situação não confirmada. Consultar chave antes de qualquer reenvio."},
      {{{"ok", true}, {"cstat", "225"}, {"xmotivo", "Falha no Schema XML"}},
       0,
       "rejeitada",
       "NFC-e rejeitada: cStat 225 · Falha no Schema XML"},
      {{{"ok", false}, {"error", "timeout de leitura"}},
       0,
       "pendente_consulta",
       "Situação não confirmada. Consultar chave antes de qualquer reenvio."},
  };
  // The whole answer came, then the exchange failed (closed early, HTTP 500): a code of
  // authorisation or rejection with an error is unclear, and so is an authorisation code
  // without a clean authorisation.
  std::vector<Case> unclear;
  // Each of the three codes comes with an error field and gives pendente_consulta, even 100 with a
  // protocol.
  for (const char* cstat : {"100", "150", "225"})
    unclear.push_back({{{"ok", false},
                        {"cstat", cstat},
                        {"xmotivo", "Autorizado o uso da NF-e"},
                        {"protocolo", "135260000000123"},
                        {"chave_acesso", "@KEY@"},
                        {"error", "SEFAZ: transfer closed with 64 bytes remaining to read"}},
                       0,
                       "pendente_consulta",
                       "Situação não confirmada. Consultar chave antes de qualquer reenvio."});
  // ok false with code 100 and no protocol or error is also unclear.
  unclear.push_back({{{"ok", false}, {"cstat", "100"}, {"xmotivo", "Autorizado o uso da NF-e"}},
                     0,
                     "pendente_consulta",
                     "Situação não confirmada. Consultar chave antes de qualquer reenvio."});
  // An immediately invoked lambda joins the two lists so that one loop checks them all.
  const std::vector<Case> all = [&] {
    std::vector<Case> v = cases;
    v.insert(v.end(), unclear.begin(), unclear.end());
    return v;
  }();
  // Each case sets its answer first, then makes a fresh signed row, so no row carries state over
  // from an earlier case. attempts is 1 in every case, the rejection included.
  for (const auto& c : all) {
    engine.answer("transmitir", c.answer, c.exit);
    const std::string saleId = signedSale();
    const auto outcome = emission().issue(admin, saleId);
    EXPECT_EQ(storedWord(outcome.fiscalStatus), c.state) << c.answer;
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(state(saleId), c.state);
    EXPECT_EQ(row(saleId)["attempts"], 1);
  }
  // A run that yields no answer at all.
  engine.raw("transmitir", "", "", 1);
  // A run with empty output and exit 1 gives an operator message that differs from the stored
  // last_error. No cStat is recorded because none came.
  const std::string saleId = signedSale();
  const auto outcome = emission().issue(admin, saleId);
  EXPECT_EQ(outcome.message, "Sem resposta conclusiva. Consultar NFC-e pela mesma chave.");
  EXPECT_EQ(row(saleId)["last_error"], "Resposta incerta da SEFAZ. Consultar sem retransmitir.");
  EXPECT_TRUE(row(saleId)["sefaz_cstat"].is_null());
}

TEST_F(NfceEmissionTest, ATransmittedDocumentIsOnlyConsulted) {
  // attempts 1 marks the document as already transmitted, so issue goes straight to the
  // consultation.
  const std::string saleId = signedSale({{"state", "pendente_consulta"}, {"attempts", 1}});
  const auto outcome = emission().issue(admin, saleId);
  EXPECT_EQ(storedWord(outcome.fiscalStatus), "autorizada");
  EXPECT_EQ(outcome.message, "Autorização confirmada. Protocolo 135260000000123");
  EXPECT_EQ(engine.calls(), "consultar");
  EXPECT_EQ(row(saleId)["protocolo"], "135260000000123");
  EXPECT_EQ(row(saleId)["sefaz_cstat"], "100");
  // The authorisation is confirmed, yet no protocolled XML of this row's key came, so none is
  // stored.
  EXPECT_TRUE(row(saleId)["xml_protocolado"].is_null());
  // The consultation hands the engine the signed document to join to its protocol.
  EXPECT_EQ(engine.request("consultar")["xml_assinado"], row(saleId)["xml"]);

  // A protocolled document is kept only when it is the one of the row's key.
  Json joined = StandInEngine::authorised("consultar");
  // The StandInEngine puts the request's key in place of @KEY@, as the expectation below shows, so
  // this XML names the row's own key.
  joined["xml_protocolado"] = "<nfeProc><chNFe>@KEY@</chNFe></nfeProc>";
  engine.answer("consultar", joined);
  const std::string withProc = signedSale({{"state", "pendente_consulta"}, {"attempts", 1}});
  EXPECT_EQ(storedWord(emission().issue(admin, withProc).fiscalStatus), "autorizada");
  EXPECT_EQ(row(withProc)["xml_protocolado"],
            "<nfeProc><chNFe>" + row(withProc)["access_key"].get<std::string>() + "</chNFe></nfeProc>");
  // kTestKey is not the key of a row numbered from 7 (the expected null shows it), so this XML
  // belongs to another document and is dropped.
  joined["xml_protocolado"] = std::string("<nfeProc><chNFe>") + kTestKey + "</chNFe></nfeProc>";
  engine.answer("consultar", joined);
  const std::string otherProc = signedSale({{"state", "pendente_consulta"}, {"attempts", 1}});
  EXPECT_EQ(storedWord(emission().issue(admin, otherProc).fiscalStatus), "autorizada");
  EXPECT_TRUE(row(otherProc)["xml_protocolado"].is_null());
  // Deleting the calls file clears the recorded list, so the last check sees only the next
  // consultation.
  std::filesystem::remove(engine / "calls");
  engine.answer("consultar", StandInEngine::authorised("consultar"));

  // A 217 answer on a rejeitada row with attempts 1 moves the row to pendente_consulta and keeps
  // retransmission blocked.
  engine.answer("consultar", {{"ok", true}, {"cstat", "217"}, {"xmotivo", "NF-e não consta na base"}});
  const std::string other = signedSale({{"state", "rejeitada"}, {"attempts", 1}});
  EXPECT_EQ(emission().issue(admin, other).message,
            "Consulta não confirmou autorização. Reenvio automático bloqueado.");
  EXPECT_EQ(state(other), "pendente_consulta");
  EXPECT_EQ(engine.calls(), "consultar");
}

TEST_F(NfceEmissionTest, TheStatusPreCheckKeepsTheDocumentUnsent) {
  struct Case {
    std::function<void()> script;
    std::string state;
    std::vector<std::string> parts;
  };
  const std::vector<Case> cases = {
      {[&] {
         // 108 is the only case here that ends in aguardando_conexao; the others leave the row in
         // assinada_sem_envio.
         engine.answer("status", {{"ok", true}, {"cstat", "108"}, {"xmotivo", "Serviço Paralisado"}});
       },
       "aguardando_conexao",
       {"Pré-consulta SEFAZ SP (HOMOLOGAÇÃO): transmissão NÃO iniciada. · cStat 108 · Serviço Paralisado · NFC-e "
        "mantida sem envio; confira o serviço antes de tentar novamente."}},
      {[&] {
         // ok false with an HTTP status and an endpoint: both appear in the message, followed by
         // the fallback reason because no xmotivo came.
         engine.answer("status", {{"ok", false}, {"http_status", 500}, {"endpoint", "https://x.gov.br/ws"}});
       },
       "assinada_sem_envio",
       {"· HTTP 500 · Serviço: https://x.gov.br/ws · O motor fiscal não retornou motivo conclusivo. · NFC-e mantida"}},
      {[&] {
         // An explicit exit 0 with only ok false gives a message that carries just the fallback
         // reason.
         engine.answer("status", {{"ok", false}}, 0);
       },
       "assinada_sem_envio",
       {"O motor fiscal não retornou motivo conclusivo."}},
      {[&] { engine.raw("status", "not json", "falhou", 1); },
       "assinada_sem_envio",
       {"Falha na pré-consulta SEFAZ SP (HOMOLOGAÇÃO): Resposta inválida do motor fiscal (código 1). Nenhuma resposta "
        "fiscal estruturada foi recebida. falhou. Não houve transmissão."}},
  };
  // Every case starts from a contingency row (mode 9, contingencia_pendente). attempts stays 0 and
  // last_error holds the whole outcome message, since no transmission began.
  for (const auto& c : cases) {
    c.script();
    const std::string saleId = signedSale({{"state", "contingencia_pendente"}, {"emission_mode", "9"}});
    const auto outcome = emission().issue(admin, saleId);
    EXPECT_EQ(storedWord(outcome.fiscalStatus), c.state);
    for (const auto& part : c.parts) EXPECT_NE(outcome.message.find(part), std::string::npos) << outcome.message;
    EXPECT_EQ(state(saleId), c.state);
    EXPECT_EQ(row(saleId)["attempts"], 0);
    EXPECT_EQ(row(saleId)["last_error"], outcome.message);
  }
  // None of the four cases reached a transmitir run.
  EXPECT_EQ(engine.calls().find("transmitir"), std::string::npos);
}

TEST_F(NfceEmissionTest, ABrokenPipeWaitsForTheConnectionAndASilentEngineGivesTheTimeLimitText) {
  // An engine that takes none of its (long) request.
  engine.raw("status", "", "", 0);
  // The script closes its standard input at once and exits after 0.2 s, so writing a long request
  // to it fails.
  testkit::writeFile(engine / "brantel_sorvane", "#!/bin/sh\nexec 0<&-\nsleep 0.2\nexit 0\n");
  // A 300000-character certificate path makes the request long enough that writing it meets the
  // closed input.
  store().database().run("UPDATE fiscal_issuer_profile SET certificate_path=?", {"/certs/" + std::string(300000, 'a')});
  const std::string saleId = signedSale({{"state", "contingencia_pendente"}, {"emission_mode", "9"}});
  auto outcome = emission().issue(admin, saleId);
  // The failed write leaves the row unsent in aguardando_conexao, with the network message for SP
  // homologação.
  EXPECT_EQ(storedWord(outcome.fiscalStatus), "aguardando_conexao");
  EXPECT_EQ(outcome.message.rfind("Conexão de rede com a SEFAZ SP (HOMOLOGAÇÃO) indisponível: ", 0), 0u)
      << outcome.message;

  // One that never answers.
  testkit::writeFile(engine / "brantel_sorvane",
                     std::string("#!/bin/sh\nDIR='") + engine.path().string() + "'\n" + nfce_testing::kStandInEngine);
  // The normal path is restored before the second run, so only the hang decides its result.
  store().database().run("UPDATE fiscal_issuer_profile SET certificate_path='/certs/empresa.pfx'");
  engine.hang("status");
  // With status hanging and a 300 ms limit, the client gives up at the limit. The row stays
  // assinada_sem_envio, and the message contains kSefazTimeout.
  limits.sefaz = std::chrono::milliseconds(300);
  outcome = emission().issue(admin, saleId);
  EXPECT_EQ(storedWord(outcome.fiscalStatus), "assinada_sem_envio");
  EXPECT_NE(outcome.message.find(NfceEngineClient::kSefazTimeout), std::string::npos) << outcome.message;
}

TEST_F(NfceEmissionTest, TheEnginesTechnicalTextGoesToTheFailureLogOnly) {
  testkit::TempDir appData;
  // APPDATA points at a temporary directory, so the failure log is written under it in
  // Velmora/pdv_falhas.log.
  testkit::EnvGuard home("APPDATA", appData.path().string());
  const NfceEngineClient client(runner);
  contract::LocalSEFAZRequest status;
  status.acao = "status";
  engine.answer("status",
                {{"ok", false},
                 {"acao", "status"},
                 {"error", "Conexão TLS/SEFAZ: falha TLS/HTTP com a SEFAZ: Não foi possível conectar a sefaz."},
                 {"erro_tecnico", "falha de comunicação com https://sefaz/ws: Could not resolve host: sefaz (libcurl 6)"}},
                1);
  // The operator text stays in error, and erro_tecnico comes back empty. Its text goes to the log
  // under a header naming the engine, its flag and the exit code.
  const contract::LocalSEFAZResponse answer = client.sefaz(status);
  EXPECT_EQ(answer.error, "Conexão TLS/SEFAZ: falha TLS/HTTP com a SEFAZ: Não foi possível conectar a sefaz.");
  EXPECT_EQ(answer.erro_tecnico, "");
  const std::filesystem::path log = appData.path() / "Velmora" / "pdv_falhas.log";
  EXPECT_NE(testkit::readFile(log).find("] MOTOR FISCAL\nbrantel_sorvane --sorvane-sefaz (código de saída 1):\n"
                                        "falha de comunicação com https://sefaz/ws: Could not resolve host: sefaz "
                                        "(libcurl 6)\n"),
            std::string::npos)
      << testkit::readFile(log);
  // An answer without it adds nothing.
  std::filesystem::remove(log);
  // Without erro_tecnico the log file is not even created.
  engine.answer("status", {{"ok", false}, {"error", "Falha."}}, 1);
  EXPECT_EQ(client.sefaz(status).error, "Falha.");
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(NfceEmissionTest, TheSefazRunsAnswerWhateverTheExitStatus) {
  const NfceEngineClient client(runner);
  contract::LocalSEFAZRequest status;
  status.acao = "status";
  // ok false with no error and exit 1: the client writes its own message with the exit code.
  engine.answer("status", {{"ok", false}}, 1);
  EXPECT_EQ(client.sefaz(status).error, "Motor fiscal encerrado com código 1.");
  // An answer that parses is used even with exit 1, so the rejection reason comes through.
  engine.answer("status", {{"ok", true}, {"cstat", "225"}, {"xmotivo", "Rejeição"}}, 1);
  EXPECT_EQ(client.sefaz(status).xmotivo, "Rejeição");
  // No stdout and 1000 bytes of stderr: the message keeps 480 of them after the exit code.
  engine.raw("status", "", std::string(1000, 'e'), 3);
  EXPECT_EQ(failure([&] { client.sefaz(status); }),
            "O motor fiscal encerrou sem retornar JSON (código de saída 3). " + std::string(480, 'e'));
  // Exit 0 with no output adds a hint about the installed engine version.
  engine.raw("status", "", "", 0);
  EXPECT_EQ(failure([&] { client.sefaz(status); }),
            "O motor fiscal encerrou sem retornar JSON (código de saída 0). Verifique a versão do motor fiscal "
            "instalada.");
  // Not an object, or a field of the wrong type: not the contract's answer.
  for (const char* output : {"[1]", R"({"ok":true,"cstat":107})", R"({"ok":"true"})", R"({"http_status":"200"})"}) {
    engine.raw("status", output, "", 0);
    EXPECT_EQ(failure([&] { client.sefaz(status); }), "O motor fiscal retornou JSON em formato inesperado.")
        << output;
  }
  // A runner on a missing path: sefaz and prepare report the absence with different texts.
  const PdvEngineRunner nowhere(engine / "missing");
  EXPECT_EQ(failure([&] { NfceEngineClient(nowhere).sefaz(status); }), "Motor fiscal não instalado.");
  EXPECT_EQ(failure([&] { NfceEngineClient(nowhere).prepare({}); }),
            "Motor fiscal local ausente. Reinstale o PDV com o pacote completo.");
  // prepare throws on ok false, using the engine's error when one is given and a fixed text
  // otherwise.
  engine.raw("preparar", R"({"ok":false})", "", 1);
  EXPECT_EQ(failure([&] { client.prepare({}); }), "Motor fiscal retornou falha.");
  engine.raw("preparar", R"({"ok":false,"error":"Certificado vencido."})", "", 1);
  EXPECT_EQ(failure([&] { client.prepare({}); }), "Certificado vencido.");
  // Each output is rejected as invalid: an array, chave_acesso as a number, or ok as a number.
  for (const char* output : {"[1]", R"({"ok":true,"document":{"chave_acesso":35}})", R"({"ok":1})"}) {
    engine.raw("preparar", output, "", 0);
    EXPECT_EQ(failure([&] { client.prepare({}); }), "Resposta inválida do motor fiscal local.") << output;
  }
}

// The app's request record reaches the real engine whole, and its answer comes back as
// the contract's record: a field the sale screen never fills (the additional information)
// travels to the engine and shows in the signed XML.
TEST_F(NfceEmissionTest, ThePreparationRecordTravelsWholeToTheRealEngineAndBack) {
  // The real engine needs a real A1 file and its password, which replace the ones SetUp wrote.
  nfce_testing::writeIssuerProfile(store().database(), nfce_testing::testA1());
  secrets.write(FiscalIssuerService::_passwordKey(), nfce_testing::testA1Password());
  // A runner on the built binaries, in place of the StandInEngine.
  const PdvEngineRunner real(testkit::binDir());
  const NfcePrepareService service(store(), secrets, real, modes, limits);
  const std::string saleId = sale();

  const Json signedSale = service.signSale(admin, saleId);
  const Json r = row(saleId);
  EXPECT_EQ(r["state"], "assinada_sem_envio");
  EXPECT_EQ(signedSale["chave"], r["access_key"]);
  // A complete access key has 44 characters.
  EXPECT_EQ(r["access_key"].get<std::string>().size(), 44u);
  EXPECT_EQ(r["signer_version"], contract::kEngineVersion);
  // The sale screen never fills the additional information, so the stored signed XML has no infCpl
  // element.
  EXPECT_EQ(r["xml"].get<std::string>().find("<infCpl>"), std::string::npos);

  contract::LocalSignRequest request;
  request.certificate_path = nfce_testing::testA1();
  request.certificate_password = nfce_testing::testA1Password();
  // _documentRequest rebuilds the record from the signed row; only informacoes_adicionais is added
  // before the direct prepare.
  request.document = service._documentRequest(saleId, r);
  request.document.informacoes_adicionais = "Pedido 4471 entregue no balcao";
  const contract::LocalSignResponse answer = NfceEngineClient(real, limits).prepare(request);
  ASSERT_TRUE(answer.document.has_value());
  EXPECT_TRUE(answer.document->assinatura_ok);
  EXPECT_EQ(answer.document->chave_acesso, r["access_key"]);
  EXPECT_NE(answer.document->xml_assinado.find("<infCpl>Pedido 4471 entregue no balcao</infCpl>"), std::string::npos);
}

TEST_F(NfceEmissionTest, BadInputIsRefusedBeforeAnyEngineRunAndChangesNothing) {
  // Left unsigned so that only the preparation path can reach the password check.
  const std::string unsigned_ = sale();
  // 43 of the 44 characters.
  const std::string shortKey = signedSale({{"state", "contingencia_pendente"},
                                           {"emission_mode", "9"},
                                           {"access_key", std::string(kTestKey).substr(0, 43)}});
  // ambiente 1, against the configured environment that the fixture rows match with 2.
  const std::string otherEnvironment =
      signedSale({{"state", "contingencia_pendente"}, {"emission_mode", "9"}, {"ambiente", 1}});
  const std::string authorised =
      signedSale({{"state", "autorizada"}, {"attempts", 1}, {"protocolo", "135260000000123"}});
  // A snapshot of every fiscal table, compared at the end together with the engine call list,
  // shows that no refusal wrote anything or ran the engine.
  const std::string before = fiscalContents();
  EXPECT_EQ(failure([&] { emission().issue(admin, shortKey); }), "Chave NFC-e incompleta.");
  EXPECT_EQ(failure([&] { emission().issue(admin, otherEnvironment); }),
            "O ambiente da NFC-e difere da configuração atual.");
  // Trimmed, the reason has 13 characters; untrimmed it would have 16 and pass. The refusal
  // therefore shows the reason is trimmed before it is counted.
  EXPECT_EQ(failure([&] { emission().cancelAuthorized(admin, "  motivo curto! ", authorised); }),
            "Justificativa precisa conter entre 15 e 255 caracteres.");
  // Refused at 14 code points although 28 bytes would pass, so the length is counted in
  // characters.
  EXPECT_EQ(failure([&] { emission().cancelAuthorized(admin, "çãoçãoçãoçãoçã", authorised); }),  // 14 points, 28 bytes
            "Justificativa precisa conter entre 15 e 255 caracteres.");
  // Removed only now, so the earlier refusals cannot come from a missing password.
  secrets.remove(FiscalIssuerService::_passwordKey());
  EXPECT_EQ(failure([&] { prepare().signSale(admin, unsigned_); }),
            "Senha do certificado A1 não cadastrada neste computador.");
  EXPECT_EQ(fiscalContents(), before);
  EXPECT_EQ(engine.calls(), "");
}

// The number stays; the issue time is that of the preparation that signs, so a retry
// minutes later is not signed with the time of the first try.
TEST_F(NfceEmissionTest, AFailedPreparationKeepsTheNumberAndTheRetryTakesTheCurrentTime) {
  const std::string saleId = sale();
  engine.hang("preparar");
  // preparar hangs and the prepare limit is cut to 300 ms, so issue throws kPrepareTimeout.
  limits.prepare = std::chrono::milliseconds(300);
  EXPECT_EQ(failure([&] { emission().issue(admin, saleId); }), NfceEngineClient::kPrepareTimeout);
  Json r = row(saleId);
  // The reserved number 1 and its issue time survive the failure, and the counter has already
  // moved to 2.
  EXPECT_EQ(r["state"], "erro_preparacao");
  EXPECT_EQ(r["numero"], 1);
  EXPECT_EQ(r["last_error"], NfceEngineClient::kPrepareTimeout);
  // The clock has not advanced, so this is the issue time of the preparation that failed.
  EXPECT_EQ(r["issued_at"], "2026-03-11T09:00:00-03:00");
  EXPECT_EQ(nextNumber(), 2);

  // The short limit was for the hanging run only: a loaded machine may take longer than
  // that to start the stand-in engine.
  limits = NfceEngineLimits{};
  // Removing the wait file lets later preparar runs answer instead of hanging, as the next two
  // runs show.
  std::filesystem::remove(engine / "preparar.wait");
  Json refused = StandInEngine::signedAnswer();
  // xsd_validado false makes the preparation refuse the signed XML, and the row stays
  // erro_preparacao.
  refused["document"]["xsd_validado"] = false;
  engine.answer("preparar", refused);
  // Six minutes later, the retry's data_emissao is the new preparation's time, six minutes after
  // the first.
  manual.advance(std::chrono::minutes(6));
  EXPECT_EQ(failure([&] { emission().issue(admin, saleId); }),
            "XML reprovado em assinatura, XSD, estrutura ou chave de acesso.");
  EXPECT_EQ(state(saleId), "erro_preparacao");
  EXPECT_EQ(engine.request("preparar")["document"]["data_emissao"], "2026-03-11T09:06:00-03:00");

  engine.answer("preparar", StandInEngine::signedAnswer());
  // Ten more minutes: issued_at and data_emissao both sit sixteen minutes after the first try,
  // while number 1 and counter 2 stay as they were.
  manual.advance(std::chrono::minutes(10));
  EXPECT_EQ(storedWord(emission().issue(admin, saleId).fiscalStatus), "autorizada");
  r = row(saleId);
  EXPECT_EQ(r["numero"], 1);
  EXPECT_EQ(r["issued_at"], "2026-03-11T09:16:00-03:00");
  EXPECT_EQ(engine.request("preparar")["document"]["data_emissao"], r["issued_at"]);
  EXPECT_EQ(nextNumber(), 2);
}

TEST_F(NfceEmissionTest, APreparationInProgressHoldsItsLeaseFor180Seconds) {
  // updated_at matches the fixture clock's start (the failed-preparation test signs at 09:00
  // -03:00 without advancing), so the advances below measure the lease's age exactly.
  const std::string saleId = sale({{"state", "preparando_assinatura"},
                                   {"numero", 5},
                                   {"serie", 1},
                                   {"ambiente", 2},
                                   {"emission_mode", "1"},
                                   {"issued_at", "2026-03-11T08:59:00-03:00"},
                                   {"updated_at", "2026-03-11T12:00:00.000Z"}});
  // At 179 seconds the lease still holds, and issue refuses before any engine run.
  manual.advance(std::chrono::seconds(179));
  EXPECT_EQ(failure([&] { emission().issue(admin, saleId); }),
            "Outra preparação fiscal está em andamento. Aguarde 180 segundos antes de retomar.");
  EXPECT_EQ(engine.calls(), "");
  // At 180 seconds the lease has run out, and signSale takes the row over with its number 5.
  manual.advance(std::chrono::seconds(1));
  EXPECT_EQ(prepare().signSale(admin, saleId)["numero"], 5);
  // The preparation that took over signs with its own time.
  EXPECT_EQ(engine.request("preparar")["document"]["data_emissao"], "2026-03-11T09:03:00-03:00");
  // The row already had a number, so none is reserved and the counter keeps its fresh value 1.
  EXPECT_EQ(nextNumber(), 1);
  EXPECT_EQ(state(saleId), "assinada_sem_envio");
}

TEST_F(NfceEmissionTest, ItemTaxDataIsCheckedBeforeAnyNumberIsReserved) {
  const std::string saleId = sale();
  // A second item is written straight into the table; the preparation refuses it, naming it item
  // 2.
  store().database().run(
      "INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents, fiscal_name, fiscal_ncm, "
      "fiscal_cfop, fiscal_origin, fiscal_csosn, fiscal_pis, fiscal_cofins, fiscal_unit, snapshot_origin) VALUES "
      "('i2', ?, 'p1', 1, 0, 0, 'Brinde', '10063021', '5102', '0', '101', '49', '49', 'UN', 'sale')",
      {saleId});
  EXPECT_EQ(failure([&] { prepare().signSale(admin, saleId); }),
            "Item 2: informe origem, CSOSN, CST PIS/COFINS e unidade na revisão fiscal. Não atribuímos tributação "
            "automaticamente.");
  // The refusal comes before any reservation: the row has no number and the counter stays 1.
  EXPECT_TRUE(row(saleId)["numero"].is_null());
  EXPECT_EQ(nextNumber(), 1);
}

TEST_F(NfceEmissionTest, ManualContingencyIsSignedAsMode9AndHeldWhileTheSwitchIsOn) {
  // The manual contingency switch is a company setting that each issue reads.
  setting("company_contingency_manual", "true");
  const std::string saleId = sale();
  auto outcome = emission().issue(admin, saleId);
  EXPECT_EQ(storedWord(outcome.fiscalStatus), "contingencia_pendente");
  // A contingency outcome carries the access key even though no protocol exists yet.
  EXPECT_EQ(outcome.accessKey, std::string(kTestKey));
  const Json d = engine.request("preparar")["document"];
  EXPECT_EQ(d["tipo_emissao"], "9");
  // In mode 9 the contingency time is the issue time, and the row records it as
  // contingency_started_at.
  EXPECT_EQ(d["data_contingencia"], row(saleId)["issued_at"]);
  EXPECT_EQ(d["justificativa_contingencia"], "Problemas técnicos impedem a autorização da NFC-e em tempo real.");
  EXPECT_EQ(row(saleId)["contingency_started_at"], row(saleId)["issued_at"]);
  // While the switch is on, issuing again runs nothing and keeps the row pending.
  EXPECT_EQ(storedWord(emission().issue(admin, saleId).fiscalStatus), "contingencia_pendente");
  EXPECT_EQ(engine.calls(), "preparar");

  // Once the switch is off, the same signed mode 9 document goes through the status check and is
  // transmitted.
  setting("company_contingency_manual", "false");
  EXPECT_EQ(storedWord(emission().issue(admin, saleId).fiscalStatus), "autorizada");
  EXPECT_EQ(engine.calls(), "preparar status transmitir");  // same signature, no second preparation
  EXPECT_EQ(row(saleId)["emission_mode"], "9");
}

TEST_F(NfceEmissionTest, AnUnsentSignatureIsDiscardedAndSignedAgainWithTheSameNumber) {
  // A signed, never-sent row is discarded and signed again under number 7 with a new issue time;
  // the first audit state records the replacement.
  const std::string saleId = signedSale();
  EXPECT_EQ(storedWord(emission().issue(admin, saleId).fiscalStatus), "autorizada");
  EXPECT_EQ(engine.calls(), "preparar status transmitir");
  EXPECT_EQ(row(saleId)["numero"], 7);
  EXPECT_NE(row(saleId)["issued_at"], "2026-03-11T08:00:00-03:00");
  const auto states = auditStates(saleId);
  EXPECT_EQ(states.front(), "rascunho_assinado_substituido_sem_envio");

  // A transmitindo row with attempts 1 has already been sent, so refreshUnsentDraft returns false
  // and writes nothing.
  const std::string sending = signedSale({{"state", "transmitindo"}, {"attempts", 1}, {"numero", 8}});
  const std::string before = fiscalContents();
  EXPECT_FALSE(prepare().refreshUnsentDraft(admin, sending));
  EXPECT_EQ(fiscalContents(), before);
}

TEST_F(NfceEmissionTest, TransmissionStartRefusesARowThatMovedMeanwhile) {
  // The status pre-check is where a second emission meets the first: the row has been
  // transmitted by another process between the two reads.
  const std::string saleId = signedSale({{"state", "contingencia_pendente"}, {"emission_mode", "9"}});
  // The stand-in's status run marks the row as sent by another process.
  const std::string db = dbFile().string();
  // The script discards its input, sets the row to transmitindo with attempts 1 through sqlite3 on
  // the same database file, then answers status 107.
  testkit::writeFile(engine / "brantel_sorvane",
                     "#!/bin/sh\ncat >/dev/null\nsqlite3 '" + db +
                         "' \"UPDATE fiscal_queue SET state='transmitindo', attempts=1\"\necho "
                         "'{\"ok\":true,\"cstat\":\"107\"}'\n");
  // The start of the transmission finds the row changed since the context read it, and refuses.
  EXPECT_EQ(failure([&] { emission().issue(admin, saleId); }), "NFC-e já em transmissão ou com tentativa anterior.");
  // No audit row at all: neither the status answer nor the start of the transmission was recorded.
  EXPECT_EQ(auditStates(saleId), std::vector<std::string>{});
}

TEST_F(NfceEmissionTest, CancellationOutcomes) {
  // Authorised, with a protocol and a protocolled XML: the starting point that cancelAuthorized
  // accepts in this test.
  const Json authorisedRow = {
      {"state", "autorizada"}, {"attempts", 1}, {"protocolo", "135260000000123"}, {"xml_protocolado", "<nfeProc/>"}};
  const std::string reason = "Cliente desistiu da compra";
  // Confirmed.
  std::string saleId = signedSale(authorisedRow);
  auto outcome = emission().cancelAuthorized(admin, reason, saleId);
  EXPECT_EQ(storedWord(outcome.fiscalStatus), "cancelada");
  EXPECT_EQ(outcome.message, "Cancelamento confirmado pela SEFAZ, protocolo 135260000000777");
  EXPECT_EQ(state(saleId), "cancelada");
  EXPECT_EQ(value("SELECT fiscal_status FROM sales WHERE id=?", {saleId}), "cancelada");
  Json request = engine.request("cancelar");
  // The cancelar request carries the authorisation protocol and the reason as given.
  EXPECT_EQ(request["protocolo"], "135260000000123");
  EXPECT_EQ(request["justificativa"], reason);

  // 501 without a reason: still authorised.
  engine.answer(
      "cancelar",
      {{"ok", true}, {"http_status", 200}, {"cstat", "501"}, {"xml_retorno", "<ret/>"}, {"chave_acesso", "@KEY@"}});
  // 501 without an xmotivo: the message supplies a default reason. The row stays autorizada with a
  // CANCELAMENTO_NAO_EFETIVADO last_error, while the outcome reports cancelamento_rejeitado.
  saleId = signedSale(authorisedRow);
  outcome = emission().cancelAuthorized(admin, reason, saleId);
  EXPECT_EQ(storedWord(outcome.fiscalStatus), "cancelamento_rejeitado");
  EXPECT_EQ(outcome.message,
            "Cancelamento rejeitado (501): Prazo de cancelamento excedido.. A NFC-e permanece autorizada.");
  EXPECT_EQ(state(saleId), "autorizada");
  EXPECT_EQ(row(saleId)["last_error"], "CANCELAMENTO_NAO_EFETIVADO: Prazo de cancelamento excedido.");

  // 135 with a protocol too short: the answer is recorded, the cancellation stays open.
  engine.answer("cancelar", {{"ok", true},
                             {"http_status", 200},
                             {"cstat", "135"},
                             {"cancelada", true},
                             {"protocolo_cancelamento", "123456789"},
                             {"xml_retorno", "<ret/>"},
                             {"chave_acesso", "@KEY@"}});
  // A 9-character cancellation protocol is not taken as confirmation. The row waits for
  // consultation and keeps cStat 135.
  saleId = signedSale(authorisedRow);
  outcome = emission().cancelAuthorized(admin, reason, saleId);
  EXPECT_EQ(storedWord(outcome.fiscalStatus), "cancelamento_pendente_consulta");
  EXPECT_EQ(state(saleId), "cancelamento_pendente_consulta");
  EXPECT_EQ(row(saleId)["sefaz_cstat"], "135");
  // A pending cancellation blocks both a new issue and a second cancellation.
  EXPECT_EQ(failure([&] { emission().issue(admin, saleId); }),
            "Cancelamento pendente. Consulte a SEFAZ antes de emitir.");
  EXPECT_EQ(failure([&] { emission().cancelAuthorized(admin, reason, saleId); }),
            "Somente NFC-e autorizada com protocolo pode ser cancelada.");

  // Its consultation: another protocol keeps it pending; the registered event settles it.
  engine.answer("consultar", {{"ok", true},
                              {"http_status", 200},
                              {"cstat", "100"},
                              {"autorizada", true},
                              {"protocolo", "999"},
                              {"xml_retorno", "<ret/>"},
                              {"chave_acesso", "@KEY@"}});
  // A consultation that names only an authorisation protocol does not settle the cancellation.
  EXPECT_EQ(storedWord(emission().consultCancellation(admin, saleId).fiscalStatus), "cancelamento_pendente_consulta");
  engine.answer("consultar", {{"ok", true},
                              {"http_status", 200},
                              {"cstat", "101"},
                              {"cancelada", true},
                              {"protocolo_cancelamento", ""},
                              {"xml_retorno", "<ret/>"},
                              {"chave_acesso", "@KEY@"}});
  // Cancelled, but with an empty cancellation protocol: still pending.
  EXPECT_EQ(storedWord(emission().consultCancellation(admin, saleId).fiscalStatus), "cancelamento_pendente_consulta");
  engine.answer("consultar", {{"ok", true},
                              {"http_status", 200},
                              {"cstat", "135"},
                              {"cancelada", true},
                              {"protocolo_cancelamento", "135260000000888"},
                              {"xml_retorno", "<ret/>"},
                              {"chave_acesso", "@KEY@"}});
  outcome = emission().recover(admin, saleId);  // recover hands it to the cancellation's consultation
  // A consultation with a full cancellation protocol settles the row as cancelada and stores that
  // protocol.
  EXPECT_EQ(storedWord(outcome.fiscalStatus), "cancelada");
  EXPECT_EQ(outcome.message, "Cancelamento confirmado na consulta à SEFAZ.");
  EXPECT_EQ(row(saleId)["protocolo_cancelamento"], "135260000000888");

  // A run without an answer leaves the cancellation pending.
  engine.raw("cancelar", "", "", 1);
  // A fresh authorised row whose cancelar run gives no output and exit 1: the client's no-JSON
  // failure text follows the pending message's prefix.
  saleId = signedSale(authorisedRow);
  outcome = emission().cancelAuthorized(admin, reason, saleId);
  EXPECT_EQ(storedWord(outcome.fiscalStatus), "cancelamento_pendente_consulta");
  EXPECT_EQ(outcome.message.rfind("Sem resposta conclusiva da SEFAZ: O motor fiscal encerrou sem retornar JSON", 0),
            0u);
  EXPECT_EQ(state(saleId), "cancelamento_pendente_consulta");
}

TEST_F(NfceEmissionTest, AResultNeverMovesASettledRow) {
  // For each of the three settled states, _state with an unclear result leaves every fiscal table
  // exactly as it was.
  for (const char* settled : {"autorizada", "cancelada", "retirada_fila_numerada"}) {
    const std::string saleId = signedSale({{"state", settled}, {"attempts", 1}});
    const std::string before = fiscalContents();
    emission()._state(saleId, "pendente_consulta", "Resposta incerta da SEFAZ. Consultar sem retransmitir.");
    EXPECT_EQ(fiscalContents(), before) << settled;
  }
}

}  // namespace
}  // namespace velmora
