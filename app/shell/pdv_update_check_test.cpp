#include "app/shell/pdv_update_check.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include "app/shell/app_workspace.h"
#include "app/shell/pdv_backup_tools_panel.h"
#include "app/shell/pdv_feedback.h"
#include "app/shell/pdv_update_history.h"
#include "app/shell/pdv_updates_page.h"
#include "app/shell/shell_testing.h"
#include "app/shell/update_testing.h"

namespace velmora::shell {
namespace {

using testkit::waitUntil;

const QString kOfferText =
    "A atualização será baixada e validada automaticamente antes de instalar. O caixa precisa estar fechado. O banco "
    "local será preservado.";

// The workspace's update flow on screen, against the update server of the test's own
// network namespace; the dialogs belong to `owner`.
class PdvWorkspaceUpdatesTest : public update_testing::UpdateChannelTest {
 protected:
  PdvWorkspaceUpdatesTest() {
    owner->resize(1024, 700);
    owner->show();
  }
  std::unique_ptr<PdvWorkspaceUpdates> updates(const PdvUpdateChannel& ch) {
    PdvUpdateFlowSettings s;
    s.channel = ch;
    s.downloads = downloads();
    s.program = programDir.path() / "VelmoraPDV";
    s.exitProcess = [this] { ++exits; };
    auto u = std::make_unique<PdvWorkspaceUpdates>(*services, s);
    u->setDialogOwner(owner.get());
    return u;
  }
  QDialog* waitForDialog(QWidget* on, const QString& title) {
    QDialog* d = nullptr;
    waitUntil([&] { return (d = shell_testing::openDialog(on, title)) != nullptr; }, 30000);
    return d;
  }
  static QLabel* body(QDialog* d) { return d->findChild<QLabel*>("pdvDialogText"); }
  static QStringList buttons(QDialog* d) {
    QStringList texts;
    for (QPushButton* b : d->findChildren<QPushButton*>()) texts << b->text();
    return texts;
  }
  static void press(QDialog* d, const QString& text) {
    for (QPushButton* b : d->findChildren<QPushButton*>())
      if (b->text() == text) return b->click();
    ADD_FAILURE() << "no button " << text.toStdString();
  }
  std::vector<std::string> types() const {
    std::vector<std::string> t;
    for (const auto& e : PdvUpdateHistory(services->preferences(), services->clock()).read())
      t.insert(t.begin(), e.type);
    return t;
  }
  Json signIn() {
    LocalStore& store = services->store();
    store.firstSetup("Ana Admin", store_testing::kWindowCnpj, "Loja", "admin", "segredo1", "sp");
    return store.authenticate("admin", "segredo1").value();
  }

