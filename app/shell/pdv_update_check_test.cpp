/*
 * Drives PdvWorkspaceUpdates against the update channel fixture's server and answers the flow's
 * dialogs from a 20 ms timer, because each dialog blocks in its own nested event loop. Each
 * answered dialog is captured as a Shown record of title, body text, its text format and
 * selectability, buttons and the snack bar then on screen. The update history, download folder
 * count, request counts and an exitProcess hook that only counts show what each run did.
 */
#include "app/shell/pdv_update_check.h"

#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

#include "app/shell/app_workspace.h"
#include "app/shell/pdv_backup_tools_panel.h"
#include "app/ui/pdv_feedback.h"
#include "app/shell/pdv_update_history.h"
#include "app/shell/pdv_updates_page.h"
#include "app/shell/shell_testing.h"
#include "app/shell/update_testing.h"
#include "app/store/cash_store.h"
#include "app/store/operator_store.h"

namespace velmora::shell {

using namespace ui;
namespace {

using testkit::waitUntil;

// The fixed opening of the offer text; the release notes follow after "\n\n".
const QString kOfferText =
    "A atualização será baixada e validada automaticamente antes de instalar. O caixa precisa estar fechado. O banco "
    "local será preservado.";

// What a dialog showed when it was answered.
struct Shown {
  QString title;
  QString text;
  QStringList buttons;
  bool plainText = false;
  bool selectable = false;
  QString snackBar;  // the message line of the window at that moment
};

// The workspace's update flow on screen, against the update server of the test's own
// network namespace; the dialogs belong to `owner`.
class PdvWorkspaceUpdatesTest : public update_testing::UpdateChannelTest {
 protected:
  PdvWorkspaceUpdatesTest() {
    // The owner must be visible, or stillShown reports false and the flow stops quietly.
    owner->resize(1024, 700);
    owner->show();
  }
  std::unique_ptr<PdvWorkspaceUpdates> updates(const PdvUpdateChannel& ch) {
    PdvUpdateFlowSettings s;
    s.channel = ch;
    s.downloads = downloads();
    s.program = programDir.path() / "VelmoraPDV";
    // Counts exits instead of ending the test process.
    s.exitProcess = [this] { ++exits; };
    auto u = std::make_unique<PdvWorkspaceUpdates>(*services, s);
    u->setDialogOwner(owner.get());
    return u;
  }
  // A dialog of the flow waits in an event loop of its own, so the dialogs are looked at
  // from a timer: every 20 ms `handle` gets each dialog on screen over `on` that it has
  // not answered yet, and returns true once it has.
  void whenShown(QWidget* on, std::function<bool(QDialog*)> handle) {
    auto* timer = new QTimer(on);
    QObject::connect(timer, &QTimer::timeout, on, [on, handle] {
      for (QDialog* d : on->findChildren<QDialog*>()) {
        // Hidden dialogs and those marked "pdvAnswered" by an earlier handler are skipped.
        if (!d->isVisible() || d->property("pdvAnswered").toBool()) continue;
        if (handle(d)) d->setProperty("pdvAnswered", true);
      }
    });
    timer->start(20);
  }
  // Presses `answers[title]` in each dialog so titled, noting what it showed in `shown`.
  void answer(QWidget* on, std::map<QString, QString> answers) {
    whenShown(on, [this, on, answers](QDialog* d) {
      auto it = answers.find(d->windowTitle());
      // A title not in `answers` returns false, leaving the dialog unmarked.
      if (it == answers.end()) return false;
      shown.push_back(describe(on, d));
      press(d, it->second);
      return true;
    });
  }
  static Shown describe(QWidget* on, QDialog* d) {
    Shown s;
    s.title = d->windowTitle();
    if (auto* body = d->findChild<QLabel*>("pdvDialogText")) {
      s.text = body->text();
      s.plainText = body->textFormat() == Qt::PlainText;
      s.selectable = body->textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
    }
    for (QPushButton* b : d->findChildren<QPushButton*>()) s.buttons << b->text();
    if (QLabel* snack = pdvSnackBar(on)) s.snackBar = snack->text();
    return s;
  }
  static void press(QDialog* d, const QString& text) {
    // Clicks the first button with exactly this text; a missing one fails the test and continues.
    for (QPushButton* b : d->findChildren<QPushButton*>())
      if (b->text() == text) return b->click();
    ADD_FAILURE() << "no button " << text.toStdString();
  }
  // Runs the flow of `u` (not silent) to its end.
  bool runToTheEnd(PdvWorkspaceUpdates& u) {
    bool finished = false;
    // Not silent; running() is already true through the _starting flag.
    u.check(false, [&] { finished = true; });
    EXPECT_TRUE(u.running());
    // Gives the run up to 60000 ms.
    return waitUntil([&] { return finished; }, 60000);
  }
  std::vector<std::string> types() const {
    std::vector<std::string> t;
    for (const auto& e : PdvUpdateHistory(services->preferences(), services->clock()).read())
      t.insert(t.begin(), e.type);
    return t;
  }
  Json signIn() {
    LocalStore& store = services->store();
    // Creates the first admin and returns its authenticated record.
    OperatorStore(store).firstSetup("Ana Admin", store_testing::kWindowCnpj, "Loja", "admin", "segredo1", "sp");
    return OperatorStore(store).authenticate("admin", "segredo1").value();
  }

