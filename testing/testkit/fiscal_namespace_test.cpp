// The fiscal test namespace with the fake tax authority, driven with the curl program
// from inside the namespace, as the engine will reach it: official host names, port 443,
// mutual TLS with the engine's test certificate.
#include "testkit/fiscal_namespace.h"

#include <gtest/gtest.h>

#include "testkit/test_certs.h"

using namespace velmora::testkit;

namespace {

// This namespace is used for the SOAP actions, for the wsdl namespace of nfeDadosMsg and for the
// payload roots.
constexpr const char* kNfeNs = "http://www.portalfiscal.inf.br/nfe";
constexpr const char* kStatusUrl = "https://homologacao.nfce.fazenda.sp.gov.br/ws/NFeStatusServico4.asmx";
constexpr const char* kConsultaUrl = "https://homologacao.nfce.fazenda.sp.gov.br/ws/NFeConsultaProtocolo4.asmx";

// For example, action("NFeStatusServico4", "nfeStatusServicoNF") gives kNfeNs +
// "/wsdl/NFeStatusServico4/nfeStatusServicoNF". The fake checks it against the service named by
// the path.
std::string action(const std::string& service, const std::string& operation) {
  return std::string(kNfeNs) + "/wsdl/" + service + "/" + operation;
}

// The soap12 flag chooses both the prefix and the envelope namespace. The payload is wrapped
// unchanged inside nfeDadosMsg, which is why the journal's payload can be compared with
// statusPayload() verbatim.
std::string envelope(bool soap12, const std::string& service, const std::string& payload) {
  const std::string p = soap12 ? "soap12" : "soap";
  const std::string ns =
      soap12 ? "http://www.w3.org/2003/05/soap-envelope" : "http://schemas.xmlsoap.org/soap/envelope/";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + p +
         ":Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:" +
         p + "=\"" + ns + "\"><" + p + ":Body><nfeDadosMsg xmlns=\"" + kNfeNs + "/wsdl/" + service + "\">" + payload +
         "</nfeDadosMsg></" + p + ":Body></" + p + ":Envelope>";
}

// tpAmb defaults to "2"; a value such as "7" makes the payload fail the fake's schema check.
std::string statusPayload(const std::string& tpAmb = "2") {
  return std::string("<consStatServ xmlns=\"") + kNfeNs + "\" versao=\"4.00\"><tpAmb>" + tpAmb +
         "</tpAmb><cUF>35</cUF><xServ>STATUS</xServ></consStatServ>";
}

// The defaults are a SOAP 1.2 status request to the homologation status URL with the client
// certificate. Each test changes only the fields it needs.
struct Post {
  std::string url = kStatusUrl;
  std::string body = envelope(true, "NFeStatusServico4", statusPayload());
  bool soap12 = true;
  std::string action = ::action("NFeStatusServico4", "nfeStatusServicoNF");
  bool clientCertificate = true;
};

// curl inside the namespace; the answer's body on stdout and, on the last line, the HTTP status.
ProcessResult post(FiscalNamespace& ns, const Post& p) {
  // Every call overwrites request.xml, which curl reads with --data-binary @file.
  writeFile(ns.folder() / "request.xml", p.body);
  // `--noproxy *` stops proxy settings from reaching the request. `-w "\n%{http_code}"` appends a
  // newline and the status code, which httpCode() splits off.
  std::vector<std::string> args = {"-sS",
                                   "--noproxy",
                                   "*",
                                   "--cacert",
                                   ns.caBundle().string(),
                                   "--data-binary",
                                   "@" + (ns.folder() / "request.xml").string(),
                                   "-w",
                                   "\n%{http_code}",
                                   "--max-time",
                                   "60"};
  // SOAP 1.2 carries the action as a parameter of Content-Type. SOAP 1.1 uses a separate, quoted
  // SOAPAction header, and the journal keeps those quotes.
  if (p.soap12) {
    args.insert(args.end(), {"-H", "Content-Type: application/soap+xml; charset=utf-8; action=\"" + p.action + "\""});
  } else {
    args.insert(args.end(), {"-H", "Content-Type: text/xml; charset=utf-8", "-H", "SOAPAction: \"" + p.action + "\""});
  }
  // This is the engine's test certificate. Without it the fake's mutual TLS refuses the handshake.
  if (p.clientCertificate) {
    args.insert(args.end(), {"--cert", (sharedEngineCerts() / "a1-cn.pem").string(), "--key",
                             (sharedEngineCerts() / "a1-cn.key").string()});
  }
  args.push_back(p.url);
  return ns.run("/usr/bin/curl", args);
}

// Takes the text after the last newline, so "...</soap12:Envelope>\n200" gives "200". With no
// newline at all, npos + 1 wraps to 0 and the whole output is returned.
std::string httpCode(const ProcessResult& r) { return r.out.substr(r.out.rfind('\n') + 1); }

// A single default request: checks the fake's answer and every journal field it records about the
// client and the payload.
TEST(FiscalNamespace, FakeAnswersOverMutualTlsAtTheOfficialHostAndJournalsTheClient) {
  FiscalNamespace ns;
  ProcessResult r = post(ns, {});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(httpCode(r), "200");
  EXPECT_NE(r.out.find("<cStat>107</cStat>"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"),
            std::string::npos);

  auto journal = ns.journal();
  ASSERT_EQ(journal.size(), 1u);
  const FakeSefazExchange& e = journal[0];
  EXPECT_EQ(e.method, "POST");
  EXPECT_EQ(e.path, "/ws/NFeStatusServico4.asmx");
  EXPECT_EQ(e.header("host"), "homologacao.nfce.fazenda.sp.gov.br");
  EXPECT_EQ(e.service, "status");
  EXPECT_EQ(e.soapVersion, "1.2");
  EXPECT_EQ(e.soapAction, action("NFeStatusServico4", "nfeStatusServicoNF"));
  // The fake reports the subject of a1-cn.pem in this form.
  EXPECT_EQ(e.clientSubject, "CN=EMPRESA TESTE:11222333000181,OU=07349478000122,OU=RFB e-CNPJ A1,O=ICP-Brasil,C=BR");
  EXPECT_EQ(e.payloadRoot, "consStatServ");
  EXPECT_EQ(e.payload, statusPayload());
  EXPECT_TRUE(e.accepted) << e.checkMessage;
  EXPECT_EQ(e.schema, "consStatServ_v4.00.xsd");
  EXPECT_EQ(e.answerStatus, 200);
  EXPECT_EQ(e.answerCStat, "107");

  // Only the loopback exists in there: the world is out of reach.
  ProcessResult outside = ns.run("/usr/bin/curl", {"-sS", "--noproxy", "*", "--max-time", "20", "http://192.0.2.1/"});
  // The namespace has no route beyond the loopback, so curl must fail.
  EXPECT_NE(outside.exitCode, 0);
}

TEST(FiscalNamespace, HandshakeWithoutClientCertificateFailsAndNothingIsJournalled) {
  FiscalNamespace ns;
  Post p;
  p.clientCertificate = false;
  ProcessResult r = post(ns, p);
  // The handshake fails before any HTTP request, so the fake has nothing to journal.
  EXPECT_NE(r.exitCode, 0) << r.out;
  // A later exchange with the certificate is the only one journalled.
  ASSERT_EQ(post(ns, {}).exitCode, 0);
  // A count of 1 shows that the refused handshake left no entry.
  EXPECT_EQ(ns.journal().size(), 1u);
}

// Three requests, each refused at a different check, are journalled in order with accepted false
// and the stage that refused them.
TEST(FiscalNamespace, PayloadsThatFailTheFakesChecksAreJournalledAsRefused) {
  FiscalNamespace ns;
  // tpAmb 7 does not exist in the schema.
  Post badSchema;
  badSchema.body = envelope(true, "NFeStatusServico4", statusPayload("7"));
  ProcessResult r = post(ns, badSchema);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("<cStat>215</cStat>"), std::string::npos) << r.out;

  // A SOAP action of another service.
  Post wrongAction;
  wrongAction.action = action("NFeConsultaProtocolo4", "nfeConsultaNF");
  r = post(ns, wrongAction);
  // A mismatched action is answered with HTTP 500, not with a cStat.
  EXPECT_EQ(httpCode(r), "500");

  // An unsigned cancellation event.
  Post unsigned_;
  unsigned_.url = "https://homologacao.nfce.fazenda.sp.gov.br/ws/NFeRecepcaoEvento4.asmx";
  unsigned_.action = action("NFeRecepcaoEvento4", "nfeRecepcaoEvento");
  unsigned_.body =
      envelope(true, "NFeRecepcaoEvento4",
               std::string("<envEvento xmlns=\"") + kNfeNs + "\" versao=\"1.00\"><idLote>1</idLote></envEvento>");
  r = post(ns, unsigned_);
  // The unsigned event is still answered with HTTP 200; its refusal shows only in the journal.
  EXPECT_EQ(httpCode(r), "200");

  auto journal = ns.journal();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_FALSE(journal[0].accepted);
  EXPECT_EQ(journal[0].checkStage, "schema");
  EXPECT_NE(journal[0].checkMessage.find("tpAmb"), std::string::npos) << journal[0].checkMessage;
  EXPECT_EQ(journal[0].answerCStat, "215");
  EXPECT_FALSE(journal[1].accepted);
  EXPECT_EQ(journal[1].checkStage, "action");
  EXPECT_EQ(journal[1].answerStatus, 500);
  EXPECT_FALSE(journal[2].accepted);
  EXPECT_EQ(journal[2].service, "evento");
  EXPECT_EQ(journal[2].checkStage, "schema");  // the schema comes before the signature
}

// Each request takes the next step, "times" repeats a step, and the last step answers all further
// requests. The six requests get: 500 fault, 108, 108, 503 html, padded 107, 107.
TEST(FiscalNamespace, ScenarioStepsAnswerInOrderInEitherSoapVersion) {
  FiscalNamespace ns(R"({"services":{"status":[
      {"http_status":500,"fault":"Erro interno"},
      {"cstat":"108","times":2},
      {"html":true,"http_status":503},
      {"cstat":"107","pad_bytes":2000000}]}})");
  ProcessResult r = post(ns, {});
  EXPECT_EQ(httpCode(r), "500");
  EXPECT_NE(r.out.find("<soap:Text xml:lang=\"pt-BR\">Erro interno</soap:Text>"), std::string::npos) << r.out;
  // A fault answer carries no cStat at all.
  EXPECT_EQ(r.out.find("cStat"), std::string::npos);

  Post soap11;
  soap11.soap12 = false;
  soap11.body = envelope(false, "NFeStatusServico4", statusPayload());
  r = post(ns, soap11);
  EXPECT_EQ(httpCode(r), "200");
  EXPECT_NE(r.out.find("<cStat>108</cStat>"), std::string::npos);
  // The answer's envelope follows the request's SOAP version, here 1.1.
  EXPECT_NE(r.out.find("xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""), std::string::npos);
  EXPECT_NE(post(ns, {}).out.find("<cStat>108</cStat>"), std::string::npos);

  r = post(ns, {});
  EXPECT_EQ(httpCode(r), "503");
  EXPECT_NE(r.out.find("<html>"), std::string::npos);

  r = post(ns, {});
  // pad_bytes is 2000000, so the body is at least that long.
  EXPECT_GE(r.out.size(), 2000000u);
  EXPECT_LT(r.out.find("<cStat>107</cStat>"), 1000u);                         // the values come before the padding
  EXPECT_NE(post(ns, {}).out.find("<cStat>107</cStat>"), std::string::npos);  // the last step stays

  auto journal = ns.journal();
  ASSERT_EQ(journal.size(), 6u);
  EXPECT_EQ(journal[1].soapVersion, "1.1");
  EXPECT_EQ(journal[1].header("SOAPAction"), "\"" + action("NFeStatusServico4", "nfeStatusServicoNF") + "\"");
  // The output is the body, plus "\n" and "200" from -w, which is 4 bytes, so answerBytes equals
  // the body's length.
  EXPECT_EQ(journal[4].answerBytes, r.out.size() - 4);  // without curl's status line
  // The journal keeps at most 65536 bytes of the body.
  EXPECT_LE(journal[4].answerBody.size(), 65536u);
}

// curl is not given -L, so it only reports the 302 and never contacts the second host.
TEST(FiscalNamespace, RedirectToTheSecondListenerIsOnlyAnAnswer) {
  FiscalNamespaceOptions options;
  options.main.scenario = std::string(R"({"services":{"status":[{"http_status":302,"location":"https://)") +
                          kSecondSefazHost + R"(/ws/NFeStatusServico4.asmx"}]}})";
  // Default fields: scenario "{}", port 443, and kSecondSefazAddress as the address.
  options.second = FakeSefazListener{};
  FiscalNamespace ns(options);
  ProcessResult r = post(ns, {});
  EXPECT_EQ(httpCode(r), "302");
  auto main = ns.journal(0);
  ASSERT_EQ(main.size(), 1u);
  EXPECT_EQ(main[0].answerHeaders["Location"],
            std::string("https://") + kSecondSefazHost + "/ws/NFeStatusServico4.asmx");
  // The redirect was not followed, so the second journal stays empty.
  EXPECT_TRUE(ns.journal(1).empty());

  // The second listener is there and answers its own scenario.
  Post direct;
  direct.url = std::string("https://") + kSecondSefazHost + "/ws/NFeStatusServico4.asmx";
  r = post(ns, direct);
  // The second listener answers its empty scenario with HTTP 200.
  EXPECT_EQ(httpCode(r), "200");
  auto second = ns.journal(1);
  ASSERT_EQ(second.size(), 1u);
  // The listener field is "address:port".
  EXPECT_EQ(second[0].listener, std::string(kSecondSefazAddress) + ":443");
}

