// The completed-sale dialog's emission end to end: the workspace finishes a fiscal sale
// with F8 and emits from the dialog through the fiscal priority lane, the real engine with
// the test A1 running inside a network namespace of the test's own where the official
// host names reach the fake tax authority; printing goes to the print sink.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/common/background_job.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/nfce/nfce_emission_testing.h"
#include "app/platform/pdv_offline_connectivity.h"
#include "app/printing/danfe_testing.h"
#include "app/printing/pdv_print_port.h"
#include "app/sale/pdv_sale_screen.h"
#include "app/sale/pdv_sale_session.h"
#include "app/sale/pdv_sale_tab.h"
#include "app/shell/app_workspace.h"
#include "app/shell/shell_testing.h"
#include "app/store/cash_store.h"
#include "app/store/operator_store.h"
#include "testkit/fiscal_namespace.h"

using namespace velmora;
using namespace velmora::shell;
using namespace velmora::ui;
using namespace velmora::shell_testing;
using velmora::testkit::waitUntil;

namespace {

// Each test gets a fresh company store with the admin "admin", the taxable product p1 priced at
// 1500 cents, test A1 emission enabled and an open cash session. The engine path then holds a
// shell script that runs the real engine directly, or inside a namespace once `inside()` has
// written its files.
class SaleEmissionTest : public store_testing::WindowTest {
 protected:
  // `services` is built from `parts()` before `sink` is constructed, which holds because the
  // print-port lambda only reaches `sink` when a port is asked for, after construction has ended.
  SaleEmissionTest() : WindowTest(companyWindow()), services(parts()) {}

  void SetUp() override {
    WindowTest::SetUp();
    PdvThemeChoice::instance().setLight(false);
    auto& s = services.store();
    OperatorStore(s).firstSetup("Ana Admin", kWindowCnpj, "Loja Teste", "admin", "segredo1", "sp");
    auto& db = s.database();
    // Without this step the emission engine has no certificate to sign with, so "Emitir NFC-e"
    // could not reach the fake authority.
    nfce_testing::enableTestA1Emission(db, services.secureStorage());
    db.run(
        "INSERT INTO products(id, sku, name, price_cents, stock, ncm, cfop, tax_origin, tax_csosn, tax_pis, "
        "tax_cofins, tax_unit) VALUES ('p1', 'ARZ', 'Arroz 5kg', 1500, 100, '10063021', '5102', '0', '102', '49', "
        "'49', 'UN')");
    admin = OperatorStore(s).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    // With a cash session open the sale tab shows the sale screen and not the closed-cash panel,
    // so `open()` can wait on `screen()`.
    CashStore(s).openCash(admin, 0);
    // The engine stand-in runs the real engine inside the test's namespace when there
    // is one.
    testkit::writeFile(engineDir() / "brantel_sorvane",
                       "#!/bin/sh\nDIR='" + engineDir().string() + "'\nENGINE='" +
                           (testkit::binDir() / "brantel_sorvane").string() +
                           "'\n[ -f \"$DIR/holder\" ] || exec \"$ENGINE\" \"$@\"\n"
                           "FISCAL_CA_BUNDLE=\"$(cat \"$DIR/ca\")\"\nexport FISCAL_CA_BUNDLE\n"
                           "exec /usr/bin/nsenter --target \"$(cat \"$DIR/holder\")\" --net --mount \"--wd=$DIR\" -- "
                           "\"$ENGINE\" \"$@\"\n");
    ::chmod((engineDir() / "brantel_sorvane").c_str(), 0755);
  }

  std::filesystem::path engineDir() const { return appData.path() / "engine"; }
  // The engine runs inside `ns` from now on.
  void inside(testkit::FiscalNamespace& ns) {
    // The script enters the namespace only when the holder file exists. It reads this PID and the
    // CA bundle path, exports the path as FISCAL_CA_BUNDLE, and runs the engine under nsenter with
    // the namespace's network and mount. Tests that never call this run the engine on the host.
    testkit::writeFile(engineDir() / "holder", std::to_string(ns.hostNamespace().holder()));
    testkit::writeFile(engineDir() / "ca", ns.caBundle().string());
  }

