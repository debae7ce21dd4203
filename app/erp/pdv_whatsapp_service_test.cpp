// The send flow on screen against the fake ERP: the receipt and the DANFE of a finished
// sale (NFC-e authorised at test time by the real engine against the fake tax authority),
// the dialogs, and the paths that must send nothing.
#include "app/erp/pdv_whatsapp_service.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "app/erp/pdv_whatsapp_templates.h"
#include "app/erp/whatsapp_testing.h"
#include "app/printing/danfe_testing.h"
#include "app/printing/printing_testing.h"
#include "app/ui/pdv_feedback.h"
#include "contract/base64.h"

namespace velmora {
namespace {

using testkit::waitUntil;

// The ERP route the flow posts to; requests(kSend) lists what the fake ERP received on it.
constexpr const char* kSend = "/api/gestao/whatsapp/enviar-documento";

using whatsapp_testing::authorised;

// Drives PdvAfterSaleWhatsapp and PdvWhatsappService against the base fixture's screen, services,
// store and fake ERP.
class WhatsappSendTest : public whatsapp_testing::WhatsappScreenTest {
 protected:
  // Opens a till and stores client c1 with a formatted phone, which becomes the number field's
  // starting text.
  void SetUp() override {
    WhatsappScreenTest::SetUp();
    till.open(store().database(), admin, clock->now());
    store().database().run("INSERT INTO clients(id, name, phone) VALUES ('c1', 'Ana', '(11) 98765-4321')");
  }
  // Sales default to client c1, so phoneForSale finds a phone. Successive calls give sales 1, 2
  // and so on.
  std::string sale(const Json& columns = {{"client_id", "c1"}}) {
    return till.sale(store().database(), clock->now(), columns);
  }
  // An authorised queue row with key, protocol and protocolled XML. ambiente is 1 for production
  // and 2 for homologation in these tests.
  void queue(const std::string& saleId, const danfe_testing::EngineDocument& doc, int ambiente) {
    store().database().run(
        "INSERT INTO fiscal_queue(id, sale_id, state, attempts, updated_at, numero, serie, ambiente, access_key, "
        "protocolo, emission_mode, issued_at, xml_protocolado) VALUES (?, ?, 'autorizada', 1, '2026-03-05T13:15:00Z', "
        "42, 1, ?, ?, ?, '1', '2026-03-05T13:15:00Z', ?)",
        {"q-" + saleId, saleId, ambiente, doc.key, doc.protocol, doc.xml});
  }

  // Starts the send of sale `number`; the outcome lands in `result` / `error`.
  void send(bool fiscal, int64_t number) {
    // The outcomes are optionals so a test can tell "not reported yet" apart from false.
    PdvAfterSaleWhatsapp::send(
        screen.get(), services, fiscal, number, [this](bool ok) { result = ok; },
        [this](const std::string& e) { error = e; });
  }
  QDialog* confirmation() { return waitForDialog(screen.get(), "pdvWhatsappConfirm"); }
  QDialog* resultDialog() { return waitForDialog(screen.get(), "pdvWhatsappResult"); }
  static void click(QDialog* d, const char* text) {
    auto* b = testkit::buttonByText(d, QString::fromUtf8(text));
    ASSERT_NE(b, nullptr) << text;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  // Closes the result dialog and waits for the outcome.
  QString closeResult() {
    // Returns "title|text" so one comparison checks both the kind of result and its message.
    QDialog* d = resultDialog();
    if (!d) return "<no dialog>";
    const QString text = d->windowTitle() + "|" + dialogText(d, "pdvWhatsappResultText");
    click(d, "Fechar");
    // Closing runs the flow's `end`, which reports to `done`.
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
    return text;
  }
  Json body(const Json& request) { return Json::parse(request["body"].get<std::string>()); }
  // Snapshot of the sale tables; comparing before and after proves a send writes nothing to the
  // store.
  std::string tables() {
    std::string out;
    for (const char* t : {"sales", "fiscal_queue", "clients", "payments", "sale_items", "audit_log"})
      out += Json(store().database().query(std::string("SELECT * FROM ") + t + " ORDER BY rowid")).dump();
    return out;
  }

  erp_testing::OutboxTill till;
  std::optional<bool> result;
  std::optional<std::string> error;
};

TEST_F(WhatsappSendTest, ReceiptGoesToTheClientsNumberAfterConfirmation) {
  link();
  sale();
  const std::string before = tables();
  send(false, 1);
  QDialog* dialog = confirmation();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle().toStdString(), "WhatsApp — RECIBO NÃO FISCAL #1");
  auto* number = dialog->findChild<QLineEdit*>("whatsapp_number");
  auto* caption = dialog->findChild<QPlainTextEdit*>("whatsapp_caption");
  EXPECT_EQ(number->text(), "(11) 98765-4321");
  EXPECT_EQ(caption->toPlainText().toStdString(),
            "Olá! Segue seu recibo.\nRECIBO NÃO FISCAL #1. Não substitui DANFE, NFC-e nem autorização da SEFAZ.");
  EXPECT_TRUE(dialog->findChild<QCheckBox*>("whatsapp_checked")->isChecked());

