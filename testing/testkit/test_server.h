#pragma once
// A loopback HTTP or HTTPS server for tests (cpp-httplib over OpenSSL), with a
// journal of the requests it answered. The fake peers of the tests (tax authority,
// ERP, print bridge, equipment agent...) are built on it. No Qt.
//
//   TestServer server(TestServer::Tls{certs.serverCert, certs.serverKey, certs.caCert});
//   server.route("POST", "/api/vendas", [](const httplib::Request& req, httplib::Response& res) {
//     res.set_content(R"({"ok":true})", "application/json");
//   });
//   server.start();            // a free port on 127.0.0.1; start(9191) for a fixed one
//   ... talk to server.url("/api/vendas") ...
//   server.journal()           // what arrived, in order
//
// Routes are registered before start(). Handlers run on the server's threads.
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testkit {

// For the test peer programs (fake tax authority, fake ERP): blocks the stop signals
// (TERM, INT, HUP) in the calling thread, so threads made later inherit the mask and the
// caller can sigwait for them, and ignores SIGPIPE. Returns the set.
sigset_t blockStopSignals();
// Writes `port` to `readyFile` whole (a temporary file, then a rename).
void writeReadyFile(const std::filesystem::path& readyFile, int port);

// RFC 2253 subject of the client certificate of `req`; empty when none was sent.
std::string clientSubjectOf(const httplib::Request& req);

// One request the server answered (also those no route matched).
struct JournalEntry {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent: path and query
  httplib::Params query;
  httplib::Headers headers;  // names compare without case
  std::string body;
  std::string clientSubject;  // RFC 2253 subject of the client certificate; empty when none
  int status = 0;             // the status answered
  // When the request had arrived whole, and when its answer was ready to go out (after
  // the handler ran).
  std::chrono::steady_clock::time_point received;
  std::chrono::steady_clock::time_point answered;

  std::string header(const std::string& name) const;
};

class TestServer {
 public:
  using Handler = httplib::Server::Handler;

  struct Tls {
    std::filesystem::path certFile;  // PEM, may hold the chain after the certificate
    std::filesystem::path keyFile;
    // When set, the handshake requires a client certificate issued by this CA.
    std::filesystem::path clientCaFile;
  };

  // Plain HTTP.
  TestServer();
  // HTTPS; throws when the certificate or key cannot be loaded.
  explicit TestServer(const Tls& tls);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Method "GET", "POST", "PUT", "PATCH", "DELETE" or "OPTIONS"; pattern is a
  // regular expression over the path (cpp-httplib's). Only before start().
  TestServer& route(const std::string& method, const std::string& pattern, Handler handler);

  // Listens on `host`:`port` (0: a free port) and serves on a thread; the port is
  // accepting connections when this returns. Throws when it cannot bind.
  void start(int port = 0, const std::string& host = "127.0.0.1");
  // Stops serving (also done by the destructor); answers held by holdAnswer go out at once.
  void stop();

  // For a route's handler: holds its answer back for `delay`, or until stop() is called,
  // so a test can script a peer that answers late without keeping the server from
  // stopping.
  void holdAnswer(std::chrono::milliseconds delay);

  int port() const { return _port; }
  bool tls() const { return _tls; }
  // "https://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "") const;

  std::vector<JournalEntry> journal() const;
  void clearJournal();

  // The underlying server, for settings this class does not cover (before start()).
  httplib::Server& server() { return *_server; }

 private:
  void record(const httplib::Request& req, const httplib::Response& res);

  std::unique_ptr<httplib::Server> _server;
  bool _tls = false;
  std::string _host;
  int _port = 0;
  std::thread _thread;
  mutable std::mutex _mutex;
  std::vector<JournalEntry> _journal;
  std::condition_variable _stopping;
  bool _stopped = false;  // under _mutex: stop() was called since start()
};

}  // namespace velmora::testkit
