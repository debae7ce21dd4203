#include "testkit/test_server.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace velmora::testkit {

sigset_t blockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return stopSignals;
}

void writeReadyFile(const std::filesystem::path& readyFile, int port) {
  std::filesystem::path tmp = readyFile;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << port << "\n";
  }
  std::filesystem::rename(tmp, readyFile);
}

std::string clientSubjectOf(const httplib::Request& req) {
  if (!req.ssl) return "";
  X509* cert = SSL_get1_peer_certificate(req.ssl);
  if (!cert) return "";
  std::string out;
  if (BIO* bio = BIO_new(BIO_s_mem())) {
    X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    if (len > 0) out.assign(data, static_cast<size_t>(len));
    BIO_free(bio);
  }
  X509_free(cert);
  return out;
}

namespace {

// The arrival of the request the calling server thread is serving.
std::chrono::steady_clock::time_point& requestArrival() {
  thread_local std::chrono::steady_clock::time_point arrival;
  return arrival;
}

}  // namespace

std::string JournalEntry::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

TestServer::TestServer() : _server(std::make_unique<httplib::Server>()) {}

TestServer::TestServer(const Tls& tls) : _tls(true) {
  std::string ca = tls.clientCaFile.string();
  auto server = std::make_unique<httplib::SSLServer>(tls.certFile.c_str(), tls.keyFile.c_str(),
                                                     ca.empty() ? nullptr : ca.c_str());
  if (!server->is_valid())
    throw std::runtime_error("TestServer: cannot load " + tls.certFile.string() + " / " + tls.keyFile.string());
  _server = std::move(server);
}

TestServer::~TestServer() { stop(); }

TestServer& TestServer::route(const std::string& method, const std::string& pattern, Handler handler) {
  if (_thread.joinable()) throw std::logic_error("TestServer: routes go before start()");
  if (method == "GET")
    _server->Get(pattern, std::move(handler));
  else if (method == "POST")
    _server->Post(pattern, std::move(handler));
  else if (method == "PUT")
    _server->Put(pattern, std::move(handler));
  else if (method == "PATCH")
    _server->Patch(pattern, std::move(handler));
  else if (method == "DELETE")
    _server->Delete(pattern, std::move(handler));
  else if (method == "OPTIONS")
    _server->Options(pattern, std::move(handler));
  else
    throw std::invalid_argument("TestServer: unknown method " + method);
  return *this;
}

void TestServer::start(int port, const std::string& host) {
  if (_thread.joinable()) throw std::logic_error("TestServer: already started");
  // An answer written after its client left (one held back past the client's limit, say)
  // must fail the write, not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  {
    std::lock_guard lock(_mutex);
    _stopped = false;
  }
  // Every request, routed or not, passes here once its head has arrived (one thread
  // serves it from here to its answer)...
  _server->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    requestArrival() = std::chrono::steady_clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // ...and here before its answer is sent, so a client that got its answer finds the
  // request in the journal.
  _server->set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) { record(req, res); });
  _server->set_keep_alive_timeout(1);  // idle connections do not hold stop() up
  // An answer goes out at once: without it the answer's head and body wait for each
  // other under Nagle's rule and the client's delayed acknowledgement (about 40 ms).
  _server->set_tcp_nodelay(true);
  // cpp-httplib's default adds SO_REUSEPORT, which lets a second server share a busy
  // port and take half of its connections; a taken port must fail instead.
  _server->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  _host = host;
  if (port == 0) {
    _port = _server->bind_to_any_port(host);
    if (_port < 0) throw std::runtime_error("TestServer: cannot bind " + host);
  } else {
    if (!_server->bind_to_port(host, port))
      throw std::runtime_error("TestServer: cannot bind " + host + ":" + std::to_string(port));
    _port = port;
  }
  // The socket already listens: connections wait in its backlog until the loop runs.
  _thread = std::thread([this] { _server->listen_after_bind(); });
  // stop() only works once the loop runs.
  for (int i = 0; i < 5000 && !_server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TestServer::stop() {
  if (!_thread.joinable()) return;
  {
    std::lock_guard lock(_mutex);
    _stopped = true;
  }
  _stopping.notify_all();
  _server->stop();
  _thread.join();
}

void TestServer::holdAnswer(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  std::unique_lock lock(_mutex);
  _stopping.wait_for(lock, delay, [this] { return _stopped; });
}

std::string TestServer::url(const std::string& path) const {
  std::string host = _host.find(':') != std::string::npos ? "[" + _host + "]" : _host;
  return std::string(_tls ? "https://" : "http://") + host + ":" + std::to_string(_port) + path;
}

void TestServer::record(const httplib::Request& req, const httplib::Response& res) {
  JournalEntry e;
  e.method = req.method;
  e.path = req.path;
  e.target = req.target;
  e.query = req.params;
  e.headers = req.headers;
  e.body = req.body;
  e.clientSubject = clientSubjectOf(req);
  e.status = res.status;
  e.received = std::exchange(requestArrival(), {});
  e.answered = std::chrono::steady_clock::now();
  std::lock_guard lock(_mutex);
  _journal.push_back(std::move(e));
}

std::vector<JournalEntry> TestServer::journal() const {
  std::lock_guard lock(_mutex);
  return _journal;
}

void TestServer::clearJournal() {
  std::lock_guard lock(_mutex);
  _journal.clear();
}

}  // namespace velmora::testkit
