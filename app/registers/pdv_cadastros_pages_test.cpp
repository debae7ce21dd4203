// The registers home and the register pages: the tile grid by width, tiles the operator
// may not open, the page's filters over one read, the name dialog of brands and
// categories, the person form (a test double) for suppliers and carriers with the
// contact the ERP sent kept, activation, failures, and the tabs of the workspace.
#include "app/registers/pdv_cadastros_pages.h"

#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/common/background_job.h"
#include "app/registers/pdv_aux_cadastro_model.h"
#include "app/registers/pdv_aux_cadastros_store.h"
#include "app/registers/pdv_register_pages.h"
#include "app/shell/app_workspace.h"
#include "app/shell/shell_testing.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/page_testing.h"
#include "app/store/operator_store.h"

namespace velmora {
namespace {

using namespace shell_testing;
using testkit::waitUntil;
using Options = PdvRegisterEntryPoints::PersonFormOptions;

// ---- home ---------------------------------------------------------------------------------

TEST(CadastrosHome, ColumnsFollowTheWidthAndTilesShareItWithTwelvePixelGaps) {
  // Each case is a width and the column count expected at it; 579/580 and 919/920 sit on either
  // side of the two thresholds of columnsFor, and 1300 checks that 3 is the most.
  struct Case {
    int width, columns;
  };
  std::vector<int> opened;
  // canOpen accepts every tab, but nothing here clicks a tile; the check at the end proves that
  // resizing and relaying the grid never calls onOpen.
  PdvCadastrosHome home([&](int tab) { opened.push_back(tab); }, [](int) { return true; });
  home.show();
  for (const Case& c : {Case{579, 1}, Case{580, 2}, Case{919, 2}, Case{920, 3}, Case{1300, 3}}) {
    SCOPED_TRACE(c.width);
    home.resize(c.width, 1400);  // room for six rows
    // Lets the resize event reach resizeEvent, so the grid is relaid for the new width before
    // columns() and the tile geometry are read.
    QApplication::processEvents();
    EXPECT_EQ(PdvCadastrosHome::columnsFor(c.width), c.columns);
    ASSERT_EQ(home.columns(), c.columns);
    const auto& tiles = home.tiles();
    ASSERT_EQ(tiles.size(), 6u);
    // Tiles split the width left after the gaps between columns evenly: at 920 with 3 columns,
    // (920 - 2 * 12) / 3 = 298.67, and the tolerance of one pixel covers the layout's rounding.
    const double width = (c.width - (c.columns - 1) * 12.0) / c.columns;
    for (size_t i = 0; i < tiles.size(); ++i) {
      const QRect g = tiles[i]->geometry();
      EXPECT_NEAR(g.width(), width, 1.0) << i;
      // Tiles fill the grid row by row: with 2 columns, tile 5 (categories) lands on row 2, column
      // 1, at x = width + 12.
      const int row = static_cast<int>(i) / c.columns, column = static_cast<int>(i) % c.columns;
      EXPECT_NEAR(g.x(), column * (width + 12), 1.0) << i;
      // Rows are stacked from the first tile's top, each one tile high plus a 12-pixel gap; this
      // check is exact, unlike the horizontal ones.
      EXPECT_EQ(g.y(), tiles[0]->y() + row * (g.height() + 12)) << i;
    }
  }
  EXPECT_TRUE(opened.empty());
}

// Only products (1), clients (2) and carriers (16) are allowed here, so staff and suppliers sit
// between two allowed tiles and categories closes the list.
TEST(CadastrosHome, TilesOpenTheirTabFromTheKeyboardAndARefusedOneDoesNothing) {
  std::vector<int> opened;
  // The operator may open products, clients and carriers only.
  PdvCadastrosHome home([&](int tab) { opened.push_back(tab); },
                        [](int tab) { return tab == 1 || tab == 2 || tab == 16; });
  // The home must be the active window for the simulated key presses to reach the focused tile.
  ASSERT_TRUE(showActive(&home, QSize(1000, 700)));
  std::vector<QString> titles;
  for (const PdvCadastroItem& item : pdvCadastroItems()) titles.push_back(item.title);
  // pdvCadastroItems gives the tiles in this order, so tiles[i] below is the i-th title: 3 is
  // suppliers, 4 carriers, 5 categories.
  EXPECT_EQ(titles, (std::vector<QString>{"Produtos", "Clientes", "Funcionários e vendedores", "Fornecedores",
                                          "Transportadoras", "Categorias"}));
  const auto& tiles = home.tiles();
  EXPECT_EQ(tiles[3]->findChild<QLabel*>("pdvCadastroTileSubtitle")->text(), "Cadastro de parceiros de compra");

  // Return, Space and Enter each open the focused tile, giving 1, 2 and 16 in that order.
  tiles[0]->setFocus();
  press(Qt::Key_Return);
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), tiles[1]);
  press(Qt::Key_Space);
  press(Qt::Key_Tab);  // past the staff and suppliers tiles, which take no focus
  EXPECT_EQ(focused(), tiles[4]);
  press(Qt::Key_Enter);
  EXPECT_EQ(opened, (std::vector<int>{1, 2, 16}));