  // A bad number keeps the dialog open and sends nothing.
  testkit::typeInto(number, "(11) 1234");
  click(dialog, "Confirmar envio");
  ASSERT_NE(ui::pdvSnackBar(dialog), nullptr);
  EXPECT_EQ(ui::pdvSnackBar(dialog)->text(), "Número inválido. Confira DDD e dígitos.");
  EXPECT_TRUE(dialog->isVisible());
  // Unticking the box disables the send.
  dialog->findChild<QCheckBox*>("whatsapp_checked")->setChecked(false);
  EXPECT_FALSE(testkit::buttonByText(dialog, "Confirmar envio")->isEnabled());
  dialog->findChild<QCheckBox*>("whatsapp_checked")->setChecked(true);

  testkit::typeInto(number, "(11) 98765-4321");
  caption->setPlainText("Seu recibo, Ana.");
  click(dialog, "Confirmar envio");
  // 5511987654321 is 55, area code 11 and the 9-digit number 987654321: 13 digits.
  EXPECT_EQ(closeResult(),
            "Aceito pelo provedor WhatsApp|Enviado para +5511987654321.\nID: wamid.fake.0001\nAcompanhe a entrega no "
            "histórico do WhatsApp no ERP.");
  EXPECT_EQ(result, true);

  const auto posts = requests(kSend);
  ASSERT_EQ(posts.size(), 1u);
  const Json message = body(posts[0]);
  EXPECT_EQ(message["empresa"], "EMPRESA_01");
  EXPECT_EQ(message["numero"], "5511987654321");
  EXPECT_EQ(message["fileName"], "recibo_nao_fiscal_1.pdf");
  EXPECT_EQ(message["mimetype"], "application/pdf");
  EXPECT_EQ(message["origem"], "sorvane_documento_manual");
  EXPECT_EQ(message["caption"], "Seu recibo, Ana.");
  const auto pdf = contract::base64Decode(message["media"].get<std::string>());
  ASSERT_TRUE(pdf.has_value());
  // 226.77 points is an 80 mm page: 80 / 25.4 × 72.
  EXPECT_NEAR(printing_testing::readPdf(*pdf).width, 226.77, 0.01);
  EXPECT_EQ(tables(), before);
}

TEST_F(WhatsappSendTest, ReceiptOnTheCompanysRollWidth) {
  link();
  sale();
  // 58 mm gives 58 / 25.4 × 72 = 164.41 points. "57" is not 58, so it falls back to 80 mm.
  for (const auto& [paper, width] : std::vector<std::pair<std::string, double>>{{"58", 164.41}, {"57", 226.77}}) {
    store().database().run("INSERT OR REPLACE INTO settings(key, value) VALUES ('company_paper_mm', ?)", {paper});
    result.reset();
    send(false, 1);
    QDialog* dialog = confirmation();
    ASSERT_NE(dialog, nullptr);
    click(dialog, "Confirmar envio");
    closeResult();
    const auto posts = requests(kSend);
    ASSERT_FALSE(posts.empty());
    const auto pdf = contract::base64Decode(body(posts.back())["media"].get<std::string>());
    EXPECT_NEAR(printing_testing::readPdf(pdf.value()).width, width, 0.01) << paper;
  }
}

TEST_F(WhatsappSendTest, DanfeOnlyWhenAuthorisedInProduction) {
  danfe_testing::EngineDocument production, homologation;
  {
    // Both NFC-e are authorised inside their own fiscal namespace, closed before the sends.
    testkit::FiscalNamespace ns;
    production = authorised(ns, 42, "producao");
    homologation = authorised(ns, 43, "homologacao");
  }
  ASSERT_FALSE(production.protocol.empty());
  ASSERT_FALSE(homologation.protocol.empty());
  link();
  queue(sale(), production, 1);
  // Two sales: number 1 queued as production, number 2 as homologation.
  queue(sale(), homologation, 2);

  send(true, 1);
  QDialog* dialog = confirmation();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle().toStdString(), "WhatsApp — DANFE NFC-e autorizada #1");
  EXPECT_TRUE(dialog->findChild<QPlainTextEdit*>("whatsapp_caption")
                  ->toPlainText()
                  .startsWith("Olá! Segue o DANFE NFC-e autorizado.\nDANFE NFC-e autorizada #1."));
  click(dialog, "Confirmar envio");
  EXPECT_TRUE(closeResult().startsWith("Aceito pelo provedor WhatsApp"));
  const auto posts = requests(kSend);
  ASSERT_EQ(posts.size(), 1u);
  const Json message = body(posts[0]);
  EXPECT_EQ(message["fileName"], "danfe_nfce_1.pdf");
  EXPECT_TRUE(message["caption"].get<std::string>().starts_with("Olá! Segue o DANFE NFC-e autorizado."));
  const std::string text =
      danfe_testing::layoutText(contract::base64Decode(message["media"].get<std::string>()).value());
  EXPECT_NE(text.find("PROTOCOLO: " + production.protocol), std::string::npos) << text;
  EXPECT_NE(text.find(production.key), std::string::npos) << text;

