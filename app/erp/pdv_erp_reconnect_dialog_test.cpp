// The reconnect dialog against the fake ERP: missing fields, a refusal, "Cancelar", and a
// renewal that stores the new token.
#include "app/erp/pdv_erp_reconnect_dialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPointer>

#include "app/erp/whatsapp_testing.h"

namespace velmora {
namespace {

using testkit::waitUntil;

// Fixture that opens the reconnect dialog over the test screen and records every value passed to
// its done callback.
class ErpReconnectTest : public whatsapp_testing::WhatsappScreenTest {
 protected:
  PdvErpReconnectDialog* open() {
    // Results are cleared on each open, so a test sees only the answers of the dialog it just
    // opened.
    results.clear();
    return showPdvErpReconnectDialog(screen.get(), services, [this](bool renewed) { results.push_back(renewed); });
  }
  static QLineEdit* edit(QDialog* d, const char* name) { return d->findChild<QLineEdit*>(name); }
  std::optional<std::string> token() { return services.secureStorage().read(ErpBridgeProduction::_tokenKey()); }
  // Counts login requests the fake ERP received. An unchanged count proves a refusal was decided
  // locally.
  size_t logins() { return requests("/api/collections/users/auth-with-password").size(); }

  std::vector<bool> results;
};

TEST_F(ErpReconnectTest, RefusalsKeepTheTokenAndCancelAnswersFalse) {
  link();
  const auto stored = token();
  ASSERT_TRUE(stored.has_value());
  auto* dialog = open();
  const size_t before = logins();
  const struct {
    const char* identity;
    const char* password;
  } missing[] = {{"", "segredo"}, {"   ", "segredo"}, {"gerente@loja", ""}};
  for (const auto& m : missing) {
    edit(dialog, "erp_reconnect_identity")->setText(m.identity);
    edit(dialog, "erp_reconnect_password")->setText(m.password);
    QTest::mouseClick(dialog->findChild<QPushButton*>("erp_reconnect_confirm"), Qt::LeftButton);
    // The refusal comes before any background run, so the dialog never becomes busy.
    EXPECT_FALSE(dialog->busy());
    EXPECT_EQ(dialog->error(), "Informe o usuário e a senha do ERP online.") << m.identity << "/" << m.password;
  }
  EXPECT_EQ(logins(), before);

  // Enter in the password renews: refused by the ERP.
  edit(dialog, "erp_reconnect_identity")->setText("gerente@loja");
  edit(dialog, "erp_reconnect_password")->setText("errada");
  QTest::keyClick(edit(dialog, "erp_reconnect_password"), Qt::Key_Return);
  // Waits for the refused background run to end and set its error line.
  ASSERT_TRUE(waitUntil([&] { return !dialog->busy() && !dialog->error().isEmpty(); }));
  EXPECT_EQ(dialog->error(),
            "O ERP não confirmou a autenticação: ERP HTTP 400: Falha ao autenticar.. Confira a conta do ERP online e "
            "as permissões da empresa.");
  // After a refusal the password is kept, one login request reached the fake and the dialog stays
  // open.
  EXPECT_EQ(edit(dialog, "erp_reconnect_password")->text(), "errada");
  EXPECT_EQ(logins(), before + 1);
  EXPECT_TRUE(dialog->isVisible());

  // Tracks whether the dialog object is destroyed after Cancelar.
  QPointer<QDialog> gone(dialog);
  QTest::mouseClick(dialog->findChild<QPushButton*>("erp_reconnect_cancel"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }));
  // Cancelar answers false exactly once, and the stored token is left as it was.
  EXPECT_EQ(results, std::vector<bool>{false});
  EXPECT_EQ(token(), stored);
}

TEST_F(ErpReconnectTest, ARenewalStoresTheNewTokenAndAnswersTrue) {
  Json scenario = erp_testing::linkScenario();
  link(scenario);
  // The fake is restarted with a different token after linking, so finding this value in storage
  // proves the renewal wrote it.
  scenario["token"] = "tok_renovado_0001";
  startFake(scenario);
  auto* dialog = open();
  QPointer<QDialog> gone(dialog);
  edit(dialog, "erp_reconnect_identity")->setText("  gerente@loja ");
  auto* password = edit(dialog, "erp_reconnect_password");
  password->setText("segredo");
  QTest::mouseClick(dialog->findChild<QPushButton*>("erp_reconnect_confirm"), Qt::LeftButton);
  // The run starts in the background, so the dialog is busy right after the click.
  EXPECT_TRUE(dialog->busy());
  // Either a deleted or a hidden dialog counts as closed.
  ASSERT_TRUE(waitUntil([&] { return gone.isNull() || !gone->isVisible(); }));
  EXPECT_EQ(results, std::vector<bool>{true});
  EXPECT_EQ(token(), "tok_renovado_0001");
  // The last login body shows that the identity was sent trimmed.
  const Json body = Json::parse(requests("/api/collections/users/auth-with-password").back()["body"].get<std::string>());
  EXPECT_EQ(body["identity"], "gerente@loja");
  // The password field can only be checked if the dialog still exists.
  if (gone) {
    EXPECT_EQ(password->text(), "");
  }
}

}  // namespace
}  // namespace velmora
