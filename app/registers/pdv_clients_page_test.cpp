// The clients tab through the workspace: the search field and filters over the one read
// of the refresh, picking the sale's client, the keys back to the sale, the person form
// and client save handed in as test doubles, and the app's own.
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/common/app_error.h"
#include "app/sale/pdv_sale_screen.h"
#include "app/registers/pdv_person_fiscal_form.h"
#include "app/registers/register_list_testing.h"
#include "app/sale/pdv_sale_session.h"
#include "app/sale/pdv_sale_tab.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "app/store/cash_store.h"

using namespace velmora;
using namespace velmora::shell;
using namespace velmora::ui;
using namespace velmora::shell_testing;
using velmora::testkit::typeInto;
using velmora::testkit::waitUntil;

namespace {

// Seeds three clients that between them cover the list's cases. c1 is active, with an 11-digit
// document and a phone stored as bare digits. c2 is inactive, with no document and a formatted
// phone. c3 is active, with a 14-digit document and no phone.
class ClientsTabTest : public ListTabTest {
 protected:
  void SetUp() override {
    ListTabTest::SetUp();
    client("c1", "Ana Souza", "52998224725", "11987654321", 1);
    client("c2", "Bruno Lima", "", "(21) 3333-4444", 0);
    client("c3", "Carla Dias", "11222333000181", "", 1);
  }
  void client(const std::string& id, const std::string& name, const std::string& document, const std::string& phone,
              int active) {
    // Rows are written straight to the table, bypassing the save path. No refresh is raised, so
    // inserts after the page is open stay unseen until a reload.
    store().database().run("INSERT INTO clients(id, name, document, phone, active) VALUES (?, ?, ?, ?, ?)",
                           {id, name, document, phone, active});
  }
  // Looked up on every call, because the page widget is rebuilt whenever the tab is shown again.
  static QLineEdit* search(AppWorkspace& w) { return w.page()->findChild<QLineEdit*>("pdvClientSearch"); }
  // Guards a null page, since it is polled inside waitUntil while the sale tab may not be built
  // yet.
  static QLabel* saleClient(AppWorkspace& w) {
    return w.page() ? w.page()->findChild<QLabel*>("pdvSaleClient") : nullptr;
  }
  // Triggering the menu entry with the matching text toggles that column's visibility. Outside
  // pick mode, one call on "Telefone" hides the phone column.
  void chooseColumn(AppWorkspace& w, const QString& title) {
    for (QAction* entry : w.page()->findChild<QToolButton*>("pdvClientColumns")->menu()->actions())
      if (entry->text() == title) entry->trigger();
  }
};

}  // namespace

