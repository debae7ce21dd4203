// The general test namespace: a server of the test process on port 443 under a host name
// of its own, reached from the test's thread, from a thread it starts and from a program
// run inside; back outside, the thread sees the system's own hosts file again.
#include "testkit/host_namespace.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testkit/test_certs.h"
#include "testkit/test_server.h"

using namespace velmora::testkit;

namespace {

constexpr const char* kHost = "peer.velmora.test";

// The status of GET https://kHost/ping trusting `ca` alone, or the curl error's text.
std::string ping(const std::filesystem::path& ca) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, (std::string("https://") + kHost + "/ping").c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return code == CURLE_OK ? std::to_string(status) : curl_easy_strerror(code);
}

TEST(HostNamespace, ThreadInsideServesPort443UnderTheHostName) {
  TempDir dir;
  const TestCerts certs = makeTestCerts(dir / "certs", {kHost});
  HostNamespace ns({.hosts = {{kHost, "127.0.0.1"}}});
  std::atomic<bool> release{false};
  std::thread lingering;
  {
    HostNamespace::Inside inside(ns);
    EXPECT_NE(readFile("/etc/hosts").find(kHost), std::string::npos);
    TestServer server(TestServer::Tls{certs.serverCert, certs.serverKey, {}});
    server.route("GET", "/ping", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.start(443);
    EXPECT_EQ(ping(certs.caCert), "204");
    std::string fromThread;
    std::thread([&] { fromThread = ping(certs.caCert); }).join();
    EXPECT_EQ(fromThread, "204");
    ProcessResult r =
        ns.run("/usr/bin/curl", {"-sS", "--noproxy", "*", "--max-time", "20", "--cacert", certs.caCert.string(), "-o",
                                 "/dev/null", "-w", "%{http_code}", std::string("https://") + kHost + "/ping"});
    EXPECT_EQ(r.out, "204") << r.err;
    EXPECT_EQ(server.journal().size(), 3u);
    // A thread that outlives the stay (it shares the folders of this thread).
    lingering = std::thread([&] {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
  }
  EXPECT_EQ(readFile("/etc/hosts").find(kHost), std::string::npos);
  release = true;
  lingering.join();
}

}  // namespace
