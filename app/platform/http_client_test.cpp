/*
 * Tests the HTTP client against a local TLS test server, whose CA the fixture's factory trusts,
 * and against a raw TCP peer for broken replies. HttpGate lets a route handler block until the
 * test or the fixture releases it, which is how stalls and slow peers are staged. reasonOf runs a
 * call and returns the HttpError reason it threw, along with the message if one is asked for. Each
 * test covers one rule of the client: status, headers and redirects, streaming and stopping, the
 * size cap, the time limits, transport failures, cancellation, certificate checks, proxy
 * exceptions and schemes, and refused connections.
 */
#include "app/platform/http_client.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "testkit/test_certs.h"
#include "testkit/test_server.h"
#include "testkit/testkit.h"

using namespace velmora;
using namespace velmora::platform;
using namespace std::chrono_literals;
using testkit::TestServer;

namespace {

// Holds a handler of the test server until the test releases it (at the latest when the
// fixture goes; it outlives the server).
class HttpGate {
 public:
  // Sets the flag and wakes every waiting handler, under the lock so no waiter misses it.
  void open() {
    std::lock_guard lock(_mutex);
    _open = true;
    _cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(_mutex);
    // Waits at most 60 s, so a handler the test forgot to release cannot hold the server for ever.
    _cv.wait_for(lock, 60s, [&] { return _open; });
  }

 private:
  std::mutex _mutex;
  std::condition_variable _cv;
  bool _open = false;
};

TestServer::Tls serverTls() {
  const auto& certs = testkit::sharedTestCerts();
  return {certs.serverCert, certs.serverKey, {}};
}

// Returns the reason of the HttpError that f throws, and copies its message when asked. When
// nothing is thrown, it records a failure and returns Transfer just to have a value.
HttpError::Reason reasonOf(const std::function<void()>& f, std::string* message = nullptr) {
  try {
    f();
  } catch (const HttpError& e) {
    if (message) *message = e.message();
    return e.reason();
  }
  ADD_FAILURE() << "no HttpError";
  return HttpError::Reason::Transfer;
}

// A plain TCP peer on a free loopback port that answers the first connection with
// `reply` (after reading what the client sent first) and closes it.
class RawPeer {
 public:
  // Binds port 0, so the kernel picks a free port, which getsockname then reads back.
  explicit RawPeer(std::string reply) : _reply(std::move(reply)) {
    _listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(_listener, 1) != 0 ||
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("RawPeer: no port");
    _port = ntohs(address.sin_port);
    _thread = std::thread([this] {
      const int connection = ::accept(_listener, nullptr, nullptr);
      if (connection < 0) return;
      char request[4096];
      (void)::recv(connection, request, sizeof request, 0);
      // An empty reply means closing without a word. MSG_NOSIGNAL keeps a client that already left
      // from raising SIGPIPE here.
      if (!_reply.empty()) (void)::send(connection, _reply.data(), _reply.size(), MSG_NOSIGNAL);
      ::close(connection);
    });
  }
  ~RawPeer() {
    ::shutdown(_listener, SHUT_RDWR);
    _thread.join();
    ::close(_listener);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/"; }

 private:
  std::string _reply;
  int _listener = -1;
  int _port = 0;
  std::thread _thread;
};

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() : server(serverTls()) { factory.trustOnlyForTesting(testkit::sharedTestCerts().caCert); }
  // The gate opens before the server stops, so a handler blocked in it can return. The gate is
  // declared first among the members, so it is destroyed after the server.
  ~HttpClientTest() override {
    gate.open();
    server.stop();
  }

  HttpGate gate;
  HttpClientFactory factory;
  TestServer server;
};

}  // namespace

