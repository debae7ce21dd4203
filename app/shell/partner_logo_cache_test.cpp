#include "app/shell/partner_logo_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "app/store/store_testing.h"
#include "testkit/test_certs.h"
#include "testkit/test_server.h"
#include "testkit/testkit.h"

using namespace velmora;
using namespace std::chrono_literals;
using testkit::TestServer;
namespace fs = std::filesystem;
namespace pb = velmora::partner_banner;

namespace {

unsigned logoMode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<std::string> logoFolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "logo";

class PartnerLogoTest : public store_testing::WindowTest {
 protected:
  PartnerLogoTest()
      : server(TestServer::Tls{testkit::sharedTestCerts().serverCert, testkit::sharedTestCerts().serverKey, {}}) {
    http.trustOnlyForTesting(testkit::sharedTestCerts().caCert);
  }
  ~PartnerLogoTest() override {
    release();
    server.stop();
  }

  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
  void waitRelease() {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 60s, [&] { return released; });
  }

  std::optional<fs::path> read(const std::string& path, const platform::HttpLimits& limits = pb::kLogoLimits) {
    return pb::readLogo(http, server.url(path), cache, limits);
  }

  // Declared before the server, so a handler still waiting wakes before they go.
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  platform::HttpClientFactory http;
  TestServer server;
  fs::path cache = appData.path() / "cache" / "velmora_partner_banner";
};

}  // namespace

TEST(PartnerLogoRule, AcceptsOnlyHttpsWithAHostAndNoUserUpTo900Characters) {
  const std::string longPath = "https://x.com/" + std::string(900 - 14, 'a');
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"https://loja.exemplo.com.br/logo.png", true},
      {"  https://loja.exemplo.com.br/logo.png?v=2  ", true},
      {"HTTPS://Loja.Exemplo.com/logo", true},
      {longPath, true},
      {longPath + "a", false},
      {"http://loja.exemplo.com.br/logo.png", false},
      {"https://ana@loja.exemplo.com/logo.png", false},
      {"https://ana:senha@loja.exemplo.com/logo.png", false},
      {"https:///logo.png", false},
      {"https:/loja.exemplo.com/logo.png", false},
      {"https://", false},
      {"loja.exemplo.com/logo.png", false},
      {"ftp://loja.exemplo.com/logo.png", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pb::validLogo(c.text), c.valid) << c.text;
}

TEST(PartnerLogoRule, OneCacheFilePerTrimmedAddressInTheFolderNotNamingTheShop) {
  const std::string address = "https://loja.exemplo.com.br/logo.png";
  const fs::path file = pb::cacheFile("/pasta", address);
  EXPECT_EQ(file.parent_path(), fs::path("/pasta"));
  EXPECT_EQ(pb::cacheFile("/pasta", " " + address + "\n"), file);
  EXPECT_NE(pb::cacheFile("/pasta", address + "?v=2"), file);
  EXPECT_NE(pb::cacheFile("/pasta", "https://outra.exemplo.com.br/logo.png"), file);
  EXPECT_EQ(file.filename().string().find("loja"), std::string::npos) << file;
}

TEST_F(PartnerLogoTest, CompanyWindowKeepsItsCacheInItsDataFolder) {
  EXPECT_EQ(pb::cacheFolder(), appData.path() / "Velmora" / "SorvaneERP" / "empresas" / store_testing::kWindowCnpj /
                                   "velmora_partner_banner");
  PdvCompanyProfile::initialize({});
  EXPECT_EQ(pb::cacheFolder(), appData.path() / "Velmora" / "VelmoraPDV" / "velmora_partner_banner");
}

TEST_F(PartnerLogoTest, KeepsAPngPrivatelyAndShowsItAgainWithThePeerStopped) {
  server.route("GET", "/logo.png",
               [](const httplib::Request&, httplib::Response& res) { res.set_content(kPng, "image/png"); });
  server.start();
  auto file = read("/logo.png");
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, cache / (testkit::sha256Hex(server.url("/logo.png")) + ".pngcache"));
  EXPECT_EQ(testkit::readFile(*file), kPng);
  EXPECT_EQ(logoMode(*file), 0600u);
  EXPECT_EQ(logoMode(cache), 0700u);
  EXPECT_EQ(logoFolderNames(cache).size(), 1u);  // no .tmp left beside it

  const std::string address = server.url("/logo.png");
  server.stop();
  EXPECT_EQ(pb::readLogo(http, address, cache), file);
  EXPECT_EQ(server.journal().size(), 1u);
}

TEST_F(PartnerLogoTest, AnythingButAnImageAnsweredWith200StoresNothing) {
  server.route("GET", "/gif",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("GIF89a", "image/gif"); });
  server.route("GET", "/movido", [](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "/logo.png");
    res.set_content(kPng, "image/png");
  });
  server.route("GET", "/logo.png",
               [](const httplib::Request&, httplib::Response& res) { res.set_content(kPng, "image/png"); });
  server.route("GET", "/grande", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(3145728 + 1, 'x'), "image/jpeg");
  });
  server.route("GET", "/vazio",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("", "image/webp"); });
  server.route("GET", "/sumiu", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(kPng, "image/png");
  });
  server.start();
  for (const char* path : {"/gif", "/movido", "/grande", "/vazio", "/sumiu"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(read(path));
  }
  EXPECT_TRUE(logoFolderNames(cache).empty());
  for (const auto& entry : server.journal()) EXPECT_NE(entry.path, "/logo.png");  // the 301 was not followed
}

TEST_F(PartnerLogoTest, TakesExactly3MiBOfWebp) {
  server.route("GET", "/webp", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(3145728, 'w'), "image/webp; charset=binary");
  });
  server.start();
  auto file = read("/webp");
  ASSERT_TRUE(file);
  EXPECT_EQ(fs::file_size(*file), 3145728u);
}

TEST_F(PartnerLogoTest, DropsABodyThatStallsLongerThanTheGap) {
  server.route("GET", "/parado", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("image/png", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write(kPng.data(), kPng.size());
      waitRelease();  // stands in for a sender silent for 11 s
      sink.done();
      return true;
    });
  });
  server.start();
  platform::HttpLimits shortGap = pb::kLogoLimits;
  shortGap.bodyGap = 300ms;
  EXPECT_FALSE(read("/parado", shortGap));
  release();
  EXPECT_TRUE(logoFolderNames(cache).empty());
}

TEST_F(PartnerLogoTest, RefusesPlainHttpAndAnUntrustedPeerWithoutStoringAnything) {
  TestServer plain;
  plain.route("GET", "/logo.png",
              [](const httplib::Request&, httplib::Response& res) { res.set_content(kPng, "image/png"); });
  plain.start();
  EXPECT_FALSE(pb::readLogo(http, plain.url("/logo.png"), cache));
  EXPECT_TRUE(plain.journal().empty());

  server.route("GET", "/logo.png",
               [](const httplib::Request&, httplib::Response& res) { res.set_content(kPng, "image/png"); });
  server.start();
  platform::HttpClientFactory systemOnly;
  EXPECT_FALSE(pb::readLogo(systemOnly, server.url("/logo.png"), cache));
  EXPECT_TRUE(logoFolderNames(cache).empty());
}
