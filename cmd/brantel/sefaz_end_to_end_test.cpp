// The SEFAZ and NF-e 55 modes run as the app runs them, against the fake tax authority
// in a network namespace of each test's own: the engine reaches the official host names
// through its real address checks, over mutual TLS, and the fake's journal shows what
// arrived.
#include <gtest/gtest.h>

#include <csignal>

#include "a3_token_fixture.h"
#include "fiscal_operations.h"
#include "prepare_fixture.h"
#include "sorvane_cli.h"
#include "testkit/fiscal_namespace.h"
#include "testkit/host_namespace.h"

namespace brantel {
namespace {

using namespace velmora::testkit;
using fixtures::certPath;

// The issuer's CNPJ. The same digits appear in the subject the fake reads from the client
// certificate and in the hand-built NF-e 55 key below.
constexpr const char* kCnpj = "11222333000181";
constexpr const char* kNFeNs = "http://www.portalfiscal.inf.br/nfe";

// The common part of a request to the authority modes: the action, the build's A1 test certificate
// with its password, the issuer, state SP and the homologacao environment. Tests add the fields
// each action needs and sometimes replace the certificate path.
Json sefazRequest(const std::string& acao) {
  return Json{{"acao", acao},
              {"certificate_path", certPath("a1-cn.pfx")},
              {"certificate_password", fixtures::certPassword()},
              {"emitente_cnpj", kCnpj},
              {"uf", "SP"},
              {"ambiente", "homologacao"}};
}

// Outcome of one engine run: its exit code and the JSON it wrote to standard output.
struct ModeRun {
  int exitCode = -1;
  Json answer;
};

// Standard output must hold the answer. When it is empty, the test fails with standard error
// shown, and the answer stays an empty object so later field checks fail instead of parsing
// nothing.
ModeRun readRun(const ProcessResult& r) {
  EXPECT_FALSE(r.out.empty()) << r.err;
  ModeRun run{r.exitCode, Json::object()};
  if (!r.out.empty()) run.answer = Json::parse(r.out);
  return run;
}

// Runs one engine mode inside the namespace, with the request on standard input and a 120-second
// limit. The default program is the build's engine; the A3 tests pass a copy placed beside the
// test provider, together with its own environment.
ModeRun runMode(FiscalNamespace& ns, const std::string& mode, const Json& request,
                const std::filesystem::path& program = binDir() / "brantel_sorvane", ProcessOptions options = {}) {
  options.input = request.dump();
  options.timeout = std::chrono::seconds(120);
  return readRun(ns.run(program, {mode}, options));
}

// A signed document prepared by the preparation mode (outside any namespace).
struct Prepared {
  // The signed XML and its access key, read from the document object of the preparation answer.
  std::string xml;
  std::string key;
};
// Runs the preparation mode directly, with no namespace or network, and takes xml_assinado and
// chave_acesso from the answer's document object. The exit code is checked only after the output
// is parsed.
Prepared prepareDocument(const PrepareNFeRequest& document) {
  Json request{{"certificate_path", certPath("a1-cn.pfx")},
               {"certificate_password", fixtures::certPassword()},
               {"document", toJson(encodeFields(document))}};
  ProcessResult r = runProcess(binDir() / "brantel_sorvane", {"--sorvane-preparar"}, {.input = request.dump()});
  Json answer = Json::parse(r.out);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return {answer["document"]["xml_assinado"], answer["document"]["chave_acesso"]};
}
// A function-local static, so the NFC-e is prepared once per test process. Every test here
// transmits, consults or cancels that same signed document and key.
const Prepared& preparedNFCe() {
  static const Prepared prepared = prepareDocument(fixtures::sampleNFCe());
  return prepared;
}

// A transmission request for the shared NFC-e, carrying its key and its signed XML.
Json transmitRequest() {
  Json request = sefazRequest("transmitir");
  request["chave_acesso"] = preparedNFCe().key;
  request["xml_assinado"] = preparedNFCe().xml;
  return request;
}

// Exchanges of one service from the fake's journal, kept in journal order.
std::vector<FakeSefazExchange> ofService(const std::vector<FakeSefazExchange>& journal, const std::string& service) {
  std::vector<FakeSefazExchange> out;
  for (const auto& e : journal)
    if (e.service == service) out.push_back(e);
  return out;
}

// A default fake authorises at once, so there is one exchange only: the lot POST, from the A1
// whose subject carries the issuer CNPJ, with a signature the fake checked. The nfeProc starts
// with the declaration and the namespaced root, holds the NFe and then a protNFe whose nProt
// equals the answer's protocolo, and ends there.
TEST(SefazEndToEnd, TransmitsAPreparedNFCeAndBuildsTheProtocolledDocument) {
  FiscalNamespace ns;
  ModeRun run = runMode(ns, "--sorvane-sefaz", transmitRequest());
  ASSERT_EQ(run.exitCode, 0) << run.answer.dump();
  EXPECT_EQ(run.answer["ok"], true) << run.answer.dump();
  EXPECT_EQ(run.answer["autorizada"], true);
  EXPECT_EQ(run.answer["cstat"], "100");
  EXPECT_EQ(run.answer["autorizador"], "SP-NFCE");
  EXPECT_EQ(run.answer["endpoint"], "https://homologacao.nfce.fazenda.sp.gov.br/ws/NFeAutorizacao4.asmx");
  EXPECT_EQ(run.answer["chave_acesso"], preparedNFCe().key);
  const std::string proc = run.answer["xml_protocolado"];
  EXPECT_EQ(proc.rfind(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc xmlns=\"") + kNFeNs +
                           "\" versao=\"4.00\"><NFe xmlns=",
                       0),
            0u)
      << proc.substr(0, 200);
  EXPECT_NE(proc.find(std::string("<protNFe xmlns=\"") + kNFeNs + "\" versao=\"4.00\">"), std::string::npos);
  EXPECT_NE(proc.find("<nProt>" + run.answer["protocolo"].get<std::string>() + "</nProt>"), std::string::npos);
  EXPECT_TRUE(proc.ends_with("</protNFe></nfeProc>"));

