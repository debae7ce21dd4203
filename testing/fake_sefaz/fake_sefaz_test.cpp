// The fake tax authority with messages signed by the engine's own signer: what it
// accepts, what it refuses at the signature, what it remembers between services. Driven
// with the curl program inside a fiscal namespace.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "endpoints.h"
#include "nfe_prepare.h"
#include "prepare_fixture.h"
#include "testkit/fiscal_namespace.h"
#include "xml_signature.h"

namespace {

using namespace velmora::testkit;
using brantel::fixtures::certPassword;
using brantel::fixtures::certPath;
using brantel::fixtures::elementText;

// The NF-e namespace, used for message roots and to build each service's wsdl namespace and SOAP
// action.
constexpr const char* kNs = "http://www.portalfiscal.inf.br/nfe";
// Every request goes to this homologation host name, with the service path appended.
constexpr const char* kBase = "https://homologacao.nfce.fazenda.sp.gov.br/ws/";

// `name` gives the wsdl namespace `kNs + "/wsdl/" + name`, and `name` plus `operation` gives the
// SOAP 1.2 action. The fake compares both with what it expects for the service.
struct Service {
  const char* path;
  const char* name;
  const char* operation;
};
constexpr Service kAutorizacao{"NFeAutorizacao4.asmx", "NFeAutorizacao4", "nfeAutorizacaoLote"};
constexpr Service kRetorno{"NFeRetAutorizacao4.asmx", "NFeRetAutorizacao4", "nfeRetAutorizacao"};
constexpr Service kConsulta{"NFeConsultaProtocolo4.asmx", "NFeConsultaProtocolo4", "nfeConsultaNF"};
constexpr Service kEvento{"NFeRecepcaoEvento4.asmx", "NFeRecepcaoEvento4", "nfeRecepcaoEvento"};
constexpr Service kInutilizacao{"NFeInutilizacao4.asmx", "NFeInutilizacao4", "nfeInutilizacaoNF"};

// curl's arguments for posting `payload` to the service `s`, the request written to
// `file` first.
std::vector<std::string> postArgs(FiscalNamespace& ns, const Service& s, const std::string& payload,
                                  const std::filesystem::path& file) {
  // A SOAP 1.2 envelope whose `nfeDadosMsg` declares the wsdl namespace as its default, the form
  // the fake's reader looks for.
  const std::string body = std::string(
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap12:Envelope "
                               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                               "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                               "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body>"
                               "<nfeDadosMsg xmlns=\"") +
                           kNs + "/wsdl/" + s.name + "\">" + payload + "</nfeDadosMsg></soap12:Body></soap12:Envelope>";
  // Posting from a file with `--data-binary` sends the bytes unchanged. A separate file per caller
  // lets a held request run while later posts rewrite `request.xml`.
  writeFile(file, body);
  // The action travels in the Content-Type, as SOAP 1.2 expects. The client certificate is the
  // same a1-cn pair used for signing, and the CA bundle is the namespace's own.
  return {"-sS", "--noproxy", "*", "--max-time", "60", "--cacert", ns.caBundle().string(), "--cert",
          certPath("a1-cn.pem"), "--key", certPath("a1-cn.key"), "-H",
          std::string("Content-Type: application/soap+xml; charset=utf-8; action=\"") + kNs + "/wsdl/" + s.name + "/" +
              s.operation + "\"",
          "--data-binary", "@" + file.string(), std::string(kBase) + s.path};
}

// Runs curl to completion. A nonzero exit is recorded as a failure, but whatever output there is
// still comes back, so the caller's checks report on it.
std::string post(FiscalNamespace& ns, const Service& s, const std::string& payload) {
  ProcessResult r = ns.run("/usr/bin/curl", postArgs(ns, s, payload, ns.folder() / "request.xml"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// `xml` is the signed document without its XML declaration; `key` is its 44-digit access key.
struct Signed {
  std::string xml, key;
};

// Failures are reported with EXPECT, not ASSERT, so a broken build returns empty strings and the
// caller's own checks fail.
Signed signedNFCe(const brantel::PrepareNFeRequest& request = brantel::fixtures::sampleNFCe()) {
  brantel::CertificateLoad load = brantel::loadLocalCertificate(certPath("a1-cn.pfx"), certPassword());
  EXPECT_TRUE(load.ok()) << load.error;
  brantel::PreparedNFe prepared = brantel::buildPreparedNFe(request, brantel::signingCertificate(load.certificate));
  EXPECT_TRUE(prepared.error.empty()) << prepared.error;
  std::string xml = prepared.answer.xml_assinado;
  // The declaration is stripped because the document is embedded inside `enviNFe`, where a second
  // declaration would not be well-formed.
  if (xml.rfind("<?xml", 0) == 0) xml = xml.substr(xml.find("?>") + 2);
  return {xml, prepared.answer.chave_acesso};
}

// `indSinc` 1 asks for a synchronous answer, so the reply to the sending already carries
// `protNFe`.
std::string batch(const std::string& document) {
  return std::string("<enviNFe xmlns=\"") + kNs + "\" versao=\"4.00\"><idLote>1</idLote><indSinc>1</indSinc>" +
         document + "</enviNFe>";
}

std::string consulta(const std::string& key) {
  return std::string("<consSitNFe xmlns=\"") + kNs +
         "\" versao=\"4.00\"><tpAmb>2</tpAmb><xServ>CONSULTAR</xServ><chNFe>" + key + "</chNFe></consSitNFe>";
}

// A cancellation event of `key`, signed as the engine signs (canonical text with the
// namespace declared first).
std::string cancellation(const std::string& key) {
  // The event id is "ID" + event type 110111 + the key + sequence "01", matching `tpEvento` and
  // `nSeqEvento` below.
  const std::string id = "ID110111" + key + "01";
  const std::string content =
      "<cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ><chNFe>" + key +
      "</chNFe><dhEvento>2026-03-05T10:20:00-03:00</dhEvento><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento>"
      "<verEvento>1.00</verEvento><detEvento versao=\"1.00\"><descEvento>Cancelamento</descEvento>"
      "<nProt>135260000000001</nProt><xJust>Venda cancelada a pedido do cliente</xJust></detEvento>";
  brantel::CertificateLoad load = brantel::loadLocalCertificate(certPath("a1-cn.pfx"), certPassword());
  // The signature is computed over `infEvento` with the namespace declared on it. The sent
  // `infEvento` has no `xmlns` but inherits it from `evento`, so the verifier's canonical form is
  // the same text.
  const std::string canonical =
      std::string("<infEvento xmlns=\"") + kNs + "\" Id=\"" + id + "\">" + content + "</infEvento>";
  const std::string signature = brantel::signNFeInf(id, canonical, brantel::signingCertificate(load.certificate));
  // The signature follows `infEvento` inside `evento`, and the batch id here is 7.
  return std::string("<envEvento xmlns=\"") + kNs + "\" versao=\"1.00\"><idLote>7</idLote><evento xmlns=\"" + kNs +
         "\" versao=\"1.00\"><infEvento Id=\"" + id + "\">" + content + "</infEvento>" + signature +
         "</evento></envEvento>";
}

TEST(FakeSefaz, AuthorisesAnEngineSignedNFCeAndReportsTheSameProtocolLater) {
  FiscalNamespace ns;
  Signed doc = signedNFCe();
  const std::string answer = post(ns, kAutorizacao, batch(doc.xml));
  EXPECT_EQ(elementText(answer, "cStat"), "104") << answer;
  // Group 1 is the key, group 2 the 15-digit protocol and group 3 `digVal`, which must equal the
  // signed document's `DigestValue`.
  const std::regex prot(
      R"(<protNFe versao="4.00"><infProt><tpAmb>2</tpAmb><verAplic>[^<]+</verAplic><chNFe>(\d{44})</chNFe><dhRecbto>[^<]+</dhRecbto><nProt>(\d{15})</nProt><digVal>([^<]+)</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(answer, m, prot)) << answer;
  EXPECT_EQ(m[1], doc.key);
  EXPECT_EQ(m[3], elementText(doc.xml, "DigestValue"));
  const std::string nProt = m[2];

  // One journal entry per checked request, giving the schema used, the signature result and the
  // key.
  auto journal = ns.journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_TRUE(journal[0].accepted) << journal[0].checkMessage;
  EXPECT_EQ(journal[0].schema, "enviNFe_v4.00.xsd");
  EXPECT_EQ(journal[0].signature, "ok");
  EXPECT_EQ(journal[0].chave, doc.key);

  // The later consultation returns the same protocol, so the fake keeps authorisations between
  // services.
  const std::string later = post(ns, kConsulta, consulta(doc.key));
  EXPECT_EQ(elementText(later, "nProt"), nProt) << later;
  EXPECT_NE(later.find("<cStat>100</cStat>"), std::string::npos);
}

// A key is unknown (217) until its document is sent; sent again it is a duplicate (204,
// no protocol) and the consultation still reports the first protocol and digest.
TEST(FakeSefaz, AnUnknownKeyIs217AndASecondSendingIsADuplicate) {
  FiscalNamespace ns;
  Signed doc = signedNFCe();
  EXPECT_EQ(elementText(post(ns, kConsulta, consulta(doc.key)), "cStat"), "217");
  const std::string first = post(ns, kAutorizacao, batch(doc.xml));
  // The first sending's protocol, which the later consultation must still return.
  const std::string nProt = elementText(first, "nProt");
  ASSERT_EQ(nProt.size(), 15u) << first;
  const std::string again = post(ns, kAutorizacao, batch(doc.xml));
  EXPECT_NE(again.find("<chNFe>" + doc.key + "</chNFe>"), std::string::npos) << again;
  EXPECT_NE(again.find("<cStat>204</cStat><xMotivo>Rejeição: Duplicidade de NF-e</xMotivo></infProt>"),
            std::string::npos)
      << again;
  EXPECT_EQ(again.find("<nProt>"), std::string::npos);
  const std::string later = post(ns, kConsulta, consulta(doc.key));
  EXPECT_EQ(elementText(later, "nProt"), nProt) << later;
  EXPECT_EQ(elementText(later, "digVal"), elementText(doc.xml, "DigestValue"));
  EXPECT_NE(later.find("<cStat>100</cStat>"), std::string::npos);
}

// A slow authority holds a sending unprocessed: meanwhile the key is unknown (217) and a
// second sending is authorised, so the held one, taken up last, is the duplicate.
TEST(FakeSefaz, AHeldSendingIsProcessedWhenReleased) {
  // The release file and the held request live outside the namespace folder, so they do not
  // collide with `request.xml`.
  TempDir dir;
  const std::filesystem::path release = dir / "release";
  // The first authorisation is held until `release` exists; the second uses the default `{}`
  // behaviour.
  FiscalNamespace ns(R"({"services":{"autorizacao":[{"hold_until":")" + release.string() + R"("},{}]}})");
  Signed doc = signedNFCe();
  // Started without waiting; curl stays blocked while the fake holds the request.
  auto held = ns.start("/usr/bin/curl", postArgs(ns, kAutorizacao, batch(doc.xml), dir / "held.xml"));
  // Polls every 20 ms, for up to 60 s, for `release.held` beside the release path, which the test
  // takes as the sign that the request is being held.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(dir / "release.held") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(dir / "release.held"));
  // The held request is not journaled yet.
  EXPECT_TRUE(ns.journal().empty());
  EXPECT_EQ(elementText(post(ns, kConsulta, consulta(doc.key)), "cStat"), "217");
  const std::string second = post(ns, kAutorizacao, batch(doc.xml));
  EXPECT_NE(second.find("<cStat>100</cStat>"), std::string::npos) << second;
  // Creating the release file lets the held request go on to be processed.
  writeFile(release, "");
  const ProcessResult first = held->wait(std::chrono::seconds(60));
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.out.find("<cStat>204</cStat>"), std::string::npos) << first.out;
  EXPECT_EQ(first.out.find("<nProt>"), std::string::npos);
  const auto journal = ns.journal();
  // The journal follows processing order: the consultation, then both authorisations. The held one
  // comes last and is the duplicate.
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0].service, "consulta");
  EXPECT_EQ(journal[1].service + journal[2].service, "autorizacaoautorizacao");
  EXPECT_EQ(journal[2].chave, doc.key);
}

TEST(FakeSefaz, ChangedDocumentIsRefusedAtTheSignature) {
  FiscalNamespace ns;
  std::string xml = signedNFCe().xml;
  // The replacement keeps the document schema-valid but changes signed content, so the refusal
  // must come from the signature check. The original tag is 27 characters long.
  const size_t at = xml.find("<xProd>Produto CAFE</xProd>");
  ASSERT_NE(at, std::string::npos);
  xml.replace(at, 27, "<xProd>Produto CHA</xProd>");
  const std::string answer = post(ns, kAutorizacao, batch(xml));
  EXPECT_EQ(elementText(answer, "cStat"), "297") << answer;
  EXPECT_EQ(answer.find("protNFe"), std::string::npos);
  auto journal = ns.journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_FALSE(journal[0].accepted);
  EXPECT_EQ(journal[0].checkStage, "signature");
  EXPECT_EQ(journal[0].signature, "failed");
}

TEST(FakeSefaz, ReceiptPollingAndCancellationFollowTheScenario) {
  // The first authorisation answers 103 with a receipt number. The first poll answers 105, and the
  // second uses the default and delivers the result.
  FiscalNamespace ns(R"({"services":{
      "autorizacao":[{"cstat":"103","recibo":"351000000000777"}],
      "retorno":[{"cstat":"105"},{}]}})");
  Signed doc = signedNFCe();
  const std::string received = post(ns, kAutorizacao, batch(doc.xml));
  EXPECT_EQ(elementText(received, "cStat"), "103");
  EXPECT_EQ(elementText(received, "nRec"), "351000000000777");
  const std::string query = std::string("<consReciNFe xmlns=\"") + kNs +
                            "\" versao=\"4.00\"><tpAmb>2</tpAmb><nRec>351000000000777</nRec></consReciNFe>";
  // The first poll of the receipt returns 105 with no result yet.
  EXPECT_EQ(elementText(post(ns, kRetorno, query), "cStat"), "105");
  const std::string processed = post(ns, kRetorno, query);
  EXPECT_NE(processed.find("<cStat>104</cStat>"), std::string::npos) << processed;
  EXPECT_NE(processed.find("<chNFe>" + doc.key + "</chNFe>"), std::string::npos);
  EXPECT_NE(processed.find("<cStat>100</cStat>"), std::string::npos);

