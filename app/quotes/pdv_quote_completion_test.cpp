// The quote completion dialog: its texts, the save and print of the quote's document (a
// roll quote laid out again for the printer's page), one action at a time, and the
// failures shown after "Orçamento já salvo. ".
#include "app/quotes/pdv_quote_completion.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QFileDialog>
#include <QApplication>

#include "app/printing/pdv_quote_thermal_pdf.h"
#include "app/printing/printing_testing.h"
#include "app/quotes/pdv_quote_service.h"
#include "app/quotes/quotes_screens_testing.h"
#include "app/ui/file_dialogs_testing.h"

namespace velmora {
namespace {

class QuoteCompletionTest : public quotes_testing::QuotesScreenTest {
 protected:
  // Quotes 1 to `count`, the last one returned.
  Json quoteNumbered(int count, std::vector<std::string> more = {}) {
    Json last;
    for (int i = 0; i < count; ++i) last = saveQuote(R"([{"product_id":"p1","quantity":2}])", more);
    return last;
  }
  QString text(QDialog* d, const char* name) {
    auto* label = d->findChild<QLabel*>(name);
    return label ? label->text() : QString();
  }
  QPushButton* button(QDialog* d, const char* name) { return d->findChild<QPushButton*>(name); }
};

TEST_F(QuoteCompletionTest, QuoteSevenSavedAsPdfAndPrintedOnASeventyTwoMillimetreRoll) {
  const Json quote = quoteNumbered(7, {"client=c1"});
  ASSERT_EQ(quote["number"], 7);
  store().database().run("INSERT OR REPLACE INTO settings(key, value) VALUES ('company_quote_paper_format', '80')");
  testkit::TempDir dir;
  auto files = std::make_unique<ui::PdvFixedFileDialogs>();
  auto* chooser = files.get();
  chooser->saveTo = dir / "orcamento.pdf";
  fileDialogs = std::move(files);
  PdvPrintSink sink(pdf::PageFormat{pdf::mm(72), pdf::mm(3000), 0, 0, 0, 0});
  printer = &sink;

  bool closed = false;
  QDialog* dialog = PdvQuoteCompletion::show(screen.get(), services, quote, [&] { closed = true; });
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Orçamento salvo com sucesso"));
  EXPECT_EQ(text(dialog, "quoteNumber"), QStringLiteral("Orçamento nº 000007"));
  EXPECT_EQ(text(dialog, "quoteClient"), QStringLiteral("Maria Souza"));
  EXPECT_EQ(text(dialog, "quoteTotal"), QStringLiteral("Total: R$ 79,80"));
  EXPECT_EQ(text(dialog, "quoteCompletionNote"),
            QStringLiteral("Sem movimentação de estoque, pagamento ou emissão fiscal."));

  button(dialog, "quoteSavePdf")->click();
  ASSERT_TRUE(testkit::waitUntil([&] { return std::filesystem::exists(dir / "orcamento.pdf"); }));
  ASSERT_TRUE(testkit::waitUntil([&] { return button(dialog, "quotePrint")->isEnabled(); }));
  EXPECT_EQ(chooser->lastSuggestedName, QStringLiteral("orcamento_7.pdf"));
  EXPECT_EQ(chooser->lastTypeName, QStringLiteral("PDF"));
  EXPECT_EQ(chooser->lastExtension, QStringLiteral("pdf"));
  EXPECT_EQ(testkit::readFile(dir / "orcamento.pdf").rfind("%PDF-", 0), 0u);

  button(dialog, "quotePrint")->click();
  ASSERT_TRUE(testkit::waitUntil([&] { return sink.printed().size() == 1; }));
  const auto printed = sink.printed().front();
  EXPECT_EQ(printed.name, "Orçamento 7");
  // Asked for the 80 mm roll; laid out again for the 72 mm page the printer has.
  EXPECT_NEAR(printed.requested.width, pdf::mm(80), 0.5);
  EXPECT_NEAR(PdvQuoteThermalPdf::printFormat(printed.bytes).width, pdf::mm(72), 0.5);
  EXPECT_TRUE(testkit::waitUntil([&] { return button(dialog, "quotePrint")->isEnabled(); }));
  EXPECT_TRUE(text(dialog, "quoteCompletionError").isEmpty());

  button(dialog, "quoteCompletionClose")->click();
  EXPECT_TRUE(testkit::waitUntil([&] { return closed; }));
}

TEST_F(QuoteCompletionTest, OneActionAtATimeAndFailuresAfterTheSavedLine) {
  const Json quote = quoteNumbered(1);
  auto files = std::make_unique<ui::PdvFixedFileDialogs>();
  auto* chooser = files.get();
  testkit::TempDir dir;
  chooser->saveTo = dir / "x.pdf";
  fileDialogs = std::move(files);
  PdvPrintSink sink(pdf::PageFormat{pdf::mm(210), pdf::mm(297), 0, 0, 0, 0});
  printer = &sink;

  QDialog* dialog = PdvQuoteCompletion::show(screen.get(), services, quote);
  // A second press while the first action runs does nothing; the dialog stays open.
  button(dialog, "quoteSavePdf")->click();
  EXPECT_FALSE(button(dialog, "quotePrint")->isEnabled());
  EXPECT_FALSE(button(dialog, "quoteCompletionClose")->isEnabled());
  button(dialog, "quotePrint")->click();
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog->isVisible());
  ASSERT_TRUE(testkit::waitUntil([&] { return button(dialog, "quotePrint")->isEnabled(); }));
  testkit::waitForBackgroundIdle();
  EXPECT_EQ(chooser->saveQuestions, 1);
  EXPECT_TRUE(sink.asked().empty());

