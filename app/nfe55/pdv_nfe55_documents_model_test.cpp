// The documents list model under Qt's model tester: new loads and new filters change the
// rows shown, in the load's order, and a filter that keeps the same rows resets nothing.
#include "app/nfe55/pdv_nfe55_documents_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace velmora {
namespace {

// Builds a load from (numero, state) pairs: serie 1, origin "local", and a destinatario named
// "Cliente <numero>" inside request_json, which the searches below match.
std::shared_ptr<const Nfe55DocumentRows> rowsOf(std::vector<std::pair<int, std::string>> numbersAndStates) {
  std::vector<Json> list;
  for (const auto& [numero, state] : numbersAndStates)
    list.push_back({{"numero", numero}, {"serie", 1}, {"state", state}, {"origin", "local"},
                    {"request_json", Json{{"destinatario", {{"nome", "Cliente " + std::to_string(numero)}}}}.dump()}});
  return std::make_shared<const Nfe55DocumentRows>(nfe55_documents::pack(list, TimePoint{}));
}

// Returns the numero of each shown row in view order, so the tests check both the filtering and
// the load order.
std::vector<std::string> numbers(const PdvNfe55DocumentsModel& model) {
  std::vector<std::string> out;
  for (int i = 0; i < model.rowCount(); ++i) out.push_back(model.at(i)->numero);
  return out;
}

TEST(Nfe55DocumentsModel, LoadsAndFiltersUnderTheModelTester) {
  PdvNfe55DocumentsModel model;
  // Fatal mode makes any breach of the model contract during the resets below stop the test.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.at(0), nullptr);

  model.setRows(rowsOf({{9, "autorizada"}, {8, "pendente_consulta"}, {7, "transmitindo"}, {6, "autorizada"}}));
  EXPECT_EQ(numbers(model), (std::vector<std::string>{"9", "8", "7", "6"}));
  EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), QString::fromUtf8("NF-e 55 | Nº 9 | Serie 1"));
  EXPECT_EQ(model.data(model.index(1), Qt::AccessibleTextRole).toString(), QString::fromUtf8("NF-e 55 | Nº 8 | Serie 1"));
  EXPECT_FALSE(model.data(model.index(0), Qt::DecorationRole).isValid());
  EXPECT_EQ(model.rowCount(model.index(0)), 0);

  model.setFilter("autorizada", "");
  EXPECT_EQ(numbers(model), (std::vector<std::string>{"9", "6"}));
  // With outer spaces and upper case, the search still finds card 6's destinatario, so the search
  // trims and ignores case.
  model.setFilter("autorizada", "  CLIENTE 6 ");
  EXPECT_EQ(numbers(model), (std::vector<std::string>{"6"}));
  // The spy is attached only now, so it counts resets from the next call alone.
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  model.setFilter("autorizada", "cliente 6");  // the same rows: no reset
  EXPECT_EQ(resets.count(), 0);

  // A new load keeps the filter.
  model.setRows(rowsOf({{6, "cancelada"}, {5, "autorizada"}}));
  // State "autorizada" is kept from before. Card 6 is cancelada here and card 5 fails the kept
  // "cliente 6" search, so none show while loaded() still counts both.
  EXPECT_TRUE(numbers(model).empty());
  EXPECT_EQ(model.loaded(), 2u);
  model.setFilter("todas", "");
  EXPECT_EQ(numbers(model), (std::vector<std::string>{"6", "5"}));
  model.repaintAll();
  // A null load empties the list, which the tester checks through a full reset.
  model.setRows(nullptr);
  EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
}  // namespace velmora
