// The NF-e 55 documents page over a ledger written by the test: the filter from the
// keyboard, the search, the cards' lines and buttons per state and right, the busy flag
// during an action, the cancellation dialog's refusals before any engine run, "Retomar
// emissão", the key copied, the billing dialog opened, and tab 25 of the workspace.
#include "app/nfe55/pdv_nfe55_documents_page.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/erp/whatsapp_testing.h"
#include "app/nfe55/nfe55_billing_testing.h"
#include "app/nfe55/pdv_nfe55_billing_dialog.h"
#include "app/nfe55/pdv_nfe55_documents_model.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "app/printing/pdv_print_port.h"
#include "app/shell/app_entry_points.h"
#include "app/ui/page_testing.h"
#include "app/ui/pdv_feedback.h"

namespace velmora {
namespace {

namespace bt = nfe55_billing_testing;
using Action = PdvNfe55DocumentsPage::Action;
using testkit::waitUntil;

std::string keyOf(int numero) {
  std::string n = std::to_string(numero);
  while (n.size() < 9) n = "0" + n;
  return "35260111222333000181" "55" "001" + n + "1" "00000005" "1";
}

class Nfe55DocumentsPageTest : public whatsapp_testing::WhatsappScreenTest {
 protected:
  // A ledger row of `state` and `numero`, with its own quote and key.
  Json add(const std::string& state, int numero, const std::function<void(Json&)>& edit = {}) {
    Json r = bt::row();
    r["state"] = state;
    r["numero"] = numero;
    r["quote_id"] = "q-" + std::to_string(numero);
    r["access_key"] = keyOf(numero);
    r["updated_at"] = "2026-01-31T13:00:" + std::to_string(10 + numero) + ".000Z";
    if (edit) edit(r);
    bt::insert(store(), r);
    return r;
  }
  PdvNfe55DocumentsPage* open(bool mayCancel, std::set<std::string> rights = {}) {
    contexts.push_back(std::make_unique<ui::TestPageContext>(admin, std::move(rights)));
    ui::TestPageContext& context = *contexts.back();
    context.setDialogOwner(screen.get());
    auto* page = new PdvNfe55DocumentsPage(context, services, appNfe55EntryPoints(services), admin, mayCancel,
                                           screen.get());
    page->resize(1024, 700);
    page->show();
    // The list's area is made when the read ends and put in place after it: wait for both.
    EXPECT_TRUE(waitUntil([&] {
      auto* area = page->findChild<QWidget*>("pdvNfe55DocumentsArea");
      return page->loads() > 0 && !page->busy() && area && area->isVisible();
    }));
    return page;
  }
  static const Nfe55DocumentCard* card(PdvNfe55DocumentsPage* page, const std::string& numero) {
    auto& model = page->model();
    for (int i = 0; i < model.rowCount(); ++i)
      if (model.at(i)->numero == numero) return model.at(i);
    return nullptr;
  }
  static std::vector<std::string> shown(PdvNfe55DocumentsPage* page) {
    std::vector<std::string> out;
    for (int i = 0; i < page->model().rowCount(); ++i) out.push_back(page->model().at(i)->numero);
    return out;
  }
  // "text" for an enabled button, "(text)" for a disabled one.
  static std::vector<std::string> buttonsOf(PdvNfe55DocumentsPage* page, const Nfe55DocumentCard& c) {
    std::vector<std::string> out;
    for (const auto& b : page->buttons(c))
      out.push_back(b.enabled ? b.text.toStdString() : "(" + b.text.toStdString() + ")");
    return out;
  }
  QDialog* dialogNamed(const char* name) { return waitForDialog(screen.get(), name); }
  // The message dialog's text, after which it is closed with "Entendi".
  QString takeMessage() {
    QDialog* d = dialogNamed("pdvNfe55Message");
    if (!d) return {};
    const QString text = dialogText(d, "pdvNfe55MessageText");
    d->findChild<QPushButton*>("pdvNfe55MessageClose")->click();
    return text;
  }

