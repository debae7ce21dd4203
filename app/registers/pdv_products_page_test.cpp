// The products tab through the workspace: the paged list and its filters and columns
// (read from the store once per refresh), the stock adjustment, and the product form and
// labels page handed in as test doubles.
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/common/pdv_br_date.h"
#include "app/registers/pdv_aux_cadastros_store.h"
#include "app/registers/pdv_product_form.h"
#include "app/registers/register_list_testing.h"
#include "app/registers/pdv_stock_dialog.h"
#include "app/store/product_store.h"

using namespace velmora;
using namespace velmora::shell;
using namespace velmora::ui;
using namespace velmora::shell_testing;
using velmora::testkit::typeInto;
using velmora::testkit::waitUntil;

namespace {

// Inserts product rows straight into the database and adds helpers that drive the product list's
// column menu and find the stock dialog.
class ProductsTabTest : public ListTabTest {
 protected:
  // Every product gets a price of 1250 cents and the sku SKU-<id>; `active` is 1 unless given.
  void product(const std::string& id, const std::string& name, double stock, int active = 1) {
    store().database().run(
        "INSERT INTO products(id, sku, name, price_cents, stock, active) VALUES (?, ?, ?, 1250, ?, ?)",
        {id, "SKU-" + id, name, stock, active});
  }
  int count(const std::string& sql) { return store().database().queryValue(sql).get<int>(); }
  // Chooses `title` in the product list's column menu.
  void choose(AppWorkspace& w, const QString& title) {
    // Triggering an entry toggles that column, so choosing the same title twice shows the column
    // again.
    auto* menu = w.page()->findChild<QToolButton*>("pdvProductColumns")->menu();
    for (QAction* entry : menu->actions())
      if (entry->text() == title) entry->trigger();
  }
  // Waits for the stock dialog, which appears only after the background history read, and returns
  // null when it never opens.
  PdvStockAdjustDialog* stockDialog(AppWorkspace& w) {
    if (!waitUntil([&] { return openDialog(&w, "Ajuste de estoque") != nullptr; })) return nullptr;
    return static_cast<PdvStockAdjustDialog*>(openDialog(&w, "Ajuste de estoque"));
  }
};

}  // namespace

// The list shows names as a Brazilian reads them: accents and case do not move a name
// past "Z".
TEST_F(ProductsTabTest, ListShowsTheNamesInBrazilianOrder) {
  // Stored in an order unrelated to the expected one, mixing letter case with leading accented
  // letters.
  const std::vector<std::string> stored = {"Zíper",    "Óleo de Soja", "zebra",  "ção",
                                           "Sabonete", "Éclair",       "açúcar", "Abacaxi"};
  for (size_t i = 0; i < stored.size(); ++i) product("p" + std::to_string(i), stored[i], 1.0);
  auto w = open("admin", "segredo1", 1);
  // Accented initials sort with their base letter and case is ignored, so ção comes after açúcar
  // and before Éclair.
  const std::vector<std::string> expected = {"Abacaxi",      "açúcar",   "ção",   "Éclair",
                                             "Óleo de Soja", "Sabonete", "zebra", "Zíper"};
  EXPECT_EQ(column(*w, "Produto"), expected);
}

