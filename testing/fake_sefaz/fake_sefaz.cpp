// fake_sefaz: a fake state tax authority for the engine's tests. It serves the NF-e 4.00
// SOAP services over HTTPS (mutual TLS when given a client CA), checks every message
// with the official schema and its signature, answers from a scenario file and journals
// each exchange as one JSON line. Usage and formats: README.md beside this file.
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "payload_check.h"
#include "sefaz_answers.h"
#include "testkit/test_server.h"
#include "testkit/testkit.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace velmora::fakesefaz;

namespace {

// Cuts only the journaled answer body. Request bodies and payloads are journaled whole.
constexpr size_t kJournalBodyLimit = 65536;
// How many announced bytes an answer that closes early never sends.
constexpr size_t kEarlyCloseMissingBytes = 64;

// Paths left empty when not given. parseOptions fills signerCa, schemas and workDir with defaults.
struct Options {
  fs::path cert, key, clientCa, signerCa, scenario, journal, schemas, readyFile, workDir;
  std::string listen = "127.0.0.1";
  int port = 443;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "fake_sefaz: " << problem << "\n"
            << "usage: fake_sefaz --cert PEM --key PEM --scenario JSON --journal JSONL\n"
               "                  [--client-ca PEM] [--signer-ca PEM] [--schemas DIR]\n"
               "                  [--listen ADDRESS] [--port N] [--ready-file FILE] [--work-dir DIR]\n";
  // Exit status 2 is also what main returns when the scenario, journal or TLS setup fails.
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    // Every option takes a value, so a trailing flag with nothing after it is an error. A repeated
    // option keeps its last value.
    if (i + 1 >= argc) usage("missing value of " + name);
    std::string value = argv[++i];
    if (name == "--cert")
      o.cert = value;
    else if (name == "--key")
      o.key = value;
    else if (name == "--client-ca")
      o.clientCa = value;
    else if (name == "--signer-ca")
      o.signerCa = value;
    else if (name == "--scenario")
      o.scenario = value;
    else if (name == "--journal")
      o.journal = value;
    else if (name == "--schemas")
      o.schemas = value;
    else if (name == "--listen")
      o.listen = value;
    else if (name == "--ready-file")
      o.readyFile = value;
    else if (name == "--work-dir")
      o.workDir = value;
    else if (name == "--port") {
      try {
        // stoi reads a leading number, so "443x" gives 443. Non-numeric or out-of-range text
        // throws and ends in usage. The range is not checked further here.
        o.port = std::stoi(value);
      } catch (...) {
        usage("invalid port " + value);
      }
    } else {
      usage("unknown option " + name);
    }
  }
  if (o.cert.empty() || o.key.empty() || o.scenario.empty() || o.journal.empty()) usage("missing option");
  // The CA that checks client certificates also checks signatures unless --signer-ca says
  // otherwise.
  if (o.signerCa.empty()) o.signerCa = o.clientCa;
  if (o.schemas.empty()) {
    if (const char* dir = std::getenv("FISCAL_SCHEMA_DIR"); dir && *dir) {
      // With FISCAL_SCHEMA_DIR=/s, /s/nfe_current is used if it exists, else /s itself. An empty
      // variable counts as unset.
      o.schemas = fs::exists(fs::path(dir) / "nfe_current") ? fs::path(dir) / "nfe_current" : fs::path(dir);
    } else {
      std::error_code ec;
      // On Linux this is the executable's own path. If reading it fails, ec is set and the path is
      // empty, so the result is the relative "schemas/nfe_current".
      o.schemas = fs::read_symlink("/proc/self/exe", ec).parent_path() / "schemas" / "nfe_current";
    }
  }
  if (o.workDir.empty())
    o.workDir = fs::absolute(o.journal).parent_path() / ("fake-sefaz-work-" + std::to_string(::getpid()));
  return o;
}

std::string utcNow() {
  // One clock reading feeds both the seconds and the milliseconds, so they agree. gmtime_r is the
  // reentrant form, and handle runs on several server threads.
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms));
  return out;
}