  const auto journal = ns.journal();
  ASSERT_EQ(journal.size(), 1u);
  const FakeSefazExchange& post = journal[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.soapAction, std::string(kNFeNs) + "/wsdl/NFeAutorizacao4/nfeAutorizacaoLote");
  EXPECT_NE(post.clientSubject.find("EMPRESA TESTE:11222333000181"), std::string::npos) << post.clientSubject;
  EXPECT_TRUE(post.accepted) << post.checkStage << ": " << post.checkMessage;
  EXPECT_EQ(post.signature, "ok");
  EXPECT_EQ(post.chave, preparedNFCe().key);
}

// Scenario steps are consumed in order, and "times" repeats one step. After 103 the engine polls
// the receipt. With three 105 answers it stops at the third poll and reports 105, unauthorised,
// after four exchanges. When the second poll gets the empty step, the fake's default that
// authorises, it stops there after three. A protocol 539 or a 225 ends the run at the first
// answer. In every case the document is posted once, and a rejection is a cStat, not an error.
TEST(SefazEndToEnd, ReceiptPollingEndsAfterThreePollsOrAtTheDecision) {
  struct Case {
    const char* name;
    const char* scenario;
    const char* cstat;
    bool authorised;
    size_t posts;
  };
  const std::vector<Case> cases = {
      {"still processing after three polls",
       R"({"services":{"autorizacao":[{"cstat":"103"}],"retorno":[{"cstat":"105","times":3},{}]}})", "105", false, 4},
      {"decided at the second poll", R"({"services":{"autorizacao":[{"cstat":"103"}],"retorno":[{"cstat":"105"},{}]}})",
       "100", true, 3},
      {"protocol 539", R"({"services":{"autorizacao":[{"protocolo":{"cstat":"539"}}]}})", "539", false, 1},
      {"schema rejection 225", R"({"services":{"autorizacao":[{"cstat":"225"}]}})", "225", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalNamespace ns(c.scenario);
    ModeRun run = runMode(ns, "--sorvane-sefaz", transmitRequest());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.answer["ok"], c.authorised) << run.answer.dump();
    EXPECT_EQ(run.answer["cstat"], c.cstat);
    EXPECT_EQ(run.answer.contains("error"), false) << run.answer.dump();
    EXPECT_EQ(run.answer.contains("xml_protocolado"), c.authorised);
    EXPECT_EQ(ns.journal().size(), c.posts);
    EXPECT_EQ(ofService(ns.journal(), "autorizacao").size(), 1u);
  }
}

// The fake accepts client certificates only from another CA, so the handshake fails and no request
// is recorded. The transmission still exits 0 with ok false and a Portuguese error but no cStat,
// while the consultation exits 1. The two actions report the same failure with different exit
// codes.
TEST(SefazEndToEnd, AClientCertificateTheAuthorityRefusesFailsTheHandshake) {
  FiscalNamespaceOptions options;
  options.main.clientCa = sharedTestCerts().otherCaCert;
  FiscalNamespace ns(options);

  ModeRun sent = runMode(ns, "--sorvane-sefaz", transmitRequest());
  EXPECT_EQ(sent.exitCode, 0);
  EXPECT_EQ(sent.answer["ok"], false);
  const std::string error = sent.answer["error"];
  EXPECT_EQ(error.rfind("SEFAZ: falha TLS/HTTP com a SEFAZ: ", 0), 0u) << error;
  EXPECT_FALSE(sent.answer.contains("cstat"));

  Json consult = sefazRequest("consultar");
  consult["chave_acesso"] = preparedNFCe().key;
  ModeRun asked = runMode(ns, "--sorvane-sefaz", consult);
  EXPECT_EQ(asked.exitCode, 1);
  EXPECT_EQ(asked.answer["error"].get<std::string>().rfind("Consulta de protocolo: falha TLS/HTTP com a SEFAZ: ", 0),
            0u)
      << asked.answer.dump();
  EXPECT_TRUE(ns.journal().empty());
}

// HostNamespace here runs no fake authority. With default options the official names do not
// resolve, and the hosts option points one name at loopback, where nothing listens on port 443.
TEST(SefazEndToEnd, WithoutTheAuthorityTheAnswerIsPortugueseAndLibcurlsTextComesApart) {
  // The status query of the manual, a consultation and an NF-e 55 consultation, run where
  // the authority's name does not resolve, and the status query where it resolves to a
  // port nobody listens on: `error` speaks Portuguese, libcurl's own text is in
  // `erro_tecnico` alone, and standard error stays empty.
  constexpr const char* kNfce = "homologacao.nfce.fazenda.sp.gov.br";
  constexpr const char* kNfe = "homologacao.nfe.fazenda.sp.gov.br";
  const std::string notFound = ": o nome do servidor não foi encontrado. Verifique o endereço e a internet.";
  Json consult = sefazRequest("consultar");
  consult["chave_acesso"] = preparedNFCe().key;
  Json consult55 = sefazRequest("consultar");
  // A hand-built key carrying the issuer's CNPJ, for the NF-e 55 mode, whose failure names the
  // NF-e host.
  consult55["chave_acesso"] = std::string("352603") + kCnpj + "550010000000071000000010";
  struct Case {
    const char* name;
    HostNamespaceOptions network;
    const char* mode;
    Json request;
    std::string error;      // the whole `error`
    std::string address;    // the start of the address in `erro_tecnico`
    std::string technical;  // libcurl's text in `erro_tecnico`
  };
  // Status failures give the full service URL as the address, while consultations give only the
  // host followed by '/'. The error's prefix names the action, and the NF-e 55 mode has no prefix
  // before the TLS/HTTP part.
  const std::vector<Case> cases = {
      {"status, name not found", {}, "--sorvane-sefaz", sefazRequest("status"),
       std::string("Conexão TLS/SEFAZ: falha TLS/HTTP com a SEFAZ: Não foi possível conectar a ") + kNfce + notFound,
       std::string("https://") + kNfce + "/ws/NFeStatusServico4.asmx",
       std::string("Could not resolve host: ") + kNfce},
      {"status, nobody listening", {.hosts = {{kNfce, "127.0.0.1"}}}, "--sorvane-sefaz", sefazRequest("status"),
       std::string("Conexão TLS/SEFAZ: falha TLS/HTTP com a SEFAZ: Não foi possível conectar a ") + kNfce +
           ": a conexão foi recusada ou o servidor está fora de alcance.",
       std::string("https://") + kNfce + "/ws/NFeStatusServico4.asmx",
       std::string("Failed to connect to ") + kNfce + " port 443"},
      {"consultation, name not found", {}, "--sorvane-sefaz", consult,
       std::string("Consulta de protocolo: falha TLS/HTTP com a SEFAZ: Não foi possível conectar a ") + kNfce +
           notFound,
       std::string("https://") + kNfce + "/", std::string("Could not resolve host: ") + kNfce},
      {"NF-e 55 consultation, name not found", {}, "--sorvane-nfe55", consult55,
       std::string("falha TLS/HTTP com a SEFAZ: Não foi possível conectar a ") + kNfe + notFound,
       std::string("https://") + kNfe + "/", std::string("Could not resolve host: ") + kNfe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostNamespace ns(c.network);
    ProcessResult r = ns.run(binDir() / "brantel_sorvane", {c.mode}, {.input = c.request.dump()});
    // Every one of these exits 1 with nothing on standard error. The failed transmission in the
    // certificate test exits 0 instead.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out.empty());
    const Json answer = Json::parse(r.out);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], c.error) << answer.dump();
    ASSERT_TRUE(answer.contains("erro_tecnico")) << answer.dump();
    const std::string technical = answer["erro_tecnico"];
    // erro_tecnico starts with the address, then carries libcurl's text after a colon, plus a
    // "(libcurl" marker. The Portuguese error must not contain that text.
    EXPECT_EQ(technical.rfind("falha de comunicação com " + c.address, 0), 0u) << technical;
    EXPECT_NE(technical.find(": " + c.technical), std::string::npos) << technical;
    EXPECT_NE(technical.find(" (libcurl "), std::string::npos) << technical;
    EXPECT_EQ(answer["error"].get<std::string>().find(c.technical), std::string::npos);
  }
}