  void SetUp() override {
    WhatsappScreenTest::SetUp();
    printer = &sink;
  }

  std::vector<std::unique_ptr<ui::TestPageContext>> contexts;  // each page keeps its own
  PdvPrintSink sink{std::nullopt};
};

TEST_F(Nfe55DocumentsPageTest, StateFilterSearchAndCardLines) {
  add("autorizada", 9);
  add("pendente_consulta", 8);
  add("transmitindo", 7);
  add("cancelada", 6, [](Json& r) { r["cancel_protocol"] = "135260000000777"; });
  add("erro_preparacao", 5, [](Json& r) {
    r["access_key"] = "";
    r["last_error"] = "Certificado vencido";
  });
  Json req = bt::request();
  req["valores"]["total"] = 1234.5;
  add("autorizada", 4, [&](Json& r) { r["request_json"] = req.dump(); });
  auto* page = open(true);
  EXPECT_EQ(shown(page), (std::vector<std::string>{"9", "8", "7", "6", "5", "4"}));  // newest change first

  auto* filter = page->findChild<QComboBox*>("pdvNfe55DocumentsFilter");
  QStringList entries;
  for (int i = 0; i < filter->count(); ++i) entries << filter->itemText(i);
  EXPECT_EQ(entries, (QStringList{"Todas", "Autorizadas", "Canceladas", "Pendentes", "Cancelamento pendente"}));
  filter->setFocus();
  QTest::keyClick(filter, Qt::Key_Down);
  QTest::keyClick(filter, Qt::Key_Down);
  QTest::keyClick(filter, Qt::Key_Down);  // "Pendentes"
  EXPECT_EQ(shown(page), std::vector<std::string>{"8"});
  QTest::keyClick(filter, Qt::Key_Down);  // "Cancelamento pendente": none
  EXPECT_TRUE(shown(page).empty());
  QLabel* empty = page->emptyText();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->text(), "Nenhuma NF-e 55 neste filtro.");
  QTest::keyClick(filter, Qt::Key_Home);
  EXPECT_EQ(shown(page).size(), 6u);
  EXPECT_FALSE(empty->isVisible());

  const Nfe55DocumentCard* transmitting = card(page, "7");
  EXPECT_EQ(nfe55_documents::statusLabel(transmitting->stateWord), "Situacao: transmitindo");
  EXPECT_EQ(card(page, "4")->value, "Valor: R$ 1234.50");
  EXPECT_EQ(card(page, "6")->cancelProtocol, "135260000000777");

