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

// The runner does not search PATH.
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs =
      std::string(path && *path ? path : "") + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  std::stringstream ss(dirs);
  for (std::string dir; std::getline(ss, dir, ':');) {
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  }
  throw std::runtime_error("fiscal namespace: the program " + name + " is not installed (scripts/install-deps)");
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string str(const Json& j, const char* name) {
  return j.contains(name) && j[name].is_string() ? j[name].get<std::string>() : std::string();
}

std::map<std::string, std::string> textMap(const Json& j) {
  std::map<std::string, std::string> out;
  if (!j.is_object()) return out;
  for (const auto& [k, v] : j.items()) out[k] = v.is_string() ? v.get<std::string>() : v.dump();
  return out;
}

ProcessResult resultOf(const contract::ChildResult& r) {
  ProcessResult p;
  if (!r.started) {
    p.exitCode = 127;
    p.err = r.startError;
    return p;
  }
  p.exitCode = r.exitCode;
  p.signal = r.signal;
  p.timedOut = r.timedOut;
  p.out = r.output;
  p.err = r.errors;
  return p;
}

contract::ChildOptions childOptions(const ProcessOptions& options) {
  contract::ChildOptions child;
  if (!options.closeStdin) child.input = options.input;
  child.separateErrors = true;
  child.closeErrors = options.closeStderr;
  child.environment = options.env;
  return child;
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
  for (const auto& [k, v] : headers) {
    if (lower(k) == wanted) return v;
  }
  return {};
}

std::vector<FakeSefazExchange> readFakeSefazJournal(const fs::path& file) {
  std::vector<FakeSefazExchange> out;
  std::ifstream in(file, std::ios::binary);
  if (!in) return out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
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
      e.answerBytes = a.value("bytes", size_t{0});
      e.withheld = a.value("withheld", false);
    }
    out.push_back(std::move(e));
  }
  return out;
}

// ---- NamespaceProcess ----

NamespaceProcess::~NamespaceProcess() {
  if (_pump.joinable()) {
    if (!_result && _pid > 0) {
      ::kill(-_pid, SIGKILL);
      ::kill(_pid, SIGKILL);
    }
    _pump.join();
  }
}

pid_t NamespaceProcess::pid() const { return _pid; }

void NamespaceProcess::kill(int signal) {
  if (!_result && _pid > 0) ::kill(_pid, signal);
}

ProcessResult NamespaceProcess::wait(std::chrono::milliseconds limit) {
  if (_result) return *_result;
  bool timedOut = false;
  if (_finished.wait_for(limit) != std::future_status::ready && _pid > 0) {
    timedOut = true;
    ::kill(-_pid, SIGKILL);
    ::kill(_pid, SIGKILL);
  }
  _result = _finished.get();
  if (timedOut) _result->timedOut = true;
  _pump.join();
  return *_result;
}

// ---- FiscalNamespace ----

FiscalNamespace::FiscalNamespace(const std::string& scenario)
    : FiscalNamespace(FiscalNamespaceOptions{.main = FakeSefazListener{.scenario = scenario}}) {}

FiscalNamespace::FiscalNamespace(const FiscalNamespaceOptions& options) {
  // Certificates: the shared set names every official host; other names need their own.
  std::vector<std::string> extraNames;
  const auto& known = officialSefazHosts();
  for (const auto& [name, address] : options.extraHosts) {
    if (name != kSecondSefazHost && std::find(known.begin(), known.end(), name) == known.end())
      extraNames.push_back(name);
  }
  if (extraNames.empty()) {
    _certs = sharedFiscalTestCerts();
  } else {
    std::vector<std::string> names = known;
    names.push_back(kSecondSefazHost);
    names.insert(names.end(), extraNames.begin(), extraNames.end());
    _certs = makeTestCerts(_dir / "certs", names);
  }

  std::string hosts = "127.0.0.1 localhost\n::1 localhost\n";
  for (const std::string& host : known) hosts += "127.0.0.1 " + host + "\n";
  hosts += std::string(kSecondSefazAddress) + " " + kSecondSefazHost + "\n";
  for (const auto& [name, address] : options.extraHosts) hosts += address + " " + name + "\n";
  writeFile(_dir / "hosts", hosts);

  startListener(0, options.main);
  if (options.second) startListener(1, *options.second);
}

FiscalNamespace::~FiscalNamespace() {
  // The second listener first: it lives in the holder's namespace.
  while (!_fakes.empty()) _fakes.pop_back();
}

fs::path FiscalNamespace::journalFile(int listener) const {
  return _dir / (listener == 0 ? "journal.jsonl" : "journal-" + std::to_string(listener) + ".jsonl");
}

namespace {

// The fake's command line for `listener` with its files in `dir` (suffix: per listener).
std::vector<std::string> fakeCommand(const fs::path& dir, const std::string& suffix, const TestCerts& certs,
                                     const FakeSefazListener& listener, const std::string& address,
                                     const fs::path& journal) {
  const fs::path scenario = dir / ("scenario" + suffix + ".json");
  writeFile(scenario, listener.scenario);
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

// Starts `program` and waits until the fake wrote `ready`; throws `failure` and the
// output when it ends or takes over a minute.
std::unique_ptr<contract::ChildProcess> launchFake(const std::string& program, const std::vector<std::string>& args,
                                                   const fs::path& ready, const std::string& failure) {
  contract::ChildOptions childOpts;
  childOpts.separateErrors = false;
  auto child = std::make_unique<contract::ChildProcess>(program, args, childOpts);
  if (!child->started()) throw std::runtime_error("fiscal namespace: cannot start " + program);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(ready)) {
    const bool alive = child->readOutput(20);
    if (!alive || std::chrono::steady_clock::now() > deadline) {
      contract::ChildResult r = child->finish(std::chrono::steady_clock::now() + std::chrono::seconds(5));
      throw std::runtime_error("fiscal namespace: " + failure + (alive ? ": not ready after 60 s" : "") +
                               ". Output: " + r.output);
    }
  }
  return child;
}

}  // namespace