// 70 extra rows plus the three seeded make 73, and "de 2" pins the page size between 37 and 72.
// The search field then finds c1 by typing its phone with punctuation, so the match is on digits.
// Searching also moves back to page 1.
TEST_F(ClientsTabTest, TheSearchFieldFindsTypedNumbersAndStartsAtTheFirstPage) {
  for (int i = 0; i < 70; ++i) client("z" + std::to_string(i), "Zé " + std::to_string(100 + i), "", "", 1);
  auto w = open("admin", "segredo1", 2);
  EXPECT_EQ(pageText(*w), "Página 1 de 2");
  table(*w)->nextButton()->click();
  EXPECT_EQ(pageText(*w), "Página 2 de 2");
  search(*w)->setFocus();
  QTest::keyClicks(search(*w), "(11) 98765-4321");
  EXPECT_EQ(pageText(*w), "Página 1 de 1");
  EXPECT_EQ(column(*w, "Cliente"), std::vector<std::string>{"Ana Souza"});
  EXPECT_EQ(w->page()->findChild<QPushButton*>("pdvClientFilters")->text(), "Filtros ativos");
  // "333.000" reduces to digits that occur only in c3's document, while the column still shows
  // that document with its mask.
  typeInto(search(*w), "333.000");  // the CNPJ's digits, typed with a dot
  EXPECT_EQ(column(*w, "Cliente"), std::vector<std::string>{"Carla Dias"});
  EXPECT_EQ(column(*w, "Documento"), std::vector<std::string>{"11.222.333/0001-81"});

  // The filter dialog holds the same search; "Limpar filtros" empties the field too.
  w->page()->findChild<QPushButton*>("pdvClientFilters")->click();
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Filtrar clientes") != nullptr; }));
  // The dialog is fetched by its window title once it exists, and it opens already holding the
  // page's current search.
  auto* dialog = static_cast<PdvListFilterDialog*>(openDialog(w.get(), "Filtrar clientes"));
  EXPECT_EQ(dialog->searchField()->text(), "333.000");
  // Client filters offer no stock choice, unlike product filters.
  EXPECT_EQ(dialog->stockChoice(), nullptr);
  testkit::buttonByText(dialog, "Limpar filtros")->click();
  EXPECT_EQ(search(*w)->text(), "");
  // Clearing the filters restores all 73 rows and the two pages.
  EXPECT_EQ(pageText(*w), "Página 1 de 2");
  EXPECT_EQ(w->page()->findChild<QPushButton*>("pdvClientFilters")->text(), "Filtros");
  // "Aplicar" with a status and a search: the field shows the trimmed search.
  w->page()->findChild<QPushButton*>("pdvClientFilters")->click();
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Filtrar clientes") != nullptr; }));
  dialog = static_cast<PdvListFilterDialog*>(openDialog(w.get(), "Filtrar clientes"));
  // The leading and trailing spaces are trimmed before the search is applied, and combined with
  // "Inativos" only c2 remains.
  dialog->searchField()->setText("  lima ");
  dialog->statusChoice()->setCurrentText("Inativos");
  testkit::buttonByText(dialog, "Aplicar")->click();
  EXPECT_EQ(search(*w)->text(), "lima");
  EXPECT_EQ(column(*w, "Situação"), std::vector<std::string>{"Inativo"});
  // All searching, paging and filtering above worked on the single read taken when the tab opened.
  EXPECT_EQ(reads.clients.load(), 1);
}

// Documents are masked by length: 11 digits as CPF, 14 as CNPJ, and an empty one stays empty. The
// empty-state text tells a filter with no match apart from a table with no rows.
TEST_F(ClientsTabTest, DocumentsShowAsWrittenAndAListWithoutRowsSaysWhy) {
  auto w = open("admin", "segredo1", 2);
  EXPECT_EQ(column(*w, "Documento"), (std::vector<std::string>{"529.982.247-25", "", "11.222.333/0001-81"}));
  EXPECT_TRUE(table(*w)->emptyLabel()->isHidden());
  EXPECT_FALSE(table(*w)->view()->isHidden());

  typeInto(search(*w), "nenhum nome assim");
  EXPECT_FALSE(table(*w)->emptyLabel()->isHidden());
  EXPECT_EQ(table(*w)->emptyLabel()->text(), "Nenhum cliente encontrado para os filtros.");
  EXPECT_TRUE(table(*w)->view()->isHidden());
  search(*w)->clear();
  EXPECT_TRUE(table(*w)->emptyLabel()->isHidden());
  EXPECT_FALSE(table(*w)->view()->isHidden());

  // The delete bypasses the page, so raiseRefresh is needed. reloaded waits until the refresh
  // counter passes `before` and the new read is shown.
  store().database().run("DELETE FROM clients");
  const int before = w->state().refreshCounter();
  w->state().raiseRefresh();
  ASSERT_TRUE(reloaded(*w, before));
  EXPECT_FALSE(table(*w)->emptyLabel()->isHidden());
  EXPECT_EQ(table(*w)->emptyLabel()->text(), "Nenhum cliente cadastrado.");
  EXPECT_TRUE(table(*w)->view()->isHidden());
}