  // A successful event gives 128 for the batch and 135 for the event, with a 15-digit protocol.
  const std::string cancelled = post(ns, kEvento, cancellation(doc.key));
  EXPECT_NE(cancelled.find("<cStat>128</cStat>"), std::string::npos) << cancelled;
  EXPECT_NE(cancelled.find("<cStat>135</cStat>"), std::string::npos);
  const std::string eventProtocol = elementText(cancelled, "nProt");
  EXPECT_EQ(eventProtocol.size(), 15u);

  // After cancellation the consultation reports 101 and includes the event with its protocol.
  const std::string situation = post(ns, kConsulta, consulta(doc.key));
  EXPECT_NE(situation.find("<cStat>101</cStat>"), std::string::npos) << situation;
  EXPECT_NE(situation.find("<procEventoNFe versao=\"1.00\"><retEvento versao=\"1.00\">"), std::string::npos);
  EXPECT_NE(situation.find("<nProt>" + eventProtocol + "</nProt>"), std::string::npos);

  auto journal = ns.journal();
  // Five entries: authorisation, two polls, event, consultation; so index 3 is the event.
  ASSERT_EQ(journal.size(), 5u);
  for (const auto& e : journal) EXPECT_TRUE(e.accepted) << e.service << ": " << e.checkMessage;
  EXPECT_EQ(journal[3].schema, "envEventoCancNFe_v1.00.xsd");
  EXPECT_EQ(journal[3].signature, "ok");
}