void FiscalNamespace::startListener(int index, const FakeSefazListener& listener) {
  const std::string suffix = index == 0 ? "" : "-" + std::to_string(index);
  const std::string address = !listener.address.empty() ? listener.address
                              : index == 0              ? "127.0.0.1"
                                                        : kSecondSefazAddress;
  std::vector<std::string> fakeArgs = fakeCommand(_dir.path(), suffix, _certs, listener, address, journalFile(index));
  const fs::path ready = _dir / ("ready" + suffix);

  if (index == 0) {
    // The holder: a new network and mount namespace, the loopback up, the hosts file in
    // place, then the fake itself (same process), which keeps the namespace alive.
    std::vector<std::string> args = {
        "--net",
        "--mount",
        "--propagation",
        "private",
        "--",
        onPath("sh"),
        "-c",
        "set -e; \"$1\" link set lo up; \"$2\" --bind \"$3\" /etc/hosts; shift 3; exec \"$@\"",
        "fiscal-namespace",
        onPath("ip"),
        onPath("mount"),
        (_dir / "hosts").string()};
    args.insert(args.end(), fakeArgs.begin(), fakeArgs.end());
    auto child = launchFake(onPath("unshare"), args, ready,
                            "cannot make the test's network and mount namespace with the fake tax authority "
                            "(unshare -nm needs root; ip, mount and fake_sefaz must be present)");
    _holder = child->pid();
    _fakes.push_back(std::move(child));
  } else {
    std::vector<std::string> args = {"--target", std::to_string(_holder), "--net", "--mount", "--"};
    args.insert(args.end(), fakeArgs.begin(), fakeArgs.end());
    _fakes.push_back(launchFake(onPath("nsenter"), args, ready, "the second fake tax authority did not start"));
  }
}

ProcessOptions FiscalNamespace::withDefaults(const ProcessOptions& options) const {
  ProcessOptions o = options;
  if (!o.env.count("FISCAL_CA_BUNDLE")) o.env["FISCAL_CA_BUNDLE"] = caBundle().string();
  return o;
}

std::vector<std::string> FiscalNamespace::enterArgs(const ProcessOptions& options) const {
  // Entering a mount namespace moves to its root folder: keep the working folder.
  std::error_code ec;
  fs::path wd = options.workingDirectory.empty() ? fs::current_path(ec) : options.workingDirectory;
  return {"--target", std::to_string(_holder), "--net", "--mount", "--wd=" + wd.string(), "--"};
}

ProcessResult FiscalNamespace::run(const fs::path& program, const std::vector<std::string>& args,
                                   const ProcessOptions& options) {
  auto process = start(program, args, options);
  return process->wait(options.timeout);
}

std::unique_ptr<NamespaceProcess> FiscalNamespace::start(const fs::path& program, const std::vector<std::string>& args,
                                                         const ProcessOptions& options) {
  ProcessOptions o = withDefaults(options);
  std::vector<std::string> all = enterArgs(o);
  all.push_back(program.string());
  all.insert(all.end(), args.begin(), args.end());
  std::unique_ptr<NamespaceProcess> p(new NamespaceProcess());
  p->_child = std::make_unique<contract::ChildProcess>(onPath("nsenter"), all, childOptions(o));
  p->_pid = p->_child->pid();
  std::promise<ProcessResult> done;
  p->_finished = done.get_future();
  // The pump has no limit of its own: wait() and the destructor end the program.
  p->_pump = std::thread([child = p->_child.get(), done = std::move(done)]() mutable {
    done.set_value(resultOf(child->finish(std::chrono::steady_clock::now() + std::chrono::hours(24))));
  });
  return p;
}

std::vector<FakeSefazExchange> FiscalNamespace::journal(int listener) const {
  return readFakeSefazJournal(journalFile(listener));
}

std::vector<FakeSefazExchange> FiscalNamespace::waitForJournal(size_t count, int listener,
                                                               std::chrono::milliseconds limit) const {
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
  const std::string program = command.front();
  command.erase(command.begin());
  _fake = launchFake(program, command, _dir / "ready", "the fake tax authority did not start");
  std::string port = readFile(_dir / "ready");
  _port = std::stoi(port);
}

LoopbackFakeSefaz::~LoopbackFakeSefaz() = default;

std::string LoopbackFakeSefaz::url(const std::string& path) const {
  return "https://localhost:" + std::to_string(_port) + path;
}

std::vector<FakeSefazExchange> LoopbackFakeSefaz::journal() const { return readFakeSefazJournal(journalFile()); }

std::vector<FakeSefazExchange> LoopbackFakeSefaz::waitForJournal(size_t count, std::chrono::milliseconds limit) const {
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