TEST_F(ClientsTabTest, PickingShowsActiveClientsWithTheirPhoneAndSelectingReturnsToTheSale) {
  // The cash is opened first; goMenu(4) below then shows the sale screen's client label.
  CashStore(store()).openCash(admin, 0);
  auto w = open("admin", "segredo1", 2);
  // This hides the phone column outside pick mode; the later headers show that picking brings it
  // back regardless.
  chooseColumn(*w, "Telefone");
  EXPECT_EQ(headers(*w), (std::vector<std::string>{"Cliente", "Documento", "Situação"}));
  // A search left in the normal list; it is checked below to be empty when picking starts.
  search(*w)->setText("ana");
  w->state().goMenu(4);
  ASSERT_TRUE(waitUntil([&] { return saleClient(*w) != nullptr; }));
  EXPECT_EQ(saleClient(*w)->text(), "Consumidor não identificado");

  // Picking switches to the clients tab with a guiding message, focuses an empty search and shows
  // the phone column. It lists only active clients, so c2 is absent.
  w->state().onPickClient();
  ASSERT_TRUE(waitUntil([&] { return table(*w) != nullptr; }));
  EXPECT_EQ(w->state().tab(), 2);
  EXPECT_TRUE(w->state().registers().lists().pickingClients());
  EXPECT_EQ(w->state().message(), "Selecione o cadastro de clientes; vendas sem identificação continuam disponíveis.");
  EXPECT_TRUE(w->page()->findChild<QWidget*>("pdvClientPickPanel")->isVisible());
  EXPECT_EQ(search(*w)->text(), "");  // the picker starts afresh
  ASSERT_TRUE(waitUntil([&] { return focused() == search(*w); }));
  EXPECT_EQ(headers(*w), (std::vector<std::string>{"Cliente", "Documento", "Telefone", "Situação"}));
  EXPECT_EQ(column(*w, "Cliente"), (std::vector<std::string>{"Ana Souza", "Carla Dias"}));
  EXPECT_EQ(column(*w, "Telefone"), (std::vector<std::string>{"11987654321", ""}));
  w->state().registers().lists().applyFilters(PdvListKind::Client, "", "Inativos", "Todos");
  EXPECT_TRUE(table(*w)->pageRows().empty());
  w->state().registers().lists().applyFilters(PdvListKind::Client, "", "Todos", "Todos");

  // Row 1 is c3, since c1 is row 0. Selecting it ends picking, clears the message, returns to tab
  // 4 and sets the session's client.
  auto* select = rowControl<QPushButton>(*w, 1, "pdvSelectClient");
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(select->text(), "Selecionar");
  select->click();
  EXPECT_EQ(w->state().tab(), 4);
  EXPECT_FALSE(w->state().registers().lists().pickingClients());
  EXPECT_EQ(w->state().message(), "");
  EXPECT_EQ(w->state().sale().session().clientId(), "c3");
  ASSERT_TRUE(waitUntil([&] { return saleClient(*w) && saleClient(*w)->text() == "Carla Dias"; }));

  // Outside pick mode the phone follows the column choice again, and no row selects.
  w->state().goMenu(2);
  ASSERT_TRUE(waitUntil([&] { return table(*w) != nullptr; }));
  EXPECT_EQ(headers(*w), (std::vector<std::string>{"Cliente", "Documento", "Situação"}));
  EXPECT_EQ(rowControl(*w, 0, "pdvSelectClient"), nullptr);
  EXPECT_EQ(w->page()->findChild<QWidget*>("pdvClientPickPanel"), nullptr);
  EXPECT_EQ(reads.clients.load(), 1);
}

// Esc and F8 both return to the sale, whether or not the tab was opened for picking. Leaving a
// pick this way sets no client.
TEST_F(ClientsTabTest, EscapeAndF8GoBackToTheSaleFromTheClientsTab) {
  CashStore(store()).openCash(admin, 0);
  auto w = open("admin", "segredo1", 2);
  // Opened from the sidebar, not picking.
  ASSERT_TRUE(waitUntil([&] { return w->page()->isAncestorOf(focused()) || focused() == w->page(); }));
  // Focus must already be inside the page, which the wait above ensures, for Esc to reach it.
  press(Qt::Key_Escape);
  EXPECT_EQ(w->state().tab(), 4);
  w->state().goMenu(2);
  ASSERT_TRUE(waitUntil([&] { return table(*w) != nullptr; }));
  search(*w)->setFocus();
  typeKeys("ana");
  press(Qt::Key_F8);
  EXPECT_EQ(w->state().tab(), 4);
  // Picking: Esc from the search field, and the back button.
  w->state().onPickClient();
  ASSERT_TRUE(waitUntil([&] { return table(*w) != nullptr && focused() == search(*w); }));
  press(Qt::Key_Escape);
  EXPECT_EQ(w->state().tab(), 4);
  EXPECT_FALSE(w->state().registers().lists().pickingClients());
  EXPECT_EQ(w->state().sale().session().clientId(), std::nullopt);
  w->state().onPickClient();
  ASSERT_TRUE(waitUntil([&] { return table(*w) != nullptr; }));
  testkit::buttonByText(w->page(), "Voltar para venda (Esc)")->click();
  EXPECT_EQ(w->state().tab(), 4);
  EXPECT_EQ(w->state().message(), "");
  // Another tab through the frame ends picking too.
  w->state().onPickClient();
  w->state().goMenu(1);
  EXPECT_FALSE(w->state().registers().lists().pickingClients());
}

