// The reports table model under Qt's model tester.
#include "app/history/pdv_report_table_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

using namespace velmora;

TEST(ReportTableModel, ShowsTheGivenTableThroughEveryReset) {
  PdvReportTableModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.columnCount(), 0);

  // The second row has two cells for three headers, the way a totals line would.
  model.reset({"Nº Venda", "Valor", "Situação"}, {{"12", "R$ 1,50", "concluida"}, {"TOTAL DE VENDAS", "R$ 1,50"}});
  ASSERT_EQ(model.rowCount(), 2);
  ASSERT_EQ(model.columnCount(), 3);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Nº Venda"));
  // Vertical section 1 is line number 2.
  EXPECT_EQ(model.headerData(1, Qt::Vertical, Qt::DisplayRole).toInt(), 2);
  // Section 3 is past the three headers.
  EXPECT_FALSE(model.headerData(3, Qt::Horizontal, Qt::DisplayRole).isValid());
  EXPECT_EQ(model.data(model.index(0, 2), Qt::DisplayRole).toString(), QStringLiteral("concluida"));
  EXPECT_EQ(model.data(model.index(1, 1), Qt::ToolTipRole).toString(), QStringLiteral("R$ 1,50"));
  // The missing third cell of the short row reads as empty.
  EXPECT_EQ(model.data(model.index(1, 2), Qt::DisplayRole).toString(), QString());  // a short row
  EXPECT_FALSE(model.data(model.index(0, 0), Qt::DecorationRole).isValid());
  // Row 2 is past the end, so the index is invalid.
  EXPECT_FALSE(model.index(2, 0).isValid());
  // A cell has no children.
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);

  // A new reset replaces the headers too, leaving one column and no rows.
  model.reset({"Cliente"}, {});
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.columnCount(), 1);
}
