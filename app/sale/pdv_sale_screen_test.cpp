#include "app/sale/pdv_sale_screen.h"

#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

#include "app/shell/shell_testing.h"
#include "app/store/operator_store.h"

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

TEST_F(SaleScreenTest, CatalogueIsOneVirtualGridFilteredByTextAndStock) {
  PdvSaleScreen screen(services, fields());
  ASSERT_TRUE(showActive(&screen, QSize(1366, 700)));
  ASSERT_TRUE(waitUntil([&] { return screen.loaded(); }));
  EXPECT_EQ(screen.countLabel()->text(), "Produtos: 30");
  // One view; no widget per product.
  EXPECT_EQ(screen.findChildren<QTableView*>().size(), 1);
  EXPECT_LT(screen.findChildren<QWidget*>().size(), 200);
  QTest::keyClicks(screen.searchField(), " produto 1");
  EXPECT_EQ(screen.countLabel()->text(), "Produtos: 11");  // 1 and 10..19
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

TEST_F(SaleScreenTest, GridRedrawnOnlyWhenItsTilesOrTheCatalogueChange) {
  PdvSaleFields f = fields();
  PdvSaleScreen screen(services, f);
  ASSERT_TRUE(showActive(&screen, QSize(1366, 700)));
  ASSERT_TRUE(waitUntil([&] { return screen.loaded(); }));
  auto* grid = screen.catalogView()->model();
  int resets = 0;
  QObject::connect(grid, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QTest::keyClicks(screen.searchField(), "produto 2");  // 2, 20..29; then 29 alone
  const int narrowed = resets;
  QTest::keyClicks(screen.searchField(), "9");
  EXPECT_EQ(resets, narrowed + 1);
  EXPECT_EQ(grid->data(grid->index(0, 0), Qt::DisplayRole).toString(), "Produto 29");
  QTest::keyClick(screen.searchField(), Qt::Key_Space);  // still "produto 29" alone
  EXPECT_EQ(resets, narrowed + 1);
  // A new read of the same tiles shows the products as they are now.
  store().database().run("UPDATE products SET name='Produto 29 novo' WHERE id='p29'");
  f.refreshCounter = 1;
  screen.setFields(f);
  ASSERT_TRUE(waitUntil([&] { return grid->data(grid->index(0, 0), Qt::DisplayRole).toString() == "Produto 29 novo"; }));
}
