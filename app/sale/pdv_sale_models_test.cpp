// The sale screen's catalogue and cart models under Qt's model tester (fatal on any
// broken contract) while their rows change, and what they hand the views.
#include "app/sale/pdv_sale_models.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::sale_ui;

namespace {

Json modelsProductRow(const std::string& id, const std::string& name) {
  return Json{{"id", id}, {"name", name}, {"sku", "S" + id}, {"barcode", ""}, {"stock", 1}, {"price_cents", 100},
              {"active", 1}};
}

// The screen's side of the catalogue model: a catalogue and the positions shown.
struct ShownCatalog {
  PdvSaleCatalog catalog = PdvSaleCatalog::fromRows(
      {modelsProductRow("a", "Arroz"), modelsProductRow("b", "Banana"), modelsProductRow("c", "Café"),
       modelsProductRow("d", "Doce"), modelsProductRow("e", "Erva")});
  std::vector<int> visible;
  PdvCatalogModel::Source source() {
    return {[this]() -> const PdvSaleCatalog& { return catalog; },
            [this]() -> const std::vector<int>& { return visible; }};
  }
};

std::vector<std::string> idsInGrid(const PdvCatalogModel& m) {
  std::vector<std::string> ids;
  for (int r = 0; r < m.rowCount(); ++r)
    for (int c = 0; c < m.columnCount(); ++c) {
      const QVariant id = m.data(m.index(r, c), Qt::UserRole);
      ids.push_back(id.isValid() ? id.toString().toStdString() : "-");
    }
  return ids;
}

}  // namespace

TEST(PdvSaleModels, CatalogueLaysTheShownProductsOutInRowsOfTiles) {
  ShownCatalog shown;
  PdvCatalogModel model(shown.source(), nullptr);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.columns(), 3);
  struct Case {
    std::vector<int> visible;
    int columns;
    int rows;
    std::vector<std::string> grid;  // ids row by row, "-" for an empty tile
  } cases[] = {
      {{0, 1, 2, 3, 4}, 3, 2, {"a", "b", "c", "d", "e", "-"}},
      {{4, 2}, 2, 1, {"e", "c"}},
      {{0, 1, 2}, 1, 3, {"a", "b", "c"}},
      {{3, 0, 1}, 0, 3, {"d", "a", "b"}},  // fewer than one column is one
      {{}, 4, 0, {}},
  };
  for (const Case& c : cases) {
    shown.visible = c.visible;
    model.reset(c.columns);
    SCOPED_TRACE(c.columns);
    EXPECT_EQ(model.rowCount(), c.rows);
    EXPECT_EQ(model.columnCount(), std::max(1, c.columns));
    EXPECT_EQ(idsInGrid(model), c.grid);
  }

  shown.visible = {2, 0};
  model.reset(3);
  const QModelIndex cafe = model.index(0, 0);
  EXPECT_EQ(model.product(cafe), 2);
  EXPECT_EQ(model.data(cafe, Qt::DisplayRole).toString(), QStringLiteral("Café"));
  EXPECT_EQ(model.data(cafe, Qt::ToolTipRole).toString(), QStringLiteral("Café"));
  EXPECT_EQ(model.data(cafe, Qt::AccessibleTextRole).toString(), QStringLiteral("Café"));
  EXPECT_FALSE(model.data(cafe, Qt::DecorationRole).isValid());
  EXPECT_TRUE(model.flags(cafe) & Qt::ItemIsSelectable);
  // The empty tiles of the last row are neither products nor selectable.
  const QModelIndex empty = model.index(0, 2);
  EXPECT_EQ(model.product(empty), -1);
  EXPECT_EQ(model.flags(empty), Qt::NoItemFlags);
  EXPECT_FALSE(model.data(empty, Qt::DisplayRole).isValid());
  EXPECT_EQ(model.product(QModelIndex()), -1);
}

TEST(PdvSaleModels, CartAddsLinesAtTheEndAndResetsOtherwise) {
  PdvCartModel model(nullptr);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  int inserted = 0, resets = 0;
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
    inserted += last - first + 1;
  });
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });

  struct Step {
    std::vector<std::string> lines;
    int inserted;  // rows inserted by the step
    int resets;    // resets by the step
  } steps[] = {
      {{"p1"}, 1, 0},
      {{"p1", "p2", "p3"}, 2, 0},
      {{"p1", "p2", "p3"}, 0, 0},  // the same lines: no signal at all
      {{"p1", "p3"}, 0, 1},        // a removal
      {{"p3", "p1", "p4"}, 0, 1},  // not an extension of the lines before
      {{}, 0, 1},
  };
  for (const Step& step : steps) {
    inserted = resets = 0;
    model.setLines(step.lines);
    EXPECT_EQ(inserted, step.inserted);
    EXPECT_EQ(resets, step.resets);
    EXPECT_EQ(model.lines(), step.lines);
    ASSERT_EQ(model.rowCount(), static_cast<int>(step.lines.size()));
    for (int r = 0; r < model.rowCount(); ++r) {
      EXPECT_EQ(model.data(model.index(r), Qt::UserRole).toString().toStdString(), step.lines[r]);
      EXPECT_EQ(model.row(step.lines[r]), r);
    }
  }
  model.setLines({"p7", "p8"});
  EXPECT_EQ(model.data(model.index(1), Qt::DisplayRole).toString(), QStringLiteral("p8"));
  EXPECT_FALSE(model.data(model.index(1), Qt::DecorationRole).isValid());
  EXPECT_EQ(model.row("p1"), -1);
}
