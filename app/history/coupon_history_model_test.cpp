// The coupon history's list model under Qt's model tester: new reads, filters that hide
// every row and bring them back, and the rows it hands the card delegate.
#include "app/history/coupon_history_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "app/common/json_fields.h"

namespace velmora {
namespace {

// Five rows, r0 to r4, numbered 10 to 14. The first three are local and the last two imported;
// only r1 is cancelled, and more rows are flagged as available.
std::shared_ptr<const coupon_history::Rows> couponModelRows() {
  coupon_history::Load l;
  for (int i = 0; i < 5; ++i)
    l.rows.push_back(Json{{"origin", i < 3 ? "local" : "imported"},
                          {"id", "r" + std::to_string(i)},
                          {"number", 10 + i},
                          {"status", i == 1 ? "cancelada" : "autorizada"},
                          {"total_cents", 100 * i}});
  l.hasMore = true;
  return std::make_shared<const coupon_history::Rows>(coupon_history::pack(std::move(l)));
}

TEST(CouponHistoryModel, FollowsReadsAndFilters) {
  CouponHistoryModel model;
  // The fatal tester checks every reset and signal the model emits for consistency.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.at(0), nullptr);
  EXPECT_FALSE(model.hasMore());
  // Repainting an empty model must emit nothing.
  model.repaintAll();

  model.setRows(couponModelRows(), "Todos", "");
  ASSERT_EQ(model.rowCount(), 5);
  EXPECT_TRUE(model.hasMore());
  EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), QStringLiteral("PDV · NFC-e nº 10"));
  EXPECT_EQ(model.data(model.index(4), Qt::AccessibleTextRole).toString(), QStringLiteral("Importado · NFC-e nº 14"));
  EXPECT_FALSE(model.data(model.index(4), Qt::DecorationRole).isValid());
  EXPECT_EQ(model.rowCount(model.index(0)), 0);
  EXPECT_FALSE(model.index(5).isValid());

  model.setFilter("Cancelados", "");
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(jsonFieldText(*model.at(0), "id"), "r1");
  // The Importados chip with the search "13" leaves only r3, whose number is 13.
  model.setFilter("Importados", "13");
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(jsonFieldText(*model.at(0), "id"), "r3");
  // A filter that hides every row leaves `at` returning null.
  model.setFilter("Autorizados", "99");
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.at(0), nullptr);
  model.setFilter("Todos", "");
  EXPECT_EQ(model.rowCount(), 5);

  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.repaintAll();
  ASSERT_EQ(changed.count(), 1);
  // A single signal covers the list down to its last row, 4.
  EXPECT_EQ(changed[0][1].toModelIndex().row(), 4);

  // Null rows empty the model whatever the filter is.
  model.setRows(nullptr, "Todos", "");
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
}

}  // namespace
}  // namespace velmora