  // Signs the admin in again on every call, and waits for permissions and the backup job so
  // nothing started at opening runs during the sale. It then opens menu 4 and returns once the
  // sale screen has loaded.
  std::unique_ptr<AppWorkspace> open() {
    auto op = OperatorStore(services.store()).authenticate("admin", "segredo1").value();
    auto w = std::make_unique<AppWorkspace>(services, op, [] {});
    EXPECT_TRUE(showActive(w.get(), QSize(1366, 768)));
    EXPECT_TRUE(waitUntil([&] { return w->state().permissionsLoaded() && !w->state().backupJob()->busy(); }));
    // Setting receipt-only to false makes F8 finish a fiscal sale, whose completed-sale dialog
    // offers emission.
    w->state().sale().setDocumentPreference(false);
    w->state().goMenu(4);
    EXPECT_TRUE(waitUntil([&] { return screen(*w) && screen(*w)->loaded(); }));
    return w;
  }
  // Returns null while the page is missing or shows something other than the sale screen, so waits
  // can poll it safely.
  static sale_ui::PdvSaleScreen* screen(AppWorkspace& w) {
    return w.page() ? w.page()->findChild<sale_ui::PdvSaleScreen*>() : nullptr;
  }
  // A fiscal sale of one p1 finished with F8; its dialog is open.
  void sellWithF8(AppWorkspace& w) {
    screen(w)->addProduct("p1");
    ASSERT_TRUE(waitUntil([&] { return !w.state().sale().session().cart().empty(); }));
    screen(w)->searchField()->setFocus();
    // F8 must go to the focused search field; sale #1 is the first sale of the fresh store, which
    // is why `dialog()` looks only for that title.
    QTest::keyClick(screen(w)->searchField(), Qt::Key_F8);
    ASSERT_TRUE(waitUntil([&] { return openDialog(&w, "Venda #1 concluída") != nullptr; }));
  }
  QDialog* dialog(AppWorkspace& w) { return openDialog(&w, "Venda #1 concluída"); }
  static QString textOf(QDialog* d) { return d->findChild<QLabel*>("pdvDialogText")->text(); }
  void click(AppWorkspace& w, const QString& button) {
    QDialog* d = dialog(w);
    ASSERT_NE(d, nullptr);
    QPushButton* b = testkit::buttonByText(d, button);
    ASSERT_NE(b, nullptr) << button.toStdString();
    b->click();
  }
  // Waits (the engine may take a while) for the dialog to show again in its outcome form.
  QDialog* outcomeDialog(AppWorkspace& w) {
    // Only the outcome form carries "Ver situação fiscal", so this tells the re-shown dialog apart
    // from the first one. The result of the wait is not checked here, and callers assert that the
    // returned pointer is not null.
    waitUntil([&] { return dialog(w) && testkit::buttonByText(dialog(w), "Ver situação fiscal"); }, 120000);
    return dialog(w);
  }
  std::string sqlite(const std::string& sql) {
    // Runs the sqlite3 program on the database file and returns its raw stdout, which ends in a
    // newline. That is why the checks compare against values such as "autorizada\n".
    auto r = testkit::runProcess("/usr/bin/sqlite3", {dbFile().string(), sql});
    return r.out;
  }
  static size_t posts(const testkit::FiscalNamespace& ns, const std::string& service) {
    // Counts the requests the fake tax authority logged for one service, e.g. "autorizacao" or
    // "status".
    size_t n = 0;
    for (const auto& e : ns.journal())
      if (e.service == service) ++n;
    return n;
  }

