// The closed cash list's model under Qt's model tester, and its line texts.
#include "app/history/pdv_closed_cash_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

using namespace velmora;

TEST(ClosedCashModel, ShowsTheClosingsThroughEveryReset) {
  PdvClosedCashModel model;
  // Fatal mode makes any inconsistency the tester finds during the resets below abort the test.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.at(0), nullptr);
  const Json a{{"id", "c1"}, {"closed_at", "2026-03-11T21:00:00.000Z"}, {"operator_name", "Caio"},
               {"close_difference_json", R"({"dinheiro":-500,"pix":0})"}};
  const Json b{{"id", "c2"}, {"closed_at", "2026-03-10T21:00:00.000Z"}, {"operator_name", nullptr},
               {"close_difference_json", ""}};
  model.reset({a, b});
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.columnCount(), 2);
  // The stored 21:00Z shows as 18:00. The -500 cents of dinheiro plus the 0 of pix give R$ -5,00.
  EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(),
            QStringLiteral("Fechamento: 11/03/2026 18:00:00\nOperador: Caio  |  Diferença: R$ -5,00"));
  // A null operator name leaves the name empty, and an empty difference text is no object.
  EXPECT_EQ(PdvClosedCashModel::subtitle(b), QStringLiteral("Operador:   |  Diferença: Não informada"));
  EXPECT_FALSE(model.data(model.index(0, 1), Qt::DisplayRole).isValid());
  EXPECT_EQ(model.at(1)->at("id"), "c2");
  EXPECT_EQ(model.at(2), nullptr);
  // An empty reset must leave no rows for the tester to visit.
  model.reset({});
  EXPECT_EQ(model.rowCount(), 0);
}
