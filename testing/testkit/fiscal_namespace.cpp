/*
 * Runs the fake_sefaz program and reads back the JSON-lines journal it writes. FiscalNamespace
 * runs it inside a HostNamespace where the official tax authority host names resolve to loopback
 * or to a second address. LoopbackFakeSefaz runs it as a plain loopback process on a free port.
 * fakeCommand builds the command line from a listener's settings, and the journal file names it
 * passes are the same ones the readers open. readFakeSefazJournal turns each complete line into a
 * FakeSefazExchange, and waitForJournal polls it every 20 ms until enough exchanges are there or
 * the time limit passes.
 */
#include "testkit/fiscal_namespace.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "contract/child_process.h"

namespace velmora::testkit {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string str(const Json& j, const char* name) {
  // A missing field or one of another JSON type reads as an empty string instead of throwing.
  return j.contains(name) && j[name].is_string() ? j[name].get<std::string>() : std::string();
}

std::map<std::string, std::string> textMap(const Json& j) {
  std::map<std::string, std::string> out;
  if (!j.is_object()) return out;
  // Non-string values keep their JSON text, so 5 becomes "5" and true becomes "true"; anything
  // that is not an object yields an empty map.
  for (const auto& [k, v] : j.items()) out[k] = v.is_string() ? v.get<std::string>() : v.dump();
  return out;
}

}  // namespace

const std::vector<std::string>& officialSefazHosts() {
  static const std::vector<std::string> hosts = {
      "nfe.sefaz.am.gov.br",
      "homnfe.sefaz.am.gov.br",
      "nfe.sefaz.ba.gov.br",
      "hnfe.sefaz.ba.gov.br",
      "nfe.sefaz.go.gov.br",
      "homolog.sefaz.go.gov.br",
      "nfe.fazenda.mg.gov.br",
      "hnfe.fazenda.mg.gov.br",
      "nfe.sefaz.ms.gov.br",
      "hom.nfe.sefaz.ms.gov.br",
      "nfe.sefaz.mt.gov.br",
      "homologacao.sefaz.mt.gov.br",
      "nfe.sefaz.pe.gov.br",
      "nfehomolog.sefaz.pe.gov.br",
      "nfe.sefa.pr.gov.br",
      "homologacao.nfe.sefa.pr.gov.br",
      "nfe.sefazrs.rs.gov.br",
      "nfe-homologacao.sefazrs.rs.gov.br",
      "nfe.fazenda.sp.gov.br",
      "homologacao.nfe.fazenda.sp.gov.br",
      "nfe.svrs.rs.gov.br",
      "nfe-homologacao.svrs.rs.gov.br",
      "www.sefazvirtual.fazenda.gov.br",
      "hom.sefazvirtual.fazenda.gov.br",
      "nfce.sefaz.am.gov.br",
      "homnfce.sefaz.am.gov.br",
      "nfce.sefaz.ms.gov.br",
      "hom.nfce.sefaz.ms.gov.br",
      "nfce.sefaz.mt.gov.br",
      "nfce.sefa.pr.gov.br",
      "homologacao.nfce.sefa.pr.gov.br",
      "nfce.fazenda.sp.gov.br",
      "homologacao.nfce.fazenda.sp.gov.br",
      "nfce.sefazrs.rs.gov.br",
      "nfce-homologacao.sefazrs.rs.gov.br",
      "nfce.svrs.rs.gov.br",
      "nfce-homologacao.svrs.rs.gov.br",
  };
  return hosts;
}

std::string FakeSefazExchange::header(const std::string& name) const {
  const std::string wanted = lower(name);
  // The comparison ignores case on both sides. A missing header returns an empty string, the same
  // as a header sent with an empty value.
  for (const auto& [k, v] : headers) {
    if (lower(k) == wanted) return v;
  }
  return {};
}

