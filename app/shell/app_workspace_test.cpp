#include "app/shell/app_workspace.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrintDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "app/common/background_job.h"
#include "app/erp/pdv_erp_production_page.h"
#include "app/finance/pdv_cnab_page.h"
#include "app/history/pdv_shared_sales_page.h"
#include "app/nfce/pdv_batch_status.h"
#include "app/nfe55/nfe55_testing.h"
#include "app/nfe55/pdv_nfe55_issue_dialog.h"
#include "app/shell/app_entry_points.h"
#include "app/shell/authorities_page.h"
#include "app/shell/pdv_company_window_launcher.h"
#include "app/ui/page_testing.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_list_view.h"
#include "app/shell/pdv_sidebar.h"
#include "app/shell/pdv_workspace_tabs.h"
#include "app/shell/sorvane_partner_banner.h"
#include "app/shell/setup_screen.h"
#include "app/shell/shell_testing.h"
#include "app/store/cash_store.h"
#include "app/store/operator_store.h"

using namespace velmora;
using namespace velmora::shell;
using namespace velmora::ui;
using namespace velmora::shell_testing;
using velmora::testkit::waitUntil;

namespace {

const QString kRefusedSwitch = "Você não tem autoridade para acessar este módulo.";
const QString kRefusedView = "Sem autoridade para consultar este módulo.";

// A company window on a folder of its own with the administrator "admin" and the
// cashier "caio"; the workspace opens for either.
class WorkspaceTest : public ShellTest {
 protected:
  WorkspaceTest() : ShellTest(companyWindow(), StorePlace::Window) {}
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(kWindowCnpj);
    admin = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    OperatorStore(store()).createOperator(admin, "caio", "Caio Caixa", "caixa12", "caixa");
    cashier = OperatorStore(store()).authenticate("caio", "caixa12").value()["id"].get<std::string>();
  }

  // The workspace of `login`, shown active at `size`, once its permission map and its
  // first backup pass are in.
  std::unique_ptr<AppWorkspace> open(const std::string& login, const std::string& password,
                                     QSize size = QSize(1366, 768)) {
    auto op = OperatorStore(store()).authenticate(login, password).value();
    auto w = std::make_unique<AppWorkspace>(services, op, [this] { ++signOuts; });
    EXPECT_TRUE(showActive(w.get(), size));
    EXPECT_TRUE(waitUntil([&] { return w->state().permissionsLoaded() && !w->state().backupJob()->busy(); }));
    EXPECT_TRUE(testkit::waitForBackgroundIdle());  // and the backup's report, when it failed
    return w;
  }
  void alt(Qt::Key key) { QTest::keyClick(focused(), key, Qt::AltModifier); }
  QString refusalShown(AppWorkspace& w) {
    auto* label = w.page() ? w.page()->findChild<QLabel*>("pdvNoAccess") : nullptr;
    if (!label && w.page() && w.page()->objectName() == "pdvNoAccess") label = static_cast<QLabel*>(w.page());
    return label ? label->text() : QString();
  }
  // Denies `codes` to the cashier (the rest of the defaults stay).
  void denyCashier(std::initializer_list<const char*> codes) {
    Json map = OperatorStore(store()).permissionsFor(cashier);
    for (const char* c : codes) map[c] = false;
    OperatorStore(store()).setPermissions(admin, cashier, map);
  }
  int operatorPermissionRows(const std::string& id) {
    return store()
        .database()
        .queryValue("SELECT COUNT(*) FROM operator_permissions WHERE operator_id=?", {id})
        .get<int>();
  }

  std::string admin, cashier;
  int signOuts = 0;
};

}  // namespace

TEST_F(WorkspaceTest, PermissionGatesKeepTheTabAndSayWhy) {
  denyCashier({"dashboard.view", "cash.open"});
  auto w = open("caio", "caixa12");
  auto& s = w->state();
  // Tab 0 without dashboard.view: the refusal in place of the overview.
  EXPECT_EQ(s.tab(), 0);
  EXPECT_EQ(refusalShown(*w), kRefusedView);
  EXPECT_EQ(w->titleLabel()->text(), QString("Visão Geral"));

  alt(Qt::Key_2);
  EXPECT_EQ(s.tab(), 1);
  EXPECT_EQ(refusalShown(*w), QString());
  EXPECT_EQ(w->titleLabel()->text(), QString("Produtos"));

  alt(Qt::Key_4);  // cash.open denied
  EXPECT_EQ(s.tab(), 1);
  EXPECT_EQ(s.message(), kRefusedSwitch);
  EXPECT_EQ(w->messageLabel()->text(), kRefusedSwitch);
  EXPECT_TRUE(w->messageLabel()->isVisible());

  // Tabs 12 and 13 open for everyone; Alt+I has no menu entry but still opens 13.
  alt(Qt::Key_I);
  EXPECT_EQ(s.tab(), 13);
  EXPECT_EQ(s.message(), QString());
  alt(Qt::Key_U);
  EXPECT_EQ(s.tab(), 12);
  for (int tab : {20, 9, 11, 15, 8}) {
    s.goMenu(tab);
    EXPECT_EQ(s.tab(), 12) << tab;
  }
  s.goMenu(19);  // dashboard.view denied here
  EXPECT_EQ(s.tab(), 12);

  // The overview's own action and its own wording.
  s.openFromOverview(3);
  EXPECT_EQ(s.tab(), 12);
  EXPECT_EQ(s.message(), QString("Sem autoridade para acessar este módulo."));
  s.openFromOverview(1);
  EXPECT_EQ(s.tab(), 1);
  EXPECT_EQ(s.message(), QString());
}

// The multi-till mirror: its buttons only with the multicaixa flag; the cash tab opens it on
// the tills, the history tab on the sales, over the whole workspace; back closes it.
TEST_F(WorkspaceTest, TheMultiTillMirrorOpensOverTheWorkspaceWithItsFlag) {
  auto w = open("admin", "segredo1");
  w->state().goMenu(3);
  ASSERT_TRUE(waitUntil([&] { return w->page() != nullptr; }));
  EXPECT_FALSE(w->page()->findChild<QPushButton*>("pdvCashMulticaixa"));
  testkit::writeFile(services.integrationModes().file(), Json{{"schema", 1}, {"erp", true}, {"multicaixa", true}}.dump());
  w->state().raiseRefresh();
  w->state().goMenu(5);
  w->state().goMenu(3);
  QPushButton* cash = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (cash = w->page()->findChild<QPushButton*>("pdvCashMulticaixa")) != nullptr; }));
  ASSERT_TRUE(cash->isEnabled());
  cash->click();
  ASSERT_TRUE(waitUntil([&] { return w->sharedSalesPage() && w->sharedSalesPage()->isVisible(); }));
  auto* mirror = static_cast<PdvSharedSalesPage*>(w->sharedSalesPage());
  EXPECT_EQ(mirror->tab(), 1);
  EXPECT_EQ(mirror->geometry(), w->rect());
  // Not linked: the reload fails with the link's text and the page stays.
  ASSERT_TRUE(waitUntil([&] { return mirror->monitorError().has_value(); }));
  mirror->findChild<QPushButton*>("pdvSharedBack")->click();
  ASSERT_TRUE(waitUntil([&] { return w->sharedSalesPage() == nullptr; }));
  w->state().goMenu(5);
  QPushButton* history = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (history = w->page()->findChild<QPushButton*>("pdvHistoryMulticaixa")) != nullptr; }));
  ASSERT_TRUE(history->isEnabled());
  history->click();
  ASSERT_TRUE(waitUntil([&] { return w->sharedSalesPage() != nullptr; }));
  EXPECT_EQ(static_cast<PdvSharedSalesPage*>(w->sharedSalesPage())->tab(), 0);
}