// Numbers 15 to 20 of series 1, model 65, 2026, in SP, signed as the engine signs.
std::string voiding() {
  // Built from cUF 35, year 26, the CNPJ, model 65, series 001, first number 000000015 and last
  // number 000000020.
  const std::string id = "ID352611222333000181650010000000150000000" + std::string("20");
  const std::string content =
      "<tpAmb>2</tpAmb><xServ>INUTILIZAR</xServ><cUF>35</cUF><ano>26</ano><CNPJ>11222333000181</CNPJ><mod>65</mod>"
      "<serie>1</serie><nNFIni>15</nNFIni><nNFFin>20</nNFFin><xJust>Numeracao pulada por falha do sistema</xJust>";
  brantel::CertificateLoad load = brantel::loadLocalCertificate(certPath("a1-cn.pfx"), certPassword());
  const std::string canonical =
      std::string("<infInut xmlns=\"") + kNs + "\" Id=\"" + id + "\">" + content + "</infInut>";
  const std::string signature = brantel::signNFeInf(id, canonical, brantel::signingCertificate(load.certificate));
  return std::string("<inutNFe xmlns=\"") + kNs + "\" versao=\"4.00\"><infInut Id=\"" + id + "\">" + content +
         "</infInut>" + signature + "</inutNFe>";
}

