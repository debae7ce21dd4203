// The SOAP client: the envelope and headers on the wire, mutual TLS against a loopback
// peer, the failures, and the reading of the authorities' answers.
#include "fiscal_soap.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>
#include <thread>

#include "engine_json.h"
#include "fiscal_test_support.h"
#include "testkit/host_namespace.h"

namespace brantel {
namespace {

using fiscaltest::a1;
using fiscaltest::TlsPeer;
using velmora::testkit::EnvGuard;
using velmora::testkit::HostNamespace;
using velmora::testkit::sharedTestCerts;
using velmora::testkit::TestServer;

// Every post in the file uses this authorisation action; the expected Content-Type and SOAPAction
// headers are built from it.
const std::string kAction = soapAction("NFeAutorizacao4", "nfeAutorizacaoLote");
// A minimal payload that passes the local encoding check, so the exchanges actually reach the
// peer.
const std::string kPayload =
    R"(<enviNFe xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><idLote>1</idLote></enviNFe>)";

// Answers any POST under /ws/ with the given status and body. status and body are captured by
// value, so the handler outlives the caller's arguments.
void answerWith(TestServer& server, int status, std::string body) {
  server.route("POST", "/ws/.*", [status, body](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/soap+xml");
  });
}

// One successful exchange checked byte for byte: the query string leaves the target, the payload
// sits inside nfeDadosMsg in the service's wsdl namespace, the action appears in both headers, and
// the peer sees the A1 subject.
TEST(FiscalSoap, EnvelopeHeadersAndClientCertificateGoOutExactly) {
  TlsPeer peer;
  answerWith(peer.server, 200, "<r><cStat>103</cStat></r>");
  peer.server.start();

  SoapExchange sent =
      postFiscalSOAP(peer.server.url("/ws/NFeAutorizacao4.asmx?wsdl"), "NFeAutorizacao4", kAction, kPayload, a1());
  ASSERT_TRUE(sent.ok()) << sent.error;
  EXPECT_EQ(sent.httpStatus, 200);
  EXPECT_EQ(sent.body, "<r><cStat>103</cStat></r>");

  // Exactly one request reaches the peer: the exchange is not retried.
  const auto journal = peer.server.journal();
  ASSERT_EQ(journal.size(), 1u);
  const auto& request = journal[0];
  EXPECT_EQ(request.target, "/ws/NFeAutorizacao4.asmx");  // ?wsdl dropped
  EXPECT_EQ(request.body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap12:Envelope "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body><nfeDadosMsg "
            "xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeAutorizacao4\">" +
                kPayload + "</nfeDadosMsg></soap12:Body></soap12:Envelope>");
  EXPECT_EQ(request.header("Accept"), "application/soap+xml, application/xml, text/xml");
  EXPECT_EQ(request.header("Content-Type"),
            "application/soap+xml; charset=utf-8; "
            "action=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeAutorizacao4/nfeAutorizacaoLote\"");
  EXPECT_EQ(request.header("SOAPAction"),
            "\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeAutorizacao4/nfeAutorizacaoLote\"");
  EXPECT_EQ(request.header("User-Agent"), "Velmora-Brantel/16.9.2.2");
  // No Expect value reaches the peer, so the body is sent without waiting for an interim answer.
  EXPECT_EQ(request.header("Expect"), "");
  EXPECT_NE(request.clientSubject.find("EMPRESA TESTE:11222333000181"), std::string::npos) << request.clientSubject;
}

// Three routes: a 500 with a fault body, a 302 pointing to a second server, and a body above the
// read limit.
TEST(FiscalSoap, AnswersOutside2xxKeepBodyAndStatusAndRedirectsAreNotFollowed) {
  TlsPeer peer;
  // A second TLS server with the same chain. Its journal stays empty, which proves the 302 is
  // never followed and the client certificate is never offered there.
  TestServer elsewhere(TestServer::Tls{sharedTestCerts().serverChain, sharedTestCerts().serverKey, {}});
  elsewhere.route("POST", "/.*",
                  [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  elsewhere.route("GET", "/.*",
                  [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  elsewhere.start();
  peer.server.route("POST", "/ws/500", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("<soap:Fault><cStat>999</cStat></soap:Fault>", "application/soap+xml");
  });
  const std::string target = elsewhere.url("/took-the-certificate");
  peer.server.route("POST", "/ws/302", [target](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", target);
  });
  peer.server.route("POST", "/ws/big", [](const httplib::Request&, httplib::Response& res) {
    // 5 × 1024 × 1024 = 5,242,880 bytes, above kFiscalAnswerLimit (4,194,304). The body comes back
    // cut to exactly the limit, and the exchange still counts as ok with status 200.
    res.set_content(std::string(5 * 1024 * 1024, 'a'), "text/plain");
  });
  peer.server.start();

  SoapExchange failed = postFiscalSOAP(peer.server.url("/ws/500"), "NFeAutorizacao4", kAction, kPayload, a1());
  // The error carries the whole status line, reason phrase included, while the body is kept so the
  // fault's cStat 999 can still be read.
  EXPECT_EQ(failed.error, "SEFAZ retornou HTTP 500 Internal Server Error");
  EXPECT_EQ(failed.httpStatus, 500);
  EXPECT_EQ(parseFiscalResponse(failed.body).cStat, "999");

  SoapExchange moved = postFiscalSOAP(peer.server.url("/ws/302"), "NFeAutorizacao4", kAction, kPayload, a1());
  EXPECT_EQ(moved.error, "SEFAZ retornou HTTP 302 Found");
  EXPECT_EQ(moved.httpStatus, 302);
  EXPECT_TRUE(elsewhere.journal().empty());

  SoapExchange big = postFiscalSOAP(peer.server.url("/ws/big"), "NFeAutorizacao4", kAction, kPayload, a1());
  EXPECT_TRUE(big.ok()) << big.error;
  EXPECT_EQ(big.httpStatus, 200);
  EXPECT_EQ(big.body.size(), kFiscalAnswerLimit);
}

// Both handshake failures give the fixed transport prefix followed by a reason, no status, no
// body, and no request on the peer.
TEST(FiscalSoap, HandshakeFailuresAreSendingFailures) {
  TlsPeer peer;
  answerWith(peer.server, 200, "<r/>");
  peer.server.start();

  struct Case {
    const char* name;
    std::optional<std::string> bundle;
    bool withClientCertificate;
  };
  // The first case trusts the peer's CA but presents an empty LoadedCertificate, so the peer's
  // demand for a client certificate fails; the second presents A1 but trusts another CA, so the
  // server chain is refused.
  const std::vector<Case> cases = {
      {"no client certificate", sharedTestCerts().caCert.string(), false},
      {"server not trusted", sharedTestCerts().otherCaCert.string(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // FISCAL_CA_BUNDLE holds the case's bundle for this iteration only.
    EnvGuard bundle("FISCAL_CA_BUNDLE", c.bundle);
    const LoadedCertificate none;
    SoapExchange sent = postFiscalSOAP(peer.server.url("/ws/x"), "NFeAutorizacao4", kAction, kPayload,
                                       c.withClientCertificate ? a1() : none);
    // rfind with position 0 tests for a prefix, and the next line requires some reason text after
    // it.
    EXPECT_EQ(sent.error.rfind("falha TLS/HTTP com a SEFAZ: ", 0), 0u) << sent.error;
    EXPECT_GT(sent.error.size(), std::string("falha TLS/HTTP com a SEFAZ: ").size());
    EXPECT_EQ(sent.httpStatus, 0);
    EXPECT_TRUE(sent.body.empty());
  }
  // Neither case completed a request on the peer.
  EXPECT_TRUE(peer.server.journal().empty());

  // A bundle path that cannot be read yields an error that names the fiscal trust chain.
  EnvGuard missing("FISCAL_CA_BUNDLE", "/nonexistent/bundle.pem");
  SoapExchange unreadable = postFiscalSOAP(peer.server.url("/ws/x"), "NFeAutorizacao4", kAction, kPayload, a1());
  EXPECT_NE(unreadable.error.find("cadeia de confiança fiscal"), std::string::npos) << unreadable.error;
}

// A TCP socket listening on a free port of 127.0.0.1; nothing accepts on it unless a test
// does (the kernel still completes the connection, so a client then waits for its peer).
struct Listener {
  // fd stays -1 if socket fails; port is read back after binding.
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port is zero, so bind takes a free port that getsockname reports. Any failing step is
    // recorded as a test failure rather than thrown.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      ADD_FAILURE() << "loopback listener: " << std::strerror(errno);
    port = ntohs(address.sin_port);
  }
  // A temporary Listener closes at the end of its expression, which leaves a port that nothing
  // listens on.
  ~Listener() { ::close(fd); }
};

// Accepts one connection, reads the request until the client falls silent, and closes
// without a word.
void closeWithoutAnswer(int listener) {
  // The listener is blocking, so accept waits for the client's connection.
  const int peer = ::accept(listener, nullptr, nullptr);
  if (peer < 0) return;
  pollfd wait{peer, POLLIN, 0};
  char buffer[4096];
  // Reads until 300 ms pass without data, or until EOF or an error, so the whole request is
  // consumed before the close; the client then sees the connection end with no reply.
  while (::poll(&wait, 1, 300) > 0 && ::read(peer, buffer, sizeof buffer) > 0) {
  }
  ::close(peer);
}

// Each transport failure gives a fixed Portuguese message after the prefix, while libcurl's
// English text goes only to technical, in the shape of technicalLine; nothing is printed to
// stderr.
TEST(FiscalSoap, TransportFailuresSpeakPortugueseAndKeepLibcurlsTextApart) {
  // Inside a network of the test's own only the loopback exists, so a name outside its
  // hosts file cannot be resolved, at once and on any machine.
  HostNamespace ns({});
  // Inside enters the namespace for the rest of the test, so name resolution fails at once.
  HostNamespace::Inside inside(ns);
  TlsPeer peer;
  answerWith(peer.server, 200, "<r/>");
  // An answer that stops after its first piece, until the test lets it go.
  std::atomic<bool> release{false};
  // The first chunk "<r>" goes out at offset 0, so the status and headers are already sent. The
  // provider then waits up to 2000 × 5 ms = 10 s, or until release.
  peer.server.route("POST", "/parado", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/soap+xml", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("<r>", 3);
      for (int i = 0; i < 2000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sink.done();
      return true;
    });
  });
  peer.server.start();
  // kept is a copy of the shared limits, restored at the end. handshakeMs 400 makes the silent
  // listener time out in 0.4 s.
  const SoapTimeouts kept = soapTimeouts();
  soapTimeouts().handshakeMs = 400;

  struct Case {
    const char* name;
    std::function<std::string()> address;  // sets up the peer, gives the address
    std::string error;                     // the whole answer text
    std::string technical;                 // in libcurl's text, kept apart
  };
  // silent: the kernel completes the TCP connection but no one speaks TLS, so the handshake times
  // out. closing: accepted by the closer thread.
  Listener silent;
  Listener closing;
  std::thread closer;
  const std::string loopback = "127.0.0.1";
  const std::vector<Case> cases = {
      {"unknown host name", [] { return std::string("https://sem-endereco.fazenda.sp.gov.br/ws/x"); },
       "Não foi possível conectar a sem-endereco.fazenda.sp.gov.br: o nome do servidor não foi encontrado. "
       "Verifique o endereço e a internet.",
       "Could not resolve host: sem-endereco.fazenda.sp.gov.br"},
      {"closed port",
       [] {
         // The Listener is destroyed at the end of this statement, so connecting to its port is
         // refused.
         const int port = Listener().port;  // closed again at once
         return "https://127.0.0.1:" + std::to_string(port) + "/ws/x";
       },
       "Não foi possível conectar a 127.0.0.1: a conexão foi recusada ou o servidor está fora de alcance.",
       "Failed to connect to 127.0.0.1 port"},
      {"peer silent during the handshake",
       [&] { return "https://127.0.0.1:" + std::to_string(silent.port) + "/ws/x"; },
       "Tempo esgotado ao conectar a 127.0.0.1.", "SSL connection timeout"},
      {"peer closes without answering",
       [&] {
         // The closer thread is started while the address is built and joined after the post
         // returns.
         closer = std::thread(closeWithoutAnswer, closing.fd);
         // Plain http skips TLS, so the peer's close leaves libcurl with an empty reply.
         return "http://127.0.0.1:" + std::to_string(closing.port) + "/ws/x";
       },
       "O servidor 127.0.0.1 encerrou a conexão sem responder.", "Empty reply from server"},
      {"server certificate of a root nobody trusts",
       [&] {
         ::setenv("FISCAL_CA_BUNDLE", sharedTestCerts().otherCaCert.c_str(), 1);  // TlsPeer's guard restores it
         return peer.server.url("/ws/x");
       },
       "Conexão segura com 127.0.0.1 recusada: certificado autoassinado.",
       "SSL certificate problem: self-signed certificate in certificate chain"},
  };
  // Expected technical text: the address, libcurl's message, then "(libcurl <code>)".
  const std::regex technicalLine(R"(falha de comunicação com https?://[^ ]+/(ws/x|parado): .+ \(libcurl \d+\))");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string address = c.address();
    // Captured stderr must stay empty: no library text is printed during the exchange.
    testing::internal::CaptureStderr();
    const SoapExchange sent = postFiscalSOAP(address, "NFeAutorizacao4", kAction, kPayload, a1());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (closer.joinable()) closer.join();
    EXPECT_EQ(sent.error, "falha TLS/HTTP com a SEFAZ: " + c.error);
    EXPECT_EQ(sent.httpStatus, 0);
    EXPECT_TRUE(std::regex_match(sent.technical, technicalLine)) << sent.technical;
    EXPECT_NE(sent.technical.find(c.technical), std::string::npos) << sent.technical;
    // None of libcurl's English text leaks into the user-facing error.
    EXPECT_EQ(sent.error.find(c.technical), std::string::npos);
  }

  // Time runs out once the connection stood and the answer began: the exchange's time, not
  // the connection's; the answer's status is kept and nothing English reaches the error.
  ::setenv("FISCAL_CA_BUNDLE", sharedTestCerts().caCert.c_str(), 1);
  // The handshake still allows 400 ms, but the whole exchange now gets 600 ms. The stalled answer
  // needs up to 10 s, so the total limit fires after status 200 has arrived.
  soapTimeouts().totalMs = 600;
  testing::internal::CaptureStderr();
  const SoapExchange stalled = postFiscalSOAP(peer.server.url("/parado"), "NFeAutorizacao4", kAction, kPayload, a1());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Lets the provider finish, so the server thread is not left sleeping.
  release = true;
  EXPECT_EQ(stalled.error, "Tempo esgotado na comunicação com 127.0.0.1.");
  EXPECT_EQ(stalled.httpStatus, 200);
  EXPECT_TRUE(std::regex_match(stalled.technical, technicalLine)) << stalled.technical;
  EXPECT_NE(stalled.technical.find("Operation timed out after"), std::string::npos) << stalled.technical;
  soapTimeouts() = kept;
  // Only the stalled request reached the peer's journal; the untrusted-root case never completed
  // one.
  EXPECT_EQ(peer.server.journal().size(), 1u);
}

// A certificate whose subject is the dry-run name.
LoadedCertificate dryRunCertificate() {
  // A bare X509 holding only a subject CN of kA3DryRunCommonName, with no key; postFiscalSOAP
  // treats it as the dry run, as the test below shows.
  LoadedCertificate c;
  c.leaf.reset(X509_new());
  X509_NAME* name = X509_get_subject_name(c.leaf.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(kA3DryRunCommonName), -1,
                             -1, 0);
  return c;
}

// Each malformed payload is refused for both A1 and the dry run with status 0 and elapsedMs 0, so
// the local check runs before the dry-run answer and before any network use.
TEST(FiscalSoap, LocalRefusalsAndTheDryRunNeverTouchTheNetwork) {
  TlsPeer peer;
  answerWith(peer.server, 200, "<r/>");
  peer.server.start();
  const std::string url = peer.server.url("/ws/x");

  struct Case {
    const char* name;
    std::string payload;
    std::string error;  // prefix
  };
  // "\xC3" is a lone two-byte lead byte. "\xEF\xBF\xBD" is valid UTF-8 for U+FFFD, yet it is still
  // refused. &nbsp; is not one of XML's predefined entities.
  const std::vector<Case> cases = {
      {"invalid UTF-8", "<a>\xC3</a>", "XML com codificação inválida; nenhum documento transmitido."},
      {"replacement character", "<a>\xEF\xBF\xBD</a>", "XML com codificação inválida; nenhum documento transmitido."},
      {"mismatched tags", "<a><b></a>", "XML fiscal malformado: "},
      {"unknown entity", "<a>&nbsp;</a>", "XML fiscal malformado: "},
  };
  const LoadedCertificate dryRun = dryRunCertificate();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const LoadedCertificate* certificate : {&a1(), &dryRun}) {
      SoapExchange sent = postFiscalSOAP(url, "NFeAutorizacao4", kAction, c.payload, *certificate);
      EXPECT_EQ(sent.error.rfind(c.error, 0), 0u) << sent.error;
      EXPECT_EQ(sent.httpStatus, 0);
      EXPECT_EQ(sent.elapsedMs, 0);
    }
  }
  // Several top-level elements and an empty text pass the encoding check.
  EXPECT_FALSE(validateLocalFiscalEncoding("<a/><b/>"));
  EXPECT_FALSE(validateLocalFiscalEncoding(""));

