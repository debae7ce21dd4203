// The sale screen's quote mode through the workspace: the quote dialog's checks, saving and
// editing a quote, quote mode with no open cash session, and a quote converted into a sale
// coming back to the completed-sale dialog. Products, carriers and clients are made by
// pdvctl on the window's store.
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "app/common/background_job.h"
#include "app/platform/pdv_offline_connectivity.h"
#include "app/quotes/pdv_quote_service.h"
#include "app/quotes/pdv_quotes_page.h"
#include "app/sale/pdv_quote_dialog.h"
#include "app/sale/pdv_sale_screen.h"
#include "app/sale/pdv_sale_session.h"
#include "app/sale/pdv_sale_tab.h"
#include "app/shell/app_workspace.h"
#include "app/shell/shell_testing.h"
#include "app/store/cash_store.h"
#include "app/store/operator_store.h"

using namespace velmora;
using namespace velmora::shell;
using namespace velmora::shell_testing;
using velmora::sale_ui::PdvQuoteDialog;
using velmora::sale_ui::PdvSaleScreen;
using velmora::testkit::waitUntil;

namespace {

// The fixture uses the company window's store. SetUp adds a cashier, two products, two carriers
// (one then deactivated) and two clients, one without a document.
class SaleQuoteTest : public ShellTest {
 protected:
  SaleQuoteTest() : ShellTest(companyWindow(), StorePlace::Window) {}
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(kWindowCnpj);
    // The admin's id is the actor for the pdvctl calls, and its login is the one the tests open
    // the workspace with.
    admin = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    // The cashier "caio" has the "caixa" role and is used where no cash is open and permissions
    // are changed.
    OperatorStore(store()).createOperator(admin, "caio", "Caio Caixa", "caixa12", "caixa");
    cashier = OperatorStore(store()).authenticate("caio", "caixa12").value()["id"].get<std::string>();
    // Cimento costs 3990 cents and Areia 250. The loop runs in order, so ids[0] is Cimento and
    // ids[1] is Areia.
    for (auto [sku, name, price] : {std::tuple{"CIM-1", "Cimento", "3990"}, std::tuple{"ARE-2", "Areia", "250"}}) {
      const Json products = ctl({"products", "action=create", "actor=" + admin, std::string("sku=") + sku,
                                 std::string("name=") + name, std::string("price_cents=") + price, "stock=50"});
      // The create answer lists products, and the new one is picked out by its sku.
      for (const Json& p : products["products"])
        if (p["sku"] == sku) ids.push_back(p["id"].get<std::string>());
    }
    // If either product is missing, the remaining steps would index ids out of range.
    ASSERT_EQ(ids.size(), 2u);
    PdvQuoteService(store()).ensure();
    // Two carriers are saved. "Frete Antigo" is deactivated below, so the dialog offers only
    // "Transportes Rápidos".
    for (const char* name : {"Transportes Rápidos", "Frete Antigo"})
      ctl({"registers", "kind=carriers", "action=save", "actor=" + admin, std::string("name=") + name});
    const Json registers = ctl({"registers", "kind=carriers"});
    // The carriers are mapped by name to id, which the payload check later compares against.
    for (const Json& c : registers["registers"])
      carriers[c["name"].get<std::string>()] = c["id"].get<std::string>();
    ctl({"registers", "kind=carriers", "action=deactivate", "actor=" + admin, "id=" + carriers["Frete Antigo"]});
    // Maria has a CPF. The client without a document is refused by the save for a deferred
    // condition.
    maria = ctl({"clients", "action=save", "actor=" + admin, "name=Maria Obras", "document=529.982.247-25",
                 "phone=11999990000"})["id"].get<std::string>();
    noDocument =
        ctl({"clients", "action=save", "actor=" + admin, "name=Balcão Sem Documento"})["id"].get<std::string>();
  }
  // pdvctl on the window's store; its answer.
  Json ctl(const std::vector<std::string>& args) {
    // --empresa comes first so every call works on the window's company.
    std::vector<std::string> all{std::string("--empresa=") + kWindowCnpj};
    all.insert(all.end(), args.begin(), args.end());
    const auto r = testkit::runProcess(testkit::binDir() / "pdvctl", all);
    // A failing call reports pdvctl's output and error streams in the test log.
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Parsing with exceptions off means output that is not JSON does not throw inside the helper.
    return Json::parse(r.out, nullptr, false);
  }
  int count(const std::string& sql) { return store().database().queryValue(sql).get<int>(); }

