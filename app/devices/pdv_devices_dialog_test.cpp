/*
 * Drives the equipment dialog of the sale screen against fake device programs and an in-memory
 * store. It checks what the dialog shows, which buttons it enables, what each action reports and
 * what it writes. The fixture starts the fakes before the shell, logs in an admin and a cashier,
 * and parents every dialog to a shown screen widget so open() can find it among that widget's
 * children. The callback given to the dialog sets result and finished, and tests poll these after
 * cancelling, closing or saving. stores() turns the preference record, the secure token and the
 * audit log into one string, so a refused action can be shown to have written nothing.
 */
#include "app/devices/pdv_devices_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/devices/pdv_device_integration.h"
#include "app/shell/shell_testing.h"
#include "app/store/operator_store.h"
#include "testkit/app_error_testing.h"
#include "testkit/fake_devices.h"

namespace velmora {
namespace {

using testkit::waitUntil;

constexpr const char* kKey = "velmora.devices.v1.11222333000181";

// FakeDevicePrograms is listed first among the bases, so bridge and agent are built before
// ShellTest receives their ports.
class DevicesDialogTest : protected testkit::FakeDevicePrograms, public shell_testing::ShellTest {
 protected:
  DevicesDialogTest()
      : ShellTest(shell_testing::companyWindow(), shell_testing::StorePlace::Memory,
                  PdvDevicePorts{bridge.port(), agent.port()}) {}

  void SetUp() override {
    ShellTest::SetUp();
    // The company gets a CNPJ here; the last test blanks it to show that the dialog refuses to
    // open without one.
    setUpCompany(store_testing::kWindowCnpj);
    // The admin id comes from its login. The admin then creates the cashier with the "caixa" role,
    // which the permission tests rely on lacking settings.manage and cash.withdraw.
    admin = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    OperatorStore(store()).createOperator(admin, "caio", "Caio Caixa", "caixa123", "caixa");
    cashier = OperatorStore(store()).authenticate("caio", "caixa123").value()["id"].get<std::string>();
    // Every dialog is opened as a child of this widget; open() and the no-CNPJ test search its
    // children.
    screen = std::make_unique<QWidget>();
    screen->resize(1024, 768);
    screen->show();
  }
  void TearDown() override {
    // The screen, and with it any dialog still open, is destroyed before the shell's services are
    // torn down.
    screen.reset();
    ShellTest::TearDown();
  }

  // Opens the dialog as the sale screen does and waits for it.
  PdvDevicesDialog* open(const std::string& operatorId) {
    // The callback gets std::nullopt on cancel and a message when the dialog cannot open; in both
    // cases finished turns true.
    showPdvDevicesDialog(services, screen.get(), operatorId, [this](std::optional<std::string> r) {
      result = r;
      finished = true;
    });
    PdvDevicesDialog* dialog = nullptr;
    // Only a visible dialog counts, so a closed one left among the children by an earlier open()
    // is not picked. If none shows before the wait ends, nullptr is returned and the callers'
    // ASSERT_TRUE stops the test.
    waitUntil([&] {
      for (auto* d : screen->findChildren<PdvDevicesDialog*>())
        if (d->isVisible()) dialog = d;
      return dialog != nullptr;
    });
    return dialog;
  }
  void storeSettings(const std::string& record, const std::string& token) {
    // The record goes to plain preferences under kKey and the token goes to secure storage, the
    // same split the save test checks.
    prefs.setString(kKey, record);
    services.secureStorage().write(PdvDeviceIntegration::tokenKey(), token);
  }
  std::string stores() {
    const auto token = services.secureStorage().read(PdvDeviceIntegration::tokenKey());
    return prefs.getString(kKey).value_or("<none>") + "|" + token.value_or("<none>") + "|" +
           Json(store().database().query("SELECT * FROM audit_log")).dump();
  }
  // Clicks `button` and waits for its request to end.
  static void clickAndWait(PdvDevicesDialog* dialog, QPushButton* button) {
    ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
    // busy() turning false marks the end of the request; tests read the message only after that.
    ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }));
  }

  std::unique_ptr<QWidget> screen;
  std::string admin, cashier;
  std::optional<std::string> result;
  bool finished = false;
};