std::vector<FakeSefazExchange> readFakeSefazJournal(const fs::path& file) {
  std::vector<FakeSefazExchange> out;
  // The file is read in binary mode so the body text keeps its exact bytes. A file that does not
  // exist yet gives an empty journal.
  std::ifstream in(file, std::ios::binary);
  if (!in) return out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    // Parsing with exceptions off marks a bad line as discarded instead of throwing.
    Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;  // a line still being written
    FakeSefazExchange e;
    e.line = line;
    e.seq = j.value("seq", 0);
    e.time = str(j, "time");
    e.listener = str(j, "listener");
    e.method = str(j, "method");
    e.path = str(j, "path");
    e.target = str(j, "target");
    e.httpVersion = str(j, "http_version");
    e.tlsVersion = str(j, "tls_version");
    e.clientSubject = str(j, "client_subject");
    e.headers = textMap(j.value("headers", Json::object()));
    e.body = str(j, "body");
    e.service = str(j, "service");
    e.soapVersion = str(j, "soap_version");
    e.soapAction = str(j, "soap_action");
    e.payloadRoot = str(j, "payload_root");
    e.payload = str(j, "payload");
    e.chave = str(j, "chave");
    // The check and answer blocks are optional; when a block is absent, its fields keep
    // FakeSefazExchange's defaults.
    if (j.contains("check") && j["check"].is_object()) {
      const Json& c = j["check"];
      e.accepted = c.value("accepted", false);
      e.checkStage = str(c, "stage");
      e.schema = str(c, "schema");
      e.signature = str(c, "signature");
      e.checkMessage = str(c, "message");
    }
    if (j.contains("answer") && j["answer"].is_object()) {
      const Json& a = j["answer"];
      e.answerStatus = a.value("status", 0);
      e.answerContentType = str(a, "content_type");
      e.answerCStat = str(a, "cstat");
      e.answerBody = str(a, "body");
      e.answerHeaders = textMap(a.value("headers", Json::object()));
      // The default is given as size_t so that value() returns that type.
      e.answerBytes = a.value("bytes", size_t{0});
      e.withheld = a.value("withheld", false);
    }
    out.push_back(std::move(e));
  }
  return out;
}

// ---- FiscalNamespace ----

FiscalNamespace::FiscalNamespace(const std::string& scenario)
    : FiscalNamespace(FiscalNamespaceOptions{.main = FakeSefazListener{.scenario = scenario}}) {}

FiscalNamespace::FiscalNamespace(const FiscalNamespaceOptions& options) {
  // Certificates: the shared set names every official host; other names need their own.
  std::vector<std::string> extraNames;
  const auto& known = officialSefazHosts();
  for (const auto& [name, address] : options.extraHosts) {
    // Only names that are neither official nor the second host need certificates of their own.
    if (name != kSecondSefazHost && std::find(known.begin(), known.end(), name) == known.end())
      extraNames.push_back(name);
  }
  // With no such names, the shared fiscal certificates are reused and nothing is generated.
  if (extraNames.empty()) {
    _certs = sharedFiscalTestCerts();
  } else {
    // A fresh set names every official host, the second host and the extras, so one server
    // certificate covers any name a listener may be reached by.
    std::vector<std::string> names = known;
    names.push_back(kSecondSefazHost);
    names.insert(names.end(), extraNames.begin(), extraNames.end());
    _certs = makeTestCerts(_dir / "certs", names);
  }

  HostNamespaceOptions hosts;
  for (const std::string& host : known) hosts.hosts.emplace_back(host, "127.0.0.1");
  hosts.hosts.emplace_back(kSecondSefazHost, kSecondSefazAddress);
  for (const auto& [name, address] : options.extraHosts) hosts.hosts.emplace_back(name, address);
  // The main listener becomes the namespace's holder. A second listener can only start once the
  // namespace exists, through startPeer.
  hosts.holder = listenerPeer(0, options.main);
  _namespace = std::make_unique<HostNamespace>(hosts);
  if (options.second) _namespace->startPeer(listenerPeer(1, *options.second));
}

FiscalNamespace::~FiscalNamespace() = default;

fs::path FiscalNamespace::journalFile(int listener) const {
  // Listener 0 writes journal.jsonl and listener 1 writes journal-1.jsonl; the command line and
  // journal() both take the name from here.
  return _dir / (listener == 0 ? "journal.jsonl" : "journal-" + std::to_string(listener) + ".jsonl");
}

namespace {

// The fake's command line for `listener` with its files in `dir` (suffix: per listener).
std::vector<std::string> fakeCommand(const fs::path& dir, const std::string& suffix, const TestCerts& certs,
                                     const FakeSefazListener& listener, const std::string& address,
                                     const fs::path& journal) {
  // The suffix keeps listeners' files apart: listener 1 gets scenario-1.json, ready-1 and work-1.
  const fs::path scenario = dir / ("scenario" + suffix + ".json");
  writeFile(scenario, listener.scenario);
  // With no clientCa given, the shared engine CA is used. The same file is passed as --signer-ca
  // and, when a client certificate is required, as --client-ca.
  const fs::path engineCa = listener.clientCa.empty() ? sharedEngineCerts() / "ca.pem" : listener.clientCa;
  std::vector<std::string> args = {(binDir() / "fake_sefaz").string(),
                                   "--cert",
                                   certs.serverCert.string(),
                                   "--key",
                                   certs.serverKey.string(),
                                   "--scenario",
                                   scenario.string(),
                                   "--journal",
                                   journal.string(),
                                   "--signer-ca",
                                   engineCa.string(),
                                   "--schemas",
                                   officialSchemaDir().string(),
                                   "--listen",
                                   address,
                                   "--port",
                                   std::to_string(listener.port),
                                   "--ready-file",
                                   (dir / ("ready" + suffix)).string(),
                                   "--work-dir",
                                   (dir / ("work" + suffix)).string()};
  if (listener.requireClientCertificate) {
    args.push_back("--client-ca");
    args.push_back(engineCa.string());
  }
  return args;
}

}  // namespace