// The first status answer is HTTP 500 with a fault and no cStat, so the engine asks again in SOAP
// 1.1, with a text/xml content type and a quoted SOAPAction header. The answer then reports the
// second exchange, HTTP 200 with 107, as ok.
TEST(SefazEndToEnd, StatusFallsBackToSoap11AndReportsTheAuthoritysCode) {
  {
    SCOPED_TRACE("HTTP 500 without cStat, then SOAP 1.1");
    FiscalNamespace ns(R"({"services":{"status":[{"http_status":500,"fault":"Erro interno"},{"cstat":"107"}]}})");
    ModeRun run = runMode(ns, "--sorvane-sefaz", sefazRequest("status"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.answer["ok"], true) << run.answer.dump();
    EXPECT_EQ(run.answer["cstat"], "107");
    EXPECT_EQ(run.answer["http_status"], 200);
    EXPECT_EQ(run.answer["autorizador"], "SP-NFCE");
    EXPECT_EQ(run.answer["endpoint"], "https://homologacao.nfce.fazenda.sp.gov.br/ws/NFeStatusServico4.asmx");
    const auto journal = ns.journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].soapVersion, "1.2");
    EXPECT_EQ(journal[1].soapVersion, "1.1");
    EXPECT_EQ(journal[1].header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(journal[1].header("SOAPAction"),
              std::string("\"") + kNFeNs + "/wsdl/NFeStatusServico4/nfeStatusServicoNF\"");
    EXPECT_EQ(journal[1].header("User-Agent"), "Velmora-Brantel/16.9.10.16");
    EXPECT_TRUE(journal[1].accepted) << journal[1].checkMessage;
  }
  {
    SCOPED_TRACE("service stopped");
    // A 108 answer carries a cStat, so there is no second try: ok false with exit 0 after one
    // exchange.
    FiscalNamespace ns(R"({"services":{"status":[{"cstat":"108"}]}})");
    ModeRun run = runMode(ns, "--sorvane-sefaz", sefazRequest("status"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.answer["ok"], false);
    EXPECT_EQ(run.answer["cstat"], "108");
    EXPECT_EQ(ns.journal().size(), 1u);
  }
}

// The main fake answers 302, pointing at the second fake's host. The engine reports the 302 as a
// failed status, and the second listener, journal 1, records nothing.
TEST(SefazEndToEnd, StatusDoesNotFollowARedirectToAnotherHost) {
  FiscalNamespaceOptions options;
  options.main.scenario = std::string(R"({"services":{"status":[{"http_status":302,"location":"https://)") +
                          kSecondSefazHost + R"(/ws/NFeStatusServico4.asmx"}]}})";
  options.second = FakeSefazListener{};
  FiscalNamespace ns(options);
  ModeRun run = runMode(ns, "--sorvane-sefaz", sefazRequest("status"));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.answer["ok"], false);
  EXPECT_EQ(run.answer["http_status"], 302);
  EXPECT_FALSE(ns.journal().empty());
  EXPECT_TRUE(ns.journal(1).empty());
}