namespace {

// The person form and the client save as the workspace is handed them.
struct ClientDoubles {
  // Needed only when a create should show up in the list: the save double inserts the new row
  // through it.
  LocalStore* store = nullptr;
  // Handed to the form's `done` callback unchanged.
  std::optional<Json> answer;
  // When set, the form throws before `done` is called, so no save happens.
  bool formFails = false;
  // When set, the save records its arguments and then throws an input error with this text.
  std::optional<std::string> refusal;
  std::vector<std::pair<std::string, Json>> forms;  // title, initial values
  struct Save {
    Json values;
    std::string operatorId;
    std::optional<std::string> clientId;
    bool active;
  };
  std::vector<Save> saves;

  // Both lambdas capture `this`, so the ClientDoubles must outlive the workspace that receives
  // these entry points.
  PdvRegisterEntryPoints points() {
    PdvRegisterEntryPoints p;
    p.personForm = [this](QWidget*, const std::string& title, const Json& initial,
                          PdvRegisterEntryPoints::PersonFormOptions, PdvRegisterEntryPoints::PersonFormDone done) {
      forms.emplace_back(title, initial);
      if (formFails) throwState("formulário indisponível");
      done(answer);
    };
    p.saveClientComplete = [this](const Json& values, const std::string& op, const std::optional<std::string>& id,
                                  bool active) {
      saves.push_back({values, op, id, active});
      if (refusal) throwInput(*refusal);
      // Only a create, with no id, inserts a row, and always with id 'n1'. A test can therefore
      // create at most one client through this double.
      if (!id)
        store->database().run("INSERT INTO clients(id, name, document, phone, active) VALUES ('n1', ?, '', '', 1)",
                              {values["name"]});
    };
    return p;
  }
};

}  // namespace

