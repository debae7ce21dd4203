/*
 * Drives the login screen of a company window the way an operator would, by typing, pressing keys
 * and clicking. Sign-in, recovery and the restoring of the remembered user all finish after the
 * call that starts them, so each test waits on the screen's busy flag, its callback or a field
 * before checking. Outcomes are read through the screen's accessors, the captured operator row and
 * the preferences. There the remembered login is looked up under the key scoped to the company
 * window, and the bare key is left to the main window.
 */
#include "app/shell/pdv_login.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/shell/shell_testing.h"
#include "app/store/operator_store.h"

using namespace velmora;
using namespace velmora::shell;
using namespace velmora::ui;
using namespace velmora::shell_testing;
using velmora::testkit::buttonByText;
using velmora::testkit::typeInto;
using velmora::testkit::waitUntil;

namespace {

// Suffix that scopes a preference key to this company window: kLastLoginKey + kScoped is where
// this window keeps its last login, apart from the bare key.
const std::string kScoped = std::string(".empresa.") + kWindowCnpj;

// The login of a company window over services of the test's own: a ManualClock and a
// store in memory.
class LoginInCompanyWindow : public ShellTest {
 protected:
  LoginInCompanyWindow() : ShellTest(companyWindow(), StorePlace::Memory) {}
  void SetUp() override {
    ShellTest::SetUp();
    // Registers the window's company so the screen has a name to show;
    // AnotherServicesObjectKnowsNothingOfThisOne shows that services without one fall back to
    // "Empresa local".
    setUpCompany(kWindowCnpj);
  }

  // A login screen whose remembered user has been restored.
  std::unique_ptr<BrandedLoginScreen> screen(std::optional<Json>* signedIn = nullptr) {
    // The row is copied into *signedIn only when the caller passed a place for it, so tests that
    // ignore the outcome pass nothing.
    auto s = std::make_unique<BrandedLoginScreen>(services, [signedIn](const Json& op) {
      if (signedIn) *signedIn = op;
    });
    // 1200 is above kWideFrom, so screens made here start with the picture and the form side by
    // side.
    s->resize(1200, 800);
    s->show();
    // The company name arrives after construction; waiting up to 3000 ms on its tooltip keeps
    // tests from reading a screen that is not yet filled in.
    waitUntil([&] { return s->companyName()->toolTip() == "Loja Teste"; }, 3000);
    return s;
  }
  void attempt(BrandedLoginScreen& s, const QString& login, const QString& password) {
    typeInto(s.loginField(), login);
    typeInto(s.passwordField(), password);
    // Return in the password field signs in, by the same path as the "Entrar" button.
    QTest::keyClick(s.passwordField(), Qt::Key_Return);
    // Sign-in runs after the key press returns, so the helper hands back only once busy() is
    // false, with the refusal or the callback already in place.
    ASSERT_TRUE(waitUntil([&] { return !s.busy(); }));
  }
};

}  // namespace

TEST_F(LoginInCompanyWindow, FirstStartIsTickedAndEmptyAndShowsTheCompany) {
  auto s = screen();
  EXPECT_TRUE(s->rememberBox()->isChecked());
  EXPECT_TRUE(s->loginField()->text().isEmpty());
  EXPECT_EQ(s->companyName()->toolTip(), QString("Loja Teste"));
  EXPECT_FALSE(s->recoverButton()->isVisibleTo(s.get()));
  EXPECT_EQ(s->findChild<QLabel*>("companyLabel")->text(), QString("Empresa ") + kWindowCnpj);
}

TEST_F(LoginInCompanyWindow, AWrongPasswordOffersRecoveryUntilTheNextAttempt) {
  std::optional<Json> op;
  auto s = screen(&op);
  // errada1 is not the admin's password: the screen refuses, keeps both fields as typed, calls
  // nothing and remembers no login.
  attempt(*s, "admin", "errada1");
  EXPECT_EQ(s->errorText(), QString("Usuário ou senha inválidos."));
  EXPECT_TRUE(s->recoverButton()->isVisibleTo(s.get()));
  EXPECT_EQ(s->loginField()->text(), QString("admin"));
  EXPECT_EQ(s->passwordField()->text(), QString("errada1"));
  EXPECT_FALSE(op);
  EXPECT_FALSE(prefs.contains(std::string(kLastLoginKey) + kScoped));

  // A new attempt clears the error and the recovery button goes.
  typeInto(s->passwordField(), "segredo1");
  // The button reads "Entrando..." and the recovery offer is hidden at once, before the sign-in
  // completes.
  s->enterButton()->click();
  EXPECT_EQ(s->enterButton()->text(), QString("Entrando..."));
  EXPECT_FALSE(s->recoverButton()->isVisibleTo(s.get()));
  ASSERT_TRUE(waitUntil([&] { return op.has_value(); }));
  EXPECT_EQ((*op)["login"], "admin");
  // The row handed to the callback carries neither salt nor password_hash.
  EXPECT_FALSE(op->contains("salt"));
  EXPECT_FALSE(op->contains("password_hash"));
}