TEST_F(WorkspaceTest, AltShortcutsOpenTheirTabsAndSignOutWithAnEmptyCartAsksNothing) {
  auto w = open("admin", "segredo1");
  auto& s = w->state();
  const std::vector<std::pair<Qt::Key, int>> keys{{Qt::Key_1, 0},  {Qt::Key_2, 1},  {Qt::Key_3, 2},  {Qt::Key_4, 3},
                                                  {Qt::Key_5, 4},  {Qt::Key_6, 5},  {Qt::Key_7, 6},  {Qt::Key_8, 7},
                                                  {Qt::Key_R, 10}, {Qt::Key_0, 11}, {Qt::Key_U, 12}, {Qt::Key_I, 13},
                                                  {Qt::Key_C, 14}};
  for (const auto& [key, tab] : keys) {
    alt(key);
    EXPECT_EQ(s.tab(), tab) << key;
  }
  // Alt+4 from the sale tab with an empty cart switches at once.
  alt(Qt::Key_5);
  ASSERT_EQ(s.tab(), 4);
  EXPECT_NE(w->bannerSlot(), nullptr);
  alt(Qt::Key_4);
  EXPECT_EQ(s.tab(), 3);
  // No other key is bound.
  alt(Qt::Key_9);
  alt(Qt::Key_F);
  EXPECT_EQ(s.tab(), 3);

  // The shortcut menu: its heading, then twelve entries, each through goMenu.
  QMenu* menu = w->shortcutButton()->menu();
  ASSERT_EQ(menu->actions().size(), 13);
  EXPECT_EQ(menu->actions()[0]->text(), QString("ATALHOS DO MENU"));
  EXPECT_FALSE(menu->actions()[0]->isEnabled());
  menu->actions()[7]->trigger();
  EXPECT_EQ(menu->actions()[7]->text(), QString("Alt+6 · Histórico"));
  EXPECT_EQ(s.tab(), 5);

  EXPECT_TRUE(s.backupJob()->active());
  w->signOutButton()->click();
  EXPECT_EQ(signOuts, 1);
  EXPECT_EQ(openDialog(w.get(), "Sair com venda em andamento?"), nullptr);
  EXPECT_FALSE(s.backupJob()->active());
}

TEST_F(WorkspaceTest, TopBarShowsWhoIsSignedInAndTheBatchWhileOneRuns) {
  auto w = open("admin", "segredo1");
  EXPECT_EQ(w->operatorLabel()->text(), QString("Logado: admin"));
  EXPECT_EQ(w->operatorLabel()->toolTip(), QString("Usuario logado: Ana Admin (admin)"));
  EXPECT_EQ(w->profileButton()->text(), QString("Ana Admin"));
  EXPECT_EQ(w->themeButton()->toolTip(), QString("Ativar modo claro"));
  EXPECT_EQ(w->launcherSlot()->objectName(), QString("pdvLauncherSlot"));

  EXPECT_FALSE(w->batchButton()->isVisible());
  // The batch controller publishes from its own thread.
  std::thread([&] { services.batchStatus().publish({true, 3, 10, "Enviando lote"}); }).join();
  ASSERT_TRUE(waitUntil([&] { return w->batchButton()->isVisible(); }));
  EXPECT_EQ(w->batchButton()->text(), QString("Fila 3/10"));
  EXPECT_EQ(w->batchButton()->toolTip(), QString("Progresso da transmissao NFC-e: Enviando lote"));
  w->batchButton()->click();
  EXPECT_EQ(w->state().tab(), 6);
  services.batchStatus().publish({false, 10, 10, ""});
  ASSERT_TRUE(waitUntil([&] { return !w->batchButton()->isVisible(); }));
}

TEST_F(WorkspaceTest, ThemeChangeRebuildsTheWidgetsAndKeepsTabAndMessage) {
  auto w = open("admin", "segredo1");
  w->state().goMenu(2);
  w->state().setMessage("Aviso da página");
  PdvSidebar* before = w->sidebar();
  PdvThemeChoice::instance().setLight(true);
  EXPECT_NE(w->sidebar(), before);
  EXPECT_EQ(w->state().tab(), 2);
  EXPECT_EQ(w->titleLabel()->text(), QString("Clientes"));
  EXPECT_EQ(w->messageLabel()->text(), QString("Aviso da página"));
  EXPECT_EQ(w->themeButton()->toolTip(), QString("Ativar modo escuro"));
  EXPECT_EQ(w->sidebar()->selectedTab(), 2);
  PdvThemeChoice::instance().setLight(false);
  EXPECT_EQ(w->state().message(), QString("Aviso da página"));
}

TEST_F(WorkspaceTest, OpeningMakesTheDaysBackupAndAFailureOnlyWarns) {
  {
    auto w = open("admin", "segredo1");
    EXPECT_TRUE(std::filesystem::exists(folder() / "backups" / "sorvane_2025-03-01.db"));
    EXPECT_EQ(w->state().message(), QString());
    EXPECT_EQ(w->state().backupJob()->active(), true);
  }
  // A file where the backup folder belongs: the backup fails, the workspace stays usable.
  std::filesystem::remove_all(folder() / "backups");
  testkit::writeFile(folder() / "backups", "not a folder");
  auto w = open("admin", "segredo1");
  ASSERT_TRUE(waitUntil([&] { return !w->state().message().isEmpty(); }));
  EXPECT_TRUE(w->state().message().startsWith("Atenção: backup local não realizado: "))
      << w->state().message().toStdString();
  EXPECT_TRUE(w->messageLabel()->isVisible());
  w->state().goMenu(1);
  EXPECT_EQ(w->state().tab(), 1);
  EXPECT_EQ(w->state().message(), QString());
}

namespace {

class MemoryWorkspaceTest : public ShellTest {
 protected:
  MemoryWorkspaceTest() : ShellTest(companyWindow(), StorePlace::Memory) {}
};

}  // namespace

