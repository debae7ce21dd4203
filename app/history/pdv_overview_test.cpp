// The overview in a window of its own: the tiles' figures and columns at three widths,
// the shortcuts, the products-sold button of the open cash, and the newest sales with
// their reprints.
#include "app/history/pdv_overview.h"

#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/history/history_testing.h"
#include "app/shell/shell_testing.h"
#include "app/ui/page_testing.h"
#include "app/store/operator_store.h"
#include "testkit/ui_testing.h"

using namespace velmora;
using namespace velmora::ui;
using velmora::testkit::waitUntil;

namespace {

// Every test starts with product p1 and an open session cash-1. The printer is set to the sink, so
// printed documents can be read back from sink.printed().
class OverviewPageTest : public shell_testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(store_testing::kWindowCnpj);
    admin = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    store().database().run("INSERT INTO products(id, sku, name, price_cents, stock) VALUES ('p1', 'p1', 'Arroz', 1500, 3)");
    store().database().run(
        "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('cash-1', ?, ?, 0)",
        {admin, "2025-03-01T11:00:00.000Z"});
    printer = &sink;
  }
  // All sales are stamped at the same instant, 12:00Z, on the session's day.
  void sale(int64_t number, const std::string& status, int64_t cents, Json queue = Json()) {
    history_testing::SaleSpec s;
    s.number = number;
    s.operatorId = admin;
    s.createdAt = "2025-03-01T12:00:00.000Z";  // today, 09:00 in São Paulo
    s.status = status;
    s.totalCents = cents;
    s.queue = std::move(queue);
    history_testing::insertSale(store().database(), s);
  }
  // The figures load off the UI thread, so the helper waits for the tile grid to appear. On
  // timeout it reports the error label's text, or "no tiles", and returns null so callers stop at
  // ASSERT_TRUE.
  PdvOverview* open(int width) {
    auto* overview = new PdvOverview(context, services, [this](int tab) { opened.push_back(tab); });
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(overview);
    window.resize(width, 900);
    window.show();
    if (!waitUntil([&] { return tiles(overview) != nullptr; })) {
      auto* error = overview->findChild<QLabel*>("pdvOverviewError");
      ADD_FAILURE() << (error ? error->text().toStdString() : "no tiles");
      return nullptr;
    }
    return overview;
  }
  // The tile grid (a plain widget class: found by its name).
  static PdvOverviewTiles* tiles(QWidget* root) {
    // The static_cast holds only because the child named pdvOverviewTiles is a PdvOverviewTiles.
    return static_cast<PdvOverviewTiles*>(root->findChild<QWidget*>("pdvOverviewTiles"));
  }
  QString tileValue(QWidget* root, const char* tile) {
    return root->findChild<QWidget*>(tile)->findChild<QLabel*>("pdvOverviewValue")->text();
  }
  QString tileCaption(QWidget* root, const char* tile) {
    return root->findChild<QWidget*>(tile)->findChild<QLabel*>("pdvOverviewCaption")->text();
  }

  PdvPrintSink sink{pdf::PageFormat{pdf::mm(80), pdf::mm(260), 0, 0, 0, 0}};
  TestPageContext context{"op", {"dashboard.view"}};
  QWidget window;
  std::vector<int> opened;
  std::string admin;
};

// Both thresholds are inclusive: 1050 gives 5 and 1049 gives 3; 650 gives 3 and 649 gives 2.
TEST(OverviewTiles, ColumnsByWidth) {
  const std::vector<std::pair<int, int>> cases = {{1400, 5}, {1050, 5}, {1049, 3}, {650, 3}, {649, 2}, {300, 2}};
  for (const auto& [width, columns] : cases) EXPECT_EQ(PdvOverviewTiles::columnsFor(width), columns) << width;
}