// A create opens the form with an empty object and the "Novo" title. It saves with the operator,
// no id and active true, then reloads the list with the new client sorted last.
TEST_F(ClientsTabTest, TheFormsValuesAreSavedThroughRunWithTheRowsIdAndFlag) {
  ClientDoubles doubles;
  doubles.store = &store();
  auto w = open("admin", "segredo1", 2, doubles.points());
  doubles.answer = Json{{"name", "Diego Alves"}, {"document", ""}};
  int before = w->state().refreshCounter();
  w->page()->findChild<QPushButton*>("pdvHeadingNew")->click();
  ASSERT_TRUE(reloaded(*w, before));
  EXPECT_EQ(w->state().message(), "Operação salva no banco local.");
  ASSERT_EQ(doubles.saves.size(), 1u);
  EXPECT_EQ(doubles.forms.back().first, "Novo cliente — cadastro completo");
  EXPECT_EQ(doubles.forms.back().second, Json::object());
  EXPECT_EQ(doubles.saves[0].values["name"], "Diego Alves");
  EXPECT_EQ(doubles.saves[0].operatorId, admin);
  EXPECT_EQ(doubles.saves[0].clientId, std::nullopt);
  EXPECT_TRUE(doubles.saves[0].active);
  EXPECT_EQ(column(*w, "Cliente"), (std::vector<std::string>{"Ana Souza", "Bruno Lima", "Carla Dias", "Diego Alves"}));

  // Editing the inactive client without fiscal data: the form starts from its row and the
  // flag goes back unchanged.
  doubles.answer = Json{{"name", "Bruno Lima Filho"}};
  // This edit targets c2: the form starts from its row, the save gets id "c2" with its inactive
  // flag, and the refusal text appears after "Erro: " with no refresh.
  doubles.refusal = "CPF/CNPJ inválido.";
  const int counter = w->state().refreshCounter();
  rowControl<QToolButton>(*w, 1, "pdvEditClient")->click();
  // The wait is for the second save and for the success message to be replaced.
  ASSERT_TRUE(waitUntil([&] { return doubles.saves.size() == 2 && !w->state().message().startsWith("Operação"); }));
  EXPECT_EQ(doubles.forms.back().first, "Editar cliente — cadastro completo");
  const Json& initial = doubles.forms.back().second;
  EXPECT_EQ(initial["name"], "Bruno Lima");
  EXPECT_EQ(initial["phone"], "(21) 3333-4444");
  EXPECT_EQ(initial["document"], "");
  EXPECT_EQ(doubles.saves[1].clientId, "c2");
  EXPECT_FALSE(doubles.saves[1].active);
  EXPECT_EQ(w->state().message(), "Erro: CPF/CNPJ inválido.");
  EXPECT_EQ(w->state().refreshCounter(), counter);

  // A failing form reports "Não foi possível editar cliente: " followed by its text, and nothing
  // is saved.
  doubles.formFails = true;
  rowControl<QToolButton>(*w, 0, "pdvEditClient")->click();
  ASSERT_TRUE(waitUntil([&] { return w->state().message().startsWith("Não foi"); }));
  EXPECT_EQ(w->state().message(), "Não foi possível editar cliente: formulário indisponível");
  EXPECT_EQ(doubles.saves.size(), 2u);
}

// First case: a cashier allowed only to view gets no "Novo" button and disabled edit and on/off
// controls. Second case: an admin opened without entry points still sees "Novo" but disabled, and
// edit is disabled too. The on/off switch needs no entry point, so it works and writes active 0 to
// c1.
TEST_F(ClientsTabTest, ButtonsFollowPermissionsAndMissingEntryPoints) {
  cashierMay({{"clients.view", true}, {"clients.create", false}, {"clients.edit", false}});
  ClientDoubles doubles;
  auto w = open("caio", "caixa12", 2, doubles.points());
  EXPECT_EQ(w->page()->findChild<QPushButton*>("pdvHeadingNew"), nullptr);
  EXPECT_FALSE(rowControl(*w, 0, "pdvEditClient")->isEnabled());
  EXPECT_FALSE(rowControl(*w, 0, "pdvClientSwitch")->isEnabled());
  w.reset();
  auto w2 = open("admin", "segredo1", 2);
  auto* create = w2->page()->findChild<QPushButton*>("pdvHeadingNew");
  ASSERT_NE(create, nullptr);
  EXPECT_FALSE(create->isEnabled());
  EXPECT_FALSE(rowControl(*w2, 0, "pdvEditClient")->isEnabled());
  auto* toggle = rowControl<PdvSwitch>(*w2, 0, "pdvClientSwitch");
  EXPECT_TRUE(toggle->isEnabled());
  EXPECT_EQ(toggle->toolTip(), "Desativar cliente");
  int before = w2->state().refreshCounter();
  toggle->click();
  ASSERT_TRUE(reloaded(*w2, before));
  EXPECT_EQ(store().database().queryValue("SELECT active FROM clients WHERE id='c1'").get<int>(), 0);
  EXPECT_EQ(rowControl(*w2, 0, "pdvClientSwitch")->toolTip(), "Ativar cliente");
}