// 120 products cycle through stock 0, 4 and -1, with p000 at 0, giving 40 of each; pages hold 60
// lines, so there are two pages.
TEST_F(ProductsTabTest, PagingFilteringAndColumnsWorkOnTheOneReadOfTheRefresh) {
  for (int i = 0; i < 120; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "p%03d", i);
    product(id, std::string("Produto ") + id, i % 3 == 0 ? 0.0 : (i % 3 == 1 ? 4.0 : -1.0));
  }
  auto w = open("admin", "segredo1", 1);
  PdvListTable* t = table(*w);
  EXPECT_EQ(pageText(*w), "Página 1 de 2");
  EXPECT_TRUE(t->nextButton()->isEnabled());
  EXPECT_FALSE(t->previousButton()->isEnabled());
  EXPECT_EQ(t->pageRows().size(), 60u);
  EXPECT_EQ(column(*w, "Produto").front(), "Produto p000");
  EXPECT_EQ(column(*w, "Preço").front(), "R$ 12,50");
  EXPECT_EQ(column(*w, "Estoque")[0], "0");
  EXPECT_EQ(column(*w, "Situação")[0], "Ativo");
  EXPECT_EQ(headers(*w), pdvListTitles(PdvListKind::Product));
  // A single read of the products fed the page; the later steps check that paging, filters and
  // column changes reuse it.
  EXPECT_EQ(reads.products.load(), 1);

  t->nextButton()->click();
  EXPECT_EQ(pageText(*w), "Página 2 de 2");
  EXPECT_FALSE(t->nextButton()->isEnabled());
  EXPECT_TRUE(t->previousButton()->isEnabled());
  EXPECT_EQ(column(*w, "Produto").front(), "Produto p060");

  // The filter dialog: stock 0 is "Sem estoque" and neither of the other two.
  auto* filters = w->page()->findChild<QPushButton*>("pdvProductFilters");
  EXPECT_EQ(filters->text(), "Filtros");
  // 40 products each at 0, 4 and -1.
  struct Case {
    QString choice, page;
    size_t rows;
  };
  // Sem estoque spans more than one page, so it holds more than the 40 zero-stock products. The
  // other two choices fit 40 lines on one page, and only Sem estoque starts with p000.
  for (const auto& [choice, page, expected] : std::vector<Case>{{"Sem estoque", "Página 1 de 2", 60},
                                                                {"Com estoque", "Página 1 de 1", 40},
                                                                {"Estoque negativo", "Página 1 de 1", 40}}) {
    filters->click();
    ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Filtrar produtos") != nullptr; }));
    auto* dialog = static_cast<PdvListFilterDialog*>(openDialog(w.get(), "Filtrar produtos"));
    dialog->stockChoice()->setCurrentText(choice);
    testkit::buttonByText(dialog, "Aplicar")->click();
    EXPECT_EQ(pageText(*w), page) << choice.toStdString();
    EXPECT_EQ(t->pageRows().size(), expected);
    // p000 sorts first, so it leads the list whenever the filter keeps it.
    const bool zeroShown = column(*w, "Produto").front() == "Produto p000";
    EXPECT_EQ(zeroShown, choice == "Sem estoque") << choice.toStdString();
  }
  EXPECT_EQ(filters->text(), "Filtros ativos");
  // Typed search, with the dialog's own field.
  filters->click();
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Filtrar produtos") != nullptr; }));
  auto* dialog = static_cast<PdvListFilterDialog*>(openDialog(w.get(), "Filtrar produtos"));
  // The dialog reopens with the last applied stock choice.
  EXPECT_EQ(dialog->stockChoice()->currentText(), "Estoque negativo");
  dialog->stockChoice()->setCurrentText("Todos");
  // Surrounding spaces and letter case are ignored, so the search matches p110 to p119.
  typeInto(dialog->searchField(), "  PRODUTO P11 ");
  QTest::keyClick(dialog->searchField(), Qt::Key_Return);
  EXPECT_EQ(column(*w, "Produto"),
            (std::vector<std::string>{"Produto p110", "Produto p111", "Produto p112", "Produto p113", "Produto p114",
                                      "Produto p115", "Produto p116", "Produto p117", "Produto p118", "Produto p119"}));
  // Preço and NCM are hidden. Preço is then shown again and returns to its fixed place instead of
  // the end.
  choose(*w, "Preço");
  choose(*w, "NCM");
  EXPECT_EQ(headers(*w), (std::vector<std::string>{"Código", "Produto", "GTIN/EAN", "Marca", "Categoria", "Fornecedor",
                                                   "Estoque", "Situação"}));
  choose(*w, "Preço");
  EXPECT_EQ(headers(*w).at(6), "Preço");  // back in its fixed place
  // Another tab and back: the cached rows again.
  w->state().goMenu(0);
  w->state().goMenu(1);
  ASSERT_TRUE(waitUntil([&] { return table(*w) && !table(*w)->pageRows().empty(); }));
  EXPECT_EQ(column(*w, "Produto").size(), 10u);
  EXPECT_EQ(reads.products.load(), 1);

  // A change through `run` reads again.
  const int before = w->state().refreshCounter();
  // Switching p110 off writes through run, which advances the refresh counter and reads the
  // products again.
  rowControl<PdvSwitch>(*w, 0, "pdvProductSwitch")->click();
  ASSERT_TRUE(reloaded(*w, before));
  EXPECT_EQ(w->state().message(), "Operação salva no banco local.");
  EXPECT_EQ(count("SELECT active FROM products WHERE id='p110'"), 0);
  EXPECT_EQ(column(*w, "Situação").front(), "Inativo");
  EXPECT_EQ(reads.products.load(), 2);
  EXPECT_EQ(rowControl<PdvSwitch>(*w, 0, "pdvProductSwitch")->toolTip(), "Ativar produto");
}