TEST_F(DevicesDialogTest, OpensWithTheStoredSettingsAndEnablesTestsByToken) {
  storeSettings(R"({"printer":"EPS","cashAutoOpen":true})", "tok");
  PdvDevicesDialog* dialog = open(admin);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), "Equipamentos do caixa");
  EXPECT_EQ(dialog->tokenField()->text(), "tok");
  EXPECT_EQ(dialog->tokenField()->echoMode(), QLineEdit::Password);
  // With a stored printer and no search yet, the label shows that printer and the combo box stays
  // hidden.
  EXPECT_TRUE(dialog->currentPrinterLabel()->isVisible());
  EXPECT_EQ(dialog->currentPrinterLabel()->text(), "Impressora atual: EPS");
  EXPECT_FALSE(dialog->printerChoice()->isVisible());
  EXPECT_TRUE(dialog->autoOpenSwitch()->isChecked());
  EXPECT_TRUE(dialog->drawerButton()->isEnabled());
  EXPECT_TRUE(dialog->tefButton()->isEnabled());

  // Clearing the token disables the two buttons that need it, while search and weight stay usable.
  dialog->tokenField()->clear();
  EXPECT_FALSE(dialog->drawerButton()->isEnabled());
  EXPECT_FALSE(dialog->tefButton()->isEnabled());
  EXPECT_TRUE(dialog->searchButton()->isEnabled());
  EXPECT_TRUE(dialog->weightButton()->isEnabled());
  // Blanks alone count as a token for the drawer but not for TEF, so the two buttons judge the
  // field differently.
  dialog->tokenField()->setText("   ");
  EXPECT_TRUE(dialog->drawerButton()->isEnabled());
  EXPECT_FALSE(dialog->tefButton()->isEnabled());
}

TEST_F(DevicesDialogTest, ASearchThatDropsTheStoredPrinterClearsIt) {
  storeSettings(R"({"printer":"EPS","cashAutoOpen":false})", "tok");
  PdvDevicesDialog* dialog = open(admin);
  ASSERT_TRUE(dialog);
  // The search answer lacks the stored "EPS", so the stored choice is dropped rather than kept.
  bridge.script("GET", "/printers", {.body = R"({"printers":[{"Name":"Bematech"},{"Name":"Elgin i9"}]})"});
  clickAndWait(dialog, dialog->searchButton());
  EXPECT_TRUE(dialog->printerChoice()->isVisible());
  EXPECT_EQ(dialog->printerChoice()->count(), 2);
  // No entry is selected, so printer() is empty and the drawer has no target until one is picked.
  EXPECT_EQ(dialog->printerChoice()->currentIndex(), -1);
  EXPECT_EQ(dialog->printer(), "");
  EXPECT_FALSE(dialog->currentPrinterLabel()->isVisible());
  EXPECT_FALSE(dialog->drawerButton()->isEnabled());
  dialog->printerChoice()->setCurrentIndex(1);
  EXPECT_EQ(dialog->printer(), "Elgin i9");
  EXPECT_TRUE(dialog->drawerButton()->isEnabled());

  // A failed search shows the error text from the body and leaves the current choice untouched.
  bridge.script("GET", "/printers", {.status = 401, .body = R"({"error":"token inválido"})"});
  clickAndWait(dialog, dialog->searchButton());
  EXPECT_EQ(dialog->messageLabel()->text(), "token inválido");
  EXPECT_EQ(dialog->printer(), "Elgin i9");
}

TEST_F(DevicesDialogTest, SaveRefusalsKeepTheDialogAndTheStores) {
  storeSettings(R"({"printer":"EPS","cashAutoOpen":false})", "tok");
  const std::string before = stores();
  PdvDevicesDialog* dialog = open(admin);
  ASSERT_TRUE(dialog);
  // An empty token with auto-open checked is refused before anything is written, and the dialog
  // stays open.
  dialog->tokenField()->clear();
  dialog->autoOpenSwitch()->setChecked(true);
  clickAndWait(dialog, dialog->saveButton());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->messageLabel()->text(), "Informe impressora e token antes de habilitar a gaveta.");
  EXPECT_EQ(stores(), before);

  // Cancel ends the dialog with no result and still nothing stored.
  QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_EQ(result, std::nullopt);
  EXPECT_EQ(stores(), before);
}