// Journal text: valid UTF-8 (other bytes become U+FFFD) and at most `limit` bytes.
std::string journalText(const std::string& s, size_t limit = std::string::npos) {
  std::string cut = s.substr(0, std::min(limit, s.size()));
  std::string out;
  for (size_t i = 0; i < cut.size();) {
    unsigned char c = static_cast<unsigned char>(cut[i]);
    // Classifies the lead byte (0xxxxxxx, 110xxxxx, 1110xxxx, 11110xxx) and gives 0 for any other.
    // Each following byte must match 10xxxxxx.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= cut.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(cut[i + k]) >> 6) == 2;
    if (ok) {
      out.append(cut, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Appends one JSON line per request. The mutex lets concurrent handler threads share it without
// mixing lines.
class Journal {
 public:
  explicit Journal(const fs::path& path) {
    // An existing journal is appended to, not truncated.
    _fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (_fd < 0) throw std::runtime_error("cannot open journal " + path.string());
  }
  void write(Json& entry) {
    std::lock_guard lock(_mutex);
    // Numbers start at 1 and are assigned under the lock, so they follow line order in the file.
    // handle pre-sets "seq" so this key stays first in the ordered object.
    entry["seq"] = ++_seq;
    // Indent -1 keeps the entry on one line. Non-ASCII stays as UTF-8, and any invalid UTF-8 is
    // replaced instead of throwing.
    std::string line = entry.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    const char* p = line.data();
    size_t left = line.size();
    // A short write resumes where it stopped. An error or zero return ends the loop with the rest
    // unwritten.
    while (left > 0) {
      ssize_t n = ::write(_fd, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

 private:
  int _fd = -1;
  std::mutex _mutex;
  uint64_t _seq = 0;
};

// A slow authority: the request has arrived (`<file>.held` says so) but is taken up only
// once `file` exists, as if it had arrived then.
void holdUntil(const fs::path& file) {
  // Creates the empty marker file that tests can wait on.
  std::ofstream(fs::path(file.string() + ".held")).flush();
  std::error_code ec;
  while (!fs::exists(file, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Shared by every handler thread. main fills scenario, journal and checks before the server
// starts.
struct Fake {
  Options options;
  std::unique_ptr<Scenario> scenario;
  std::unique_ptr<Journal> journal;
  CheckSettings checks;
  std::string listener;

  // Builds one journal entry per request, chooses the answer and only then sends it. A non-POST
  // method gets 405 even on a service path, and a POST to an unknown path gets 404. A request that
  // fails its checks is refused with the service's own cStat for schema failures, "297" for
  // signature failures, or a SOAP fault for any other stage. Because the entry is written before
  // anything is sent, withheld and early-closed answers are journaled too.
  void handle(const httplib::Request& req, httplib::Response& res) {
    Json entry;
    entry["seq"] = 0;
    entry["time"] = utcNow();
    entry["listener"] = listener;
    entry["method"] = req.method;
    entry["path"] = req.path;
    entry["target"] = req.target;
    entry["http_version"] = req.version;
    // Records the protocol name such as "TLSv1.2", or an empty string over plain HTTP.
    entry["tls_version"] = req.ssl ? SSL_get_version(req.ssl) : "";
    entry["client_subject"] = velmora::testkit::clientSubjectOf(req);
    Json headers = Json::object();
    for (const auto& [name, value] : req.headers) {
      // cpp-httplib adds the socket's addresses as headers; they were never sent.
      if (name == "LOCAL_ADDR" || name == "LOCAL_PORT" || name == "REMOTE_ADDR" || name == "REMOTE_PORT") continue;
      // Repeated header names are joined in arrival order: values "a" then "b" journal as "a, b".
      if (headers.contains(name))
        headers[name] = headers[name].get<std::string>() + ", " + value;
      else
        headers[name] = value;
    }
    entry["headers"] = headers;
    entry["body"] = journalText(req.body);

    Answer answer;
    const ServiceInfo* service = serviceForPath(req.path);
    entry["service"] = service ? service->key : "";
    if (req.method != "POST") {
      answer.status = 405;
      answer.contentType = "text/plain; charset=utf-8";
      answer.body = "método não aceito";
    } else if (!service) {
      answer.status = 404;
      answer.contentType = "text/html; charset=utf-8";
      answer.body = "<html><body><h1>404 - serviço não encontrado</h1></body></html>";
    } else {
      SoapRequest soap =
          readSoapRequest(req.get_header_value("Content-Type"), req.get_header_value("SOAPAction"), req.body);
      // Facts are read before the checks, so refusals can echo them even for rejected requests.
      RequestFacts facts = readFacts(*service, soap.payload);
      entry["soap_version"] = soap.soap12 ? "1.2" : "1.1";
      entry["soap_action"] = soap.action;
      entry["payload_root"] = soap.payloadRoot;
      entry["payload"] = journalText(soap.payload);
      entry["chave"] = facts.key;
      CheckResult check = checkRequest(*service, soap, req.body, checks);
      entry["check"] = {{"accepted", check.accepted},
                        {"stage", check.stage},
                        {"schema", check.schema},
                        {"signature", check.signature},
                        {"message", journalText(check.message)}};
      if (check.accepted) {
        // A scenario step is taken only for accepted requests. Refused and faulted requests leave
        // the scenario's sequence untouched.
        const Json step = scenario->take(*service);
        // Blocks this server thread before the answer is built. The entry keeps the arrival time
        // but is journaled after release.
        if (step.contains("hold_until")) holdUntil(step["hold_until"].get<std::string>());
        answer = scenario->answer(*service, soap.soap12, facts, step);
      } else if (check.stage == "schema") {
        answer = scenario->refusal(*service, soap.soap12, facts, service->refusalCStat, "");
      } else if (check.stage == "signature") {
        answer = scenario->refusal(*service, soap.soap12, facts, "297", "");
      } else {
        answer = Scenario::fault(soap.soap12, check.message);
      }
    }

    Json answerHeaders = Json::object();
    for (const auto& [name, value] : answer.headers) answerHeaders[name] = value;
    entry["answer"] = {{"status", answer.status},
                       {"content_type", answer.contentType},
                       {"headers", answerHeaders},
                       {"cstat", answer.cstat},
                       {"withheld", answer.withhold},
                       {"bytes", answer.body.size()},
                       {"body", journalText(answer.body, kJournalBodyLimit)}};
    journal->write(entry);

    if (answer.withhold) {
      // The answer never comes: the connection stays open until the fake ends.
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (answer.closeEarly) {
      // The whole body goes out under a Content-Length that announces more; then the
      // connection closes.
      auto body = std::make_shared<std::string>(std::move(answer.body));
      // For a 1000-byte body the response announces 1064 bytes. The first call writes all 1000,
      // and the next call, at offset 1000, returns false, which ends the response short. The
      // shared_ptr keeps the body alive after handle returns.
      res.set_content_provider(body->size() + kEarlyCloseMissingBytes, answer.contentType,
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= body->size()) return false;
                                 sink.write(body->data() + offset, body->size() - offset);
                                 return true;
                               });
      return;
    }
    res.set_content(answer.body, answer.contentType);
  }
};

}  // namespace

// Startup runs in order: options, signal mask, scenario and journal, check settings, TLS server,
// routes, listen, ready file. Then main waits for a stop signal.
int main(int argc, char** argv) {
  Options options = parseOptions(argc, argv);

  // The main thread waits for these; the server's threads inherit the mask.
  const sigset_t stopSignals = velmora::testkit::blockStopSignals();

  Fake fake;
  fake.options = options;
  try {
    // The scenario is read before the journal is opened. A failure in either exits with status 2
    // before any socket is opened.
    fake.scenario = std::make_unique<Scenario>(velmora::testkit::readFile(options.scenario));
    fake.journal = std::make_unique<Journal>(options.journal);
  } catch (const std::exception& e) {
    std::cerr << "fake_sefaz: " << e.what() << "\n";
    return 2;
  }
  fake.checks.schemaDir = options.schemas;
  fake.checks.signerCa = options.signerCa;
  fake.checks.workDir = options.workDir;
  // The scenario decides whether schema and signature checks run at all.
  fake.checks.checkSchema = fake.scenario->checkSchema();
  fake.checks.checkSignature = fake.scenario->checkSignature();
  // Either CA option is enough, since signerCa already falls back to clientCa.
  if (fake.checks.checkSignature && options.signerCa.empty())
    usage("--signer-ca or --client-ca is needed to check signatures");

  std::unique_ptr<velmora::testkit::TestServer> server;
  try {
    server = std::make_unique<velmora::testkit::TestServer>(
        velmora::testkit::TestServer::Tls{options.cert, options.key, options.clientCa});
  } catch (const std::exception& e) {
    std::cerr << "fake_sefaz: " << e.what() << "\n";
    return 2;
  }
  // The authorities accept old clients: SHA-1 signatures and short RSA keys are the
  // engine's to allow or refuse, not this peer's.
  if (auto* tls = dynamic_cast<httplib::SSLServer*>(&server->server()))
    SSL_CTX_set_security_level(tls->ssl_context(), 0);
  auto handler = [&fake](const httplib::Request& req, httplib::Response& res) { fake.handle(req, res); };
  // Every listed method on any path reaches handle, so the 405 and 404 answers are made and
  // journaled there.
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) server->route(method, ".*", handler);

  try {
    server->start(options.port, options.listen);
  } catch (const std::exception& e) {
    std::cerr << "fake_sefaz: " << e.what() << "\n";
    // Status 3 marks a failure to listen, apart from the setup failures that give 2.
    return 3;
  }
  // Uses the port the server reports after start, which the ready file also receives.
  fake.listener = options.listen + ":" + std::to_string(server->port());
  // Written only once listening succeeded, so a test waiting on it can connect right away.
  if (!options.readyFile.empty()) velmora::testkit::writeReadyFile(options.readyFile, server->port());

  int signal = 0;
  sigwait(&stopSignals, &signal);
  std::error_code ec;
  // Errors while removing the work directory are ignored.
  fs::remove_all(options.workDir, ec);
  // A withheld answer holds a server thread forever: end without waiting for it.
  std::_Exit(0);
}