// One very long name among short ones, at both window sizes a shop uses: the name's
// column gives way, its text elided, to the room the other columns leave in the view, or
// to 160 pixels (the narrowest a long text is cut to) when they already fill it; with the
// columns that fit, every one after the name stays in the view.
TEST_F(ProductsTabTest, ALongNameElidesAndKeepsTheColumnsAfterItInView) {
  // p2's name is 409 characters, wider than either window; the other two names are short.
  product("p1", "Arroz tipo 1 5 kg", 3);
  product("p2", "Biscoito " + std::string(400, 'x'), 4);
  product("p3", "Café 500 g", 5);
  struct Case {
    QSize size;
    bool fewColumns;
  };
  // Two window widths, each tried with every column shown and with five columns hidden.
  for (const Case& c : {Case{QSize(1366, 768), false}, Case{QSize(1024, 768), false}, Case{QSize(1366, 768), true},
                        Case{QSize(1024, 768), true}}) {
    SCOPED_TRACE(::testing::Message() << c.size.width() << (c.fewColumns ? " five columns" : " every column"));
    auto w = open("admin", "segredo1", 1, {}, c.size);
    // Hides the five only while they are shown, because choose toggles.
    if (c.fewColumns && headers(*w).size() > 5)
      for (const char* title : {"GTIN/EAN", "NCM", "Marca", "Categoria", "Fornecedor"}) choose(*w, title);
    QTableView* view = table(*w)->view();
    QHeaderView* header = view->horizontalHeader();
    // The page laid out at the window's width (the sidebar and margins take less than half).
    ASSERT_TRUE(waitUntil([&] {
      return view->viewport()->width() > c.size.width() / 2 && header->length() >= view->viewport()->width();
    }));
    QApplication::processEvents();
    const int name = 2;  // "Código", then "Produto"
    ASSERT_EQ(headers(*w).at(name - 1), "Produto");
    // The last column stretches over what is left: it counts at its title's width.
    const int last = header->count() - 1;
    int others = header->sectionSizeHint(last);
    for (int s = 0; s < last; ++s)
      if (s != name) others += header->sectionSize(s);
    // The name column is narrower than the full name, so it was elided. It is also no wider than
    // the larger of the room left over and the 160-pixel floor.
    EXPECT_LT(header->sectionSize(name), view->fontMetrics().horizontalAdvance(QString(400, 'x')));
    EXPECT_LE(header->sectionSize(name), std::max(160, view->viewport()->width() - others));
    if (!c.fewColumns) continue;
    // Section 0 is the model's extra leading column, so header section s matches headers() entry s
    // - 1.
    for (int s = name + 1; s <= last; ++s)
      EXPECT_LE(header->sectionViewportPosition(s) + (s == last ? header->sectionSizeHint(s) : header->sectionSize(s)),
                view->viewport()->width())
          << headers(*w).at(s - 1);
  }
}

