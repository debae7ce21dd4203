// Issue, transmission, consultation, cancellation and resumption of an NF-e 55 against a
// stand-in engine whose answers each test writes: what each answer makes of the ledger
// row, the refusals that write nothing, and that nothing is transmitted twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "app/common/clock.h"
#include "app/fiscal_settings/fiscal_engine_testing.h"
#include "app/nfe55/nfe55_engine_client.h"
#include "app/nfe55/nfe55_testing.h"
#include "app/nfe55/pdv_nfe55_defaults.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/platform/secure_storage.h"
#include "app/store/fiscal_secret_keys.h"
#include "app/store/quote_record.h"
#include "app/store/store_testing.h"
#include "contract/nfe_records.h"
#include "testkit/app_error_testing.h"
#include "testkit/testkit.h"

namespace velmora {
namespace {

using testkit::failure;
using namespace nfe55_testing;

// The 44-character access key that prepared() answers with by default. Other keys are made from it
// by dropping the first character (43 characters, refused as incomplete) or by replacing the last
// character, so they differ from the row's key while keeping its length.
const std::string kKey = "35260111222333000181550010000000051000000051";
// The quote's created_at and updated_at. An issue compares the quote against this revision: moving
// updated_at away from it makes the issue refuse with "Orçamento alterado", so the refusal test
// writes it back after every case.
const std::string kRevision = "2026-01-30T12:00:00.000Z";

// Saves the request of each action as $DIR/<acao>.req (appending a line per run), sleeps
// when $DIR/<acao>.hang exists, waits while $DIR/<acao>.hold exists, then prints
// $DIR/<acao>.out.
constexpr const char* kStandIn = R"SH(REQ=$(cat)
ACAO=$(printf '%s' "$REQ" | sed -n 's/^{"acao":"\([a-z]*\)".*/\1/p')
printf '%s\n' "$REQ" >> "$DIR/$ACAO.req"
[ -f "$DIR/$ACAO.hang" ] && sleep 30
while [ -f "$DIR/$ACAO.hold" ]; do sleep 0.02; done
[ -f "$DIR/$ACAO.out" ] && cat "$DIR/$ACAO.out"
exit 3
)SH";

// Builds a successful "preparar" answer. Its signed XML "<NFe/>" is what later tests expect in the
// ledger's signed_xml and in every transmission request, including resent ones.
Json prepared(const std::string& key = kKey) {
  return {{"ok", true}, {"acao", "preparar"}, {"documento", {{"ok", true}, {"chave_acesso", key}, {"xml_assinado", "<NFe/>"}}}};
}
// Copies `fields` over the default fiscal fields, so a caller's value replaces a default of the
// same name. The outer and inner ok both follow `ok`. For example, fiscal({{"cstat","539"}},
// false) gives
// {"ok":false,"acao":"x","fiscal":{"ok":false,"ambiente":"homologacao","endpoint":"","http_status":200,"cstat":"539"}}.
Json fiscal(const Json& fields, bool ok = true) {
  Json f{{"ok", ok}, {"ambiente", "homologacao"}, {"endpoint", ""}, {"http_status", 200}};
  for (auto it = fields.begin(); it != fields.end(); ++it) f[it.key()] = it.value();
  return {{"ok", ok}, {"acao", "x"}, {"fiscal", f}};
}
// The transmission answer SetUp installs: cstat 100 with a protocol and the protocolled XML.
// Issues that reach transmission end autorizada with protocol_xml "<nfeProc/>" unless a test
// writes another answer.
const Json kAuthorised = fiscal({{"autorizada", true}, {"cstat", "100"}, {"xmotivo", "Autorizado o uso da NF-e"},
                                 {"protocolo", "135260000000123"}, {"xml_protocolado", "<nfeProc/>"}});

// Each test starts from one issuer profile with an A1 certificate file and password, defaults
// numbered from 5, one open quote q-1, and answers for preparar and transmitir. Tests change these
// through the database, the secret storage or the .out files.
class Nfe55IssueFlowTest : public store_testing::SalesStoreTest {
 protected:
  void SetUp() override {
    SalesStoreTest::SetUp();
    auto& db = store().database();
    insertProfile(db);
    // Only the file's existence matters here, since the script never reads it. The "missing file"
    // refusal points the profile at a path that does not exist instead.
    testkit::writeFile(certDir / "a1.pfx", "not read by the stand-in");
    db.run("UPDATE fiscal_issuer_profile SET certificate_path=?", {(certDir / "a1.pfx").string()});
    // The A1 password lives in secure storage, not in the profile. The transmission request
    // carries it, and the "password" refusal empties it.
    secrets.write(fiscal_secret_keys::a1Password(), "segredo-a1");
    // numero_inicial 5 is the next number, so the first issue is numbered 5 and leaves the counter
    // at 6.
    PdvNfe55Defaults(store()).save({{"natureza", "Venda de mercadoria"},
                                    {"serie", "1"},
                                    {"numero_inicial", "5"},
                                    {"ambiente", "homologacao"},
                                    {"pagamento", "01"},
                                    {"indicador_ie", "9"},
                                    {"consumidor_final", "sim"}},
                                   admin);
    // The quotes table must exist before the insert below.
    quote_record::ensureTable(db);
    // The open quote q-1, numbered 17. The issue checks its status 'aberto' and its updated_at
    // against kRevision.
    db.run("INSERT INTO pdv_quotes(id, number, company_cnpj, status, payload, created_at, updated_at) "
           "VALUES ('q-1', 17, ?, 'aberto', '{}', ?, ?)",
           {store_testing::kWindowCnpj, kRevision, kRevision});
    // Default answers. A later answer() for the same acao overwrites the file, and that new answer
    // applies from the next engine call on.
    answer("preparar", prepared());
    answer("transmitir", kAuthorised);
  }
  // The script prints <acao>.out after recording the request. Writing the file again replaces the
  // answer for every later call of that action.
  void answer(const std::string& acao, const Json& body) { testkit::writeFile(engine / (acao + ".out"), body.dump()); }
  // Writes raw text, for answers that are not a JSON object, such as an array or an empty output.
  void answerText(const std::string& acao, const std::string& body) { testkit::writeFile(engine / (acao + ".out"), body); }
  // The script then sleeps 30 s, far beyond the default 1500 ms limit, so the service gives up on
  // that call.
  void hang(const std::string& acao) { testkit::writeFile(engine / (acao + ".hang"), ""); }
  // The requests the stand-in received for `acao`, one line each.
  std::vector<std::string> requests(const std::string& acao) {
    std::vector<std::string> lines;
    // No .req file means the action was never called, which counts as zero requests.
    if (!std::filesystem::exists(engine / (acao + ".req"))) return lines;
    std::istringstream in(testkit::readFile(engine / (acao + ".req")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Each runner is owned by `runners` through a unique_ptr. The service holds *runners.back(), and
  // that address stays valid when the vector grows, so the service can outlive this call while the
  // fixture holds the runner.
  PdvNfe55IssueService service(const std::filesystem::path& folder,
                               std::chrono::milliseconds limit = std::chrono::milliseconds(1500)) {
    runners.push_back(std::make_unique<PdvEngineRunner>(folder));
    return PdvNfe55IssueService(store(), secrets, *runners.back(), Nfe55EngineLimits{limit});
  }
  // The scripted engine folder, with the default 1500 ms limit.
  PdvNfe55IssueService service() { return service(engine.path()); }
  // The issue dialog opened now: the next number as the defaults show it.
  Json issue(PdvNfe55IssueService s) {
    // The form carries numero_inicial as the defaults show it at this moment, so the "defaults
    // changed" check passes. After a reservation has advanced the counter, this reads the advanced
    // number too.
    return s.issue("homologacao", draft("q-1"),
                   changed(form(), "numero_inicial", PdvNfe55Defaults(store()).read()["numero_inicial"]), admin);
  }
  // Reading the row needs only the store, so this service is built without a runner or secrets.
  Json row() { return PdvNfe55IssueService(store()).lookup(draft("q-1")); }
  // Counts every ledger row, whatever its state. It is 0 only when no reservation was written.
  int64_t rowCount() { return value("SELECT count(*) FROM pdv_nfe55_ledger").get<int64_t>(); }
  // Null while no reservation has ever moved the counter. The refusal test relies on that.
  Json counter() { return value("SELECT next_number FROM pdv_nfe55_counter"); }
  // The same draft of q-1 that issue() uses, for consult and resume.
  Json record() { return draft("q-1"); }

  testkit::TempDir certDir;
  // The folder holding the kStandIn script and the .out, .req, .hang and .hold files the tests
  // write and read.
  fiscal_testing::EngineFolder engine{kStandIn};
  platform::MemorySecureStorage secrets;
  std::vector<std::unique_ptr<PdvEngineRunner>> runners;
};

// The client keeps the user-facing error and clears erro_tecnico from the response. The technical
// text goes only to pdv_falhas.log under APPDATA, together with the engine command and its exit
// code. The exit code is 3 because the script always exits 3 after printing.
TEST_F(Nfe55IssueFlowTest, TheEnginesTechnicalTextGoesToTheFailureLogOnly) {
  testkit::TempDir appData;
  // APPDATA points at a temporary folder, so the failure log is written where the test can read
  // it.
  testkit::EnvGuard home("APPDATA", appData.path().string());
  Json unreachable = fiscal({}, false);
  unreachable["acao"] = "consultar";
  unreachable["error"] = "falha TLS/HTTP com a SEFAZ: Não foi possível conectar a sefaz.";
  unreachable["erro_tecnico"] = "falha de comunicação com https://sefaz/ws: Could not resolve host: sefaz (libcurl 6)";
  answer("consultar", unreachable);
  // The runner is used through the client directly, without the issue service or a ledger row.
  const PdvEngineRunner runner(engine.path());
  contract::LocalNFe55Request request;
  request.acao = "consultar";
  const contract::LocalNFe55Response read = Nfe55EngineClient(runner).run(request);
  EXPECT_EQ(read.error, "falha TLS/HTTP com a SEFAZ: Não foi possível conectar a sefaz.");
  EXPECT_EQ(read.erro_tecnico, "");
  const std::string log = testkit::readFile(appData.path() / "Velmora" / "pdv_falhas.log");
  EXPECT_NE(log.find("] MOTOR FISCAL\nbrantel_sorvane --sorvane-nfe55 (código de saída 3):\nfalha de comunicação com "
                     "https://sefaz/ws: Could not resolve host: sefaz (libcurl 6)\n"),
            std::string::npos)
      << log;
}

TEST_F(Nfe55IssueFlowTest, IssueSignsAndTransmitsOnceAndReportsInOrder) {
  // A full issue: reservation, preparation, transmission. The result's keys must appear in exactly
  // the order checked below.
  const Json result = issue(service());
  std::vector<std::string> keys;
  for (auto it = result.begin(); it != result.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "numero", "serie", "access_key", "cstat", "message", "protocolo",
                                            "error"}));
  EXPECT_EQ(result["state"], "autorizada");
  EXPECT_EQ(result["numero"], 5);
  EXPECT_EQ(result["access_key"], kKey);
  EXPECT_EQ(result["protocolo"], "135260000000123");
  const Json r = row();
  EXPECT_EQ(r["state"], "autorizada");
  EXPECT_EQ(r["protocol_xml"], "<nfeProc/>");
  EXPECT_EQ(r["signed_xml"], "<NFe/>");
  // Number 5 was taken once, so the counter reads 6.
  EXPECT_EQ(counter(), 6);
  // The authorised answer is final, so there is exactly one transmission.
  ASSERT_EQ(requests("transmitir").size(), 1u);
  const Json sent = Json::parse(requests("transmitir")[0]);
  EXPECT_EQ(sent["chave_acesso"], kKey);
  EXPECT_EQ(sent["xml_assinado"], "<NFe/>");
  EXPECT_EQ(sent["certificate_password"], "segredo-a1");  // on standard input only
  // The preparation request carries the reserved number and the issuer's CNPJ from the window
  // store.
  const Json prepare = Json::parse(requests("preparar")[0]);
  EXPECT_EQ(prepare["documento"]["numero"], 5);
  EXPECT_EQ(prepare["emitente_cnpj"], store_testing::kWindowCnpj);
  // A quote is numbered once.
  EXPECT_EQ(failure([&] { issue(service()); }), "Já existe uma NF-e para este orçamento. Consulte.");
}

// Every refusal here happens before a number is reserved. Each case leaves no ledger row, no
// counter and no engine call, and the loop restores the profile, the quote and the password so
// that each case starts from the fixture.
TEST_F(Nfe55IssueFlowTest, RefusalsBeforeTheReservationWriteNothing) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string ambiente;
    Json form;
    std::string expected;
  };
  auto& db = store().database();
  // Two certificate cases, an A3 reference and a missing .pfx, share the A1 message. "Producao" is
  // not an accepted environment. A form whose series differs from the saved defaults is refused,
  // and so is a quote that changed or was converted after the draft.
  const std::vector<Case> cases = {
      {"A3 reference", [&] { db.run("UPDATE fiscal_issuer_profile SET certificate_path='a3:{\"provider\":\"pkcs11\"}'"); },
       "homologacao", form(), "Configure certificado A1 válido no PDV."},
      {"missing file", [&] { db.run("UPDATE fiscal_issuer_profile SET certificate_path='/nao/existe.pfx'"); },
       "homologacao", form(), "Configure certificado A1 válido no PDV."},
      {"environment", [] {}, "Producao", form(), "Ambiente NF-e 55 inválido."},
      {"defaults changed", [] {}, "homologacao", changed(form(), "serie", "2"),
       "Série, próximo número ou ambiente mudaram. Reabra a NF-e após conferir Configurações Fiscais."},
      {"CRT", [&] { db.run("UPDATE fiscal_issuer_profile SET crt='3'"); }, "homologacao", form(),
       "Emissão local 55 suporta somente CRT 1/4."},
      {"password", [&] { secrets.write(fiscal_secret_keys::a1Password(), ""); }, "homologacao", form(),
       "Senha A1 ausente."},
      {"quote changed", [&] { db.run("UPDATE pdv_quotes SET updated_at='2026-02-01T00:00:00.000Z'"); }, "homologacao",
       form(), "Orçamento alterado. Refaça o rascunho."},
      {"quote converted", [&] { db.run("UPDATE pdv_quotes SET status='convertido'"); }, "homologacao", form(),
       "Orçamento alterado. Refaça o rascunho."},
  };
  for (const Case& c : cases) {
    // Keeps the certificate path as JSON text, so that the A3 and missing-file cases can be undone
    // below.
    const std::string before = db.queryValue("SELECT certificate_path FROM fiscal_issuer_profile").dump();
    c.setup();
    EXPECT_EQ(failure([&] { service().issue(c.ambiente, draft("q-1"), c.form, admin); }), c.expected) << c.name;
    EXPECT_EQ(rowCount(), 0) << c.name;
    EXPECT_TRUE(counter().is_null()) << c.name;
    EXPECT_TRUE(requests("preparar").empty()) << c.name;
    // Put the fixture back.
    db.run("UPDATE fiscal_issuer_profile SET certificate_path=?, crt='1'", {Json::parse(before)});
    db.run("UPDATE pdv_quotes SET status='aberto', updated_at=?", {kRevision});
    secrets.write(fiscal_secret_keys::a1Password(), "segredo-a1");
  }
}