TEST(SefazEndToEnd, CancellationEventAndItsRefusals) {
  // One cancellation request serves all three cases; the last case changes the protocol and the
  // certificate path.
  Json request = sefazRequest("cancelar");
  request["chave_acesso"] = preparedNFCe().key;
  request["protocolo"] = "135260000000001";
  request["justificativa"] = "Cliente desistiu da compra";
  {
    // A default fake registers the event. protocolo and protocolo_cancelamento carry the same
    // value, the single exchange goes to the event service signed with the A1, and the event Id
    // wraps the document's key between a fixed prefix and a fixed suffix.
    SCOPED_TRACE("registered: batch 128, event 135");
    FiscalNamespace ns;
    ModeRun run = runMode(ns, "--sorvane-sefaz", request);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.answer["ok"], true) << run.answer.dump();
    EXPECT_EQ(run.answer["cancelada"], true);
    EXPECT_EQ(run.answer["cstat"], "135");
    ASSERT_TRUE(run.answer.contains("protocolo"));
    EXPECT_EQ(run.answer["protocolo"], run.answer["protocolo_cancelamento"]);
    const auto journal = ns.journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].soapAction, std::string(kNFeNs) + "/wsdl/NFeRecepcaoEvento4/nfeRecepcaoEvento");
    EXPECT_TRUE(journal[0].accepted) << journal[0].checkStage << ": " << journal[0].checkMessage;
    EXPECT_EQ(journal[0].signature, "ok");
    EXPECT_NE(journal[0].payload.find("<infEvento Id=\"ID110111" + preparedNFCe().key + "01\">"), std::string::npos);
  }
  {
    // A 573 answer refuses the event: ok false with exit 0, like other cStat refusals.
    SCOPED_TRACE("duplicate event 573");
    FiscalNamespace ns(R"({"services":{"evento":[{"evento":{"cstat":"573"}}]}})");
    ModeRun run = runMode(ns, "--sorvane-sefaz", request);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.answer["ok"], false);
    EXPECT_EQ(run.answer["cstat"], "573");
  }
  {
    // The certificate path points at nothing, so an answer about the protocol shows that the
    // nine-digit protocol is refused before the certificate is read. The answer holds exactly ok,
    // acao and error, and the fake records nothing.
    SCOPED_TRACE("a 9-digit protocol, refused before the certificate or the network");
    FiscalNamespace ns;
    Json refused = request;
    refused["protocolo"] = "123456789";
    refused["certificate_path"] = "/nonexistent/certificado.pfx";
    ModeRun run = runMode(ns, "--sorvane-sefaz", refused);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.answer,
              (Json{{"ok", false}, {"acao", "cancelar"}, {"error", "Protocolo de autorização fiscal inválido."}}));
    EXPECT_TRUE(ns.journal().empty());
  }
}