  SoapExchange dry = postFiscalSOAP(url, "NFeAutorizacao4", kAction, "<a/>", dryRun);
  EXPECT_TRUE(dry.ok());
  EXPECT_EQ(dry.httpStatus, 200);
  // 108 is exactly the byte length of kDryRunAnswer, so the body is that fixed text.
  EXPECT_EQ(dry.body.size(), 108u);
  const FiscalAnswer answer = parseFiscalResponse(dry.body);
  EXPECT_EQ(answer.cStat, "999");
  EXPECT_EQ(answer.xMotivo, "A3_JOB_READY");
  // The dry run left the peer's journal empty.
  EXPECT_TRUE(peer.server.journal().empty());
}

TEST(FiscalSoap, ParsesAnswersByLocalName) {
  const std::string key = "35260311222333000181650010000000421000000420";
  {
    SCOPED_TRACE("synchronous authorisation");
    // The cStat and xMotivo of infProt (100) replace the batch's 104. protNFe is rebuilt with its
    // prefix dropped, a default namespace and versao, Id omitted, while the inner elements keep
    // ns2.
    const FiscalAnswer a = parseFiscalResponse(
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
        "<ns2:retEnviNFe xmlns:ns2=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><ns2:cStat>104</ns2:cStat>"
        "<ns2:xMotivo>Lote processado</ns2:xMotivo><ns2:protNFe versao=\"4.00\" Id=\"p1\"><ns2:infProt>"
        "<ns2:chNFe>" +
        key +
        "</ns2:chNFe><ns2:dhRecbto>2026-03-05T10:16:00-03:00</ns2:dhRecbto><ns2:nProt>135260000000001</ns2:nProt>"
        "<ns2:cStat>100</ns2:cStat><ns2:xMotivo>Autorizado o uso da NF-e</ns2:xMotivo></ns2:infProt></ns2:protNFe>"
        "</ns2:retEnviNFe></soap:Body></soap:Envelope>");
    EXPECT_EQ(a.cStat, "100");
    EXPECT_EQ(a.xMotivo, "Autorizado o uso da NF-e");
    EXPECT_EQ(a.nProt, "135260000000001");
    EXPECT_EQ(a.chNFe, key);
    EXPECT_EQ(a.dhRecbto, "2026-03-05T10:16:00-03:00");
    EXPECT_EQ(a.authCStat, "100");
    EXPECT_EQ(a.protNFe,
              "<protNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><ns2:infProt><ns2:chNFe>" + key +
                  "</ns2:chNFe><ns2:dhRecbto>2026-03-05T10:16:00-03:00</ns2:dhRecbto><ns2:nProt>135260000000001"
                  "</ns2:nProt><ns2:cStat>100</ns2:cStat><ns2:xMotivo>Autorizado o uso da NF-e</ns2:xMotivo>"
                  "</ns2:infProt></protNFe>");
    EXPECT_FALSE(a.cancelled);
  }
  {
    SCOPED_TRACE("values inside protNFe do not count in the first pass");
    // Outside protNFe the later cStat (104) wins over the earlier one, and an xMotivo after
    // protNFe still counts. A cStat under protNFe but not in infProt does not reach cStat, and the
    // rebuilt protNFe gets no versao because it had none.
    const FiscalAnswer a = parseFiscalResponse(
        "<r><cStat>103</cStat><nRec>351</nRec><cStat>104</cStat><protNFe><x><cStat>999</cStat>"
        "</x></protNFe>  <xMotivo>depois</xMotivo></r>");
    EXPECT_EQ(a.cStat, "104");
    EXPECT_EQ(a.nRec, "351");
    EXPECT_EQ(a.xMotivo, "depois");
    EXPECT_EQ(a.protNFe, "<protNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><x><cStat>999</cStat></x></protNFe>");
  }
  {
    SCOPED_TRACE("registered cancellation 155 over status 101");
    // Event 155, trimmed from " 155 ", sets cancelled, and the event's cStat, nProt and
    // dhRegEvento take the top-level fields; auth* keep the protocol's 111.
    const FiscalAnswer a = parseFiscalResponse(
        "<retConsSitNFe><cStat>101</cStat><xMotivo>Cancelamento homologado</xMotivo><protNFe versao=\"4.00\"><infProt>"
        "<chNFe>" +
        key +
        "</chNFe><nProt>111</nProt><cStat>100</cStat><xMotivo>Autorizado</xMotivo><dhRecbto>T1</dhRecbto></infProt>"
        "</protNFe><procEventoNFe><retEvento versao=\"1.00\"><infEvento><cStat> 155 </cStat><xMotivo>Fora de prazo"
        "</xMotivo><chNFe>" +
        key +
        "</chNFe><tpEvento>110111</tpEvento><dhRegEvento>T2</dhRegEvento><nProt>222</nProt></infEvento></retEvento>"
        "</procEventoNFe></retConsSitNFe>");
    EXPECT_TRUE(a.cancelled);
    EXPECT_EQ(a.cStat, "155");
    EXPECT_EQ(a.nProt, "222");
    EXPECT_EQ(a.dhRecbto, "T2");
    EXPECT_EQ(a.authNProt, "111");
    EXPECT_EQ(a.cancelNProt, "222");
  }
  {
    SCOPED_TRACE("rejected event 573");
    // The event's values replace the batch's 128 even for a rejection, but 573 leaves cancelled
    // false.
    const FiscalAnswer a = parseFiscalResponse(
        "<retEnvEvento><cStat>128</cStat><retEvento><infEvento><cStat>573</cStat><xMotivo>Duplicidade de evento"
        "</xMotivo><tpEvento>110111</tpEvento></infEvento></retEvento></retEnvEvento>");
    EXPECT_FALSE(a.cancelled);
    EXPECT_EQ(a.cStat, "573");
    EXPECT_EQ(a.xMotivo, "Duplicidade de evento");
  }
  {
    SCOPED_TRACE("a body cut inside an element keeps what came before");
    // A truncated body is not an error: the elements completed before the cut are kept.
    const FiscalAnswer a = parseFiscalResponse("<r><cStat>103</cStat><nRec>3510</nRec><xMot");
    EXPECT_EQ(a.cStat, "103");
    EXPECT_EQ(a.nRec, "3510");
  }
  {
    SCOPED_TRACE("not XML");
    // An HTML page with unclosed tags gives no cStat and no protNFe.
    const FiscalAnswer a = parseFiscalResponse("<html><body>Service Unavailable<br></body>");
    EXPECT_TRUE(a.cStat.empty());
    EXPECT_TRUE(a.protNFe.empty());
  }
}

// Nesting is bounded: a protocol or an event 40,000 deep is refused as a whole (read
// recursively it would end the process); 64 levels are read.
TEST(FiscalSoap, AnAnswerNestedTooDeeplyIsNotRead) {
  // Wraps inner in depth levels of <a>.
  auto nested = [](int depth, const std::string& inner) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += "<a>";
    out += inner;
    for (int i = 0; i < depth; ++i) out += "</a>";
    return out;
  };
  for (const char* element : {"protNFe", "retEvento"}) {
    SCOPED_TRACE(element);
    const std::string open = std::string("<") + element + ">", close = std::string("</") + element + ">";
    // 40,000 levels inside protNFe or retEvento: the whole answer is refused, and even the cStat
    // 100 read before them comes back empty.
    const FiscalAnswer deep = parseFiscalResponse("<r><cStat>100</cStat>" + open + nested(40'000, "") + close + "</r>");
    EXPECT_EQ(deep.error, "resposta da SEFAZ ilegível: XML com mais de 64 níveis de elementos");
    EXPECT_TRUE(deep.cStat.empty());
    EXPECT_TRUE(deep.protNFe.empty());
  }
  // Exactly 64 levels: r, protNFe, infProt, 60 more and x; one more is too many.
  auto withDepth = [&](int levels) {
    return parseFiscalResponse("<r><protNFe><infProt><nProt>1</nProt><cStat>100</cStat>" +
                               nested(levels - 4, "<x>1</x>") + "</infProt></protNFe></r>");
  };
  const FiscalAnswer deepest = withDepth(64);
  EXPECT_EQ(deepest.error, "");
  EXPECT_EQ(deepest.authCStat, "100");
  EXPECT_EQ(deepest.authNProt, "1");
  EXPECT_FALSE(withDepth(65).error.empty());

  // The error reaches the exchange, which had none; an exchange error stays first.
  SoapExchange exchange;
  // r plus 100 levels is 101, over the limit. readFiscalAnswer copies the parse error into the
  // exchange, which had no error, so both texts are equal.
  exchange.body = "<r>" + nested(100, "") + "</r>";
  EXPECT_EQ(readFiscalAnswer(exchange).error, exchange.error);
  EXPECT_FALSE(exchange.ok());
  // An exchange error that is already present is kept in place of the parse error.
  exchange.error = "SEFAZ retornou HTTP 500 Internal Server Error";
  readFiscalAnswer(exchange);
  EXPECT_EQ(exchange.error, "SEFAZ retornou HTTP 500 Internal Server Error");
}

TEST(FiscalSoap, TextHelpersAndTheResultRecord) {
  // A declaration after leading whitespace is removed along with the whitespace; one without "?>"
  // stays in place and is only trimmed.
  EXPECT_EQ(stripXMLDeclaration("\n\n  <?xml version=\"1.0\"?>\n<NFe/>  "), "<NFe/>");
  EXPECT_EQ(stripXMLDeclaration("  <?xml version=\"1.0\" <NFe/> "), "<?xml version=\"1.0\" <NFe/>");
  EXPECT_EQ(stripXMLDeclaration(" <NFe/> "), "<NFe/>");
  // Entries are trimmed, and the first one with content is returned trimmed.
  EXPECT_EQ(firstNonEmpty({"  ", "", " b ", "c"}), "b");
  EXPECT_EQ(firstNonEmpty({" ", ""}), "");

  // A default record encodes only ok, ambiente, endpoint, http_status, xsd_validado and
  // elapsed_ms; fiscalOperationTemplate adds schema_referencia.
  FiscalOperationResponse empty;
  EXPECT_EQ(encodeJson(toJson(encodeRecord(empty))),
            R"({"ok":false,"ambiente":"","endpoint":"","http_status":0,"xsd_validado":false,"elapsed_ms":0})");
  FiscalOperationResponse filled = fiscalOperationTemplate();
  filled.ok = filled.autorizada = true;
  filled.cstat = "100";
  filled.recibo = "1";
  EXPECT_EQ(encodeJson(toJson(encodeRecord(filled))),
            R"({"ok":true,"autorizada":true,"ambiente":"","endpoint":"","http_status":0,"cstat":"100","recibo":"1",)"
            R"("schema_referencia":"Schemas XML NF-e 010e v1.02 - publicado em 10/07/2026","xsd_validado":false,)"
            R"("elapsed_ms":0})");
}

}  // namespace
}  // namespace brantel