TEST_F(HttpClientTest, AnswersStatusHeadersAndBodyAndNeverFollowsARedirect) {
  server.route("GET", "/logo", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Velmora", "sim");
    // A mixed-case type with a parameter, to show that mediaType cuts the parameter and
    // lower-cases the rest.
    res.set_content("PNGDATA", "Image/PNG; charset=binary");
  });
  server.route("GET", "/antigo", [](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "/logo");
  });
  server.route("POST", "/eco", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_content(req.get_header_value("X-Token") + ":" + req.body, "text/plain");
  });
  server.start();
  auto client = factory.make();

  HttpResponse logo = client->send({.url = server.url("/logo")});
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(logo.header("x-velmora"), "sim");
  EXPECT_EQ(logo.mediaType(), "image/png");
  EXPECT_EQ(logo.body, "PNGDATA");

  // The 301 comes back as the answer, with its Location untouched.
  HttpResponse moved = client->send({.url = server.url("/antigo")});
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.header("Location"), "/logo");

  HttpResponse echoed =
      client->send({.url = server.url("/eco"), .method = "POST", .headers = {{"X-Token", "t1"}}, .body = "{\"a\":1}"});
  EXPECT_EQ(echoed.status, 201);
  EXPECT_EQ(echoed.body, "t1:{\"a\":1}");

  auto journal = server.journal();
  // Three requests in all: the redirect was never followed to /logo.
  ASSERT_EQ(journal.size(), 3u);  // the 301 was the answer: /logo was not asked again
  EXPECT_EQ(journal[1].path, "/antigo");
  EXPECT_EQ(journal[2].path, "/eco");
}

TEST_F(HttpClientTest, StreamsTheBodyAndStopsWhereTheCallerSays) {
  server.route("GET", "/pedacos", [](const httplib::Request&, httplib::Response& res) {
    // Writes ten bytes while the offset is below 30, so three pieces arrive before the end.
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset < 30) return sink.write("0123456789", 10);
      sink.done();
      return true;
    });
  });
  server.start();
  auto client = factory.make();

  std::string body;
  int heads = 0;
  HttpHead head = client->stream(
      {.url = server.url("/pedacos")},
      [&](const HttpHead& h) {
        ++heads;
        return h.status == 200;
      },
      [&](std::string_view piece) {
        body.append(piece);
        return true;
      });
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(body, "012345678901234567890123456789");

  body.clear();
  // A head handler returning false ends the exchange quietly; stream still returns the head, with
  // its status.
  head = client->stream(
      {.url = server.url("/pedacos")}, [](const HttpHead&) { return false; },
      [&](std::string_view piece) {
        body.append(piece);
        return true;
      });
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(body, "");  // stopped at the head: no body handed over
}

TEST_F(HttpClientTest, RefusesABodyOverTheCapWithOrWithoutItsLength) {
  const size_t cap = 64 * 1024;
  // The cap is checked with and without a Content-Length: the announced length trips libcurl's own
  // cap, while chunked pieces of 4096 bytes are counted in bodyPiece.
  for (bool chunked : {false, true}) {
    for (size_t size : {cap, cap + 1}) {
      SCOPED_TRACE(std::to_string(size) + (chunked ? " chunked" : " with length"));
      TestServer peer(serverTls());
      peer.route("GET", "/grande", [&](const httplib::Request&, httplib::Response& res) {
        if (!chunked) return res.set_content(std::string(size, 'x'), "application/octet-stream");
        res.set_chunked_content_provider("application/octet-stream", [size](size_t offset, httplib::DataSink& sink) {
          if (offset >= size) {
            sink.done();
            return true;
          }
          std::string piece(std::min<size_t>(4096, size - offset), 'x');
          return sink.write(piece.data(), piece.size());
        });
      });
      peer.start();
      auto client = factory.make({.maxBytes = cap});
      // A body of exactly the cap passes, and one byte more fails.
      if (size == cap) {
        EXPECT_EQ(client->send({.url = peer.url("/grande")}).body.size(), cap);
      } else {
        std::string message;
        EXPECT_EQ(reasonOf([&] { client->send({.url = peer.url("/grande")}); }, &message), HttpError::Reason::TooLarge);
        // The message names the host and the cap in bytes: 64 × 1024 = 65536.
        EXPECT_EQ(message, "A resposta de 127.0.0.1 passou de 65536 bytes.");
      }
    }
  }
}

