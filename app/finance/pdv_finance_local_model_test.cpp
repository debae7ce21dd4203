// The local queue's titles of the page's kind under Qt's model tester: counted whole,
// the first 100 shown, their amount in reais.
#include "app/finance/pdv_finance_local_model.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(FinanceLocalModel, CountsEveryRowOfTheKindAndShowsTheFirstHundred) {
  PdvFinanceLocalModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  std::vector<Json> queue;
  for (int i = 0; i < 150; ++i)
    queue.push_back({{"kind", "receber"}, {"description", "Titulo " + std::to_string(i)}, {"status", "pending"},
                     {"due_date", "2026-03-17"}, {"amount_cents", 123456 + i}});
  queue.insert(queue.begin() + 5, Json{{"kind", "pagar"}, {"description", "Fornecedor"}});
  queue.push_back(Json{{"kind", "receber"}, {"description", "Sem valor"}});
  model.setRows(queue, "receber");
  EXPECT_EQ(model.total(), 151u);
  ASSERT_EQ(model.rowCount(), 100);
  EXPECT_EQ(model.index(0, 0).data().toString(), "Titulo 0");
  EXPECT_EQ(model.index(5, 0).data().toString(), "Titulo 5");  // the payable row is not among them
  EXPECT_EQ(model.index(0, 0).data(PdvFinanceLocalModel::DetailRole).toString(),
            QString::fromUtf8("pending • 2026-03-17"));
  EXPECT_EQ(model.index(0, 0).data(PdvFinanceLocalModel::AmountRole).toString(), "R$ 1234,56");

  model.setRows(queue, "pagar");
  EXPECT_EQ(model.total(), 1u);
  EXPECT_EQ(model.index(0, 0).data(PdvFinanceLocalModel::AmountRole).toString(), "R$ 0,00");
}

}  // namespace
}  // namespace velmora
