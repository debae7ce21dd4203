// The cash tab in a window of its own: opening and movements with their vouchers in the
// print sink (and a failing printer), the store's refusals in the status message, the
// permissions of the buttons and the blind closing with its stored differences.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "app/common/app_error.h"
#include "app/common/background_job.h"
#include "app/common/pdv_payment_methods.h"
#include "app/printing/pdv_print_port.h"
#include "app/printing/pdv_qt_print_port.h"
#include "app/printing/printing_testing.h"
#include "app/sale/pdv_blind_cash_dialog.h"
#include "app/sale/pdv_cash_page.h"
#include "app/ui/page_testing.h"
#include "app/ui/pdv_feedback.h"
#include "app/shell/shell_testing.h"
#include "app/store/cash_store.h"
#include "app/store/operator_store.h"

using namespace velmora;
using namespace velmora::ui;
using namespace velmora::shell_testing;
using velmora::testkit::waitUntil;

namespace {

// A printer that fails every job.
class BrokenPrinter final : public PdvPrintPort {
 public:
  // Accepts every job at its requested target, so the failure happens only at send time.
  std::optional<PdfPrintTarget> choose(const PdfPrintJob& job) override {
    return PdfPrintTarget{job.requested, {}, {}};
  }
  void send(const PdfPrintJob&, const PdfPrintTarget&, const std::string&) override {
    // The message thrown here is the text the tests expect in the snack bars and in the closing
    // question.
    throwState("Impressora desligada.");
  }
};

// Brasília time of a stored UTC time, worked out here on its own.
std::string brasiliaOf(const std::string& iso) {
  TimePoint t;
  EXPECT_TRUE(parseIsoUtc(iso, t));
  // Brasília taken as a fixed UTC-3: the seconds are shifted by three hours, then gmtime_r reads
  // the shifted value as UTC fields.
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count() - 3 * 3600;
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  // Day/month/year and the time with seconds, the form the opening report is expected to carry.
  std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &parts);
  return text;
}

// The page in a window of its own, over a test page context of the administrator.
struct CashWindow {
  // The page gets no lent parts, so each history place is a hidden placeholder. The dialog owner
  // is set after the page is built; dialogs opened later use the window, which is where openDialog
  // looks for them.
  CashWindow(AppServices& services, const std::string& op, std::set<std::string> rights)
      : context(op, std::move(rights)) {
    auto* layout = new QVBoxLayout(&window);
    page = new sale_ui::PdvCashPage(context, services.store(), services.integrationModes(), services.printPorts());
    layout->addWidget(page);
    context.setDialogOwner(&window);
  }
  TestPageContext& state() { return context; }

  // The context outlives the window and the page in it.
  TestPageContext context;
  QWidget window;
  sale_ui::PdvCashPage* page = nullptr;
};

