// The sales history panel in a window of its own over a store of the test's own: paging,
// the empty text, filters and selection, the cancel action's recorder, the one-sale
// issue's questions (cancelling either changes nothing), an interrupted batch, the day
// report on the print sink, and the cash page's products-sold entries.
#include "app/history/sorvane_sales_history_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/common/json_fields.h"
#include "app/history/history_testing.h"
#include "app/history/sorvane_product_report_service.h"
#include "app/history/sorvane_sales_history_model.h"
#include "app/printing/printing_testing.h"
#include "app/sale/pdv_blind_cash_dialog.h"
#include "app/sale/pdv_cash_page.h"
#include "app/shell/shell_testing.h"
#include "app/ui/page_testing.h"
#include "app/store/operator_store.h"

using namespace velmora;
using namespace velmora::ui;
using namespace velmora::shell_testing;
using velmora::testkit::waitForBackgroundIdle;
using velmora::testkit::waitUntil;

namespace {

// Runs each test against a store of its own, shown in a window, with one authenticated admin, one
// product and one open cash session; every sale and panel defaults to that admin.
class SalesPanelTest : public ShellTest {
 protected:
  SalesPanelTest() : ShellTest(companyWindow(), StorePlace::Window) {}
  // The base setup must come first because it provides the store. The cash session opens at 11:00
  // UTC, before both the default sale time and the clock, so default sales fall inside the open
  // cash. Pointing `printer` at `sink` lets the tests read printed jobs from `sink.printed()`.
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(kWindowCnpj);
    admin = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    auto& db = store().database();
    db.run("INSERT INTO products(id, sku, name, price_cents, stock) VALUES ('p1', 'p1', 'Arroz', 1500, 100)");
    // The services' clock: 2025-03-01T14:05:09Z.
    db.run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('cash-1', ?, ?, 0)",
           {admin, "2025-03-01T11:00:00.000Z"});
    printer = &sink;
  }
  // Numbers sales from a counter that only grows. For example, `sale({})` twice gives 1 and 2;
  // `sale({.number = 10})` then raises the counter, so the next default sale is 11. A sale without
  // its own time is recorded at 13:00 UTC on the clock's day, inside the open cash.
  std::string sale(history_testing::SaleSpec s) {
    if (s.number == 0) s.number = ++number;
    number = std::max(number, s.number);
    if (s.operatorId.empty()) s.operatorId = admin;
    if (s.createdAt == history_testing::SaleSpec().createdAt) s.createdAt = "2025-03-01T13:00:00.000Z";
    return history_testing::insertSale(store().database(), s);
  }
  // Members are built in order and destroyed in reverse, so `context` outlives `window`, and the
  // panel that `window` owns through its layout. Dialogs are parented to `window` only after the
  // panel exists.
  struct Window {
    Window(AppServices& services, SorvaneSalesHistoryOptions options, const std::string& op,
           std::set<std::string> rights)
        : context(op, std::move(rights)) {
      auto* layout = new QVBoxLayout(&window);
      panel = new SorvaneSalesHistoryPanel(context, services, std::move(options));
      layout->addWidget(panel);
      context.setDialogOwner(&window);
    }
    TestPageContext context;
    QWidget window;
    SorvaneSalesHistoryPanel* panel = nullptr;
  };
  // Fills in unset options. Cancelled rows are recorded in `cancelled`. The payment question
  // records its count in `asked` and answers at once with `choice`. Returns once the first load
  // has ended.
  std::unique_ptr<Window> open(SorvaneSalesHistoryOptions options) {
    if (options.operatorId.empty()) options.operatorId = admin;
    if (!options.onCancelSale) options.onCancelSale = [this](const Json& row) { cancelled.push_back(row); };
    if (!options.choosePayment)
      options.choosePayment = [this](QWidget*, int count, std::function<void(std::optional<std::string>)> done) {
        asked.push_back(count);
        done(choice);
      };
    auto w = std::make_unique<Window>(services, std::move(options), admin, std::set<std::string>{"fiscal.emit"});
    EXPECT_TRUE(showActive(&w->window, QSize(1366, 768)));
    EXPECT_TRUE(waitUntil([&] { return !w->panel->loading(); }));
    return w;
  }
  // An admin who may emit and sees every cash session's sales, not only the open one's.
  static SorvaneSalesHistoryOptions adminHistory() {
    return {.isAdmin = true, .canEmit = true, .openCashOnly = false};
  }
  // Polls for a dialog with this title under the window. On timeout it records the failure and
  // returns null, so callers assert before using it.
  QDialog* question(Window& w, const QString& title) {
    QDialog* d = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (d = openDialog(&w.window, title)) != nullptr; })) << title.toStdString();
    return d;
  }

  std::string admin;
  int64_t number = 0;
  // An 80 mm by 260 mm page; the panel's and the cash page's print jobs land here.
  PdvPrintSink sink{pdf::PageFormat{pdf::mm(80), pdf::mm(260), 0, 0, 0, 0}};
  std::vector<Json> cancelled;
  std::vector<int> asked;
  // Empty unless a test sets it, so a payment question is answered with no choice.
  std::optional<std::string> choice;
};