// The workspace's own save behind the page (the person form is a double): the new client
// is listed with its phone and its record; a refused save shows the store's text.
TEST_F(ClientsTabTest, TheAppsOwnSaveStoresTheClientWithItsRecord) {
  ClientDoubles doubles;
  // The app's own save is used, and only the person form is replaced by the double.
  PdvRegisterEntryPoints points = AppWorkspaceState::appRegisterEntryPoints(services);
  points.personForm = doubles.points().personForm;
  auto w = open("admin", "segredo1", 2, std::move(points));
  doubles.answer =
      Json{{"name", "Diego Alves"}, {"document", "390.533.447-05"}, {"phone", "(13) 4002-8922"}, {"cidade", "Santos"}};
  int before = w->state().refreshCounter();
  w->page()->findChild<QPushButton*>("pdvHeadingNew")->click();
  ASSERT_TRUE(reloaded(*w, before));
  EXPECT_EQ(w->state().message(), "Operação salva no banco local.");
  EXPECT_EQ(column(*w, "Cliente"), (std::vector<std::string>{"Ana Souza", "Bruno Lima", "Carla Dias", "Diego Alves"}));
  EXPECT_EQ(column(*w, "Telefone").back(), "(13) 4002-8922");
  const Json saved = PdvClientFiscalData::lookup(store().database(), {.document = "39053344705"});
  EXPECT_EQ(saved["cidade"], "Santos");
  EXPECT_EQ(store().database().queryValue("SELECT manual_override FROM pdv_client_fiscal_data"), 1);

  // A name that only differs in case and accents from a client without document.
  doubles.answer = Json{{"name", "BRUNO LÍMA"}, {"document", ""}};
  const int counter = w->state().refreshCounter();
  w->page()->findChild<QPushButton*>("pdvHeadingNew")->click();
  ASSERT_TRUE(waitUntil([&] { return w->state().message().startsWith("Erro"); }));
  EXPECT_EQ(w->state().message().toStdString(),
            "Erro: Já existe cliente com este nome e sem identificação suficiente. Confira o cadastro existente ou "
            "informe o CPF/CNPJ correto.");
  EXPECT_EQ(w->state().refreshCounter(), counter);
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM clients"), 4);
}

namespace {

// The person form the workspace opened, once it shows.
PdvPersonFiscalForm* shownPersonForm() {
  // Scans top-level widgets for the visible form. It returns null once the form closes, which lets
  // the test wait for Esc to take effect.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "pdvPersonFiscalForm" && w->isVisible()) return dynamic_cast<PdvPersonFiscalForm*>(w);
  return nullptr;
}

}  // namespace

// The app's own person form and client save: "Novo" and "Editar cliente" are enabled,
// a new client is listed with its phone, and an edit starts from the stored record.
TEST_F(ClientsTabTest, TheAppsPersonFormCreatesAndEditsClients) {
  auto w = open("admin", "segredo1", 2, AppWorkspaceState::appRegisterEntryPoints(services));
  auto* create = w->page()->findChild<QPushButton*>("pdvHeadingNew");
  ASSERT_NE(create, nullptr);
  ASSERT_TRUE(create->isEnabled());
  EXPECT_TRUE(rowControl(*w, 0, "pdvEditClient")->isEnabled());

  int before = w->state().refreshCounter();
  create->click();
  PdvPersonFiscalForm* form = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (form = shownPersonForm()) != nullptr; }));
  EXPECT_EQ(form->windowTitle(), "Novo cliente — cadastro completo");
  // The real form opens with focus in the name field, and Return submits it.
  ASSERT_TRUE(waitUntil([&] { return focused() == form->field("name"); }));
  typeKeys("Diego Alves");
  testkit::typeInto(form->field("phone"), "(11) 91234-5678");
  press(Qt::Key_Return);
  ASSERT_TRUE(reloaded(*w, before));
  EXPECT_EQ(w->state().message(), "Operação salva no banco local.");
  EXPECT_EQ(column(*w, "Cliente"), (std::vector<std::string>{"Ana Souza", "Bruno Lima", "Carla Dias", "Diego Alves"}));
  EXPECT_EQ(column(*w, "Telefone").back(), "(11) 91234-5678");

  // Ana has a stored fiscal record: the form starts from it.
  PdvClientFiscalData::ensure(store().database());
  store().database().run(
      "INSERT INTO pdv_client_fiscal_data(client_id, fiscal_json, updated_at, manual_override) VALUES ('c1', ?, "
      "'2026-01-01T00:00:00Z', 1)",
      {Json{{"email", "ana@exemplo.com"}, {"cep", "01310100"}}.dump()});
  rowControl<QToolButton>(*w, 0, "pdvEditClient")->click();
  ASSERT_TRUE(waitUntil([&] { return (form = shownPersonForm()) != nullptr; }));
  EXPECT_EQ(form->windowTitle(), "Editar cliente — cadastro completo");
  // The edit form combines the client row (name, document) with the stored fiscal record (email,
  // cep).
  EXPECT_EQ(form->field("name")->text(), "Ana Souza");
  EXPECT_EQ(form->field("document")->text(), "52998224725");
  EXPECT_EQ(form->field("email")->text(), "ana@exemplo.com");
  EXPECT_EQ(form->field("cep")->text(), "01310100");
  press(Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return shownPersonForm() == nullptr; }));

  // Bruno went from the store after the list was read: the form starts from his row.
  store().database().run("DELETE FROM clients WHERE id='c2'");
  rowControl<QToolButton>(*w, 1, "pdvEditClient")->click();
  ASSERT_TRUE(waitUntil([&] { return (form = shownPersonForm()) != nullptr; }));
  EXPECT_EQ(form->field("name")->text(), "Bruno Lima");
  EXPECT_EQ(form->field("phone")->text(), "(21) 3333-4444");
  // Closed without saving, so no double or store is touched.
  form->reject();
}

