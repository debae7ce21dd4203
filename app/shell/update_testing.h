#pragma once
// Test helpers of the update channel (tests only): an Ed25519 key pair made at test
// time, an update server over HTTPS (a TestServer with a certificate for kUpdateHost,
// listening on port 443 of the test's own network namespace, where kUpdateHost names
// 127.0.0.1: the service reaches it at https://kUpdateHost/... through its own address
// rule), scripted answers and its journal, and services of the test's own (ManualClock,
// preferences in a temporary folder, a store in memory, HTTP clients trusting the test
// CA alone). The test's thread stands in the namespace for the whole test; programs run
// there through `network` (network.run).
#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/common/background.h"
#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/platform/http_client.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_storage.h"
#include "app/platform/app_services.h"
#include "app/shell/pdv_update_service.h"
#include "app/store/local_store.h"
#include "app/store/store_testing.h"
#include "contract/base64.h"
#include "testkit/host_namespace.h"
#include "testkit/test_certs.h"
#include "testkit/test_server.h"
#include "testkit/testkit.h"

namespace velmora::update_testing {

inline constexpr const char* kUpdateHost = "updates.velmora.test";
inline constexpr const char* kManifestPath = "/api/sorvane/updates/stable-r19.json";

// A key pair of the test: the public key as the channel's base64 text; sign() gives the
// base64 signature of a message.
class ChannelKey {
 public:
  ChannelKey() : _key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}
  std::string publicKey() const {
    unsigned char raw[32];
    size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(_key.get(), raw, &length);
    return contract::base64Encode(std::string(reinterpret_cast<char*>(raw), length));
  }
  std::string sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, _key.get());
    unsigned char signature[64];
    size_t length = sizeof signature;
    EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    return contract::base64Encode(std::string(reinterpret_cast<char*>(signature), length));
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> _key;
};

inline const testkit::TestCerts& updateCerts() { return testkit::sharedTestCertsFor({kUpdateHost}); }

// The installer the server offers by default: 200 KiB of varied bytes.
inline std::string sampleInstaller() {
  std::string bytes(200 * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

class UpdateChannelTest : public store_testing::WindowTest {
 protected:
  UpdateChannelTest()
      : network({.hosts = {{kUpdateHost, "127.0.0.1"}}}),
        inside(network),
        server(testkit::TestServer::Tls{updateCerts().serverCert, updateCerts().serverKey, {}}) {
    server.route("GET", kManifestPath, [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      if (drip.count() > 0) return dripForever(res, " ");  // blanks before JSON are still JSON
      res.status = manifestStatus;
      if (manifestStatus == 301) res.set_header("Location", "https://elsewhere.test/x.json");
      res.set_content(manifestBody, "application/json");
    });
    server.route("GET", "/files/.*", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      if (drip.count() > 0) return dripForever(res, installerBody.substr(0, 1));
      res.status = installerStatus;
      res.set_content(installerBody, "application/octet-stream");
    });
    server.start(443);
    // The lanes' threads are made anew from this thread, inside the namespace.
    waitForLanes();
    channel = {kUpdateHost, key.publicKey()};
    AppServices::Parts p;
    auto manual = std::make_unique<ManualClock>(TimePoint(std::chrono::microseconds(1740837909123000)));
    clock = manual.get();
    p.clock = std::move(manual);
    p.preferences = std::make_unique<platform::Preferences>(folderOfTest.path() / "preferences.ini");
    p.secureStorage = std::make_unique<platform::MemorySecureStorage>();
    p.store = [](const Clock& c) { return LocalStore::inMemory(c); };
    auto http = std::make_unique<platform::HttpClientFactory>();
    http->trustOnlyForTesting(updateCerts().caCert);
    p.http = std::move(http);
    p.updateChannel = channel;
    services = std::make_unique<AppServices>(std::move(p));
    installerBody = sampleInstaller();
    offer("5.28.0");
  }

  ~UpdateChannelTest() override { server.stop(); }

  // The signed release (size and sha256 of the installer served) as the manifest served.
  PdvRelease offer(const std::string& version, const std::string& notes = "Correções.") {
    PdvRelease r;
    r.version = version;
    r.url = std::string("https://") + kUpdateHost + "/files/VelmoraPDV.exe";
    r.sha256 = testkit::sha256Hex(installerBody);
    r.size = static_cast<std::int64_t>(installerBody.size());
    r.notes = notes;
    serve(r);
    return r;
  }
  // Serves `r` signed as it stands; `edit` may change the manifest after signing.
  void serve(const PdvRelease& r, const std::function<void(Json&)>& edit = {}) {
    Json m = Json::object();
    m["version"] = r.version;
    m["url"] = r.url;
    m["sha256"] = r.sha256;
    m["size"] = r.size;
    m["signature"] = key.sign(PdvUpdateService::signedMessage(r));
    m["notes"] = r.notes;
    if (edit) edit(m);
    setManifest(m.dump());
  }
  void setManifest(const std::string& body, int status = 200) {
    std::lock_guard lock(mutex);
    manifestBody = body;
    manifestStatus = status;
  }
  // Slow drip: from now on both routes answer 200 and send `byte` once every `every`
  // until the client leaves (zero: answer normally again).
  void dripEvery(std::chrono::milliseconds every) {
    std::lock_guard lock(mutex);
    drip = every;
  }
  void dripForever(httplib::Response& res, std::string byte) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [every = drip, byte](size_t, httplib::DataSink& sink) {
                                       std::this_thread::sleep_for(every);
                                       return sink.write(byte.data(), byte.size());
                                     });
  }
  size_t requestsFor(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& e : server.journal())
      if (e.path.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  std::filesystem::path downloads() const { return folderOfTest.path() / "VelmoraPdvUpdates"; }
  size_t releaseFolders() const {
    size_t n = 0;
    std::error_code ec;
    if (!std::filesystem::exists(downloads(), ec)) return 0;
    for (const auto& e : std::filesystem::directory_iterator(downloads()))
      if (e.path().filename().string().rfind("release-", 0) == 0) ++n;
    return n;
  }
  PdvUpdateService service() const { return PdvUpdateService(services->http(), channel, "5.27.89", downloads()); }

  testkit::TempDir folderOfTest;
  ChannelKey key;
  testkit::HostNamespace network;
  testkit::HostNamespace::Inside inside;
  testkit::TestServer server;
  ManualClock* clock = nullptr;
  std::unique_ptr<AppServices> services;
  PdvUpdateChannel channel;
  std::mutex mutex;
  std::string manifestBody;
  int manifestStatus = 200;
  std::string installerBody;
  int installerStatus = 200;
  std::chrono::milliseconds drip{0};
};

}  // namespace velmora::update_testing