// Sales 1 to 101 are listed newest first, so page 1 holds 101 down to 2 and page 2 holds only sale
// 1. A second page exists only when a row beyond the 100th is found.
TEST_F(SalesPanelTest, APageHolds100SalesAndTheNextPageThe101st) {
  for (int i = 0; i < 101; ++i) sale({});
  auto w = open(adminHistory());
  SorvaneSalesHistoryPanel& p = *w->panel;
  EXPECT_EQ(p.model()->rowCount(), 100);
  EXPECT_EQ(p.pageLabel()->text(), QStringLiteral("Página 1 · 100 venda(s)"));
  EXPECT_TRUE(p.nextButton()->isEnabled());
  EXPECT_FALSE(p.previousButton()->isEnabled());
  // Expects the list sized to all 100 rows, at 86 each plus 4, rather than scrolling inside
  // itself.
  EXPECT_EQ(p.list()->height(), 100 * 86 + 4);
  p.nextButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !p.loading(); }));
  ASSERT_EQ(p.model()->rowCount(), 1);
  EXPECT_EQ(jsonFieldInteger(*p.model()->at(0), "number"), 1);
  EXPECT_EQ(p.pageLabel()->text(), QStringLiteral("Página 2 · 1 venda(s)"));
  EXPECT_FALSE(p.nextButton()->isEnabled());
  EXPECT_TRUE(p.previousButton()->isEnabled());

  // Removes sale 1's payments and items first, then the sale, leaving exactly 100 sales. A fresh
  // panel then finds no 101st row and disables Next.
  store().database().run("DELETE FROM payments WHERE sale_id=(SELECT id FROM sales WHERE number=1)");
  store().database().run("DELETE FROM sale_items WHERE sale_id=(SELECT id FROM sales WHERE number=1)");
  store().database().run("DELETE FROM sales WHERE number=1");
  auto again = open(adminHistory());
  EXPECT_EQ(again->panel->model()->rowCount(), 100);
  EXPECT_FALSE(again->panel->nextButton()->isEnabled());
}

