#pragma once
// Test helpers only: the fake cloud ERP (testing/fake_erp) started as a child process on
// a free port of 127.0.0.1, and a staffed store fixture with the ERP client's parts:
// secure storage in memory, preferences in a temporary file holding the fake's address,
// an HTTP client factory that trusts only the test CA, and the integration flags file.
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/common/json.h"
#include "app/erp/erp_bridge_production.h"
#include "app/platform/erp_service_address.h"
#include "app/platform/http_client.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_storage.h"
#include "app/shell/pdv_integration_modes.h"
#include "app/store/store_testing.h"
#include "contract/child_process.h"
#include "testkit/test_certs.h"
#include "testkit/testkit.h"

namespace velmora::erp_testing {

class FakeErp {
 public:
  explicit FakeErp(const Json& scenario) : _certs(testkit::sharedTestCerts()) {
    testkit::writeFile(_dir / "scenario.json", scenario.dump());
    contract::ChildOptions options;
    options.separateErrors = false;
    _child = std::make_unique<contract::ChildProcess>(
        (testkit::binDir() / "fake_erp").string(),
        std::vector<std::string>{"--cert", _certs.serverCert.string(), "--key", _certs.serverKey.string(), "--scenario",
                                 (_dir / "scenario.json").string(), "--journal", journalFile().string(), "--ready-file",
                                 (_dir / "ready").string(), "--port", "0"},
        options);
    if (!_child->started()) throw std::runtime_error("fake_erp did not start");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(_dir / "ready")) {
      const bool alive = _child->readOutput(20);
      if (!alive || std::chrono::steady_clock::now() > deadline) {
        auto r = _child->finish(std::chrono::steady_clock::now() + std::chrono::seconds(5));
        throw std::runtime_error("fake_erp not ready: " + r.output);
      }
    }
    _port = std::stoi(testkit::readFile(_dir / "ready"));
  }

  int port() const { return _port; }
  // The ERP service address setting that reaches this fake.
  std::string address() const { return "127.0.0.1:" + std::to_string(_port); }
  const testkit::TestCerts& certs() const { return _certs; }
  std::filesystem::path journalFile() const { return _dir / "journal.jsonl"; }

  // Every request so far, in order: {method, path, target, query, headers, body}.
  std::vector<Json> journal() const {
    std::vector<Json> out;
    if (!std::filesystem::exists(journalFile())) return out;
    const std::string all = testkit::readFile(journalFile());
    size_t start = 0;
    while (start < all.size()) {
      const size_t end = all.find('\n', start);
      if (end == std::string::npos) break;  // a line still being written
      out.push_back(Json::parse(all.substr(start, end - start)));
      start = end + 1;
    }
    return out;
  }

 private:
  testkit::TempDir _dir;
  testkit::TestCerts _certs;
  std::unique_ptr<contract::ChildProcess> _child;
  int _port = 0;
};

// The scenario the link tests start from: the fixture's company, a manager's login, the
// receive-only gateway and a device answer with series 3 from number 100.
inline Json linkScenario() {
  return Json{{"tenant", "EMPRESA_01"},
              {"identity", "gerente@loja"},
              {"password", "segredo"},
              {"token", "tok_Q9w8e7r6t5y4"},
              {"cnpj", "11.222.333/0001-81"},
              {"profile", "receive_only"},
              {"series", {{"serie_nfce", 3}, {"primeiro_numero", 100}}}};
}

class ErpStoreTest : public store_testing::StaffedStoreTest {
 protected:
  void SetUp() override {
    StaffedStoreTest::SetUp();
    http.trustOnlyForTesting(testkit::sharedTestCerts().caCert);
    PdvIntegrationModes::setFolderForTesting(flagsDir.path());
    setFlags(true, false);
  }
  void TearDown() override {
    PdvIntegrationModes::setFolderForTesting({});
    StaffedStoreTest::TearDown();
  }

  void setFlags(bool erp, bool multicaixa) {
    testkit::writeFile(flagsDir / PdvIntegrationModes::kFileName,
                       Json{{"schema", 1}, {"erp", erp}, {"multicaixa", multicaixa}}.dump());
  }
  FakeErp& startFake(const Json& scenario) {
    fake = std::make_unique<FakeErp>(scenario);
    prefs.setString(platform::kErpServiceHostKey, fake->address());
    return *fake;
  }
  std::unique_ptr<ErpBridgeProduction> bridge(ErpTimeouts timeouts = {}) {
    return std::make_unique<ErpBridgeProduction>(store(), secrets, prefs, http, timeouts);
  }
  void link(const Json& scenario = linkScenario()) {
    startFake(scenario);
    bridge()->connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  }

  testkit::TempDir flagsDir;
  testkit::TempDir prefsDir;
  platform::Preferences prefs{prefsDir / "preferences.ini"};
  platform::MemorySecureStorage secrets;
  platform::HttpClientFactory http;
  std::unique_ptr<FakeErp> fake;
};

}  // namespace velmora::erp_testing