// A failure after the reservation still leaves a row: erro_preparacao, with the failure text in
// last_error and no access key. The last check confirms that no case reached transmission.
TEST_F(Nfe55IssueFlowTest, AFailedPreparationLeavesErroPreparacaoWithItsText) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    bool noEngine;
    std::string expected;
  };
  // A missing engine, a key one character short, a JSON array instead of an object, and a refusal
  // whose text is kept behind the "Assinatura NF-e 55: " prefix.
  const std::vector<Case> cases = {
      {"missing engine", [] {}, true, "Motor fiscal ausente."},
      {"43-character key", [&] { answer("preparar", prepared(kKey.substr(1))); }, false,
       "Assinatura NF-e 55 incompleta."},
      {"JSON array", [&] { answerText("preparar", "[1, 2]"); }, false, "Resposta fiscal inválida."},
      {"refused", [&] { answer("preparar", {{"ok", false}, {"acao", "preparar"}, {"error", "XSD: cMun"}}); }, false,
       "Assinatura NF-e 55: XSD: cMun"},
  };
  // A folder without the engine, which gives "Motor fiscal ausente.".
  testkit::TempDir empty;
  int quote = 0;
  for (const Case& c : cases) {
    // Each case needs its own quote, q-x1 to q-x4 numbered 101 to 104. A quote that already has a
    // row is refused with "Já existe uma NF-e".
    const std::string id = "q-x" + std::to_string(++quote);
    store().database().run("INSERT INTO pdv_quotes(id, number, company_cnpj, status, payload, created_at, updated_at) "
                           "VALUES (?, ?, ?, 'aberto', '{}', ?, ?)",
                           {id, 100 + quote, store_testing::kWindowCnpj, kRevision, kRevision});
    c.setup();
    // Read again on every case, because each failed case has already reserved a number.
    const Json f = changed(form(), "numero_inicial", PdvNfe55Defaults(store()).read()["numero_inicial"]);
    auto s = c.noEngine ? service(empty.path()) : service();
    EXPECT_EQ(failure([&] { s.issue("homologacao", draft(id), f, admin); }), c.expected) << c.name;
    const Json r = PdvNfe55IssueService(store()).lookup(draft(id));
    EXPECT_EQ(r["state"], "erro_preparacao") << c.name;
    EXPECT_EQ(r["last_error"], c.expected) << c.name;
    EXPECT_EQ(r["access_key"], "") << c.name;
  }
  EXPECT_TRUE(requests("transmitir").empty());
}