// A non-admin is limited to the open cash's sales whatever `openCashOnly` says. Once the only
// session is closed, both cashier variants see the empty text and no best-day button, while the
// admin still lists the sale.
TEST_F(SalesPanelTest, WithoutAnOpenCashACashierSeesTheEmptyText) {
  sale({});
  store().database().run("UPDATE cash_sessions SET closed_at='2025-03-01T14:00:00.000Z'");
  for (auto options : {SorvaneSalesHistoryOptions{.isAdmin = false, .canEmit = true, .openCashOnly = false},
                       SorvaneSalesHistoryOptions{.isAdmin = false, .canEmit = true, .openCashOnly = true}}) {
    auto w = open(options);
    auto* empty = w->panel->findChild<QLabel*>("pdvSalesEmpty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), QStringLiteral("Nenhuma venda neste periodo/caixa."));
    EXPECT_EQ(w->panel->findChild<QPushButton*>("pdvSalesBestDay"), nullptr);
  }
  auto admin = open(adminHistory());
  EXPECT_EQ(admin->panel->model()->rowCount(), 1);
  EXPECT_NE(admin->panel->findChild<QPushButton*>("pdvSalesBestDay"), nullptr);
}

// Three sales are checked at once: a receipt at 13:00 UTC, an authorised one, and one at 02:00
// UTC. That last one is 23:00 of the previous Brasília day, so it can no longer be converted. Only
// the first can be selected.
TEST_F(SalesPanelTest, FiltersResetPageAndSelectionAndOnlyEligibleSalesAreSelected) {
  const std::string receipt = sale({});  // a receipt of today: convertible
  sale({.fiscalStatus = "autorizada", .queue = Json{{"state", "autorizada"}}});
  const std::string yesterday = sale({.createdAt = "2025-03-01T02:00:00.000Z"});
  auto w = open(adminHistory());
  SorvaneSalesHistoryPanel& p = *w->panel;
  ASSERT_EQ(p.model()->rowCount(), 3);
  p.selectAllBox()->click();
  EXPECT_EQ(p.selection(), (std::set<std::string>{receipt}));
  EXPECT_TRUE(p.selectAllBox()->isChecked());
  EXPECT_EQ(p.issueButton()->text(), QStringLiteral("Emitir NFC-e (1)"));
  EXPECT_TRUE(p.issueButton()->isEnabled());
  // Selecting an ineligible sale by id is ignored, so the count stays 1.
  p.setSelected(yesterday, true);  // not eligible: nothing changes
  EXPECT_EQ(p.selection().size(), 1u);

  // Pressing Return clears the selection immediately, before the new load ends.
  testkit::typeInto(p.searchBox(), QStringLiteral("12,50"));
  QTest::keyClick(p.searchBox(), Qt::Key_Return);
  EXPECT_TRUE(p.selection().empty());
  ASSERT_TRUE(waitUntil([&] { return !p.loading(); }));
  EXPECT_EQ(p.model()->rowCount(), 0);
  EXPECT_EQ(p.filter().query, "12,50");
  EXPECT_FALSE(p.issueButton()->isEnabled());
  testkit::buttonByText(&w->window, QStringLiteral("Limpar filtros"))->click();
  ASSERT_TRUE(waitUntil([&] { return !p.loading() && p.model()->rowCount() == 3; }));
  EXPECT_TRUE(p.searchBox()->text().isEmpty());

  // Without fiscal.emit no sale can be selected.
  auto none = open({.isAdmin = true, .canEmit = false, .openCashOnly = false});
  none->panel->selectAllBox()->click();
  EXPECT_TRUE(none->panel->selection().empty());
  EXPECT_FALSE(none->panel->selectAllBox()->isChecked());
  EXPECT_FALSE(none->panel->issueButton()->isEnabled());
}

// The 02:30 UTC sale falls on the previous Brasília day and the 04:30 UTC one does not. A one-day
// range over that previous day therefore keeps only sale 1.
TEST_F(SalesPanelTest, ThePeriodPickerSetsTheFilterAndItsButtonText) {
  sale({.createdAt = "2025-02-01T02:30:00.000Z"});
  sale({.createdAt = "2025-02-01T04:30:00.000Z"});
  auto options = adminHistory();
  std::optional<SorvaneDayRange> answer =
      SorvaneDayRange{std::chrono::year(2025) / 1 / 31, std::chrono::year(2025) / 1 / 31};
  // The picker answers synchronously with whatever `answer` holds at the time of the click.
  options.pickRange = [&](QWidget*, std::optional<SorvaneDayRange>, std::function<void(std::optional<SorvaneDayRange>)> done) {
    done(answer);
  };
  auto w = open(options);
  SorvaneSalesHistoryPanel& p = *w->panel;
  p.periodButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !p.loading(); }));
  EXPECT_EQ(p.periodButton()->text(), QStringLiteral("Periodo: 31/1 - 31/1"));
  ASSERT_EQ(p.model()->rowCount(), 1);
  EXPECT_EQ(jsonFieldInteger(*p.model()->at(0), "number"), 1);
  // A cancelled picker changes nothing.
  answer.reset();
  p.periodButton()->click();
  EXPECT_EQ(p.periodButton()->text(), QStringLiteral("Periodo: 31/1 - 31/1"));
  testkit::buttonByText(&w->window, QStringLiteral("Limpar filtro"))->click();
  ASSERT_TRUE(waitUntil([&] { return !p.loading() && p.model()->rowCount() == 2; }));
  EXPECT_EQ(p.periodButton()->text(), QStringLiteral("Filtrar por data"));
}

