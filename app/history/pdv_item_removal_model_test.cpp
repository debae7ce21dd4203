// The item removal audit's model under Qt's model tester.
#include "app/history/pdv_item_removal_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

using namespace velmora;

TEST(ItemRemovalModel, ShowsTheRemovalsThroughEveryReset) {
  PdvItemRemovalModel model;
  // In Fatal mode any broken model rule, including one during a reset, aborts the test.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.rowCount(), 0);
  model.reset({Json{{"product_id", "p9"}, {"product_name", "Queijo"}, {"operator_id", "op"}, {"operator_name", "Caio"},
                    {"qty_before", 2}, {"qty_after", 0.5}, {"reason", "Troca"},
                    {"occurred_at", "2026-03-11T15:04:05.000Z"}}});
  ASSERT_EQ(model.rowCount(), 1);
  // 2 before and 0.5 after give 1.500 removed; 15:04:05 UTC shows as 12:04:05, Brasília time.
  EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(),
            QStringLiteral("Queijo - Retirado: 1.500\n11/03/2026 12:04:05 | Caio | Motivo: Troca"));
  // Column 1 shows both quantities with one decimal place.
  EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole).toString(), QStringLiteral("2.0 -> 0.5"));
  EXPECT_FALSE(model.data(model.index(0, 0), Qt::DecorationRole).isValid());
  // Resetting to an empty vector brings the model back to zero rows.
  model.reset({});
  EXPECT_EQ(model.rowCount(), 0);
}