TEST_F(HttpClientTest, DropsAPeerThatStallsBeforeTheHeadOrInTheBody) {
  server.route("GET", "/mudo", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("tarde", "text/plain");
  });
  server.route("GET", "/parado", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("image/png", [&](size_t offset, httplib::DataSink& sink) {
      // The first piece arrives, then the handler blocks, so the stall comes after the head and
      // counts against bodyGap.
      if (offset == 0) return sink.write("inicio", 6);
      gate.wait();
      sink.done();
      return true;
    });
  });
  server.start();
  // The 500 ms limits are short enough for the test to run fast; the messages round them up to 1
  // s.
  auto client = factory.make({.head = 500ms, .bodyGap = 500ms});

  std::string message;
  EXPECT_EQ(reasonOf([&] { client->send({.url = server.url("/mudo")}); }, &message), HttpError::Reason::HeadTimeout);
  EXPECT_EQ(message, "O servidor 127.0.0.1 não respondeu em 1 s.");

  std::string arrived;
  EXPECT_EQ(reasonOf([&] {
              client->stream({.url = server.url("/parado")}, {}, [&](std::string_view piece) {
                arrived.append(piece);
                return true;
              });
            }),
            HttpError::Reason::BodyStalled);
  // What arrived before the stall had already been handed to the handler.
  EXPECT_EQ(arrived, "inicio");
  // Releases the blocked handlers here; the fixture would otherwise do it at its end.
  gate.open();
}

TEST_F(HttpClientTest, AWholeLimitAndALeastRateEndAPeerThatDrips) {
  // One byte every 50 ms: never a gap, never done.
  server.route("GET", "/gotas", [](const httplib::Request&, httplib::Response& res) {
    // One byte every 50 ms is 20 bytes a second, well below 1024. Its gaps stay far below the
    // default body gap of 30 s, so only the total limit or the least rate can end it.
    res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(50ms);
      return sink.write("x", 1);
    });
  });
  server.route("GET", "/rapido", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(256 * 1024, 'x'), "application/octet-stream");
  });
  server.start();
  struct Case {
    const char* name;
    HttpLimits limits;
    HttpError::Reason reason;
    std::string message;
  } cases[] = {
      {"whole limit", {.total = 700ms}, HttpError::Reason::Deadline, "O servidor 127.0.0.1 não concluiu a resposta em 1 s."},
      {"least rate",
       {.minBytesPerSecond = 1024, .minRateWindow = 700ms},
       HttpError::Reason::TooSlow,
       "O servidor 127.0.0.1 enviou a resposta a menos de 1024 bytes por segundo durante 1 s."},
  };
  for (const Case& c : cases) {
    auto client = factory.make(c.limits);
    const auto started = std::chrono::steady_clock::now();
    std::string message;
    EXPECT_EQ(reasonOf([&] { client->send({.url = server.url("/gotas")}); }, &message), c.reason) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
    const auto took = std::chrono::steady_clock::now() - started;
    // Neither limit can trip before 700 ms: the total limit counts from the start, and the rate
    // needs a whole window of samples after the head.
    EXPECT_GE(took, 700ms) << c.name;
    EXPECT_LT(took, 3s) << c.name;
    // A body that comes fast ends well within both.
    EXPECT_EQ(client->send({.url = server.url("/rapido")}).body.size(), 256u * 1024) << c.name;
  }
}