// The cancelled sale is number 2 and is listed first. Row 1 is the older, completed sale. Only a
// row that is not cancelled reaches the recorder, and it carries the joined fiscal columns.
TEST_F(SalesPanelTest, TheCancelActionHandsTheRowOver) {
  const std::string id = sale({});
  sale({.status = "cancelada"});
  auto w = open(adminHistory());
  SorvaneSalesHistoryPanel& p = *w->panel;
  p.cardAction(1, QStringLiteral("cancel"));  // the older, not cancelled
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(jsonFieldText(cancelled[0], "id"), id);
  for (const char* key : {"status", "nfce_number", "fiscal_status"}) EXPECT_TRUE(cancelled[0].contains(key)) << key;
  p.cardAction(0, QStringLiteral("cancel"));  // cancelled: nothing
  EXPECT_EQ(cancelled.size(), 1u);
}

// A queued document awaiting a query, with one attempt, is eligible. Issuing it first asks whether
// to query the earlier NFC-e. Declining stops before any payment question. Accepting reaches the
// payment question once, and the empty `choice` aborts it.
TEST_F(SalesPanelTest, CancellingEitherQuestionOfAOneSaleIssueChangesNothing) {
  const std::string id = sale({.fiscalStatus = "pendente_consulta",
                               .queue = Json{{"state", "pendente_consulta"}, {"attempts", 1}, {"access_key", "1"}}});
  const std::string before = store().database().query("SELECT * FROM fiscal_queue")[0].dump();
  auto w = open(adminHistory());
  SorvaneSalesHistoryPanel& p = *w->panel;
  ASSERT_TRUE(p.eligible(*p.model()->at(0)));
  p.cardAction(0, QStringLiteral("issue"));
  QDialog* d = question(*w, QStringLiteral("Consultar NFC-e anterior?"));
  ASSERT_NE(d, nullptr);
  EXPECT_NE(testkit::buttonByText(d, QStringLiteral("Consultar")), nullptr);
  testkit::buttonByText(d, QStringLiteral("Cancelar"))->click();
  EXPECT_TRUE(asked.empty());

  p.cardAction(0, QStringLiteral("issue"));
  d = question(*w, QStringLiteral("Consultar NFC-e anterior?"));
  ASSERT_NE(d, nullptr);
  testkit::buttonByText(d, QStringLiteral("Consultar"))->click();  // then no payment choice
  EXPECT_EQ(asked, (std::vector<int>{1}));
  EXPECT_FALSE(p.busy());
  // Waits for background work so that a late write would show in the compared queue row.
  ASSERT_TRUE(waitForBackgroundIdle());
  EXPECT_EQ(store().database().query("SELECT * FROM fiscal_queue")[0].dump(), before);
  EXPECT_EQ(id, jsonFieldText(*p.model()->at(0), "id"));
}

// The receipt and the document awaiting a query are issued together. The payment question is asked
// once for both. Answering with a code makes the batch stop at the unclear document, and the stop
// message replaces the progress bar.
TEST_F(SalesPanelTest, ACodeChoiceForAnUnclearDocumentInterruptsTheBatch) {
  const std::string receipt = sale({});
  sale({.fiscalStatus = "pendente_consulta",
        .queue = Json{{"state", "pendente_consulta"}, {"attempts", 1}, {"access_key", "1"}}});
  auto w = open(adminHistory());
  SorvaneSalesHistoryPanel& p = *w->panel;
  p.selectAllBox()->click();
  ASSERT_EQ(p.selection().size(), 2u);
  p.issueButton()->click();
  QDialog* d = question(*w, QStringLiteral("Emitir NFC-e em lote?"));
  ASSERT_NE(d, nullptr);
  choice = "01";
  testkit::buttonByText(d, QStringLiteral("Confirmar"))->click();
  EXPECT_EQ(asked, (std::vector<int>{2}));
  ASSERT_TRUE(waitUntil([&] { return !p.busy() && p.message().startsWith("Lote interrompido: "); }));
  EXPECT_TRUE(p.selection().empty());
  EXPECT_TRUE(p.progressLabel()->isVisible());
  EXPECT_EQ(p.progressLabel()->text(), p.message());
  EXPECT_FALSE(p.progressBar()->isVisible());
  // The receipt was converted before the refusal, and stays so.
  EXPECT_EQ(store().database().queryValue("SELECT state FROM fiscal_queue WHERE sale_id=?", {receipt}),
            "aguardando_preparacao");
}

