#pragma once
// Test helpers of the NF-e 55 dialogs (tests only): a company window's services with the
// test A1 and its password, the NF-e 55 defaults when a test wants them, a shown calling
// screen, and an engine folder whose program runs the real engine inside the test's
// network namespace once `inside(ns)` was called (before that, the real engine as it is);
// pdvctl in that namespace for the crash cases; the fake ERP when a test links the till.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_testing.h"
#include "app/fiscal_settings/fiscal_engine_testing.h"
#include "app/nfce/nfce_emission_testing.h"
#include "app/nfe55/nfe55_testing.h"
#include "app/nfe55/pdv_nfe55_defaults.h"
#include "app/nfe55/pdv_nfe55_issue_dialog.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "app/nfe55/pdv_nfe55_issue_window.h"
#include "app/platform/app_services.h"
#include "app/platform/erp_service_address.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_storage.h"
#include "app/printing/printing_testing.h"
#include "app/shell/app_entry_points.h"
#include "app/store/fiscal_secret_keys.h"
#include "app/store/local_store.h"
#include "app/store/store_testing.h"
#include "app/ui/pdv_design.h"
#include "app/store/operator_store.h"
#include "testkit/fiscal_namespace.h"
#include "testkit/test_certs.h"
#include "testkit/ui_testing.h"

namespace velmora::nfe55_dialog_testing {

using testkit::waitUntil;

// The engine's program: the real engine, inside the namespace whose holder the test wrote.
inline const char* const kNamespaceEngine =
    "ENGINE=\"$(cat \"$DIR/engine\")\"\n"
    "[ -f \"$DIR/holder\" ] || exec \"$ENGINE\" \"$@\"\n"
    "FISCAL_CA_BUNDLE=\"$(cat \"$DIR/ca\")\"\nexport FISCAL_CA_BUNDLE\n"
    "exec /usr/bin/nsenter --target \"$(cat \"$DIR/holder\")\" --net --mount \"--wd=$DIR\" -- \"$ENGINE\" \"$@\"\n";

class Nfe55DialogTest : public store_testing::WindowTest {
 protected:
  Nfe55DialogTest()
      : WindowTest({std::string("--empresa=") + store_testing::kWindowCnpj}),
        engine(kNamespaceEngine),
        services(parts()) {}

