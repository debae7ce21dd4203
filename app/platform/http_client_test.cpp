#include "app/platform/http_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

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
  void open() {
    std::lock_guard lock(_mutex);
    _open = true;
    _cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(_mutex);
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

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() : server(serverTls()) { factory.trustOnlyForTesting(testkit::sharedTestCerts().caCert); }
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

  HttpResponse moved = client->send({.url = server.url("/antigo")});
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.header("Location"), "/logo");

  HttpResponse echoed =
      client->send({.url = server.url("/eco"), .method = "POST", .headers = {{"X-Token", "t1"}}, .body = "{\"a\":1}"});
  EXPECT_EQ(echoed.status, 201);
  EXPECT_EQ(echoed.body, "t1:{\"a\":1}");

  auto journal = server.journal();
  ASSERT_EQ(journal.size(), 3u);  // the 301 was the answer: /logo was not asked again
  EXPECT_EQ(journal[1].path, "/antigo");
  EXPECT_EQ(journal[2].path, "/eco");
}

TEST_F(HttpClientTest, StreamsTheBodyAndStopsWhereTheCallerSays) {
  server.route("GET", "/pedacos", [](const httplib::Request&, httplib::Response& res) {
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
      if (size == cap) {
        EXPECT_EQ(client->send({.url = peer.url("/grande")}).body.size(), cap);
      } else {
        std::string message;
        EXPECT_EQ(reasonOf([&] { client->send({.url = peer.url("/grande")}); }, &message), HttpError::Reason::TooLarge);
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
      if (offset == 0) return sink.write("inicio", 6);
      gate.wait();
      sink.done();
      return true;
    });
  });
  server.start();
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
  EXPECT_EQ(arrived, "inicio");
  gate.open();
}

TEST_F(HttpClientTest, ACancelFlagEndsTheWait) {
  std::atomic<bool> cancel = false;
  server.route("GET", "/espera", [&](const httplib::Request&, httplib::Response& res) {
    cancel = true;  // as the screen that asked would, once it is gone
    gate.wait();
    res.set_content("tarde", "text/plain");
  });
  server.start();
  auto client = factory.make({.head = 60s});
  EXPECT_EQ(reasonOf([&] { client->send({.url = server.url("/espera"), .cancel = &cancel}); }),
            HttpError::Reason::Cancelled);
}

TEST_F(HttpClientTest, VerifiesThePeerCertificate) {
  server.route("GET", "/",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.start();
  HttpClientFactory plain;  // the system's authorities only
  HttpClientFactory stranger;
  stranger.trustOnlyForTesting(testkit::sharedTestCerts().otherCaCert);
  for (HttpClientFactory* f : {&plain, &stranger}) {
    std::string message;
    EXPECT_EQ(reasonOf([&] { f->make()->send({.url = server.url("/")}); }, &message), HttpError::Reason::Tls);
    EXPECT_EQ(message.rfind("Conexão segura com 127.0.0.1 recusada", 0), 0u) << message;
  }
  EXPECT_EQ(factory.make()->send({.url = server.url("/")}).body, "ok");
  EXPECT_EQ(server.journal().size(), 1u);  // the refused handshakes never sent the request
}

TEST_F(HttpClientTest, ReachesLoopbackPastAProxyAndRefusesOtherSchemes) {
  server.route("GET", "/",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.start();
  // A proxy that does not exist: used, it would refuse every connection.
  testkit::EnvGuard lower("https_proxy", "http://127.0.0.1:9");
  testkit::EnvGuard upper("HTTPS_PROXY", "http://127.0.0.1:9");
  testkit::EnvGuard all("ALL_PROXY", "http://127.0.0.1:9");
  testkit::EnvGuard noProxy("no_proxy", std::nullopt);
  testkit::EnvGuard noProxyUpper("NO_PROXY", std::nullopt);
  auto client = factory.make({.connect = 5s});
  EXPECT_EQ(client->send({.url = server.url("/")}).body, "ok");
  EXPECT_EQ(client->send({.url = "https://localhost:" + std::to_string(server.port()) + "/"}).body, "ok");

  for (const char* address : {"ftp://127.0.0.1/x", "file:///etc/passwd", "127.0.0.1/x", ""}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(reasonOf([&] { client->send({.url = address}); }), HttpError::Reason::Address);
  }
}

TEST_F(HttpClientTest, RefusedConnectionIsAConnectFailure) {
  server.start();
  const int port = server.port();
  server.stop();
  EXPECT_EQ(
      reasonOf([&] { factory.make({.connect = 2s})->send({.url = "https://127.0.0.1:" + std::to_string(port)}); }),
      HttpError::Reason::Connect);
}
