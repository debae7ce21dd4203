/*
 * Runs Root and SorvaneApp against a test store and follows the path of pages: the progress page
 * while the store opens, setup on fresh data, the login, the workspace, and back to the login on
 * sign-out, all within a single boot. Main-window cases start with no company. Company-window
 * cases open under the window's CNPJ, where another company's database must end on the error page.
 * Other cases cover the theme choice stored per company, a refused start in a child process, and
 * Qt's Portuguese print dialog.
 */
#include "app/shell/main.h"

#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/ui/pdv_design.h"
#include "app/shell/pdv_login.h"
#include "app/shell/setup_screen.h"
#include "app/shell/shell_testing.h"

using namespace velmora;
using namespace velmora::shell;
using namespace velmora::ui;
using namespace velmora::shell_testing;
using velmora::testkit::buttonByText;
using velmora::testkit::typeInto;
using velmora::testkit::waitUntil;

namespace {

// Root leaves Progress only once boot's background check has finished, with success or with an
// error, so waiting for this waits for boot.
bool settled(const Root& root) { return root.page() != Root::Page::Progress; }

class MainWindowRoot : public ShellTest {};

class CompanyWindowRoot : public ShellTest {
 protected:
  CompanyWindowRoot() : ShellTest(companyWindow()) {}
};

}  // namespace

TEST_F(MainWindowRoot, FreshDataShowsSetupThenLoginThenTheOperatorWithoutAnotherBoot) {
  Root root(services);
  EXPECT_EQ(root.page(), Root::Page::Progress);
  ASSERT_TRUE(waitUntil([&] { return settled(root); }));
  // With no company stored, boot reports not installed and render picks Setup.
  ASSERT_EQ(root.page(), Root::Page::Setup);

  auto* setup = static_cast<SetupScreen*>(root.currentPage());
  EXPECT_TRUE(setup->cnpj()->text().isEmpty());
  typeInto(setup->cnpj(), "11.222.333/0001-81");
  typeInto(setup->companyName(), "Loja Teste");
  typeInto(setup->uf(), "sp");
  typeInto(setup->adminName(), "Ana Admin");
  typeInto(setup->login(), "admin");
  typeInto(setup->password(), "segredo1");
  setup->saveButton()->click();
  ASSERT_TRUE(waitUntil([&] { return root.page() == Root::Page::Login; }));
  // The UF was typed as "sp" but is stored upper-cased.
  EXPECT_EQ(store().company()["uf"], "SP");

  auto* login = static_cast<BrandedLoginScreen*>(root.currentPage());
  typeInto(login->loginField(), "admin");
  typeInto(login->passwordField(), "segredo1");
  login->enterButton()->click();
  ASSERT_TRUE(waitUntil([&] { return root.page() == Root::Page::Workspace; }));
  const Json& op = *root.signedInOperator();
  EXPECT_EQ(op["login"], "admin");
  // These fields reach Root's session through the login screen's callback.
  for (const char* kept : {"id", "name", "login", "role", "active"}) EXPECT_TRUE(op.contains(kept)) << kept;
  // The password's salt and hash never leave the store.
  EXPECT_FALSE(op.contains("salt"));
  EXPECT_FALSE(op.contains("password_hash"));
  EXPECT_EQ(root.currentPage()->findChild<QLabel*>("pdvSignedInName")->text(), QString("Logado: admin"));

  root.currentPage()->findChild<QPushButton*>("pdvSignOutButton")->click();
  ASSERT_TRUE(waitUntil([&] { return root.page() == Root::Page::Login; }));
  EXPECT_FALSE(root.signedInOperator());
  // Setup, login and sign-out each only re-render the root; the store's boot ran once.
  EXPECT_EQ(root.boots(), 1);
}