TEST(FiscalNamespace, WithheldAnswerIsJournalledAndNeverSent) {
  FiscalNamespace ns(R"({"services":{"consulta":[{"withhold":true},{"cstat":"217"}]}})");
  // The journal's chave must equal this 44-digit key taken from chNFe.
  const std::string key = "35261211222333000181650010000000421000000420";
  Post p;
  p.url = kConsultaUrl;
  p.action = action("NFeConsultaProtocolo4", "nfeConsultaNF");
  p.body = envelope(true, "NFeConsultaProtocolo4",
                    std::string("<consSitNFe xmlns=\"") + kNfeNs +
                        "\" versao=\"4.00\"><tpAmb>2</tpAmb><xServ>CONSULTAR</xServ><chNFe>" + key +
                        "</chNFe></consSitNFe>");
  // The body goes to its own file, apart from request.xml, which post() writes.
  writeFile(ns.folder() / "consulta.xml", p.body);
  // start() returns at once. This curl has no --max-time, so it waits until it is killed.
  auto waiting =
      ns.start("/usr/bin/curl",
               {"-sS", "--noproxy", "*", "--cacert", ns.caBundle().string(), "--cert",
                (sharedEngineCerts() / "a1-cn.pem").string(), "--key", (sharedEngineCerts() / "a1-cn.key").string(),
                "-H", "Content-Type: application/soap+xml; charset=utf-8; action=\"" + p.action + "\"", "--data-binary",
                "@" + (ns.folder() / "consulta.xml").string(), p.url});
  // The withheld request is journalled although no answer is ever sent.
  auto journal = ns.waitForJournal(1);
  EXPECT_TRUE(journal[0].withheld);
  EXPECT_EQ(journal[0].chave, key);
  // The next exchange is answered while the first still waits.
  ProcessResult next = post(ns, p);
  EXPECT_NE(next.out.find("<cStat>217</cStat>"), std::string::npos) << next.out;
  // kill() defaults to SIGKILL; wait() then collects the result.
  waiting->kill();
  ProcessResult killed = waiting->wait();
  EXPECT_EQ(killed.signal, SIGKILL);
  // Nothing was ever sent, so curl printed nothing.
  EXPECT_EQ(killed.out, "");
}