// A second AppServices with its own clock, preferences file, secure storage and in-memory store:
// the fixture's admin cannot sign in there, and the fixture's store still accepts the same
// credentials afterwards.
TEST_F(LoginInCompanyWindow, AnotherServicesObjectKnowsNothingOfThisOne) {
  AppServices::Parts parts;
  parts.clock = std::make_unique<ManualClock>(TimePoint{});
  parts.preferences = std::make_unique<platform::Preferences>(appData / "outras.ini");
  parts.secureStorage = std::make_unique<platform::MemorySecureStorage>();
  parts.store = [](const Clock& c) { return LocalStore::inMemory(c); };
  AppServices other(std::move(parts));
  std::optional<Json> op;
  BrandedLoginScreen s(other, [&](const Json& o) { op = o; });
  typeInto(s.loginField(), "admin");
  typeInto(s.passwordField(), "segredo1");
  s.enter();
  ASSERT_TRUE(waitUntil([&] { return !s.busy(); }));
  EXPECT_EQ(s.errorText(), QString("Usuário ou senha inválidos."));
  EXPECT_FALSE(op);
  // With no company set up in these services the screen shows the fallback name.
  EXPECT_EQ(s.companyName()->toolTip(), QString("Empresa local"));
  EXPECT_TRUE(OperatorStore(store()).authenticate("admin", "segredo1"));
}

TEST_F(LoginInCompanyWindow, RememberedLoginIsTrimmedAndUntickingRemovesItForThisCompanyOnly) {
  // Written under the bare key; the company window must neither read it nor remove it.
  prefs.setString(kLastLoginKey, "outro");  // the main window's own
  std::optional<Json> op;
  {
    auto s = screen(&op);
    // Surrounding spaces are dropped before the login is remembered, so the scoped value is
    // "admin".
    attempt(*s, "  admin  ", "segredo1");
    ASSERT_TRUE(op);
  }
  EXPECT_EQ(prefs.getString(std::string(kLastLoginKey) + kScoped), "admin");
  EXPECT_EQ(prefs.getBool(std::string(kRememberUserKey) + kScoped), true);
  {
    auto s = screen(&op);
    ASSERT_TRUE(waitUntil([&] { return s->loginField()->text() == "admin"; }));
    s->rememberBox()->setChecked(false);
    // Unticking alone stores nothing.
    EXPECT_TRUE(prefs.contains(std::string(kLastLoginKey) + kScoped));
    op.reset();
    // The unticked box takes effect only on a successful sign-in, which removes the scoped last
    // login and leaves the bare key's "outro" in place.
    attempt(*s, "admin", "segredo1");
    ASSERT_TRUE(op);
  }
  EXPECT_FALSE(prefs.contains(std::string(kLastLoginKey) + kScoped));
  EXPECT_EQ(prefs.getString(kLastLoginKey), "outro");
  // The box starts ticked; the stored choice unticks it once it has been read, and the
  // login field stays empty.
  auto s = screen();
  ASSERT_TRUE(waitUntil([&] { return !s->rememberBox()->isChecked(); }));
  EXPECT_TRUE(s->loginField()->text().isEmpty());
}