TEST_F(MemoryWorkspaceTest, AStoreInMemoryHasNoBackupAndNoWarning) {
  setUpCompany(kWindowCnpj);
  testkit::TempDir here;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(here.path());
  {
    auto op = OperatorStore(store()).authenticate("admin", "segredo1").value();
    auto w = std::make_unique<AppWorkspace>(services, op, [] {});
    ASSERT_TRUE(waitUntil([&] { return w->state().permissionsLoaded() && !w->state().backupJob()->busy(); }));
    ASSERT_TRUE(testkit::waitForBackgroundIdle());
    EXPECT_EQ(w->state().message(), QString());
  }
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::is_empty(here.path()));
}

TEST_F(WorkspaceTest, SidebarIsCompactUpTo1050AndFiltersAndFoldsItsGroups) {
  denyCashier({"cash.open"});
  auto w = open("caio", "caixa12", QSize(1050, 768));
  PdvSidebar* bar = w->sidebar();
  EXPECT_TRUE(bar->compact());
  EXPECT_EQ(bar->width(), 69);
  EXPECT_FALSE(bar->searchField()->isVisible());
  EXPECT_EQ(bar->groupHeader("FISCAL"), nullptr);
  for (int tab : {0, 4, 25, 24, 12}) EXPECT_NE(bar->entry(tab), nullptr) << tab;

  w->resize(1051, 768);
  ASSERT_TRUE(waitUntil([&] { return !w->sidebar()->compact(); }));
  EXPECT_EQ(bar->width(), 242);
  EXPECT_TRUE(bar->searchField()->isVisible());
  EXPECT_EQ(bar->versionLabel()->text(), QString("PDV 5.27.89  ·  Integrado"));

  // Dimmed, but a click still reaches the workspace, which refuses.
  EXPECT_FALSE(bar->entry(3)->property("allowed").toBool());
  EXPECT_TRUE(bar->entry(1)->property("allowed").toBool());
  bar->entry(3)->click();
  EXPECT_EQ(w->state().tab(), 0);
  EXPECT_EQ(w->state().message(), kRefusedSwitch);
  bar->entry(12)->click();
  EXPECT_EQ(w->state().tab(), 12);
  EXPECT_TRUE(bar->entry(12)->property("selected").toBool());

  testkit::typeInto(bar->searchField(), "conta");
  for (int tab : {19, 22, 23}) EXPECT_NE(bar->entry(tab), nullptr) << tab;
  for (int tab : {24, 0, 6, 13}) EXPECT_EQ(bar->entry(tab), nullptr) << tab;
  EXPECT_NE(bar->groupHeader("PRINCIPAL"), nullptr);  // every group keeps its header
  testkit::typeInto(bar->searchField(), "   ");
  EXPECT_NE(bar->entry(0), nullptr);
  bar->searchField()->clear();

  // Folded by the operator, unfolded by a switch to one of its tabs.
  bar->groupHeader("FISCAL")->click();
  EXPECT_FALSE(bar->expanded("FISCAL"));
  EXPECT_EQ(bar->entry(7), nullptr);
  alt(Qt::Key_8);
  EXPECT_EQ(w->state().tab(), 7);
  EXPECT_TRUE(bar->expanded("FISCAL"));
  ASSERT_NE(bar->entry(7), nullptr);
  EXPECT_TRUE(bar->entry(7)->property("selected").toBool());
}

// "Buscar no menu..." by keyboard alone, typed at a person's pace: Down or Tab reach the
// matches before the page, Up and Down move among them, Enter opens the highlighted
// match (the first, or the only one) or the focused entry, Esc clears the search.
TEST_F(WorkspaceTest, MenuSearchByKeyboardOpensItsMatches) {
  struct Step {
    QString text;  // typed, or else
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  };
  const Step down{{}, Qt::Key_Down}, up{{}, Qt::Key_Up}, enter{{}, Qt::Key_Return}, esc{{}, Qt::Key_Escape},
      tab{{}, Qt::Key_Tab}, backtab{{}, Qt::Key_Tab, Qt::ShiftModifier};
  enum class Focus { Search, Entry, Page };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int tab;  // the tab open afterwards (0: none opened)
    QString search;
    Focus focus;
    int focusedEntry = -1;
  };
  const std::vector<Case> cases = {
      {"the only match", {{"boleto"}, enter}, 24, "boleto", Focus::Page},
      {"the first of several", {{"conta"}, enter}, 19, "conta", Focus::Page},
      {"Down to the first match", {{"conta"}, down, enter}, 19, "conta", Focus::Page},
      {"Down to the second match", {{"conta"}, down, down, enter}, 22, "conta", Focus::Page},
      {"Down past the last stays on it", {{"conta"}, down, down, down, down}, 0, "conta", Focus::Entry, 23},
      {"Up from the first match back to the search", {{"conta"}, down, down, up, up, enter}, 19, "conta", Focus::Page},
      {"Tab reaches the matches before the page", {{"conta"}, tab, tab, enter}, 22, "conta", Focus::Page},
      {"Shift+Tab back to the search", {{"conta"}, tab, backtab}, 0, "conta", Focus::Search},
      {"Esc clears the search", {{"conta"}, esc}, 0, "", Focus::Search},
      {"Esc on a match clears it too", {{"conta"}, down, down, esc}, 0, "", Focus::Search},
      {"Esc on an empty search", {esc}, 0, "", Focus::Search},
      {"no match: Down and Enter do nothing", {{"xyzw"}, down, enter}, 0, "xyzw", Focus::Search},
      {"Enter with the search empty opens nothing", {enter}, 0, "", Focus::Search},
  };
  auto w = open("admin", "segredo1");
  PdvSidebar* bar = w->sidebar();
  QWidget* contentArea = w->findChild<QWidget*>("pdvContentArea");
  ASSERT_NE(contentArea, nullptr);
  unsigned long at = 1000;
  const unsigned long gap = 180;  // a person's pace
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w->state().goMenu(0);
    ASSERT_EQ(w->state().tab(), 0);
    bar->searchField()->clear();
    bar->searchField()->setFocus();
    for (const Step& step : c.steps) {
      if (!step.text.isEmpty()) {
        testkit::typeAt(step.text, at, gap);
        if (step.text == "conta") {
          // The first match is highlighted while the search has the focus.
          EXPECT_EQ(bar->highlightedTab(), 19);
          EXPECT_TRUE(bar->entry(19)->property("highlighted").toBool());
          EXPECT_FALSE(bar->entry(22)->property("highlighted").toBool());
        }
      } else {
        testkit::keyAt(step.key, at, gap, step.modifiers);
      }
      QCoreApplication::processEvents();
    }
    EXPECT_EQ(w->state().tab(), c.tab);
    EXPECT_EQ(bar->searchField()->text(), c.search);
    switch (c.focus) {
      case Focus::Search:
        EXPECT_EQ(focused(), bar->searchField());
        break;
      case Focus::Entry:
        ASSERT_NE(bar->entry(c.focusedEntry), nullptr);
        EXPECT_EQ(focused(), bar->entry(c.focusedEntry));
        break;
      case Focus::Page:
        EXPECT_TRUE(waitUntil([&] { return contentArea->isAncestorOf(focused()); }))
            << (focused() ? focused()->objectName().toStdString() : "no focus");
        break;
    }
    if (c.search.isEmpty()) {
      EXPECT_NE(bar->entry(0), nullptr);  // every entry back
    }
  }
}

