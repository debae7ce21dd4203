// The shelf labels page: search, selection and quantities kept by product id, the rows
// the delegate draws and edits, generation through the print sink and the preview.
#include "app/registers/pdv_etiquetas_page.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

#include "app/common/background.h"
#include "app/printing/pdv_print_port.h"
#include "app/printing/printing_testing.h"
#include "app/ui/pdv_feedback.h"
#include "testkit/ui_testing.h"

namespace velmora {
namespace {

// Builds a product row in the shape the page reads; every product costs 1250 cents and `active`
// defaults to 1, so 0 marks an inactive one.
Json product(const std::string& id, const std::string& name, const std::string& sku, const std::string& barcode,
             const std::string& brand = "", const std::string& category = "", int active = 1) {
  return Json{{"id", id},
              {"name", name},
              {"sku", sku},
              {"barcode", barcode},
              {"price_cents", 1250},
              {"brand_name", brand},
              {"category_name", category},
              {"active", active}};
}

// Two products share the brand "Aurora", p2 is inactive, p2 and p4 have no barcode, and p5 has
// neither sku nor barcode, so the generator refuses it.
const std::vector<Json> kProducts{
    product("p1", "Arroz", "AR-1", "7891000315507", "Aurora", "Grãos"),
    product("p2", "Café", "CF-2", "", "Boreal", "Bebidas", 0),
    product("p3", "Feijão", "FJ-3", "7891234567895", "Aurora", "Grãos"),
    product("p4", "Leite", "LT-4", "", "Cometa", "Laticínios"),
    product("p5", "Sem código", "", "", "", ""),
};

// Two printer page sizes; printing against both shows the PDF does not depend on the page the sink
// reports.
const pdf::PageFormat kRoll80{pdf::mm(80), pdf::mm(200)};
const pdf::PageFormat kA4{pdf::mm(210), pdf::mm(297)};

// Maps visible row indexes back to product ids, so cases compare ids rather than positions.
std::vector<std::string> visibleIds(const PdvEtiquetasPage& page) {
  std::vector<std::string> ids;
  for (int row : page.visible()) ids.push_back(page.products()[static_cast<size_t>(row)].id);
  return ids;
}

// The snack bar's text, or an empty string when none is shown; refusals are read from here.
QString snack(QWidget* w) {
  auto* bar = ui::pdvSnackBar(w);
  return bar ? bar->text() : QString();
}

// Each case checks the page's visible rows and the view's row count together, so the model must
// follow the filter. The cases show the search is trimmed and ignores case, accented letters
// included ("CAFÉ" finds "Café"). It matches part of a sku or barcode ("78912" finds p3 only) and
// ignores categories ("grãos", "bebidas").
TEST(EtiquetasPage, SearchMatchesNameCodesAndBrandButNotCategory) {
  PdvPrintSink sink(kRoll80);
  PdvEtiquetasPage page(kProducts, nullptr, &sink);
  struct Case {
    QString search;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {"p1", "p2", "p3", "p4", "p5"}},
      {"  aurora ", {"p1", "p3"}},
      {"grãos", {}},
      {"CAFÉ", {"p2"}},  // inactive products are listed too
      {"lt-4", {"p4"}},
      {"78912", {"p3"}},
      {"bebidas", {}},
  };
  // The same page serves every case, so each search must replace the previous filter, not narrow
  // it.
  for (const auto& c : cases) {
    page.searchField()->setText(c.search);
    EXPECT_EQ(visibleIds(page), c.ids) << c.search.toStdString();
    EXPECT_EQ(page.list()->model()->rowCount(), static_cast<int>(c.ids.size()));
  }
}

TEST(EtiquetasPage, SelectionAndQuantitiesAreKeptByProduct) {
  PdvPrintSink sink(kRoll80);
  PdvEtiquetasPage page(kProducts, nullptr, &sink);
  page.show();
  // A new page has nothing selected: the total is 0, both actions are off, and the format is the
  // second of EtiquetaFormato::all().
  EXPECT_EQ(page.totalLabel()->text(), "0 etiquetas selecionadas");
  EXPECT_FALSE(page.printButton()->isEnabled());
  EXPECT_FALSE(page.previewButton()->isEnabled());
  EXPECT_EQ(page.format().label, "50 x 30 mm (termica)");

  // p4 is picked before filtering to "aurora" (p1, p3); selecting the filtered rows adds to it, so
  // three products at 1 each give 3.
  page.toggle("p4");
  page.searchField()->setText("aurora");
  testkit::buttonByText(&page, "Selecionar itens filtrados")->click();
  EXPECT_TRUE(page.selected("p4")) << "earlier selections stay";
  EXPECT_EQ(page.totalLabel()->text(), "3 etiquetas selecionadas");
  EXPECT_TRUE(page.printButton()->isEnabled());

  // Labels follow the list order, whatever the order of selection.
  std::vector<std::string> names;
  for (const auto& item : page.items()) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Arroz", "Feijão", "Leite"}));

  // With p1=1, p3=4, p4=1 the total is 6; deselecting p3 gives 2, and reselecting it restores its
  // typed 4, since quantities are kept by id apart from the selection.
  page.setQuantityText("p3", "4");
  EXPECT_EQ(page.total(), 6);
  page.toggle("p3");
  EXPECT_EQ(page.total(), 2);
  page.toggle("p3");
  EXPECT_EQ(page.quantityText("p3"), "4") << "a deselected product keeps its typed quantity";
  EXPECT_EQ(page.total(), 6);

  // Text that parses as a whole number, negatives included, is the quantity; empty or non-numeric
  // text counts as 0.
  struct Case {
    QString typed;
    int64_t quantity;
  } typed[] = {{"", 0}, {"-2", -2}, {"abc", 0}, {"12", 12}};
  for (const auto& c : typed) {
    page.setQuantityText("p1", c.typed);
    EXPECT_EQ(page.quantity("p1"), c.quantity) << c.typed.toStdString();
  }
  // Clearing the selection zeroes the total but keeps typed quantities, as p3 still shows "4".
  testkit::buttonByText(&page, "Limpar selecao")->click();
  EXPECT_EQ(page.total(), 0);
  EXPECT_EQ(page.quantityText("p3"), "4");
  // With the search empty every row is visible, so selecting the filtered rows takes all five.
  page.searchField()->clear();
  testkit::buttonByText(&page, "Selecionar itens filtrados")->click();
  EXPECT_EQ(page.items().size(), 5u) << "an empty search selects every product";

  // A lone selected product cleared to 0: total 0, both buttons off.
  page.clearSelection();
  page.toggle("p2");
  // The only selected product, with its quantity emptied, gives a total of 0, which turns both
  // buttons off although something is selected.
  page.setQuantityText("p2", "");
  EXPECT_EQ(page.totalLabel()->text(), "0 etiquetas selecionadas");
  EXPECT_FALSE(page.printButton()->isEnabled());
  EXPECT_FALSE(page.previewButton()->isEnabled());
}

// Real clicks on the viewport test the delegate's hit areas: left of the row centre toggles the
// product, near the right end opens the quantity editor.
TEST(EtiquetasPage, RowsToggleOnClickAndEditTheirOwnQuantity) {
  PdvPrintSink sink(kRoll80);
  PdvEtiquetasPage page(kProducts, nullptr, &sink);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  QListView* list = page.list();
  auto rowRect = [&](int row) { return list->visualRect(list->model()->index(row, 0)); };
  // The quantity field is hit 52 pixels left of the row's right edge, at the row's vertical
  // centre.
  auto quantityPoint = [&](int row) {
    const QRect r = rowRect(row);
    return QPoint(r.right() - 12 - 40, r.center().y());
  };
  // The quantity field of a product not selected does nothing.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, quantityPoint(0));
  EXPECT_FALSE(page.selected("p1"));
  EXPECT_EQ(list->findChild<QLineEdit*>("quantityEditor"), nullptr);

  // 200 pixels left of the centre lands outside the quantity field, so the click toggles.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowRect(0).center() - QPoint(200, 0));
  EXPECT_TRUE(page.selected("p1"));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, quantityPoint(0));
  auto* editor = list->findChild<QLineEdit*>("quantityEditor");
  ASSERT_NE(editor, nullptr);
  // The editor opens showing the current quantity, 1 for a product just selected.
  EXPECT_EQ(editor->text(), "1");
  // Typing over the selected "1" updates quantity and total on each keystroke, with the editor
  // still open.
  editor->selectAll();
  QTest::keyClicks(editor, "7");
  EXPECT_EQ(page.quantity("p1"), 7);
  EXPECT_EQ(page.totalLabel()->text(), "7 etiquetas selecionadas") << "the total follows each keystroke";
  QTest::keyClick(editor, Qt::Key_Backspace);
  EXPECT_EQ(page.quantity("p1"), 0);
  // After Backspace, typing "x3" leaves "3": the editor takes digits only.
  QTest::keyClicks(editor, "x3");
  EXPECT_EQ(page.quantityText("p1"), "3") << "only whole numbers can be typed";