TEST_F(LoginInCompanyWindow, RecoveryAsksFirstAndNeedsLoginAndPassword) {
  auto s = screen();
  // An empty password is refused like a wrong one, and that refusal is what makes the recovery
  // button appear.
  attempt(*s, "admin", "");
  // Recovery without a password asks for both fields, opens no dialog and puts the cursor in the
  // field left empty.
  s->recoverButton()->click();
  EXPECT_EQ(s->errorText(), QString("Informe o mesmo usuário e a senha que funcionavam no PDV anterior."));
  EXPECT_EQ(openDialog(s.get(), "Recuperar acesso do PDV anterior"), nullptr);
  EXPECT_EQ(s->focusWidget(), s->passwordField());  // the one missing

  attempt(*s, "admin", "antiga1");
  s->recoverButton()->click();
  QDialog* dialog = openDialog(s.get(), "Recuperar acesso do PDV anterior");
  ASSERT_NE(dialog, nullptr);
  // Cancelling leaves the earlier refusal and the typed password as they were.
  buttonByText(dialog, "Cancelar")->click();
  EXPECT_EQ(s->errorText(), QString("Usuário ou senha inválidos."));
  EXPECT_EQ(s->passwordField()->text(), QString("antiga1"));

  // Confirmed in a company window: the store refuses, and the message shows.
  s->recoverButton()->click();
  // Confirming goes on to the store, which allows recovery only in the main company, so this
  // window shows that refusal.
  buttonByText(openDialog(s.get(), "Recuperar acesso do PDV anterior"), "Confirmar recuperação")->click();
  ASSERT_TRUE(waitUntil([&] { return !s->busy() && !s->errorText().isEmpty(); }));
  EXPECT_EQ(s->errorText(), QString("Recuperação permitida somente na empresa principal."));
}

TEST_F(LoginInCompanyWindow, ByKeyboardAWrongPasswordStaysInViewWithTheCursorInThePassword) {
  // Side by side at 1024; in one column below 900, where the page scrolls to "Entrar".
  for (QSize size : {QSize(1024, 768), QSize(860, 560), QSize(600, 480)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    BrandedLoginScreen s(services, [](const Json&) {});
    ASSERT_TRUE(showActive(&s, size));
    ASSERT_TRUE(waitUntil([&] { return focused() == s.loginField(); }));
    ASSERT_TRUE(waitUntil([&] { return insideViewport(s.scrollArea(), s.enterButton()); }));
    EXPECT_TRUE(insideViewport(s.scrollArea(), s.loginField()));

    typeKeys("admin");
    // Enter in the login moves the cursor to the password, so the next keys land there without a
    // click.
    press(Qt::Key_Return);
    typeKeys("errada1");
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !s.busy() && !s.errorText().isEmpty(); }));
    EXPECT_EQ(s.errorText(), QString("Usuário ou senha inválidos."));
    EXPECT_EQ(focused(), s.passwordField());
    EXPECT_EQ(s.passwordField()->selectedText(), QString("errada1"));  // typing replaces it
    // Only the field the refusal concerns is outlined; the login keeps its normal frame.
    EXPECT_TRUE(pdvErrorOutline(s.passwordField()));
    EXPECT_FALSE(pdvErrorOutline(s.loginField()));
    // The message is scrolled into view as well, even in the 600-wide column.
    EXPECT_TRUE(insideViewport(s.scrollArea(), s.errorLabel()));
    EXPECT_EQ(s.loginField()->text(), QString("admin"));

    // Typing replaces the selected password and takes the outline away.
    typeKeys("segredo1");
    EXPECT_EQ(s.passwordField()->text(), QString("segredo1"));
    EXPECT_FALSE(pdvErrorOutline(s.passwordField()));
  }
}

TEST_F(LoginInCompanyWindow, LayoutSwitchesAt900AndThePasswordEyeToggles) {
  auto s = screen();
  // 899 is one below kWideFrom, so one column; at 900 the screen is side by side and the
  // "loginNarrow" container no longer exists.
  s->resize(899, 700);
  EXPECT_FALSE(s->wide());
  EXPECT_NE(s->findChild<QWidget*>("loginNarrow"), nullptr);
  s->resize(900, 700);
  EXPECT_TRUE(s->wide());
  EXPECT_NE(s->findChild<QWidget*>("loginWide"), nullptr);
  EXPECT_EQ(s->findChild<QWidget*>("loginNarrow"), nullptr);
  // The fields live on across the switch.
  typeInto(s->loginField(), "admin");
  s->resize(600, 700);
  EXPECT_EQ(s->loginField()->text(), QString("admin"));

  EXPECT_FALSE(s->passwordShown());
  // The eye switches the echo mode; Normal means the password is shown as typed.
  s->togglePasswordShown();
  EXPECT_TRUE(s->passwordShown());
  EXPECT_EQ(s->passwordField()->echoMode(), QLineEdit::Normal);
}