  // Shown, but a click on a refused tile changes nothing.
  EXPECT_TRUE(tiles[3]->isVisible());
  // Both a real mouse click on suppliers and a programmatic click on categories are tried; neither
  // tab is allowed, so the list stays as it was.
  QTest::mouseClick(tiles[3], Qt::LeftButton);
  tiles[5]->click();
  EXPECT_EQ(opened, (std::vector<int>{1, 2, 16}));
}

// ---- register pages ---------------------------------------------------------------------------

// The person form as a test double: records what it was opened with and answers with
// `answer` (none: cancelled) once the event loop runs.
struct PersonFormDouble {
  // The arguments of one opening of the form, kept in order in `calls`.
  struct Call {
    std::string title;
    Json initial;
    Options options;
  };
  std::vector<Call> calls;
  std::optional<Json> answer;

  // The returned function captures this, so the double must outlive every page it is handed to.
  PdvAuxCadastroPage::PersonForm entry() {
    return [this](QWidget* parent, const std::string& title, const Json& initial, Options options,
                  PdvRegisterEntryPoints::PersonFormDone done) {
      calls.push_back({title, initial, options});
      // The answer is copied when the form is opened, so changing `answer` later affects only
      // later openings; the zero-delay timer delivers it on the next event-loop pass, as a real
      // dialog would, and Qt drops it if `parent` is destroyed first.
      QTimer::singleShot(0, parent, [done, answer = answer] { done(answer); });
    };
  }
};

// What the person form gives back: its 16 values.
Json personValues(const std::string& name, const std::string& document, Json extra = Json::object()) {
  // Every key but name and document starts empty, except indicador_ie, which starts as "9"; there
  // is no "contato" key, which the supplier test relies on.
  Json v = {{"name", name},   {"document", document}, {"logradouro", ""}, {"numero", ""},   {"complemento", ""},
            {"bairro", ""},   {"cidade", ""},         {"uf", ""},         {"cep", ""},      {"ibge", ""},
            {"inscricao_estadual", ""}, {"indicador_ie", "9"}, {"email", ""}, {"phone", ""}, {"notes", ""},
            {"rntrc", ""}};
  // Keys in `extra` replace the defaults or are added to them.
  for (auto& [key, value] : extra.items()) v[key] = value;
  return v;
}