  // Homologation: refused before any dialog.
  result.reset();
  // Sale 2 was authorised only in homologation, so verify refuses it and `failed` gets the text.
  send(true, 2);
  ASSERT_TRUE(waitUntil([&] { return error.has_value(); }));
  EXPECT_EQ(*error, "NFC-e sem autorização fiscal válida em produção.");
  EXPECT_FALSE(result.has_value());
  // Either no confirmation dialog exists, or the earlier one is closed.
  EXPECT_TRUE(screen->findChildren<QDialog*>("pdvWhatsappConfirm").isEmpty() ||
              !screen->findChildren<QDialog*>("pdvWhatsappConfirm").first()->isVisible());
  EXPECT_EQ(requests(kSend).size(), 1u);
}

TEST_F(WhatsappSendTest, CancellingOrALostSaleSendsNothing) {
  link();
  sale();
  const std::string before = tables();
  // Cancelled: the producer never runs.
  int produced = 0;
  // Called directly with no `failed`, a counting producer and "11987654321" as the starting
  // number.
  PdvWhatsappService::sharePdf(
      screen.get(), services,
      [&produced] {
        ++produced;
        return std::string("%PDF-1.4 x");
      },
      "Resumo", "doc_1.pdf", "Documento #1", [this](bool ok) { result = ok; }, {}, "11987654321");
  QDialog* dialog = confirmation();
  ASSERT_NE(dialog, nullptr);
  click(dialog, "Cancelar");
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result, false);
  EXPECT_EQ(produced, 0);

  // The sale cancelled while the confirmation is open.
  result.reset();
  send(false, 1);
  dialog = confirmation();
  ASSERT_NE(dialog, nullptr);
  // The sale is cancelled after the dialog opened. The producer's document() checks it again and
  // throws before anything is posted.
  store().database().run("UPDATE sales SET status = 'cancelada' WHERE number = 1");
  click(dialog, "Confirmar envio");
  // Refused before anything left: said as certain.
  EXPECT_EQ(closeResult(), "Documento não enviado|Venda não concluída ou inexistente.\n\nNada foi enviado ao WhatsApp.");
  EXPECT_EQ(result, false);
  // Restored so the snapshot comparison covers the rest of the store.
  store().database().run("UPDATE sales SET status = 'concluida' WHERE number = 1");
  EXPECT_EQ(tables(), before);

  // A screen no longer shown: false, no dialog.
  result.reset();
  // A hidden screen stops the flow after verification: done(false) and no dialog.
  screen->hide();
  send(false, 1);
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result, false);
  EXPECT_TRUE(requests(kSend).empty());
}