TEST_F(ProductsTabTest, TableLinesFollowTheRecordTheyShowAsPagesAndFiltersChange) {
  // 61 products whose stock equals their index. Only p060, which alone fills page two, is
  // inactive.
  for (int i = 0; i < 61; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "p%03d", i);
    product(id, std::string("Produto ") + id, i, i == 60 ? 0 : 1);
  }
  auto w = open("admin", "segredo1", 1);
  PdvListTable* t = table(*w);
  EXPECT_TRUE(rowControl<PdvSwitch>(*w, 0, "pdvProductSwitch")->isChecked());
  // Page 2 holds p060 alone, inactive: its line says so and acts on it.
  t->nextButton()->click();
  ASSERT_EQ(t->pageRows().size(), 1u);
  EXPECT_EQ(t->model()->rowCount(), 1);
  // Page two shows one line, so there are no buttons for a second line.
  EXPECT_EQ(t->actionsAt(1), nullptr);
  auto* toggle = rowControl<PdvSwitch>(*w, 0, "pdvProductSwitch");
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_EQ(toggle->toolTip(), "Ativar produto");
  const int before = w->state().refreshCounter();
  toggle->click();
  ASSERT_TRUE(reloaded(*w, before));
  // Switching p060 on leaves all 61 products active.
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE active=1"), 61);

  // A filter down to one line and back: every line has its buttons, for its own product.
  w->state().registers().lists().applyFilters(PdvListKind::Product, "p042", "Todos", "Todos");
  EXPECT_EQ(column(*w, "Produto"), std::vector<std::string>{"Produto p042"});
  w->state().registers().lists().applyFilters(PdvListKind::Product, "", "Todos", "Todos");
  t = table(*w);
  ASSERT_EQ(t->pageRows().size(), 60u);
  // After shrinking to one line and growing back to 60, every line has its stock button again.
  for (int line = 0; line < 60; ++line) ASSERT_NE(rowControl(*w, line, "pdvAdjustStock"), nullptr) << line;
  rowControl<QToolButton>(*w, 59, "pdvAdjustStock")->click();
  auto* dialog = stockDialog(*w);
  ASSERT_NE(dialog, nullptr);
  bool named = false;
  for (auto* label : dialog->findChildren<QLabel*>()) named = named || label->text() == "Produto p059";
  EXPECT_TRUE(named);
  dialog->reject();
}

TEST_F(ProductsTabTest, TheColumnChoiceIsKeptUnderTheCompanyWindowsKey) {
  // A stored client-list choice under the same company suffix whose titles are not client columns;
  // the client tab later shows Cliente alone.
  prefs.setStringList("pdv.visible.clients.empresa.11222333000181", {"Produto", "Nome"});
  product("p1", "Arroz", 1);
  auto w = open("admin", "segredo1", 1);
  const std::string key = "pdv.visible.products.empresa.11222333000181";
  // Hides every column except Situação.
  for (const std::string& title : pdvListTitles(PdvListKind::Product))
    if (title != "Situação") choose(*w, QString::fromStdString(title));
  EXPECT_EQ(headers(*w), std::vector<std::string>{"Situação"});
  // Hiding the last shown column is refused: Situação stays and is the only entry checked in the
  // menu.
  choose(*w, "Situação");
  EXPECT_EQ(headers(*w), std::vector<std::string>{"Situação"});
  auto* menu = w->page()->findChild<QToolButton*>("pdvProductColumns")->menu();
  for (QAction* entry : menu->actions()) EXPECT_EQ(entry->isChecked(), entry->text() == "Situação");
  ASSERT_TRUE(waitUntil([&] { return prefs.getStringList(key) == std::vector<std::string>{"Situação"}; }));
  // The choice is kept only under the key with the company suffix, never under the bare list key.
  EXPECT_FALSE(prefs.contains("pdv.visible.products"));
  choose(*w, "Preço");
  // Showing Preço again appends it to the stored list, while the table still places it in its
  // fixed spot before Situação.
  ASSERT_TRUE(waitUntil([&] { return prefs.getStringList(key) == std::vector<std::string>{"Situação", "Preço"}; }));

  // The client list's stored choice holds no title of that list.
  w->state().goMenu(2);
  ASSERT_TRUE(waitUntil([&] { return table(*w) != nullptr; }));
  EXPECT_EQ(headers(*w), std::vector<std::string>{"Cliente"});

  // The next workspace starts with the stored choice.
  w.reset();
  auto again = open("admin", "segredo1", 1);
  ASSERT_TRUE(waitUntil([&] { return headers(*again).size() == 2; }));
  EXPECT_EQ(headers(*again), (std::vector<std::string>{"Preço", "Situação"}));
}