class AuxPageTest : public ShellTest {
 protected:
  AuxPageTest() : ShellTest(companyWindow(), StorePlace::Window) {}
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(kWindowCnpj);
    // value() throws if the login fails, which stops the test at set-up; the admin's id acts as
    // the operator of every write.
    admin = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    // settings.manage is the permission the page's writes need, so pages opened through this
    // context can manage unless `canManage` is false.
    context = std::make_unique<ui::TestPageContext>(admin, std::set<std::string>{"settings.manage"});
    host.resize(1200, 800);
    // The layout, owned by host, is where open() adds each page, which also makes host the page's
    // parent.
    new QVBoxLayout(&host);
    // Dialogs the page opens are owned by host, which is how nameDialog() and the snack bar
    // helpers find them.
    context->setDialogOwner(&host);
  }
  void TearDown() override {
    // Only the pointer is cleared; the page widget is destroyed with host. The state goes before
    // the base teardown runs.
    page = nullptr;
    state.reset();
    ShellTest::TearDown();
  }

  // Writes straight through the store, not through the page, so an open page only shows the entry
  // after a new read; extra keys that are missing become empty strings.
  std::string save(const std::string& kind, const std::string& name, Json extra = Json::object()) {
    PdvAuxCadastroInput input;
    input.kind = kind;
    input.name = name;
    input.document = extra.value("document", "");
    input.phone = extra.value("phone", "");
    input.email = extra.value("email", "");
    input.notes = extra.value("notes", "");
    input.operatorId = admin;
    PdvAuxCadastrosStore(store()).save(input);
    return idOf(kind, name);
  }
  std::string idOf(const std::string& kind, const std::string& name) {
    return store().database().queryValue("SELECT id FROM pdv_aux_cadastros WHERE kind=? AND name=?", {kind, name})
        .get<std::string>();
  }

  // The page of `kind`, shown with its first read done.
  PdvAuxCadastroPage& open(const std::string& kind, bool canManage = true,
                           PdvAuxCadastroPage::PersonForm form = {}) {
    // Each call makes a fresh state, and with it a new first read, so nothing carries over from an
    // earlier page.
    state = std::make_unique<PdvAuxCadastroPageState>(store(), kind);
    // Created without a parent; addWidget on the next line reparents it to host.
    page = new PdvAuxCadastroPage(*context, *state, admin, canManage, std::move(form));
    host.layout()->addWidget(page);
    EXPECT_TRUE(showActive(&host, host.size()));
    // Waits for the first read to end so callers see rows, the empty text or the error.
    EXPECT_TRUE(waitUntil([&] { return !state->loading(); }));
    return *page;
  }
  // Finds the column whose header is `title` and collects the model's text for each line; an
  // unknown title gives an empty list.
  std::vector<QString> column(const QString& title) const {
    std::vector<QString> texts;
    PdvAuxCadastroModel* model = page->model();
    for (int c = 0; c < model->columnCount(); ++c)
      if (model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == title)
        for (int line = 0; line < model->rowCount(); ++line) texts.push_back(model->text(line, c));
    return texts;
  }
  QToolButton* rowButton(int line, const char* name) const {
    // actionsAt gives nullptr for a line without a cell, and then so does this.
    QWidget* cell = page->actionsAt(line);
    return cell ? cell->findChild<QToolButton*>(name) : nullptr;
  }
  QString snack() {
    // An empty string means no snack bar is showing over host.
    QLabel* bar = ui::pdvSnackBar(&host);
    return bar ? bar->text() : QString();
  }
  bool snackIsError() {
    QLabel* bar = ui::pdvSnackBar(&host);
    return bar && bar->property("pdvError").toBool();
  }
  QDialog* nameDialog() const { return host.findChild<QDialog*>("pdvAuxNameDialog"); }
  Json fiscalRecord(const std::string& id) {
    // Read from the file, on a connection of its own.
    auto db = sqlite::Database::open(dbFile(), sqlite::Database::Mode::ReadOnly);
    auto row = db->queryOne("SELECT fiscal_json, manual_override FROM pdv_aux_fiscal_data WHERE local_id=?", {id});
    if (!row) return Json();
    Json record = Json::parse((*row)["fiscal_json"].get<std::string>());
    // The flag sits beside the fiscal keys under a key in parentheses, which no fiscal key can
    // clash with; the supplier test counts it as the fifteenth key.
    record["(manual_override)"] = (*row)["manual_override"];
    return record;
  }

  std::string admin;
  std::unique_ptr<ui::TestPageContext> context;
  QWidget host;
  std::unique_ptr<PdvAuxCadastroPageState> state;
  PdvAuxCadastroPage* page = nullptr;
};

TEST_F(AuxPageTest, WithoutManageThePageOnlyLists) {
  save("suppliers", "ACME Distribuidora");
  PersonFormDouble form;
  // A form is given but must never be opened: every write and edit needs canManage.
  open("suppliers", false, form.entry());
  EXPECT_EQ(page->newButton(), nullptr);
  EXPECT_EQ(testkit::buttonByText(page, "Novo cadastro"), nullptr);
  EXPECT_EQ(column("Nome"), std::vector<QString>{"ACME Distribuidora"});
  EXPECT_FALSE(rowButton(0, "pdvAuxEdit")->isEnabled());
  EXPECT_FALSE(rowButton(0, "pdvAuxToggle")->isEnabled());
  // Calling edit and toggle directly goes past the disabled buttons; waiting for background work
  // to end shows that no write was even queued.
  page->edit(page->model()->entry(0));
  page->toggle(page->model()->entry(0));
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  EXPECT_TRUE(form.calls.empty());
  EXPECT_EQ(store().database().queryValue("SELECT active FROM pdv_aux_cadastros").get<int>(), 1);
}

