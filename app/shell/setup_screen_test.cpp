/*
 * Tests the setup page in a company window and in the main window, using ShellTest services over a
 * fresh store. They drive it by keyboard and buttons as a person would, and check which field a
 * refusal focuses and outlines. They also check that the message and the save button stay on
 * screen at one-column and two-column sizes, that nothing is stored until the input passes, and
 * that both buttons wait while a store call is running. inView decides what counts as on screen,
 * both inside the scroll area and in the bar fixed under it.
 */
#include "app/shell/setup_screen.h"

#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "app/shell/shell_testing.h"

using namespace velmora;
using namespace velmora::shell;
using namespace velmora::ui;
using namespace velmora::shell_testing;
using velmora::testkit::buttonByText;
using velmora::testkit::typeInto;
using velmora::testkit::waitUntil;

namespace {

// Starts with the company window's arguments, so the CNPJ field arrives filled in and read-only.
class SetupInCompanyWindow : public ShellTest {
 protected:
  SetupInCompanyWindow() : ShellTest(companyWindow()) {}

  // Leaves out the CNPJ, which the window already provides.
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
    // Waits for the store call to finish, whether it succeeded or failed.
    ASSERT_TRUE(waitUntil([&] { return !s.busy(); }));
  }
};

class SetupInMainWindow : public ShellTest {};

// True when `w` is on screen: inside the scroll area's viewport, or in the bar fixed
// under it, inside the screen.
bool inView(SetupScreen& screen, QWidget* w) {
  // For a widget inside the scrolling page, only the viewport's visible part counts.
  if (screen.scrollArea()->widget()->isAncestorOf(w)) return insideViewport(screen.scrollArea(), w);
  // For a widget in the fixed bar, the whole rectangle must lie inside the screen's rectangle.
  return w->isVisible() && screen.rect().contains(QRect(w->mapTo(&screen, QPoint(0, 0)), w->size()));
}

}  // namespace

TEST_F(SetupInMainWindow, ARefusalFocusesItsFieldAndShowsItsMessageKeepingWhatWasTyped) {
  struct Case {
    const char* what;
    QString cnpj, uf, password;
    QLineEdit* (SetupScreen::*concerned)() const;
    QString error;
  };
  // Each case breaks exactly one check. The first case's CNPJ differs from the valid one in the
  // other cases only in its last digit, and the password "abc" is shorter than 6.
  const Case cases[] = {
      {"CNPJ", "11.222.333/0001-82", "sp", "segredo1", &SetupScreen::cnpj,
       "CNPJ inválido: informe os 14 dígitos com os dígitos verificadores corretos."},
      {"UF", "11.222.333/0001-81", "XX", "segredo1", &SetupScreen::uf,
       "UF inválida: informe a sigla do estado da empresa."},
      {"senha", "11.222.333/0001-81", "sp", "abc", &SetupScreen::password,
       "Preencha empresa, administrador, usuário e senha entre 6 e 64 caracteres."},
  };
  // In one column the message lies far below a short window; in two it fits a short one.
  for (QSize size : {QSize(820, 560), QSize(1024, 600)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(size.width()));
      SetupScreen screen(services, [] {});
      ASSERT_TRUE(showActive(&screen, size));
      EXPECT_EQ(screen.wide(), size.width() >= kPdvWideFrom);
      const std::vector<std::pair<QLineEdit*, QString>> typed = {
          {screen.cnpj(), c.cnpj},   {screen.companyName(), "Loja Teste"},
          {screen.uf(), c.uf},       {screen.adminName(), "Ana Admin"},
          {screen.login(), "admin"}, {screen.password(), c.password}};
      for (const auto& [edit, text] : typed) typeInto(edit, text);
      // Enter must go to the password, the last field, where it saves instead of moving on.
      ASSERT_EQ(focused(), screen.password());
      press(Qt::Key_Return);  // in the password: saves
      // Waits for the message as well as for the end of the call, so the checks below see the
      // refusal.
      ASSERT_TRUE(waitUntil([&] { return !screen.busy() && !screen.errorText().isEmpty(); }));

      QLineEdit* concerned = (screen.*c.concerned)();
      EXPECT_EQ(screen.errorText(), c.error);
      EXPECT_EQ(focused(), concerned);
      EXPECT_TRUE(pdvErrorOutline(concerned));
      EXPECT_TRUE(inView(screen, screen.errorLabel()));
      EXPECT_TRUE(inView(screen, concerned));
      for (const auto& [edit, text] : typed) {
        EXPECT_EQ(edit->text(), text);
        if (edit != concerned) {
          // Only the concerned field is outlined.
          EXPECT_FALSE(pdvErrorOutline(edit));
        }
      }
      // Editing the field takes its outline away.
      typeKeys("1");
      EXPECT_FALSE(pdvErrorOutline(concerned));
      // No case may have stored a company.
      EXPECT_FALSE(store().installed());
    }
  }
}

