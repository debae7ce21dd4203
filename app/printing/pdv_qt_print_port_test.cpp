/*
 * Tests the Qt print port with scripted dialogs and senders. It checks that the dialog is offered
 * the job's page in millimetres and that the layout runs once, with the page the dialog left. It
 * checks that cancels and layout errors send nothing, and that a file name diverts the bytes from
 * the sender to the file. It checks that roll jobs keep their roll page while sheet jobs keep the
 * chosen one. A fixture then prints a receipt and a closing report to PDF files for both roll
 * widths, through Qt's real dialog and through pdfFile.
 */
#include "app/printing/pdv_qt_print_port.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>

#include "app/printing/pdv_print_actions.h"
#include "app/printing/pdv_thermal_service.h"
#include "app/printing/printing_testing.h"
#include "app/sale/pdv_sale_service.h"
#include "app/store/store_testing.h"
#include "app/store/cash_store.h"
#include "testkit/app_error_testing.h"
#include "testkit/testkit.h"

namespace velmora {
namespace {

using pdf::mm;

struct Sent {
  std::string printer, title, bytes;
};

// A job whose layout records the printer page it was given.
struct RecordingJob {
  PdfPrintJob job;
  // Every printer page the layout was called with, so its size counts the layouts.
  std::vector<pdf::PageFormat> given;

  RecordingJob() {
    job.name = "Recibo de venda - PDV VELMORA";
    job.requested = {mm(80), mm(120), 0, 0, 0, 0};
    job.layout = [this](const pdf::PageFormat& printer) {
      given.push_back(printer);
      // The explicit length of 20 keeps the embedded NUL and the text after it, so the later byte
      // comparison proves the bytes were passed on whole and not cut at the zero.
      return std::string("%PDF-1.4 bytes\0 kept", 20);
    };
  }
};

TEST(QtPrintPort, AsksForTheJobsPageAndSendsTheLayoutOfTheChosenPrinter) {
  RecordingJob r;
  std::vector<Sent> sent;
  QSizeF offered;
  std::string chosenName;
  PdvQtPrintPort port(
      nullptr,
      [&](QPrinter& printer) {
        // Read before the operator changes anything, so it is the page the port asked for: 80 x
        // 120 mm.
        offered = printer.pageLayout().fullRect(QPageLayout::Millimeter).size();
        // The operator picks a 72 mm roll with its own margins.
        printer.setPageSize(QPageSize(QSizeF(72, 297), QPageSize::Millimeter));
        // QMarginsF takes left, top, right, bottom, so the checks below expect left 1, top 2,
        // right 3 and bottom 4 mm.
        printer.setPageMargins(QMarginsF(1, 2, 3, 4), QPageLayout::Millimeter);
        chosenName = printer.printerName().toStdString();
        return true;
      },
      [&](const std::string& printer, const std::string& title, const std::string& bytes) {
        sent.push_back({printer, title, bytes});
      });
  // A page 72 mm wide and 297 mm high passes rollPage (40 to 100 mm wide, at least 45 mm high) and
  // no file is set, so pageFor keeps the chosen page rather than the requested 80 x 120.
  ASSERT_TRUE(port.print(r.job));
  EXPECT_NEAR(offered.width(), 80, 0.01);
  EXPECT_NEAR(offered.height(), 120, 0.01);
  ASSERT_EQ(r.given.size(), 1u) << "laid out once";
  EXPECT_NEAR(r.given[0].width, mm(72), 0.01);
  EXPECT_NEAR(r.given[0].height, mm(297), 0.01);
  EXPECT_NEAR(r.given[0].left, mm(1), 0.01);
  EXPECT_NEAR(r.given[0].top, mm(2), 0.01);
  EXPECT_NEAR(r.given[0].right, mm(3), 0.01);
  EXPECT_NEAR(r.given[0].bottom, mm(4), 0.01);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].title, "Recibo de venda - PDV VELMORA");
  // The queue name is whatever printer the dialog left selected, passed on unchanged.
  EXPECT_EQ(sent[0].printer, chosenName);
  EXPECT_EQ(sent[0].bytes, std::string("%PDF-1.4 bytes\0 kept", 20)) << "bytes unchanged";
}

