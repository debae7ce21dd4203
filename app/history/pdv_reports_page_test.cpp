// The reports panel in a window of its own: the sales table of an empty period, the PDF
// through the scripted save dialog, an empty tab's refusal, the roll on the print sink,
// the monthly panel's controls and the table of another tab.
#include "app/history/pdv_reports_page.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/history/history_testing.h"
#include "app/printing/printing_testing.h"
#include "app/shell/shell_testing.h"
#include "app/ui/page_testing.h"
#include "app/ui/pdv_feedback.h"
#include "app/store/operator_store.h"
#include "testkit/ui_testing.h"

using namespace velmora;
using namespace velmora::ui;
using velmora::testkit::buttonByText;
using velmora::testkit::waitUntil;

namespace {

// Runs PdvReports inside a visible window over the shell test's store and checks what the user
// sees once each asynchronous read has finished. SetUp registers a company, authenticates the
// admin, inserts one cash session opened at 2025-03-01T11:00Z and one product with stock 3, routes
// printing to an in-memory sink and file dialogs to a scripted double, and only then builds the
// page, so its first reads already see these rows. Each test waits with waitUntil on object names
// the page sets, because the tables and labels appear only after the reads complete.
class ReportsPageTest : public shell_testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(store_testing::kWindowCnpj);
    // The admin's id ties the inserted session to an operator; the session list later shows that
    // operator's name.
    admin = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    store().database().run(
        "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('cash-1', ?, ?, 0)",
        {admin, "2025-03-01T11:00:00.000Z"});
    store().database().run("INSERT INTO products(id, sku, name, price_cents, stock) VALUES ('p1', 'p1', 'Arroz', 1500, 3)");
    printer = &sink;
    // The fixture keeps a raw pointer to set saveTo and read saveQuestions, while fileDialogs
    // takes ownership of the same object.
    auto* fixed = new PdvFixedFileDialogs;
    dialogs = fixed;
    fileDialogs.reset(fixed);
    // With an owner set, the page parents its dialogs to this window.
    context.setDialogOwner(&window);
    auto* layout = new QVBoxLayout(&window);
    page = new PdvReports(context, services);
    layout->addWidget(page);
    window.resize(1100, 800);
    window.show();
  }
  // Null until a table read has finished; tests poll on it.
  QTableView* table() { return page->findChild<QTableView*>("pdvReportsTable"); }
  bool settled() { return !page->findChild<QProgressBar*>() && !page->busy(); }
  QString cell(int r, int c) { return table()->model()->index(r, c).data().toString(); }

  PdvPrintSink sink{pdf::PageFormat{pdf::mm(80), pdf::mm(260), 0, 0, 0, 0}};
  PdvFixedFileDialogs* dialogs = nullptr;
  TestPageContext context{"op", {"sales.history"}};
  QWidget window;
  PdvReports* page = nullptr;
  std::string admin;
  testkit::TempDir out;
};

TEST_F(ReportsPageTest, CancelledSalesOfAnEmptyPeriodExportAndPrint) {
  EXPECT_EQ(page->selection().tab, "Vendas");
  // The default period's label: thirty days back from the clock's day.
  ASSERT_TRUE(buttonByText(page, QStringLiteral("30/01/2025 até 01/03/2025")));
  // A period without sales: the filtered list is empty and, with Canceladas, the totals query adds
  // 1=0, so the only row is the totals row.
  page->setPeriod(std::chrono::year(2030) / 1 / 1, std::chrono::year(2030) / 1 / 31);
  page->setStatusFilter("Canceladas");
  ASSERT_TRUE(waitUntil([&] { return table() != nullptr; }));
  ASSERT_EQ(table()->model()->rowCount(), 1);
  const QStringList expected = {QStringLiteral("TOTAL DE VENDAS"), QStringLiteral("0 vendas"),
                                QStringLiteral("R$ 0,00"), QStringLiteral("-"), QStringLiteral("Nenhuma venda válida")};
  for (int c = 0; c < 5; ++c) EXPECT_EQ(cell(0, c), expected[c]);
  // The count skips the totals row, hence 0.
  EXPECT_EQ(page->findChild<QLabel*>("pdvReportsCount")->text(),
            QStringLiteral("0 registros · totais e meios de pagamento abaixo"));

  dialogs->saveTo = out.path() / "vendas.pdf";
  buttonByText(page, QStringLiteral("Exportar PDF"))->click();
  EXPECT_TRUE(page->busy());
  // While busy, the export button shows the busy text and is disabled, yet the period button stays
  // usable.
  EXPECT_FALSE(buttonByText(page, QStringLiteral("Gerando PDF..."))->isEnabled());
  EXPECT_TRUE(page->findChild<QPushButton*>("pdvReportsPeriod")->isEnabled());
  page->exportPdf();  // a second start while busy does nothing
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  // One save question for one export, although exportPdf was called twice.
  EXPECT_EQ(dialogs->saveQuestions, 1);
  EXPECT_EQ(dialogs->lastSuggestedName, QStringLiteral("relatorio_relatório_de_vendas_-_canceladas.pdf"));
  EXPECT_EQ(pdvSnackBar(page)->text(), QStringLiteral("PDF salvo: ") + QString::fromStdString((out.path() / "vendas.pdf").string()));
  EXPECT_EQ(printing_testing::readPdf(testkit::readFile(out.path() / "vendas.pdf")).text.rfind("PDV VELMORA", 0), 0u);

  // The roll starts only after the export has released the flag.
  buttonByText(page, QStringLiteral("Imprimir bobina térmica"))->click();
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  ASSERT_EQ(sink.printed().size(), 1u);
  const std::string words = history_testing::pdfWords(sink.printed()[0].bytes);
  EXPECT_NE(words.find("TOTAL DE VENDAS"), std::string::npos) << words;
  EXPECT_NE(words.find("VENDAS"), std::string::npos) << words;
}

