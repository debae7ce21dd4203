// The status query: its two envelopes, the reading of its answers and one exchange over
// mutual TLS against a loopback peer (redirects only to the same host).
#include "fiscal_status.h"

#include <gtest/gtest.h>

#include "fiscal_test_support.h"

namespace brantel {
namespace {

using fiscaltest::a1;
using fiscaltest::TlsPeer;
using velmora::testkit::sharedTestCerts;
using velmora::testkit::TestServer;

// Builds both envelopes for São Paulo (35) in the homologation environment and compares them byte
// for byte, so any change to a namespace, prefix or the order of tpAmb, cUF and xServ shows up
// here.
TEST(StatusService, EnvelopesOfBothSoapVersions) {
  const std::string payload =
      "<nfeDadosMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4\"><consStatServ "
      "xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2</tpAmb><cUF>35</cUF><xServ>STATUS</xServ>"
      "</consStatServ></nfeDadosMsg>";
  EXPECT_EQ(statusSOAP12("35", "homologacao"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap12:Envelope "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body>" +
                payload + "</soap12:Body></soap12:Envelope>");
  EXPECT_EQ(statusSOAP11("35", "homologacao"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" +
                payload + "</soap:Body></soap:Envelope>");
  // The environment name maps to tpAmb: "homologacao" gives 2 above and "producao" gives 1 here.
  EXPECT_NE(statusSOAP11("43", "producao").find("<tpAmb>1</tpAmb><cUF>43</cUF>"), std::string::npos);
}

// The answer carries cStat twice (107, then 108) and the test expects 107, so the reader keeps the
// first value of each name and ignores the later ones.
TEST(StatusService, ReadsTheFirstValueOfEachName) {
  const StatusServiceResponse r = parseStatusXML(
      "<s:Envelope xmlns:s=\"x\"><s:Body><retConsStatServ versao=\"4.00\"><verAplic>SP_NFCE</verAplic>"
      "<cStat>107</cStat><xMotivo>Serviço em Operação</xMotivo><cStat>108</cStat><dhRecbto>2026-03-05T10:00:00-03:00"
      "</dhRecbto><tMed>1</tMed><xObs> obs </xObs><versao>4.00</versao></retConsStatServ></s:Body></s:Envelope>");
  EXPECT_EQ(r.cstat, "107");
  EXPECT_EQ(r.xmotivo, "Serviço em Operação");
  EXPECT_EQ(r.ver_aplic, "SP_NFCE");
  EXPECT_EQ(r.dh_recbto, "2026-03-05T10:00:00-03:00");
  EXPECT_EQ(r.tmed, "1");
  // The text inside xObs has spaces on both sides, and the expected value shows that values are
  // trimmed.
  EXPECT_EQ(r.xobs, "obs");
  EXPECT_EQ(r.versao, "4.00");

  // A SOAP 1.2 fault has no cStat, so cstat stays empty while the Reason/Text is taken as xmotivo.
  const StatusServiceResponse fault = parseStatusXML(
      "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body><env:Fault><env:Reason>"
      "<env:Text xml:lang=\"pt\">Servidor indisponível</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>");
  EXPECT_EQ(fault.cstat, "");
  EXPECT_EQ(fault.xmotivo, "Servidor indisponível");
  // A SOAP 1.1 fault gives its faultstring as xmotivo in the same way.
  EXPECT_EQ(parseStatusXML("<Fault><faultstring>Falhou</faultstring></Fault>").xmotivo, "Falhou");
  // The XML is cut off after cStat, and the value is still read: a broken document yields whatever
  // came before the break.
  EXPECT_EQ(parseStatusXML("<r><cStat>109</cStat><x").cstat, "109");
}

TEST(StatusService, ExchangeOverMutualTls) {
  TlsPeer peer;
  // A second TLS server whose origin differs from the peer's, so the "/other-host" redirect has a
  // live target; its journal staying empty at the end shows that it was never contacted.
  TestServer elsewhere(TestServer::Tls{sharedTestCerts().serverChain, sharedTestCerts().serverKey, {}});
  elsewhere.route("POST", "/.*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<cStat>107</cStat>", "text/xml");
  });
  elsewhere.start();
  const std::string off = elsewhere.url("/ws/status");
  peer.server.route("POST", "/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<retConsStatServ><cStat>107</cStat><xMotivo>Em operação</xMotivo></retConsStatServ>",
                    "application/soap+xml");
  });
  peer.server.route("POST", "/ok500", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("<retConsStatServ><cStat>107</cStat></retConsStatServ>", "application/soap+xml");
  });
  peer.server.route("POST", "/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  peer.server.route("POST", "/same-host", [&peer](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", peer.server.url("/ok"));
  });
  peer.server.route("POST", "/other-host", [off](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", off);
  });
  peer.server.route("POST", "/big", [](const httplib::Request&, httplib::Response& res) {
    // A body of more than 2 MiB, over kStatusAnswerLimit (1 MiB): the answer is cut, the cStat
    // kept before the cut is still read, and the exchange is not ok.
    res.set_content("<r><cStat>108</cStat>" + std::string(2 * 1024 * 1024, ' ') + "</r>", "text/xml");
  });
  peer.server.start();

  struct Case {
    const char* path;
    bool ok;
    int status;
    const char* cstat;
    const char* xmotivo;
  };
  // HTTP errors and a refused redirect still count as an answer: the exchange error stays empty,
  // response.ok is false and, when the body has no xMotivo, xmotivo is filled from the status
  // line, as in "HTTP 500 Internal Server Error".
  const std::vector<Case> cases = {
      {"/ok", true, 200, "107", "Em operação"},
      {"/ok500", false, 500, "107", "HTTP 500 Internal Server Error"},
      {"/missing", false, 404, "", "HTTP 404 Not Found"},
      {"/same-host", true, 200, "107", "Em operação"},
      {"/other-host", false, 302, "", "HTTP 302 Found"},
      {"/big", false, 200, "108", ""},
  };
  const std::string request = statusSOAP12("35", "homologacao");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    StatusExchange r = doStatusRequest(peer.server.url(c.path), request, true, a1());
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.response.ok, c.ok);
    EXPECT_EQ(r.response.http_status, c.status);
    EXPECT_EQ(r.response.cstat, c.cstat);
    EXPECT_EQ(r.response.xmotivo, c.xmotivo);
  }
  EXPECT_TRUE(elsewhere.journal().empty());

  const auto journal = peer.server.journal();
  // journal[0] is the first case ("/ok"), so it shows the headers and body of a SOAP 1.2 post.
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal[0].header("Content-Type"),
            "application/soap+xml; charset=utf-8; "
            "action=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4/nfeStatusServicoNF\"");
  EXPECT_EQ(journal[0].header("Accept"), "application/soap+xml, application/xml, text/xml, */*");
  EXPECT_EQ(journal[0].header("User-Agent"), "Velmora-Brantel/16.9.10.16");
  EXPECT_EQ(journal[0].body, request);
  // The peer saw the subject of the A1 client certificate, which proves that the certificate was
  // presented in the handshake.
  EXPECT_NE(journal[0].clientSubject.find("EMPRESA TESTE:11222333000181"), std::string::npos);

  StatusExchange soap11 = doStatusRequest(peer.server.url("/ok"), statusSOAP11("35", "homologacao"), false, a1());
  EXPECT_TRUE(soap11.response.ok);
  const auto last = peer.server.journal().back();
  // With SOAP 1.1 the action moves from the Content-Type parameter into a quoted SOAPAction
  // header.
  EXPECT_EQ(last.header("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(last.header("SOAPAction"),
            "\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4/nfeStatusServicoNF\"");

  // An empty certificate presents no client certificate, and the peer, which requires one, refuses
  // the handshake: this is a transport failure with no HTTP status.
  const LoadedCertificate none;
  StatusExchange refused = doStatusRequest(peer.server.url("/ok"), request, true, none);
  EXPECT_EQ(refused.error.rfind("falha TLS/HTTP com a SEFAZ: ", 0), 0u) << refused.error;
  EXPECT_EQ(refused.response.http_status, 0);
}

TEST(StatusService, OriginOfAnAddress) {
  // Scheme and host are lower-cased and the path and query are dropped; an explicit port is kept,
  // while an address with user info or with no scheme and host gives an empty origin.
  EXPECT_EQ(addressOrigin("HTTPS://Nfce.Fazenda.SP.gov.br/ws/x.asmx?a=1"), "https://nfce.fazenda.sp.gov.br");
  EXPECT_EQ(addressOrigin("https://host:8443"), "https://host:8443");
  EXPECT_EQ(addressOrigin("https://user@host/x"), "");
  EXPECT_EQ(addressOrigin("/relative"), "");
}

}  // namespace
}  // namespace brantel
