#include "app/shell/setup_screen.h"

#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/shell/shell_testing.h"

using namespace velmora;
using namespace velmora::shell;
using namespace velmora::shell_testing;
using velmora::testkit::buttonByText;
using velmora::testkit::typeInto;
using velmora::testkit::waitUntil;

namespace {

class SetupInCompanyWindow : public ShellTest {
 protected:
  SetupInCompanyWindow() : ShellTest(companyWindow()) {}

  void fill(SetupScreen& s, const QString& password) {
    typeInto(s.companyName(), "Loja Teste");
    typeInto(s.uf(), "sp");
    typeInto(s.adminName(), "Ana Admin");
    typeInto(s.login(), "admin");
    typeInto(s.password(), password);
  }
  // Presses save and waits for the answer.
  void save(SetupScreen& s) {
    s.saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !s.busy(); }));
  }
};

}  // namespace

TEST_F(SetupInCompanyWindow, RefusesBadInputKeepsTheFieldsAndStoresNothing) {
  int created = 0;
  SetupScreen screen(services, [&] { ++created; });
  EXPECT_EQ(screen.cnpj()->text(), QString(kWindowCnpj));
  EXPECT_EQ(screen.password()->echoMode(), QLineEdit::Password);

  struct Case {
    QString password;
    QString cnpj;
    QString error;
  };
  const QString fill6to64 = "Preencha empresa, administrador, usuário e senha entre 6 e 64 caracteres.";
  const Case cases[] = {
      {"12345", kWindowCnpj, fill6to64},
      {QString(65, 'x'), kWindowCnpj, fill6to64},
      {"segredo1", "11444777000161",
       "CNPJ divergente do perfil desta janela. Dados de outra empresa bloqueados."},
  };
  for (const Case& c : cases) {
    fill(screen, c.password);
    typeInto(screen.cnpj(), c.cnpj);
    save(screen);
    EXPECT_EQ(screen.errorText(), c.error);
    EXPECT_EQ(screen.password()->text(), c.password);
    EXPECT_EQ(created, 0);
    EXPECT_FALSE(store().installed());
  }

  // 64 characters and the window's CNPJ are accepted.
  fill(screen, QString(64, 'x'));
  typeInto(screen.cnpj(), kWindowCnpj);
  save(screen);
  EXPECT_TRUE(screen.errorText().isEmpty());
  EXPECT_EQ(created, 1);
  EXPECT_EQ(store().company()["cnpj"], kWindowCnpj);
}

TEST_F(SetupInCompanyWindow, ExistingLoginOnAnEmptyStoreExplainsAndStays) {
  int created = 0;
  SetupScreen screen(services, [&] { ++created; });
  screen.existingLoginButton()->click();
  ASSERT_TRUE(waitUntil([&] { return openDialog(&screen, "Já tenho cadastro Velmora") != nullptr; }));
  QDialog* dialog = openDialog(&screen, "Já tenho cadastro Velmora");
  EXPECT_EQ(dialog->findChild<QLabel*>("pdvDialogText")->text(),
            QString("Este computador ainda não possui uma empresa ativa no Sorvane."));
  buttonByText(dialog, "Entendi, vincular este computador")->click();
  EXPECT_EQ(created, 0);

  // With a company stored it goes on to the login.
  setUpCompany(kWindowCnpj);
  screen.existingLoginButton()->click();
  ASSERT_TRUE(waitUntil([&] { return created == 1; }));
}

TEST_F(SetupInCompanyWindow, BothButtonsWaitWhileBusy) {
  SetupScreen screen(services, [] {});
  fill(screen, "segredo1");
  screen.saveButton()->click();
  EXPECT_FALSE(screen.saveButton()->isEnabled());
  EXPECT_FALSE(screen.existingLoginButton()->isEnabled());
  EXPECT_TRUE(screen.findChild<QProgressBar*>()->isVisibleTo(&screen));
  screen.existingLogin();  // ignored while busy
  ASSERT_TRUE(waitUntil([&] { return !screen.busy(); }));
  EXPECT_EQ(openDialog(&screen, "Já tenho cadastro Velmora"), nullptr);
  EXPECT_TRUE(screen.saveButton()->isEnabled());
}