// A transmission that times out is reported as pendente_consulta rather than raised. Consultation
// then settles the row, a failing consultation writes nothing, and the note is never transmitted
// again by these calls.
TEST_F(Nfe55IssueFlowTest, AnUnclearTransmissionIsNeverRaisedAndAConsultationSettlesIt) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string message;
  };
  // The transmission sleeps past the 1500 ms limit.
  hang("transmitir");
  Json result = issue(service());
  EXPECT_EQ(result["state"], "pendente_consulta");
  EXPECT_EQ(result["message"], "Tempo esgotado: consulte a NF-e antes de repetir.");
  EXPECT_EQ(result["error"], "Tempo esgotado: consulte a NF-e antes de repetir.");
  EXPECT_EQ(row()["last_error"], "Tempo esgotado: consulte a NF-e antes de repetir.");
  // The timed-out transmission is not retried.
  EXPECT_EQ(requests("transmitir").size(), 1u);

  // Authorised without the protocolled XML: a consultation makes it autorizada, still
  // without protocol_xml, so it cannot be cancelled.
  answer("consultar", fiscal({{"autorizada", true}, {"cstat", "100"}, {"xmotivo", "Autorizado"},
                              {"protocolo", "135260000000777"}}));
  result = service().consult(record(), admin);
  EXPECT_EQ(result, (Json{{"state", "autorizada"}, {"cstat", "100"}, {"message", "Autorizado"}, {"access_key", kKey}}));
  // The protocol comes from the consultation, while protocol_xml stays empty because the answer
  // carried none.
  EXPECT_EQ(row()["protocolo"], "135260000000777");
  EXPECT_EQ(row()["protocol_xml"], "");
  // The consultation carries the signed document, for the engine to join to a protocol.
  EXPECT_EQ(Json::parse(requests("consultar").back())["xml_assinado"], "<NFe/>");
  EXPECT_EQ(failure([&] { service().cancel(kKey, "Cliente desistiu da compra", admin); }),
            "Somente NF-e autorizada pode ser cancelada. Em caso de duvida, consulte primeiro a SEFAZ.");
  EXPECT_EQ(row()["state"], "autorizada");
  // An answer that settles nothing leaves an authorised row (its text is reported); a
  // broken engine leaves the row.
  answer("consultar", fiscal({{"cstat", "217"}, {"xmotivo", "Rejeição: NF-e não consta na base"}}, false));
  // Kept to prove that an answer which settles nothing does not touch the row, its updated_at
  // included.
  const std::string changedAt = row()["updated_at"];
  EXPECT_EQ(service().consult(record(), admin),
            (Json{{"state", "autorizada"}, {"cstat", "217"}, {"message", "Rejeição: NF-e não consta na base"},
                  {"access_key", kKey}}));
  EXPECT_EQ(row()["state"], "autorizada");
  EXPECT_EQ(row()["updated_at"], changedAt);
  // Forces the row back to pending. A 217 answer that is not ok leaves it pending.
  store().database().run("UPDATE pdv_nfe55_ledger SET state='pendente_consulta'");
  EXPECT_EQ(service().consult(record(), admin)["state"], "pendente_consulta");
  // An empty output is not a fiscal answer, so it is raised and the row stays pending.
  answerText("consultar", "");
  EXPECT_EQ(failure([&] { service().consult(record(), admin); }), "Resposta fiscal inválida.");
  EXPECT_EQ(row()["state"], "pendente_consulta");
  // A resumption whose own consultation fails sends nothing.
  EXPECT_EQ(failure([&] { service().resume(record(), admin); }), "Resposta fiscal inválida.");
  EXPECT_EQ(row()["state"], "pendente_consulta");
  // Still only the one transmission that timed out.
  EXPECT_EQ(requests("transmitir").size(), 1u);
  // A row blocks a new issue of the same quote whatever its state.
  EXPECT_EQ(failure([&] { issue(service()); }), "Já existe uma NF-e para este orçamento. Consulte.");
}

