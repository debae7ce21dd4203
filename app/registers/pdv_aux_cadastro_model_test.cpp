// The register table's model under Qt's model tester while reads and filters change
// it: columns per kind, the search over five fields, the status filter and the texts
// shown instead of an empty table.
#include "app/registers/pdv_aux_cadastro_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Builds a row with id, name and active flag, then copies each key of extra over it.
Json entry(const std::string& id, const std::string& name, int active, Json extra = Json::object()) {
  Json row = {{"id", id}, {"name", name}, {"active", active}};
  for (auto& [key, value] : extra.items()) row[key] = value;
  return row;
}

// Returns the column-0 texts in line order, that is, the names as shown.
std::vector<QString> names(const PdvAuxCadastroModel& model) {
  std::vector<QString> shown;
  for (int line = 0; line < model.rowCount(); ++line) shown.push_back(model.index(line, 0).data().toString());
  return shown;
}

// Loads three suppliers in this order, the third one inactive. The tester checks Qt's model rules
// after every change and aborts on the first failure.
class AuxModelTest : public ::testing::Test {
 protected:
  AuxModelTest() {
    model.setRows({entry("1", "ACME Distribuidora", 1,
                         {{"document", "11222333000181"}, {"phone", "(11) 3333-4444"}, {"email", "vendas@acme.com"}}),
                   entry("2", "Água Pura", 1, {{"notes", "Entrega às terças"}, {"email", "contato@aguapura.com.br"}}),
                   entry("3", "Zeta Ltda", 0, {{"document", "52998224725"}})});
  }
  PdvAuxCadastroModel model{"suppliers"};
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

}  // namespace