TEST(FakeSefaz, SignedVoidingIsAnsweredFromTheScenario) {
  // The first voiding uses the default answer; the second gets the scenario's cStat 241.
  FiscalNamespace ns(R"({"services":{"inutilizacao":[{},{"cstat":"241"}]}})");
  const std::string voided = post(ns, kInutilizacao, voiding());
  // 102 with a 15-digit protocol; the answer echoes the requested range.
  EXPECT_EQ(elementText(voided, "cStat"), "102") << voided;
  EXPECT_EQ(elementText(voided, "nProt").size(), 15u);
  EXPECT_NE(voided.find("<ano>26</ano><CNPJ>11222333000181</CNPJ><mod>65</mod><serie>1</serie><nNFIni>15</nNFIni>"
                        "<nNFFin>20</nNFFin>"),
            std::string::npos);
  const std::string used = post(ns, kInutilizacao, voiding());
  EXPECT_EQ(elementText(used, "cStat"), "241");
  // The second answer carries no protocol.
  EXPECT_EQ(used.find("<nProt>"), std::string::npos);
  auto journal = ns.journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_TRUE(journal[0].accepted) << journal[0].checkMessage;
  EXPECT_EQ(journal[0].schema, "inutNFe_v4.00.xsd");
  EXPECT_EQ(journal[0].signature, "ok");
}

