// The finance page's bank slips under Qt's model tester: every slip, its two lines.
#include "app/finance/pdv_finance_boleto_model.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(FinanceBoletoModel, EverySlipWithItsLines) {
  PdvFinanceBoletoModel model;
  // Fatal mode aborts the test at the first breach of Qt's model contract during the resets.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // The middle entry 42 is not an object and is dropped, so three entries give two rows. A numeric
  // nosso_numero such as 124 still shows as text.
  const Json cnab{{"boletos", Json::array({{{"nosso_numero", "123"}, {"valor", 10.25}, {"status", "rascunho"},
                                            {"vencimento", "2026-04-10"}},
                                           42,
                                           {{"nosso_numero", 124}}})}};
  model.setSnapshot(&cnab);
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.index(0, 0).data().toString(), "Boleto 123");
  EXPECT_EQ(model.index(0, 0).data(PdvFinanceBoletoModel::DetailRole).toString(),
            QString::fromUtf8("R$ 10,25 • rascunho\nVencimento: 2026-04-10"));
  EXPECT_EQ(model.index(1, 0).data().toString(), "Boleto 124");
  // A "boletos" value that is not a list empties the model instead of keeping the previous slips.
  const Json notAList{{"boletos", "x"}};
  model.setSnapshot(&notAList);
  EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
}  // namespace velmora