  AppServices services;
  // An 80 mm roll page 3000 mm long with no margins, so DANFE and receipt layouts are accepted as
  // thermal prints.
  PdvPrintSink sink{pdf::PageFormat{pdf::mm(80), pdf::mm(3000), 0, 0, 0, 0}};
  std::string admin;

 private:
  AppServices::Parts parts() {
    AppServices::Parts p;
    p.preferences = std::make_unique<platform::Preferences>(appData / "preferences.ini");
    p.secureStorage = std::make_unique<platform::MemorySecureStorage>();
    // The engine folder exists before SetUp writes the script into it.
    std::filesystem::create_directories(appData / "engine");
    p.engine = std::make_unique<PdvEngineRunner>(appData / "engine");
    p.printPort = [this](QWidget*) { return std::make_unique<printing_testing::PrintPortRef>(sink); };
    return p;
  }
};

}  // namespace

TEST_F(SaleEmissionTest, EmitNowIsAuthorisedAndPrintsTheDanfe) {
  testkit::FiscalNamespace ns;
  inside(ns);
  auto w = open();
  sellWithF8(*w);
  EXPECT_EQ(w->state().message(), "Venda #1 registrada. Escolha imprimir recibo ou emitir NFC-e.");
  click(*w, "Emitir NFC-e");
  EXPECT_EQ(w->state().message(), "Validando, assinando e enviando NFC-e...");
  // Read after emission has started; an authorised outcome must raise the counter by exactly one,
  // checked below.
  const int counter = w->state().refreshCounter();
  QDialog* d = outcomeDialog(*w);
  ASSERT_NE(d, nullptr) << w->state().message().toStdString();
  EXPECT_TRUE(textOf(d).startsWith("NFC-e autorizada. Protocolo ")) << textOf(d).toStdString();
  EXPECT_EQ(w->state().message(), textOf(d));
  EXPECT_EQ(w->state().refreshCounter(), counter + 1);
  EXPECT_NE(testkit::buttonByText(d, "WhatsApp DANFE (só produção)"), nullptr);
  EXPECT_EQ(testkit::buttonByText(d, "Copiar erro"), nullptr);
  EXPECT_EQ(sqlite("SELECT fiscal_status FROM sales WHERE number=1"), "autorizada\n");
  // One authorisation post and one status post: emission queried the service status once before
  // sending.
  EXPECT_EQ(posts(ns, "autorizacao"), 1u);
  EXPECT_EQ(posts(ns, "status"), 1u);

  // The substrings drop the trailing newline of the sqlite3 output: 15 characters of protocol and
  // 44 of access key.
  const std::string protocol = sqlite("SELECT protocolo FROM fiscal_queue").substr(0, 15);
  const std::string key = sqlite("SELECT access_key FROM fiscal_queue").substr(0, 44);
  click(*w, "Imprimir NFC-e");
  ASSERT_TRUE(waitUntil([&] { return sink.printed().size() == 1; }));
  EXPECT_EQ(sink.printed()[0].name, "DANFE NFC-e");
  const std::string text = danfe_testing::layoutText(sink.printed()[0].bytes);
  EXPECT_NE(text.find("PROTOCOLO: " + protocol), std::string::npos) << text;
  EXPECT_NE(text.find(key), std::string::npos) << text;
}