  // The workspace of `login` on the sale tab.
  std::unique_ptr<AppWorkspace> open(const std::string& login, const std::string& password) {
    auto op = OperatorStore(store()).authenticate(login, password).value();
    auto w = std::make_unique<AppWorkspace>(services, op, [] {});
    // The workspace is shown at 1366×768.
    EXPECT_TRUE(showActive(w.get(), QSize(1366, 768)));
    // The wait ends once permissions are loaded and the backup job is idle.
    EXPECT_TRUE(waitUntil([&] { return w->state().permissionsLoaded() && !w->state().backupJob()->busy(); }));
    w->state().goMenu(4);
    return w;
  }
  static PdvSaleScreen* screen(AppWorkspace& w) {
    // A hidden screen counts as absent, so waits through ready() also wait for it to show.
    PdvSaleScreen* s = w.page() ? w.page()->findChild<PdvSaleScreen*>() : nullptr;
    return s && s->isVisible() ? s : nullptr;
  }
  static PdvSaleSession& sale(AppWorkspace& w) { return w.state().sale().session(); }
  // The screen is ready when loaded and not in the middle of finalising.
  static bool ready(AppWorkspace& w) { return screen(w) && screen(w)->loaded() && !screen(w)->finalizing(); }
  // The operation menu's entry `text`, chosen as the operator does.
  static void operation(PdvSaleScreen* s, const QString& text) {
    // Every menu entry with the text is triggered. A disabled one fails the test rather than being
    // skipped.
    for (QAction* a : s->operationSelector()->menu()->actions())
      if (a->text() == text) {
        ASSERT_TRUE(a->isEnabled()) << text.toStdString();
        a->trigger();
      }
  }
  // Adds the products and presses F8; the quote dialog that opens.
  PdvQuoteDialog* finishQuote(AppWorkspace& w, const std::vector<std::pair<std::string, double>>& lines) {
    // After each step, the loop waits for the cart to reflect it before going on.
    EXPECT_TRUE(waitUntil([&] { return ready(w); }));
    for (const auto& [id, quantity] : lines) {
      screen(w)->addProduct(id);
      EXPECT_TRUE(waitUntil([&] { return sale(w).cart().contains(id); }));
      // A quantity other than 1 is set after the add, through the same adjustment the operator
      // uses.
      if (quantity != 1) w.state().sale().adjustQuantitySafely(id, quantity);
      EXPECT_TRUE(waitUntil([&] { return sale(w).cart().quantity(id) == quantity; }));
    }
    screen(w)->finalize();
    return dialog(w);
  }
  static PdvQuoteDialog* dialog(AppWorkspace& w) {
    // Only a visible dialog counts, since dialogs from earlier rounds may still be children of the
    // workspace.
    auto shown = [&w]() -> PdvQuoteDialog* {
      for (auto* d : w.findChildren<PdvQuoteDialog*>())
        if (d->isVisible()) return d;
      return nullptr;
    };
    EXPECT_TRUE(waitUntil([&] { return shown() != nullptr; }));
    return shown();
  }
  static bool closed(AppWorkspace& w) {
    // The wait is true once no quote dialog is visible.
    return waitUntil([&] {
      for (auto* d : w.findChildren<PdvQuoteDialog*>())
        if (d->isVisible()) return false;
      return true;
    });
  }
  static void choose(QComboBox* box, const QString& text) {
    // A missing item text fails the test instead of selecting index -1.
    const int i = box->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    box->setCurrentIndex(i);
  }
  // The saved quote's choices open after the save; finishing ends when they close.
  static bool closeCompletion(AppWorkspace& w) {
    const QString title = "Orçamento salvo com sucesso";
    // The success dialog must close before the sale counts as ready again, so each save path calls
    // this.
    if (!waitUntil([&] { return openDialog(&w, title) != nullptr; })) return false;
    openDialog(&w, title)->reject();
    return true;
  }
  // The quotes page shown over the sale tab (it has no meta-object of its own: found by name).
  static PdvQuotesPage* quotesPage(AppWorkspace& w) {
    // The page is found by object name, and the cast relies on that name belonging to
    // PdvQuotesPage.
    auto* page = w.page() ? w.page()->findChild<QWidget*>("pdvQuotesPage") : nullptr;
    return page ? static_cast<PdvQuotesPage*>(page) : nullptr;
  }
  static QStringList items(QComboBox* box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
    return texts;
  }

  std::string admin, cashier, maria, noDocument;
  std::vector<std::string> ids;
  std::map<std::string, std::string> carriers;
};

}  // namespace

