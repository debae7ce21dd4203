#include "app/sale/pdv_sale_screen.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/shell_testing.h"
#include "app/store/operator_store.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_icons.h"

using namespace velmora;
using namespace velmora::sale_ui;
using namespace velmora::shell_testing;
using velmora::testkit::waitUntil;

namespace {

class SaleScreenTest : public ShellTest {
 protected:
  SaleScreenTest() : ShellTest(companyWindow(), StorePlace::Memory) {}
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(kWindowCnpj);
    for (int i = 0; i < 30; ++i)
      store().database().run(
          "INSERT INTO products(id, sku, name, price_cents, stock) VALUES (?,?,?,?,?)",
          {"p" + std::to_string(i), "S" + std::to_string(i), "Produto " + std::to_string(i), 100 + i, i % 3});
  }
  PdvSaleFields fields() {
    PdvSaleFields f;
    f.canSell = true;
    f.onMessage = [this](const QString& text) { messages << text; };
    f.onPaymentMethodChanged = [this](const std::string& key) { methodAsked = key; };
    return f;
  }
  QStringList messages;
  std::string methodAsked;
};

}  // namespace

TEST_F(SaleScreenTest, LayoutFollowsTheSpaceGiven) {
  struct Case {
    int width, height;
    PdvSaleLayout layout;
    bool compact;
    bool f8Tile;
  } cases[] = {
      {819, 700, PdvSaleLayout::OneColumn, false, true},      {820, 700, PdvSaleLayout::TwoColumns, false, false},
      {1080, 700, PdvSaleLayout::ThreeColumns, false, false}, {1080, 630, PdvSaleLayout::ThreeColumns, true, false},
      {1080, 631, PdvSaleLayout::ThreeColumns, false, false},
  };
  for (const Case& c : cases) {
    PdvSaleScreen screen(services, fields());
    ASSERT_TRUE(showActive(&screen, QSize(c.width, c.height)));
    ASSERT_TRUE(waitUntil([&] { return screen.loaded(); }));
    EXPECT_EQ(screen.arrangement(), c.layout) << c.width << "x" << c.height;
    EXPECT_EQ(screen.compact(), c.compact) << c.width << "x" << c.height;
    EXPECT_EQ(screen.tileKeys().contains("F8"), c.f8Tile) << c.width;
    EXPECT_EQ(screen.documentNote()->isVisible(), !c.compact);
    // The finish button sits in the bottom bar from 820 wide, in the right column below.
    EXPECT_EQ(screen.finishButton()->parentWidget()->objectName() == "pdvSaleBottomBar", c.width >= 820);
    EXPECT_EQ(screen.focusWidget(), screen.searchField());
  }
}

// F3 splits a sale's payment and picks a quote's client: the tile's caption and icon say
// which, as the mode changes back and forth.
TEST_F(SaleScreenTest, TheF3TileShowsWhatTheKeyDoesInEachMode) {
  PdvSaleScreen screen(services, fields());
  ASSERT_TRUE(showActive(&screen, QSize(1366, 700)));
  ASSERT_TRUE(waitUntil([&] { return screen.loaded(); }));
  auto* tile = screen.findChild<QPushButton*>("pdvTile_F3");
  ASSERT_NE(tile, nullptr);
  auto picture = [](const QIcon& icon) { return icon.pixmap(QSize(19, 19), 2.0).toImage(); };
  const QColor brand = ui::pdvPalette(false).brand;
  struct Case {
    bool quote;
    QString text;
    ui::PdvGlyph glyph;
  };
  for (const Case& c :
       {Case{false, "F3  Dividir", ui::PdvGlyph::Split}, Case{true, "F3  Cliente", ui::PdvGlyph::Client},
        Case{false, "F3  Dividir", ui::PdvGlyph::Split}}) {
    PdvSaleFields f = fields();
    f.quoteMode = c.quote;
    screen.setFields(std::move(f));
    EXPECT_EQ(tile->text(), c.text);
    EXPECT_EQ(picture(tile->icon()), picture(ui::pdvGlyph(c.glyph, brand, 19))) << c.text.toStdString();
  }
}