TEST(QtPrintPort, CancelPrintsNothingAndLayoutErrorsSendNothing) {
  std::vector<Sent> sent;
  auto sender = [&](const std::string& p, const std::string& t, const std::string& b) { sent.push_back({p, t, b}); };
  RecordingJob cancelled;
  PdvQtPrintPort cancelling(
      nullptr, [](QPrinter&) { return false; }, sender);
  // Compared with "(ok)" rather than an error text: a cancel is no error, and print returns false.
  EXPECT_EQ(testkit::failure([&] { EXPECT_FALSE(cancelling.print(cancelled.job)); }), "(ok)");
  EXPECT_TRUE(cancelled.given.empty());

  RecordingJob refused;
  // A layout that throws, as a fitted layout does on a sheet printer.
  refused.job.layout = [](const pdf::PageFormat&) -> std::string {
    throwState("Selecione uma impressora térmica com papel de 58 ou 80 mm no sistema.");
  };
  PdvQtPrintPort accepting(
      nullptr, [](QPrinter&) { return true; }, sender);
  EXPECT_EQ(testkit::failure([&] { accepting.print(refused.job); }),
            "Selecione uma impressora térmica com papel de 58 ou 80 mm no sistema.");
  // The error left print between choose and send, so the sender was never called.
  EXPECT_TRUE(sent.empty());
}

TEST(QtPrintPort, PrintToFileWritesTheBytesThere) {
  testkit::TempDir dir;
  const auto file = dir / "recibo.pdf";
  std::vector<Sent> sent;
  RecordingJob r;
  PdvQtPrintPort port(
      nullptr,
      [&](QPrinter& printer) {
        // Only the output file name is set, so send writes the file atomically and skips the
        // sender.
        printer.setOutputFileName(QString::fromStdString(file.string()));
        return true;
      },
      [&](const std::string& p, const std::string& t, const std::string& b) {
        sent.push_back({p, t, b});
      });
  ASSERT_TRUE(port.print(r.job));
  EXPECT_EQ(testkit::readFile(file), std::string("%PDF-1.4 bytes\0 kept", 20));
  EXPECT_TRUE(sent.empty());
}

// What the dialog leaves in the printer when the operator picks a printer with no roll
// size, or the PDF file printer: its own default page.
TEST(QtPrintPort, ARollJobKeepsItsRollPageWhateverPageTheDialogChose) {
  testkit::TempDir dir;
  const auto file = (dir / "recibo.pdf").string();
  struct Case {
    const char* what;
    std::function<void(QPrinter&)> choose;
    double width, height, left;  // mm of the page the layout gets
  } cases[] = {
      {"PDF file, Letter in inches",
       [&](QPrinter& p) {
         p.setOutputFormat(QPrinter::PdfFormat);
         p.setOutputFileName(QString::fromStdString(file));
         p.setPageSize(QPageSize(QPageSize::Letter));
         p.setPageMargins(QMarginsF(0.5, 0.5, 0.5, 0.5), QPageLayout::Inch);
       },
       80, 120, 0},
      {"printer without roll sizes, A4",
       [](QPrinter& p) {
         // A4 is 210 mm wide, so it is no roll; the requested 80 x 120 page is kept, with A4's 4
         // mm margins.
         p.setPageSize(QPageSize(QPageSize::A4));
         p.setPageMargins(QMarginsF(4, 4, 4, 4), QPageLayout::Millimeter);
       },
       80, 120, 4},
      {"roll printer of 58 mm",
       [](QPrinter& p) {
         // A real roll, 58 x 3000 mm, is kept as chosen, margins included.
         p.setPageSize(QPageSize(QSizeF(58, 3000), QPageSize::Millimeter));
         p.setPageMargins(QMarginsF(2, 0, 2, 0), QPageLayout::Millimeter);
       },
       58, 3000, 2},
  };
  for (const auto& c : cases) {
    RecordingJob r;
    std::vector<Sent> sent;
    PdvQtPrintPort port(
        nullptr,
        [&](QPrinter& printer) {
          c.choose(printer);
          return true;
        },
        [&](const std::string& p, const std::string& t, const std::string& b) { sent.push_back({p, t, b}); });
    ASSERT_TRUE(port.print(r.job)) << c.what;
    ASSERT_EQ(r.given.size(), 1u) << c.what;
    EXPECT_NEAR(r.given[0].width, mm(c.width), 0.01) << c.what;
    EXPECT_NEAR(r.given[0].height, mm(c.height), 0.01) << c.what;
    EXPECT_NEAR(r.given[0].left, mm(c.left), 0.01) << c.what;
  }
  // A page that is no roll (an A4 report) keeps what the dialog chose.
  RecordingJob a4;
  // A 210 mm wide request is no roll, so pageFor returns the chosen page unchanged.
  a4.job.requested = {mm(210), mm(297), 0, 0, 0, 0};
  PdvQtPrintPort letter(
      nullptr, [](QPrinter& p) { return p.setPageSize(QPageSize(QPageSize::Letter)); }, [](auto&&...) {});
  ASSERT_TRUE(letter.print(a4.job));
  // Letter is 8.5 inches wide, which is 612 points.
  EXPECT_NEAR(a4.given[0].width, 612, 0.5);
}