TEST_F(SaleQuoteTest, DialogChecksStayInTheDialogAndRefusalsKeepTheCart) {
  // A cash session is opened so the sale screen loads in its normal, open-cash state.
  CashStore(store()).openCash(admin, 0);
  auto w = open("admin", "segredo1");
  ASSERT_TRUE(waitUntil([&] { return ready(*w); }));
  // Choosing the mode from the menu is what stores it as the operator's default, as the wait below
  // checks.
  operation(screen(*w), "Orçamento");
  ASSERT_TRUE(waitUntil([&] { return sale(*w).quoteMode(); }));
  // Chosen from the menu: the operator's stored default.
  ASSERT_TRUE(waitUntil([&] {
    return prefs.getBool(PdvSaleSession::preferenceKey("default_quote", admin)).value_or(false);
  }));
  PdvQuoteDialog* d = finishQuote(*w, {{ids[0], 1}});
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "Salvar orçamento");
  EXPECT_EQ(d->width(), 430);
  EXPECT_EQ(items(d->carrierChoice()), (QStringList{"Sem transportadora", "Transportes Rápidos"}));
  EXPECT_EQ(items(d->validityChoice()), (QStringList{"7 dias", "15 dias", "30 dias"}));
  EXPECT_EQ(d->validityChoice()->currentText(), "15 dias");
  // R$ 39,90 is one Cimento with no discount or freight.
  EXPECT_EQ(d->totalText(), "R$ 39,90");
  // The notes field is the first field, so it holds the focus when the dialog opens.
  EXPECT_TRUE(d->notesField()->hasFocus());
  // The days stay hidden because the starting condition has no code.
  EXPECT_FALSE(d->installmentField()->isVisibleTo(d));

  // Freight first: live, then on the press.
  d->freightField()->setText("abc");
  EXPECT_EQ(d->freightError(), "Confira o valor do frete e o limite do total.");
  EXPECT_EQ(d->totalText(), "—");
  // The press shows its own message and puts the focus on the freight field.
  d->saveButton()->click();
  EXPECT_EQ(d->freightError(), "Informe um valor de frete valido.");
  EXPECT_TRUE(d->freightField()->hasFocus());
  // 5,10 plus 39,90 gives the R$ 45,00 total.
  d->freightField()->setText("5,10");
  EXPECT_EQ(d->freightError(), "");
  EXPECT_EQ(d->totalText(), "R$ 45,00");

  // A deferred condition without a client; changing the condition clears the error.
  choose(d->conditionChoice(), "Duplicata mercantil");
  EXPECT_TRUE(d->installmentField()->isVisibleTo(d));
  QTest::keyClick(d->freightField(), Qt::Key_Return);  // Enter presses "Salvar orçamento"
  // Without a client the deferred condition is refused before any days are checked.
  EXPECT_EQ(d->installmentError(), "Selecione o cliente antes de salvar.");
  choose(d->conditionChoice(), "Boleto bancário");
  EXPECT_EQ(d->installmentError(), "");
  // After going back, no quote row exists and the cart keeps its line.
  QTest::keyClick(d, Qt::Key_Escape);  // "Voltar": nothing saved, the sale as it was
  ASSERT_TRUE(closed(*w));
  ASSERT_TRUE(waitUntil([&] { return ready(*w); }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM pdv_quotes"), 0);
  EXPECT_EQ(sale(*w).cart().quantity(ids[0]), 1);

  // With a client the days are checked, then the quote service decides.
  w->state().setSaleClient(noDocument, "Balcão Sem Documento");
  ASSERT_TRUE(waitUntil([&] { return ready(*w); }));
  screen(*w)->finalize();
  d = dialog(*w);
  ASSERT_NE(d, nullptr);
  choose(d->conditionChoice(), "Boleto bancário");
  // "30,15" is refused because the days are not in ascending order.
  d->installmentField()->setText("30,15");
  d->saveButton()->click();
  EXPECT_EQ(d->installmentError(), "Informe os dias em ordem crescente, separados por vírgula (ex.: 15,30).");
  // Editing the days clears the error straight away, before the next press.
  d->installmentField()->setText("15,30,45");
  EXPECT_EQ(d->installmentError(), "");
  d->saveButton()->click();
  // The dialog closes on the failed save, and the failure then appears in a dialog of its own.
  ASSERT_TRUE(closed(*w));
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Não foi possível salvar o orçamento") != nullptr; }));
  EXPECT_EQ(openDialog(w.get(), "Não foi possível salvar o orçamento")->findChild<QLabel*>("pdvDialogText")->text(),
            "Identifique o cliente com CPF/CNPJ para cobrança a prazo.");
  openDialog(w.get(), "Não foi possível salvar o orçamento")->reject();
  ASSERT_TRUE(waitUntil([&] { return ready(*w); }));
  // After the refusal nothing is stored, and the cart and the client stay as they were.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pdv_quotes"), 0);
  EXPECT_EQ(sale(*w).cart().quantity(ids[0]), 1);
  EXPECT_EQ(sale(*w).clientId(), noDocument);
}

TEST_F(SaleQuoteTest, SavingEmptiesTheSaleAndEditingUpdatesTheSameQuote) {
  CashStore(store()).openCash(admin, 0);
  auto w = open("admin", "segredo1");
  ASSERT_TRUE(waitUntil([&] { return ready(*w); }));
  // Areia goes into the cart first, which fixes the order seen when the quote is edited later.
  screen(*w)->addProduct(ids[1]);
  ASSERT_TRUE(waitUntil([&] { return !sale(*w).cart().empty(); }));
  // With items the saved quotes do not open.
  screen(*w)->savedQuotesButton()->click();
  // The saved quotes cannot open while the cart has items.
  EXPECT_EQ(w->state().message(), "Salve ou limpe o carrinho antes de abrir os orçamentos.");

  // Discount and freight are set on the sale, and the dialog starts from them.
  w->state().sale().setQuotePreference(true);
  w->state().setSaleClient(maria, "Maria Obras");
  w->state().sale().setDiscount(100);
  w->state().sale().setFreight(500);
  PdvQuoteDialog* d = finishQuote(*w, {{ids[0], 2}});
  ASSERT_NE(d, nullptr);
  // The sale's 500 cents of freight appear preformatted in the field.
  EXPECT_EQ(d->freightField()->text(), "R$ 5,00");
  EXPECT_EQ(d->totalText(), "R$ 86,30");  // 2,50 + 2 x 39,90 - 1,00 + 5,00
  d->notesField()->setPlainText("Entrega na obra");
  choose(d->carrierChoice(), "Transportes Rápidos");
  choose(d->validityChoice(), "30 dias");
  choose(d->conditionChoice(), "Duplicata mercantil");
  d->installmentField()->setText("30,60");
  // The total includes the freight.
  d->saveButton()->click();
  ASSERT_TRUE(closed(*w));
  ASSERT_TRUE(waitUntil([&] { return w->state().message() == "Orçamento #1 salvo."; }))
      << w->state().message().toStdString();
  ASSERT_TRUE(closeCompletion(*w));
  // A saved quote empties the sale: cart, client, seller, discount and freight.
  EXPECT_TRUE(sale(*w).cart().empty());
  EXPECT_FALSE(sale(*w).clientId().has_value());
  EXPECT_TRUE(sale(*w).clientName().isEmpty());
  EXPECT_TRUE(sale(*w).sellerId().empty());
  EXPECT_EQ(sale(*w).discountCents(), 0);
  EXPECT_EQ(sale(*w).freightCents(), 0);
  EXPECT_TRUE(sale(*w).quoteMode());  // the operator's default stays
  // Exactly one row is stored, and its payload carries the dialog's choices and the sale's
  // discount and client.
  ASSERT_EQ(count("SELECT COUNT(*) FROM pdv_quotes"), 1);
  const Json row = store().database().query("SELECT id, number, payload FROM pdv_quotes").front();
  const std::string id = row["id"];
  const Json payload = Json::parse(row["payload"].get<std::string>());
  EXPECT_EQ(payload["carrier_id"], carriers["Transportes Rápidos"]);
  EXPECT_EQ(payload["notes"], "Entrega na obra");
  EXPECT_EQ(payload["freight_cents"], 500);
  EXPECT_EQ(payload["discount_cents"], 100);
  // "Duplicata mercantil" is stored under its code "14".
  EXPECT_EQ(payload["deferred_payment"], "14");
  EXPECT_EQ(payload["installment_days"], "30,60");
  EXPECT_EQ(payload["client_id"], maria);

  // "Editar" on the quotes page: the quote back in the cart, under "Atualizar orçamento".
  ASSERT_TRUE(waitUntil([&] { return ready(*w); }));
  screen(*w)->savedQuotesButton()->click();
  PdvQuotesPage* page = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    page = quotesPage(*w);
    // The page is waited for until it is visible, idle and listing the one local quote.
    return page && page->isVisible() && page->localQuotes().size() == 1 && !page->busy();
  }));
  EXPECT_TRUE(page->maySell());
  page->press(0, quotes_page::CardAction::Edit);
  ASSERT_TRUE(waitUntil([&] { return !sale(*w).cart().empty(); }));
  // The cart comes back in its original order: Areia, then two Cimento.
  EXPECT_EQ(sale(*w).cart().entries(), (std::vector<std::pair<std::string, double>>{{ids[1], 1}, {ids[0], 2}}));
  // The quote being edited is remembered, and the save updates that quote.
  EXPECT_EQ(sale(*w).editingQuoteId(), id);
  EXPECT_EQ(sale(*w).clientId(), maria);
  EXPECT_EQ(sale(*w).clientName(), "Maria Obras");
  EXPECT_EQ(sale(*w).discountCents(), 100);
  EXPECT_EQ(sale(*w).freightCents(), 500);
  EXPECT_EQ(w->state().message(), "Orçamento em revisão: ao salvar, serão usados os preços atuais do cadastro.");
  ASSERT_TRUE(waitUntil([&] { return ready(*w); }));
  screen(*w)->finalize();
  d = dialog(*w);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "Atualizar orçamento");
  EXPECT_EQ(d->notesField()->toPlainText(), "Entrega na obra");
  EXPECT_EQ(d->carrierChoice()->currentText(), "Transportes Rápidos");
  EXPECT_EQ(d->conditionChoice()->currentText(), "Duplicata mercantil");
  EXPECT_EQ(d->installmentField()->text(), "30,60");
  // Validity starts at 15 days again, even though 30 was saved, because the dialog always starts
  // there.
  EXPECT_EQ(d->validityChoice()->currentText(), "15 dias");
  d->notesField()->setPlainText("Entrega na obra, portão 2");
  d->saveButton()->click();
  ASSERT_TRUE(closed(*w));
  // The updated quote also empties the cart.
  ASSERT_TRUE(waitUntil([&] { return sale(*w).cart().empty(); }));
  EXPECT_EQ(w->state().message(), "Orçamento #1 salvo.");
  ASSERT_TRUE(closeCompletion(*w));
  // The update keeps a single row with the same id and number 1, carrying only the new notes.
  const auto rows = store().database().query("SELECT id, number, payload FROM pdv_quotes");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], id);
  EXPECT_EQ(rows[0]["number"], 1);
  EXPECT_EQ(Json::parse(rows[0]["payload"].get<std::string>())["notes"], "Entrega na obra, portão 2");
  // Once saved, the sale no longer points at the edited quote.
  EXPECT_FALSE(sale(*w).editingQuoteId().has_value());
}

