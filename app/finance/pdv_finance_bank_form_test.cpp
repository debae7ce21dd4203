// The bank-account form against the fake ERP on a company store in its folder: required
// markers checked on save, the wallet part hidden with its texts kept, the help dialogs,
// refusals of the account object shown with nothing sent, a refused save repeated with
// the same local id, the buttons while a save waits, a cancelled confirmation and a
// cashier refused before any request.
#include "app/finance/pdv_finance_bank_form.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/erp/whatsapp_testing.h"
#include "app/store/operator_store.h"

namespace velmora {
namespace {

using testkit::waitUntil;

// The route the fake ERP records account saves on; sent() reads it and the failing-route scenario
// in the retry test is keyed on the same path, so both follow this one constant.
constexpr const char* kAccountsPath = "/api/gestao/sorvane/v1/financeiro/contas";

class BankFormTest : public whatsapp_testing::WhatsappScreenTest {
 protected:
  BankFormTest() : WhatsappScreenTest(shell_testing::StorePlace::Window) {}
  void SetUp() override {
    WhatsappScreenTest::SetUp();
    // Adds a second operator with the "caixa" role beside `admin`; the last test relies on this
    // role lacking settings.manage, which its "Acesso negado" text shows.
    OperatorStore(store()).createOperator(admin, "caio", "Caio", "caixa12", "caixa");
    // authenticate returns the operator record, and its "id", not the login name, is what the form
    // receives as operatorId.
    cashier = OperatorStore(store()).authenticate("caio", "caixa12").value()["id"].get<std::string>();
  }

  PdvFinanceBankForm* open(const std::string& op) {
    // Each open empties results, so after a second form is opened only that form's answers are
    // counted; the Escape check expects exactly one nullopt because of this.
    results.clear();
    auto* form = new PdvFinanceBankForm(screen.get(), services, op,
                                        [this](std::optional<bool> result) { results.push_back(result); });
    // QDialog::open shows the form window-modal and returns at once, so the test keeps driving it
    // while the callback fills results.
    form->open();
    return form;
  }
  static void fill(PdvFinanceBankForm* form) {
    // Every key collect needs with the wallet shown: a three-digit COMPE, agency, account,
    // carteira and a convênio, so a save after fill passes all checks unless a case overrides one
    // key.
    const std::map<std::string, QString> texts = {{"nome", "Bradesco cobrança"}, {"banco_codigo", "237"},
                                                  {"banco_nome", "Bradesco"},     {"agencia", "1234"},
                                                  {"conta", "56789"},              {"boleto_carteira", "09"},
                                                  {"boleto_convenio", "4567890"}};
    // Goes through _ctrl rather than findChild so fields inside the hidden wallet part can be set
    // as well.
    for (const auto& [key, text] : texts) form->_ctrl(key).setText(text);
  }
  static QLabel* missing(QWidget* form, const char* key) {
    // Markers are found by object name "bank_missing_<key>", e.g. "bank_missing_nome".
    return form->findChild<QLabel*>(QString("bank_missing_") + key);
  }
  static void press(QWidget* in, const char* name) {
    auto* button = in->findChild<QPushButton*>(name);
    // An ASSERT in a void helper only leaves the helper, so the missing name is streamed to make
    // the failure readable.
    ASSERT_TRUE(button) << name;
    // Focus plus Space presses the button through keyboard input, as an operator would, instead of
    // calling click().
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
  }
  // The confirmation, answered with `choice`.
  void confirm(const QString& choice) {
    QDialog* ask = nullptr;
    // The confirmation is looked up under the screen, not the form, and polled because it may
    // appear after the press returns.
    waitUntil([&] { return (ask = shell_testing::openDialog(screen.get(), QString::fromUtf8("Cadastrar conta no ERP?"))); });
    ASSERT_TRUE(ask);
    // Clicks each button whose text equals `choice`; with no match the dialog stays open and the
    // test fails on its later expectations.
    for (auto* b : ask->findChildren<QPushButton*>())
      if (b->text() == choice) b->click();
  }
  std::vector<Json> sent() {
    std::vector<Json> out;
    // requests() lists every call on the path; only POST bodies are parsed, each a JSON text
    // holding local_id and account.
    for (const Json& r : requests(kAccountsPath))
      if (r["method"] == "POST") out.push_back(Json::parse(r["body"].get<std::string>()));
    return out;
  }