  // Filtering never shows one product's text on another.
  page.searchField()->setText("feij");
  ASSERT_EQ(list->model()->rowCount(), 1);
  EXPECT_EQ(list->model()->index(0, 0).data(Qt::EditRole).toString(), "1");
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowRect(0).center() - QPoint(200, 0));
  EXPECT_TRUE(page.selected("p3"));
  // p1 at 3 plus p3 at 1 is 4, so p1 stays selected while filtered out.
  EXPECT_EQ(page.total(), 4);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowRect(0).center() - QPoint(200, 0));
  EXPECT_FALSE(page.selected("p3"));
}

// The same selection printed to a roll printer and to an A4 printer must give equal bytes. A
// second print() during generation adds no job, so exactly one arrives.
TEST(EtiquetasPage, PrintSendsTheSameBytesWhateverThePrinterAndOneJobAtATime) {
  std::vector<std::string> bytes;
  for (const auto& printer : {kRoll80, kA4}) {
    PdvPrintSink sink(printer);
    PdvEtiquetasPage page(kProducts, nullptr, &sink);
    page.toggle("p3");
    page.toggle("p1");
    page.setQuantityText("p1", "2");
    page.printButton()->click();
    // While the PDF is built off the UI thread, the print button reads "Gerando..." and preview is
    // disabled.
    EXPECT_TRUE(page.generating());
    EXPECT_EQ(page.printButton()->text(), "Gerando...");
    EXPECT_FALSE(page.previewButton()->isEnabled());
    page.print();  // a second press while generating
    ASSERT_TRUE(testkit::waitUntil([&] { return !page.generating(); }));
    ASSERT_EQ(sink.printed().size(), 1u);
    EXPECT_EQ(sink.printed()[0].name, "Velmora-Etiquetas");
    EXPECT_EQ(page.printButton()->text(), "Imprimir etiquetas");
    bytes.push_back(sink.printed()[0].bytes);
  }
  // Two copies of p1 and one of p3 give three pages; p3 was toggled first, yet the barcode read
  // back is p1's, since items follow list order.
  EXPECT_EQ(bytes[0], bytes[1]);
  EXPECT_EQ(printing_testing::readPdf(bytes[0]).pages, 3);
  EXPECT_EQ(printing_testing::barcodes(bytes[0]), std::vector<std::string>{"7891000315507"}) << "Arroz first";
}