TEST_F(SaleQuoteTest, WithNoOpenCashAQuoteIsMadeWithoutStoringTheMode) {
  // The cashier is given sales.create. No cash is opened in this test, so the closed-cash panel
  // shows.
  Json map = OperatorStore(store()).permissionsFor(cashier);
  map["sales.create"] = true;
  OperatorStore(store()).setPermissions(admin, cashier, map);
  auto w = open("caio", "caixa12");
  ASSERT_TRUE(waitUntil([&] { return w->page() && w->page()->findChild<QPushButton*>("pdvCreateQuote"); }));
  auto* create = w->page()->findChild<QPushButton*>("pdvCreateQuote");
  auto* quotes = w->page()->findChild<QPushButton*>("pdvOpenQuotes");
  auto* panel = w->page()->findChild<QPushButton*>("pdvGoOpenCash");
  ASSERT_TRUE(quotes && panel);
  EXPECT_EQ(create->text(), "Criar orçamento");
  EXPECT_EQ(quotes->text(), "Orçamentos");
  // "Criar orçamento" sits above the open-cash button on the panel.
  EXPECT_LT(create->mapTo(w.get(), QPoint(0, 0)).y(), panel->mapTo(w.get(), QPoint(0, 0)).y());
  EXPECT_TRUE(create->isEnabled());
  create->click();
  ASSERT_TRUE(waitUntil([&] { return ready(*w); }));
  EXPECT_TRUE(sale(*w).quoteMode());
  EXPECT_EQ(screen(*w)->operationSelector()->text(), "Orçamento");
  // Entering the mode from the panel button stores no default for the cashier.
  EXPECT_FALSE(prefs.getBool(PdvSaleSession::preferenceKey("default_quote", cashier)).has_value());

  PdvQuoteDialog* d = finishQuote(*w, {{ids[0], 1}});
  ASSERT_NE(d, nullptr);
  d->saveButton()->click();
  // The quote saves as number 1 without any cash session.
  ASSERT_TRUE(waitUntil([&] { return w->state().message() == "Orçamento #1 salvo."; }));
  ASSERT_TRUE(closeCompletion(*w));
  EXPECT_EQ(count("SELECT COUNT(*) FROM pdv_quotes"), 1);
  // The mode was for that quote only: the closed-cash panel again.
  ASSERT_TRUE(waitUntil([&] {
    auto* b = w->page()->findChild<QPushButton*>("pdvCreateQuote");
    return b && b->isVisible();
  }));
  EXPECT_FALSE(sale(*w).quoteMode());
  // "Orçamentos": the quotes page in place of the panel; its "Voltar" brings the panel back.
  w->page()->findChild<QPushButton*>("pdvOpenQuotes")->click();
  PdvQuotesPage* page = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // The wait ends when the page is found, visible and idle, and the assignment keeps it in page.
    return (page = quotesPage(*w)) && page->isVisible() && !page->busy();
  }));
  page->findChild<QPushButton*>("quotesBack")->click();
  // Going back removes the quotes page and shows the panel again.
  ASSERT_TRUE(waitUntil([&] {
    auto* b = w->page()->findChild<QPushButton*>("pdvCreateQuote");
    return b && b->isVisible() && !quotesPage(*w);
  }));
  EXPECT_TRUE(sale(*w).cart().empty());

  // Without sales.create the button shows disabled.
  map["sales.create"] = false;
  OperatorStore(store()).setPermissions(admin, cashier, map);
  auto op = OperatorStore(store()).authenticate("caio", "caixa12").value();
  AppWorkspace other(services, op, [] {});
  ASSERT_TRUE(waitUntil([&] { return other.state().permissionsLoaded(); }));
  // The test owns the sale page, so it is deleted when the test ends.
  std::unique_ptr<QWidget> tab(other.state().sale().page());
  // The wait lets the page finish building before its buttons are checked.
  ASSERT_TRUE(waitUntil([&] { return tab->findChild<QPushButton*>("pdvCreateQuote") != nullptr; }));
  EXPECT_FALSE(tab->findChild<QPushButton*>("pdvCreateQuote")->isEnabled());
  EXPECT_TRUE(tab->findChild<QPushButton*>("pdvOpenQuotes")->isEnabled());
}