class CashTabTest : public ShellTest {
 protected:
  CashTabTest() : ShellTest(companyWindow(), StorePlace::Window) {}
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(kWindowCnpj);
    // A name with accents, which the opening report prints in upper case as "AÇAÍ BOM".
    store().database().run("UPDATE company SET name='Açaí Bom'");
    admin = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
  }
  // By default all five rights the page checks; a test passes a smaller set to check the gating.
  std::unique_ptr<CashWindow> open(std::set<std::string> rights = {"cash.open", "cash.supply", "cash.withdraw",
                                                                    "cash.close", "sales.history"}) {
    auto w = std::make_unique<CashWindow>(services, admin, std::move(rights));
    EXPECT_TRUE(showActive(&w->window, QSize(1366, 768)));
    // Waits until the session query has built its area, with either the open button or the close
    // button.
    EXPECT_TRUE(waitUntil([&] { return sessionShown(*w); }));
    return w;
  }
  static bool sessionShown(CashWindow& w) {
    return w.page->findChild<QPushButton*>("pdvCashOpen") || w.page->findChild<QPushButton*>("pdvCashClose");
  }
  static QPushButton* button(CashWindow& w, const char* name) { return w.page->findChild<QPushButton*>(name); }
  // Presses `name` once the page shows it, fills the dialog `title` and presses `confirm`.
  bool prompt(CashWindow& w, const char* name, const QString& title, const QStringList& texts,
              const QString& confirm = QStringLiteral("Salvar")) {
    // Returns false if the button never shows, the dialog never opens or the confirm button is
    // missing, so callers see a silent failure as an unchanged message.
    if (!waitUntil([&] { return button(w, name) != nullptr; })) return false;
    button(w, name)->click();
    if (!waitUntil([&] { return openDialog(&w.window, title) != nullptr; })) return false;
    QDialog* d = openDialog(&w.window, title);
    auto edits = d->findChildren<QLineEdit*>();
    // Fills as many fields as both lists have; extra texts or fields are left alone.
    for (int i = 0; i < texts.size() && i < edits.size(); ++i) edits[i]->setText(texts[i]);
    QPushButton* b = testkit::buttonByText(d, confirm);
    if (!b) return false;
    b->click();
    return true;
  }
  // Waits for the status message to change from what it was before the action.
  QString messageAfter(CashWindow& w, const std::function<void()>& action) {
    // Cleared first so that any new message counts. If nothing is set before the wait ends, the
    // empty message is returned.
    w.state().setMessage(QString());
    action();
    waitUntil([&] { return !w.state().message().isEmpty(); });
    return w.state().message();
  }
  int count(const std::string& sql) { return store().database().queryValue(sql).get<int>(); }

  std::string admin;
  // An 80 by 297 mm page format with zero margins.
  PdvPrintSink sink{pdf::PageFormat{pdf::mm(80), pdf::mm(297), 0, 0, 0, 0}};
};

}  // namespace

TEST_F(CashTabTest, OpeningStoresTheSessionThenPrintsItsReport) {
  // The print port is swapped before the window is built; the page makes a port for each job, so
  // later swaps affect later jobs.
  printer = &sink;
  auto w = open();
  EXPECT_TRUE(button(*w, "pdvCashOpen")->isEnabled());
  EXPECT_TRUE(w->page->findChild<QLabel*>("pdvCashNone"));

  // The store refuses a negative float: nothing opens and nothing prints.
  EXPECT_EQ(messageAfter(*w, [&] { prompt(*w, "pdvCashOpen", "Abrir caixa", {"-100,00"}); }),
            "Erro: Valor de abertura inválido.");
  // The refused open stores no session, and no print is even requested: asked() stays empty.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cash_sessions"), 0);
  EXPECT_TRUE(sink.asked().empty());

  EXPECT_EQ(messageAfter(*w, [&] { prompt(*w, "pdvCashOpen", "Abrir caixa", {"0,00"}); }),
            "Operação salva no banco local.");
  const Json cash = CashStore(store()).currentCash().value();
  // The report is read, laid out and sent off the UI thread after the store answered.
  ASSERT_TRUE(waitUntil([&] { return sink.printed().size() == 1; }));
  EXPECT_EQ(sink.printed()[0].name, "RELATORIO_DE_ABERTURA_DE_CAIXA_" + cash["id"].get<std::string>());
  const auto pdf = printing_testing::readPdf(sink.printed()[0].bytes);
  EXPECT_EQ(pdf.pages, 1);
  // 226.77 points is the sink's 80 mm width: 80 / 25.4 × 72.
  EXPECT_NEAR(pdf.width, 226.77, 0.01);
  EXPECT_NEAR(pdf.height, 354.33, 0.01);
  EXPECT_NE(pdf.fonts.find("Helvetica-Bold"), std::string::npos);
  EXPECT_EQ(pdf.fonts.find(" yes "), std::string::npos) << pdf.fonts;
  // The upper-cased company name, the title, the R$ 0,00 float and the opening time in Brasília
  // time must all appear in the report's text.
  for (const std::string& piece : {std::string("AÇAÍ BOM"), std::string("RELATORIO DE ABERTURA DE CAIXA"),
                                   std::string("R$ 0,00"), brasiliaOf(cash["opened_at"].get<std::string>())})
    EXPECT_NE(pdf.text.find(piece), std::string::npos) << piece << "\n" << pdf.text;

  // The page now shows the open session.
  ASSERT_TRUE(waitUntil([&] { return button(*w, "pdvCashClose") != nullptr; }));
  EXPECT_EQ(w->page->findChild<QLabel*>("pdvCashStart")->text(), "Fundo inicial: R$ 0,00");
  EXPECT_TRUE(w->page->findChild<QLabel*>("pdvCashOpenedAt")->text().startsWith("Aberto em: "));
}