// A refused batch sends nothing and leaves selection, quantities, total and format unchanged; the
// snack bar shows the prefix and the generator's message. Cases: a zero quantity, 501 in all, and
// p5 with no printable code.
TEST(EtiquetasPage, RefusedBatchesShowWhyAndSendNoJob) {
  struct Case {
    std::vector<std::pair<std::string, QString>> picks;  // product, typed quantity ("" types nothing)
    QString error;
  } cases[] = {
      {{{"p1", "0"}, {"p3", "2"}}, "O lote deve conter de 1 a 500 etiquetas."},
      {{{"p1", "500"}, {"p3", "1"}}, "O lote deve conter de 1 a 500 etiquetas."},
      {{{"p1", "3"}, {"p5", ""}}, "Produto Sem código: sem GTIN ou codigo interno imprimivel."},
  };
  for (const auto& c : cases) {
    PdvPrintSink sink(kRoll80);
    PdvEtiquetasPage page(kProducts, nullptr, &sink);
    page.show();
    // Index 4 is the A4 format, the last of the five; a refusal must not reset it.
    page.formatChoice()->setCurrentIndex(4);
    for (const auto& [id, qty] : c.picks) {
      page.toggle(id);
      // An empty string types nothing, so p5 keeps its default quantity of 1.
      if (!qty.isEmpty()) page.setQuantityText(id, qty);
    }
    const auto before = page.items();
    page.print();
    ASSERT_TRUE(testkit::waitUntil([&] { return !page.generating(); }));
    EXPECT_EQ(snack(&page), "Nao foi possivel gerar as etiquetas: " + c.error);
    EXPECT_TRUE(sink.asked().empty());
    EXPECT_EQ(page.items().size(), before.size());
    EXPECT_EQ(page.total(), [&] {
      int64_t t = 0;
      for (const auto& i : before) t += i.quantity;
      return t;
    }());
    EXPECT_EQ(page.formatChoice()->currentIndex(), 4) << "the format stays";
  }
  // 500 labels print.
  PdvPrintSink sink(kRoll80);
  PdvEtiquetasPage page(kProducts, nullptr, &sink);
  // 499 for p1 plus 1 for p4 is exactly the 500 limit, which prints as 500 roll pages.
  page.toggle("p1");
  page.setQuantityText("p1", "499");
  page.toggle("p4");
  page.print();
  ASSERT_TRUE(testkit::waitUntil([&] { return !page.generating(); }));
  ASSERT_EQ(sink.printed().size(), 1u);
  EXPECT_EQ(printing_testing::readPdf(sink.printed()[0].bytes).pages, 500);
}