TEST_F(ReportsPageTest, AnEmptyTabRefusesTheExportAndTheRoll) {
  // Emptying products makes the Produtos table empty.
  store().database().run("DELETE FROM products");
  page->selectTab("Produtos");
  ASSERT_TRUE(waitUntil([&] { return page->findChild<QLabel*>("pdvReportsEmpty") != nullptr; }));
  EXPECT_EQ(page->findChild<QLabel*>("pdvReportsEmpty")->text(), QStringLiteral("Sem registros neste relatório."));
  dialogs->saveTo = out.path() / "p.pdf";
  page->exportPdf();
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  // The empty table is refused before the save dialog, so no question is counted.
  EXPECT_EQ(pdvSnackBar(page)->text(), QStringLiteral("Não foi possível gerar PDF: Nenhum registro para exportar."));
  EXPECT_EQ(dialogs->saveQuestions, 0);
  page->printThermal();
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  EXPECT_EQ(pdvSnackBar(page)->text(), QStringLiteral("Impressão térmica: Nenhum registro nesse período."));
  EXPECT_TRUE(sink.asked().empty());
}

TEST_F(ReportsPageTest, TheMonthlyPanelAndItsMonthControls) {
  history_testing::SaleSpec s;
  s.number = 1;
  s.operatorId = admin;
  s.createdAt = "2025-02-10T12:00:00.000Z";
  // A sale of 4321 cents dated February 2025, one month before the clock's March.
  s.totalCents = 4321;
  history_testing::insertSale(store().database(), s);
  buttonByText(page, QStringLiteral("Resumo mensal"))->click();
  ASSERT_TRUE(waitUntil([&] { return page->findChild<QLabel*>("pdvMonthlyTotal") != nullptr; }));
  // March 2025, the current month, has no sales.
  EXPECT_EQ(page->findChild<QLabel*>("pdvMonthlyTotal")->text(), QStringLiteral("R$ 0,00"));
  EXPECT_FALSE(page->findChild<QPushButton*>("pdvReportsNextMonth")->isEnabled());  // the current month
  EXPECT_FALSE(buttonByText(page, QStringLiteral("30/01/2025 até 01/03/2025")));    // no period here
  // Stepping back to February brings in the 4321-cent sale as R$ 43,21.
  page->findChild<QPushButton*>("pdvReportsPreviousMonth")->click();
  ASSERT_TRUE(waitUntil([&] {
    auto* total = page->findChild<QLabel*>("pdvMonthlyTotal");
    return total && total->text() == QStringLiteral("R$ 43,21");
  }));
  EXPECT_EQ(page->findChild<QLabel*>("pdvReportsMonth")->text(), QStringLiteral("02/2025"));
  EXPECT_TRUE(page->findChild<QPushButton*>("pdvReportsNextMonth")->isEnabled());
  // The fiscal-only filter leaves the inserted sale out, so the total drops back to R$ 0,00.
  page->findChild<QPushButton*>("pdvReportsFiscalOnly")->click();
  ASSERT_TRUE(waitUntil([&] {
    auto* total = page->findChild<QLabel*>("pdvMonthlyTotal");
    return total && total->text() == QStringLiteral("R$ 0,00");
  }));
  EXPECT_TRUE(page->selection().fiscalOnly);
}

TEST_F(ReportsPageTest, TheSessionListAndAnotherTabsTable) {
  page->selectTab("Turnos");
  ASSERT_TRUE(waitUntil([&] {
    auto* box = page->findChild<QComboBox*>("pdvReportsSessions");
    return box && box->isVisible() && table();
  }));
  auto* box = page->findChild<QComboBox*>("pdvReportsSessions");
  // The one session in range plus the all-sessions entry; its stored 11:00Z opening appears as
  // 08:00 in the formatted text.
  ASSERT_EQ(box->count(), 2);
  EXPECT_EQ(box->itemText(0), QStringLiteral("Todos os turnos"));
  EXPECT_EQ(box->itemText(1), QStringLiteral("Turno: 01/03/2025 08:00:00 · Ana Admin"));
  EXPECT_EQ(table()->model()->columnCount(), 13);
  page->selectTab("Estoque");
  // The Estoque spec selects sku, name and stock, hence three columns.
  ASSERT_TRUE(waitUntil([&] { return table() && table()->model()->columnCount() == 3; }));
  EXPECT_EQ(cell(0, 1), QStringLiteral("Arroz"));
  EXPECT_EQ(page->findChild<QLabel*>("pdvReportsCount")->text(), QStringLiteral("1 registros"));
  // A new refresh counter reads again; the selections stay.
  store().database().run("INSERT INTO products(id, sku, name, price_cents, stock) VALUES ('p2', 'p2', 'Sal', 300, 0)");
  // raiseRefresh drives the page's rebuild; Sal, with stock 0, sorts before Arroz's 3 under ORDER
  // BY stock.
  context.raiseRefresh();
  ASSERT_TRUE(waitUntil([&] { return table() && table()->model()->rowCount() == 2; }));
  EXPECT_EQ(cell(0, 1), QStringLiteral("Sal"));
  EXPECT_EQ(page->selection().tab, "Estoque");
}

}  // namespace