TEST_F(CashTabTest, UnreadableFloatOpensAtZeroAndAFailedReportOnlyWarns) {
  BrokenPrinter broken;
  printer = &broken;
  auto w = open();
  EXPECT_EQ(messageAfter(*w, [&] { prompt(*w, "pdvCashOpen", "Abrir caixa", {"abc"}); }),
            "Operação salva no banco local.");
  // "abc" has no readable amount, so the session opens with 0 start cents and no error.
  EXPECT_EQ(CashStore(store()).currentCash().value()["start_cents"], 0);
  // The session is stored even though the report failed; the failure only shows as a snack bar.
  ASSERT_TRUE(waitUntil([&] { return pdvSnackBar(&w->window) && pdvSnackBar(&w->window)->isVisible(); }));
  EXPECT_EQ(pdvSnackBar(&w->window)->text(),
            "Caixa aberto e salvo; impressao do relatorio pendente: Impressora desligada.");
}

TEST_F(CashTabTest, MovementsAreStoredBeforeTheirVoucherAndRefusalsStoreNothing) {
  // 10000 cents is a R$ 100,00 float, which the R$ 200,00 withdrawal below exceeds.
  CashStore(store()).openCash(admin, 10000);
  printer = &sink;
  auto w = open();

  struct Refusal {
    const char* button;
    QString title;
    QStringList texts;
    QString message;
  };
  const std::vector<Refusal> refusals = {
      {"pdvCashWithdraw", "Registrar sangria", {"10,00", "abcd"}, "Erro: Movimentacao de caixa invalida."},
      {"pdvCashSupply", "Registrar suprimento", {"-5,00", "Troco extra"}, "Erro: Movimentacao de caixa invalida."},
      {"pdvCashWithdraw",
       "Registrar sangria",
       {"200,00", "Depósito"},
       "Erro: Sangria maior que dinheiro disponivel no caixa."},
  };
  // Each refusal must reach the status message as "Erro: ..."; taken together, they leave no
  // movement stored and no print requested.
  for (const auto& r : refusals)
    EXPECT_EQ(messageAfter(*w, [&] { prompt(*w, r.button, r.title, r.texts); }), r.message) << r.title.toStdString();
  EXPECT_EQ(count("SELECT COUNT(*) FROM cash_movements"), 0);
  EXPECT_TRUE(sink.asked().empty());

  EXPECT_EQ(messageAfter(*w,
                         [&] {
                           // The spaces around the reason are dropped before storage; 25,50
                           // becomes 2550 cents.
                           prompt(*w, "pdvCashSupply", "Registrar suprimento", {"25,50", " Troco do banco "});
                         }),
            "Operação salva no banco local.");
  const Json movement = store().database().queryOne("SELECT * FROM cash_movements").value();
  EXPECT_EQ(movement["amount_cents"], 2550);
  EXPECT_EQ(movement["reason"], "Troco do banco");
  ASSERT_TRUE(waitUntil([&] { return sink.printed().size() == 1; }));
  EXPECT_EQ(sink.printed()[0].name, "COMPROVANTE_DE_SUPRIMENTO_" + movement["id"].get<std::string>());
  const std::string text = printing_testing::readPdf(sink.printed()[0].bytes).text;
  // The voucher shows the amount in reais, the trimmed reason and the id of the open session.
  for (const std::string& piece : {std::string("R$ 25,50"), std::string("Troco do banco"),
                                   "Caixa: " + CashStore(store()).currentCash().value()["id"].get<std::string>()})
    EXPECT_NE(text.find(piece), std::string::npos) << piece;

  // A printer failure keeps the withdrawal and says so.
  BrokenPrinter broken;
  // The port is swapped mid-test: the page makes a port for each print, so the next voucher goes
  // to the broken printer.
  printer = &broken;
  EXPECT_EQ(messageAfter(*w,
                         [&] {
                           prompt(*w, "pdvCashWithdraw", "Registrar sangria", {"5,00", "Cofre"});
                         }),
            "Operação salva no banco local.");
  // The withdrawal is stored despite the failed voucher, exactly once with 500 cents.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cash_movements WHERE kind='sangria' AND amount_cents=500"), 1);
  ASSERT_TRUE(waitUntil([&] { return pdvSnackBar(&w->window) && pdvSnackBar(&w->window)->isVisible(); }));
  EXPECT_EQ(pdvSnackBar(&w->window)->text(), "Movimentacao gravada; impressao pendente: Impressora desligada.");
}