TEST_F(MainWindowRoot, KeyboardAloneSetsUpTheCompanyAndSignsIn) {
  Root root(services);
  ASSERT_TRUE(showActive(&root, QSize(1366, 768)));
  ASSERT_TRUE(waitUntil([&] { return root.page() == Root::Page::Setup; }));
  auto* setup = static_cast<SetupScreen*>(root.currentPage());
  // The setup screen places the cursor in the CNPJ field itself when shown, so Root's focus
  // fallback is not used.
  ASSERT_TRUE(waitUntil([&] { return focused() == setup->cnpj(); }));

  typeKeys("11.222.333/0001-81");
  press(Qt::Key_Tab);
  typeKeys("Loja Teste");
  press(Qt::Key_Tab);
  typeKeys("sp");
  press(Qt::Key_Tab);
  typeKeys("Ana Admin");
  press(Qt::Key_Tab);
  typeKeys("admin");
  press(Qt::Key_Tab);
  // Tab walks CNPJ, company name, UF, administrator name, login and password in that order; Return
  // in the password field saves.
  EXPECT_EQ(focused(), setup->password());
  typeKeys("segredo1");
  press(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return root.page() == Root::Page::Login; }));
  EXPECT_EQ(store().company()["name"], "Loja Teste");
  // The title can arrive after the Login page, because refreshTitle reads the company name on a
  // worker.
  ASSERT_TRUE(waitUntil([&] { return root.window()->windowTitle() == "PDV VELMORA · Loja Teste"; }));

  auto* login = static_cast<BrandedLoginScreen*>(root.currentPage());
  ASSERT_TRUE(waitUntil([&] { return focused() == login->loginField(); }));
  typeKeys("admin");
  press(Qt::Key_Return);
  // Return in the login field moves the cursor to the password rather than signing in.
  EXPECT_EQ(focused(), login->passwordField());
  typeKeys("segredo1");
  press(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return root.page() == Root::Page::Workspace; }));
  EXPECT_EQ((*root.signedInOperator())["login"], "admin");

  // After "Sair" the login is remembered, so the cursor waits in the password.
  root.currentPage()->findChild<QPushButton*>("pdvSignOutButton")->click();
  ASSERT_TRUE(waitUntil([&] { return root.page() == Root::Page::Login; }));
  login = static_cast<BrandedLoginScreen*>(root.currentPage());
  ASSERT_TRUE(waitUntil([&] { return focused() == login->passwordField(); }));
  EXPECT_EQ(login->loginField()->text(), QString("admin"));
}

// The main window verifies its whole database before the first page (a minute or more for a
// large company, longer while another program holds it): the start screen says so meanwhile
// and keeps answering.
TEST_F(MainWindowRoot, TheStartScreenSaysTheDatabaseIsBeingVerified) {
  // A database already in the window's file, held by another process for two seconds, keeps the
  // first open waiting in its verify step.
  store_testing::makeDatabaseAt(dbFile(), 16);
  store_testing::ForeignLock lock(dbFile(), std::chrono::milliseconds(2000));
  Root root(services);
  ASSERT_TRUE(showActive(&root, QSize(1366, 768)));
  auto status = [&] {
    auto* label = root.currentPage()->findChild<QLabel*>("progressPageText");
    return label ? label->text() : QString("(sem texto)");
  };
  // The progress page polls the store's open step every 50 ms, so the text appears while the
  // verification runs on the worker.
  ASSERT_TRUE(waitUntil([&] { return status() == "Verificando o banco de dados..."; }));
  EXPECT_EQ(root.page(), Root::Page::Progress);
  // The window keeps handling events while the check waits.
  bool answered = false;
  QTimer::singleShot(0, &root, [&] { answered = true; });
  // A zero-delay timer firing within 200 ms shows the event loop is not blocked by the
  // verification.
  EXPECT_TRUE(waitUntil([&] { return answered; }, 200));
  EXPECT_EQ(root.page(), Root::Page::Progress);
  // The long wait covers the foreign lock; the database holds no company yet, so Setup follows.
  ASSERT_TRUE(waitUntil([&] { return settled(root); }, 20000));
  EXPECT_EQ(root.page(), Root::Page::Setup);
  EXPECT_EQ(lock.finish().exitCode, 0);
}

TEST_F(CompanyWindowRoot, TheTitleCarriesTheCompanyOrItsCnpj) {
  // In a company window an empty name falls back to the formatted window CNPJ, and a name with
  // surrounding spaces is trimmed.
  EXPECT_EQ(pdvWindowTitle(""), QString("PDV VELMORA · 11.222.333/0001-81"));
  EXPECT_EQ(pdvWindowTitle(" Loja Teste "), QString("PDV VELMORA · Loja Teste"));
  setUpCompany(kWindowCnpj);
  QWidget window;
  auto* root = new Root(services, &window);
  ASSERT_TRUE(waitUntil([&] { return window.windowTitle() == "PDV VELMORA · Loja Teste"; }));
  // A stored company with the window's CNPJ passes assertCompany in boot, so setup is skipped.
  EXPECT_EQ(root->page(), Root::Page::Login);
}