  auto* search = page->findChild<QLineEdit*>("pdvNfe55DocumentsSearch");
  EXPECT_EQ(search->placeholderText(), "Numero, destinatario ou chave");
  search->setFocus();
  QTest::keyClicks(search, " CANCELADA ");
  EXPECT_EQ(shown(page), std::vector<std::string>{"6"});
  search->clear();
  QTest::keyClicks(search, keyOf(8).substr(20, 24).c_str());
  EXPECT_EQ(shown(page), std::vector<std::string>{"8"});
  EXPECT_EQ(page->loads(), 1);  // typing never reads again
}

TEST_F(Nfe55DocumentsPageTest, ButtonsFollowTheStateAndTheRights) {
  add("autorizada", 9);
  add("reservada", 8, [](Json& r) {
    r["access_key"] = "";
    r["updated_at"] = "2025-01-01T00:00:00.000Z";  // long before the services' clock
  });
  add("erro_preparacao", 7, [](Json& r) { r["access_key"] = ""; });
  add("pendente_consulta", 6);
  add("cancelada", 5);
  add("autorizada", 4, [](Json& r) { r["ambiente"] = "homologacao"; });
  add("assinada_sem_envio", 3);
  const std::vector<std::string> disabledPrint = {"(Reimprimir DANFE)", "(WhatsApp)"};
  auto* page = open(true, {"fiscal.emit"});
  EXPECT_EQ(buttonsOf(page, *card(page, "9")),
            (std::vector<std::string>{"Gerar boletos", "Reimprimir DANFE", "WhatsApp", "Copiar chave", "Consultar SEFAZ",
                                      "Cancelar NF-e"}));
  EXPECT_EQ(buttonsOf(page, *card(page, "4")),  // homologation: no billing
            (std::vector<std::string>{"Reimprimir DANFE", "WhatsApp", "Copiar chave", "Consultar SEFAZ",
                                      "Cancelar NF-e"}));
  EXPECT_EQ(buttonsOf(page, *card(page, "8")),
            (std::vector<std::string>{"(Reimprimir DANFE)", "(WhatsApp)", "(Copiar chave)", "(Consultar SEFAZ)",
                                      "Retomar emissão"}));
  EXPECT_EQ(buttonsOf(page, *card(page, "7")),
            (std::vector<std::string>{"(Reimprimir DANFE)", "(WhatsApp)", "(Copiar chave)", "(Consultar SEFAZ)",
                                      "Retomar emissão"}));
  EXPECT_EQ(buttonsOf(page, *card(page, "6")),  // pending: consulted again, sent once more on a 217
            (std::vector<std::string>{"(Reimprimir DANFE)", "(WhatsApp)", "Copiar chave", "Consultar SEFAZ",
                                      "Retomar emissão"}));
  EXPECT_EQ(buttonsOf(page, *card(page, "5")),
            (std::vector<std::string>{"(Reimprimir DANFE)", "(WhatsApp)", "Copiar chave", "Consultar SEFAZ"}));
  EXPECT_EQ(buttonsOf(page, *card(page, "3")),
            (std::vector<std::string>{"(Reimprimir DANFE)", "(WhatsApp)", "Copiar chave", "Consultar SEFAZ",
                                      "Retomar emissão"}));

  // Without fiscal.cancel or fiscal.emit: no cancellation, no resumption.
  auto* plain = open(false);
  EXPECT_EQ(buttonsOf(plain, *card(plain, "9")).back(), "Consultar SEFAZ");
  EXPECT_EQ(buttonsOf(plain, *card(plain, "7")).back(), "(Consultar SEFAZ)");
}

TEST_F(Nfe55DocumentsPageTest, AnActionKeepsThePageBusyAndItsFailureShowsInTheMessage) {
  add("autorizada", 9);
  auto* page = open(true);
  const Nfe55DocumentCard row = *card(page, "9");
  page->act(row, Action::Consult);
  // While it runs only the key can be copied, and the refresh waits.
  EXPECT_TRUE(page->busy());
  EXPECT_EQ(buttonsOf(page, row), (std::vector<std::string>{"(Gerar boletos)", "(Reimprimir DANFE)", "(WhatsApp)",
                                                            "Copiar chave", "(Consultar SEFAZ)", "(Cancelar NF-e)"}));
  EXPECT_FALSE(page->findChild<QToolButton*>("pdvNfe55DocumentsRefresh")->isEnabled());
  page->act(row, Action::CopyKey);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), keyOf(9));
  ASSERT_TRUE(ui::pdvSnackBar(page));
  EXPECT_EQ(ui::pdvSnackBar(page)->text(), "Chave copiada");
  page->act(row, Action::Reprint);  // dropped while busy
  // No issuer profile here: the service's refusal, after the prefix.
  const QString text = takeMessage();
  EXPECT_TRUE(text.startsWith("Operacao nao concluida: ")) << text.toStdString();
  EXPECT_TRUE(waitUntil([&] { return !page->busy() && page->loads() == 2; }));
  EXPECT_TRUE(sink.asked().empty());
}