TEST_F(SaleQuoteTest, ConvertedFiscalQuoteOpensTheOnlineDialogAndStartsTheCollectionOnce) {
  CashStore(store()).openCash(admin, 0);
  // The quote is saved and converted through the service directly, without going through the
  // dialog.
  PdvQuoteSaveInput in;
  in.quantities = {{ids[0], 1}};
  in.operatorId = admin;
  in.validityDays = 15;
  const std::string quote = PdvQuoteService(store()).save(in)["id"];
  const int64_t number = PdvQuoteService(store()).convert(quote, true, admin, "pix");
  int collections = 0;
  // The counter records each start of the ERP collection.
  services.startErpCollection = [&collections] { ++collections; };
  // The probe last answered that there is no connection.
  services.connectivity().setTargets(std::vector<PdvConnectivity::Target>{{"127.0.0.1", 1}});
  auto probe = services.connectivity().hasExternalConnection(true);
  ASSERT_TRUE(waitUntil([&] { return services.connectivity().lastKnown().has_value(); }));
  ASSERT_FALSE(*services.connectivity().lastKnown());

  auto w = open("admin", "segredo1");
  ASSERT_TRUE(waitUntil([&] { return ready(*w); }));
  // This answer is what the screen receives for a converted fiscal sale. The collection starts
  // right away.
  w->state().sale().applyQuotesAnswer(Json{{"sale_number", number}, {"non_fiscal", false}});
  EXPECT_EQ(collections, 1);
  EXPECT_EQ(w->state().message(), "Orçamento convertido em venda e incluído na fila de sincronização ERP.");
  // The completed-sale dialog is titled with the sale number returned by convert().
  const QString title = QString("Venda #%1 concluída").arg(number);
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), title) != nullptr; }));
  EXPECT_EQ(openDialog(w.get(), title)->findChild<QLabel*>("pdvDialogText")->text(),
            "Venda concluída. Escolha imprimir somente o recibo não fiscal ou emitir a NFC-e agora.");
  openDialog(w.get(), title)->reject();
  // Closing the completed-sale dialog does not start the collection a second time.
  EXPECT_EQ(collections, 1);
}