TEST_F(AuxPageTest, TheSearchAndStatusFilterTheOneReadAndSayWhyNothingShows) {
  // Each entry can be found through a different field: the document, the e-mail and the notes.
  save("suppliers", "ACME Distribuidora", {{"document", "11222333000181"}});
  save("suppliers", "Beta Alimentos", {{"email", "compras@acme.com.br"}});
  save("suppliers", "Gama", {{"notes", "fornece embalagens"}});
  open("suppliers");
  const std::vector<QString> headers = [&] {
    std::vector<QString> h;
    for (int c = 0; c < page->model()->columnCount(); ++c)
      h.push_back(page->table()->model()->headerData(c, Qt::Horizontal).toString());
    return h;
  }();
  EXPECT_EQ(headers, (std::vector<QString>{"Nome", "CPF/CNPJ", "Telefone", "E-mail", "Observações", "Situação",
                                           "Ações"}));
  EXPECT_EQ(column("Situação"), (std::vector<QString>{"Ativo", "Ativo", "Ativo"}));
  EXPECT_EQ(rowButton(0, "pdvAuxEdit")->toolTip(), "Editar");
  EXPECT_EQ(rowButton(0, "pdvAuxToggle")->toolTip(), "Desativar");

  struct Case {
    QString typed;
    std::vector<QString> names;
  };
  // "acme" matches the capitals of one name and the e-mail of another, "333000" digits inside the
  // CNPJ, "EMBALAGENS" lowercase notes; the empty search brings back all three.
  for (const Case& c : {Case{"acme", {"ACME Distribuidora", "Beta Alimentos"}},  // name in capitals, e-mail
                        Case{"333000", {"ACME Distribuidora"}},                   // digits of the CNPJ
                        Case{"EMBALAGENS", {"Gama"}}, Case{"", {"ACME Distribuidora", "Beta Alimentos", "Gama"}}}) {
    SCOPED_TRACE(c.typed.toStdString());
    // Selecting all first makes the typed text replace the last search; the empty case erases it
    // with Backspace.
    page->searchField()->setFocus();
    page->searchField()->selectAll();
    if (c.typed.isEmpty())
      press(Qt::Key_Backspace);
    else
      typeKeys(c.typed);
    EXPECT_EQ(column("Nome"), c.names);
    // While any line matches, the table shows and the message label is hidden.
    EXPECT_TRUE(page->table()->isVisible());
    EXPECT_FALSE(page->messageLabel()->isVisible());
  }
  // "Inativos" on a kind whose entries are all active.
  page->statusChoice()->setCurrentText("Inativos");
  // No entry is inactive, so the filters leave nothing: the table hides and the filter message
  // shows.
  EXPECT_FALSE(page->table()->isVisible());
  EXPECT_EQ(page->messageLabel()->text(), "Nenhum registro encontrado para os filtros.");
  EXPECT_TRUE(page->messageLabel()->isVisible());
  EXPECT_EQ(state->status(), "Inativos");
  EXPECT_EQ(state->rows()->size(), 3u);  // filtered in the page, not read again

  // A page rebuilt on the same state keeps the filters and the read.
  delete page;
  // The new page takes the search, the status and the rows from the state, so it shows the same
  // message without starting a read.
  page = new PdvAuxCadastroPage(*context, *state, admin, true, {});
  host.layout()->addWidget(page);
  EXPECT_EQ(page->statusChoice()->currentText(), "Inativos");
  EXPECT_FALSE(state->loading());
  EXPECT_EQ(page->messageLabel()->text(), "Nenhum registro encontrado para os filtros.");
}