  // A quote cancelled after the dialog opened is not sent.
  ctl({"action=cancel", "id=" + quote["id"].get<std::string>(), "actor=" + admin});
  button(dialog, "quoteWhatsapp")->click();
  ASSERT_TRUE(testkit::waitUntil([&] { return !text(dialog, "quoteCompletionError").isEmpty(); }));
  EXPECT_EQ(text(dialog, "quoteCompletionError"), QStringLiteral("Orçamento já salvo. Não envie orçamento cancelado."));

  // A file that cannot be written; the error line is cleared by the next action.
  chooser->saveTo = dir / "nada" / "x.pdf";
  button(dialog, "quoteSavePdf")->click();
  ASSERT_TRUE(testkit::waitUntil([&] {
    return text(dialog, "quoteCompletionError").startsWith(QStringLiteral("Orçamento já salvo. ")) &&
           !text(dialog, "quoteCompletionError").contains(QStringLiteral("cancelado"));
  }));
  // The stored quote is as it was: an action never changes it.
  EXPECT_EQ(PdvQuoteService(store()).get(quote["id"].get<std::string>())["status"], "cancelado");
  QPointer<QDialog> open(dialog);
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_TRUE(testkit::waitUntil([&] { return !open || !open->isVisible(); }));
}

TEST_F(QuoteCompletionTest, ARollTooLongForThePrinterPageFailsWithTheLengthMessage) {
  const Json quote = quoteNumbered(1);
  store().database().run("INSERT OR REPLACE INTO settings(key, value) VALUES ('company_quote_paper_format', '58')");
  PdvPrintSink sink(pdf::PageFormat{pdf::mm(58), pdf::mm(50), 0, 0, 0, 0});
  printer = &sink;
  QDialog* dialog = PdvQuoteCompletion::show(screen.get(), services, quote);
  EXPECT_EQ(text(dialog, "quoteClient"), QStringLiteral("CONSUMIDOR FINAL"));
  button(dialog, "quotePrint")->click();
  ASSERT_TRUE(testkit::waitUntil([&] { return !text(dialog, "quoteCompletionError").isEmpty(); }));
  EXPECT_TRUE(text(dialog, "quoteCompletionError")
                  .startsWith(QStringLiteral("Orçamento já salvo. O comprimento do orçamento (")))
      << text(dialog, "quoteCompletionError").toStdString();
  EXPECT_TRUE(sink.printed().empty());
}

// "Salvar PDF" pressed by keyboard and its save dialog cancelled, by the test's chooser or
// by Escape in the system's dialog: the keyboard is back on the button (the action
// disabled it while it ran) and Tab goes on to the next one.
TEST_F(QuoteCompletionTest, ACancelledSavePdfLeavesTheKeyboardOnItsButton) {
  const Json quote = quoteNumbered(1);
  for (const bool system : {false, true}) {
    SCOPED_TRACE(system ? "system's dialog" : "test's chooser");
    ui::PdvFixedFileDialogs* chooser = nullptr;
    fileDialogs.reset();
    if (!system) {
      auto files = std::make_unique<ui::PdvFixedFileDialogs>();
      chooser = files.get();
      fileDialogs = std::move(files);
    }
    // The system's dialog runs its own event loop: Escape reaches it from a timer.
    int escapes = 0;
    QTimer escape;
    QObject::connect(&escape, &QTimer::timeout, [&] {
      auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!d || QApplication::activeWindow() != d) return;
      QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, Qt::Key_Escape);
      ++escapes;
    });
    escape.start(20);

    QPointer<QDialog> dialog = PdvQuoteCompletion::show(screen.get(), services, quote);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    ASSERT_EQ(QApplication::focusWidget(), button(dialog, "quotePrint"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), button(dialog, "quoteSavePdf"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(testkit::waitUntil([&] { return system ? escapes == 1 : chooser->saveQuestions == 1; }));
    ASSERT_TRUE(testkit::waitUntil([&] { return button(dialog, "quoteSavePdf")->isEnabled(); }));
    // The dialog back in front, as the desktop brings it once the file dialog closed.
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    EXPECT_TRUE(testkit::waitUntil([&] { return QApplication::focusWidget() == button(dialog, "quoteSavePdf"); }, 3000))
        << "keyboard at "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "(none)");
    QTest::keyClick(dialog, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), button(dialog, "quoteWhatsapp"));
    EXPECT_TRUE(text(dialog, "quoteCompletionError").isEmpty());
    dialog->reject();
    ASSERT_TRUE(testkit::waitUntil([&] { return !dialog; }));
  }
}

}  // namespace
}  // namespace velmora