TEST(SefazEndToEnd, VoidingARangeAndRefusingOneTooLong) {
  // Voids numbers 15 to 20 of series 1. The xml_pedido shows the range, the issuer and model 65
  // among its fields.
  Json request = sefazRequest("inutilizar");
  request["ano"] = 26;
  request["serie"] = 1;
  request["numero_inicial"] = 15;
  request["numero_final"] = 20;
  request["justificativa"] = "Numeracao pulada por falha do sistema";
  FiscalNamespace ns;
  ModeRun run = runMode(ns, "--sorvane-sefaz", request);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.answer["ok"], true) << run.answer.dump();
  EXPECT_EQ(run.answer["inutilizada"], true);
  EXPECT_EQ(run.answer["cstat"], "102");
  EXPECT_TRUE(run.answer.contains("protocolo"));
  const std::string pedido = run.answer["xml_pedido"];
  EXPECT_NE(pedido.find("<infInut Id=\"ID35261122233300018165001000000015000000020\">"), std::string::npos) << pedido;
  EXPECT_NE(pedido.find("<ano>26</ano><CNPJ>11222333000181</CNPJ><mod>65</mod><serie>1</serie><nNFIni>15</nNFIni>"
                        "<nNFFin>20</nNFFin>"),
            std::string::npos);
  const auto journal = ns.journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_TRUE(journal[0].accepted) << journal[0].checkStage << ": " << journal[0].checkMessage;

  // This range is refused before the certificate, whose path does not exist, and before the
  // network: exit 1, and the journal still holds only the voiding's one exchange.
  request["numero_inicial"] = 1;
  request["numero_final"] = 1001;
  request["certificate_path"] = "/nonexistent/certificado.pfx";
  ModeRun refused = runMode(ns, "--sorvane-sefaz", request);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.answer["error"], "Faixa ou série da inutilização NFC-e inválida.");
  EXPECT_EQ(ns.journal().size(), 1u);
}

TEST(SefazEndToEnd, ConsultationOfACancelledDocument) {
  // The consultation answers 101 with the original protocol 100 and a cancellation event 135. The
  // engine reports the document as cancelled, gives the event's 135 as cstat, omits autorizada and
  // sets ok false.
  FiscalNamespace ns(
      R"({"services":{"consulta":[{"cstat":"101","protocolo":{"cstat":"100"},"evento":{"cstat":"135"}}]}})");
  Json request = sefazRequest("consultar");
  request["chave_acesso"] = preparedNFCe().key;
  ModeRun run = runMode(ns, "--sorvane-sefaz", request);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.answer["cancelada"], true) << run.answer.dump();
  EXPECT_FALSE(run.answer.contains("autorizada"));
  EXPECT_EQ(run.answer["ok"], false);
  EXPECT_EQ(run.answer["cstat"], "135");
  EXPECT_TRUE(run.answer.contains("protocolo_cancelamento"));
  EXPECT_EQ(ns.journal().size(), 1u);
}

// The environment of an engine copied beside the test provider: the token, and the
// schemas and validator of the build (the copy has none beside it).
std::map<std::string, std::optional<std::string>> tokenEnvironment(const a3test::Token& token,
                                                                   const a3test::EngineFolder& folder) {
  // Points the engine copy at the test token and its PIN, gives it a pid file in the folder, and
  // supplies the build's schema directory and validator script, which the copy lacks beside it.
  return {{"SOFTHSM2_CONF", token.conf},
          {"VELMORA_A3_TEST_PIN", a3test::kPin},
          {"VELMORA_A3_TEST_PIDFILE", folder.pidFile().string()},
          {"FISCAL_SCHEMA_DIR", (binDir() / "schemas/nfe_current").string()},
          {"FISCAL_XSD_VALIDATOR_PS1", (binDir() / "scripts/validar_xml_xsd").string()}};
}

// The certificate is a reference to the token with an empty password; the PIN comes from the
// environment. The fake sees a TLS 1.2 handshake from the issuer's certificate, and after the run
// no provider process of the folder remains.
TEST(SefazEndToEnd, A3TokenSignsTheTls12Handshake) {
  const a3test::Token& token = a3test::token();
  a3test::EngineFolder folder;
  FiscalNamespace ns;
  Json request = sefazRequest("status");
  request["certificate_path"] = a3test::reference(token.descriptor());
  request["certificate_password"] = "";
  ProcessOptions options;
  options.env = tokenEnvironment(token, folder);
  ModeRun run = runMode(ns, "--sorvane-sefaz", request, folder.engine(), options);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.answer["ok"], true) << run.answer.dump();
  EXPECT_EQ(run.answer["cstat"], "107");
  const auto journal = ns.journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].tlsVersion, "TLSv1.2");
  EXPECT_NE(journal[0].clientSubject.find("EMPRESA TESTE:11222333000181"), std::string::npos)
      << journal[0].clientSubject;
  EXPECT_TRUE(a3test::noProcessOf(folder.provider()));
}

// An NF-e 55 of the test issuer to a company in SP.
PrepareNFeRequest sampleNFe55() {
  // Starts from the NFC-e fixture as model 55 number 7, drops the two NFC-e URLs, and adds a
  // nature of operation and a company recipient with an address.
  PrepareNFeRequest r = fixtures::sampleNFCe();
  r.modelo = "55";
  r.numero = 7;
  r.natureza_operacao = "VENDA";
  r.qrcode_url.clear();
  r.consulta_url.clear();
  r.destinatario.cnpj = "11.444.777/0001-61";
  r.destinatario.nome = "Cliente Atacado Ltda";
  r.destinatario.indicador_ie = "9";
  r.destinatario.endereco = fixtures::sampleAddress();
  return r;
}