TEST_F(CompanyWindowRoot, AnotherCompanysDatabaseShowsTheErrorPageNeverTheLogin) {
  // The window's folder holds a database that another company set up.
  {
    auto db = store_testing::makeDatabaseAt(dbFile(), 16);
    // The stored CNPJ differs from the window's, so assertCompany fails on the worker and boot's
    // error path sets the error text.
    db->exec("INSERT INTO company(id, name, cnpj, uf) VALUES (1, 'Outra', '99888777000166', 'SP')");
  }
  Root root(services);
  ASSERT_TRUE(waitUntil([&] { return settled(root); }));
  ASSERT_EQ(root.page(), Root::Page::Error);
  auto* text = root.currentPage()->findChild<QLabel*>("errorPageText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), QString("CNPJ divergente do perfil desta janela. Dados de outra empresa bloqueados."));
  // The error page offers no button, so the user cannot get past it.
  EXPECT_TRUE(root.currentPage()->findChildren<QPushButton*>().isEmpty());
}

TEST_F(CompanyWindowRoot, AStoredCompanyGoesStraightToTheLogin) {
  setUpCompany(kWindowCnpj);
  Root root(services);
  ASSERT_TRUE(waitUntil([&] { return settled(root); }));
  EXPECT_EQ(root.page(), Root::Page::Login);
}

TEST_F(MainWindowRoot, ThemeChoiceIsStoredPerCompanyAndAnotherCompanyStartsDark) {
  // In the main window the choice is stored under the plain key; switching back to light stores
  // true again.
  changePdvTheme(prefs, true);
  EXPECT_TRUE(pdvLightTheme());
  EXPECT_EQ(prefs.getBool("pdv.appearance.light"), true);
  changePdvTheme(prefs, false);
  changePdvTheme(prefs, true);
  EXPECT_EQ(prefs.getBool("pdv.appearance.light"), true);

  // The app of the main window reads the light choice.
  PdvThemeChoice::instance().setLight(false);
  {
    SorvaneApp app(services);
    ASSERT_TRUE(waitUntil([] { return pdvLightTheme(); }));
    // SorvaneApp reads the stored choice on a worker and hands it to PdvThemeChoice, which was set
    // dark beforehand.
    EXPECT_TRUE(pdvActiveLight());
  }

  // A company window that never stored a choice starts (and stays) dark.
  PdvCompanyProfile::initialize(companyWindow());
  PdvThemeChoice::instance().setLight(false);
  EXPECT_FALSE(readPdvTheme(prefs));
  changePdvTheme(prefs, true);
  changePdvTheme(prefs, false);
  // Once initialised as a company window, the choice goes to a key suffixed with the window's CNPJ
  // and leaves the main window's light choice untouched.
  EXPECT_EQ(prefs.getBool(std::string("pdv.appearance.light.empresa.") + kWindowCnpj), false);
  EXPECT_EQ(prefs.getBool("pdv.appearance.light"), true);
}

TEST(AppStart, AnInvalidCompanyArgumentEndsTheProcessWithStatusOneAndWritesNothing) {
  testkit::TempDir home;
  std::filesystem::create_directories(home.path() / "run");
  std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
  // Each argument is refused by PdvCompanyProfile::initialize, so appMain calls refuseStart and
  // returns nullptr, and the host ends with status 1.
  for (const char* argument : {"--empresa=123", "--empresa=11.222.333/0001-81"}) {
    testkit::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(15000);
    options.env["APPDATA"] = (home.path() / "appdata").string();
    options.env["XDG_RUNTIME_DIR"] = (home.path() / "run").string();
    // Offscreen makes refuseStart skip the message box, so the child only writes to standard error
    // and cannot wait for a click.
    options.env["QT_QPA_PLATFORM"] = "offscreen";
    testkit::ProcessResult r = testkit::runProcess(testkit::binDir() / "VelmoraPDV", {argument}, options);
    EXPECT_EQ(r.exitCode, 1) << argument;
    EXPECT_NE(r.err.find("Identificador de empresa invalido. Use CNPJ com 14 digitos."), std::string::npos) << r.err;
    // The refusal comes before the services are built, so no data folder is created.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "appdata")) << argument;
  }
}

// Qt's own print dialog speaks Portuguese once the app's start put Qt's translations in place.
TEST(AppStart, QtsOwnPrintDialogSpeaksPortuguese) {
  ASSERT_TRUE(installPdvQtTranslations()) << "qtbase_pt_BR not installed (qt6-translations-l10n)";
  // The second call returns true from the static pointer without loading the translation again.
  EXPECT_TRUE(installPdvQtTranslations());  // once per process
  QPrinter printer;
  QPrintDialog dialog(&printer);
  EXPECT_EQ(dialog.windowTitle(), QString("Imprimir"));
  QStringList buttons;
  for (QPushButton* b : dialog.findChildren<QPushButton*>()) buttons << b->text();
  EXPECT_TRUE(buttons.contains("Cancelar")) << buttons.join(", ").toStdString();
}