TEST_F(WorkspaceTest, NewOperatorGoesThroughTheStoreAndRaisesTheCounterOnce) {
  auto w = open("admin", "segredo1");
  auto& s = w->state();
  s.goMenu(9);
  ASSERT_EQ(s.tab(), 9);
  ASSERT_TRUE(waitUntil([&] { return w->page()->findChild<QWidget*>("pdvOperatorLine_caio") != nullptr; }));

  auto fill = [&](const QStringList& values) {
    w->page()->findChild<QPushButton*>("pdvHeadingNew")->click();
    QDialog* d = openDialog(w->page(), "Novo operador");
    ASSERT_NE(d, nullptr);
    auto fields = d->findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[3]->text(), QString("caixa"));
    EXPECT_EQ(fields[2]->echoMode(), QLineEdit::Password);
    EXPECT_EQ(fields[0]->echoMode(), QLineEdit::Normal);
    // Enter moves to the next field; the dialog stays open.
    fields[0]->setFocus();
    QTest::keyClick(fields[0], Qt::Key_Return);
    EXPECT_EQ(d->focusWidget(), fields[1]);
    EXPECT_TRUE(d->isVisible());
    for (int i = 0; i < 4; ++i) fields[i]->setText(values[i]);
    testkit::buttonByText(d, "Salvar")->click();
  };
  fill({"Bia", "bia", "segredo9", "Admin"});
  ASSERT_TRUE(waitUntil([&] { return !s.message().isEmpty(); }));
  EXPECT_TRUE(s.message().startsWith("Erro: ")) << s.message().toStdString();
  EXPECT_EQ(s.refreshCounter(), 0);
  EXPECT_FALSE(OperatorStore(store()).authenticate("bia", "segredo9"));

  s.setMessage({});
  fill({" Bia ", " bia ", " segredo9 ", " caixa "});
  ASSERT_TRUE(waitUntil([&] { return !s.message().isEmpty(); }));
  EXPECT_EQ(s.message(), QString("Operação salva no banco local."));
  EXPECT_EQ(s.refreshCounter(), 1);
  EXPECT_TRUE(OperatorStore(store()).authenticate("bia", "segredo9"));
  ASSERT_TRUE(waitUntil([&] { return w->page()->findChild<QWidget*>("pdvOperatorLine_bia") != nullptr; }));
  EXPECT_NE(w->page()->findChild<QWidget*>("pdvOperatorLine_bia")->findChild<QLabel*>("pdvOperatorActive"), nullptr);
  // The authorities' list below reads the operators again: Bia's permissions open there.
  const std::string bia = OperatorStore(store()).authenticate("bia", "segredo9").value()["id"].get<std::string>();
  auto* authorities = static_cast<AuthoritiesPage*>(w->page()->findChild<QWidget*>("pdvAuthoritiesPage"));
  ASSERT_NE(authorities, nullptr);
  ASSERT_TRUE(waitUntil([&] { return authorities->card(bia) != nullptr; }));

  // A cancelled prompt does nothing.
  w->page()->findChild<QPushButton*>("pdvHeadingNew")->click();
  testkit::buttonByText(openDialog(w->page(), "Novo operador"), "Cancelar")->click();
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  EXPECT_EQ(s.refreshCounter(), 1);
}

TEST_F(WorkspaceTest, PictureUpToFiveMebibytesIsStoredPrivately) {
  auto dialogs = std::make_unique<PdvFixedFileDialogs>();
  PdvFixedFileDialogs* chooser = dialogs.get();
  fileDialogs = std::move(dialogs);
  auto w = open("admin", "segredo1");
  const auto id = admin;

  const auto big = appData.path() / "a.PNG";
  testkit::writeFile(big, std::string(5242881, 'x'));
  chooser->file = big;
  w->profileDialog();
  QDialog* profile = openDialog(w.get(), "Meu perfil");
  ASSERT_NE(profile, nullptr);
  testkit::buttonByText(profile, "Alterar foto")->click();
  QDialog* error = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (error = openDialog(w.get(), "Foto do perfil")) != nullptr; }));
  EXPECT_EQ(error->findChild<QLabel*>("pdvDialogText")->text(), QString("Foto maior que 5 MB."));
  EXPECT_FALSE(std::filesystem::exists(folder() / "avatars" / (id + ".png")));
  EXPECT_FALSE(w->state().avatarPath());
  error->accept();
  // The profile opens again after the picture step.
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Meu perfil") != nullptr; }));
  openDialog(w.get(), "Meu perfil")->reject();

  testkit::writeFile(big, std::string(5242880, 'x'));
  w->profileDialog();
  testkit::buttonByText(openDialog(w.get(), "Meu perfil"), "Alterar foto")->click();
  ASSERT_TRUE(waitUntil([&] { return w->state().avatarPath().has_value(); }));
  const auto stored = folder() / "avatars" / (id + ".png");
  EXPECT_EQ(*w->state().avatarPath(), stored.string());
  struct stat st {};
  ASSERT_EQ(::stat(stored.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((folder() / "avatars").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(chooser->lastExtensions, QStringList({"png", "jpg", "jpeg"}));
}

TEST_F(WorkspaceTest, PasswordChangeRefusesConfirmationsThatDifferByATrailingBlank) {
  auto w = open("admin", "segredo1");
  const auto hashOf = [&] {
    return store().database().queryValue("SELECT password_hash FROM operators WHERE id=?", {admin}).dump();
  };
  const std::string hash = hashOf();
  auto submit = [&](const QString& current, const QString& fresh, const QString& confirm) {
    w->passwordDialog();
    QDialog* d = openDialog(w.get(), "Alterar minha senha");
    ASSERT_NE(d, nullptr);
    auto fields = d->findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 3);
    fields[0]->setText(current);
    fields[1]->setText(fresh);
    fields[2]->setText(confirm);
    QTest::keyClick(fields[2], Qt::Key_Return);  // Enter in the last field saves
  };
  submit("segredo1", "novasenha", "novasenha ");
  QDialog* error = openDialog(w.get(), "Alterar senha");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->findChild<QLabel*>("pdvDialogText")->text(), QString("As senhas novas não conferem."));
  error->accept();
  EXPECT_EQ(hashOf(), hash);

  submit("errada1", "novasenha", "novasenha");
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Alterar senha") != nullptr; }));
  openDialog(w.get(), "Alterar senha")->accept();
  EXPECT_EQ(hashOf(), hash);

  submit("segredo1", "novasenha", "novasenha");
  QDialog* done = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (done = openDialog(w.get(), "Senha atualizada")) != nullptr; }));
  EXPECT_EQ(done->findChild<QLabel*>("pdvDialogText")->text(),
            QString("Sua senha foi alterada. Use a nova senha no próximo login."));
  EXPECT_TRUE(OperatorStore(store()).authenticate("admin", "novasenha"));
}

