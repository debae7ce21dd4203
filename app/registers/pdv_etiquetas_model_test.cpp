// The labels list's model under Qt's model tester while its rows are filtered, chosen
// and cleared, and what it gives for each row.
#include "app/registers/pdv_etiquetas_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <unordered_map>
#include <unordered_set>

using namespace velmora;

namespace {

// The page's state in small: products, the visible rows, the chosen ids and the typed
// quantities.
struct Rows : PdvEtiquetasRows {
  std::vector<PdvEtiquetaProduct> all;
  std::vector<int> shown;
  std::unordered_set<std::string> chosen;
  std::unordered_map<std::string, QString> typed;

  const std::vector<PdvEtiquetaProduct>& products() const override { return all; }
  const std::vector<int>& visible() const override { return shown; }
  bool selected(const std::string& id) const override { return chosen.count(id) > 0; }
  QString quantityText(const std::string& id) const override {
    auto it = typed.find(id);
    return it == typed.end() ? QStringLiteral("1") : it->second;
  }
};

class EtiquetasModelTest : public ::testing::Test {
 protected:
  EtiquetasModelTest() : model(rows) {
    rows.all = {{"a", "Arroz", "A1", "", 1000, "arroz"},
                {"b", "Batata", "B1", "", 500, "batata"},
                {"c", "Cebola", "C1", "", 300, "cebola"}};
    model.reset([&] { rows.shown = {0, 1, 2}; });
  }
  QString name(int row) const { return model.index(row).data(Qt::DisplayRole).toString(); }
  Qt::CheckState check(int row) const { return model.index(row).data(Qt::CheckStateRole).value<Qt::CheckState>(); }

  Rows rows;
  PdvEtiquetasModel model;
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

}  // namespace

TEST_F(EtiquetasModelTest, RowsFollowTheVisibleProductsThroughResets) {
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(name(2), "Cebola");
  EXPECT_EQ(model.index(1).data(Qt::ToolTipRole).toString(), "Batata");
  EXPECT_EQ(model.rowCount(model.index(0)), 0);  // a list: no children
  EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);

  // A search leaving one row, then none, then all again in another order.
  model.reset([&] { rows.shown = {2}; });
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(name(0), "Cebola");
  EXPECT_EQ(model.product(model.index(0)).id, "c");
  model.reset([&] { rows.shown.clear(); });
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_FALSE(model.index(0).data().isValid());
  model.reset([&] { rows.shown = {1, 0}; });
  EXPECT_EQ(name(0), "Batata");
  EXPECT_EQ(name(1), "Arroz");
}

TEST_F(EtiquetasModelTest, ChoosingATypedQuantityAndClearingShowInChecksFlagsAndSignals) {
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  EXPECT_EQ(check(1), Qt::Unchecked);
  EXPECT_FALSE(model.flags(model.index(1)) & Qt::ItemIsEditable);
  EXPECT_TRUE(model.flags(model.index(1)) & Qt::ItemIsUserCheckable);
  EXPECT_EQ(model.index(1).data(Qt::EditRole).toString(), "1");

  rows.chosen.insert("b");
  rows.typed["b"] = "12";
  model.rowChanged("b");
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
  EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 1);
  EXPECT_EQ(check(1), Qt::Checked);
  EXPECT_TRUE(model.flags(model.index(1)) & Qt::ItemIsEditable);
  EXPECT_EQ(model.index(1).data(Qt::EditRole).toString(), "12");
  EXPECT_EQ(check(0), Qt::Unchecked);

  // A product the search hides keeps its choice and tells no row.
  model.reset([&] { rows.shown = {0, 2}; });
  rows.chosen.insert("b");
  model.rowChanged("b");
  EXPECT_EQ(changed.size(), 1);
  model.reset([&] { rows.shown = {0, 1, 2}; });
  EXPECT_EQ(check(1), Qt::Checked);
  EXPECT_EQ(model.index(1).data(Qt::EditRole).toString(), "12");

  // Choosing every row and clearing them tell every row.
  rows.chosen = {"a", "b", "c"};
  model.allRowsChanged();
  ASSERT_EQ(changed.size(), 2);
  EXPECT_EQ(changed[1][0].value<QModelIndex>().row(), 0);
  EXPECT_EQ(changed[1][1].value<QModelIndex>().row(), 2);
  for (int row = 0; row < 3; ++row) EXPECT_EQ(check(row), Qt::Checked) << row;
  rows.chosen.clear();
  model.allRowsChanged();
  for (int row = 0; row < 3; ++row) EXPECT_EQ(check(row), Qt::Unchecked) << row;
  model.reset([&] { rows.shown.clear(); });
  model.allRowsChanged();
  EXPECT_EQ(changed.size(), 3);
}