NamespacePeer FiscalNamespace::listenerPeer(int index, const FakeSefazListener& listener) {
  const std::string suffix = index == 0 ? "" : "-" + std::to_string(index);
  const std::string address = !listener.address.empty() ? listener.address
                              : index == 0              ? "127.0.0.1"
                                                        : kSecondSefazAddress;
  NamespacePeer peer;
  peer.command = fakeCommand(_dir.path(), suffix, _certs, listener, address, journalFile(index));
  // This must match the --ready-file path fakeCommand put on the command line.
  peer.readyFile = _dir / ("ready" + suffix);
  peer.name = index == 0 ? "the fake tax authority" : "the second fake tax authority";
  return peer;
}

ProcessOptions FiscalNamespace::withDefaults(const ProcessOptions& options) const {
  ProcessOptions o = options;
  // The CA bundle is added only when the caller set none, so a caller's own FISCAL_CA_BUNDLE wins.
  if (!o.env.count("FISCAL_CA_BUNDLE")) o.env["FISCAL_CA_BUNDLE"] = caBundle().string();
  return o;
}

ProcessResult FiscalNamespace::run(const fs::path& program, const std::vector<std::string>& args,
                                   const ProcessOptions& options) {
  return _namespace->run(program, args, withDefaults(options));
}

std::unique_ptr<NamespaceProcess> FiscalNamespace::start(const fs::path& program, const std::vector<std::string>& args,
                                                         const ProcessOptions& options) {
  return _namespace->start(program, args, withDefaults(options));
}

std::vector<FakeSefazExchange> FiscalNamespace::journal(int listener) const {
  return readFakeSefazJournal(journalFile(listener));
}

std::vector<FakeSefazExchange> FiscalNamespace::waitForJournal(size_t count, int listener,
                                                               std::chrono::milliseconds limit) const {
  // The whole file is re-read on each round, and the result may hold more than count exchanges.
  // The deadline is checked after a read, so one read always happens past it. With count 2 and a
  // limit of 1 s, there are about 50 reads before the throw.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto entries = journal(listener);
    if (entries.size() >= count) return entries;
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("fiscal namespace: the fake's journal holds " + std::to_string(entries.size()) +
                               " exchanges, not " + std::to_string(count));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// ---- LoopbackFakeSefaz ----

LoopbackFakeSefaz::LoopbackFakeSefaz(const std::string& scenario)
    : LoopbackFakeSefaz(FakeSefazListener{.scenario = scenario}) {}

LoopbackFakeSefaz::LoopbackFakeSefaz(const FakeSefazListener& listener) : _certs(sharedFiscalTestCerts()) {
  FakeSefazListener l = listener;
  l.port = 0;
  std::vector<std::string> command = fakeCommand(_dir.path(), "", _certs, l, "127.0.0.1", journalFile());
  _fake = startReadyPeer({.command = command, .readyFile = _dir / "ready", .name = "the fake tax authority"});
  // The ready file's text is parsed as the port; stoi throws if it does not start with a number.
  std::string port = readFile(_dir / "ready");
  _port = std::stoi(port);
}

LoopbackFakeSefaz::~LoopbackFakeSefaz() = default;

std::string LoopbackFakeSefaz::url(const std::string& path) const {
  return "https://localhost:" + std::to_string(_port) + path;
}

std::vector<FakeSefazExchange> LoopbackFakeSefaz::journal() const { return readFakeSefazJournal(journalFile()); }

std::vector<FakeSefazExchange> LoopbackFakeSefaz::waitForJournal(size_t count, std::chrono::milliseconds limit) const {
  // Polls the single listener's journal the same way FiscalNamespace::waitForJournal does.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto entries = journal();
    if (entries.size() >= count) return entries;
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("fake tax authority: the journal holds " + std::to_string(entries.size()) +
                               " exchanges, not " + std::to_string(count));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace velmora::testkit