TEST_F(AuxPageTest, AKindWithoutEntriesOrAFailedReadSaysSo) {
  // Nothing was saved as a brand, so the page shows the empty text that points to "Novo cadastro"
  // instead of the table.
  open("brands");
  EXPECT_TRUE(page->messageLabel()->isVisible());
  EXPECT_EQ(page->messageLabel()->text(), "Nenhum cadastro nesta área. Clique em Novo cadastro.");
  EXPECT_FALSE(page->table()->isVisible());

  // The page leaves the layout before it is deleted; open() then gives a new state for "outros", a
  // kind the store rejects.
  host.layout()->removeWidget(page);
  delete page;
  open("outros");
  // The read's failure text follows the fixed prefix, and the label takes the error role.
  EXPECT_EQ(page->messageLabel()->text(), "Erro ao consultar cadastros: Cadastro não reconhecido: outros");
  EXPECT_EQ(page->messageLabel()->property("pdvRole").toString(), "error");
}

TEST_F(AuxPageTest, TheNoteTellsWhichKindsGoToTheErp) {
  for (const std::string kind : {"suppliers", "carriers", "brands", "categories"}) {
    SCOPED_TRACE(kind);
    // A state and page of their own per kind; the wait at the end lets each state's first read end
    // before both are destroyed.
    PdvAuxCadastroPageState s(store(), kind);
    PdvAuxCadastroPage p(*context, s, admin, true, {});
    const QString note = p.findChild<QLabel*>("pdvAuxNote")->text();
    // Brands alone say they are not sent to the ERP and stay only in the local database, matching
    // pdvAuxCadastroNote.
    EXPECT_EQ(note.contains("Ainda não são enviados ao ERP"), kind == "brands") << note.toStdString();
    EXPECT_TRUE(note.contains("não alteram produtos, clientes ou vendas", Qt::CaseInsensitive));
    EXPECT_EQ(note.contains("somente no banco local"), kind == "brands");
    ASSERT_TRUE(testkit::waitForBackgroundIdle());
  }
}

TEST_F(AuxPageTest, ABlankCategoryNameKeepsTheDialogAndATypedOneIsSaved) {
  open("categories");
  page->newButton()->setFocus();
  // Space on the focused button opens the dialog, which may become visible only after the event
  // loop runs, hence the wait.
  press(Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return nameDialog() && nameDialog()->isVisible(); }));
  QDialog* dialog = nameDialog();
  EXPECT_EQ(dialog->windowTitle(), "Novo cadastro - Categorias");
  EXPECT_EQ(dialog->width(), 470);
  auto* name = dialog->findChild<QLineEdit*>("pdvAuxName");
  ASSERT_TRUE(waitUntil([&] { return focused() == name; }));
  EXPECT_EQ(name->maxLength(), 160);
  EXPECT_EQ(dialog->findChild<QLabel*>("pdvAuxNameCounter")->text(), "0/160");

  // A name of only spaces counts as blank: the dialog stays and shows the error, and nothing
  // reaches the table or the outbox.
  typeKeys("   ");
  press(Qt::Key_Return);
  EXPECT_TRUE(dialog->isVisible());
  auto* error = dialog->findChild<QLabel*>("pdvAuxNameError");
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), "Informe o nome.");
  // Waiting for background work before counting ensures no write could still arrive after the
  // check.
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM pdv_aux_cadastros").get<int>(), 0);
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM pdv_aux_outbox").get<int>(), 0);

  // The counter then reads 10/160, the three spaces plus "Bebidas", so the field keeps the text as
  // typed; typing again hides the error.
  typeKeys("Bebidas");
  EXPECT_FALSE(error->isVisible());
  EXPECT_EQ(dialog->findChild<QLabel*>("pdvAuxNameCounter")->text(), "10/160");
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), dialog->findChild<QPlainTextEdit*>("pdvAuxNotes"));
  typeKeys("Sucos e refrigerantes");
  // The dialog closes and the page writes off the UI thread, then reads again, so the new row
  // appears only after waiting.
  dialog->findChild<QPushButton*>("pdvAuxSave")->click();
  ASSERT_TRUE(waitUntil([&] { return column("Nome") == std::vector<QString>{"Bebidas"}; }));
  EXPECT_EQ(snack(), "Cadastro salvo com sucesso.");
  EXPECT_FALSE(snackIsError());
  EXPECT_EQ(column("Observações"), std::vector<QString>{"Sucos e refrigerantes"});
  // Categories queue their changes for the ERP, so the save leaves one outbox entry.
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM pdv_aux_outbox WHERE kind='categories'").get<int>(),
            1);

  // Editing keeps the id; a name another category has is refused on the error colour.
  save("categories", "Limpeza");
  // Limpeza was saved around the page, so a refresh is needed for it to be listed.
  page->refreshButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !state->loading() && column("Nome").size() == 2; }));
  rowButton(0, "pdvAuxEdit")->click();
  ASSERT_TRUE(waitUntil([&] { return nameDialog() && nameDialog()->isVisible(); }));
  dialog = nameDialog();
  EXPECT_EQ(dialog->windowTitle(), "Editar - Categorias");
  name = dialog->findChild<QLineEdit*>("pdvAuxName");
  EXPECT_EQ(name->text(), "Bebidas");
  EXPECT_EQ(dialog->findChild<QPlainTextEdit*>("pdvAuxNotes")->toPlainText(), "Sucos e refrigerantes");
  // "LIMPEZA" differs from "Limpeza" only in case and is still refused, and the refusal arrives as
  // an error snack while both rows stay as they were.
  testkit::typeInto(name, "LIMPEZA");
  QTest::keyClick(name, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return snackIsError(); }));
  EXPECT_EQ(snack(), "Não foi possível salvar: Já existe um cadastro com esse nome.");
  EXPECT_EQ(column("Nome"), (std::vector<QString>{"Bebidas", "Limpeza"}));
}