TEST_F(Nfe55DocumentsPageTest, CancellationJustificationIsCheckedBeforeAnyRequest) {
  add("autorizada", 9);
  auto* page = open(true);
  struct Case {
    const char* typed;
    const char* message;  // nullptr: "Voltar", nothing shown
  };
  const std::vector<Case> cases = {
      {"  Cliente desist  ", "Operacao nao concluida: Informe justificativa de 15 a 255 caracteres."},
      {nullptr, nullptr},
  };
  int loads = page->loads();
  for (const Case& c : cases) {
    page->act(*card(page, "9"), Action::Cancel);
    QDialog* dialog = dialogNamed("pdvNfe55CancelDialog");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialogText(dialog, "pdvNfe55CancelNumber"), QString::fromUtf8("NF-e nº 9 | Serie 1"));
    EXPECT_EQ(dialogText(dialog, "pdvNfe55CancelKey"), QString::fromStdString("Chave: " + keyOf(9)));
    if (c.typed) {
      QTest::keyClicks(dialog->findChild<QPlainTextEdit*>("pdvNfe55CancelReason"), c.typed);
      dialog->findChild<QPushButton*>("pdvNfe55CancelSend")->click();
      EXPECT_EQ(takeMessage(), c.message);
    } else {
      dialog->findChild<QPushButton*>("pdvNfe55CancelBack")->click();
    }
    EXPECT_TRUE(waitUntil([&] { return !page->busy() && page->loads() == loads + 1; }));
    loads = page->loads();
  }
  EXPECT_EQ(card(page, "9")->stateWord, "autorizada");  // nothing sent

  // The field takes at most 255 characters.
  page->act(*card(page, "9"), Action::Cancel);
  QDialog* dialog = dialogNamed("pdvNfe55CancelDialog");
  ASSERT_TRUE(dialog);
  auto* reason = dialog->findChild<QPlainTextEdit*>("pdvNfe55CancelReason");
  reason->setPlainText(QString(300, QChar(u'ç')));
  EXPECT_EQ(reason->toPlainText().size(), 255);
  dialog->findChild<QPushButton*>("pdvNfe55CancelBack")->click();

  // Without fiscal.cancel the action is refused by the page.
  auto* plain = open(false);
  plain->act(*card(plain, "9"), Action::Cancel);
  EXPECT_EQ(takeMessage(), "Operacao nao concluida: Operador sem permissao fiscal.");
}

TEST_F(Nfe55DocumentsPageTest, ResumptionAndBillingRunFromTheCard) {
  add("erro_preparacao", 7, [](Json& r) { r["access_key"] = ""; });
  add("autorizada", 9);
  auto* page = open(true, {"fiscal.emit"});
  page->act(*card(page, "7"), Action::Resume);
  EXPECT_TRUE(page->busy());
  const QString text = takeMessage();  // no issuer profile: the service's refusal
  EXPECT_EQ(text, "Operacao nao concluida: Perfil fiscal do emitente ausente.");
  EXPECT_TRUE(waitUntil([&] { return !page->busy() && page->loads() == 2; }));

  page->act(*card(page, "9"), Action::Billing);
  PdvNfe55BillingDialog* billing = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (billing = static_cast<PdvNfe55BillingDialog*>(page->findChild<QDialog*>("pdvNfe55BillingDialog"))) != nullptr; }));
  EXPECT_TRUE(page->busy());  // until the billing dialog closes
  EXPECT_TRUE(waitUntil([&] { return !billing->busy(); }));
  EXPECT_EQ(billing->message(), "Vincule o PDV ao ERP para consultar o Financeiro.");
  billing->findChild<QPushButton*>("pdvNfe55BillingClose")->click();
  EXPECT_TRUE(waitUntil([&] { return !page->busy() && page->loads() == 3; }));
}