TEST_F(DevicesDialogTest, SaveNeedsSettingsManageAndClosesOnSuccess) {
  storeSettings(R"({"printer":"EPS","cashAutoOpen":false})", "tok");
  const std::string before = stores();
  // The expected refusal is taken from the store itself, so the test holds whatever text the store
  // uses.
  const std::string refusal = testkit::failure([&] { store().requirePermission(cashier, "settings.manage"); });
  PdvDevicesDialog* dialog = open(cashier);
  ASSERT_TRUE(dialog);
  dialog->tokenField()->setText("novo");
  clickAndWait(dialog, dialog->saveButton());
  EXPECT_EQ(dialog->messageLabel()->text().toStdString(), refusal);
  EXPECT_EQ(stores(), before);
  // Closing must fire the callback before the dialog is opened again for the admin.
  dialog->close();
  ASSERT_TRUE(waitUntil([&] { return finished; }));

  finished = false;
  dialog = open(admin);
  ASSERT_TRUE(dialog);
  dialog->tokenField()->setText("novo");
  dialog->pinField()->setText("4321");
  dialog->autoOpenSwitch()->setChecked(true);
  // A successful save closes the dialog and fires the callback, so the test waits on finished
  // rather than on busy().
  QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  // The printer is kept from the stored record; only cashAutoOpen changes.
  EXPECT_EQ(prefs.getString(kKey), R"({"printer":"EPS","cashAutoOpen":true})");
  EXPECT_EQ(services.secureStorage().read(PdvDeviceIntegration::tokenKey()), "novo");
  EXPECT_EQ(services.secureStorage().read(PdvDeviceIntegration::pinKey()), "4321");
  // The token and the PIN go to secure storage only, and the preferences file must contain
  // neither.
  const std::string file = testkit::readFile(prefs.file());
  EXPECT_EQ(file.find("novo"), std::string::npos);
  EXPECT_EQ(file.find("4321"), std::string::npos);
}

TEST_F(DevicesDialogTest, DrawerTestNeedsCashWithdraw) {
  storeSettings(R"({"printer":"EPS","cashAutoOpen":false})", "tok");
  const std::string refusal = testkit::failure([&] { store().requirePermission(cashier, "cash.withdraw"); });
  PdvDevicesDialog* dialog = open(cashier);
  ASSERT_TRUE(dialog);
  // The cashier's click is refused locally, and the bridge receives no drawer request.
  clickAndWait(dialog, dialog->drawerButton());
  EXPECT_EQ(dialog->messageLabel()->text().toStdString(), refusal);
  EXPECT_TRUE(bridge.requests("POST", "/drawer/open").empty());
  dialog->close();
  ASSERT_TRUE(waitUntil([&] { return finished; }));

  dialog = open(admin);
  ASSERT_TRUE(dialog);
  clickAndWait(dialog, dialog->drawerButton());
  EXPECT_EQ(dialog->messageLabel()->text(), "Comando enviado (confira a abertura física).");
  EXPECT_EQ(bridge.requests("POST", "/drawer/open").size(), 1u);
  // The open is audited with the printer, a null sale number and automatic false, since it came
  // from the dialog rather than a sale.
  EXPECT_EQ(store().database().queryValue("SELECT details FROM audit_log WHERE action='cash.drawer.open'"),
            R"({"sale_number":null,"status":"command_sent","printer":"EPS","automatic":false})");
}

TEST_F(DevicesDialogTest, WeightAndTefMessages) {
  // This record has no cashAutoOpen key, and the dialog still opens.
  storeSettings(R"({"printer":"EPS"})", "tok");
  PdvDevicesDialog* dialog = open(admin);
  ASSERT_TRUE(dialog);
  // The fake agent's default answer gives a stable 1.500 kg.
  clickAndWait(dialog, dialog->weightButton());
  EXPECT_EQ(dialog->messageLabel()->text(), "Peso estável: 1.500 kg");
  // With the scale turned off in the agent's config, the message asks to enable it instead of
  // reading a weight.
  agent.script("GET", "/v1/config", {.body = R"({"config":{"enabled":false}})"});
  clickAndWait(dialog, dialog->weightButton());
  EXPECT_EQ(dialog->messageLabel()->text(), "Ative a balança no agente de equipamentos.");

  // Only one provider is reported as detected, so the message marks one as installed and the other
  // as not, and states that TEF is not certified.
  bridge.script("GET", "/tef/status", {.body = R"({"providers":{"paygo_windows":{"detected":true}}})"});
  clickAndWait(dialog, dialog->tefButton());
  EXPECT_EQ(dialog->messageLabel()->text().toStdString(),
            "PayGo instalado: sim; SiTef instalado: não. TEF NÃO homologado.");
}

TEST_F(DevicesDialogTest, ACompanyWithoutCnpjOpensNoDialog) {
  // An empty CNPJ makes showPdvDevicesDialog answer through the callback with a message and create
  // no dialog, so the open() helper would wait in vain here.
  store().database().run("UPDATE company SET cnpj=''");
  showPdvDevicesDialog(services, screen.get(), admin, [this](std::optional<std::string> r) {
    result = r;
    finished = true;
  });
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_EQ(result, "Configure a empresa antes dos equipamentos.");
  EXPECT_EQ(screen->findChild<PdvDevicesDialog*>(), nullptr);
}

}  // namespace
}  // namespace velmora