TEST_F(ProductsTabTest, TheStockDialogPreviewsChecksAndRecordsTheAdjustment) {
  // p1 starts at 9, and an earlier entrada of 1 brings it to 10 with one history line; p2 has no
  // history.
  product("p1", "Arroz", 9);
  product("p2", "Feijão", 0);
  ProductStore(store()).adjustStock("entrada", admin, "p1", 1, "Conferência inicial");
  const Json move = *store().database().queryOne("SELECT created_at FROM stock_moves WHERE product_id='p1'");
  auto w = open("admin", "segredo1", 1);
  ASSERT_EQ(column(*w, "Produto"), (std::vector<std::string>{"Arroz", "Feijão"}));
  EXPECT_EQ(column(*w, "Estoque"), (std::vector<std::string>{"10", "0"}));

  rowControl<QToolButton>(*w, 0, "pdvAdjustStock")->click();
  PdvStockAdjustDialog* d = stockDialog(*w);
  ASSERT_NE(d, nullptr);
  // The dialog shows the balance with three decimals, while the list shows the whole number 10
  // without them and a fraction as 7.500.
  EXPECT_EQ(d->findChild<QLabel*>("pdvStockBalance")->text(), "Saldo atual: 10.000");
  EXPECT_EQ(d->historyLines(), QStringList{QString::fromStdString(formatPdvDateTime(move["created_at"])) +
                                           " · 1 · Ajuste entrada: Conferência inicial"});
  // The dialog opens on counting, where the amount is the final balance. Index 1 moves stock out
  // and index 0 moves it in, as the previews 10 - 2.5 = 7.5 and 10 + 2.5 = 12.5 show.
  EXPECT_EQ(d->kindChoice()->currentText(), "Contagem / definir saldo final");
  EXPECT_EQ(d->quantityLabel()->text(), "Saldo contado");
  EXPECT_EQ(d->previewLabel()->text(), "Novo saldo: —");
  // A count of 2,5 sets the new balance to 2.500.
  QTest::keyClicks(d->quantityField(), "2,5");
  EXPECT_EQ(d->previewLabel()->text(), "Novo saldo: 2.500");
  d->kindChoice()->setCurrentIndex(1);
  EXPECT_EQ(d->quantityLabel()->text(), "Quantidade movimentada");
  EXPECT_EQ(d->previewLabel()->text(), "Novo saldo: 7.500");
  d->kindChoice()->setCurrentIndex(0);
  EXPECT_EQ(d->previewLabel()->text(), "Novo saldo: 12.500");
  d->kindChoice()->setCurrentIndex(1);

  // Refused in the dialog: it stays open with its notice.
  struct Bad {
    QString quantity, reason;
  };
  // A thousands separator, a non-number, or a reason shorter than 5 characters once trimmed each
  // keep the dialog open with the same notice and write nothing.
  for (const Bad& bad :
       std::vector<Bad>{{"1.234,5", "Quebra na prateleira"}, {"abc", "Quebra na prateleira"}, {"2,5", "  abcd   "}}) {
    d->quantityField()->setText(bad.quantity);
    d->reasonField()->setPlainText(bad.reason);
    d->registerButton()->click();
    EXPECT_TRUE(d->noticeLabel()->isVisible()) << bad.quantity.toStdString();
    EXPECT_EQ(d->noticeLabel()->text(), "Informe quantidade e motivo (mínimo 5 caracteres).");
    EXPECT_TRUE(d->isVisible());
  }
  // An unreadable quantity also clears the preview.
  d->quantityField()->setText("1.234,5");
  EXPECT_EQ(d->previewLabel()->text(), "Novo saldo: —");
  EXPECT_EQ(count("SELECT COUNT(*) FROM stock_moves"), 1);

  // An outflow of 2.5 from 10, with a reason whose surrounding spaces are trimmed in the stored
  // description.
  d->quantityField()->setText("2,5");
  d->reasonField()->setPlainText("  Quebra na prateleira ");
  int before = w->state().refreshCounter();
  d->registerButton()->click();
  ASSERT_TRUE(reloaded(*w, before)) << w->state().message().toStdString();
  EXPECT_EQ(w->state().message(), "Operação salva no banco local.");
  EXPECT_EQ(store().database().queryValue("SELECT stock FROM products WHERE id='p1'").get<double>(), 7.5);
  const Json made = *store().database().queryOne(
      "SELECT quantity, description FROM stock_moves WHERE product_id='p1' ORDER BY created_at DESC, rowid DESC");
  // An outflow is stored as a negative quantity.
  EXPECT_EQ(made["quantity"].get<double>(), -2.5);
  EXPECT_EQ(made["description"], "Ajuste saida: Quebra na prateleira");
  EXPECT_EQ(column(*w, "Estoque"), (std::vector<std::string>{"7.500", "0"}));

  // A count of 0 on a balance of 0: refused by the store, the list as it was.
  const int counter = w->state().refreshCounter();
  const int readsBefore = reads.products.load();
  rowControl<QToolButton>(*w, 1, "pdvAdjustStock")->click();
  d = stockDialog(*w);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->historyLines().isEmpty());
  d->quantityField()->setText("0");
  d->reasonField()->setPlainText("Contagem de rotina");
  d->registerButton()->click();
  // The message still holds the earlier success until the failed run reports.
  ASSERT_TRUE(waitUntil([&] { return !w->state().message().startsWith("Operação"); }));
  EXPECT_EQ(w->state().message(), "Erro: O ajuste não altera o saldo.");
  EXPECT_EQ(w->state().refreshCounter(), counter);
  EXPECT_EQ(reads.products.load(), readsBefore);
  EXPECT_EQ(count("SELECT COUNT(*) FROM stock_moves"), 2);
}