// A failure once the document's request has left may hide a send: the dialog asks to look
// in the ERP first. A refusal decided before (no link, the gateway status refused) says
// plainly that nothing was sent.
TEST_F(WhatsappSendTest, FailuresSayWhetherTheDocumentLeft) {
  Json scenario = erp_testing::linkScenario();
  // In this scenario the fake answers the send without an acceptance, after the request has left,
  // which makes the outcome uncertain.
  scenario["whatsapp"] = {{"send", {{"ok", "true"}}}};
  link(scenario);
  sale();
  auto attempt = [&] {
    result.reset();
    send(false, 1);
    QDialog* dialog = confirmation();
    if (!dialog) return QString("<no confirmation>");
    click(dialog, "Confirmar envio");
    return closeResult();
  };
  EXPECT_EQ(attempt(),
            "Envio não confirmado|Falha ou resposta incerta: O provedor WhatsApp não confirmou o "
            "aceite.\n\nConfira o histórico do ERP antes de repetir para evitar envio duplicado.");
  EXPECT_EQ(result, false);
  EXPECT_EQ(requests(kSend).size(), 1u);

  // With the broken profile, the fake refuses the gateway status, which happens before the
  // document is posted.
  scenario["profile"] = "broken";  // the gateway status is refused
  startFake(scenario);
  const QString refused = attempt();
  EXPECT_TRUE(refused.startsWith("Documento não enviado|")) << refused.toStdString();
  EXPECT_TRUE(refused.endsWith("\n\nNada foi enviado ao WhatsApp.")) << refused.toStdString();
  EXPECT_EQ(result, false);
  // The link undone while the confirmation is open: refused when confirmed.
  result.reset();
  send(false, 1);
  QDialog* dialog = confirmation();
  ASSERT_NE(dialog, nullptr);
  // The link is removed while the dialog is open. deliver's own client then finds no link when the
  // operator confirms.
  store().database().run("DELETE FROM erp_link");
  click(dialog, "Confirmar envio");
  EXPECT_EQ(closeResult(), "Documento não enviado|Vincule o PDV ao ERP para WhatsApp.\n\nNada foi enviado ao WhatsApp.");
  EXPECT_EQ(result, false);
  // No link from the start: refused at once, no number or caption asked.
  result.reset();
  // Without a link the first hop reports linked false, and the closing dialog opens directly with
  // no confirmation.
  send(false, 1);
  EXPECT_EQ(closeResult(), "Documento não enviado|Vincule o PDV ao ERP para WhatsApp.\n\nNada foi enviado ao WhatsApp.");
  EXPECT_EQ(result, false);
  for (QDialog* d : screen->findChildren<QDialog*>("pdvWhatsappConfirm")) EXPECT_FALSE(d->isVisible());
  EXPECT_TRUE(requests(kSend).empty());
}

TEST_F(WhatsappSendTest, CaptionOf900CharactersOpensTheDialogAnd901Fail) {
  link();
  // Here the rendered caption is the summary alone, as the exact 900 count below shows. 901
  // characters exceed kMaxCaption.
  auto share = [&](int length) {
    PdvWhatsappService::sharePdf(
        screen.get(), services, [] { return std::string("%PDF-1.4 x"); }, std::string(length, 'm'), "doc.pdf",
        "Documento", [this](bool ok) { result = ok; }, [this](const std::string& e) { error = e; });
  };
  share(901);
  ASSERT_TRUE(waitUntil([&] { return error.has_value(); }));
  EXPECT_EQ(*error, "Mensagem padrão maior que o limite deste envio. Ajuste em WhatsApp ERP > Mensagens padrão.");
  EXPECT_FALSE(result.has_value());
  share(900);
  QDialog* dialog = confirmation();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QPlainTextEdit*>("whatsapp_caption")->toPlainText().size(), 900);
  // The field takes no more.
  dialog->findChild<QPlainTextEdit*>("whatsapp_caption")->appendPlainText("mais");
  EXPECT_EQ(dialog->findChild<QPlainTextEdit*>("whatsapp_caption")->toPlainText().size(), 900);
  click(dialog, "Cancelar");
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  // Nothing was posted, neither for the 901 refusal nor after Cancelar.
  EXPECT_TRUE(requests(kSend).empty());
}

}  // namespace
}  // namespace velmora