TEST_F(WorkspaceTest, PageRoutinesShowReadsAndFailuresAndTheSaleColumnClosesItsMessage) {
  auto w = open("admin", "segredo1");
  auto& s = w->state();
  // No action, no "Novo".
  std::unique_ptr<QWidget> plain(s.heading("Histórico"));
  EXPECT_EQ(plain->findChild<QPushButton*>("pdvHeadingNew"), nullptr);
  std::unique_ptr<QWidget> withAction(s.heading("Operadores", nullptr, [] {}));
  EXPECT_NE(withAction->findChild<QPushButton*>("pdvHeadingNew"), nullptr);

  // A read that fails says so; every raise of the counter reads again.
  int reads = 0;
  std::unique_ptr<QWidget> view(s.query(
      [&reads]() -> std::vector<Json> {
        if (++reads == 1) throw AppError(AppError::Kind::State, "banco ocupado");
        return {Json{{"n", reads}}};
      },
      [](const std::vector<Json>& rows) {
        auto* label = new QLabel(QString::number(rows.at(0)["n"].get<int>()));
        label->setObjectName("readResult");
        return label;
      }));
  ASSERT_TRUE(waitUntil([&] { return view->findChild<QLabel*>("pdvQueryError") != nullptr; }));
  EXPECT_EQ(view->findChild<QLabel*>("pdvQueryError")->text(),
            QString("Erro ao consultar dados locais: banco ocupado"));
  s.raiseRefresh();
  ASSERT_TRUE(waitUntil([&] { return view->findChild<QLabel*>("readResult") != nullptr; }));
  EXPECT_EQ(view->findChild<QLabel*>("readResult")->text(), QString("2"));

  // The sale column's message panel has its own close button.
  s.goMenu(4);
  s.setMessage("Aviso");
  auto* close = w->findChild<QPushButton*>("pdvStatusMessageClose");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->toolTip(), QString("Fechar aviso"));
  close->click();
  EXPECT_EQ(s.message(), QString());
  EXPECT_FALSE(w->messageLabel()->isVisibleTo(w.get()));
}

TEST_F(WorkspaceTest, SaleTabCarriesThePartnerBannerAndItsButtonOnlyForWhoMayConfigureIt) {
  auto bannerButton = [](AppWorkspace& w) { return w.findChild<QToolButton*>("pdvPartnerBannerButton"); };
  auto w = open("admin", "segredo1");
  auto& s = w->state();
  ASSERT_NE(w->launcherSlot()->findChild<PdvCompanyWindowLauncher*>(), nullptr);
  EXPECT_TRUE(w->launcherSlot()->findChild<PdvCompanyWindowLauncher*>()->toolTip().startsWith("Perfil: "));
  s.goMenu(4);
  ASSERT_NE(w->bannerSlot(), nullptr);
  auto* banner = w->bannerSlot()->findChild<SorvanePartnerBanner*>();
  ASSERT_NE(banner, nullptr);
  EXPECT_TRUE(bannerButton(*w)->isVisible());
  // A saved banner raises the counter, and the banner on screen follows it.
  s.raiseRefresh();
  EXPECT_EQ(banner->refreshCounter(), s.refreshCounter());
  s.goMenu(11);
  EXPECT_TRUE(bannerButton(*w)->isVisible());
  s.goMenu(1);
  EXPECT_FALSE(bannerButton(*w)->isVisible());
  w.reset();

  denyCashier({"settings.manage"});
  auto c = open("caio", "caixa12");
  c->state().goMenu(4);
  EXPECT_FALSE(bannerButton(*c)->isVisible());
}

// After a tab switch the keyboard starts in the page (never in the sidebar), its actions
// a few Tabs away, and Tab goes through the page in the order it is laid out.
TEST_F(WorkspaceTest, AfterATabSwitchTheKeyboardStartsInThePage) {
  auto w = open("admin", "segredo1");
  struct Case {
    Qt::Key key;
    const char* action;
    int tabs;  // at most, from where the focus lands
  } cases[] = {{Qt::Key_2, "pdvProductColumns", 3}, {Qt::Key_4, "pdvCashOpen", 3}};
  for (const auto& c : cases) {
    alt(c.key);
    ASSERT_TRUE(waitUntil([&] {
      return w->page() && w->page()->findChild<QWidget*>(c.action) && focused() && w->page()->isAncestorOf(focused());
    })) << c.action;
    EXPECT_FALSE(w->sidebar()->isAncestorOf(focused()));
    QStringList path;
    int tabs = 0;
    while (focused()->objectName() != c.action && tabs <= c.tabs) {
      path << focused()->objectName() + ":" + focused()->metaObject()->className();
      QTest::keyClick(focused(), Qt::Key_Tab);
      ++tabs;
    }
    EXPECT_LE(tabs, c.tabs) << c.action << " from " << path.join(" > ").toStdString();
  }

  // The fiscal settings: the cursor in a field, and the issuer's save button after its fields.
  alt(Qt::Key_0);
  ASSERT_TRUE(waitUntil([&] { return w->page() && w->page()->findChild<QWidget*>("issuer_address_zip"); }, 20000));
  ASSERT_TRUE(waitUntil([&] { return focused() && w->page()->isAncestorOf(focused()); }));
  EXPECT_TRUE(qobject_cast<QLineEdit*>(focused()) || qobject_cast<QComboBox*>(focused()) ||
              qobject_cast<QAbstractSpinBox*>(focused()))
      << focused()->metaObject()->className();
  const std::vector<QWidget*> order = pdvLayoutFocusOrder(w->page());
  auto at = [&](const char* name) {
    return std::find_if(order.begin(), order.end(), [&](QWidget* x) { return x->objectName() == name; }) -
           order.begin();
  };
  EXPECT_LT(at("issuer_ie"), at("issuer_address_zip"));
  EXPECT_LT(at("issuer_address_zip"), at("issuer_save"));
  EXPECT_LT(at("issuer_a1_password"), at("issuer_save"));
  EXPECT_LT(at("issuer_save"), static_cast<std::ptrdiff_t>(order.size()));
  // Tab from the last field of the issuer's grid goes on to the next one below it.
  auto* zip = w->page()->findChild<QWidget*>("issuer_address_zip");
  zip->setFocus();
  QTest::keyClick(zip, Qt::Key_Tab);
  EXPECT_EQ(focused(), order[static_cast<size_t>(at("issuer_address_zip") + 1)]);
}