  std::string cashier;
  std::vector<std::optional<bool>> results;
};

TEST_F(BankFormTest, RequiredFieldsTheWalletPartAndHelp) {
  link();
  auto* form = open(admin);
  EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Nova conta bancária"));
  EXPECT_LE(form->width(), 800);
  auto* nome = form->findChild<QLineEdit*>("bank_nome");
  // Focus starts on "Nome da conta".
  EXPECT_EQ(form->focusWidget(), nome);
  EXPECT_EQ(form->findChild<QLineEdit*>("bank_banco_codigo")->maxLength(), 3);
  EXPECT_EQ(form->findChild<QLineEdit*>("bank_banco_codigo")->placeholderText(), "237");
  // saldo_inicial starts at "0" and the layout configuration at "{}", the initial texts from
  // fields(); help buttons exist only for keys with a help text, so "nome" has none.
  EXPECT_EQ(form->findChild<QLineEdit*>("bank_saldo_inicial")->text(), "0");
  EXPECT_EQ(form->findChild<QPlainTextEdit*>("bank_boleto_configuracao_layout")->toPlainText(), "{}");
  EXPECT_TRUE(form->findChild<QToolButton*>("bank_help_banco_codigo"));
  EXPECT_FALSE(form->findChild<QToolButton*>("bank_help_nome"));

  press(form, "bank_save");
  // An empty save marks each required key of fields() while the wallet is shown; convênio is
  // absent because fields() does not mark it required, although collect needs it or the
  // beneficiary code.
  for (const char* key : {"nome", "banco_codigo", "banco_nome", "agencia", "conta", "boleto_carteira"})
    EXPECT_TRUE(missing(form, key)->isVisible()) << key;
  EXPECT_EQ(missing(form, "nome")->text(), "Preencha Nome da conta");
  EXPECT_EQ(form->focusWidget(), nome);
  // No confirmation opens while a required field is empty, so no request can start.
  EXPECT_FALSE(shell_testing::openDialog(screen.get(), QString::fromUtf8("Cadastrar conta no ERP?")));

  // "nenhum" hides the wallet part: "Carteira" is no longer required and keeps its text.
  auto* carteira = form->findChild<QLineEdit*>("bank_boleto_carteira");
  carteira->setText("09");
  auto* layout = form->findChild<QComboBox*>("bank_cnab_layout");
  // Selecting by item data rather than index keeps the step independent of the order of the layout
  // entries.
  layout->setCurrentIndex(layout->findData("nenhum"));
  EXPECT_FALSE(carteira->isVisible());
  fill(form);
  // Carteira emptied after fill: with the wallet hidden it is not required, so this save reaches
  // the confirmation.
  form->_ctrl("boleto_carteira").setText("");
  press(form, "bank_save");
  EXPECT_FALSE(missing(form, "boleto_carteira")->isVisible());
  confirm(QStringLiteral("Cancelar"));  // the form stays open, nothing sent
  testkit::waitForBackgroundIdle();
  EXPECT_TRUE(form->isVisible());
  form->_ctrl("boleto_carteira").setText("17");
  // Showing the wallet again reveals "17", set while it was hidden, so the hidden control kept its
  // text.
  layout->setCurrentIndex(layout->findData("240"));
  EXPECT_TRUE(carteira->isVisible());
  EXPECT_EQ(carteira->text(), "17");

  // Help: the field's own, the layout's and "Homologação CNAB".
  auto* help = form->findChild<QToolButton*>("bank_help_banco_ispb");
  EXPECT_EQ(help->toolTip(), QString::fromUtf8("O que é ISPB?"));
  help->click();
  QDialog* shown = nullptr;
  // Help dialogs open under the form, so they are searched there and not under the screen.
  ASSERT_TRUE(waitUntil([&] { return (shown = shell_testing::openDialog(form, QString::fromUtf8("O que significa ISPB?"))); }));
  EXPECT_TRUE(shown->findChild<QLabel*>("bank_help_text")->text().startsWith("ISPB identifica"));
  shown->findChild<QPushButton*>("bank_help_close")->click();
  // The layout combo has its own help button, opening the text of boleto_layout_cnab under the
  // title "Layout CNAB".
  EXPECT_EQ(form->findChild<QToolButton*>("bank_help_layout")->toolTip(), QString::fromUtf8("O que é CNAB 240/400?"));
  form->findChild<QToolButton*>("bank_help_layout")->click();
  ASSERT_TRUE(waitUntil([&] { return (shown = shell_testing::openDialog(form, QString::fromUtf8("O que significa Layout CNAB?"))); }));
  EXPECT_TRUE(shown->findChild<QLabel*>("bank_help_text")->text().startsWith(QString::fromUtf8("CNAB é o padrão")));
  shown->findChild<QPushButton*>("bank_help_close")->click();
  press(form, "bank_homologation_help");
  EXPECT_TRUE(
      waitUntil([&] { return shell_testing::openDialog(form, QString::fromUtf8("O que significa Homologação CNAB?")); }));
  EXPECT_TRUE(sent().empty());

  // "Cancelar" answers false; Escape closes with no answer.
  QPointer<QDialog> gone(form);
  press(form, "bank_cancel");
  ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }));
  // The QPointer turning null shows the form deletes itself on close; "Cancelar" then yields
  // false.
  EXPECT_EQ(results, std::vector<std::optional<bool>>{false});
  auto* other = open(admin);
  QPointer<QDialog> escaped(other);
  // Escape closes without setting a result, so done receives nullopt.
  QTest::keyClick(other, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return escaped.isNull(); }));
  EXPECT_EQ(results, std::vector<std::optional<bool>>{std::nullopt});
}