TEST_F(SaleEmissionTest, OfflineWithContingencySignsWithoutSendingAndPrintsTheContingencyDanfe) {
  testkit::FiscalNamespace ns;
  inside(ns);
  services.store().saveCompanyPreferences(admin, Json{{"company_contingency_manual", "true"}});
  services.connectivity().setTargets(std::vector<PdvConnectivity::Target>{{"127.0.0.1", 1}});
  // The probe's result is kept in a variable until the wait below has seen lastKnown set.
  auto probe = services.connectivity().hasExternalConnection(true);
  ASSERT_TRUE(waitUntil([&] { return services.connectivity().lastKnown().has_value(); }));
  auto w = open();
  sellWithF8(*w);
  EXPECT_TRUE(textOf(dialog(*w)).startsWith("Sem conexao externa."));
  click(*w, "Emitir NFC-e em contingência");
  QDialog* d = outcomeDialog(*w);
  ASSERT_NE(d, nullptr) << w->state().message().toStdString();
  EXPECT_EQ(sqlite("SELECT state FROM fiscal_queue"), "contingencia_pendente\n");
  // Contingency signs locally and keeps the row pending, so the fake authority's journal stays
  // empty.
  EXPECT_TRUE(ns.journal().empty());
  click(*w, "Imprimir DANFE em contingência");
  ASSERT_TRUE(waitUntil([&] { return sink.printed().size() == 1; }));
  EXPECT_NE(
      danfe_testing::layoutText(sink.printed()[0].bytes).find("EMITIDA EM CONTINGENCIA - PENDENTE DE AUTORIZACAO"),
      std::string::npos);
}

// No namespace is needed because emission stops before the engine runs. The error dialog replaces
// the completed-sale dialog, and the queue row stays waiting for preparation.
TEST_F(SaleEmissionTest, EmissionSwitchedOffShowsWhyAndOpensNoSecondDialog) {
  services.store().database().run("UPDATE fiscal_settings SET enabled=0");
  auto w = open();
  sellWithF8(*w);
  click(*w, "Emitir NFC-e");
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "NFC-e não emitida") != nullptr; }));
  EXPECT_EQ(openDialog(w.get(), "NFC-e não emitida")->findChild<QLabel*>("pdvDialogText")->text(),
            "Emissão fiscal desativada. Habilite em Configuração fiscal.");
  EXPECT_EQ(w->state().message(), "Emissão não concluída: Emissão fiscal desativada. Habilite em Configuração fiscal.");
  EXPECT_EQ(dialog(*w), nullptr);
  EXPECT_EQ(sqlite("SELECT state FROM fiscal_queue"), "aguardando_preparacao\n");
  // Rejecting the error dialog is what writes the final message naming the fiscal queue and the
  // reason.
  openDialog(w.get(), "NFC-e não emitida")->reject();  // Esc
  EXPECT_EQ(w->state().message(),
            "Venda #1 salva; a NFC-e ficou pendente na Fila fiscal (Alt+7). Motivo: Emissão fiscal desativada. "
            "Habilite em Configuração fiscal.");
}

TEST_F(SaleEmissionTest, ARejectionReopensTheDialogWithItsError) {
  // The fake authority answers the authorisation with cStat 225, so the queue row ends rejected
  // and the outcome dialog carries the code.
  testkit::FiscalNamespace ns(R"({"services":{"autorizacao":[{"cstat":"225"}]}})");
  inside(ns);
  auto w = open();
  sellWithF8(*w);
  click(*w, "Emitir NFC-e");
  QDialog* d = outcomeDialog(*w);
  ASSERT_NE(d, nullptr) << w->state().message().toStdString();
  EXPECT_EQ(sqlite("SELECT state FROM fiscal_queue"), "rejeitada\n");
  EXPECT_NE(textOf(d).indexOf("225"), -1) << textOf(d).toStdString();
  EXPECT_NE(testkit::buttonByText(d, "Copiar erro"), nullptr);
  EXPECT_NE(testkit::buttonByText(d, "Imprimir recibo"), nullptr);
  EXPECT_EQ(posts(ns, "autorizacao"), 1u);
  // Esc: the message line says where the sale is, with the reason.
  const QString reason = textOf(d);
  // Escape closes the outcome form, and the message line then repeats the dialog's text as the
  // reason.
  QTest::keyClick(d, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return dialog(*w) == nullptr; }));
  EXPECT_EQ(w->state().message(),
            "Venda #1 salva; a NFC-e ficou pendente na Fila fiscal (Alt+7). Motivo: " + reason);
}
