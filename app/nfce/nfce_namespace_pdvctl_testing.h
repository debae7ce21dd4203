#pragma once
// Test helpers only: pdvctl as the till against the real engine with the test A1 and the
// fake tax authority in a network namespace of the test's own, whose ordered journal
// shows what reached the authority. The crash tests kill pdvctl's process group while the
// fake holds an answer and let a new pdvctl take over.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/nfce/nfce_emission_testing.h"
#include "app/nfce/nfce_testing.h"
#include "app/platform/pdv_offline_connectivity.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_storage.h"
#include "testkit/fiscal_namespace.h"

namespace velmora::nfce_testing {

class NfceNamespacePdvctlTest : public NfcePdvctlTest {
 protected:
  void SetUp() override {
    NfcePdvctlTest::SetUp();
    writeIssuerProfile(store().database(), testA1());
    platform::FileSecureStorage().write(FiscalIssuerService::_passwordKey(), testA1Password());
    // Inside the namespace the connectivity probe reaches the fake on 127.0.0.1:443.
    platform::Preferences().setString(PdvConnectivity::kResolverKey, "127.0.0.1");
  }
  std::vector<std::string> args(std::vector<std::string> more) {
    more.insert(more.begin(), std::string("--empresa=") + store_testing::kWindowCnpj);
    return more;
  }
  // The till's local time by default UTC-3; the document's date carries its offset.
  testkit::ProcessOptions options(const char* zone = "<-03>3") {
    testkit::ProcessOptions o;
    o.env["APPDATA"] = appData.path().string();
    o.env["TZ"] = zone;
    o.timeout = std::chrono::seconds(180);
    return o;
  }
  // pdvctl inside the namespace; the answer object.
  Json inNamespace(testkit::FiscalNamespace& ns, std::vector<std::string> more, int status = 0) {
    reopen();
    auto r = ns.run(testkit::binDir() / "pdvctl", args(std::move(more)), options());
    EXPECT_EQ(r.exitCode, status) << r.out << r.err;
    return Json::parse(r.out, nullptr, false);
  }
  std::unique_ptr<testkit::NamespaceProcess> startIn(testkit::FiscalNamespace& ns, std::vector<std::string> more) {
    reopen();
    return ns.start(testkit::binDir() / "pdvctl", args(std::move(more)), options());
  }
  static void killGroup(testkit::NamespaceProcess& p) {
    ::kill(-p.pid(), SIGKILL);
    ::kill(p.pid(), SIGKILL);
    p.wait(std::chrono::seconds(30));
  }
  // How many requests of `service` the fake received (for `key` when given).
  static size_t posts(const testkit::FiscalNamespace& ns, const std::string& service, const std::string& key = "") {
    size_t n = 0;
    for (const auto& e : ns.journal())
      if (e.service == service && (key.empty() || e.chave == key)) ++n;
    return n;
  }
  std::string actor() { return "actor=" + admin; }
  std::string key(const std::string& saleId) { return row(saleId)["access_key"].get<std::string>(); }
};

}  // namespace velmora::nfce_testing
