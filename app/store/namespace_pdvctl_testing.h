#pragma once
// Test helpers only: pdvctl run as the till inside a fiscal network namespace of the
// test's own (testkit::FiscalNamespace), where the fake tax authority answers on the
// official host names and keeps an ordered journal. `Base` is a pdvctl store fixture
// (store_testing::PdvctlStoreTest or one built on it). The crash tests kill pdvctl's
// process group while the fake holds an answer and let a new pdvctl take over.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/store/pdvctl_testing.h"
#include "testkit/fiscal_namespace.h"

namespace velmora::store_testing {

template <class Base>
class NamespacePdvctl : public Base {
 protected:
  std::vector<std::string> args(std::vector<std::string> more) {
    more.insert(more.begin(), std::string("--empresa=") + kWindowCnpj);
    return more;
  }
  // The till's local time by default UTC-3; the document's date carries its offset.
  testkit::ProcessOptions options(const char* zone = "<-03>3", std::string input = "") {
    testkit::ProcessOptions o;
    o.env["APPDATA"] = this->appData.path().string();
    o.env["TZ"] = zone;
    o.input = std::move(input);
    o.timeout = std::chrono::seconds(180);
    return o;
  }
  // pdvctl inside the namespace (`input` on its standard input); the answer object.
  Json inNamespace(testkit::FiscalNamespace& ns, std::vector<std::string> more, int status = 0,
                   std::string input = "") {
    this->reopen();
    auto r = ns.run(testkit::binDir() / "pdvctl", args(std::move(more)), options("<-03>3", std::move(input)));
    EXPECT_EQ(r.exitCode, status) << r.out << r.err;
    return Json::parse(r.out, nullptr, false);
  }
  std::unique_ptr<testkit::NamespaceProcess> startIn(testkit::FiscalNamespace& ns, std::vector<std::string> more) {
    this->reopen();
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
  // Waits until the fake has received a request of `service`.
  static void waitForPost(const testkit::FiscalNamespace& ns, const std::string& service) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (posts(ns, service) == 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no " << service << " request";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::string actor() { return "actor=" + this->admin; }
};

}  // namespace velmora::store_testing