// The operator picks the system's PDF printer in Qt's own print dialog and changes
// nothing else: the receipt and the closing report are saved as roll PDFs.
class PdfPrinterTest : public store_testing::SalesStoreTest {
 protected:
  void SetUp() override {
    SalesStoreTest::SetUp();
    product("cafe", "Café", 5000, 100);
  }
  // Qt's print dialog, answered as an operator would: the PDF entry of the printer list,
  // a file name, "Imprimir".
  static PdvQtPrintPort::Dialog systemDialogToFile(const std::string& path) {
    return [path](QPrinter& printer) {
      QPrintDialog dialog(&printer);
      // A zero-delay timer fires once exec has started the dialog's event loop, so the widgets
      // exist when they are set. Any widget not found is left as it is.
      QTimer::singleShot(0, &dialog, [&dialog, path] {
        auto* printers = dialog.findChild<QComboBox*>("printers");
        // The last entry of the printer list is taken as the PDF file printer.
        if (printers) printers->setCurrentIndex(printers->count() - 1);
        if (auto* name = dialog.findChild<QLineEdit*>("filename")) name->setText(QString::fromStdString(path));
        dialog.accept();
      });
      return dialog.exec() == QDialog::Accepted;
    };
  }
  testkit::TempDir dir;
};

TEST_F(PdfPrinterTest, ReceiptAndClosingReportAreRollPdfsThroughTheSystemPdfPrinter) {
  // Both roll widths run through the same sale and report, and each produces its own files.
  for (const char* paper : {"80", "58"}) {
    setting("company_paper_mm", paper);
    const double width = pdf::mm(std::stoi(paper));
    // A cash session is opened, one "cafe" is sold for cash and the session is closed, so both a
    // receipt and a closing report exist for the current width.
    CashStore(store()).openCash(cashier, 1000);
    const std::string cashId = CashStore(store()).currentCash().value()["id"].get<std::string>();
    const int64_t number =
        PdvSaleService(store()).finalize(std::nullopt, 0, {{"cafe", 1}}, false, cashier, "dinheiro", std::nullopt);
    const std::string saleId = value("SELECT id FROM sales WHERE number=?", {number}).get<std::string>();
    CashStore(store()).closeCash(admin, 6000, Json{{"dinheiro", 6000}});

    const std::string receipt = (dir / (std::string("recibo-") + paper + ".pdf")).string();
    // The receipt goes through the system dialog and the report through pdfFile, so both kinds of
    // dialog are covered.
    PdvQtPrintPort toReceipt(nullptr, systemDialogToFile(receipt));
    ASSERT_TRUE(PdvPrintActions(store(), toReceipt).receipt(saleId)) << paper;
    const auto r = printing_testing::readPdf(testkit::readFile(receipt));
    // The file's page width equals the configured roll in points, so the PDF printer's default
    // sheet did not replace it.
    EXPECT_NEAR(r.width, width, 0.01) << paper;
    EXPECT_NE(r.text.find("Café"), std::string::npos) << r.text;

    const std::string report = (dir / (std::string("fechamento-") + paper + ".pdf")).string();
    PdvQtPrintPort toReport(nullptr, PdvQtPrintPort::pdfFile(report));
    ASSERT_TRUE(PdvPrintActions(store(), toReport).closedCash(cashId)) << paper;
    const auto c = printing_testing::readPdf(testkit::readFile(report));
    EXPECT_NEAR(c.width, width, 0.01) << paper;
    // The report text comes from the closing report's layout, read back from the saved file.
    EXPECT_NE(c.text.find("FECHAMENTO DE CAIXA"), std::string::npos) << c.text;
  }
}

}  // namespace
}  // namespace velmora