TEST_F(Nfe55IssueFlowTest, ResumptionSignsTheSameNumberAndTransmitsOnce) {
  testkit::TempDir empty;
  // The preparation fails with no engine, leaving an erro_preparacao row whose request_json holds
  // the prepared request.
  EXPECT_EQ(failure([&] { issue(service(empty.path())); }), "Motor fiscal ausente.");
  const std::string request = row()["request_json"];
  // Resumption sends that stored request instead of building a new one, so the number stays 5.
  const Json result = service().resume(record(), admin);
  EXPECT_EQ(result["state"], "autorizada");
  EXPECT_EQ(result["numero"], 5);
  EXPECT_EQ(counter(), 6);  // moved once
  ASSERT_EQ(requests("preparar").size(), 1u);
  // The stored request unchanged, field for field.
  EXPECT_EQ(contract::decodePrepareNFeRequest(Json::parse(requests("preparar")[0])["documento"]),
            contract::decodePrepareNFeRequest(Json::parse(request)));
  // One transmission, by the resumption. The failed issue never got that far.
  EXPECT_EQ(requests("transmitir").size(), 1u);
  EXPECT_EQ(row()["request_json"], request);

  // A row in transmission, or a reservation younger than ten minutes, is refused.
  auto& db = store().database();
  // A row in transmission is refused at once.
  db.run("UPDATE pdv_nfe55_ledger SET state='transmitindo'");
  EXPECT_EQ(failure([&] { service().resume(record(), admin); }), "Emissão não pode ser retomada: consulte a NF-e.");
  // Pretends a reservation is still running. 9 minutes is refused and 11 minutes is accepted, so
  // the bound is the 10 minutes the message gives.
  db.run("UPDATE pdv_nfe55_ledger SET state='reservada', access_key='', updated_at=?",
         {isoUtc(clock.now() - std::chrono::minutes(9))});
  EXPECT_EQ(failure([&] { service().resume(record(), admin); }),
            "Reserva em andamento: aguarde 10 minutos antes de retomar.");
  db.run("UPDATE pdv_nfe55_ledger SET updated_at=?", {isoUtc(clock.now() - std::chrono::minutes(11))});
  EXPECT_EQ(service().resume(record(), admin)["state"], "autorizada");
  EXPECT_EQ(requests("transmitir").size(), 2u);  // this row had never been sent before
  // The resumption of the reserved row reused its number, so the counter is unchanged.
  EXPECT_EQ(counter(), 6);
}

