// The panel's list model under Qt's model tester, and the card texts.
#include "app/history/sorvane_sales_history_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace velmora;

namespace {

// A completed sale with no client, operator Ana, no queue state and a fixed UTC time; keys in
// extra replace or add fields.
Json row(int64_t number, int64_t cents, Json extra = Json::object()) {
  Json r{{"id", "s" + std::to_string(number)}, {"number", number},        {"total_cents", cents},
         {"status", "concluida"},              {"client_name", nullptr},  {"operator_name", "Ana"},
         {"queue_state", nullptr},             {"created_at", "2026-03-11T15:04:05.000Z"}};
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

TEST(SalesHistoryModel, ShowsTheGivenRowsThroughEveryReset) {
  SorvaneSalesHistoryModel model;
  // Fatal mode aborts on any breach of the Qt model rules while the resets run.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.at(0), nullptr);
  model.repaintAll();  // nothing to repaint

  model.reset({row(12, 12345), row(11, 5), row(10, 100000)});
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.at(2)->at("number"), 10);
  // 12345 cents show as "R$ 123,45" and 5 cents as "R$ 0,05".
  EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), QStringLiteral("Venda #12 - R$ 123,45"));
  EXPECT_EQ(model.data(model.index(1), Qt::AccessibleTextRole).toString(), QStringLiteral("Venda #11 - R$ 0,05"));
  // Roles other than the text, tooltip and accessible ones give no value.
  EXPECT_FALSE(model.data(model.index(1), Qt::DecorationRole).isValid());
  EXPECT_FALSE(model.index(3).isValid());
  EXPECT_EQ(model.rowCount(model.index(0)), 0);
  EXPECT_EQ(model.at(-1), nullptr);

  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.repaintAll();
  ASSERT_EQ(changed.count(), 1);
  // Argument 1 is the bottom-right index, which is the last of the three rows.
  EXPECT_EQ(changed[0][1].toModelIndex().row(), 2);

  model.reset({row(1, 100)});
  EXPECT_EQ(model.rowCount(), 1);
  model.reset({});
  EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
}

TEST(SalesHistoryModel, CardTexts) {
  using sales_history::cardSubtitle;
  using sales_history::cardTitle;
  // The cancelled status wins over the authorised queue state.
  EXPECT_EQ(cardTitle(row(7, 1250, {{"status", "cancelada"}, {"queue_state", "autorizada"}})),
            QStringLiteral("Venda #7 - R$ 12,50 · CANCELADA"));
  EXPECT_EQ(cardTitle(row(7, 1250, {{"queue_state", "autorizada"}})),
            QStringLiteral("Venda #7 - R$ 12,50 · NFC-e AUTORIZADA"));
  // 15:04:05 UTC is 12:04:05 in São Paulo (the suite's zone).
  EXPECT_EQ(cardSubtitle(row(7, 1250)),
            QStringLiteral("Cliente: Consumidor não identificado\n11/03/2026 12:04:05 | Ana | SEM NFC-e"));
  // A client made only of spaces counts as absent, a null operator leaves an empty field between
  // the bars, and the queue state shows as stored.
  EXPECT_EQ(cardSubtitle(row(7, 1250, {{"client_name", "  "}, {"operator_name", nullptr}, {"queue_state", "pendente_consulta"}})),
            QStringLiteral("Cliente: Consumidor não identificado\n11/03/2026 12:04:05 |  | pendente_consulta"));
  EXPECT_EQ(cardSubtitle(row(7, 1250, {{"client_name", "Maria"}})).section('\n', 0, 0), QStringLiteral("Cliente: Maria"));
}

}  // namespace