  testkit::TempDir programDir;
  int exits = 0;
  std::unique_ptr<QWidget> owner = std::make_unique<QWidget>();
};

TEST_F(PdvWorkspaceUpdatesTest, OfferAndVerifiedInstallerDialogsThenLaterDropsTheDownload) {
  offer("5.28.0", "Linha 1\n<b>não</b> é HTML");
  auto u = updates(channel);
  bool finished = false;
  u->check(false, [&] { finished = true; });
  EXPECT_TRUE(u->running());

  QDialog* offered = waitForDialog(owner.get(), "PDV VELMORA 5.28.0 disponível");
  ASSERT_NE(offered, nullptr);
  // The notes are unsigned: plain text, never rich text.
  EXPECT_EQ(body(offered)->text(), kOfferText + "\n\nLinha 1\n<b>não</b> é HTML");
  EXPECT_EQ(body(offered)->textFormat(), Qt::PlainText);
  EXPECT_EQ(buttons(offered), (QStringList{"Mais tarde", "Baixar atualização"}));
  press(offered, "Baixar atualização");

  QDialog* verified = waitForDialog(owner.get(), "Atualização verificada");
  ASSERT_NE(verified, nullptr);
  QLabel* snack = pdvSnackBar(owner.get());
  ASSERT_NE(snack, nullptr);
  EXPECT_EQ(snack->text(), QString("Baixando instalador e verificando integridade..."));
  ASSERT_EQ(releaseFolders(), 1u);
  std::filesystem::path installer;
  for (const auto& e : std::filesystem::directory_iterator(downloads())) installer = e.path() / "VelmoraPDV_5_28_0.exe";
  EXPECT_EQ(body(verified)->text().toStdString(), "Manifesto assinado e SHA-256 do instalador conferidos.\n" +
                                                      installer.string() +
                                                      "\n\nO PDV será fechado para executar o instalador.");
  EXPECT_EQ(buttons(verified), (QStringList{"Depois", "Instalar e reiniciar"}));
  press(verified, "Depois");

  ASSERT_TRUE(waitUntil([&] { return finished; }, 30000));
  EXPECT_FALSE(u->running());
  EXPECT_EQ(releaseFolders(), 0u);
  EXPECT_EQ(types(), (std::vector<std::string>{"disponivel", "validado"}));
  EXPECT_EQ(exits, 0);
}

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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    PdvUpdateChannel ch = channel;
    if (!c.configured) ch.publicKey.clear();
    auto u = updates(ch);
    bool finished = false;
    u->check(false, [&] { finished = true; });
    QDialog* d = waitForDialog(owner.get(), c.title);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(body(d)->text(), c.text);
    EXPECT_EQ(body(d)->textInteractionFlags().testFlag(Qt::TextSelectableByMouse), c.selectable);
    EXPECT_EQ(buttons(d), QStringList{"Entendi"});
    press(d, "Entendi");
    ASSERT_TRUE(waitUntil([&] { return finished; }, 30000));
    EXPECT_FALSE(u->running());
    EXPECT_EQ(PdvUpdateHistory(services->preferences(), services->clock()).read().front().type, "erro");
  }
  EXPECT_EQ(releaseFolders(), 0u);
}

TEST_F(PdvWorkspaceUpdatesTest, OpenCashShowsTheCloseTheCashDialogAndDownloadsNothing) {
  const Json op = signIn();
  services->store().openCash(op["id"].get<std::string>(), 10000);
  auto u = updates(channel);
  bool finished = false;
  u->check(false, [&] { finished = true; });
  QDialog* offered = waitForDialog(owner.get(), "PDV VELMORA 5.28.0 disponível");
  ASSERT_NE(offered, nullptr);
  press(offered, "Baixar atualização");
  QDialog* d = waitForDialog(owner.get(), "Feche o caixa antes de atualizar");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(body(d)->text(),
            QString("Para proteger as vendas e o financeiro, a atualização só pode ser instalada depois de fechar o "
                    "caixa."));
  press(d, "Entendi");
  ASSERT_TRUE(waitUntil([&] { return finished; }, 30000));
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
  ASSERT_TRUE(shell_testing::showActive(&w, QSize(1366, 768)));

  // Silent, yet a newer release is still offered.
  QDialog* offered = waitForDialog(&w, "PDV VELMORA 5.28.0 disponível");
  ASSERT_NE(offered, nullptr);
  EXPECT_EQ(requestsFor(update_testing::kManifestPath), 1u);
  EXPECT_EQ(types(), (std::vector<std::string>{"disponivel"}));

  ASSERT_TRUE(waitUntil([&] { return w.state().permissionsLoaded(); }));
  w.state().goMenu(12);
  ASSERT_NE(w.page(), nullptr);
  auto* page = w.page()->findChild<PdvUpdatesPage*>();
  ASSERT_NE(page, nullptr);
  EXPECT_NE(w.page()->findChild<PdvBackupToolsPanel*>(), nullptr);
  EXPECT_EQ(page->channelValue()->text(), QString("Assinatura configurada"));
  // The workspace's run holds the page's check until it ends.
  ASSERT_TRUE(waitUntil([&] { return page->loaded(); }));
  EXPECT_FALSE(page->checkButton()->isEnabled());
  press(offered, "Mais tarde");
  ASSERT_TRUE(waitUntil([&] { return !w.state().updates().running() && page->checkButton()->isEnabled(); }, 30000));
  EXPECT_EQ(requestsFor("/files/"), 0u);
  EXPECT_EQ(exits, 0);
}

}  // namespace
}  // namespace velmora::shell