// A consultation joins only the protocolled XML of the row's key, and keeps one already
// stored.
TEST_F(Nfe55IssueFlowTest, AConsultationStoresTheProtocolledXmlOfItsKey) {
  // A 539 answer that is not ok leaves the row pending, so each case starts from a signed,
  // transmitted row.
  answer("transmitir", fiscal({{"cstat", "539"}}, false));
  ASSERT_EQ(issue(service())["state"], "pendente_consulta");
  struct Case {
    std::string name, before, joined, stored;
  };
  // The protocolled XML naming the row's key in chNFe.
  const std::string proc = "<nfeProc><chNFe>" + kKey + "</chNFe></nfeProc>";
  // Three cases: the row's key is stored; a key of the same length with another ending is not
  // stored; and an XML already stored is kept over a new one.
  const std::vector<Case> cases = {
      {"the row's key", "", proc, proc},
      {"another key", "", "<nfeProc><chNFe>" + kKey.substr(1) + "9</chNFe></nfeProc>", ""},
      {"already stored", "<nfeProc>antes " + kKey + "</nfeProc>", proc, "<nfeProc>antes " + kKey + "</nfeProc>"},
  };
  for (const Case& c : cases) {
    // Each case resets the state and the stored protocol_xml.
    store().database().run("UPDATE pdv_nfe55_ledger SET state='pendente_consulta', protocol_xml=?", {c.before});
    answer("consultar", fiscal({{"autorizada", true}, {"cstat", "100"}, {"protocolo", "135260000000777"},
                                {"chave_acesso", kKey}, {"xml_protocolado", c.joined}}));
    EXPECT_EQ(service().consult(record(), admin)["state"], "autorizada") << c.name;
    EXPECT_EQ(row()["protocol_xml"], c.stored) << c.name;
  }
}

// "Retomar emissão" of a signed row that may never have reached the authority: its own
// consultation decides, and only a 217 for the row's key sends the same signed XML once
// more, never signed again and under the same number.
TEST_F(Nfe55IssueFlowTest, ResumptionSendsTheSignedDocumentAgainOnlyAfter217) {
  answer("transmitir", fiscal({{"cstat", "539"}}, false));
  ASSERT_EQ(issue(service())["state"], "pendente_consulta");
  // The row's key with its last character replaced, so the consultation answers about another
  // note.
  const std::string other = kKey.substr(0, 43) + "9";
  struct Case {
    std::string name, state, updatedAt;
    Json consulted;
    std::string result;
    size_t sent;  // transmissions so far
  };
  // Timestamps that many seconds before the fixture's clock.
  auto ago = [&](int seconds) { return isoUtc(clock.now() - std::chrono::seconds(seconds)); };
  // Only a 217 for the row's key resends. The count reaches 2 on the unclear resend and 3 after
  // the 181 s old transmission. An authorised answer, a 217 for another key and any other
  // rejection leave the count where it was.
  const std::vector<Case> cases = {
      {"authorised", "pendente_consulta", ago(5),
       fiscal({{"autorizada", true}, {"cstat", "100"}, {"protocolo", "135260000000777"}, {"chave_acesso", kKey}}),
       "autorizada", 1},
      {"217 of another key", "pendente_consulta", ago(5), fiscal({{"cstat", "217"}, {"chave_acesso", other}}, false),
       "pendente_consulta", 1},
      {"another rejection", "pendente_consulta", ago(5), fiscal({{"cstat", "999"}, {"chave_acesso", kKey}}, false),
       "pendente_consulta", 1},
      {"217, still unclear", "pendente_consulta", ago(5), fiscal({{"cstat", "217"}, {"chave_acesso", kKey}}, false),
       "pendente_consulta", 2},
      {"217 of a transmission lost 181 s ago", "transmitindo", ago(181),
       fiscal({{"cstat", "217"}, {"chave_acesso", kKey}}, false), "autorizada", 3},
  };
  for (const Case& c : cases) {
    // Each case sets the state and age, carrying on from the row the previous case left.
    store().database().run("UPDATE pdv_nfe55_ledger SET state=?, updated_at=?", {c.state, c.updatedAt});
    answer("consultar", c.consulted);
    // Transmission is answered as authorised only where the case expects autorizada. In the first
    // case it is never called.
    answer("transmitir", c.result == "autorizada" ? kAuthorised : fiscal({{"cstat", "539"}}, false));
    // Each resume consults exactly once, whether or not it resends.
    const size_t consulted = requests("consultar").size();
    const Json result = service().resume(record(), admin);
    EXPECT_EQ(result["state"], c.result) << c.name;
    EXPECT_EQ(result["numero"], 5) << c.name;
    EXPECT_EQ(result["access_key"], kKey) << c.name;
    EXPECT_EQ(row()["state"], c.result) << c.name;
    EXPECT_EQ(requests("consultar").size(), consulted + 1) << c.name;
    ASSERT_EQ(requests("transmitir").size(), c.sent) << c.name;
    // The last transmission, whether made by this case or an earlier one, always carries the row's
    // key and the original signed XML.
    const Json sent = Json::parse(requests("transmitir").back());
    EXPECT_EQ(sent["chave_acesso"], kKey) << c.name;
    EXPECT_EQ(sent["xml_assinado"], "<NFe/>") << c.name;
  }
  EXPECT_EQ(requests("preparar").size(), 1u);  // signed once
  EXPECT_EQ(counter(), 6);
  // A transmission younger than the engine's limit may still be running.
  store().database().run("UPDATE pdv_nfe55_ledger SET state='transmitindo', updated_at=?", {ago(170)});
  EXPECT_EQ(failure([&] { service().resume(record(), admin); }), "Emissão não pode ser retomada: consulte a NF-e.");
  EXPECT_EQ(requests("transmitir").size(), 3u);
}