// Typed at once, by keyboard, into the fields that open with "0,00": what is typed replaces
// the zero, and the store keeps that amount. The blind closing's fields follow the same
// rule, also when a refusal sends the cursor back to one of them.
TEST_F(CashTabTest, AmountsTypedAtOnceReplaceTheStartingZero) {
  printer = &sink;
  auto w = open();
  // The dialog `title` opened by `name`, active, with the cursor in its first field.
  auto dialogBy = [&](const char* name, const QString& title) -> QDialog* {
    if (!waitUntil([&] { return button(*w, name) != nullptr; })) return nullptr;
    button(*w, name)->click();
    if (!waitUntil([&] {
          QDialog* d = openDialog(&w->window, title);
          return d && QApplication::activeWindow() == d && qobject_cast<QLineEdit*>(focused());
        }))
      return nullptr;
    return openDialog(&w->window, title);
  };
  auto type = typeEach;

  QDialog* opening = dialogBy("pdvCashOpen", "Abrir caixa");
  ASSERT_TRUE(opening);
  // The starting "0,00" is fully selected, so the first keys typed replace it instead of
  // appending.
  EXPECT_EQ(qobject_cast<QLineEdit*>(focused())->selectedText(), "0,00");
  EXPECT_EQ(messageAfter(*w,
                         [&] {
                           // "150" replaces the zero and is stored as 15000 cents.
                           type("150");
                           press(Qt::Key_Return);
                         }),
            "Operação salva no banco local.");
  EXPECT_EQ(CashStore(store()).currentCash().value()["start_cents"], 15000);

  struct Movement {
    const char* button;
    QString title;
    QString keys;  // the amount, Enter, the reason
    const char* kind;
    int64_t cents;
  };
  const std::vector<Movement> movements = {
      {"pdvCashSupply", "Registrar suprimento", "50\nTroco do banco", "suprimento", 5000},
      {"pdvCashWithdraw", "Registrar sangria", "20\nDeposito no banco", "sangria", 2000},
  };
  for (const Movement& m : movements) {
    ASSERT_TRUE(dialogBy(m.button, m.title)) << m.title.toStdString();
    EXPECT_EQ(messageAfter(*w,
                           [&] {
                             const QStringList parts = m.keys.split('\n');
                             type(parts[0]);
                             press(Qt::Key_Return);
                             type(parts[1]);
                             press(Qt::Key_Return);
                           }),
              "Operação salva no banco local.")
        << m.title.toStdString();
    // The most recent movement, by rowid, is checked after each round.
    const Json stored = store().database().queryOne("SELECT * FROM cash_movements ORDER BY rowid DESC LIMIT 1").value();
    EXPECT_EQ(stored["kind"], m.kind);
    EXPECT_EQ(stored["amount_cents"], m.cents) << m.title.toStdString();
  }

  // Blind closing: Enter walks the fields, each selected as the cursor comes in; the
  // refused count gets the cursor back with its text selected, and the next keys replace it.
  ASSERT_TRUE(waitUntil([&] { return button(*w, "pdvCashClose") != nullptr; }));
  button(*w, "pdvCashClose")->click();
  ASSERT_TRUE(waitUntil([&] {
    auto* d = w->window.findChild<sale_ui::PdvBlindCashDialog*>();
    // The blind dialog opens with the cursor in the cash field ("dinheiro").
    return d && QApplication::activeWindow() == d && focused() == d->field("dinheiro");
  }));
  auto* closing = w->window.findChild<sale_ui::PdvBlindCashDialog*>();
  const std::vector<std::string> keys = closing->keys();
  // "abc" is not a valid count; Enter still walks on, and each following field is entered with
  // "0,00" selected.
  type("abc");
  for (size_t i = 1; i < keys.size(); ++i) {
    press(Qt::Key_Return);
    EXPECT_EQ(focused(), closing->field(keys[i]));
    EXPECT_EQ(closing->field(keys[i])->selectedText(), "0,00") << keys[i];
  }
  // The invalid cash count keeps the dialog open and sends the cursor back with "abc" selected.
  press(Qt::Key_Return);  // in the last field: "Confirmar fechamento"
  ASSERT_TRUE(closing->isVisible());
  EXPECT_EQ(focused(), closing->field("dinheiro"));
  EXPECT_EQ(closing->field("dinheiro")->selectedText(), "abc");
  // "180" replaces "abc" (18000 cents). Tab moves to the second field, pix as the stored details
  // show, where "7" replaces the zero (700 cents).
  type("180");
  press(Qt::Key_Tab);
  type("7");
  // With n fields and the cursor in the second one, n-1 presses are needed: n-2 to reach the last
  // field and one to confirm.
  for (size_t i = 1; i < keys.size(); ++i) press(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return openDialog(&w->window, "Caixa fechado") != nullptr; }));
  // Dismissing the question skips the product list, and the closing still finishes with its
  // message.
  openDialog(&w->window, "Caixa fechado")->reject();
  ASSERT_TRUE(waitUntil([&] { return w->state().message().startsWith("Fechamento"); }));
  const Json session = store().database().queryOne("SELECT * FROM cash_sessions").value();
  EXPECT_EQ(session["closing_cents"], 18000);
  EXPECT_EQ(Json::parse(session["close_details_json"].get<std::string>())["pix"], 700);
}

