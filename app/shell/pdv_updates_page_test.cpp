/*
 * Tests the update page and the backup tools panel with the ShellTest fixture's services and
 * preferences. Each page test builds a PdvUpdatesPage through page(), which blocks until the first
 * background read has finished. The check and running callbacks are test lambdas, so a test can
 * hold a check open or report the workspace flow as busy. The backup tests swap in fixed file
 * dialogs before building the panel.
 */
#include "app/shell/pdv_updates_page.h"

#include <gtest/gtest.h>

#include "app/shell/pdv_backup_tools_panel.h"
#include "app/shell/shell_testing.h"
#include "app/store/pdv_company_profile.h"

namespace velmora::shell {

using namespace ui;
namespace {

using shell_testing::ShellTest;
using testkit::waitUntil;

class PdvUpdatesPageTest : public ShellTest {
 protected:
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  // Every test page reports version "5.27.89" and waits for loaded(), so later expectations see
  // stored values instead of the initial busy state.
  PdvUpdatesPage* page(bool configured = false, std::function<void(std::function<void()>)> check = {},
                       std::function<bool()> running = {}) {
    PdvUpdatesPageParams p;
    p.installedVersion = "5.27.89";
    p.configured = configured;
    p.check = std::move(check);
    p.updateRunning = std::move(running);
    auto* pg = new PdvUpdatesPage(services, std::move(p), window.get());
    EXPECT_TRUE(waitUntil([pg] { return pg->loaded(); }));
    return pg;
  }
};

// A test starting with empty preferences sees the defaults: never checked, the default result
// text, the switch on and enabled, and no history rows.
TEST_F(PdvUpdatesPageTest, FreshComputerShowsNeverChecked) {
  auto* pg = page();
  EXPECT_EQ(pg->lastCheckValue()->text(), QString("Nunca verificado"));
  EXPECT_EQ(pg->lastResultText()->text(), QString("Nenhuma verificação registrada neste computador."));
  EXPECT_EQ(pg->channelValue()->text(), QString("Não configurado"));
  EXPECT_EQ(pg->historyRows(), 0);
  bool emptyText = false;
  for (QLabel* l : pg->historyPanel()->findChildren<QLabel*>())
    emptyText |= l->text() == "Ainda não existem verificações registradas neste dispositivo.";
  EXPECT_TRUE(emptyText);
  EXPECT_TRUE(pg->automaticSwitch()->isChecked());
  EXPECT_TRUE(pg->automaticSwitch()->isEnabled());
}

// Thirty entries are recorded, numbered 1 to 30, and each multiple of 10 is an "erro". The page
// shows 15, so the newest 15 are entries 30 down to 16. Entries 30 and 20 fall on rows 0 and 10,
// the only rows with error icons. The last result "entrada 30" shows that recording history also
// stores the last result the page reads.
TEST_F(PdvUpdatesPageTest, ListsFifteenNewestWithErrorIcons) {
  PdvUpdateHistory history(prefs, services.clock());
  for (int i = 1; i <= 30; ++i) history.record(i % 10 == 0 ? "erro" : "verificado", "entrada " + std::to_string(i));
  auto* pg = page(true);
  EXPECT_EQ(pg->channelValue()->text(), QString("Assinatura configurada"));
  EXPECT_EQ(pg->historyRows(), 15);
  EXPECT_EQ(pg->lastResultText()->text(), QString("entrada 30"));
  EXPECT_NE(pg->lastCheckValue()->text(), QString("Nunca verificado"));
  // Newest first: entries 30 (erro), 29, ..., 20 (erro) at rows 0 and 10.
  for (int row = 0; row < 15; ++row) {
    auto* w = pg->findChild<QWidget*>(QStringLiteral("pdvUpdateEntry_%1").arg(row));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->property("pdvEntryIcon").toString(), QString(row % 10 == 0 ? "error" : "check")) << row;
  }
}

TEST_F(PdvUpdatesPageTest, SwitchStoresAtOnceAndCheckRefreshes) {
  int checks = 0;
  std::function<void()> finish;
  // The check lambda keeps `done` without calling it, so the page stays in its checking state
  // until finish() runs.
  auto* pg = page(true, [&](std::function<void()> done) {
    ++checks;
    finish = std::move(done);
  });
  // setChecked emits toggled, which reaches _setAutomatic because the stored value is still true;
  // the write is awaited in the preferences.
  pg->automaticSwitch()->setChecked(false);
  EXPECT_TRUE(waitUntil([&] { return prefs.getBool(PdvCompanyProfile::scopedKey("pdv.update.auto_check")) == false; }));

  pg->checkButton()->click();
  EXPECT_TRUE(pg->checking());
  EXPECT_FALSE(pg->checkButton()->isEnabled());
  EXPECT_EQ(pg->checkButton()->text(), QString("Consultando..."));
  // A second call while the first is pending must not reach the check callback, so checks stays 1.
  pg->_check();  // ignored while checking
  EXPECT_EQ(checks, 1);
  PdvUpdateHistory(prefs, services.clock()).record("verificado", "Nenhuma versão nova disponível. Instalada: 5.27.89.");
  // Calling done clears checking at once. The history count and result come from the refresh it
  // starts, so they are awaited.
  finish();
  EXPECT_FALSE(pg->checking());
  EXPECT_TRUE(waitUntil([&] { return pg->historyRows() == 1; }));
  EXPECT_EQ(pg->lastResultText()->text(), QString("Nenhuma versão nova disponível. Instalada: 5.27.89."));
}

// The flow reports running, so the button starts disabled and _check returns before calling the
// check lambda. After running becomes false, the button turns enabled only once updateButtons
// calls show_ again.
TEST_F(PdvUpdatesPageTest, WorkspaceFlowRunningDisablesTheCheck) {
  bool running = true;
  int checks = 0;
  auto* pg = page(
      true,
      [&](std::function<void()> done) {
        ++checks;
        done();
      },
      [&] { return running; });
  EXPECT_FALSE(pg->checkButton()->isEnabled());
  pg->_check();
  EXPECT_EQ(checks, 0);
  running = false;
  pg->updateButtons();
  EXPECT_TRUE(pg->checkButton()->isEnabled());
}

// The page is resized after each window resize only to fire its resizeEvent. The 880 to 881 change
// makes the page's size differ, while the decision reads the window width, 900 then 901.
TEST_F(PdvUpdatesPageTest, CardsStandSideBySideFrom901) {
  auto* pg = page();
  window->resize(900, 700);
  window->show();
  EXPECT_TRUE(waitUntil([&] { return window->width() == 900; }));
  QApplication::processEvents();
  pg->resize(880, 600);
  EXPECT_FALSE(pg->cardsSideBySide());
  window->resize(901, 700);
  EXPECT_TRUE(waitUntil([&] { return window->width() == 901; }));
  pg->resize(881, 600);
  EXPECT_TRUE(pg->cardsSideBySide());
}

// ---- backup tools panel ----

class PdvBackupToolsPanelTest : public ShellTest {
 protected:
  // Uses the shell_testing company window fixture instead of the default one the update page tests
  // use.
  PdvBackupToolsPanelTest() : ShellTest(shell_testing::companyWindow()) {}
  shell_testing::PdvFixedFileDialogs* dialogs = nullptr;
  // The fixed dialogs are installed as fileDialogs after the base SetUp, and a raw pointer is kept
  // so tests can set the folder or file they return.
  void SetUp() override {
    ShellTest::SetUp();
    auto d = std::make_unique<shell_testing::PdvFixedFileDialogs>();
    dialogs = d.get();
    fileDialogs = std::move(d);
  }
  PdvBackupToolsPanel* panel(bool admin) {
    auto* p = new PdvBackupToolsPanel(services, admin, window.get());
    EXPECT_TRUE(waitUntil([p] { return !p->busy(); }));
    return p;
  }
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
};

// Without admin rights, all three buttons are disabled and the status lines show their initial
// texts.
TEST_F(PdvBackupToolsPanelTest, CashierSeesItDisabled) {
  auto* p = panel(false);
  for (QPushButton* b : {p->exportButton(), p->enableButton(), p->inspectButton()}) EXPECT_FALSE(b->isEnabled());
  EXPECT_EQ(p->destinationLine()->text(), QString("Backup externo automático: DESATIVADO"));
  EXPECT_EQ(p->statusLine()->text(), QString("Nenhum backup externo verificado nesta sessão."));
}

// The first export runs before any folder is set on the fixed dialogs and must report
// cancellation. The second exports into a temporary folder, with a 30-second wait. Last, a
// 500-byte file is inspected; it must be rejected as missing or incomplete, and the dialog must
// have been asked for the "db" extension only.
TEST_F(PdvBackupToolsPanelTest, ExportCancelledThenDoneAndInspectionOfAShortFile) {
  setUpCompany(shell_testing::kWindowCnpj);
  auto* p = panel(true);
  p->exportButton()->click();
  EXPECT_EQ(p->statusLine()->text(), QString("Backup externo cancelado."));

  testkit::TempDir target;
  dialogs->folder = target.path();
  p->exportButton()->click();
  ASSERT_TRUE(waitUntil([p] { return !p->busy(); }, 30000));
  const QString text = p->statusLine()->text();
  EXPECT_TRUE(text.startsWith("Backup exportado e validado: " + QString::fromStdString(target.path().string())))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith(".db. Guarde a pasta em outra unidade ou serviço de armazenamento.")) << text.toStdString();

  testkit::writeFile(target / "curto.db", std::string(500, 'x'));
  dialogs->file = target / "curto.db";
  p->inspectButton()->click();
  ASSERT_TRUE(waitUntil([p] { return !p->busy(); }));
  EXPECT_EQ(p->statusLine()->text(), QString("Operação não concluída: Arquivo de backup ausente ou incompleto."));
  EXPECT_EQ(dialogs->lastExtensions, QStringList{"db"});
}

}  // namespace
}  // namespace velmora::shell