// This mode takes the document under documento and answers under documento too, with no fiscal
// part while preparing. The final journal count shows the preparation sent nothing; only the
// transmission posted.
TEST(SefazEndToEnd, NFe55PreparesTransmitsAndRefusesAnImplicitEnvironment) {
  Json request = sefazRequest("preparar");
  request["documento"] = toJson(encodeFields(sampleNFe55()));
  FiscalNamespace ns;
  ModeRun prepared = runMode(ns, "--sorvane-nfe55", request);
  ASSERT_EQ(prepared.exitCode, 0) << prepared.answer.dump();
  EXPECT_EQ(prepared.answer["ok"], true);
  EXPECT_EQ(prepared.answer["acao"], "preparar");
  EXPECT_EQ(prepared.answer["documento"]["xsd_validado"], true);
  EXPECT_FALSE(prepared.answer.contains("fiscal"));
  const std::string key = prepared.answer["documento"]["chave_acesso"];
  const std::string xml = prepared.answer["documento"]["xml_assinado"];

  Json transmit = sefazRequest("transmitir");
  transmit["chave_acesso"] = key;
  transmit["xml_assinado"] = xml;
  ModeRun sent = runMode(ns, "--sorvane-nfe55", transmit);
  EXPECT_EQ(sent.exitCode, 0);
  EXPECT_EQ(sent.answer["ok"], true) << sent.answer.dump();
  // Transmission results of this mode sit under fiscal, together with the request, the return and
  // the protocolled document.
  const Json& fiscal = sent.answer["fiscal"];
  EXPECT_EQ(fiscal["autorizada"], true);
  EXPECT_EQ(fiscal["cstat"], "100");
  EXPECT_EQ(fiscal["ambiente"], "homologacao");
  EXPECT_EQ(fiscal["endpoint"], "https://homologacao.nfe.fazenda.sp.gov.br/ws/nfeautorizacao4.asmx");
  EXPECT_EQ(fiscal["xsd_validado"], true);
  EXPECT_EQ(fiscal["schema_referencia"], kSchemaReference);
  EXPECT_TRUE(fiscal.contains("xml_pedido") && fiscal.contains("xml_retorno") && fiscal.contains("xml_protocolado"));
  EXPECT_EQ(ofService(ns.journal(), "autorizacao").size(), 1u);

  // An ambiente given as "1" instead of a name is refused as implicit, before the certificate (a
  // missing path) or the network. It exits 1 with only ok, acao and error, and the journal stays
  // at one exchange.
  Json implicit = transmit;
  implicit["ambiente"] = "1";
  implicit["certificate_path"] = "/nonexistent/certificado.pfx";
  ModeRun refused = runMode(ns, "--sorvane-nfe55", implicit);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.answer,
            (Json{{"ok", false}, {"acao", "transmitir"}, {"error", "ambiente NF-e 55 deve ser explícito"}}));
  EXPECT_EQ(ns.journal().size(), 1u);
}

// The fake rejects the lot with 225. The answer keeps exit 0 and ok false and turns the cStat into
// one diagnostic at /enviNFe whose encontrado is the xMotivo. Its summary starts with the cStat,
// the motive and a note that the request and return were kept.
TEST(SefazEndToEnd, NFe55SchemaRejectionCarriesTheDiagnostic) {
  Json request = sefazRequest("preparar");
  request["documento"] = toJson(encodeFields(sampleNFe55()));
  FiscalNamespace ns(
      R"({"services":{"autorizacao":[{"cstat":"225","xmotivo":"Falha no Schema XML do lote de NFe"}]}})");
  ModeRun prepared = runMode(ns, "--sorvane-nfe55", request);
  ASSERT_EQ(prepared.exitCode, 0) << prepared.answer.dump();
  Json transmit = sefazRequest("transmitir");
  transmit["chave_acesso"] = prepared.answer["documento"]["chave_acesso"];
  transmit["xml_assinado"] = prepared.answer["documento"]["xml_assinado"];
  ModeRun sent = runMode(ns, "--sorvane-nfe55", transmit);
  EXPECT_EQ(sent.exitCode, 0);
  EXPECT_EQ(sent.answer["ok"], false);
  const Json& fiscal = sent.answer["fiscal"];
  EXPECT_EQ(fiscal["cstat"], "225");
  ASSERT_EQ(fiscal["diagnosticos"].size(), 1u) << fiscal.dump();
  EXPECT_EQ(fiscal["diagnosticos"][0]["codigo"], "SEFAZ_225");
  EXPECT_EQ(fiscal["diagnosticos"][0]["caminho"], "/enviNFe");
  EXPECT_EQ(fiscal["diagnosticos"][0]["encontrado"], "Falha no Schema XML do lote de NFe");
  EXPECT_EQ(fiscal["diagnostico_resumo"].get<std::string>().rfind(
                "cStat 225: Falha no Schema XML do lote de NFe. O XMLPedido e o XMLRetorno foram preservados para "
                "diagnóstico. A SEFAZ rejeitou o lote por falha de Schema XML.",
                0),
            0u)
      << fiscal["diagnostico_resumo"];
}