namespace {

// The product form and labels page as the workspace is handed them: each call recorded,
// the form answering with `answer`.
struct ProductDoubles {
  // The form's reply: the values to save, or none for a cancelled form.
  std::optional<std::vector<std::string>> answer;
  // The row each form call received: none for a new product, the list row for an edit.
  std::vector<std::optional<Json>> formRows;
  // How many brands the last form call received.
  size_t brands = 0;
  std::vector<std::vector<Json>> labelRows;

  PdvRegisterEntryPoints points() {
    PdvRegisterEntryPoints p;
    // Answers synchronously, calling `done` before it returns.
    p.productForm = [this](QWidget*, const std::optional<Json>& product, const std::vector<Json>& b,
                           const std::vector<Json>&, const std::vector<Json>&,
                           PdvRegisterEntryPoints::ProductFormDone done) {
      formRows.push_back(product);
      brands = b.size();
      done(answer);
    };
    p.labelsPage = [this](QWidget*, const std::vector<Json>& products) { labelRows.push_back(products); };
    return p;
  }
};

// A valid 19-text form priced at 7,90, with company tax defaults off and the product active; only
// the sku, name and stock vary.
std::vector<std::string> formTexts(const std::string& sku, const std::string& name, const std::string& stock) {
  return {sku,  name, "7,90", stock,   "",     "19059090", "", "5102", "0", "102",
          "49", "49", "UN",   "false", "true", "",         "", "",     ""};
}

}  // namespace

TEST_F(ProductsTabTest, TheFormsTextsAreConvertedAndSavedThroughRun) {
  product("p1", "Arroz", 3);
  PdvAuxCadastrosStore(store()).save({.kind = "brands", .name = "Tio João", .operatorId = admin});
  // The cashier may create and edit products but may not adjust stock.
  cashierMay({{"products.create", true}, {"products.edit", true}, {"stock.adjust", false}});
  ProductDoubles doubles;
  auto w = open("caio", "caixa12", 1, doubles.points());
  auto* create = w->page()->findChild<QPushButton*>("pdvHeadingNew");
  ASSERT_NE(create, nullptr);
  ASSERT_TRUE(create->isEnabled());

  // Sets the form's reply, clears the message and presses `button`. Returns true once the save has
  // reported a message.
  auto submit = [&](std::vector<std::string> texts, QAbstractButton* button) {
    doubles.answer = std::move(texts);
    w->state().setMessage({});
    button->click();
    return waitUntil([&] { return !w->state().message().isEmpty(); });
  };
  // An opening stock needs the right to adjust stock: nothing is created.
  ASSERT_TRUE(submit(formTexts("N1", "Macarrão", "5"), create));
  EXPECT_EQ(w->state().message(), "Erro: Acesso negado: Ajustar estoque.");
  EXPECT_EQ(doubles.formRows.back(), std::nullopt);
  // The one saved brand reached the form.
  EXPECT_EQ(doubles.brands, 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE sku='N1'"), 0);
  // An unreadable stock fails during conversion, before anything is saved.
  ASSERT_TRUE(submit(formTexts("N1", "Macarrão", "dois"), create));
  EXPECT_EQ(w->state().message(), "Erro: Estoque inicial inválido.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM products"), 1);
  int before = w->state().refreshCounter();
  // An opening stock of 0 saves even without the stock right.
  ASSERT_TRUE(submit(formTexts("N1", "Macarrão", "0"), create));
  EXPECT_EQ(w->state().message(), "Operação salva no banco local.");
  ASSERT_TRUE(reloaded(*w, before));
  EXPECT_EQ(column(*w, "Produto"), (std::vector<std::string>{"Arroz", "Macarrão"}));
  EXPECT_EQ(column(*w, "Preço")[1], "R$ 7,90");

  // An edit: the row goes to the form; its stock text is never read.
  before = w->state().refreshCounter();
  // Editing p1 with a stock text of 999 changes the name and price, while the stock stays at 3.
  ASSERT_TRUE(submit(formTexts("SKU-p1", "Arroz integral", "999"), rowControl<QToolButton>(*w, 0, "pdvEditProduct")));
  EXPECT_EQ(w->state().message(), "Operação salva no banco local.");
  ASSERT_TRUE(doubles.formRows.back().has_value());
  EXPECT_EQ((*doubles.formRows.back())["id"], "p1");
  const Json stored = *store().database().queryOne("SELECT name, stock, price_cents FROM products WHERE id='p1'");
  EXPECT_EQ(stored["name"], "Arroz integral");
  EXPECT_EQ(stored["stock"].get<double>(), 3.0);
  EXPECT_EQ(stored["price_cents"], 790);
  ASSERT_TRUE(reloaded(*w, before));
  // A cancelled form changes nothing.
  const int counter = w->state().refreshCounter();
  // With no answer the form reports a cancel, so nothing runs and the refresh counter stays the
  // same.
  doubles.answer.reset();
  rowControl<QToolButton>(*w, 0, "pdvEditProduct")->click();
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  EXPECT_EQ(w->state().refreshCounter(), counter);
}