// Every tab by keyboard: once its content is in, the focus is on the page's first field
// or list (its first control when it has none), and Tab, going round the window, reaches
// every enabled button of the page. The sale tab has tests of its own (app/sale).
TEST_F(WorkspaceTest, EveryTabStartsOnItsFirstControlAndTabReachesEachOfItsButtons) {
  CashStore(store()).openCash(admin, 0);
  auto w = open("admin", "segredo1");
  auto isField = [](QWidget* x) {
    if (auto* line = qobject_cast<QLineEdit*>(x)) return !line->isReadOnly();
    return qobject_cast<QComboBox*>(x) || qobject_cast<QAbstractSpinBox*>(x) || qobject_cast<QAbstractItemView*>(x) ||
           qobject_cast<QPlainTextEdit*>(x) || qobject_cast<QTextEdit*>(x);
  };
  auto lent = [](QWidget* x) {
    for (QWidget* p = x; p; p = p->parentWidget())
      if (p->property("pdvNoFirstFocus").toBool()) return true;
    return false;
  };
  auto name = [](QWidget* x) {
    if (!x) return std::string("(none)");
    const QString text = qobject_cast<QAbstractButton*>(x) ? static_cast<QAbstractButton*>(x)->text() : QString();
    return (x->objectName() + ":" + x->metaObject()->className() + (text.isEmpty() ? "" : " \"" + text + "\""))
        .toStdString();
  };
  for (const int tab : pdvWorkspaceTabs()) {
    SCOPED_TRACE("tab " + std::to_string(tab) + " " + pdvTabTitle(tab));
    w->state().goMenu(tab);
    ASSERT_EQ(w->state().tab(), tab);
    ASSERT_TRUE(testkit::waitForBackgroundIdle());
    QWidget* page = w->page();
    ASSERT_NE(page, nullptr);
    // The first control, by the page's layout.
    const std::vector<QWidget*> order = pdvLayoutFocusOrder(page);
    ASSERT_FALSE(order.empty());
    auto first = std::find_if(order.begin(), order.end(), [&](QWidget* x) { return isField(x) && !lent(x); });
    if (first == order.end()) first = std::find_if(order.begin(), order.end(), [&](QWidget* x) { return !lent(x); });
    ASSERT_NE(first, order.end());
    EXPECT_TRUE(waitUntil([&] { return focused() == *first; }, 3000))
        << "focus on " << name(focused()) << ", first control " << name(*first);

    // Round the window once (top bar and sidebar included) from where the focus is.
    QWidget* start = focused();
    ASSERT_NE(start, nullptr);
    QSet<QWidget*> reached;
    for (int step = 0; step < 600; ++step) {
      if (!focused()) break;
      reached.insert(focused());
      press(Qt::Key_Tab);
      if (focused() == start) break;
    }
    EXPECT_EQ(focused(), start) << "Tab never came back to " << name(start);
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>()) {
      if (!b->isVisible() || !b->isEnabled() || !(b->focusPolicy() & Qt::TabFocus)) continue;
      EXPECT_TRUE(reached.contains(b)) << name(b) << " never reached by Tab";
    }
  }
}

// Escape closes each dialog the pages open, pressed where the focus is once it has opened
// (a prompt's amount, a form's first field, the NF-e 55 window once its first read is in).
TEST_F(WorkspaceTest, EscapeClosesTheDialogsThePagesOpen) {
  CashStore(store()).openCash(admin, 0);
  auto w = open("admin", "segredo1");
  auto clickOn = [&w](int tab, const char* name) {
    return [&w, tab, name] {
      w->state().goMenu(tab);
      QPushButton* b = nullptr;
      ASSERT_TRUE(waitUntil([&] {
        b = w->page() ? w->page()->findChild<QPushButton*>(name) : nullptr;
        return b && b->isVisible() && b->isEnabled();
      })) << name;
      b->click();
    };
  };
  auto shownDialogs = [] {
    QSet<QDialog*> out;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(top); d && d->isVisible()) out.insert(d);
    return out;
  };
  Json draft = nfe55_testing::draft("ERPQ-ESC");
  draft["origem"] = "erp";
  const std::vector<std::pair<const char*, std::function<void()>>> cases{
      {"Registrar suprimento", clickOn(3, "pdvCashSupply")},
      {"Fechar caixa", clickOn(3, "pdvCashClose")},
      {"Novo cliente", clickOn(2, "pdvHeadingNew")},
      {"Novo produto", clickOn(1, "pdvHeadingNew")},
      {"Emissao NF-e 55", [&] { PdvNfe55IssueDialog::open(w.get(), services, appNfe55EntryPoints(services), draft, admin); }},
  };
  for (const auto& [what, openIt] : cases) {
    SCOPED_TRACE(what);
    const QSet<QDialog*> before = shownDialogs();
    openIt();
    QPointer<QDialog> dialog;
    ASSERT_TRUE(waitUntil([&] {
      for (QDialog* d : shownDialogs())
        if (!before.contains(d)) dialog = d;
      return !dialog.isNull();
    }));
    ASSERT_TRUE(testkit::waitForBackgroundIdle());
    QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog.data();
    const std::string holder = (target->objectName() + ":" + target->metaObject()->className()).toStdString();
    QTest::keyClick(target, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return dialog.isNull() || !dialog->isVisible(); }, 3000))
        << dialog->objectName().toStdString() << " still open, Escape pressed on " << holder;
  }
}

// ---- The keyboard after a dialog, and on the pages opened over the menu's pages ----

namespace {

// What the keyboard starts on in `root`: its first field or list outside the parts lent
// to it, else its first control.
QWidget* startOfPage(QWidget* root) {
  auto lent = [](QWidget* x) {
    for (QWidget* p = x; p; p = p->parentWidget())
      if (p->property("pdvNoFirstFocus").toBool()) return true;
    return false;
  };
  auto field = [](QWidget* x) {
    if (auto* line = qobject_cast<QLineEdit*>(x)) return !line->isReadOnly();
    return qobject_cast<QComboBox*>(x) || qobject_cast<QAbstractSpinBox*>(x) || qobject_cast<QAbstractItemView*>(x) ||
           qobject_cast<QPlainTextEdit*>(x) || qobject_cast<QTextEdit*>(x);
  };
  const std::vector<QWidget*> order = pdvLayoutFocusOrder(root);
  auto first = std::find_if(order.begin(), order.end(), [&](QWidget* x) { return field(x) && !lent(x); });
  if (first == order.end()) first = std::find_if(order.begin(), order.end(), [&](QWidget* x) { return !lent(x); });
  return first == order.end() ? nullptr : *first;
}

std::string keyboardName(QWidget* x) {
  if (!x) return "(none)";
  const QString text = qobject_cast<QAbstractButton*>(x) ? static_cast<QAbstractButton*>(x)->text() : QString();
  return (x->objectName() + ":" + x->metaObject()->className() + (text.isEmpty() ? "" : " \"" + text + "\""))
      .toStdString();
}

// Presses Escape in Qt's own modal dialog of type D as soon as it is in front: such a
// dialog runs its own event loop, so the test's code cannot reach it otherwise.
template <typename D>
class EscapeInDialog {
 public:
  EscapeInDialog() {
    QObject::connect(&_timer, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
      if (!dialog || QApplication::activeWindow() != dialog) return;
      QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Escape);
      ++closed;
    });
    _timer.start(20);
  }
  int closed = 0;

 private:
  QTimer _timer;
};

}  // namespace