// Cancellation checks the justification and the key before calling the engine. After the call,
// only an event answer for the row's key ends it cancelada, and other answers leave it pending.
TEST_F(Nfe55IssueFlowTest, CancellationFollowsTheAnswer) {
  ASSERT_EQ(issue(service())["state"], "autorizada");
  auto& db = store().database();
  // A snapshot of the whole ledger, to prove that the three refusals below change nothing.
  const std::string before = Json(rows("SELECT * FROM pdv_nfe55_ledger")).dump();
  // Seventeen characters with the outer spaces, thirteen without. It is refused, so the outer
  // spaces do not count toward the 15.
  EXPECT_EQ(failure([&] { service().cancel(kKey, "  14 caracteres  ", admin); }),
            "Justificativa de 15 a 255 caracteres obrigatoria.");
  // 256 characters is one more than allowed. 255 is accepted in the cases below.
  EXPECT_EQ(failure([&] { service().cancel(kKey, std::string(256, 'x'), admin); }),
            "Justificativa de 15 a 255 caracteres obrigatoria.");
  // A 43-character key matches no row.
  EXPECT_EQ(failure([&] { service().cancel(kKey.substr(1), "Cliente desistiu da compra", admin); }),
            "NF-e nao encontrada.");
  EXPECT_EQ(Json(rows("SELECT * FROM pdv_nfe55_ledger")).dump(), before);
  EXPECT_TRUE(requests("cancelar").empty());

  struct Case {
    std::string name;
    Json answer;
    std::string state;
  };
  // Only a cstat 135 carrying the row's key ends cancelada. Cancelada with cstat 101, or a 135 for
  // another key, leaves cancelamento_pendente_consulta.
  const std::vector<Case> cases = {
      {"101 is no event answer",
       fiscal({{"cancelada", true}, {"cstat", "101"}, {"xml_retorno", "<ret/>"}, {"chave_acesso", kKey}}),
       "cancelamento_pendente_consulta"},
      {"another key",
       fiscal({{"cancelada", true}, {"cstat", "135"}, {"xml_retorno", "<ret/>"}, {"chave_acesso", kKey.substr(0, 43) + "9"}}),
       "cancelamento_pendente_consulta"},
      {"event 135",
       fiscal({{"cancelada", true}, {"cstat", "135"}, {"xmotivo", "Evento registrado"}, {"xml_retorno", "<ret/>"},
               {"chave_acesso", kKey}, {"protocolo_cancelamento", "135260000000999"}}),
       "cancelada"},
  };
  for (const Case& c : cases) {
    // Each case starts from an authorised row.
    db.run("UPDATE pdv_nfe55_ledger SET state='autorizada'");
    answer("cancelar", c.answer);
    const std::string reason = std::string(255, 'j');  // the longest accepted
    EXPECT_EQ(service().cancel(kKey, reason, admin)["state"], c.state) << c.name;
    EXPECT_EQ(row()["state"], c.state) << c.name;
    EXPECT_EQ(row()["cancel_reason"], reason) << c.name;
  }
  // Left by the last case, the 135 event.
  EXPECT_EQ(row()["cancel_protocol"], "135260000000999");
  EXPECT_EQ(row()["cancel_xml"], "<ret/>");
  EXPECT_FALSE(row()["cancel_at"].get<std::string>().empty());
  // An A3 certificate at cancellation: the row ends pending with the text.
  db.run("UPDATE pdv_nfe55_ledger SET state='autorizada'");
  // An A3 reference fails this cancellation before the engine is called. The total of 3 requests
  // comes from the three cases alone.
  db.run("UPDATE fiscal_issuer_profile SET certificate_path='a3:{}'");
  const Json pending = service().cancel(kKey, "Cliente desistiu da compra", admin);
  EXPECT_EQ(pending["state"], "cancelamento_pendente_consulta");
  EXPECT_EQ(pending["message"], "Configure certificado A1 local valido.");
  EXPECT_EQ(requests("cancelar").size(), 3u);
}

// A transmission or a cancellation within the engine's limit may still be answered: a
// consultation meanwhile writes only an answer that ends it, and leaves the row (and the
// time its limit counts from) otherwise.
TEST_F(Nfe55IssueFlowTest, AConsultationLeavesARowInFlightToItsOwnAnswer) {
  // The row is authorised, so every case below only changes its state and age.
  ASSERT_EQ(issue(service())["state"], "autorizada");
  const Json unknown = fiscal({{"cstat", "217"}, {"xmotivo", "Rejeição: NF-e não consta na base"}, {"chave_acesso", kKey}}, false);
  const Json authorised = fiscal({{"autorizada", true}, {"cstat", "100"}, {"protocolo", "135260000000123"}, {"chave_acesso", kKey}});
  const Json cancelled =
      fiscal({{"cancelada", true}, {"cstat", "101"}, {"xml_retorno", "<ret/>"}, {"chave_acesso", kKey}});
  struct Case {
    std::string state;
    int age;  // seconds since the row's last change
    Json consulted;
    std::string expected;
  };
  // Within the limit, only an answer that ends the operation is written. Past it, at 181 s, an
  // unclear transmission becomes pendente_consulta and an authorised answer ends the cancellation
  // in progress as autorizada.
  const std::vector<Case> cases = {
      {"transmitindo", 5, unknown, "transmitindo"},
      {"transmitindo", 170, fiscal({{"cstat", "999"}}, false), "transmitindo"},
      {"transmitindo", 5, authorised, "autorizada"},
      {"transmitindo", 5, cancelled, "cancelada"},
      {"transmitindo", 181, unknown, "pendente_consulta"},
      {"cancelamento_em_andamento", 5, authorised, "cancelamento_em_andamento"},
      {"cancelamento_em_andamento", 5, unknown, "cancelamento_em_andamento"},
      {"cancelamento_em_andamento", 5, cancelled, "cancelada"},
      {"cancelamento_em_andamento", 181, authorised, "autorizada"},
  };
  for (const Case& c : cases) {
    // A readable case name, which requires every answer above to carry cstat as a string.
    const std::string name = c.state + " " + std::to_string(c.age) + " s, " + c.consulted["fiscal"]["cstat"].get<std::string>();
    const std::string at = isoUtc(clock.now() - std::chrono::seconds(c.age));
    store().database().run("UPDATE pdv_nfe55_ledger SET state=?, updated_at=?", {c.state, at});
    answer("consultar", c.consulted);
    const Json result = service().consult(record(), admin);
    EXPECT_EQ(result["state"], c.expected) << name;
    EXPECT_EQ(result["cstat"], c.consulted["fiscal"]["cstat"]) << name;
    EXPECT_EQ(row()["state"], c.expected) << name;
    // Where the state is left, updated_at is left too, so the time the limit counts from does not
    // restart.
    if (c.expected == c.state) {
      EXPECT_EQ(row()["updated_at"], at) << name;
    }
  }
}