TEST_F(AuxPageTest, ACarrierMadeInThePersonFormIsListedAndDeactivated) {
  PersonFormDouble form;
  form.answer = personValues("Rápido Cargas", "11222333000181",
                             {{"phone", "(81) 3222-1000"}, {"email", "ops@rapido.com"}, {"rntrc", "12345678"}});
  open("carriers", true, form.entry());
  // The page opens the form with an empty object and saves its answer once the event loop delivers
  // it.
  page->newButton()->click();
  ASSERT_TRUE(waitUntil([&] { return column("Nome").size() == 1; }));
  ASSERT_EQ(form.calls.size(), 1u);
  EXPECT_EQ(form.calls[0].title, "Novo cadastro completo — Transportadoras");
  EXPECT_EQ(form.calls[0].initial, Json::object());
  EXPECT_TRUE(form.calls[0].options.showNotes);
  EXPECT_TRUE(form.calls[0].options.showRntrc);
  EXPECT_EQ(snack(), "Cadastro completo salvo.");
  EXPECT_EQ(column("Telefone"), std::vector<QString>{"(81) 3222-1000"});
  EXPECT_EQ(column("CPF/CNPJ"), std::vector<QString>{"11222333000181"});
  const std::string id = idOf("carriers", "Rápido Cargas");
  // The RNTRC goes into the fiscal record rather than the listed columns; the record has an empty
  // contact and the flag set to 1.
  Json record = fiscalRecord(id);
  EXPECT_EQ(record["rntrc"], "12345678");
  EXPECT_EQ(record["contato"], "");
  EXPECT_EQ(record["(manual_override)"], 1);

  // Deactivated from the keyboard: the row then reads "Inativo" with "Ativar".
  QToolButton* toggle = rowButton(0, "pdvAuxToggle");
  toggle->setFocus();
  // Space on the focused toggle deactivates, just as the click further down activates again.
  press(Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return column("Situação") == std::vector<QString>{"Inativo"}; }));
  EXPECT_EQ(snack(), "Cadastro desativado.");
  EXPECT_EQ(rowButton(0, "pdvAuxToggle")->toolTip(), "Ativar");
  rowButton(0, "pdvAuxToggle")->click();
  ASSERT_TRUE(waitUntil([&] { return column("Situação") == std::vector<QString>{"Ativo"}; }));
  EXPECT_EQ(snack(), "Cadastro ativado.");

  // Editing a carrier opens the form with its row and the RNTRC field; a cancelled form
  // writes nothing.
  form.answer.reset();
  // The answer was cleared, so this opening of the form is cancelled.
  rowButton(0, "pdvAuxEdit")->click();
  ASSERT_TRUE(waitUntil([&] { return form.calls.size() == 2; }));
  EXPECT_EQ(form.calls[1].title, "Editar cadastro completo — Transportadoras");
  // The initial values carry the row's id and its fiscal fields, such as the RNTRC saved above.
  EXPECT_EQ(form.calls[1].initial["rntrc"], "12345678");
  EXPECT_EQ(form.calls[1].initial["id"], id);
  EXPECT_TRUE(form.calls[1].options.showRntrc);
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  // Three audit entries: the creation, the deactivation and the activation; the cancelled edit
  // adds none.
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM audit_log WHERE action LIKE 'aux.%'").get<int>(), 3);
}