TEST_F(ProductsTabTest, ViewingAloneLeavesOnlyFiltersColumnsAndLabels) {
  product("p1", "Arroz", 3);
  cashierMay({{"products.view", true}, {"products.create", false}, {"products.edit", false}, {"stock.adjust", false}});
  ProductDoubles doubles;
  auto w = open("caio", "caixa12", 1, doubles.points());
  // Without the create right, the heading has no new button at all.
  EXPECT_EQ(w->page()->findChild<QPushButton*>("pdvHeadingNew"), nullptr);
  EXPECT_TRUE(w->page()->findChild<QPushButton*>("pdvPrintLabels")->isEnabled());
  EXPECT_TRUE(w->page()->findChild<QPushButton*>("pdvProductFilters")->isEnabled());
  EXPECT_TRUE(w->page()->findChild<QToolButton*>("pdvProductColumns")->isEnabled());
  // The line controls exist but are disabled.
  for (const char* name : {"pdvEditProduct", "pdvAdjustStock", "pdvProductSwitch"})
    EXPECT_FALSE(rowControl(*w, 0, name)->isEnabled()) << name;
  // Nor does the stock dialog open when asked directly.
  w->state().registers().products().adjustStock(table(*w)->pageRows().front());
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  EXPECT_EQ(openDialog(w.get(), "Ajuste de estoque"), nullptr);

  // The labels page gets a fresh read, not the cached rows.
  product("p2", "Batata", 1);
  w->page()->findChild<QPushButton*>("pdvPrintLabels")->click();
  ASSERT_TRUE(waitUntil([&] { return !doubles.labelRows.empty(); }));
  ASSERT_EQ(doubles.labelRows.back().size(), 2u);
  EXPECT_EQ(doubles.labelRows.back()[1]["name"], "Batata");
  // A product without a brand gets an empty brand name in the labels read.
  EXPECT_EQ(doubles.labelRows.back()[1]["brand_name"], "");
  EXPECT_EQ(table(*w)->pageRows().size(), 1u);
}