  void SetUp() override {
    WindowTest::SetUp();
    ui::PdvThemeChoice::instance().setLight(false);
    testkit::writeFile(engine / "engine", (testkit::binDir() / "brantel_sorvane").string());
    auto& s = services.store();
    OperatorStore(s).firstSetup("Ana Admin", store_testing::kWindowCnpj, "Loja Teste", "admin", "segredo1", "sp");
    admin = OperatorStore(s).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    nfce_testing::writeIssuerProfile(s.database(), nfce_testing::testA1());
    services.secureStorage().write(fiscal_secret_keys::a1Password(), nfce_testing::testA1Password());
    screen = std::make_unique<QWidget>();
    screen->resize(1366, 768);
    screen->show();
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w)) d->hide();
    screen.reset();
    testkit::waitForBackgroundIdle(60000);
    WindowTest::TearDown();
  }

  // The defaults of a configured company (the payment is cash).
  void saveDefaults(Json changes = Json::object()) {
    Json d = nfe55_testing::configuredDefaults();
    d.update(changes);
    PdvNfe55Defaults(services.store()).save(d, admin);
  }
  // An ERP quote's draft of the test company (no local quote row needed).
  static Json erpDraft(const std::string& quoteId = "ERPQ-1") {
    Json d = nfe55_testing::draft(quoteId);
    d["origem"] = "erp";
    return d;
  }

  // The engine runs inside `ns` from now on.
  void inside(testkit::FiscalNamespace& ns) {
    testkit::writeFile(engine / "holder", std::to_string(ns.hostNamespace().holder()));
    testkit::writeFile(engine / "ca", ns.caBundle().string());
  }

  // Opens the issue dialog for `draft` over the screen and waits for its first load.
  PdvNfe55IssueWindow* open(const Json& draft) {
    PdvNfe55IssueDialog::open(screen.get(), services, appNfe55EntryPoints(services), draft, admin,
                              [this] { ++closedCount; });
    PdvNfe55IssueWindow* w = issueWindow();
    EXPECT_NE(w, nullptr);
    if (w) EXPECT_TRUE(waitUntil([&] { return !w->loading(); }));
    return w;
  }
  PdvNfe55IssueWindow* issueWindow() {
    for (auto* w : screen->findChildren<PdvNfe55IssueWindow*>())
      if (w->isVisible()) return w;
    return nullptr;
  }
  // A visible dialog of this object name under the screen, once one shows.
  QDialog* waitForDialog(const char* objectName, int ms = 10000) {
    QDialog* found = nullptr;
    waitUntil(
        [&] {
          for (QDialog* d : screen->findChildren<QDialog*>(objectName))
            if (d->isVisible()) found = d;
          return found != nullptr;
        },
        ms);
    return found;
  }
  QDialog* shownDialog(const char* objectName) {
    for (QDialog* d : screen->findChildren<QDialog*>(objectName))
      if (d->isVisible()) return d;
    return nullptr;
  }
  static QPushButton* button(QWidget* root, const char* name) { return root->findChild<QPushButton*>(name); }
  static QString labelText(QWidget* root, const char* name) {
    auto* l = root->findChild<QLabel*>(name);
    return l ? l->text() : QString();
  }
  static QStringList labels(QWidget* root) {
    QStringList out;
    for (auto* l : root->findChildren<QLabel*>())
      if (!l->text().isEmpty()) out << l->text();
    return out;
  }
  // The texts a person types to complete the recipient's address (the draft's name and
  // document pass as they are).
  static void fillValidRecipient(PdvNfe55IssueWindow* w) {
    const std::pair<const char*, const char*> values[] = {{"rua", "Rua Augusta"}, {"numero", "15"},
                                                          {"bairro", "Consolação"}, {"cidade", "São Paulo"},
                                                          {"uf", "SP"},          {"cep", "01305000"},
                                                          {"ibge", "3550308"}};
    for (const auto& [key, value] : values) w->formField(key)->setText(QString::fromUtf8(value));
  }
  // The ledger row of the draft's quote (an empty object when none).
  Json ledgerRow(const Json& draft) { return PdvNfe55IssueService(services.store()).lookup(draft); }

  // The fake ERP started and the till linked to it, with the ERP flag on.
  void linkErp(Json scenario) {
    erpFlag(true);
    services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
    fake = std::make_unique<erp_testing::FakeErp>(scenario);
    services.preferences().setString(platform::kErpServiceHostKey, fake->address());
    ErpBridgeProduction erp(services);
    erp.connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  }
  void erpFlag(bool on) {
    testkit::writeFile(services.integrationModes().file(),
                       Json{{"schema", 1}, {"erp", on}, {"multicaixa", false}}.dump());
  }
  size_t erpRequests(const std::string& path) {
    size_t n = 0;
    if (fake)
      for (const Json& r : fake->journal()) n += r["path"] == path;
    return n;
  }

  fiscal_testing::EngineFolder engine;
  PdvPrintSink sink{pdf::PageFormat{pdf::mm(210), pdf::mm(297), 0, 0, 0, 0}};
  AppServices services;
  std::unique_ptr<erp_testing::FakeErp> fake;
  std::unique_ptr<QWidget> screen;
  std::string admin;
  int closedCount = 0;

 private:
  AppServices::Parts parts() {
    AppServices::Parts p;
    p.preferences = std::make_unique<platform::Preferences>(appData / "preferences.ini");
    p.secureStorage = std::make_unique<platform::MemorySecureStorage>();
    p.engine = std::make_unique<PdvEngineRunner>(engine.path());
    p.integrationFolder = appData.path();
    p.printPort = [this](QWidget*) { return std::make_unique<printing_testing::PrintPortRef>(sink); };
    return p;
  }
};

}  // namespace velmora::nfe55_dialog_testing