TEST_F(AuxPageTest, ASupplierEditedInTheFormKeepsTheContactTheErpSent) {
  const std::string id = save("suppliers", "Distribuidora Norte");
  {
    sqlite::Transaction tx(store().database());
    // The ERP's values, contact included, are merged into the fiscal record and committed before
    // the page opens.
    PdvAuxCadastrosStore::mergeFiscalFromErp(tx, id, {{"cidade", "Belém"}, {"uf", "PA"}, {"contato", "Ana"}},
                                             store()._now());
    tx.commit();
  }
  PersonFormDouble form;
  // The answer has no contact at all, so a contact still present afterwards can only come from the
  // kept record.
  form.answer = personValues("Distribuidora Norte Ltda", "11222333000181", {{"cidade", "Belém"}, {"uf", "PA"}});
  open("suppliers", true, form.entry());
  rowButton(0, "pdvAuxEdit")->click();
  ASSERT_TRUE(waitUntil([&] { return column("Nome") == std::vector<QString>{"Distribuidora Norte Ltda"}; }));
  ASSERT_EQ(form.calls.size(), 1u);
  EXPECT_EQ(form.calls[0].title, "Editar cadastro completo — Fornecedores");
  EXPECT_FALSE(form.calls[0].options.showRntrc);
  EXPECT_TRUE(form.calls[0].options.showNotes);
  // The form opens with what the ERP sent, next to the list row's fields.
  EXPECT_EQ(form.calls[0].initial["contato"], "Ana");
  EXPECT_EQ(form.calls[0].initial["cidade"], "Belém");

  const Json record = fiscalRecord(id);
  EXPECT_EQ(record["contato"], "Ana");
  EXPECT_EQ(record["(manual_override)"], 1);
  EXPECT_EQ(record.size(), 15u);  // the 14 keys and the flag read beside them
  // Renaming keeps the same id rather than making a new entry.
  EXPECT_EQ(idOf("suppliers", "Distribuidora Norte Ltda"), id);
}

// ---- the workspace's tabs ---------------------------------------------------------------------

class CadastrosTabsTest : public AuxPageTest {
 protected:
  // Logs in, shows the workspace at 1366 by 768 and waits until its permissions are loaded and its
  // backup job is idle, so later tab changes are judged against the real permissions.
  std::unique_ptr<shell::AppWorkspace> workspace(const std::string& login, const std::string& password) {
    auto op = OperatorStore(store()).authenticate(login, password).value();
    auto w = std::make_unique<shell::AppWorkspace>(services, op, [] {});
    EXPECT_TRUE(showActive(w.get(), QSize(1366, 768)));
    EXPECT_TRUE(waitUntil([&] { return w->state().permissionsLoaded() && !w->state().backupJob()->busy(); }));
    return w;
  }
  static PdvAuxCadastroPage* auxPage(shell::AppWorkspace& w) {
    // nullptr whenever the current page is not a register page of one kind.
    return w.page() ? dynamic_cast<PdvAuxCadastroPage*>(w.page()) : nullptr;
  }
};

