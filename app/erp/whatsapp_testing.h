#pragma once
// Test helpers of the WhatsApp screens (tests only): a company window's services linked
// to the fake ERP (started by the test on 127.0.0.1, its CA trusted through the HTTP
// client's test hook, the integration flag on), a till with sales written as the sale
// recording leaves them, a shown calling screen, and ways to find the dialogs.
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <memory>

#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_testing.h"
#include "app/platform/erp_service_address.h"
#include "app/shell/shell_testing.h"
#include "testkit/test_certs.h"
#include "testkit/testkit.h"
#include "testkit/ui_testing.h"

namespace velmora::whatsapp_testing {

class WhatsappScreenTest : public shell_testing::ShellTest {
 protected:
  WhatsappScreenTest() : ShellTest(shell_testing::companyWindow(), shell_testing::StorePlace::Memory) {}

  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(store_testing::kWindowCnpj);
    admin = store().authenticate("admin", "segredo1").value()["id"].get<std::string>();
    services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
    testkit::writeFile(services.integrationModes().file(),
                       Json{{"schema", 1}, {"erp", true}, {"multicaixa", false}}.dump());
    screen = std::make_unique<QWidget>();
    screen->resize(1024, 768);
    screen->show();
  }
  void TearDown() override {
    screen.reset();
    ShellTest::TearDown();
  }

  erp_testing::FakeErp& startFake(const Json& scenario) {
    fake = std::make_unique<erp_testing::FakeErp>(scenario);
    prefs.setString(platform::kErpServiceHostKey, fake->address());
    return *fake;
  }
  // The fake started and the till linked to its company, as the link page does it.
  void link(Json scenario = erp_testing::linkScenario()) {
    startFake(scenario);
    ErpBridgeProduction erp(services);
    erp.connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  }
  // The journal's requests whose path is `path`.
  std::vector<Json> requests(const std::string& path) {
    std::vector<Json> out;
    if (!fake) return out;
    for (const Json& r : fake->journal())
      if (r["path"] == path) out.push_back(r);
    return out;
  }

  // A visible dialog under `owner` with this object name, once one shows.
  static QDialog* waitForDialog(QWidget* owner, const char* objectName) {
    QDialog* found = nullptr;
    testkit::waitUntil([&] {
      for (QDialog* d : owner->findChildren<QDialog*>(objectName))
        if (d->isVisible()) found = d;
      return found != nullptr;
    });
    return found;
  }
  static QString dialogText(QDialog* d, const char* labelName) {
    auto* label = d->findChild<QLabel*>(labelName);
    return label ? label->text() : QString();
  }

  std::unique_ptr<erp_testing::FakeErp> fake;
  std::unique_ptr<QWidget> screen;
  std::string admin;
};

}  // namespace velmora::whatsapp_testing