// A first print runs to the end so the preview's own print can be compared byte for byte with it.
TEST(EtiquetasPage, PreviewShowsThePdfAndItsPrintSendsTheSameBytes) {
  PdvPrintSink sink(kA4);
  PdvEtiquetasPage page(kProducts, nullptr, &sink);
  page.show();
  page.toggle("p4");
  page.print();
  ASSERT_TRUE(testkit::waitUntil([&] { return !page.generating(); }));
  ASSERT_EQ(sink.printed().size(), 1u);

  // The page keeps generating while the preview is open, so a print() meanwhile reaches no sink
  // and asked() stays at one.
  page.previewButton()->click();
  ASSERT_TRUE(testkit::waitUntil([&] { return page.previewDialog() != nullptr; }));
  QDialog* preview = page.previewDialog();
  EXPECT_EQ(preview->size(), QSize(900, 680));
  EXPECT_TRUE(page.generating()) << "until the preview closes";
  EXPECT_EQ(page.printButton()->text(), "Gerando...");
  page.print();
  EXPECT_EQ(sink.asked().size(), 1u);
  // The preview's only button is "Imprimir"; it sends the same bytes under the same job name.
  QList<QPushButton*> actions = preview->findChildren<QPushButton*>();
  ASSERT_EQ(actions.size(), 1);
  EXPECT_EQ(actions[0]->text(), "Imprimir");
  actions[0]->click();
  ASSERT_EQ(sink.printed().size(), 2u);
  EXPECT_EQ(sink.printed()[1].name, "Velmora-Etiquetas");
  EXPECT_EQ(sink.printed()[1].bytes, sink.printed()[0].bytes);
  // Rejecting the preview ends generation, clears previewDialog and enables printing again.
  preview->reject();
  ASSERT_TRUE(testkit::waitUntil([&] { return !page.generating(); }));
  EXPECT_EQ(page.previewDialog(), nullptr);
  EXPECT_TRUE(page.printButton()->isEnabled());
}

// open() makes its port on the first print only: two prints call the maker once, with the page as
// parent. A page whose maker throws shows the exception text after kFailurePrefix.
TEST(EtiquetasPage, OpenedPagePrintsThroughOnePortOfTheMakerAndShowsItsRefusal) {
  PdvPrintSink sink(kRoll80);
  std::vector<QWidget*> parents;
  // A QPointer, since open() makes a page that is deleted when it closes.
  QPointer<PdvEtiquetasPage> page =
      PdvEtiquetasPage::open(nullptr, kProducts, [&](QWidget* parent) -> std::unique_ptr<PdvPrintPort> {
        parents.push_back(parent);
        return std::make_unique<printing_testing::PrintPortRef>(sink);
      });
  page->toggle("p1");
  for (int i = 0; i < 2; ++i) {
    page->print();
    ASSERT_TRUE(testkit::waitUntil([&] { return !page->generating(); }));
  }
  ASSERT_EQ(sink.printed().size(), 2u);
  EXPECT_EQ(sink.printed()[1].name, "Velmora-Etiquetas");
  ASSERT_EQ(parents.size(), 1u);
  EXPECT_EQ(parents[0], page.data());
  page->close();

  // A program that cannot print says so on the page.
  page = PdvEtiquetasPage::open(nullptr, kProducts, [](QWidget*) -> std::unique_ptr<PdvPrintPort> {
    throw std::runtime_error("Impressão indisponível neste programa.");
  });
  page->toggle("p1");
  page->print();
  ASSERT_TRUE(testkit::waitUntil([&] { return !page->generating(); }));
  EXPECT_EQ(snack(page).toStdString(),
            std::string(PdvEtiquetasPage::kFailurePrefix) + "Impressão indisponível neste programa.");
  page->close();
}

// The page is deleted while generating; once background lanes finish and posted events run, the
// sink must never have been asked, so the result is dropped.
TEST(EtiquetasPage, ClosedPageDropsTheResult) {
  PdvPrintSink sink(kRoll80);
  QPointer<PdvEtiquetasPage> page = new PdvEtiquetasPage(kProducts, nullptr, &sink);
  page->toggle("p1");
  page->print();
  delete page;
  waitForLanes();
  QCoreApplication::processEvents();
  EXPECT_TRUE(sink.asked().empty());
}

}  // namespace
}  // namespace velmora