TEST_F(CashTabTest, ButtonsFollowThePermissions) {
  CashStore(store()).openCash(admin, 0);
  // Only the withdrawal right: the other two session buttons are shown but disabled.
  auto w = open({"cash.withdraw"});
  EXPECT_FALSE(button(*w, "pdvCashSupply")->isEnabled());
  EXPECT_TRUE(button(*w, "pdvCashWithdraw")->isEnabled());
  EXPECT_FALSE(button(*w, "pdvCashClose")->isEnabled());
  // Without `sales.history` the audit's placeholder is not even created.
  EXPECT_FALSE(w->page->findChild<QWidget*>("pdvSlot_PdvItemRemovalReport"));  // without sales.history
}

// The places kept for panels still to come show nothing, least of all their names.
TEST_F(CashTabTest, PanelsNotYetBuiltShowNothing) {
  CashStore(store()).openCash(admin, 0);
  auto w = open();
  // Each placeholder exists but is hidden, and no visible label carries its name.
  for (const char* name : {"ClosedCashList", "PdvItemRemovalReport", "SorvaneSalesHistoryPanel"}) {
    auto* slot = w->page->findChild<QWidget*>(QStringLiteral("pdvSlot_") + name);
    ASSERT_TRUE(slot) << name;
    EXPECT_FALSE(slot->isVisible()) << name;
    for (QLabel* label : w->page->findChildren<QLabel*>())
      EXPECT_FALSE(label->isVisible() && label->text().contains(name)) << name;
  }
}