// Under the partner banner and a message, a 768-pixel screen leaves the sale about 508
// pixels: in either theme, the F-key bar and the finish button stay inside them, whether the
// catalogue shows products or, after a code that names none, its note, which never asks
// for more height than the products' grid.
TEST_F(SaleScreenTest, TheKeyBarAndTheFinishButtonStayInViewOnAShortScreen) {
  const QString sheet = qApp->styleSheet();
  const QPalette palette = QApplication::palette();
  const QFont font = QApplication::font();
  struct Case {
    bool light;
    int width;
    QString search;
  };
  const int height = 508;
  for (const Case& c : {Case{false, 926, ""}, Case{false, 926, "7890000009999"}, Case{true, 926, "7890000009999"},
                        Case{true, 1096, "7890000009999"}, Case{false, 1096, ""}}) {
    SCOPED_TRACE(::testing::Message() << (c.light ? "light " : "dark ") << c.width << " '" << c.search.toStdString()
                                      << "'");
    ui::applyPdvTheme(ui::buildPdvTheme(c.light));
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSizeConstraint(QLayout::SetNoConstraint);  // the host keeps its size, as the workspace's page does
    auto* screen = new PdvSaleScreen(services, fields());
    column->addWidget(screen);
    ASSERT_TRUE(showActive(&host, QSize(c.width, height)));
    ASSERT_TRUE(waitUntil([&] { return screen->loaded(); }));
    const int withGrid = screen->minimumSizeHint().height();
    screen->searchField()->setText(c.search);
    QApplication::processEvents();
    EXPECT_LE(screen->minimumSizeHint().height(), withGrid);
    ASSERT_EQ(host.height(), height);
    std::vector<QWidget*> parts{screen->finishButton()};
    for (const QString& key : screen->tileKeys())
      if (auto* tile = screen->findChild<QPushButton*>("pdvTile_" + key); tile && tile->isVisible())
        parts.push_back(tile);
    ASSERT_GE(parts.size(), 6u);
    for (QWidget* part : parts) {
      const QRect at(part->mapTo(&host, QPoint(0, 0)), part->size());
      EXPECT_TRUE(host.rect().contains(at))
          << part->objectName().toStdString() << " at y " << at.top() << " to " << at.bottom();
    }
  }
  ui::setPdvActiveLight(false);
  qApp->setStyleSheet(sheet);
  QApplication::setPalette(palette);
  QApplication::setFont(font);
}

TEST_F(SaleScreenTest, CatalogueIsOneVirtualGridFilteredByTextAndStock) {
  PdvSaleScreen screen(services, fields());
  ASSERT_TRUE(showActive(&screen, QSize(1366, 700)));
  ASSERT_TRUE(waitUntil([&] { return screen.loaded(); }));
  EXPECT_EQ(screen.countLabel()->text(), "Produtos: 30");
  // One view; no widget per product.
  EXPECT_EQ(screen.findChildren<QTableView*>().size(), 1);
  EXPECT_LT(screen.findChildren<QWidget*>().size(), 200);
  QTest::keyClicks(screen.searchField(), " produto 1");
  EXPECT_TRUE(waitUntil([&] { return screen.countLabel()->text() == "Produtos: 11"; }));  // 1 and 10..19
  screen.searchField()->clear();
  screen.findChild<QPushButton*>("pdvStockChip_2")->click();
  EXPECT_EQ(screen.countLabel()->text(), "Produtos: 10");
  // Not a method of the company: the first of its list is asked for after the load.
  store().saveCompanyPreferences(
      OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>(),
      Json{{"company_payment_methods", "pix,dinheiro"}});
  PdvSaleFields f = fields();
  f.paymentMethod = "cartao_debito";
  PdvSaleScreen second(services, f);
  ASSERT_TRUE(waitUntil([&] { return methodAsked == "pix"; }));
  EXPECT_EQ(second.paymentMethods(), (std::vector<std::string>{"pix", "dinheiro"}));
}

