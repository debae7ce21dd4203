/*
 * Exercises TestServer with libcurl as the client: routing and the journal, the received and
 * answered times, answers held by holdAnswer, client-certificate checks, server names, and fixed
 * or busy ports. fetch makes one blocking request from FetchOptions and returns the curl code, the
 * status and the body; the status stays 0 when no HTTP answer arrived. echo answers with the
 * request body behind a prefix, so a test can see the body went through.
 */
#include "testkit/test_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testkit/test_certs.h"

using namespace velmora::testkit;

namespace {

struct Fetch {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

struct FetchOptions {
  std::string method = "GET";
  std::string body;
  std::vector<std::string> headers;
  std::filesystem::path caFile, certFile, keyFile;
};

// libcurl write callback: appends each chunk to the string set as CURLOPT_WRITEDATA and returns
// the full size, since returning less makes curl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

Fetch fetch(const std::string& url, const FetchOptions& o = {}) {
  Fetch f;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const auto& h : o.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, o.method.c_str());
  // A POST with an empty body still gets POSTFIELDS so curl sends an explicit empty body.
  // POSTFIELDSIZE lets the body hold any bytes, not only those up to a first zero.
  if (!o.body.empty() || o.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, o.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(o.body.size()));
  }
  // With no headers given, the list is null and curl keeps its default headers.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f.body);
  // The 10 s limit keeps a stuck server from hanging the test. NOSIGNAL stops curl from using
  // signals for timeouts, which matters because some tests fetch from a second thread.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (!o.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, o.caFile.c_str());
  if (!o.certFile.empty()) curl_easy_setopt(curl, CURLOPT_SSLCERT, o.certFile.c_str());
  if (!o.keyFile.empty()) curl_easy_setopt(curl, CURLOPT_SSLKEY, o.keyFile.c_str());
  f.code = curl_easy_perform(curl);
  // The response code stays 0 when the transfer failed before any answer, which the TLS cases
  // below rely on.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &f.status);
  // The header list must outlive curl_easy_perform, so it is freed only afterwards.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return f;
}

void echo(const httplib::Request& req, httplib::Response& res) {
  res.set_content("recebido: " + req.body, "text/plain; charset=utf-8");
}

}  // namespace

TEST(TestServer, PlainHttpAnswersRoutesAndJournalsEverything) {
  TestServer server;
  server.route("POST", R"(/api/vendas/(\d+))", echo);
  server.start();
  ASSERT_GT(server.port(), 0);

  // The query string does not take part in the route match but must show in target and query.
  Fetch ok = fetch(server.url("/api/vendas/42?origem=pdv&x=1"),
                   {.method = "POST", .body = R"({"total":10.5})", .headers = {"X-Velmora-Print-Token: abc"}});
  EXPECT_EQ(ok.code, CURLE_OK);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"(recebido: {"total":10.5})");
  // An unrouted path gets 404 and is still journaled, which makes two entries.
  Fetch missing = fetch(server.url("/nada"));
  EXPECT_EQ(missing.status, 404);

  auto journal = server.journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].method, "POST");
  EXPECT_EQ(journal[0].path, "/api/vendas/42");
  EXPECT_EQ(journal[0].target, "/api/vendas/42?origem=pdv&x=1");
  EXPECT_EQ(journal[0].query.find("origem")->second, "pdv");
  // Header lookup ignores case; the request sent X-Velmora-Print-Token.
  EXPECT_EQ(journal[0].header("x-velmora-print-token"), "abc");
  EXPECT_EQ(journal[0].body, R"({"total":10.5})");
  EXPECT_EQ(journal[0].clientSubject, "");
  EXPECT_EQ(journal[0].status, 200);
  EXPECT_EQ(journal[1].method, "GET");
  EXPECT_EQ(journal[1].path, "/nada");
  EXPECT_EQ(journal[1].status, 404);
  server.clearJournal();
  EXPECT_TRUE(server.journal().empty());
}

TEST(TestServer, JournalTimesEachRequestAndItsAnswer) {
  TestServer server;
  server.route("GET", "/lento", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    res.set_content("ok", "text/plain");
  });
  server.start();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(server.url("/lento")).status, 200);
  EXPECT_EQ(fetch(server.url("/nada")).status, 404);
  const auto after = std::chrono::steady_clock::now();
  auto journal = server.journal();
  ASSERT_EQ(journal.size(), 2u);
  // The times nest: the first request arrives after `before`, and its handler adds at least 300
  // ms. Because fetch blocks, the second arrives after the first was answered, and both finish
  // before `after`.
  EXPECT_GE(journal[0].received, before);
  EXPECT_GE(journal[0].answered - journal[0].received, std::chrono::milliseconds(300));
  EXPECT_GE(journal[1].received, journal[0].answered);
  EXPECT_LE(journal[1].received, journal[1].answered);
  EXPECT_LE(journal[1].answered, after);
}