// Both failures surface as Transfer, with distinct Portuguese messages derived from the libcurl
// result.
TEST_F(HttpClientTest, TransportFailuresAreToldInPortuguese) {
  const struct {
    const char* name;
    std::string reply;
    std::string message;
  } cases[] = {
      {"closed without a word", "", "O servidor 127.0.0.1 encerrou a conexão sem responder."},
      {"closed before the announced length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789",
       "A resposta de 127.0.0.1 chegou incompleta: a conexão foi encerrada antes do fim."},
  };
  for (const auto& c : cases) {
    RawPeer peer(c.reply);
    std::string message;
    EXPECT_EQ(reasonOf([&] { factory.make()->send({.url = peer.url()}); }, &message), HttpError::Reason::Transfer)
        << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
}

TEST_F(HttpClientTest, ACancelFlagEndsTheWait) {
  std::atomic<bool> cancel = false;
  server.route("GET", "/espera", [&](const httplib::Request&, httplib::Response& res) {
    // The flag is set by the handler itself, once the request has arrived, and the gate then holds
    // the reply.
    cancel = true;  // as the screen that asked would, once it is gone
    gate.wait();
    res.set_content("tarde", "text/plain");
  });
  server.start();
  // A 60 s head limit leaves only the cancel flag to end the wait within the test.
  auto client = factory.make({.head = 60s});
  EXPECT_EQ(reasonOf([&] { client->send({.url = server.url("/espera"), .cancel = &cancel}); }),
            HttpError::Reason::Cancelled);
}

TEST_F(HttpClientTest, VerifiesThePeerCertificate) {
  server.route("GET", "/",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.start();
  // The default factory trusts the system's authorities, which do not include the test CA, while
  // the second factory trusts a different CA only; both must refuse the server.
  HttpClientFactory plain;  // the system's authorities only
  HttpClientFactory stranger;
  stranger.trustOnlyForTesting(testkit::sharedTestCerts().otherCaCert);
  for (HttpClientFactory* f : {&plain, &stranger}) {
    std::string message;
    EXPECT_EQ(reasonOf([&] { f->make()->send({.url = server.url("/")}); }, &message), HttpError::Reason::Tls);
    // The class in Portuguese, then libcurl's own text for support.
    EXPECT_EQ(message.rfind("Conexão segura com 127.0.0.1 recusada: certificado de autoridade não reconhecida (", 0),
              0u)
        << message;
  }
  EXPECT_EQ(factory.make()->send({.url = server.url("/")}).body, "ok");
  // Only the trusted client's request reached a handler.
  EXPECT_EQ(server.journal().size(), 1u);  // the refused handshakes never sent the request

  // A peer whose certificate signs itself (a CA certificate served as the server's own).
  TestServer selfSigned(TestServer::Tls{testkit::sharedTestCerts().otherCaCert, testkit::sharedTestCerts().otherCaKey, {}});
  selfSigned.start();
  std::string message;
  EXPECT_EQ(reasonOf([&] { factory.make()->send({.url = selfSigned.url("/")}); }, &message), HttpError::Reason::Tls);
  EXPECT_EQ(message.rfind("Conexão segura com 127.0.0.1 recusada: certificado autoassinado (", 0), 0u) << message;
}

TEST_F(HttpClientTest, ReachesLoopbackPastAProxyAndRefusesOtherSchemes) {
  server.route("GET", "/",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.start();
  // A proxy that does not exist: used, it would refuse every connection.
  testkit::EnvGuard lower("https_proxy", "http://127.0.0.1:9");
  testkit::EnvGuard upper("HTTPS_PROXY", "http://127.0.0.1:9");
  testkit::EnvGuard all("ALL_PROXY", "http://127.0.0.1:9");
  // With no_proxy and NO_PROXY given no value, only the client's own loopback exceptions can
  // bypass the proxy.
  testkit::EnvGuard noProxy("no_proxy", std::nullopt);
  testkit::EnvGuard noProxyUpper("NO_PROXY", std::nullopt);
  auto client = factory.make({.connect = 5s});
  EXPECT_EQ(client->send({.url = server.url("/")}).body, "ok");
  // The name localhost is checked too, not just the numeric address.
  EXPECT_EQ(client->send({.url = "https://localhost:" + std::to_string(server.port()) + "/"}).body, "ok");

  // Covers a foreign scheme, a file scheme, a missing scheme and an empty URL; all are refused
  // before any connection.
  for (const char* address : {"ftp://127.0.0.1/x", "file:///etc/passwd", "127.0.0.1/x", ""}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(reasonOf([&] { client->send({.url = address}); }), HttpError::Reason::Address);
  }
}

TEST_F(HttpClientTest, RefusedConnectionIsAConnectFailure) {
  // Starting and then stopping the server gives a loopback port on which nothing listens, so the
  // connection is refused.
  server.start();
  const int port = server.port();
  server.stop();
  std::string message;
  EXPECT_EQ(reasonOf([&] { factory.make({.connect = 2s})->send({.url = "https://127.0.0.1:" + std::to_string(port)}); },
                     &message),
            HttpError::Reason::Connect);
  EXPECT_EQ(message,
            "Não foi possível conectar a 127.0.0.1: a conexão foi recusada ou o servidor está fora de alcance.");
}