TEST(FakeSefaz, DocumentWithFractionalCentLinesPassesTheChecks) {
  // 57 lines of 0.333 kg at 12.99: the totals are the sums of the written item values.
  brantel::PrepareNFeRequest r = brantel::fixtures::sampleNFCe();
  r.itens.clear();
  for (int i = 1; i <= 57; ++i) r.itens.push_back(brantel::fixtures::sampleItem("G" + std::to_string(i), 0.333, 12.99));
  // Each line is 0.333 × 12.99 = 4.32567, written as 4.33. 57 × 4.33 = 246.81, while the unrounded
  // sum 246.563 would give 246.56.
  r.pagamentos = {brantel::fixtures::pay("01", 246.81)};
  Signed doc = signedNFCe(r);
  ASSERT_FALSE(doc.xml.empty());
  FiscalNamespace ns;
  EXPECT_NE(post(ns, kAutorizacao, batch(doc.xml)).find("<cStat>100</cStat>"), std::string::npos);
  auto journal = ns.journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_TRUE(journal[0].accepted) << journal[0].checkMessage;
  EXPECT_EQ(journal[0].signature, "ok");
}

TEST(FakeSefaz, NamespaceMapsEveryHostOfTheEngineTables) {
  const auto& hosts = officialSefazHosts();
  const std::set<std::string> mapped(hosts.begin(), hosts.end());
  const std::vector<std::string> authorisers = {
      "AM",   "BA",   "GO",      "MG",      "MS",      "MT",      "PE",      "PR",      "RS",       "SP",
      "SVRS", "SVAN", "AM-NFCE", "MS-NFCE", "MT-NFCE", "PR-NFCE", "SP-NFCE", "RS-NFCE", "SVRS-NFCE"};
  for (const std::string& a : authorisers) {
    for (const char* environment : {brantel::kProducao, brantel::kHomologacao}) {
      const std::string base = brantel::authorizerBaseAddress(a, environment);
      ASSERT_EQ(base.rfind("https://", 0), 0u) << a;
      EXPECT_TRUE(mapped.count(base.substr(8))) << base;
    }
  }
}

}  // namespace