  testkit::TempDir programDir;
  int exits = 0;
  std::unique_ptr<QWidget> owner = std::make_unique<QWidget>();
  std::vector<Shown> shown;
};

TEST_F(PdvWorkspaceUpdatesTest, OfferAndVerifiedInstallerDialogsThenLaterDropsTheDownload) {
  offer("5.28.0", "Linha 1\n<b>não</b> é HTML");
  std::filesystem::path folderWhileAsked;
  whenShown(owner.get(), [&](QDialog* d) {
    // While the verified dialog waits, exactly one release folder exists; its path is kept to
    // check the dialog text.
    if (d->windowTitle() == "Atualização verificada" && releaseFolders() == 1)
      folderWhileAsked = std::filesystem::directory_iterator(downloads())->path();
    return false;
  });
  answer(owner.get(), {{"PDV VELMORA 5.28.0 disponível", "Baixar atualização"}, {"Atualização verificada", "Depois"}});
  auto u = updates(channel);
  ASSERT_TRUE(runToTheEnd(*u));

  ASSERT_EQ(shown.size(), 2u);
  // The notes are unsigned: plain text, never rich text.
  EXPECT_EQ(shown[0].text, kOfferText + "\n\nLinha 1\n<b>não</b> é HTML");
  EXPECT_TRUE(shown[0].plainText);
  EXPECT_EQ(shown[0].buttons, (QStringList{"Mais tarde", "Baixar atualização"}));
  // The download's snack bar, then the verified installer.
  EXPECT_EQ(shown[1].snackBar, QString("Baixando instalador e verificando integridade..."));
  ASSERT_FALSE(folderWhileAsked.empty());
  EXPECT_EQ(shown[1].text.toStdString(), "Manifesto assinado e SHA-256 do instalador conferidos.\n" +
                                             (folderWhileAsked / "VelmoraPDV_5_28_0.exe").string() +
                                             "\n\nO PDV será fechado para executar o instalador.");
  EXPECT_TRUE(shown[1].plainText);
  EXPECT_EQ(shown[1].buttons, (QStringList{"Depois", "Instalar e reiniciar"}));

  EXPECT_FALSE(u->running());
  // After "Depois" no release folder remains.
  EXPECT_EQ(releaseFolders(), 0u);  // "Depois"
  EXPECT_EQ(types(), (std::vector<std::string>{"disponivel", "validado"}));
  EXPECT_EQ(exits, 0);
}

// Each case ends its run with a single dialog answered "Entendi" and an "erro" entry in the
// history.
TEST_F(PdvWorkspaceUpdatesTest, DialogsThatEndTheRun) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool configured;
    QString title;
    QString text;
    bool selectable;
  } cases[] = {
      {"channel not configured", [] {}, false, "Atualização automática",
       "Canal de distribuição ainda não foi ativado. É necessário publicar um manifesto digitalmente assinado no "
       "servidor oficial Velmora para liberar atualizações seguras.",
       false},
      {"manifest missing", [&] { setManifest("", 404); }, true, "Atualização indisponível",
       "O canal de atualizações ainda não está disponível no servidor oficial. Tente novamente mais tarde.", true},
      {"server down", [&] { server.stop(); }, true, "Atualização indisponível",
       "Não foi possível conectar ao servidor de atualizações. Verifique sua internet e tente novamente.", true},
  };
  answer(owner.get(), {{"Atualização automática", "Entendi"}, {"Atualização indisponível", "Entendi"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    PdvUpdateChannel ch = channel;
    // An empty public key makes the channel unconfigured.
    if (!c.configured) ch.publicKey.clear();
    shown.clear();
    auto u = updates(ch);
    ASSERT_TRUE(runToTheEnd(*u));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, c.title);
    EXPECT_EQ(shown[0].text, c.text);
    // The not-configured prompt comes through ask; the failures come through pdvError, whose text
    // is expected to be selectable.
    EXPECT_EQ(shown[0].selectable, c.selectable);
    EXPECT_EQ(shown[0].buttons, QStringList{"Entendi"});
    EXPECT_EQ(PdvUpdateHistory(services->preferences(), services->clock()).read().front().type, "erro");
  }
  EXPECT_EQ(releaseFolders(), 0u);
}

// With an open cash, accepting the offer leads to the close-the-cash dialog and no "/files/"
// request.
TEST_F(PdvWorkspaceUpdatesTest, OpenCashShowsTheCloseTheCashDialogAndDownloadsNothing) {
  const Json op = signIn();
  CashStore(services->store()).openCash(op["id"].get<std::string>(), 10000);
  answer(owner.get(),
         {{"PDV VELMORA 5.28.0 disponível", "Baixar atualização"}, {"Feche o caixa antes de atualizar", "Entendi"}});
  auto u = updates(channel);
  ASSERT_TRUE(runToTheEnd(*u));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].title, QString("Feche o caixa antes de atualizar"));
  EXPECT_EQ(shown[1].text,
            QString("Para proteger as vendas e o financeiro, a atualização só pode ser instalada depois de fechar o "
                    "caixa."));
  EXPECT_EQ(shown[1].buttons, QStringList{"Entendi"});
  EXPECT_EQ(types(), (std::vector<std::string>{"disponivel", "adiada"}));
  EXPECT_EQ(requestsFor("/files/"), 0u);
}