// The cash opened by keyboard, its voucher's print dialog closed with Escape: the button
// that opened the cash is gone (the page shows the open session), so the keyboard is on
// the page's first control, and the next Tab stays in the page, not in the top bar.
TEST_F(WorkspaceTest, AfterTheOpeningVouchersPrintDialogTheKeyboardIsBackInThePage) {
  auto w = open("admin", "segredo1");
  alt(Qt::Key_4);
  QPushButton* openCash = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    openCash = w->page() ? w->page()->findChild<QPushButton*>("pdvCashOpen") : nullptr;
    return openCash && focused() == openCash;
  })) << keyboardName(focused());
  EscapeInDialog<QPrintDialog> printDialog;
  press(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Abrir caixa") && qobject_cast<QLineEdit*>(focused()); }));
  typeKeys("50,00");
  press(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return printDialog.closed == 1; }, 20000));
  // The window back in front, as the desktop brings it once the print dialog closed: Qt
  // gives the focus to what the window keeps, else to its first control (the top bar).
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  ASSERT_TRUE(waitUntil([&] { return w->page()->findChild<QPushButton*>("pdvCashClose") != nullptr; }));
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  EXPECT_EQ(CashStore(store()).currentCash().value()["start_cents"], 5000);

  QWidget* start = startOfPage(w->page());
  ASSERT_NE(start, nullptr);
  EXPECT_TRUE(waitUntil([&] { return focused() == start; }, 3000))
      << "keyboard at " << keyboardName(focused()) << ", page starts at " << keyboardName(start);
  press(Qt::Key_Tab);
  EXPECT_TRUE(focused() && w->page()->isAncestorOf(focused())) << "Tab went to " << keyboardName(focused());
  EXPECT_EQ(printDialog.closed, 1);
}

// The pages opened over a menu's page, each by keyboard where it has a key: once open,
// the keyboard is on the page's first field (else its first control), and text typed at
// once lands there.
TEST_F(WorkspaceTest, EveryPageOpenedOverAMenuPageStartsOnItsFirstControl) {
  testkit::writeFile(services.integrationModes().file(), Json{{"schema", 1}, {"erp", true}, {"multicaixa", true}}.dump());
  auto w = open("admin", "segredo1");
  auto pressOn = [&](const char* name) {
    QAbstractButton* b = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      b = w->findChild<QAbstractButton*>(name);
      return b && b->isVisible() && b->isEnabled();
    })) << name;
    if (!b) return;
    b->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
  };
  auto quotesPage = [&]() -> QWidget* { return w->page() ? w->page()->findChild<QWidget*>("pdvQuotesPage") : nullptr; };
  // A page in a window of its own: the window's last row.
  auto subpage = [](const QString& title) -> QWidget* {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(top); d && d->isVisible() && d->windowTitle() == title)
        return d->layout()->itemAt(d->layout()->count() - 1)->widget();
    return nullptr;
  };
  struct Case {
    const char* page;
    std::function<void()> open;
    std::function<QWidget*()> shown;
  };
  const std::vector<Case> cases{
      {"Orçamentos (Vender, sem caixa aberto)",
       [&] {
         alt(Qt::Key_5);
         pressOn("pdvOpenQuotes");
       },
       quotesPage},
      {"Orçamentos ERP Online", [&] { pressOn("openErpQuotes"); }, [&] { return subpage("Orçamentos ERP Online"); }},
      {"Boletos / CNAB (Orçamentos)", [&] { pressOn("openCnab"); }, [&] { return subpage("Boletos / CNAB"); }},
      {"Boletos e CNAB — ERP (Integração ERP)",
       [&] {
         alt(Qt::Key_I);
         showPdvErpScreen(w->page(), "Boletos e CNAB — ERP", new PdvCnabPage(services, admin));
       },
       [&] { return subpage("Boletos e CNAB — ERP"); }},
      {"Painel Multicaixa (Caixa)",
       [&] {
         alt(Qt::Key_4);
         pressOn("pdvCashMulticaixa");
       },
       [&] { return w->sharedSalesPage(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    c.open();
    QWidget* page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = c.shown()) && page->isVisible(); }));
    ASSERT_TRUE(testkit::waitForBackgroundIdle());
    QWidget* start = startOfPage(page);
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(waitUntil([&] { return focused() == start; }, 3000))
        << "keyboard at " << keyboardName(focused()) << ", page starts at " << keyboardName(start);
    if (auto* field = qobject_cast<QLineEdit*>(start)) {
      typeKeys("Maria");
      EXPECT_EQ(field->text(), QString("Maria"));
    }
    // A page in a window of its own closes with Escape.
    if (QPointer<QWidget> modal = QApplication::activeWindow(); modal && modal != w.get()) {
      for (int i = 0; i < 3 && modal && modal->isVisible(); ++i) {
        press(Qt::Key_Escape);
        waitUntil([&] { return !modal || !modal->isVisible(); }, 500);
      }
      EXPECT_TRUE(!modal || !modal->isVisible());
      w->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    }
  }
  // The mirror's "Voltar" gives the keyboard back to the button that opened it.
  ASSERT_EQ(focused()->objectName(), QString("pdvSharedBack"));
  press(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return w->sharedSalesPage() == nullptr; }));
  EXPECT_EQ(keyboardName(focused()).substr(0, 18), "pdvCashMulticaixa:");
}

namespace {

// The scroll area of the page the workspace shows, when the tab has one (the one of the
// page before goes with the next event loop pass).
QScrollArea* pageScroll(AppWorkspace& w) {
  for (QScrollArea* area : w.findChildren<QScrollArea*>("pdvContentScroll"))
    if (area->isVisible()) return area;
  return nullptr;
}

// Presses `key` until the focus leaves the page's content (at most `limit` times),
// checking after every press that the focused control shows in every scroll area
// holding it: how many presses the focus stayed in the page, how many of them left it
// out of view and where the first of those was.
struct KeyRun {
  int inPage = 0;
  int outOfView = 0;
  std::string first;
};
KeyRun keyThroughPage(QScrollArea* scroll, Qt::Key key, Qt::KeyboardModifiers modifiers, int limit) {
  KeyRun run;
  for (int step = 0; step < limit; ++step) {
    QTest::keyClick(focused(), key, modifiers);
    QWidget* now = focused();
    if (!now || !scroll->widget()->isAncestorOf(now)) break;
    ++run.inPage;
    std::string where;
    if (!focusedPartInView(now, &where) && run.outOfView++ == 0) run.first = "key " + std::to_string(step + 1) + ": " + where;
  }
  return run;
}

}  // namespace

