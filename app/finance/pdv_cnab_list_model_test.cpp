// The CNAB page's list model under Qt's model tester through every section, and the
// remittance tick: only on a slip that may be remitted and while the page is idle.
#include "app/finance/pdv_cnab_list_model.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <set>

#include "app/finance/cnab_testing.h"

namespace velmora {
namespace {

using Section = PdvCnabListModel::Section;

TEST(CnabListModel, SectionsTicksAndTexts) {
  // "b2" starts ticked, which row 1 then reports as Qt::Checked.
  std::set<std::string> selection{"b2"};
  bool busy = false;
  // The hooks read and change the local set and flag, so each setData outcome shows directly in
  // `selection`.
  PdvCnabListModel model({[&](const std::string& id) { return selection.count(id) > 0; },
                          [&](const std::string& id, bool on) { on ? (void)selection.insert(id) : (void)selection.erase(id); },
                          [&] { return busy; }});
  // Fatal mode aborts the test on any breach of the model contract during the resets below.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

  const Json store = cnab_testing::cnabStore();
  // Three slips from the store plus a fourth whose "remessa" is set, so four rows.
  std::vector<Json> slips(store["boletos"].begin(), store["boletos"].end());
  Json remitted = cnab_testing::cnabSlip("b4", "126", 12.5, "rascunho");
  remitted["remessa"] = "rem_1";
  slips.push_back(remitted);
  model.show(Section::Boletos, slips);
  ASSERT_EQ(model.rowCount(), 4);
  EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole).toString(), "123");
  EXPECT_EQ(model.data(model.index(0, 2), Qt::DisplayRole).toString(), "R$ 10,25");
  EXPECT_EQ(model.data(model.index(1, 0), Qt::CheckStateRole).toInt(), Qt::Checked);

  // Row 0 is a remittable slip, so the tick is accepted and adds "b1".
  EXPECT_TRUE(model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
  EXPECT_FALSE(model.setData(model.index(2, 0), Qt::Checked, Qt::CheckStateRole));  // registered
  EXPECT_FALSE(model.setData(model.index(3, 0), Qt::Checked, Qt::CheckStateRole));  // already remitted
  // While busy even an untick on an eligible row is refused, as the unchanged set shows.
  busy = true;
  EXPECT_FALSE(model.setData(model.index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
  busy = false;
  EXPECT_EQ(selection, (std::set<std::string>{"b1", "b2"}));
  EXPECT_TRUE(model.setData(model.index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_EQ(selection, (std::set<std::string>{"b1"}));

  // A bare title carrying only "codigo" and "valor" still renders; its column 3 reads "R$ 0,00".
  model.show(Section::Titulos, {store["eligible"][0], Json{{"codigo", "X"}, {"valor", "12.50"}}});
  EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QString::fromUtf8("LAN-0001 — Venda a prazo"));
  EXPECT_EQ(model.data(model.index(1, 3), Qt::DisplayRole).toString(), "R$ 0,00");
  EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);

  // Both events are validated; only the second has "baixa_aplicada", which turns its status from
  // "Aguarda baixa" to "Concluída".
  model.show(Section::Retornos, {Json{{"id", "r1"}, {"liquidacao_validada", true}, {"valor_pago", 5}},
                                 Json{{"id", "r2"}, {"liquidacao_validada", true}, {"baixa_aplicada", true}}});
  EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), "Aguarda baixa");
  EXPECT_EQ(model.data(model.index(1, 0), Qt::DisplayRole).toString(), QString::fromUtf8("Concluída"));
  model.show(Section::Remessas, {store["remessas"][0]});
  EXPECT_EQ(model.data(model.index(0, 4), Qt::DisplayRole).toString(), "R$ 50,00");
  // An empty list resets the model to zero rows under the tester's checks.
  model.show(Section::Boletos, {});
  EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
}  // namespace velmora