TEST_F(ProductsTabTest, EntryPointsNotHandedInLeaveTheirButtonsShownAndDisabled) {
  product("p1", "Arroz", 3);
  // Opened with no entry points handed in.
  auto w = open("admin", "segredo1", 1);
  auto* create = w->page()->findChild<QPushButton*>("pdvHeadingNew");
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->text(), "Novo");
  EXPECT_FALSE(create->isEnabled());
  auto* labels = w->page()->findChild<QPushButton*>("pdvPrintLabels");
  EXPECT_EQ(labels->text(), "Imprimir etiquetas");
  EXPECT_FALSE(labels->isEnabled());
  auto* edit = rowControl(*w, 0, "pdvEditProduct");
  EXPECT_EQ(edit->toolTip(), "Editar produto");
  EXPECT_FALSE(edit->isEnabled());
  // The stock and switch controls need no entry point, only the admin's rights.
  EXPECT_TRUE(rowControl(*w, 0, "pdvAdjustStock")->isEnabled());
  EXPECT_TRUE(rowControl(*w, 0, "pdvProductSwitch")->isEnabled());
  // Handed in later, they take effect at once.
  ProductDoubles doubles;
  // Waits until the table and its edit button exist again, then expects both entry-point buttons
  // to be enabled.
  w->state().registers().setEntryPoints(doubles.points());
  ASSERT_TRUE(waitUntil([&] { return table(*w) && rowControl(*w, 0, "pdvEditProduct"); }));
  EXPECT_TRUE(w->page()->findChild<QPushButton*>("pdvHeadingNew")->isEnabled());
  EXPECT_TRUE(rowControl(*w, 0, "pdvEditProduct")->isEnabled());
}

TEST_F(ProductsTabTest, NewProductThroughTheAppsOwnFormTakesTheCompanyDefaults) {
  // The company's CFOP default is saved first. The app's own form fills field 7 with it once its
  // defaults load, and the value is stored with the product.
  store().saveCompanyPreferences(admin, Json{{"company_cfop", "5102"}});
  // Uses the app's real entry points instead of test doubles.
  auto w = open("admin", "segredo1", 1, shell::AppWorkspaceState::appRegisterEntryPoints(services));
  auto* create = w->page()->findChild<QPushButton*>("pdvHeadingNew");
  ASSERT_TRUE(waitUntil([&] { return create->isEnabled(); }));
  create->click();
  PdvProductForm* form = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    form = w->findChild<PdvProductForm*>();
    return form && form->defaultsLoaded();
  }));
  EXPECT_EQ(form->field(7)->text(), "5102");
  form->field(0)->setText("SKU-9");
  form->field(1)->setText("Feijão");
  form->field(2)->setText("8,90");
  form->save();
  ASSERT_TRUE(waitUntil([&] { return w->state().message() == "Operação salva no banco local."; }))
      << w->state().message().toStdString();
  EXPECT_EQ(store().database().queryValue("SELECT cfop FROM products WHERE sku='SKU-9'"), "5102");
}

// Between pages, columns that keep their relative order stay and the rest are removed or inserted.
// A change of order removes and reinserts every column.
TEST(ListModel, ShownTitlesChangeByTheColumnsThatCameOrWent) {
  // Each step: the titles shown, the columns the model reports removed and inserted.
  struct Step {
    std::vector<std::string> titles;
    int removed, inserted;
  };
  const std::vector<Step> steps{{{"A", "B", "C", "D"}, 0, 4},
                                {{"A", "C", "D"}, 1, 0},
                                {{"A", "B", "C", "D"}, 0, 1},
                                {{"B", "D", "E"}, 2, 1},
                                {{"D", "B"}, 3, 2},  // another order: every column again
                                {{}, 2, 0}};
  PdvListModel model;
  int removed = 0, inserted = 0;
  QObject::connect(&model, &QAbstractItemModel::columnsRemoved,
                   [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
  QObject::connect(&model, &QAbstractItemModel::columnsInserted,
                   [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
  for (const Step& step : steps) {
    removed = inserted = 0;
    // Two rows, with each cell holding its title plus the row number.
    std::vector<std::vector<QString>> cells(2);
    for (size_t r = 0; r < cells.size(); ++r)
      for (const std::string& t : step.titles) cells[r].push_back(QString::fromStdString(t + std::to_string(r)));
    model.setPage(cells, step.titles);
    EXPECT_EQ(removed, step.removed);
    EXPECT_EQ(inserted, step.inserted);
    // Column 0 is the model's own extra column, so titles start at column 1.
    ASSERT_EQ(model.columnCount(), static_cast<int>(step.titles.size()) + 1);
    for (size_t c = 0; c < step.titles.size(); ++c) {
      const int column = static_cast<int>(c) + 1;
      EXPECT_EQ(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), step.titles[c]);
      EXPECT_EQ(model.data(model.index(1, column), Qt::DisplayRole).toString().toStdString(), step.titles[c] + "1");
    }
  }
}