// By keyboard alone: the page opens in its search, Tab goes on to the rows and then to
// each row's buttons, Shift+Tab back to the heading's; Enter on a row opens it, or while
// picking selects it for the sale.
TEST_F(ClientsTabTest, TypeTabToTheListAndEnterOpensOrSelectsTheRow) {
  // Keyboard-only flow. The page opens with focus in its search, and Tab goes to the view with row
  // 0 current. Return on a row opens its edit form outside picking. Tab from the view reaches the
  // row's first button, and Backtab from the search walks the heading's buttons in reverse.
  CashStore(store()).openCash(admin, 0);
  ClientDoubles doubles;
  doubles.store = &store();
  auto w = open("admin", "segredo1", 2, doubles.points());
  ASSERT_TRUE(waitUntil([&] { return focused() == search(*w); }));
  typeKeys("carla");
  ASSERT_TRUE(waitUntil([&] { return column(*w, "Cliente") == std::vector<std::string>{"Carla Dias"}; }));
  // Lets background work finish, so Tab lands on the filtered view.
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  ASSERT_TRUE(waitUntil([&] { return table(*w)->view()->isVisible(); }));
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), table(*w)->view());
  EXPECT_EQ(table(*w)->currentRow(), 0);
  press(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return doubles.forms.size() == 1; }));
  EXPECT_EQ(doubles.forms[0].first, "Editar cliente — cadastro completo");
  EXPECT_EQ(doubles.forms[0].second.value("name", ""), "Carla Dias");
  table(*w)->view()->setFocus();
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), rowControl(*w, 0, "pdvEditClient"));
  search(*w)->setFocus();
  QStringList back;
  for (int i = 0; i < 3; ++i) {
    press(Qt::Key_Backtab);
    back << focused()->objectName();
  }
  EXPECT_EQ(back, (QStringList{"pdvHeadingNew", "pdvClientColumns", "pdvClientFilters"}));

  // Picking: type, Tab to the list, Enter selects.
  w->state().goMenu(4);
  w->state().onPickClient();
  ASSERT_TRUE(waitUntil([&] { return table(*w) != nullptr && focused() == search(*w); }));
  typeKeys("ana");
  ASSERT_TRUE(waitUntil([&] { return column(*w, "Cliente") == std::vector<std::string>{"Ana Souza"}; }));
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  ASSERT_TRUE(waitUntil([&] { return table(*w)->view()->isVisible(); }));
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), table(*w)->view());
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), rowControl(*w, 0, "pdvSelectClient"));
  press(Qt::Key_Backtab);
  ASSERT_EQ(focused(), table(*w)->view());
  press(Qt::Key_Return);
  EXPECT_EQ(w->state().tab(), 4);
  EXPECT_EQ(w->state().sale().session().clientId(), "c1");
}