// The page's first read shows the newest cards at once, still loading (busy: the buttons
// but "Copiar chave" greyed), and the whole list after them; "Nenhuma NF-e 55 neste filtro."
// waits for the whole list.
TEST_F(Nfe55DocumentsPageTest, TheFirstOpenShowsTheNewestCardsFirstThenTheWholeList) {
  for (int numero = 1; numero <= 75; ++numero)
    add("autorizada", numero, [&](Json& r) {
      const int minute = numero / 2;
      r["updated_at"] = "2026-01-31T13:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":" +
                        std::to_string(10 + numero % 2) + ".000Z";
    });
  contexts.push_back(std::make_unique<ui::TestPageContext>(admin, std::set<std::string>{}));
  auto* page = new PdvNfe55DocumentsPage(*contexts.back(), services, appNfe55EntryPoints(services), admin, true,
                                         screen.get());
  struct Reset {
    size_t loaded;
    int shown;
    bool busy;
    bool emptyTextShown;
  };
  std::vector<Reset> resets;
  QObject::connect(&page->model(), &QAbstractItemModel::modelReset, [&] {
    resets.push_back({page->model().loaded(), page->model().rowCount(), page->busy(),
                      page->emptyText() && !page->emptyText()->isHidden()});
  });
  auto run = [&] {
    page->resize(1024, 700);
    page->show();
    ASSERT_TRUE(waitUntil([&] { return page->loads() == 1 && !page->busy(); }));
    ASSERT_EQ(resets.size(), 2u);
    // The newest 60, none of them the one searched for.
    EXPECT_EQ(resets[0].loaded, 60u);
    EXPECT_EQ(resets[0].shown, 0);
    EXPECT_TRUE(resets[0].busy);
    // Their list said nothing of an empty filter.
    EXPECT_EQ(resets[1].loaded, 75u);
    EXPECT_FALSE(resets[1].emptyTextShown);
    EXPECT_EQ(shown(page), std::vector<std::string>{"2"});
  };
  page->setSearch(QString::fromStdString(keyOf(2)));
  run();
  // Without the search: every card, the newest first.
  page->setSearch({});
  ASSERT_EQ(page->model().rowCount(), 75);
  EXPECT_EQ(page->model().at(0)->numero, "75");
}

// A recipient's name and the authority's text stored with line breaks: the card draws
// each on its one line, as it draws them with a space in place of each break.
TEST_F(Nfe55DocumentsPageTest, ALineBreakInACardsTextIsDrawnAsASpace) {
  auto cards = [&](const std::string& name, const std::string& error) {
    PdvNfe55IssueService(store()).ensure();
    store().database().run("DELETE FROM pdv_nfe55_ledger");
    Json request = bt::request();
    request["destinatario"]["nome"] = name;
    add("pendente_consulta", 8, [&](Json& r) {
      r["request_json"] = request.dump();
      r["last_error"] = error;
    });
    auto* page = open(true);
    const QImage image = page->list()->viewport()->grab().toImage();
    delete page;
    return image;
  };
  const QImage spaced = cards("Maria da Silva Comercio", "Rejeicao: falha no schema XML");
  EXPECT_EQ(cards("Maria\nda Silva\r\nComercio", "Rejeicao:\nfalha no\rschema XML"), spaced);
  EXPECT_NE(cards("Maria da Silva Comercial", "Rejeicao: falha no schema XML"), spaced);  // the text is drawn
}

TEST_F(Nfe55DocumentsPageTest, ALoadThatFailsKeepsTheRowsShown) {
  add("autorizada", 9);
  auto* page = open(true);
  store().database().exec("ALTER TABLE pdv_nfe55_ledger RENAME TO pdv_nfe55_ledger_antigo");
  store().database().exec("CREATE TABLE pdv_nfe55_ledger (x TEXT)");
  page->findChild<QToolButton*>("pdvNfe55DocumentsRefresh")->click();
  EXPECT_TRUE(waitUntil([&] { return !page->busy() && page->loads() == 2; }));
  EXPECT_FALSE(page->loadError().isEmpty());
  EXPECT_TRUE(page->findChild<QLabel*>("pdvNfe55DocumentsError")->isVisible());
  EXPECT_EQ(shown(page), std::vector<std::string>{"9"});
}

}  // namespace
}  // namespace velmora
