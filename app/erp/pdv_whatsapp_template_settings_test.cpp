/*
 * Drives the template dialog through its widgets on a WhatsappScreenTest fixture and checks the
 * dialog state and the stored rows. One test covers preview, save, refusal of blanks, the length
 * cap, switching category and the restore confirmation. The other test covers a company without a
 * CNPJ.
 */
#include "app/erp/pdv_whatsapp_template_settings.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPlainTextEdit>

#include "app/erp/pdv_whatsapp_templates.h"
#include "app/erp/whatsapp_testing.h"

namespace velmora {
namespace {

using testkit::waitUntil;

class WhatsappTemplateDialogTest : public whatsapp_testing::WhatsappScreenTest {
 protected:
  // Waits for the first load to finish, so each test starts from a settled dialog.
  PdvWhatsappTemplateSettings* open() {
    auto* dialog = PdvWhatsappTemplateSettings::open(screen.get(), services);
    EXPECT_TRUE(waitUntil([&] { return !dialog->busy(); }));
    return dialog;
  }
  QPlainTextEdit* text(QWidget* d) { return d->findChild<QPlainTextEdit*>("whatsapp_template_text"); }
  std::string stored(const std::string& category) {
    const auto row =
        store().database().queryOne("SELECT template FROM pdv_whatsapp_templates WHERE category = ?", {category});
    return row ? (*row)["template"].get<std::string>() : "<none>";
  }
  // Clicks the real button, then waits until the store call has ended.
  void save(PdvWhatsappTemplateSettings* d) {
    QTest::mouseClick(testkit::buttonByText(d, "Salvar como padrão"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !d->busy(); }));
  }
};

TEST_F(WhatsappTemplateDialogTest, EditPreviewSaveAndRestore) {
  auto* d = open();
  EXPECT_EQ(d->windowTitle(), "Mensagens padrão do WhatsApp ERP");
  EXPECT_TRUE(d->loaded());
  EXPECT_EQ(d->category(), "orcamento");
  EXPECT_EQ(text(d)->toPlainText(), "Olá! Segue nosso orçamento para sua avaliação.\n{{mensagem}}");
  EXPECT_EQ(d->preview(), "Olá! Segue nosso orçamento para sua avaliação.\nDocumento nº 123. Valor R$ 150,00.");

  // The preview follows the field and shows the label with its capitals.
  text(d)->setPlainText("{{tipo}} {{numero}} para {{cliente}} ({{valor}}) - {{empresa}} {{chave}} {{outro}}");
  // {{outro}} is not a placeholder, so it stays as written.
  EXPECT_EQ(d->preview(), "Orçamento 123 para Cliente Exemplo (R$ 150,00) - Sua empresa CHAVE DO DOCUMENTO {{outro}}");
  save(d);
  EXPECT_EQ(d->notice(), "Padrão salvo para esta empresa.");
  EXPECT_EQ(stored("orcamento"), text(d)->toPlainText().toStdString());
  // Typing clears the notice.
  text(d)->insertPlainText("!");
  EXPECT_EQ(d->notice(), "");

  // Blanks are refused; the field keeps them and nothing is stored.
  text(d)->setPlainText("   ");
  save(d);
  EXPECT_EQ(d->error(), "Mensagem padrão vazia, inválida ou muito longa.");
  EXPECT_EQ(text(d)->toPlainText(), "   ");
  // The stored row still holds the earlier text.
  EXPECT_NE(stored("orcamento"), "   ");
  // The field holds at most 1,800 characters.
  text(d)->setPlainText(QString(1801, 'a'));
  // The textChanged handler removes the 1801st character.
  EXPECT_EQ(text(d)->toPlainText().size(), 1800);

  // Another category loads its own text; restoring a never-customised one stores it.
  auto* kind = d->findChild<QComboBox*>("whatsapp_template_category");
  // setCurrentIndex does not emit activated, so the test emits it itself; index 4 is "recibo" in
  // the categories order.
  kind->setCurrentIndex(4);
  Q_EMIT kind->activated(4);
  ASSERT_TRUE(waitUntil([&] { return d->loaded() && !d->busy(); }));
  EXPECT_EQ(d->category(), "recibo");
  EXPECT_EQ(d->error(), "");
  EXPECT_EQ(stored("recibo"), "<none>");
  text(d)->setPlainText("rascunho");
  QTest::mouseClick(testkit::buttonByText(d, "Restaurar padrão"), Qt::LeftButton);
  QDialog* ask = shell_testing::openDialog(d, "Restaurar mensagem original?");
  ASSERT_NE(ask, nullptr);
  QTest::mouseClick(testkit::buttonByText(ask, "Voltar"), Qt::LeftButton);
  EXPECT_EQ(text(d)->toPlainText(), "rascunho");
  QTest::mouseClick(testkit::buttonByText(d, "Restaurar padrão"), Qt::LeftButton);
  ask = shell_testing::openDialog(d, "Restaurar mensagem original?");
  ASSERT_NE(ask, nullptr);
  QTest::mouseClick(testkit::buttonByText(ask, "Restaurar"), Qt::LeftButton);
  // The restore saves only after the answer, so the test waits for the notice and not only for
  // idle.
  ASSERT_TRUE(waitUntil([&] { return !d->busy() && !d->notice().isEmpty(); }));
  EXPECT_EQ(stored("recibo"), "Olá! Segue seu recibo.\n{{mensagem}}");
  EXPECT_EQ(text(d)->toPlainText(), "Olá! Segue seu recibo.\n{{mensagem}}");
}

// With an empty CNPJ the first load fails, so loaded stays false. Saving hits the same error, and
// the field keeps the typed text.
TEST_F(WhatsappTemplateDialogTest, CompanyWithoutCnpj) {
  store().database().run("UPDATE company SET cnpj = ''");
  auto* d = open();
  EXPECT_FALSE(d->loaded());
  EXPECT_EQ(d->error(), "Configure o CNPJ da empresa antes de personalizar o WhatsApp.");
  text(d)->setPlainText("Olá");
  save(d);
  EXPECT_EQ(d->error(), "Configure o CNPJ da empresa antes de personalizar o WhatsApp.");
  EXPECT_EQ(text(d)->toPlainText(), "Olá");
}

}  // namespace
}  // namespace velmora