// For each kind, checks the page title, the headers, that actions is the last column, and the
// cells of an active and an inactive row. Kinds without contacts show no document, phone or e-mail
// even when the row has them.
TEST(AuxModel, ColumnsTitlesAndCellsFollowTheKind) {
  struct Case {
    std::string kind;
    QString title;
    std::vector<QString> columns;
  };
  const std::vector<QString> contacts{"Nome",        "CPF/CNPJ", "Telefone", "E-mail",
                                      "Observações", "Situação", "Ações"};
  const std::vector<QString> plain{"Nome", "Observações", "Situação", "Ações"};
  for (const Case& c : {Case{"suppliers", "Fornecedores", contacts}, Case{"carriers", "Transportadoras", contacts},
                        Case{"brands", "Marcas", plain}, Case{"categories", "Categorias", plain},
                        Case{"outros", "Cadastros", plain}}) {
    SCOPED_TRACE(c.kind);
    PdvAuxCadastroModel model(c.kind);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(pdvAuxKindTitle(c.kind), c.title);
    std::vector<QString> headers;
    for (int column = 0; column < model.columnCount(); ++column)
      headers.push_back(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    EXPECT_EQ(headers, c.columns);
    EXPECT_EQ(model.actionsColumn(), model.columnCount() - 1);
    model.setRows({entry("a", "Nacional", 1, {{"document", "123"}, {"phone", "9"}, {"email", "a@b"}, {"notes", "n"}}),
                   entry("b", "Importada", 0)});
    std::vector<QString> first;
    for (int column = 0; column < model.columnCount(); ++column) first.push_back(model.text(0, column));
    if (pdvAuxHasContacts(c.kind))
      EXPECT_EQ(first, (std::vector<QString>{"Nacional", "123", "9", "a@b", "n", "Ativo", ""}));
    else
      EXPECT_EQ(first, (std::vector<QString>{"Nacional", "n", "Ativo", ""}));
    // The column before actions is the status, so the inactive row reads "Inativo".
    EXPECT_EQ(model.text(1, model.actionsColumn() - 1), "Inativo");
    // The actions cell returns an invalid variant, not empty text.
    EXPECT_FALSE(model.index(0, model.actionsColumn()).data().isValid());
    EXPECT_EQ(model.index(1, 0).data(Qt::ToolTipRole).toString(), "Importada");
  }
}

// Each case checks the names in order, the entry behind each line and the empty text.
TEST_F(AuxModelTest, SearchAndStatusFilterTheLoadedRowsInPlace) {
  struct Case {
    std::string query, status;
    std::vector<QString> shown;
  };
  // All cases run in sequence on one model, so each one also exercises the change from the
  // previous filter's lines.
  const std::vector<Case> cases{
      {"", "Todos", {"ACME Distribuidora", "Água Pura", "Zeta Ltda"}},
      {"acme", "Todos", {"ACME Distribuidora"}},                 // lower case finds capitals
      {"  ÁGUA ", "Todos", {"Água Pura"}},                       // trimmed, accents folded in case
      {"aguapura.com", "Todos", {"Água Pura"}},                  // the e-mail
      {"terças", "Todos", {"Água Pura"}},                        // the notes
      {"22333", "Todos", {"ACME Distribuidora"}},                // digits of a CNPJ
      {"3333-4444", "Todos", {"ACME Distribuidora"}},            // the phone
      {"82247", "Todos", {"Zeta Ltda"}},                         // digits of a CPF
      {"", "Ativos", {"ACME Distribuidora", "Água Pura"}},
      {"", "Inativos", {"Zeta Ltda"}},
      {"acme", "Inativos", {}},
      {"ltda5299", "Todos", {}},                                  // never across two fields
      {"", "", {"ACME Distribuidora", "Água Pura", "Zeta Ltda"}},  // a cleared choice: all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " / " + c.status);
    model.setFilter(c.query, c.status);
    EXPECT_EQ(names(model), c.shown);
    for (size_t line = 0; line < c.shown.size(); ++line)
      EXPECT_EQ(QString::fromStdString(model.entry(static_cast<int>(line))["name"].get<std::string>()),
                c.shown[line]);
    EXPECT_EQ(model.emptyText(), c.shown.empty() ? "Nenhum registro encontrado para os filtros." : "");
  }
}

TEST_F(AuxModelTest, LinesThatStayAreChangedNotRemovedAndANewReadKeepsTheFilter) {
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  // Going from three lines to the two active ones gives a single removal of row 2 (first and last
  // both 2).
  model.setFilter("", "Ativos");
  ASSERT_EQ(removed.size(), 1);  // only the last line goes
  EXPECT_EQ(removed[0][1].toInt(), 2);
  EXPECT_EQ(removed[0][2].toInt(), 2);

  // The deactivated entry goes to the end of a new read and leaves the "Ativos" table.
  model.setRows({entry("2", "Água Pura", 1), entry("1", "ACME Distribuidora", 0), entry("3", "Zeta Ltda", 0),
                 entry("4", "Beta", 1)});
  EXPECT_EQ(names(model), (std::vector<QString>{"Água Pura", "Beta"}));
  EXPECT_EQ(inserted.size(), 0);
  model.setFilter("", "Todos");
  ASSERT_EQ(inserted.size(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), 2);
  EXPECT_EQ(inserted[0][2].toInt(), 3);
  EXPECT_EQ(reset.size(), 0);
  EXPECT_TRUE(model.entry(4).empty());  // past the lines
}

// A kind without entries keeps the how-to-start text under any filter. Once "Bebidas" exists but
// is hidden by "x"/"Inativos", the filter text shows instead, and clearing the filter gives empty
// text.
TEST(AuxModel, AKindWithoutEntriesSaysHowToStart) {
  PdvAuxCadastroModel model("categories");
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.emptyText(), "Nenhum cadastro nesta área. Clique em Novo cadastro.");
  model.setFilter("x", "Inativos");
  EXPECT_EQ(model.emptyText(), "Nenhum cadastro nesta área. Clique em Novo cadastro.");
  model.setRows({entry("1", "Bebidas", 1)});
  EXPECT_EQ(model.emptyText(), "Nenhum registro encontrado para os filtros.");
  model.setFilter("", "Todos");
  EXPECT_EQ(model.emptyText(), "");
}