// Tab 12 and the daily check of the workspace itself, with the channel of the services.
TEST_F(PdvWorkspaceUpdatesTest, WorkspaceQueuesTheSilentCheckAfterTheFirstFrameAndTab12HoldsThePages) {
  const Json op = signIn();
  AppWorkspace w(*services, op, [] {});
  // Queued, not run while the workspace is being built.
  EXPECT_FALSE(w.state().updates().running());
  EXPECT_TRUE(server.journal().empty());

  // Silent, yet a newer release is still offered. While it is asked, tab 12 opens: the
  // updates page over the backup tools panel, its check held by the workspace's run.
  bool offered = false;
  size_t requestsWhenOffered = 0;
  PdvUpdatesPage* page = nullptr;
  bool panel = false;
  bool checkEnabledDuringTheRun = true;
  whenShown(&w, [&](QDialog* d) {
    if (d->windowTitle() != "PDV VELMORA 5.28.0 disponível") return false;
    if (!offered) {
      offered = true;
      requestsWhenOffered = requestsFor(update_testing::kManifestPath);
    }
    // Returning false keeps the offer open, so the timer retries each tick until permissions and
    // the updates page have loaded.
    if (!w.state().permissionsLoaded()) return false;
    if (w.state().tab() != 12) w.state().goMenu(12);
    page = w.page() ? w.page()->findChild<PdvUpdatesPage*>() : nullptr;
    if (!page || !page->loaded()) return false;
    panel = w.page()->findChild<PdvBackupToolsPanel*>() != nullptr;
    // The page's check button is expected disabled while the workspace's own run holds the offer.
    checkEnabledDuringTheRun = page->checkButton()->isEnabled();
    press(d, "Mais tarde");
    return true;
  });
  ASSERT_TRUE(shell_testing::showActive(&w, QSize(1366, 768)));
  // Waits for the offer, the page and the end of the run.
  ASSERT_TRUE(waitUntil([&] { return offered && page && !w.state().updates().running(); }, 60000));

  // One manifest request by the time of the offer.
  EXPECT_EQ(requestsWhenOffered, 1u);
  EXPECT_EQ(types(), (std::vector<std::string>{"disponivel"}));
  EXPECT_TRUE(panel);
  EXPECT_FALSE(checkEnabledDuringTheRun);
  page = w.page()->findChild<PdvUpdatesPage*>();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->channelValue()->text(), QString("Assinatura configurada"));
  // The check button comes back once the run has ended.
  EXPECT_TRUE(waitUntil([&] { return page->checkButton()->isEnabled(); }));
  EXPECT_EQ(requestsFor("/files/"), 0u);
  EXPECT_EQ(exits, 0);
}

}  // namespace
}  // namespace velmora::shell
