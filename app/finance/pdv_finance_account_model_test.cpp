// The finance page's bank accounts under Qt's model tester: only bank accounts, in the
// ERP's order, with their bank, layout and homologation mark.
#include "app/finance/pdv_finance_account_model.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// With Fatal reporting, any break of the model contract during the resets below aborts the test at
// once.
TEST(FinanceAccountModel, BankAccountsWithTheirSituation) {
  PdvFinanceAccountModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Four entries: a1 (no bank fields), a2 (a full Bradesco account), a bare string and a3 (only
  // the homologation flag). The expectations keep a2 and a3 in that order.
  const Json finance{
      {"accounts", Json::array({{{"id", "a1"}, {"nome", "Caixa loja"}},
                                {{"id", "a2"}, {"nome", "Bradesco"}, {"tipo", "corrente"}, {"banco_codigo", "237"},
                                 {"boleto_layout_cnab", "400"}, {"boleto_homologado", true}},
                                "not an account",
                                {{"id", "a3"}, {"nome", "Banco novo"}, {"boleto_homologado", true}}})}};
  model.setSnapshot(&finance);
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.index(0, 0).data().toString(), "Bradesco");
  EXPECT_EQ(model.index(0, 0).data(PdvFinanceAccountModel::DetailRole).toString(),
            QString::fromUtf8("Banco: 237 • CNAB: 400\nSituação: Homologação marcada"));
  EXPECT_TRUE(model.index(0, 0).data(PdvFinanceAccountModel::MarkedRole).toBool());
  // a3 carries boleto_homologado true, yet it is expected unmarked and "não configurado": the flag
  // alone does not mark an account.
  EXPECT_EQ(model.index(1, 0).data(PdvFinanceAccountModel::DetailRole).toString(),
            QString::fromUtf8("Banco: não configurado • CNAB: não configurado\nSituação: Revisar configuração bancária"));
  EXPECT_FALSE(model.index(1, 0).data(PdvFinanceAccountModel::MarkedRole).toBool());
  EXPECT_EQ(model.account(1)["id"], "a3");
  // A null snapshot resets the model to no rows.
  model.setSnapshot(nullptr);
  EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
}  // namespace velmora
