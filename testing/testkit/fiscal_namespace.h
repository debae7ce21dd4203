#pragma once
// A private network for one test of the engine's tax-authority client: a HostNamespace
// (testkit/host_namespace.h: a new network and mount namespace with only the loopback up
// and a hosts file) that maps the official SEFAZ host names to 127.0.0.1, and the fake
// tax authority (testing/fake_sefaz) listening there on port 443 with a server
// certificate for those names. The engine reaches it through its real
// address checks (https, official host, no port) and trusts its CA through
// FISCAL_CA_BUNDLE. Nothing outside the loopback is addressed.
//
//   FiscalNamespace ns(R"({"services":{"status":[{"cstat":"108"}]}})");
//   ProcessResult r = ns.run(binDir() / "brantel_sorvane", {"--sorvane-sefaz"}, {.input = request});
//   auto exchanges = ns.journal();   // what the fake received and answered
//
// A namespace that cannot be made throws std::runtime_error with the reason.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testkit/host_namespace.h"
#include "testkit/test_certs.h"
#include "testkit/testkit.h"

namespace velmora::contract {
class ChildProcess;
}

namespace velmora::testkit {

// The host names of the tax authorities' web services in the engine's address tables,
// homologation and production; a namespace maps each to 127.0.0.1.
const std::vector<std::string>& officialSefazHosts();
// A host under the official domain that no table names, mapped to 127.0.0.2, where the
// second listener of a namespace runs (the target of a redirect to another host).
inline constexpr const char* kSecondSefazHost = "desvio.fazenda.sp.gov.br";
inline constexpr const char* kSecondSefazAddress = "127.0.0.2";

// Test certificates whose server certificate also names officialSefazHosts() and
// kSecondSefazHost; shared by the test programs of this build like sharedTestCerts().
const TestCerts& sharedFiscalTestCerts();

// One exchange of the fake's journal (format in testing/fake_sefaz/README.md).
struct FakeSefazExchange {
  int seq = 0;
  std::string time, listener, method, path, target, httpVersion, tlsVersion, clientSubject;
  std::map<std::string, std::string> headers;  // names as sent
  std::string body;                            // the request body
  std::string service;                         // "autorizacao", ..., "status"; "" for an unknown path
  std::string soapVersion, soapAction, payloadRoot, payload, chave;
  bool accepted = false;  // the payload passed the fake's checks
  std::string checkStage, schema, signature, checkMessage;
  int answerStatus = 0;
  std::string answerContentType, answerCStat, answerBody;  // the body cut at 64 KiB
  std::map<std::string, std::string> answerHeaders;
  size_t answerBytes = 0;
  bool withheld = false;
  std::string line;  // the journal line itself

  // A request header by name, without regard to letter case; "" when absent.
  std::string header(const std::string& name) const;
};

// Reads a journal file (missing: empty).
std::vector<FakeSefazExchange> readFakeSefazJournal(const std::filesystem::path& file);

// One fake tax authority listener.
struct FakeSefazListener {
  std::string scenario = "{}";  // JSON text, format in testing/fake_sefaz/README.md
  std::string address;          // "" : 127.0.0.1 for the main listener, kSecondSefazAddress for the second
  int port = 443;
  bool requireClientCertificate = true;  // mutual TLS with clientCa
  std::filesystem::path clientCa;        // "" : the engine test CA (sharedEngineCerts()/ca.pem)
};

struct FiscalNamespaceOptions {
  FakeSefazListener main;
  std::optional<FakeSefazListener> second;  // a second fake, on kSecondSefazAddress
  // More names for the hosts file (name -> address); names outside the shared
  // certificate get a certificate of their own for this namespace.
  std::map<std::string, std::string> extraHosts;
};

class FiscalNamespace {
 public:
  // The fake with `scenario` (JSON text) on 127.0.0.1:443, mutual TLS.
  explicit FiscalNamespace(const std::string& scenario = "{}");
  explicit FiscalNamespace(const FiscalNamespaceOptions& options);
  ~FiscalNamespace();
  FiscalNamespace(const FiscalNamespace&) = delete;
  FiscalNamespace& operator=(const FiscalNamespace&) = delete;

  // Runs `program` inside the namespace like runProcess. FISCAL_CA_BUNDLE is caBundle()
  // unless options.env names it; the working folder is options.workingDirectory or this
  // process's.
  ProcessResult run(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const ProcessOptions& options = {});
  // Starts `program` inside the namespace and returns at once (options.timeout unused).
  std::unique_ptr<NamespaceProcess> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                          const ProcessOptions& options = {});

  // The exchanges of the main (0) or second (1) listener, in order.
  std::vector<FakeSefazExchange> journal(int listener = 0) const;
  // Waits until that journal holds at least `count` exchanges (throws after `limit`).
  std::vector<FakeSefazExchange> waitForJournal(size_t count, int listener = 0,
                                                std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

  const std::filesystem::path& folder() const { return _dir.path(); }
  const TestCerts& certs() const { return _certs; }
  // The CA of the fake's server certificate, for FISCAL_CA_BUNDLE.
  std::filesystem::path caBundle() const { return _certs.caCert; }
  std::filesystem::path journalFile(int listener = 0) const;
  // The namespace itself (a thread of the test may stand in it: HostNamespace::Inside).
  HostNamespace& hostNamespace() { return *_namespace; }

 private:
  NamespacePeer listenerPeer(int index, const FakeSefazListener& listener);
  ProcessOptions withDefaults(const ProcessOptions& options) const;

  TempDir _dir;
  TestCerts _certs;
  std::unique_ptr<HostNamespace> _namespace;
};

// The fake alone on a free port of 127.0.0.1, without a namespace: for in-process tests
// that hand the address to the code under test themselves (url() names "localhost",
// which the server certificate covers). The listener's address and port are not used.
class LoopbackFakeSefaz {
 public:
  explicit LoopbackFakeSefaz(const std::string& scenario = "{}");
  explicit LoopbackFakeSefaz(const FakeSefazListener& listener);
  ~LoopbackFakeSefaz();
  LoopbackFakeSefaz(const LoopbackFakeSefaz&) = delete;
  LoopbackFakeSefaz& operator=(const LoopbackFakeSefaz&) = delete;

  int port() const { return _port; }
  // "https://localhost:<port>" followed by `path`.
  std::string url(const std::string& path = "") const;
  std::vector<FakeSefazExchange> journal() const;
  std::vector<FakeSefazExchange> waitForJournal(size_t count,
                                                std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  const std::filesystem::path& folder() const { return _dir.path(); }
  const TestCerts& certs() const { return _certs; }
  std::filesystem::path caBundle() const { return _certs.caCert; }
  std::filesystem::path journalFile() const { return _dir / "journal.jsonl"; }

 private:
  TempDir _dir;
  TestCerts _certs;
  std::unique_ptr<contract::ChildProcess> _fake;
  int _port = 0;
};

}  // namespace velmora::testkit