// runProcess runs curl outside any namespace. The URL names localhost on the fake's free port.
TEST(LoopbackFakeSefaz, AnswersOnAFreePortOfTheLoopback) {
  LoopbackFakeSefaz fake(R"({"services":{"status":[{"cstat":"109"}]}})");
  writeFile(fake.folder() / "request.xml", envelope(true, "NFeStatusServico4", statusPayload()));
  ProcessResult r = runProcess(
      "/usr/bin/curl",
      {"-sS", "--noproxy", "*", "--max-time", "60", "--cacert", fake.caBundle().string(), "--cert",
       (sharedEngineCerts() / "a1-cn.pem").string(), "--key", (sharedEngineCerts() / "a1-cn.key").string(), "-H",
       "Content-Type: application/soap+xml; charset=utf-8; action=\"" +
           action("NFeStatusServico4", "nfeStatusServicoNF") + "\"",
       "--data-binary", "@" + (fake.folder() / "request.xml").string(), fake.url("/ws/NFeStatusServico4.asmx")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("<cStat>109</cStat>"), std::string::npos) << r.out;
  auto journal = fake.waitForJournal(1);
  // The journal names the loopback address and the port the fake was given.
  EXPECT_EQ(journal[0].listener, "127.0.0.1:" + std::to_string(fake.port()));
  EXPECT_TRUE(journal[0].accepted);
}

}  // namespace