// The fake records the POST but withholds the answer. waitForJournal(1) returns once the POST has
// arrived, and then the engine is killed; the token's provider process must end with it. A later
// consultation finds the document authorised, and the journal shows one authorisation POST and one
// consultation, so the state was settled without a second send.
TEST(SefazEndToEnd, AKilledTransmissionIsSettledByConsultationWithoutASecondPost) {
  const a3test::Token& token = a3test::token();
  a3test::EngineFolder folder;
  FiscalNamespace ns(R"({"services":{"autorizacao":[{"withhold":true}]}})");
  ProcessOptions options;
  options.env = tokenEnvironment(token, folder);
  Json request = transmitRequest();
  request["certificate_path"] = a3test::reference(token.descriptor());
  request["certificate_password"] = "";
  options.input = request.dump();

  std::unique_ptr<NamespaceProcess> engine = ns.start(folder.engine(), {"--sorvane-sefaz"}, options);
  const auto journal = ns.waitForJournal(1);
  EXPECT_TRUE(journal[0].withheld);
  engine->kill(SIGKILL);
  ProcessResult killed = engine->wait();
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_TRUE(a3test::noProcessOf(folder.provider()));

  Json consult = sefazRequest("consultar");
  consult["chave_acesso"] = preparedNFCe().key;
  ModeRun run = runMode(ns, "--sorvane-sefaz", consult);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.answer["ok"], true) << run.answer.dump();
  EXPECT_EQ(run.answer["autorizada"], true);
  EXPECT_EQ(run.answer["cstat"], "100");
  EXPECT_TRUE(run.answer.contains("protocolo"));
  const auto after = ns.journal();
  const auto posts = ofService(after, "autorizacao");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].chave, preparedNFCe().key);
  EXPECT_EQ(ofService(after, "consulta").size(), 1u);
}

// An answer body of `service` in the SOAP 1.2 envelope, as a scenario step.
Json bodyStep(const std::string& content) {
  // Wraps content in a SOAP 1.2 envelope with the matching content type, as one scenario step's
  // answer body.
  return Json{{"body", "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>" + content +
                           "</soap:Body></soap:Envelope>"},
              {"content_type", "application/soap+xml; charset=utf-8"}};
}
// Writes depth opening <a> tags, then as many closing ones: 3 + 4 = 7 bytes per level, so 40,000
// levels give 280,000 bytes.
std::string nested(int depth) {
  std::string out;
  out.reserve(static_cast<size_t>(depth) * 7);
  for (int i = 0; i < depth; ++i) out += "<a>";
  for (int i = 0; i < depth; ++i) out += "</a>";
  return out;
}

// A protocol element or an event nested 40,000 deep (some 280 KB) is no answer: each
// action answers its error line and the engine lives.
TEST(SefazEndToEnd, AnAnswerNestedTooDeeplyGetsTheModesErrorLine) {
  const std::string deep = nested(40'000);
  const std::string ns = std::string(" xmlns=\"") + kNFeNs + "\" versao=\"4.00\"";
  // Each of the three services answers with its normal wrapper and a cStat, but the protocol or
  // event element holds the deep nesting.
  Json scenario{{"services",
                 {{"autorizacao",
                   {bodyStep("<retEnviNFe" + ns + "><cStat>104</cStat><protNFe versao=\"4.00\">" + deep +
                             "</protNFe></retEnviNFe>")}},
                  {"consulta",
                   {bodyStep("<retConsSitNFe" + ns + "><cStat>100</cStat><protNFe versao=\"4.00\">" + deep +
                             "</protNFe></retConsSitNFe>")}},
                  {"evento",
                   {bodyStep("<retEnvEvento" + ns + "><cStat>128</cStat><retEvento versao=\"1.00\">" + deep +
                             "</retEvento></retEnvEvento>")}}}}};
  FiscalNamespace fake(scenario.dump());
  const std::string unreadable = "resposta da SEFAZ ilegível: XML com mais de 64 níveis de elementos";

  // Transmission and cancellation exit 0 with ok false, the SEFAZ-prefixed error and no autorizada
  // or cancelada. The consultation exits 1 with only ok, acao and error. Three exchanges in all
  // means each action was tried once, with no polling or retry.
  ModeRun sent = runMode(fake, "--sorvane-sefaz", transmitRequest());
  EXPECT_EQ(sent.exitCode, 0);
  EXPECT_EQ(sent.answer["ok"], false);
  EXPECT_FALSE(sent.answer.contains("autorizada"));
  EXPECT_EQ(sent.answer["error"], "SEFAZ: " + unreadable) << sent.answer.dump().substr(0, 300);

  Json consult = sefazRequest("consultar");
  consult["chave_acesso"] = preparedNFCe().key;
  ModeRun asked = runMode(fake, "--sorvane-sefaz", consult);
  EXPECT_EQ(asked.exitCode, 1);
  EXPECT_EQ(asked.answer,
            (Json{{"ok", false}, {"acao", "consultar"}, {"error", "Consulta de protocolo: " + unreadable}}));

  Json cancel = sefazRequest("cancelar");
  cancel["chave_acesso"] = preparedNFCe().key;
  cancel["protocolo"] = "135260000000001";
  cancel["justificativa"] = "Cliente desistiu da compra";
  ModeRun cancelled = runMode(fake, "--sorvane-sefaz", cancel);
  EXPECT_EQ(cancelled.exitCode, 0);
  EXPECT_EQ(cancelled.answer["ok"], false);
  EXPECT_FALSE(cancelled.answer.contains("cancelada"));
  EXPECT_EQ(cancelled.answer["error"], "SEFAZ: " + unreadable);
  EXPECT_EQ(fake.journal().size(), 3u);
}

// A status 100 whose protocol element has no infProt carries no protocol number: no
// authorisation (the app consults again), and nothing is joined to the document.
TEST(SefazEndToEnd, AConsultationWithoutTheProtocolsNumberIsNoAuthorisation) {
  const std::string ns = std::string(" xmlns=\"") + kNFeNs + "\" versao=\"4.00\"";
  // The protocol element is present but empty.
  Json scenario{{"services",
                 {{"consulta",
                   {bodyStep("<retConsSitNFe" + ns +
                             "><tpAmb>2</tpAmb><cStat>100</cStat><xMotivo>Autorizado o uso da "
                             "NF-e</xMotivo><chNFe>" +
                             preparedNFCe().key + "</chNFe><protNFe versao=\"4.00\"></protNFe></retConsSitNFe>")}}}}};
  FiscalNamespace fake(scenario.dump());
  Json consult = sefazRequest("consultar");
  consult["chave_acesso"] = preparedNFCe().key;
  consult["xml_assinado"] = preparedNFCe().xml;
  // Even with the signed document supplied, a 100 without a protocol number yields ok false, with
  // no autorizada, no protocolo and no joined document.
  ModeRun run = runMode(fake, "--sorvane-sefaz", consult);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.answer["ok"], false) << run.answer.dump();
  EXPECT_EQ(run.answer["cstat"], "100");
  EXPECT_FALSE(run.answer.contains("autorizada"));
  EXPECT_FALSE(run.answer.contains("protocolo"));
  EXPECT_FALSE(run.answer.contains("xml_protocolado"));
}