TEST_F(CadastrosTabsTest, TheHomeLeadsToEachKindsPageWithItsOwnState) {
  // A second operator, used at the end to check a login whose register tabs are refused.
  OperatorStore(store()).createOperator(admin, "caio", "Caio Caixa", "caixa12", "caixa");
  save("brands", "Marca Própria");
  auto w = workspace("admin", "segredo1");
  // Tab 14 is the registers home.
  w->state().goMenu(14);
  auto* home = dynamic_cast<PdvCadastrosHome*>(w->page());
  ASSERT_NE(home, nullptr);
  // tiles[4] opens tab 16, whose page is named after its kind.
  home->tiles()[4]->click();  // "Transportadoras"
  EXPECT_EQ(w->state().tab(), 16);
  ASSERT_NE(auxPage(*w), nullptr);
  EXPECT_EQ(w->page()->objectName(), "pdvAuxCadastroPage_carriers");

  struct Case {
    int tab;
    std::string kind;
  };
  // Tabs 15 to 18 each open the page of one kind, and the admin gets "Novo cadastro" on every one.
  for (const Case& c : {Case{15, "suppliers"}, Case{16, "carriers"}, Case{17, "brands"}, Case{18, "categories"}}) {
    SCOPED_TRACE(c.kind);
    w->state().goMenu(c.tab);
    ASSERT_NE(auxPage(*w), nullptr);
    EXPECT_EQ(auxPage(*w)->model()->kind(), c.kind);
    EXPECT_NE(auxPage(*w)->newButton(), nullptr);
  }
  // Brands: the search survives a rebuild of the same tab, not a visit to another one.
  w->state().goMenu(17);
  ASSERT_TRUE(waitUntil([&] { return auxPage(*w)->model()->rowCount() == 1; }));
  auxPage(*w)->searchField()->setText("xyz");
  // Setting the same entry points rebuilds the page on the same state, so the search survives;
  // going to tab 18 and back starts a new state with an empty search.
  w->state().registers().setEntryPoints(w->state().registers().entryPoints());
  ASSERT_NE(auxPage(*w), nullptr);
  EXPECT_EQ(auxPage(*w)->searchField()->text(), "xyz");
  w->state().goMenu(18);
  w->state().goMenu(17);
  EXPECT_EQ(auxPage(*w)->searchField()->text(), "");

  // A cashier sees the home; the register tiles do nothing and their tabs are refused.
  w.reset();
  auto cashier = workspace("caio", "caixa12");
  cashier->state().goMenu(14);
  home = dynamic_cast<PdvCadastrosHome*>(cashier->page());
  ASSERT_NE(home, nullptr);
  // The suppliers tile is refused for this operator: neither the tile nor goMenu leaves tab 14.
  home->tiles()[3]->click();
  EXPECT_EQ(cashier->state().tab(), 14);
  cashier->state().goMenu(15);
  EXPECT_EQ(cashier->state().tab(), 14);
}

TEST_F(CadastrosTabsTest, ACarrierMadeThroughTheWorkspacesPersonFormIsDeactivated) {
  PersonFormDouble form;
  form.answer = personValues("Via Sul Transportes", "52998224725", {{"rntrc", "87654321"}});
  auto w = workspace("admin", "segredo1");
  // Copies the workspace's entry points, swaps in the double and sets them back, so the pages
  // built after this use it.
  PdvRegisterEntryPoints points = w->state().registers().entryPoints();
  points.personForm = form.entry();
  w->state().registers().setEntryPoints(points);
  w->state().goMenu(16);
  ASSERT_NE(auxPage(*w), nullptr);
  // Set so column() reads this page's model; it is cleared at the end so it never points at a page
  // gone with the workspace.
  page = auxPage(*w);
  auxPage(*w)->newButton()->click();
  ASSERT_TRUE(waitUntil([&] { return auxPage(*w)->model()->rowCount() == 1; }));
  EXPECT_EQ(form.calls.at(0).title, "Novo cadastro completo — Transportadoras");
  EXPECT_TRUE(form.calls.at(0).options.showRntrc);
  // The keyboard goes from the page's first field through the filters to the row's buttons.
  ASSERT_TRUE(waitUntil([&] { return focused() == auxPage(*w)->searchField(); }));
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), auxPage(*w)->statusChoice());
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), auxPage(*w)->refreshButton());
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), auxPage(*w)->actionsAt(0)->findChild<QToolButton*>("pdvAuxEdit"));
  press(Qt::Key_Tab);
  ASSERT_EQ(focused(), auxPage(*w)->actionsAt(0)->findChild<QToolButton*>("pdvAuxToggle"));
  press(Qt::Key_Space);
  // Space on the toggle deactivates the carrier, and the snack bar then shows over the workspace
  // itself.
  ASSERT_TRUE(waitUntil([&] { return column("Situação") == std::vector<QString>{"Inativo"}; }));
  QLabel* bar = ui::pdvSnackBar(w.get());
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->text(), "Cadastro desativado.");
  EXPECT_EQ(auxPage(*w)->actionsAt(0)->findChild<QToolButton*>("pdvAuxToggle")->toolTip(), "Ativar");
  page = nullptr;
}

}  // namespace
}  // namespace velmora
