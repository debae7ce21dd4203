/*
 * Checks that FiscalReviewModel lists exactly the rows passed to reset, in the order given, and
 * renders each as its sale number and amount. Qt's model tester runs throughout, so every reset,
 * including an empty one, must keep the model consistent.
 */
#include "app/nfce/fiscal_review_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

using namespace velmora;

namespace {

// Builds a row with only id, sale number and total in cents set; the other fields keep their
// defaults.
FiscalReviewRow request(const char* id, int64_t number, int64_t cents) {
  FiscalReviewRow row;
  row.id = id;
  row.saleNumber = number;
  row.totalCents = cents;
  return row;
}

// Reads the ids back through at(), in row order, so one assertion can compare the whole list.
std::vector<std::string> ids(const FiscalReviewModel& model) {
  std::vector<std::string> out;
  for (int i = 0; i < model.rowCount(); ++i) out.push_back(model.at(i)->id);
  return out;
}

// Qt's model tester watches every reset; the rows shown are the ones given, in order.
TEST(FiscalReviewModel, ShowsTheGivenRowsInOrderThroughEveryReset) {
  FiscalReviewModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.at(0), nullptr);

  const std::vector<FiscalReviewRow> rows = {request("a", 3, 1750), request("b", 2, 5), request("c", 1, 100000)};
  // reset takes pointers into rows, and rows lives until the end of the test.
  model.reset({&rows[0], &rows[1], &rows[2]});
  EXPECT_EQ(ids(model), (std::vector<std::string>{"a", "b", "c"}));
  // The 1750 cents show as 17,50 and the 5 cents of the next row as 0,05: a comma before two cent
  // digits and no thousands separator.
  EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), QStringLiteral("Venda #3 · R$ 17,50"));
  EXPECT_EQ(model.data(model.index(1), Qt::AccessibleTextRole).toString(), QStringLiteral("Venda #2 · R$ 0,05"));
  EXPECT_FALSE(model.data(model.index(1), Qt::DecorationRole).isValid());
  EXPECT_FALSE(model.index(3).isValid());
  EXPECT_EQ(model.rowCount(model.index(0)), 0);  // a list: no row has children
  EXPECT_EQ(model.at(-1), nullptr);
  EXPECT_EQ(model.at(3), nullptr);

  model.reset({&rows[2], &rows[0]});
  EXPECT_EQ(ids(model), (std::vector<std::string>{"c", "a"}));
  // 100000 cents give 1000,00, again with no thousands separator.
  EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), QStringLiteral("Venda #1 · R$ 1000,00"));

  // After an empty reset, index(0) is invalid, so data returns an empty QVariant.
  model.reset({});
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
}

}  // namespace