// A consultation handed the signed document joins it to the answer's protocol only when
// the protocol carries the document's key and digest: the same nfeProc the
// authorisation built.
TEST(SefazEndToEnd, AConsultationJoinsTheSignedDocumentToItsOwnProtocolOnly) {
  const std::string key = preparedNFCe().key;
  const std::string digest = signedDocumentDigest(preparedNFCe().xml);
  // A digest must be found, or the matching protocols below could not be built.
  ASSERT_FALSE(digest.empty());
  std::string otherKey = key;
  // Changing one digit (9 becomes 8, any other digit becomes 9) gives a key that surely differs
  // from the document's.
  otherKey[30] = otherKey[30] == '9' ? '8' : '9';
  auto answerFor = [&](const std::string& chNFe, const std::string& digVal) {
    return bodyStep(std::string("<retConsSitNFe xmlns=\"") + kNFeNs +
                    "\" versao=\"4.00\"><tpAmb>2</tpAmb><cStat>100</cStat><xMotivo>Autorizado</xMotivo><protNFe "
                    "versao=\"4.00\"><infProt><tpAmb>2</tpAmb><verAplic>SP_NFCE</verAplic><chNFe>" +
                    chNFe +
                    "</chNFe><dhRecbto>2026-03-11T09:00:00-03:00</dhRecbto><nProt>135260000000009</nProt>"
                    "<digVal>" +
                    digVal +
                    "</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo>"
                    "</infProt></protNFe></retConsSitNFe>");
  };
  // The three consulta steps answer the three consultations in turn. The first is the fake's
  // default, which the first consultation joins. The second is a protocol for another key with the
  // right digest. The third has the right key with a digest that does not match.
  Json scenario{
      {"services",
       {{"consulta", {Json::object(), answerFor(otherKey, digest), answerFor(key, "AAAAAAAAAAAAAAAAAAAAAAAAAAA=")}}}}};
  FiscalNamespace fake(scenario.dump());
  ModeRun sent = runMode(fake, "--sorvane-sefaz", transmitRequest());
  ASSERT_EQ(sent.answer["autorizada"], true) << sent.answer.dump();

  Json consult = sefazRequest("consultar");
  consult["chave_acesso"] = key;
  consult["xml_assinado"] = preparedNFCe().xml;
  ModeRun own = runMode(fake, "--sorvane-sefaz", consult);
  EXPECT_EQ(own.answer["autorizada"], true) << own.answer.dump();
  // Joined to its own protocol, the document becomes byte for byte the nfeProc the transmission
  // built.
  EXPECT_EQ(own.answer["xml_protocolado"], sent.answer["xml_protocolado"]);

  ModeRun otherKeys = runMode(fake, "--sorvane-sefaz", consult);
  // The answer reports the protocol's key, not the one asked for, and nothing is joined.
  EXPECT_EQ(otherKeys.answer["chave_acesso"], otherKey);
  EXPECT_FALSE(otherKeys.answer.contains("xml_protocolado"));
  ModeRun otherDigest = runMode(fake, "--sorvane-sefaz", consult);
  // A wrong digest still counts as authorised, but the document is not joined to that protocol.
  EXPECT_EQ(otherDigest.answer["autorizada"], true);
  EXPECT_FALSE(otherDigest.answer.contains("xml_protocolado"));
}

}  // namespace
}  // namespace brantel