// An engine answer is written only on the row it was asked about: when another till moved
// the row while the engine ran, the answer (or the failure) leaves it as it became.
TEST_F(Nfe55IssueFlowTest, ALateAnswerNeverOverwritesWhatTheRowBecameMeanwhile) {
  auto& db = store().database();
  // Quotes q-2 to q-4, numbered 19 to 21, so every case has a quote of its own.
  for (int n = 2; n <= 4; ++n)
    db.run("INSERT INTO pdv_quotes(id, number, company_cnpj, status, payload, created_at, updated_at) "
           "VALUES (?, ?, ?, 'aberto', '{}', ?, ?)",
           {"q-" + std::to_string(n), 17 + n, store_testing::kWindowCnpj, kRevision, kRevision});
  // The key of quote n: kKey with its last character replaced by n, so each quote signs a
  // different key.
  auto keyOf = [](int n) { return kKey.substr(0, 43) + std::to_string(n); };
  auto issueQuote = [&](PdvNfe55IssueService s, int n) {
    return s.issue("homologacao", draft("q-" + std::to_string(n)),
                   changed(form(), "numero_inicial", PdvNfe55Defaults(store()).read()["numero_inicial"]), admin);
  };
  struct Case {
    std::string name;
    int quote;
    std::string acao;                // the engine call that is held
    std::function<void()> before;    // answers and the row before the call
    std::function<Json(PdvNfe55IssueService)> call;
    std::string meanwhile;           // the row's state set by "another till" while it is held
    std::string raised;              // the failure of the call, if any
  };
  const std::vector<Case> cases = {
      {"a failed preparation of a row signed meanwhile", 1, "preparar",
       [&] { answer("preparar", {{"ok", false}, {"acao", "preparar"}, {"error", "XSD: cMun"}}); },
       [&](PdvNfe55IssueService s) { return issueQuote(s, 1); }, "assinada_sem_envio",
       "Assinatura NF-e 55: XSD: cMun"},
      {"a duplicate answer to a transmission authorised meanwhile", 2, "transmitir",
       [&] {
         answer("preparar", prepared(keyOf(2)));
         answer("transmitir", fiscal({{"cstat", "204"}, {"xmotivo", "Rejeição: Duplicidade de NF-e"}}, false));
       },
       [&](PdvNfe55IssueService s) { return issueQuote(s, 2); }, "autorizada", ""},
      {"an unclear cancellation of a row cancelled meanwhile", 3, "cancelar",
       [&] {
         answer("preparar", prepared(keyOf(3)));
         answer("transmitir", kAuthorised);
         ASSERT_EQ(issueQuote(service(), 3)["state"], "autorizada");
         answer("cancelar", fiscal({{"cstat", "999"}}, false));
       },
       [&](PdvNfe55IssueService s) { return s.cancel(keyOf(3), "Cliente desistiu da compra", admin); }, "cancelada",
       ""},
      {"a 217 for a lost transmission resent meanwhile", 4, "consultar",
       [&] {
         answer("preparar", prepared(keyOf(4)));
         ASSERT_EQ(issueQuote(service(), 4)["state"], "autorizada");
         db.run("UPDATE pdv_nfe55_ledger SET state='transmitindo', updated_at=? WHERE quote_id='q-4'",
                {isoUtc(clock.now() - std::chrono::seconds(181))});
         answer("consultar", fiscal({{"cstat", "217"}, {"chave_acesso", keyOf(4)}}, false));
       },
       [&](PdvNfe55IssueService s) { return s.consult(draft("q-4"), admin); }, "transmitindo", ""},
  };
  for (const Case& c : cases) {
    const std::string quote = "q-" + std::to_string(c.quote);
    c.before();
    const size_t asked = requests(c.acao).size();
    // The script records the request and then waits while this file exists, which keeps the call
    // inside the engine.
    testkit::writeFile(engine / (c.acao + ".hold"), "");
    // A 60 s limit, so the held call is not cut short by timing out.
    PdvNfe55IssueService s = service(engine.path(), std::chrono::seconds(60));
    Json result;
    std::string raised;
    // The call runs on its own thread while this thread moves the row. Its failure text is
    // captured and compared.
    std::thread call([&] {
      try {
        result = c.call(s);
      } catch (const std::exception& e) {
        raised = e.what();
      }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits until the script has recorded the new request, proving the engine is running, with a
    // 60 s bound.
    while (requests(c.acao).size() == asked && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string at = isoUtc(clock.now());
    // What another till would write meanwhile: the case's state, a new updated_at, the quote's key
    // and signed XML, and no error.
    db.run("UPDATE pdv_nfe55_ledger SET state=?, updated_at=?, access_key=?, signed_xml='<NFe/>', last_error='' "
           "WHERE quote_id=?",
           {c.meanwhile, at, keyOf(c.quote), quote});
    // Releases the script, which then prints the answer written in `before`.
    std::filesystem::remove(engine / (c.acao + ".hold"));
    call.join();
    EXPECT_EQ(raised, c.raised) << c.name;
    const Json r = PdvNfe55IssueService(store()).lookup(draft(quote));
    // The row stays as the other till left it, whether the late answer was a success, a rejection
    // or a raised failure.
    EXPECT_EQ(r["state"], c.meanwhile) << c.name;
    EXPECT_EQ(r["updated_at"], at) << c.name;
    EXPECT_EQ(r["last_error"], "") << c.name;
    if (raised.empty()) {
      // A call that returns reports the row's current state, not what its own answer implied.
      EXPECT_EQ(result["state"], c.meanwhile) << c.name;
    }
  }
}

// Every state the flow writes, on its failure paths too, is a move of the ledger's table
// for the operation's own steps: a trigger sees each write of the ledger, whoever makes it.
TEST_F(Nfe55IssueFlowTest, EveryStateTheFlowWritesIsAMoveOfTheTable) {
  using nfe55_ledger::Step;
  auto& db = store().database();
  // Creates the ledger table, so the triggers below can attach before anything writes a row.
  PdvNfe55IssueService(store()).ensure();
  // Each insert is logged with an empty from_state and each update with the old and new state, in
  // seq order, whoever runs the statement.
  db.exec("CREATE TABLE test_moves(seq INTEGER PRIMARY KEY, quote_id TEXT, from_state TEXT, to_state TEXT);"
          "CREATE TRIGGER test_moves_insert AFTER INSERT ON pdv_nfe55_ledger BEGIN INSERT INTO "
          "test_moves(quote_id, from_state, to_state) VALUES (NEW.quote_id, '', NEW.state); END;"
          "CREATE TRIGGER test_moves_update AFTER UPDATE ON pdv_nfe55_ledger BEGIN INSERT INTO "
          "test_moves(quote_id, from_state, to_state) VALUES (NEW.quote_id, OLD.state, NEW.state); END;");
  // Quote q-2 for the last case, which signs a key q-1 already holds.
  db.run("INSERT INTO pdv_quotes(id, number, company_cnpj, status, payload, created_at, updated_at) "
         "VALUES ('q-2', 18, ?, 'aberto', '{}', ?, ?)",
         {store_testing::kWindowCnpj, kRevision, kRevision});
  const Json refused = {{"ok", false}, {"acao", "preparar"}, {"error", "XSD: cMun"}};
  const Json unclear = fiscal({{"cstat", "999"}, {"chave_acesso", kKey}}, false);
  using Moves = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::function<void()> call;
    std::vector<Step> steps;
    std::string quote;
    Moves moves;
  };
  // Wraps calls expected to fail, so that their moves are still checked after the failure.
  auto quiet = [](const std::function<void()>& f) {
    return [f] {
      try {
        f();
      } catch (const std::exception&) {
      }
    };
  };
  // The cases share one q-1 row, each starting from the state the previous case left:
  // erro_preparacao, pendente_consulta, autorizada, cancelamento_pendente_consulta, then
  // cancelada. Their order cannot change. An unreachable authority writes nothing.
  const std::vector<Case> cases = {
      {"refused preparation", [&] { answer("preparar", refused); }, quiet([&] { issue(service()); }),
       {Step::Reservation, Step::PreparationFailure}, "q-1",
       Moves{{"", "reservada"}, {"reservada", "erro_preparacao"}}},
      {"resumed and refused again", [] {}, quiet([&] { service().resume(record(), admin); }), {Step::Resumption},
       "q-1", Moves{{"erro_preparacao", "erro_preparacao"}}},
      {"resumed, transmission unclear",
       [&] {
         answer("preparar", prepared());
         answer("transmitir", unclear);
       },
       [&] { service().resume(record(), admin); }, {Step::Resumption, Step::TransmissionStart, Step::Transmission},
       "q-1", Moves{{"erro_preparacao", "assinada_sem_envio"}, {"assinada_sem_envio", "transmitindo"},
                    {"transmitindo", "pendente_consulta"}}},
      {"consulted, unclear", [&] { answer("consultar", unclear); }, [&] { service().consult(record(), admin); },
       {Step::Consultation}, "q-1", Moves{{"pendente_consulta", "pendente_consulta"}}},
      {"resent after 217",
       [&] {
         answer("consultar", fiscal({{"cstat", "217"}, {"chave_acesso", kKey}}, false));
         answer("transmitir", kAuthorised);
       },
       [&] { service().resume(record(), admin); }, {Step::Resending, Step::Transmission}, "q-1",
       Moves{{"pendente_consulta", "transmitindo"}, {"transmitindo", "autorizada"}}},
      {"consulted, authority unreachable", [&] { answer("consultar", fiscal({{"cstat", ""}}, false)); },
       [&] { service().consult(record(), admin); }, {}, "q-1", Moves{}},
      {"cancellation unclear", [&] { answer("cancelar", unclear); },
       [&] { service().cancel(kKey, "Cliente desistiu da compra", admin); },
       {Step::CancellationStart, Step::Cancellation}, "q-1",
       Moves{{"autorizada", "cancelamento_em_andamento"}, {"cancelamento_em_andamento", "cancelamento_pendente_consulta"}}},
      {"consulted, cancelled",
       [&] {
         answer("consultar",
                fiscal({{"cancelada", true}, {"cstat", "101"}, {"xml_retorno", "<ret/>"}, {"chave_acesso", kKey}}));
       },
       [&] { service().consult(record(), admin); }, {Step::Consultation}, "q-1",
       Moves{{"cancelamento_pendente_consulta", "cancelada"}}},
      {"signed with a key another row holds", [] {},  // the engine signs kKey again
       quiet([&] {
         service().issue("homologacao", draft("q-2"),
                         changed(form(), "numero_inicial", PdvNfe55Defaults(store()).read()["numero_inicial"]), admin);
       }),
       {Step::Reservation, Step::PreparationFailure}, "q-2",
       Moves{{"", "reservada"}, {"reservada", "erro_preparacao"}}},
  };
  for (const Case& c : cases) {
    c.setup();
    // Cleared after setup, so only the call's own writes are compared.
    db.run("DELETE FROM test_moves");
    c.call();
    Moves seen;
    for (const Json& m : db.query("SELECT quote_id, from_state, to_state FROM test_moves ORDER BY seq")) {
      EXPECT_EQ(m["quote_id"], c.quote) << c.name;
      const std::string from = m["from_state"], to = m["to_state"];
      seen.push_back({from, to});
      // Every logged state must be a known word, and each move must be allowed for at least one
      // step the case names.
      const auto fromState = from.empty() ? std::nullopt : nfe55LedgerStateFromWord(from);
      const auto toState = nfe55LedgerStateFromWord(to);
      ASSERT_TRUE(toState && (from.empty() || fromState)) << c.name;
      EXPECT_TRUE(std::any_of(c.steps.begin(), c.steps.end(),
                              [&](Step step) { return nfe55_ledger::mayMove(step, fromState, *toState); }))
          << c.name << ": " << from << " -> " << to;
    }
    EXPECT_EQ(seen, c.moves) << c.name;
  }
  EXPECT_EQ(row()["state"], "cancelada");
  // One transmission on the resumption and one resend after the 217. No other case transmits.
  EXPECT_EQ(requests("transmitir").size(), 2u);
}

}  // namespace
}  // namespace velmora