TEST_F(SetupInMainWindow, TheButtonStaysInViewInTwoColumnsAndInOne) {
  SetupScreen screen(services, [] {});
  // One screen is resized through three sizes, all at or above kPdvWideFrom, so each is two
  // columns with the button under the form.
  for (QSize size : {QSize(1366, 768), QSize(1024, 768), QSize(1024, 700)}) {
    ASSERT_TRUE(showActive(&screen, size));
    ASSERT_TRUE(waitUntil([&] { return screen.wide(); }));
    // Gives the layout time to settle after the resize before the position is checked.
    QTest::qWait(50);
    EXPECT_TRUE(inView(screen, screen.saveButton())) << size.width() << "x" << size.height();
  }
  // Narrower, one column, with the button in the bar under it.
  screen.resize(899, 500);
  EXPECT_FALSE(screen.wide());
  QTest::qWait(50);
  // In one column the button has left the scrolling page for the fixed bar.
  EXPECT_FALSE(screen.scrollArea()->widget()->isAncestorOf(screen.saveButton()));
  EXPECT_TRUE(inView(screen, screen.saveButton()));
  // The cursor starts in the CNPJ; the scroll area takes no Tab stop of its own.
  EXPECT_EQ(focused(), screen.cnpj());
  EXPECT_EQ(screen.scrollArea()->focusPolicy(), Qt::NoFocus);
}

TEST_F(SetupInCompanyWindow, RefusesBadInputKeepsTheFieldsAndStoresNothing) {
  int created = 0;
  SetupScreen screen(services, [&] { ++created; });
  // The window's CNPJ, formatted and read-only; the cursor starts in the company name.
  EXPECT_EQ(screen.cnpj()->text(), QString("11.222.333/0001-81"));
  EXPECT_TRUE(screen.cnpj()->isReadOnly());
  EXPECT_EQ(screen.startingField(), screen.companyName());
  EXPECT_EQ(screen.password()->echoMode(), QLineEdit::Password);

  const QString fill6to64 = "Preencha empresa, administrador, usuário e senha entre 6 e 64 caracteres.";
  // A 5-character and a 65-character password both fail the 6 to 64 check in the same message.
  for (const QString& password : {QString("12345"), QString(65, 'x')}) {
    fill(screen, password);
    save(screen);
    EXPECT_EQ(screen.errorText(), fill6to64);
    EXPECT_EQ(screen.password()->text(), password);
    EXPECT_EQ(created, 0);
    EXPECT_FALSE(store().installed());
  }
  // The operator cannot type another company's CNPJ here.
  typeInto(screen.cnpj(), "11444777000161");
  EXPECT_EQ(screen.cnpj()->text(), QString("11.222.333/0001-81"));

  // 64 characters are accepted, with the window's CNPJ as shown.
  fill(screen, QString(64, 'x'));
  save(screen);
  EXPECT_TRUE(screen.errorText().isEmpty());
  EXPECT_EQ(created, 1);
  // The stored CNPJ is the window's own, in digits only.
  EXPECT_EQ(store().company()["cnpj"], kWindowCnpj);
}

TEST_F(SetupInCompanyWindow, ExistingLoginOnAnEmptyStoreExplainsAndStays) {
  int created = 0;
  SetupScreen screen(services, [&] { ++created; });
  screen.existingLoginButton()->click();
  // The store is empty, so the lookup ends in the explaining dialog instead of `created`.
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
  // Checked right after the click, while the store call is still running.
  EXPECT_FALSE(screen.saveButton()->isEnabled());
  EXPECT_FALSE(screen.existingLoginButton()->isEnabled());
  EXPECT_TRUE(screen.findChild<QProgressBar*>()->isVisibleTo(&screen));
  // existingLogin returns early while busy, so no dialog may appear afterwards.
  screen.existingLogin();  // ignored while busy
  ASSERT_TRUE(waitUntil([&] { return !screen.busy(); }));
  EXPECT_EQ(openDialog(&screen, "Já tenho cadastro Velmora"), nullptr);
  EXPECT_TRUE(screen.saveButton()->isEnabled());
}

TEST_F(SetupInCompanyWindow, SpaceAndEnterPressTheFocusedButtonAndEscapeClosesTheDialog) {
  int created = 0;
  SetupScreen screen(services, [&] { ++created; });
  ASSERT_TRUE(showActive(&screen, QSize(1024, 768)));
  // The CNPJ is read-only, so the first empty typeable field is the company name.
  EXPECT_EQ(focused(), screen.companyName());  // the CNPJ is the window's

  screen.existingLoginButton()->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(focused(), screen.existingLoginButton());
  // Space presses the focused button, just as a click would.
  press(Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return openDialog(&screen, "Já tenho cadastro Velmora") != nullptr; }));
  QTest::keyClick(openDialog(&screen, "Já tenho cadastro Velmora"), Qt::Key_Escape);
  EXPECT_EQ(openDialog(&screen, "Já tenho cadastro Velmora"), nullptr);

  // The window manager gives the window back its activation (offscreen has none).
  screen.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
  fill(screen, "segredo1");
  screen.saveButton()->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(focused(), screen.saveButton());
  // Enter presses the focused save button, not just Enter in the password field.
  press(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return created == 1; }));
  EXPECT_EQ(store().company()["cnpj"], kWindowCnpj);
}
