#include "app/printing/pdv_qt_print_port.h"

#include <gtest/gtest.h>

#include <QPageLayout>
#include <QPrinter>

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
  std::vector<pdf::PageFormat> given;

  RecordingJob() {
    job.name = "Recibo de venda - PDV VELMORA";
    job.requested = {mm(80), mm(120), 0, 0, 0, 0};
    job.layout = [this](const pdf::PageFormat& printer) {
      given.push_back(printer);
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
        offered = printer.pageLayout().fullRect(QPageLayout::Millimeter).size();
        // The operator picks a 72 mm roll with its own margins.
        printer.setPageSize(QPageSize(QSizeF(72, 297), QPageSize::Millimeter));
        printer.setPageMargins(QMarginsF(1, 2, 3, 4), QPageLayout::Millimeter);
        chosenName = printer.printerName().toStdString();
        return true;
      },
      [&](const std::string& printer, const std::string& title, const std::string& bytes) {
        sent.push_back({printer, title, bytes});
      });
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
  EXPECT_EQ(sent[0].printer, chosenName);
  EXPECT_EQ(sent[0].bytes, std::string("%PDF-1.4 bytes\0 kept", 20)) << "bytes unchanged";
}

TEST(QtPrintPort, CancelPrintsNothingAndLayoutErrorsSendNothing) {
  std::vector<Sent> sent;
  auto sender = [&](const std::string& p, const std::string& t, const std::string& b) { sent.push_back({p, t, b}); };
  RecordingJob cancelled;
  PdvQtPrintPort cancelling(
      nullptr, [](QPrinter&) { return false; }, sender);
  EXPECT_EQ(testkit::failure([&] { EXPECT_FALSE(cancelling.print(cancelled.job)); }), "(ok)");
  EXPECT_TRUE(cancelled.given.empty());

  RecordingJob refused;
  refused.job.layout = [](const pdf::PageFormat&) -> std::string {
    throwState("Selecione uma impressora térmica com papel de 58 ou 80 mm no sistema.");
  };
  PdvQtPrintPort accepting(
      nullptr, [](QPrinter&) { return true; }, sender);
  EXPECT_EQ(testkit::failure([&] { accepting.print(refused.job); }),
            "Selecione uma impressora térmica com papel de 58 ou 80 mm no sistema.");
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

}  // namespace
}  // namespace velmora