// Every page that scrolls, at both window sizes, by keyboard: Tab from the page's first
// control down to its end, Shift+Tab back up and, in a list, the arrows from its first
// row to its last and back; after every key the focused control (a list's current row)
// lies in the visible part of the page. The product list holds a full page of rows, the
// clients list too, and the staff page shows the permission editor of an operator. In
// "Config. fiscal", 14 Tabs from where the page opens lead to a field that shows, and
// what is typed there goes into it.
TEST_F(WorkspaceTest, TabAndShiftTabKeepTheFocusedControlInViewOnEveryScrollingPage) {
  for (int i = 0; i < 80; ++i) {
    const std::string id = "p" + std::to_string(100 + i);
    store().database().run("INSERT INTO products(id, sku, name, price_cents, stock, active) VALUES (?, ?, ?, 990, 5, 1)",
                           {id, "SKU-" + id, "Produto " + id});
    store().database().run("INSERT INTO clients(id, name) VALUES (?, ?)", {"c" + id, "Cliente " + id});
  }
  CashStore(store()).openCash(admin, 0);
  // The pages that scroll at both sizes with what this test puts in them.
  const std::set<int> mustScroll{1, 2, 9, 11};
  // What a page needs shown before the keys (a list's rows, an operator's permissions).
  const std::map<int, std::function<void(AppWorkspace&)>> prepare{
      {1, [](AppWorkspace& w) { ASSERT_TRUE(waitUntil([&] { return w.page()->findChild<PdvListTable*>(); })); }},
      {2, [](AppWorkspace& w) { ASSERT_TRUE(waitUntil([&] { return w.page()->findChild<PdvListTable*>(); })); }},
      {9,
       [this](AppWorkspace& w) {
         AuthoritiesPage* editor = nullptr;
         ASSERT_TRUE(waitUntil([&] {
           editor = static_cast<AuthoritiesPage*>(w.page()->findChild<QWidget*>("pdvAuthoritiesPage"));
           return editor && editor->card(cashier);
         }));
         editor->card(cashier)->click();
         ASSERT_TRUE(waitUntil([&] {
           QCheckBox* box = editor->permissionBox("cash.close");
           return box && box->isEnabled();
         }));
       }},
  };
  for (const QSize size : {QSize(1366, 768), QSize(1024, 768)}) {
    auto w = open("admin", "segredo1", size);
    for (const int tab : pdvWorkspaceTabs()) {
      SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()) + " tab " +
                   std::to_string(tab) + " " + pdvTabTitle(tab));
      w->state().goMenu(tab);
      ASSERT_EQ(w->state().tab(), tab);
      if (!pageScroll(*w)) continue;  // the sale and NF-e 55 pages lay their own lists out
      if (auto it = prepare.find(tab); it != prepare.end()) it->second(*w);
      ASSERT_TRUE(testkit::waitForBackgroundIdle());
      QPointer<QScrollArea> scroll = pageScroll(*w);
      ASSERT_TRUE(scroll);
      const bool scrolls =
          waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }, mustScroll.count(tab) ? 5000 : 100);
      if (mustScroll.count(tab)) {
        ASSERT_TRUE(scrolls) << "the page scrolls";
      }
      if (!scrolls) continue;
      ASSERT_TRUE(pdvFocusFirstField(w->page()));

      if (tab == 11) {
        for (int i = 0; i < 14; ++i) press(Qt::Key_Tab);
        auto* field = qobject_cast<QLineEdit*>(focused());
        ASSERT_NE(field, nullptr) << focused()->metaObject()->className();
        typeKeys("5102");
        EXPECT_EQ(field->text(), "5102") << field->objectName().toStdString();
        std::string where;
        EXPECT_TRUE(focusedPartInView(field, &where)) << where;
        ASSERT_TRUE(pdvFocusFirstField(w->page()));
      }
      const KeyRun down = keyThroughPage(scroll, Qt::Key_Tab, Qt::NoModifier, 600);
      EXPECT_GT(down.inPage, 3);
      EXPECT_EQ(down.outOfView, 0) << "Tab, the first out of view at " << down.first;
      // Back into the page from below, and up to its top.
      press(Qt::Key_Backtab, Qt::ShiftModifier);
      ASSERT_TRUE(focused() && scroll->widget()->isAncestorOf(focused()));
      std::string where;
      EXPECT_TRUE(focusedPartInView(focused(), &where)) << "the page's last control: " << where;
      const KeyRun up = keyThroughPage(scroll, Qt::Key_Backtab, Qt::ShiftModifier, 600);
      EXPECT_GT(up.inPage, 3);
      EXPECT_EQ(up.outOfView, 0) << "Shift+Tab, the first out of view at " << up.first;

      // A list whose rows take the keyboard (the clients'): the arrows from its first row
      // to its last and back.
      if (auto* list = w->page()->findChild<PdvListTable*>(); list && (list->view()->focusPolicy() & Qt::TabFocus)) {
        ASSERT_TRUE(pdvFocusFirstField(w->page()));
        for (int i = 0; i < 40 && focused() != list->view(); ++i) press(Qt::Key_Tab);
        ASSERT_EQ(focused(), list->view());
        const int rows = list->view()->model()->rowCount();
        ASSERT_EQ(rows, 60);
        for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up}) {
          int outOfView = 0;
          std::string first;
          for (int i = 1; i < rows; ++i) {
            press(key);
            std::string where;
            if (!focusedPartInView(focused(), &where) && outOfView++ == 0)
              first = "row " + std::to_string(list->currentRow()) + ": " + where;
          }
          EXPECT_EQ(list->currentRow(), key == Qt::Key_Down ? rows - 1 : 0);
          EXPECT_EQ(outOfView, 0) << "the first out of view at " << first;
        }
      }
    }
  }
}

// A dialog that scrolls (the product form): Tab down its fields keeps each in view, and
// when Enter there saves and the first field is refused, that field, scrolled away by
// then, is brought back into view with the focus.
TEST_F(WorkspaceTest, AScrollingDialogShowsTheFieldItsRefusalFocuses) {
  auto w = open("admin", "segredo1", QSize(1024, 768));
  w->state().goMenu(1);
  QPushButton* add = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    add = w->page() ? w->page()->findChild<QPushButton*>("pdvHeadingNew") : nullptr;
    return add && add->isEnabled();
  }));
  add->setFocus();
  press(Qt::Key_Return);
  QDialog* form = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    form = openDialog(w.get(), "Cadastro de produto");
    return form && focused() && form->isAncestorOf(focused());
  }));
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  auto* scroll = form->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the form scrolls";
  QWidget* first = focused();
  std::string where;
  // Tab until the first field is out of view, on a control where Enter saves the form.
  for (int i = 0; i < 40 && (focusedPartInView(first, &where) || qobject_cast<QPushButton*>(focused())); ++i) {
    press(Qt::Key_Tab);
    ASSERT_TRUE(scroll->widget()->isAncestorOf(focused()));
    EXPECT_TRUE(focusedPartInView(focused(), &where)) << "Tab " << i + 1 << ": " << where;
  }
  ASSERT_FALSE(focusedPartInView(first, &where)) << "the first field was never scrolled away";
  press(Qt::Key_Return);
  ASSERT_EQ(focused(), first) << "the first required field, empty, is refused";
  EXPECT_TRUE(focusedPartInView(first, &where)) << where;
  form->reject();
}