// Sales 1 and 3 count: 1000 + 250 = 1250 cents, shown as "R$ 12,50" and "2 vendas". The cancelled
// sale 2 is left out of the tile but still listed. Its queue row and sale 3's are both settled, so
// the queue shows 0.
TEST_F(OverviewPageTest, TodaysFiguresLeaveTheCancelledSaleOutButListIt) {
  sale(1, "concluida", 1000);
  sale(2, "cancelada", 5000, Json{{"state", "cancelada"}});
  sale(3, "concluida", 250, Json{{"state", "autorizada"}, {"numero", 31}});
  PdvOverview* overview = open(1300);
  ASSERT_TRUE(overview);
  EXPECT_EQ(tileValue(overview, "pdvOverviewSales"), QStringLiteral("R$ 12,50"));
  EXPECT_EQ(tileCaption(overview, "pdvOverviewSales"), QStringLiteral("2 vendas"));
  EXPECT_EQ(tileValue(overview, "pdvOverviewCash"), QStringLiteral("Aberto"));
  EXPECT_EQ(tileValue(overview, "pdvOverviewQueue"), QStringLiteral("0"));
  EXPECT_TRUE(waitUntil([&] { return tiles(overview)->columns() == 5; }));
  auto* recent = overview->findChild<QTableView*>("pdvOverviewRecent");
  ASSERT_EQ(recent->model()->rowCount(), 3);
  EXPECT_EQ(recent->model()->index(0, 0).data().toString(), QStringLiteral("Venda #3  -  NFC-e nº 31"));
  EXPECT_EQ(recent->model()->index(1, 0).data().toString(), QStringLiteral("Venda #2"));
  // Buttons come in row order. Row 0 (sale 3, authorised) reprints the NFC-e. Row 2 (sale 1, no
  // queue row) reprints the receipt.
  const auto prints = overview->findChildren<QPushButton*>("pdvOverviewPrint");
  ASSERT_EQ(prints.size(), 3);
  EXPECT_EQ(prints[0]->toolTip(), QStringLiteral("Imprimir NFC-e autorizada"));
  EXPECT_EQ(prints[2]->toolTip(), QStringLiteral("Imprimir recibo não fiscal"));
  // Printing finishes later, so the test waits for it.
  prints[2]->click();
  ASSERT_TRUE(waitUntil([&] { return sink.printed().size() == 1; }));
  EXPECT_EQ(sink.printed()[0].name, "Recibo de venda - PDV VELMORA");

  // Shortcut buttons are named by tab index, and opened records the indexes in click order.
  overview->findChild<QPushButton*>("pdvOverviewOpen_10")->click();
  overview->findChild<QPushButton*>("pdvOverviewOpen_4")->click();
  EXPECT_EQ(opened, (std::vector<int>{10, 4}));
  // The button exists only while a session is open. It produces a second document.
  overview->findChild<QPushButton*>("pdvOverviewProductsSold")->click();
  ASSERT_TRUE(waitUntil([&] { return sink.printed().size() == 2; }));
}

// With the session closed the cash tile reads "Fechado" and the products-sold button is gone. 800
// px gives 3 columns and 600 px gives 2; tiles stay 150 high.
TEST_F(OverviewPageTest, AnEmptyDayClosedCashAndNarrowWidths) {
  store().database().run("UPDATE cash_sessions SET closed_at='2025-03-01T12:00:00.000Z'");
  for (const auto& [width, columns] : std::vector<std::pair<int, int>>{{800, 3}, {600, 2}}) {
    PdvOverview* overview = open(width);
    ASSERT_TRUE(overview);
    EXPECT_EQ(tileValue(overview, "pdvOverviewSales"), QStringLiteral("R$ 0,00"));
    EXPECT_EQ(tileCaption(overview, "pdvOverviewSales"), QStringLiteral("0 vendas"));
    EXPECT_EQ(tileValue(overview, "pdvOverviewCash"), QStringLiteral("Fechado"));
    EXPECT_FALSE(overview->findChild<QPushButton*>("pdvOverviewProductsSold"));
    EXPECT_EQ(overview->findChild<QLabel*>("pdvOverviewNoSales")->text(), QStringLiteral("Nenhuma venda registrada."));
    EXPECT_TRUE(waitUntil([&] { return tiles(overview)->columns() == columns; })) << width;
    EXPECT_EQ(overview->findChild<QWidget*>("pdvOverviewSales")->height(), 150);
    // The old layout is deleted too. Otherwise the next new QVBoxLayout(&window) could not be
    // installed, because Qt lets a widget have only one layout.
    delete overview;
    delete window.layout();
  }
}

}  // namespace
