// The overview's newest sales under Qt's model tester.
#include "app/history/pdv_recent_sales_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

using namespace velmora;

// The Fatal tester stops the test at the first breach of the model contract during any reset.
TEST(RecentSalesModel, ShowsTheSalesThroughEveryReset) {
  PdvRecentSalesModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const Json authorised{{"id", "s2"}, {"number", 2}, {"created_at", "2026-03-11T15:04:05.000Z"}, {"total_cents", 1250},
                        {"status", "concluida"}, {"nfce_number", 55}, {"fiscal_state", "autorizada"}};
  // No NFC-e number and a state that is not authorised, so column 0 has no suffix and fiscal is
  // false.
  const Json cancelled{{"id", "s1"}, {"number", 1}, {"created_at", "2026-03-11T15:00:00.000Z"}, {"total_cents", 300},
                       {"status", "cancelada"}, {"nfce_number", nullptr}, {"fiscal_state", "contingencia_pendente"}};
  model.reset({authorised, cancelled});
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.columnCount(), 4);
  EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("Venda #2  -  NFC-e nº 55"));
  EXPECT_EQ(model.data(model.index(1, 0), Qt::DisplayRole).toString(), QStringLiteral("Venda #1"));
  // 15:04:05Z is shown as 12:04:05 local time, three hours behind.
  EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole).toString(), QStringLiteral("11/03/2026 12:04:05"));
  // 300 cents are shown as R$ 3,00.
  EXPECT_EQ(model.data(model.index(1, 2), Qt::DisplayRole).toString(), QStringLiteral("R$ 3,00"));
  EXPECT_TRUE(PdvRecentSalesModel::fiscal(*model.at(0)));
  EXPECT_FALSE(PdvRecentSalesModel::fiscal(*model.at(1)));
  // Past the last row, at returns null.
  EXPECT_EQ(model.at(2), nullptr);
  // An empty reset leaves zero rows.
  model.reset({});
  EXPECT_EQ(model.rowCount(), 0);
}