TEST_F(BankFormTest, RefusedValuesShowTheirTextAndSendNothing) {
  link();
  auto* form = open(admin);
  // Each case sets one key on a filled form and expects its refusal text; the key is then reset to
  // a value collect accepts so the next case starts from a valid form.
  const struct {
    const char* key;
    const char* text;
    const char* line;
  } cases[] = {
      {"banco_ispb", "1234", "ISPB deve possuir oito dígitos."},
      {"boleto_juros_percentual", "100,01", "boleto_juros_percentual não pode exceder 100%."},
      {"boleto_configuracao_layout", "[]", "boleto_configuracao_layout precisa ser um objeto JSON."},
      {"banco_codigo", "2a7", "Informe o código COMPE oficial do banco (três dígitos)."},
      {"saldo_inicial", "-10", "Valor inválido para saldo_inicial."},
  };
  for (const auto& c : cases) {
    fill(form);
    form->_ctrl(c.key).setText(QString::fromUtf8(c.text));
    press(form, "bank_save");
    EXPECT_EQ(form->errorText(), QString::fromUtf8(c.line)) << c.key;
    EXPECT_FALSE(shell_testing::openDialog(screen.get(), QString::fromUtf8("Cadastrar conta no ERP?")));
    // Resets: the layout configuration back to "{}", the optional ISPB to empty, every other key
    // to "0".
    form->_ctrl(c.key).setText(c.key == std::string("boleto_configuracao_layout") ? "{}"
                                                                                 : c.key == std::string("banco_ispb") ? ""
                                                                                                                      : "0");
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(form->isVisible());
}

// Refused before the request left (the link undone while the form was open): certain,
// nothing to look up in the ERP.
TEST_F(BankFormTest, ASaveRefusedBeforeTheRequestSaysNothingWasSent) {
  link();
  auto* form = open(admin);
  fill(form);
  // Removing the erp_link row after the form opened makes the save fail before any request, so the
  // message comes from saveRefusedMessage.
  store().database().run("DELETE FROM erp_link");
  press(form, "bank_save");
  confirm(QStringLiteral("Salvar no ERP"));
  ASSERT_TRUE(waitUntil([&] { return !form->errorText().isEmpty() && !form->saving(); }));
  EXPECT_EQ(form->errorText(), QString::fromUtf8("Conta não cadastrada: Vincule o PDV ao ERP. Nada foi enviado ao ERP."));
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(sent().empty());
}

TEST_F(BankFormTest, ARefusedSaveIsRepeatedWithTheSameLocalId) {
  Json scenario = erp_testing::linkScenario();
  // Only the first POST (call 1) fails, with status 500 after 1.2 s, leaving time to see the
  // saving state; the second POST gets the scenario's default answer.
  scenario["routes"] = Json::array({{{"method", "POST"}, {"path", kAccountsPath}, {"call", 1}, {"status", 500},
                                     {"delay_ms", 1200}, {"json", {{"message", "Falha interna."}}}}});
  link(scenario);
  auto* form = open(admin);
  fill(form);
  form->_ctrl("boleto_ocorrencias_layout").setText(R"({"liquidacao": ["06"]})");
  press(form, "bank_save");
  confirm(QStringLiteral("Salvar no ERP"));
  ASSERT_TRUE(waitUntil([&] { return form->saving(); }));
  auto* save = form->findChild<QPushButton*>("bank_save");
  EXPECT_EQ(save->text(), "Salvando...");
  for (const char* name : {"bank_save", "bank_cancel", "bank_homologation_help"})
    EXPECT_FALSE(form->findChild<QPushButton*>(name)->isEnabled()) << name;
  // Escape is ignored while saving; the form is still visible once the request ends.
  QTest::keyClick(form, Qt::Key_Escape);  // no way out while the request runs
  ASSERT_TRUE(waitUntil([&] { return !form->saving(); }));
  // saveFailedMessage appends ". " after the ERP text, which already ends in a period, hence "..".
  EXPECT_EQ(form->errorText(),
            QString::fromUtf8("Não foi possível cadastrar no ERP: ERP HTTP 500: Falha interna.. A conta NÃO "
                              "foi confirmada. Confira no ERP antes de tentar novamente."));
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(results.empty());

  QPointer<QDialog> gone(form);
  // Read before the retry, because the form deletes itself once the ERP confirms.
  const std::string localId = form->localId();
  press(form, "bank_save");
  confirm(QStringLiteral("Salvar no ERP"));
  ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }));
  EXPECT_EQ(results, std::vector<std::optional<bool>>{true});
  const auto bodies = sent();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["local_id"], localId);
  EXPECT_EQ(bodies[1]["local_id"], localId);
  const Json& account = bodies[1]["account"];
  // 31 keys with "nome" first (not "agencia", the first alphabetically), so the Json type keeps
  // insertion order and collect's key order reaches the ERP.
  EXPECT_EQ(account.size(), 31u);
  EXPECT_EQ(account.begin().key(), "nome");
  EXPECT_EQ(account["boleto_homologado"], false);
  EXPECT_EQ(account["boleto_ocorrencias_layout"], (Json{{"liquidacao", Json::array({"06"})}}));
  EXPECT_EQ(account["boleto_configuracao_layout"], Json::object());

  auto* reopened = open(admin);
  EXPECT_NE(reopened->localId(), localId);
  // A new form draws a new local id, 36 characters long.
  EXPECT_EQ(reopened->localId().size(), 36u);
}

TEST_F(BankFormTest, ACashierIsRefusedBeforeAnyRequest) {
  link();
  auto* form = open(cashier);
  fill(form);
  press(form, "bank_save");
  confirm(QStringLiteral("Salvar no ERP"));
  ASSERT_TRUE(waitUntil([&] { return !form->saving() && !form->errorText().isEmpty(); }));
  // The permission check in save refuses the cashier before the ERP route is called.
  EXPECT_EQ(form->errorText(), QString::fromUtf8("Acesso negado: Alterar configurações fiscais e gerais."));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(form->isVisible());
}

}  // namespace
}  // namespace velmora
