// The finance page's title list under Qt's model tester: a load, the filters' positions
// shown in their order, the two lines of a title and a new load emptying what was shown.
#include "app/finance/pdv_finance_title_model.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(FinanceTitleModel, ShowsTheFilteredPositionsWithTheirTwoLines) {
  PdvFinanceTitleModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setRows({Json{{"id", "t1"}, {"codigo", "LAN-1"}, {"descricao", "Venda"}, {"valor", 1234.5},
                      {"valor_pago", "10.5"}, {"vencimento", "2026-03-10"}, {"status", "Parcial"}},
                 Json{{"id", 2}, {"descricao", "Sem código"}, {"valor", "12,5"}}});
  EXPECT_EQ(model.rowCount(), 0);  // nothing shown before the filters ran
  model.show({1, 0});
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.index(0, 0).data().toString(), QString::fromUtf8("Lançamento — Sem código"));
  EXPECT_EQ(model.index(0, 0).data(PdvFinanceTitleModel::IdRole).toString(), "2");
  EXPECT_EQ(model.index(0, 0).data(PdvFinanceTitleModel::DetailRole).toString(),
            QString::fromUtf8("R$ 0,00 • Valor pago: R$ 0,00\nVencimento:  • "));
  EXPECT_EQ(model.index(1, 0).data().toString(), QString::fromUtf8("LAN-1 — Venda"));
  EXPECT_EQ(model.index(1, 0).data(PdvFinanceTitleModel::DetailRole).toString(),
            QString::fromUtf8("R$ 1234,50 • Valor pago: R$ 10,50\nVencimento: 2026-03-10 • Parcial"));
  EXPECT_EQ(model.title(1)["id"], "t1");
  EXPECT_FALSE(model.index(0, 0).data(Qt::DecorationRole).isValid());

  model.setRows({Json{{"id", "t3"}}});
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.rows().size(), 1u);
}

}  // namespace
}  // namespace velmora