TEST_F(CashTabTest, BlindClosingShowsTheStoredDifferencesOnlyAfterTheClosing) {
  // Adds one method to the company catalog, which the blind dialog lists after the four built-ins.
  store().database().run("INSERT OR REPLACE INTO settings(key, value) VALUES ('company_payment_catalog', ?)",
                         {PdvPaymentMethods::create("Vale refeição", "10")});
  CashStore(store()).openCash(admin, 1000);
  printer = &sink;
  auto w = open();
  auto dialog = [&]() -> sale_ui::PdvBlindCashDialog* {
    button(*w, "pdvCashClose")->click();
    waitUntil([&] { return w->window.findChild<sale_ui::PdvBlindCashDialog*>() != nullptr; });
    return w->window.findChild<sale_ui::PdvBlindCashDialog*>();
  };
  auto* d = dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->keys().size(), 5u);  // the four built-ins and the catalog's method
  // No products job was lent, so the dialog's print button is disabled.
  EXPECT_FALSE(d->printButton()->isEnabled());
  // Bad counts keep the dialog open and store nothing.
  for (const QString bad : {"-1", "abc"}) {
    d->field("pix")->setText(bad);
    d->confirmButton()->click();
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->fieldError("pix")->isVisible());
    EXPECT_EQ(d->fieldError("pix")->text(), "Informe valor válido");
  }
  // Cancelling stores nothing; the session is still open afterwards.
  d->reject();
  ASSERT_TRUE(waitUntil([&] { return w->window.findChild<sale_ui::PdvBlindCashDialog*>() == nullptr; }));
  EXPECT_TRUE(CashStore(store()).currentCash().has_value());

  d = dialog();
  ASSERT_TRUE(d);
  d->field("dinheiro")->setText("12.50");  // full stops are thousands separators here
  d->confirmButton()->click();
  ASSERT_TRUE(waitUntil([&] { return openDialog(&w->window, "Caixa fechado") != nullptr; }));
  QDialog* closed = openDialog(&w->window, "Caixa fechado");
  EXPECT_EQ(closed->findChild<QLabel*>("pdvDialogText")->text(),
            "Fechamento registrado. Deseja imprimir também a lista dos produtos vendidos?");
  // The closing report is printed before the question appears.
  ASSERT_EQ(sink.printed().size(), 1u);
  EXPECT_EQ(sink.printed()[0].name, "Fechamento de caixa");
  EXPECT_TRUE(w->state().message().isEmpty());  // nothing shown before the answer
  closed->reject();                             // dismissed: no product list
  ASSERT_TRUE(waitUntil([&] { return w->state().message().startsWith("Fechamento"); }));
  const Json session = store().database().queryOne("SELECT * FROM cash_sessions").value();
  // "12.50" is read as 1250 reais, stored as 125000 cents.
  EXPECT_EQ(session["closing_cents"], 125000);
  const Json details = Json::parse(session["close_details_json"].get<std::string>());
  EXPECT_EQ(details.size(), 5u);
  // Money per method in the stored order, never the stored JSON in cents.
  EXPECT_EQ(session["close_difference_json"],
            R"({"dinheiro":124000,"pix":0,"cartao_credito":0,"cartao_debito":0})");
  // The message shows the differences in reais, in the stored order, joined by " · ".
  EXPECT_EQ(w->state().message(),
            "Fechamento concluído. Divergências por pagamento: Dinheiro R$ 1240,00 · PIX R$ 0,00 · "
            "Cartão de crédito R$ 0,00 · Cartão de débito R$ 0,00");
}

TEST_F(CashTabTest, ZeroCountsAndAFailedReportStillCloseAndShowTheDifferences) {
  CashStore(store()).openCash(admin, 1000);
  BrokenPrinter broken;
  printer = &broken;
  auto w = open();
  button(*w, "pdvCashClose")->click();
  ASSERT_TRUE(waitUntil([&] { return w->window.findChild<sale_ui::PdvBlindCashDialog*>() != nullptr; }));
  // Confirming untouched fields counts zero for every method.
  w->window.findChild<sale_ui::PdvBlindCashDialog*>()->confirmButton()->click();
  ASSERT_TRUE(waitUntil([&] { return openDialog(&w->window, "Caixa fechado") != nullptr; }));
  QDialog* closed = openDialog(&w->window, "Caixa fechado");
  // The printer's error is embedded as is, with its own period before the question's.
  EXPECT_EQ(closed->findChild<QLabel*>("pdvDialogText")->text(),
            "Fechamento registrado, mas não foi possível imprimir o resumo: Impressora desligada.. Deseja imprimir a "
            "lista de produtos?");
  testkit::buttonByText(closed, "Não imprimir produtos")->click();
  ASSERT_TRUE(waitUntil([&] { return w->state().message().startsWith("Fechamento"); }));
  const std::string stored =
      store().database().queryValue("SELECT close_difference_json FROM cash_sessions").get<std::string>();
  // 0 counted − 1000 float gives −1000 cents, shown as R$ -10,00.
  EXPECT_EQ(Json::parse(stored)["dinheiro"], -1000);
  EXPECT_TRUE(w->state().message().startsWith(
      "Fechamento concluído. Divergências por pagamento: Dinheiro R$ -10,00 · PIX R$ 0,00 · "))
      << w->state().message().toStdString();
  // After the closing, the refreshed page offers "Abrir caixa" again.
  ASSERT_TRUE(waitUntil([&] { return button(*w, "pdvCashOpen") != nullptr; }));
}