// A scanner types its digits faster than the scanner rule's gap: the catalogue is neither
// filtered nor drawn again for them, and the read's Enter adds its product with the tiles
// as they were. A name typed by hand, a key at a time, filters as it is typed.
TEST_F(SaleScreenTest, AScannersDigitsFilterNothingAndANameTypedByHandDoes) {
  store().database().run("UPDATE products SET barcode='7891000000177' WHERE id='p17'");
  PdvSaleFields f = fields();
  std::vector<std::string> added;
  f.onAdjustQuantity = [&](const std::string& id, double, PdvDone done) {
    added.push_back(id);
    done();
  };
  PdvSaleScreen screen(services, f);
  ASSERT_TRUE(showActive(&screen, QSize(1366, 700)));
  ASSERT_TRUE(waitUntil([&] { return screen.loaded(); }));
  int resets = 0;
  QObject::connect(screen.catalogView()->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  QLineEdit* search = screen.searchField();

  // The read: every digit at the same instant of the screen's clock, then Enter.
  clock->advance(std::chrono::milliseconds(600));
  QTest::keyClicks(search, "7891000000177");  // "7" alone names Produto 7, 17, 27
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(screen.visibleProducts().size(), 30u);
  QTest::keyClick(search, Qt::Key_Return);
  EXPECT_EQ(added, std::vector<std::string>{"p17"});
  EXPECT_TRUE(search->text().isEmpty());
  QTest::qWait(200);  // no filter catches up afterwards either
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(screen.countLabel()->text(), "Produtos: 30");
  EXPECT_TRUE(search->updatesEnabled());
  // Keys at that pace with no Enter after them: the tiles and the field catch up once
  // they stop.
  clock->advance(std::chrono::milliseconds(600));
  QTest::keyClicks(search, "produto 1");
  EXPECT_TRUE(waitUntil([&] { return screen.countLabel()->text() == "Produtos: 11" && search->updatesEnabled(); }));
  search->clear();
  resets = 0;

  // By hand: each key a person's pause after the one before, the tiles following it.
  const std::pair<char, const char*> typed[] = {{'p', "Produtos: 30"}, {'r', "Produtos: 30"}, {'o', "Produtos: 30"},
                                                {'d', "Produtos: 30"}, {'u', "Produtos: 30"}, {'t', "Produtos: 30"},
                                                {'o', "Produtos: 30"}, {' ', "Produtos: 30"}, {'2', "Produtos: 11"},
                                                {'9', "Produtos: 1"}};
  for (const auto& [key, count] : typed) {
    clock->advance(std::chrono::milliseconds(180));
    QTest::keyClick(search, key);
    EXPECT_TRUE(waitUntil([&] { return screen.countLabel()->text() == count; })) << key;
  }
  EXPECT_EQ(resets, 2);
  // Erasing filters at once.
  QTest::keyClick(search, Qt::Key_Backspace);
  EXPECT_EQ(screen.countLabel()->text(), "Produtos: 11");
}

TEST_F(SaleScreenTest, GridRedrawnOnlyWhenItsTilesOrTheCatalogueChange) {
  PdvSaleFields f = fields();
  PdvSaleScreen screen(services, f);
  ASSERT_TRUE(showActive(&screen, QSize(1366, 700)));
  ASSERT_TRUE(waitUntil([&] { return screen.loaded(); }));
  auto* grid = screen.catalogView()->model();
  int resets = 0;
  QObject::connect(grid, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QTest::keyClicks(screen.searchField(), "produto 2");  // 2, 20..29; then 29 alone
  ASSERT_TRUE(waitUntil([&] { return screen.countLabel()->text() == "Produtos: 11"; }));
  const int narrowed = resets;
  QTest::keyClicks(screen.searchField(), "9");
  ASSERT_TRUE(waitUntil([&] { return resets == narrowed + 1; }));
  EXPECT_EQ(grid->data(grid->index(0, 0), Qt::DisplayRole).toString(), "Produto 29");
  QTest::keyClick(screen.searchField(), Qt::Key_Space);  // still "produto 29" alone
  QTest::qWait(200);
  EXPECT_EQ(resets, narrowed + 1);
  // A new read of the same tiles shows the products as they are now.
  store().database().run("UPDATE products SET name='Produto 29 novo' WHERE id='p29'");
  f.refreshCounter = 1;
  screen.setFields(f);
  ASSERT_TRUE(waitUntil([&] { return grid->data(grid->index(0, 0), Qt::DisplayRole).toString() == "Produto 29 novo"; }));
}