// 03:30 UTC is 00:30 of the clock's Brasília day and 02:59 UTC is 23:59 of the day before. The day
// report therefore counts the 3 units and not the 7.
TEST_F(SalesPanelTest, TheBestSellingProductsOfTheChosenDayPrint) {
  sale({.createdAt = "2025-03-01T03:30:00.000Z", .items = {{"p1", 3, 4500, ""}}});
  sale({.createdAt = "2025-03-01T02:59:00.000Z", .items = {{"p1", 7, 100, ""}}});
  auto options = adminHistory();
  std::optional<std::chrono::year_month_day> offered;
  // Records the day offered and accepts it unchanged.
  options.pickDay = [&](QWidget*, std::chrono::year_month_day today,
                        std::function<void(std::optional<std::chrono::year_month_day>)> done) {
    offered = today;
    done(today);
  };
  auto w = open(options);
  w->panel->findChild<QPushButton*>("pdvSalesBestDay")->click();
  ASSERT_TRUE(waitUntil([&] { return !sink.printed().empty(); }));
  EXPECT_EQ(offered, std::chrono::year(2025) / 3 / 1);  // 14:05 UTC is 11:05 in Brasília
  const std::string text = history_testing::pdfWords(sink.printed()[0].bytes);
  EXPECT_NE(text.find("PRODUTOS MAIS VENDIDOS DO DIA"), std::string::npos) << text;
  EXPECT_NE(text.find("3.0"), std::string::npos) << text;
  EXPECT_EQ(text.find("7.0"), std::string::npos) << text;
}

// The cash page with the parts the frame lends it: both "Imprimir produtos vendidos"
// entries are enabled and print the products-sold report of the session.
TEST_F(SalesPanelTest, TheCashPagePrintsTheProductsSold) {
  // The two items' 900 and 350 cents sum to R$ 12,50, and their 1.5 and 0.5 units print as 2.0.
  // Their own name, Queijo, appears instead of the product's.
  sale({.items = {{"p1", 1.5, 900, "Queijo"}}});
  sale({.items = {{"p1", 0.5, 350, "Queijo"}}});
  // The cash page is built directly, with only cash rights. Its products-sold job runs the report
  // service over the given session.
  TestPageContext context(admin, {"cash.close", "cash.open"});
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  sale_ui::PdvCashPageParts parts;
  parts.productsSoldJob = [this](PdvPrintPort& port, const std::string& cashId) {
    return SorvaneProductReportService(store()).cashJob(port, cashId);
  };
  auto* page = new sale_ui::PdvCashPage(context, store(), services.integrationModes(), services.printPorts(),
                                        std::move(parts));
  layout->addWidget(page);
  context.setDialogOwner(&window);
  ASSERT_TRUE(showActive(&window, QSize(1366, 768)));
  // The close button appears only after the page has loaded the open session.
  ASSERT_TRUE(waitUntil([&] { return page->findChild<QPushButton*>("pdvCashClose") != nullptr; }));
  page->findChild<QPushButton*>("pdvCashClose")->click();
  sale_ui::PdvBlindCashDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (dialog = window.findChild<sale_ui::PdvBlindCashDialog*>()) != nullptr; }));
  // Printing the session's products sold from the blind-cash dialog goes through `productsSoldJob`
  // to the fixture's sink.
  ASSERT_TRUE(dialog->printButton()->isEnabled());
  dialog->printButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !sink.printed().empty(); }));
  const std::string text = history_testing::pdfWords(sink.printed()[0].bytes);
  for (const char* piece : {"PRODUTOS VENDIDOS NO CAIXA", "2.0", "R$ 12,50", "Queijo"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  // Closes the dialog so the test ends with none open.
  dialog->reject();
}

}  // namespace