TEST(TestServer, AHeldAnswerGoesOutAfterItsDelayOrAtStop) {
  using namespace std::chrono_literals;
  TestServer server;
  server.route("GET", "/tarde", [&server](const httplib::Request&, httplib::Response& res) {
    // Nothing calls stop() during this request, so the hold lasts the full 300 ms.
    server.holdAnswer(300ms);
    res.set_content("ok", "text/plain");
  });
  std::atomic<bool> holding{false};
  server.route("GET", "/nunca", [&](const httplib::Request&, httplib::Response& res) {
    holding = true;
    server.holdAnswer(60s);
    res.set_content("ok", "text/plain");
  });
  server.start();
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(server.url("/tarde")).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

  std::thread client([&] { fetch(server.url("/nunca")); });
  while (!holding) std::this_thread::sleep_for(10ms);
  started = std::chrono::steady_clock::now();
  server.stop();
  // stop() wakes the 60 s hold at once; 5 s bounds that wake plus the server's shutdown.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The client's fetch ends with the released answer or an error; its result is not checked.
  client.join();
}

TEST(TestServer, ClientCertificateIsRequiredAndRecorded) {
  const TestCerts& certs = sharedTestCerts();
  // The third Tls field makes the handshake demand a client certificate from the test CA.
  // serverChain sends the CA after the server certificate.
  TestServer server(TestServer::Tls{certs.serverChain, certs.serverKey, certs.caCert});
  server.route("GET", "/status",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  server.start();

  struct Case {
    const char* name;
    std::filesystem::path cert, key;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"no client certificate", "", "", false},
      {"certificate from another CA", certs.strangerCert, certs.strangerKey, false},
      {"certificate from the trusted CA", certs.clientCert, certs.clientKey, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so each check sees only that case's request.
    server.clearJournal();
    Fetch f = fetch(server.url("/status"), {.caFile = certs.caCert, .certFile = c.cert, .keyFile = c.key});
    // Rejected cases fail in the handshake, so curl gets no status and nothing is journaled, since
    // only answered requests are recorded.
    if (c.accepted) {
      EXPECT_EQ(f.code, CURLE_OK) << curl_easy_strerror(f.code);
      EXPECT_EQ(f.status, 200);
      auto journal = server.journal();
      ASSERT_EQ(journal.size(), 1u);
      EXPECT_EQ(journal[0].path, "/status");
      // The journal holds the RFC 2253 form, matching TestCerts::clientSubject.
      EXPECT_EQ(journal[0].clientSubject, TestCerts::clientSubject);
    } else {
      EXPECT_NE(f.code, CURLE_OK);
      EXPECT_EQ(f.status, 0);
      EXPECT_TRUE(server.journal().empty());
    }
  }
}

TEST(TestServer, ServerCertificateNamesTheLoopbackAndTheTestCa) {
  const TestCerts& certs = sharedTestCerts();
  TestServer server(TestServer::Tls{certs.serverChain, certs.serverKey, {}});
  server.route("GET", "/", echo);
  server.start();
  std::string port = std::to_string(server.port());
  // Both the IP literal and localhost must be names in the server certificate, or curl's
  // verification fails.
  EXPECT_EQ(fetch("https://127.0.0.1:" + port + "/", {.caFile = certs.caCert}).status, 200);
  EXPECT_EQ(fetch("https://localhost:" + port + "/", {.caFile = certs.caCert}).status, 200);
  // Without the test CA the server is not trusted.
  EXPECT_NE(fetch(server.url("/"), {.caFile = certs.otherCaCert}).code, CURLE_OK);
  // Only the two trusted fetches reach the journal; the third fails its handshake.
  EXPECT_EQ(server.journal().size(), 2u);
}

TEST(TestServer, ChosenPortAndBusyPort) {
  int port = 0;
  {
    // The probe takes a free port and stops at the end of the block, giving a port number that is
    // known to have been free.
    TestServer probe;
    probe.start();
    port = probe.port();
  }
  TestServer server;
  server.route("GET", "/v1/config", echo);
  server.start(port);
  EXPECT_EQ(server.port(), port);
  EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string(port) + "/v1/config").status, 200);
  TestServer second;
  // The busy port must throw because start() sets SO_REUSEADDR only; with SO_REUSEPORT a second
  // bind could succeed and share the port.
  EXPECT_THROW(second.start(port), std::runtime_error);
  server.stop();
  // After stop() nothing listens on the port, so the fetch ends in a curl error.
  EXPECT_NE(fetch("http://127.0.0.1:" + std::to_string(port) + "/v1/config").code, CURLE_OK);
}
