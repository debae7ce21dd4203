// The sellers page and the commission report in a window of their own over a test page
// context (the list lines, the edit dialog by keyboard, refusals shown in red with nothing
// written, the seller-required switch, the report's lines, totals and CSV copy), and both
// in the workspace's tabs 9 and 10.
#include "app/registers/pdv_sellers_page.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/common/background_job.h"
#include "app/sale/pdv_sale_tab.h"
#include "app/shell/app_workspace.h"
#include "app/shell/shell_testing.h"
#include "app/ui/page_testing.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_list_view.h"
#include "app/store/operator_store.h"

using namespace velmora;
using namespace velmora::ui;
using namespace velmora::shell_testing;
using velmora::testkit::typeInto;
using velmora::testkit::waitForBackgroundIdle;
using velmora::testkit::waitUntil;

namespace {

// Drives the sellers page and the commission report through their widgets, the keyboard and the
// store's database, and checks what the screens show against the rows written. The fixture signs
// in the administrator, builds a test page context for that operator and gives the window a
// vertical layout. openPage and openReport add one widget to that layout and wait for the
// background reads, so each test seeds rows before opening. Writes are judged by before-and-after
// snapshots of the sellers, their audit entries and the required flag, and by a counter of
// onChanged calls. The last test runs both screens inside the workspace's tabs.
class SellersPageTest : public ShellTest {
 protected:
  SellersPageTest() : ShellTest(companyWindow(), StorePlace::Window) {}
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(kWindowCnpj);
    // The administrator's id serves as the page context's operator and as the operator_id of the
    // sales seeded in the report test.
    admin = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    context = std::make_unique<TestPageContext>(admin);
    context->setDialogOwner(&window);
    // The layout is parented to the window, which owns it; openPage and openReport add their
    // widget to it through window.layout().
    new QVBoxLayout(&window);
  }
  void TearDown() override {
    // Both are deleted before the base tear-down, while the context and store they use still
    // exist; deleting a null pointer does nothing, so a test that opened only one of them is fine.
    delete page;
    delete report;
    ShellTest::TearDown();
  }

  void seller(const std::string& id, const std::string& name, int64_t bps, const std::string& erp, int active) {
    // Writes straight to the table and bypasses the page, so there is no audit row, no onChanged
    // call and no version bump; the counters start at zero.
    store().database().run(
        "INSERT INTO pdv_sellers(id, name, commission_bps, erp_employee_id, active, created_at) "
        "VALUES (?, ?, ?, ?, ?, '2026-02-01T10:00:00Z')",
        {id, name, bps, erp, active});
  }
  std::vector<Json> rows(const std::string& sql) { return store().database().query(sql); }
  // What a seller change may write.
  std::string written() {
    // Three JSON dumps are joined into one string. Equal strings before and after an action mean
    // it changed no seller, logged no seller.* audit entry and left the pdv_require_seller setting
    // alone.
    return Json(rows("SELECT * FROM pdv_sellers ORDER BY id")).dump() +
           Json(rows("SELECT * FROM audit_log WHERE action LIKE 'seller.%' ORDER BY rowid")).dump() +
           Json(rows("SELECT * FROM settings WHERE key='pdv_require_seller'")).dump();
  }

  void openPage() {
    // The callback counts stored changes in place of the workspace reload.
    page = new PdvSellersPage(*context, store(), [this] { ++changes; });
    window.layout()->addWidget(page);
    ASSERT_TRUE(showActive(&window, QSize(1024, 700)));
    // Waits for the page's first reads of the list and the flag, so the assertions see loaded
    // lines.
    ASSERT_TRUE(waitForBackgroundIdle());
  }
  void openReport() {
    report = new PdvSellerCommissionReport(*context, store());
    window.layout()->addWidget(report);
    ASSERT_TRUE(showActive(&window, QSize(1024, 700)));
    ASSERT_TRUE(waitForBackgroundIdle());
  }

  // The shown texts of the children named `name` under `root`, in layout order.
  static std::vector<std::string> texts(QWidget* root, const char* name) {
    std::vector<std::string> out;
    // Hidden labels are skipped, so a line that exists but is not shown does not count.
    for (QLabel* label : root->findChildren<QLabel*>(name))
      if (label->isVisible()) out.push_back(label->text().toStdString());
    return out;
  }
  PdvSwitch* requiredSwitch() const { return page->findChild<PdvSwitch*>("pdvSellerRequired"); }
  QLabel* errorLabel() const { return page->findChild<QLabel*>("pdvSellersError"); }
  std::string shownError() const {
    // A hidden label counts as no error, even if it still holds text.
    return errorLabel()->isVisible() ? errorLabel()->text().toStdString() : std::string();
  }
  // Opens the dialog by `open`, fills it by keyboard and saves with Enter in the last field.
  void fillDialog(const std::function<void()>& open, const QString& name, const QString& rate, const QString& erp) {
    open();
    ASSERT_TRUE(waitUntil([&] { return page->dialog() && page->dialog()->isVisible(); }));
    QDialog* d = page->dialog();
    // Opening must put the focus in the name field, because the loop below types with no click.
    ASSERT_TRUE(waitUntil([&] { return focused() == d->findChild<QLineEdit*>("pdvSellerName"); }));
    const std::vector<std::pair<const char*, QString>> typed = {
        {"pdvSellerName", name}, {"pdvSellerRate", rate}, {"pdvSellerErp", erp}};
    for (const auto& [field, text] : typed) {
      QLineEdit* edit = d->findChild<QLineEdit*>(field);
      EXPECT_EQ(focused(), edit) << field;
      // selectAll makes the typed text replace what the dialog prefilled, such as the current name
      // or the new seller's 0,00 rate.
      edit->selectAll();
      typeKeys(text);
      // Return in the name and rate fields must move the focus on, which the next pass's EXPECT
      // checks.
      press(Qt::Key_Return);
    }
    // The dialog closes whether the save succeeds or is refused, so a refusal shows only on the
    // page's error label.
    ASSERT_TRUE(waitUntil([&] { return !page->dialog(); }));
    ASSERT_TRUE(waitForBackgroundIdle());
  }

  std::string admin;
  std::unique_ptr<TestPageContext> context;
  QWidget window;
  PdvSellersPage* page = nullptr;
  PdvSellerCommissionReport* report = nullptr;
  int changes = 0;
};

}  // namespace

TEST_F(SellersPageTest, ListsEverySellerAndEditsOneByKeyboard) {
  seller("v1", "Vera", 350, "E-7", 1);
  seller("v2", "bia", 125, "", 0);
  openPage();
  // The lowercase name comes first, while plain byte order would put an uppercase letter first, so
  // the list is not byte-ordered. Inactive sellers stay listed.
  EXPECT_EQ(texts(page, "pdvSellerLineName"), (std::vector<std::string>{"bia", "Vera"}));
  EXPECT_EQ(texts(page, "pdvSellerLineDetail"),
            (std::vector<std::string>{"Comissão: 1.25% · ERP:  · Inativo", "Comissão: 3.50% · ERP: E-7 · Ativo"}));
  EXPECT_EQ(page->findChildren<QLabel*>("pdvSellerInactiveIcon").size(), 1);
  EXPECT_EQ(page->findChildren<QLabel*>("pdvSellerActiveIcon").size(), 1);

  auto edits = page->findChildren<QToolButton*>("pdvSellerEdit");
  ASSERT_EQ(edits.size(), 2);
  EXPECT_EQ(edits[1]->toolTip(), "Editar vendedor");
  // Index 1 is the second line, the seller inserted as v1 with 350 basis points.
  edits[1]->click();
  ASSERT_TRUE(waitUntil([&] { return page->dialog() != nullptr; }));
  QDialog* d = page->dialog();
  EXPECT_EQ(d->windowTitle(), "Editar vendedor");
  EXPECT_EQ(d->width(), 390);
  EXPECT_EQ(d->findChild<QLineEdit*>("pdvSellerName")->text(), "Vera");
  // The dialog shows the rate with a decimal comma, so 350 basis points become 3,50.
  EXPECT_EQ(d->findChild<QLineEdit*>("pdvSellerRate")->text(), "3,50");
  EXPECT_EQ(d->findChild<QLineEdit*>("pdvSellerRate")->placeholderText(), "Ex.: 3,50");
  EXPECT_EQ(d->findChild<QLineEdit*>("pdvSellerErp")->text(), "E-7");
  EXPECT_TRUE(d->findChild<PdvSwitch*>("pdvSellerActive")->isChecked());
  // Escape closes it with nothing.
  ASSERT_TRUE(waitUntil([&] { return focused() == d->findChild<QLineEdit*>("pdvSellerName"); }));
  press(Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return !page->dialog(); }));
  ASSERT_TRUE(waitForBackgroundIdle());
  // Escape stored nothing, so onChanged never ran.
  EXPECT_EQ(changes, 0);

  fillDialog([&] { page->findChildren<QToolButton*>("pdvSellerEdit")[1]->click(); }, "Vera Lucia", "0,125", "E-8");
  EXPECT_EQ(rows("SELECT name, commission_bps, erp_employee_id, active FROM pdv_sellers WHERE id='v1'")[0],
            (Json{{"name", "Vera Lucia"}, {"commission_bps", 13}, {"erp_employee_id", "E-8"}, {"active", 1}}));
  EXPECT_EQ(changes, 1);
  // One stored change raised the version once and made the list be read again.
  EXPECT_EQ(page->version(), 1);
  EXPECT_EQ(texts(page, "pdvSellerLineDetail")[1], "Comissão: 0.13% · ERP: E-8 · Ativo");

  // A new seller starts active at 0,00; the switch turns it off before saving.
  page->findChild<QPushButton*>("pdvSellerCreate")->click();
  ASSERT_TRUE(waitUntil([&] { return page->dialog() != nullptr; }));
  EXPECT_EQ(page->dialog()->windowTitle(), "Cadastrar vendedor");
  EXPECT_EQ(page->dialog()->findChild<QLineEdit*>("pdvSellerRate")->text(), "0,00");
  PdvSwitch* active = page->dialog()->findChild<PdvSwitch*>("pdvSellerActive");
  EXPECT_TRUE(active->isChecked());
  active->click();
  EXPECT_FALSE(active->isChecked());
  // Spaces around the name and the rate are trimmed: the name is stored without them, and 3,5
  // becomes 350 basis points.
  page->dialog()->findChild<QLineEdit*>("pdvSellerName")->setText("  Caio  ");
  page->dialog()->findChild<QLineEdit*>("pdvSellerRate")->setText(" 3,5 ");
  page->dialog()->findChild<QPushButton*>("pdvSellerSave")->click();
  // This save goes through the button rather than the keyboard. The test waits on the counter
  // because the write runs off the UI thread.
  ASSERT_TRUE(waitUntil([&] { return changes == 2; }));
  EXPECT_EQ(rows("SELECT name, commission_bps, active FROM pdv_sellers WHERE name='Caio'")[0],
            (Json{{"name", "Caio"}, {"commission_bps", 350}, {"active", 0}}));
  EXPECT_EQ(shownError(), "");
}

TEST_F(SellersPageTest, RefusalsShowInRedAndWriteNothing) {
  openPage();
  EXPECT_EQ(texts(page, "pdvSellersEmpty"), std::vector<std::string>{"Nenhum vendedor cadastrado."});
  const std::string before = written();
  // Each case pairs a name and a rate with the expected message. A one-letter name gets a message
  // naming both fields, and 100,01 is above the range. 1.000,00 reads as one thousand, with the
  // dot as a thousands separator, and letters are not a number.
  const std::vector<std::tuple<QString, QString, std::string>> cases = {
      {"V", "2", "Nome e percentual de comissao invalidos."},
      {"Vera", "100,01", "A comissão deve ser entre 0 e 100%."},
      {"Vera", "1.000,00", "A comissão deve ser entre 0 e 100%."},
      {"Vera", "abc", "Comissão inválida: digite um número, como 3,50."},
  };
  for (const auto& [name, rate, text] : cases) {
    SCOPED_TRACE(rate.toStdString());
    fillDialog([&] { page->findChild<QPushButton*>("pdvSellerCreate")->click(); }, name, rate, "");
    EXPECT_EQ(shownError(), text);
    // The page keeps the same text in error(), so it can be read without the label.
    EXPECT_EQ(page->error().toStdString(), text);
  }
  // The pdvRole property marks the label for the error style, and its text can be selected with
  // the mouse.
  EXPECT_EQ(errorLabel()->property("pdvRole").toString(), "error");
  EXPECT_TRUE(errorLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_EQ(written(), before);
  EXPECT_EQ(changes, 0);
  // Refusals never raise the version or call onChanged.
  EXPECT_EQ(page->version(), 0);

  // A later success keeps the last failure on screen.
  fillDialog([&] { page->findChild<QPushButton*>("pdvSellerCreate")->click(); }, "Vera", "0,125", "");
  // Row 0 is the only seller, because every refused attempt before it wrote nothing.
  EXPECT_EQ(rows("SELECT commission_bps FROM pdv_sellers")[0]["commission_bps"], 13);
  // A success does not clear the label, which keeps the last refusal until another replaces it.
  EXPECT_EQ(shownError(), "Comissão inválida: digite um número, como 3,50.");
}

TEST_F(SellersPageTest, TheSwitchNeedsAnActiveSellerAndShowsWhatIsStored) {
  // The one seller is inactive, so requiring a seller must be refused.
  seller("v1", "Vera", 350, "", 0);
  openPage();
  ASSERT_TRUE(requiredSwitch()->isEnabled());
  EXPECT_FALSE(requiredSwitch()->isChecked());
  const std::string before = written();
  requiredSwitch()->click();
  ASSERT_TRUE(waitForBackgroundIdle());
  EXPECT_EQ(shownError(), "Cadastre um vendedor ativo antes de exigir vendedor.");
  // After the refusal the switch goes back to the stored value and stays usable.
  EXPECT_FALSE(requiredSwitch()->isChecked());
  EXPECT_TRUE(requiredSwitch()->isEnabled());
  EXPECT_EQ(written(), before);
  EXPECT_EQ(changes, 0);

  // The seller is activated directly in the database, and the next toggle succeeds without
  // reopening the page.
  store().database().run("UPDATE pdv_sellers SET active=1");
  // By keyboard: Space on the focused switch.
  requiredSwitch()->setFocus();
  press(Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
  ASSERT_TRUE(waitForBackgroundIdle());
  EXPECT_TRUE(requiredSwitch()->isChecked());
  // The setting is stored as the text true or false.
  EXPECT_EQ(rows("SELECT value FROM settings WHERE key='pdv_require_seller'")[0]["value"], "true");
  requiredSwitch()->click();
  ASSERT_TRUE(waitUntil([&] { return changes == 2; }));
  ASSERT_TRUE(waitForBackgroundIdle());
  EXPECT_FALSE(requiredSwitch()->isChecked());
  EXPECT_EQ(rows("SELECT value FROM settings WHERE key='pdv_require_seller'")[0]["value"], "false");
}

TEST_F(SellersPageTest, TheReportListsSellersWithTotalsAndCopiesTheCsv) {
  store().database().run(
      "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('c1', ?, '2026-02-01T11:00:00Z', 0)",
      {admin});
  int64_t number = 0;
  // Each call inserts the next sale number, with ids s1, s2 and so on, in the one cash session. An
  // empty seller name stores a null seller_id and any other name stores v- plus the name; the
  // status defaults to concluida.
  auto sale = [&](const std::string& seller, int64_t total, int64_t commission, const char* status = "concluida") {
    ++number;
    store().database().run(
        "INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at, "
        "seller_id, seller_name, commission_cents) VALUES (?, ?, ?, 'c1', ?, ?, 'pendente', '2026-02-01T12:00:00Z', "
        "?, ?, ?)",
        {"s" + std::to_string(number), number, admin, total, status, seller.empty() ? Json() : Json("v-" + seller),
         seller, commission});
  };
  sale("Vera; Souza", 100000, 3500);
  sale("Vera; Souza", 23456, 821);
  sale("", 2000, 0);
  // This sale is cancelled, so its totals are left out and its seller gets no line.
  sale("Bia", 900000, 13500, "cancelada");
  openReport();
  // The sums are in cents. 100000 plus 23456 make 123456, which the seller's line shows as R$
  // 1234,56. Adding the 2000 of the sale without a seller gives 125456, shown in the last label as
  // R$ 1254,56.
  EXPECT_EQ(texts(report, "pdvCommissionLeft"),
            (std::vector<std::string>{"Vera; Souza", "SEM VENDEDOR", "Total vendido: R$ 1254,56"}));
  EXPECT_EQ(texts(report, "pdvCommissionBelow"),
            (std::vector<std::string>{"2 venda(s) · R$ 1234,56", "1 venda(s) · R$ 20,00"}));
  // The commissions 3500 plus 821 make 4321 cents, R$ 43,21. The sale without a seller adds
  // nothing to that total.
  EXPECT_EQ(texts(report, "pdvCommissionRight"),
            (std::vector<std::string>{"R$ 43,21", "R$ 0,00", "Comissões: R$ 43,21"}));

  // The clipboard is cleared first, so the expected text can only come from the copy.
  QGuiApplication::clipboard()->clear();
  report->findChild<QPushButton*>("pdvCommissionCopy")->click();
  // The CSV is semicolon-separated, with amounts in plain cents, one line per seller and no total
  // line. The semicolon inside the seller's name becomes a comma, so the columns stay aligned.
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            "vendedor;vendas;valor_total_centavos;comissao_centavos\n"
            "Vera, Souza;2;123456;4321\n"
            "SEM VENDEDOR;1;2000;0\n");
  ASSERT_NE(pdvSnackBar(report), nullptr);
  EXPECT_EQ(pdvSnackBar(report)->text(), "CSV de comissões copiado.");

  // "Atualizar relatório" reads it again.
  sale("Bia", 500, 10);
  // The new sale shows only after this refresh, which raises version to 1.
  report->findChild<QToolButton*>("pdvCommissionRefresh")->click();
  ASSERT_TRUE(waitForBackgroundIdle());
  EXPECT_EQ(report->version(), 1);
  // 125456 plus 500 is 125956, shown as R$ 1259,56; the sale counts even though that seller's
  // earlier sale was cancelled.
  EXPECT_EQ(texts(report, "pdvCommissionLeft").back(), "Total vendido: R$ 1259,56");
}

TEST_F(SellersPageTest, TheReportSaysWhenItIsEmptyOrRefused) {
  openReport();
  EXPECT_EQ(texts(report, "pdvCommissionEmpty"), std::vector<std::string>{"Ainda não há vendas com comissão."});
  OperatorStore(store()).createOperator(admin, "caio", "Caio Caixa", "caixa12", "caixa");
  const std::string cashier = OperatorStore(store()).authenticate("caio", "caixa12").value()["id"].get<std::string>();
  // A row with allowed 0 takes sales.history away from the cashier, so reading the report is
  // refused.
  store().database().run(
      "INSERT INTO operator_permissions(operator_id, permission, allowed, updated_at) "
      "VALUES (?, 'sales.history', 0, 'x')",
      {cashier});
  // The old report goes before its context is replaced; openReport then assigns the new report,
  // which TearDown deletes.
  delete report;
  context = std::make_unique<TestPageContext>(cashier);
  openReport();
  // The store's refusal text follows a fixed prefix in the report's error label.
  EXPECT_EQ(texts(report, "pdvCommissionError"),
            std::vector<std::string>{"Relatório indisponível: Acesso negado: Consultar vendas e relatórios."});
}

// ---- in the workspace -------------------------------------------------------------------

class SellersTabsTest : public ShellTest {
 protected:
  SellersTabsTest() : ShellTest(companyWindow(), StorePlace::Window) {}
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(kWindowCnpj);
  }
};

TEST_F(SellersTabsTest, TheEmployeesTabHoldsTheSellersAndAChangeReachesTheSaleScreen) {
  // There is one active seller, so turning the requirement on is allowed.
  store().database().run(
      "INSERT INTO pdv_sellers(id, name, commission_bps, active, created_at) VALUES ('v1', 'Vera', 350, 1, 'x')");
  auto op = OperatorStore(store()).authenticate("admin", "segredo1").value();
  auto w = std::make_unique<shell::AppWorkspace>(services, op, [] {});
  ASSERT_TRUE(showActive(w.get(), QSize(1366, 768)));
  // Waits for the permissions and the backup job before the sale state is read.
  ASSERT_TRUE(waitUntil([&] { return w->state().permissionsLoaded() && !w->state().backupJob()->busy(); }));
  ASSERT_TRUE(waitForBackgroundIdle());
  EXPECT_FALSE(w->state().sale().requireSeller());

  // Menu 9 is the employees tab that holds the sellers page.
  w->state().goMenu(9);
  QWidget* sellers = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (sellers = w->page()->findChild<QWidget*>("pdvSellersPage")) != nullptr; }));
  // Between the operators and the permission editor.
  QWidget* staff = sellers->parentWidget();
  ASSERT_EQ(staff->objectName(), "pdvStaffTab");
  // The sellers page must come after the operator page in the staff tab's layout.
  const int at = staff->layout()->indexOf(sellers);
  EXPECT_GT(at, staff->layout()->indexOf(staff->findChild<QWidget*>("pdvOperatorPage")));
  ASSERT_TRUE(waitForBackgroundIdle());
  auto* toggle = sellers->findChild<PdvSwitch*>("pdvSellerRequired");
  ASSERT_TRUE(toggle->isEnabled());
  // The refresh counter is read before the click, to show that the change made the workspace
  // reload.
  const int counter = w->state().refreshCounter();
  toggle->click();
  // onChanged reached the workspace, so the sale screen now requires a seller and offers the one
  // seller.
  ASSERT_TRUE(waitUntil([&] { return w->state().sale().requireSeller(); }));
  EXPECT_GT(w->state().refreshCounter(), counter);
  EXPECT_EQ(w->state().sale().sellers().size(), 1u);

  // Menu 10 is the reports tab; with no sales there, the commission report shows its empty line.
  w->state().goMenu(10);
  ASSERT_TRUE(waitUntil([&] { return w->page()->findChild<QWidget*>("pdvSellerCommissionReport") != nullptr; }));
  ASSERT_TRUE(waitForBackgroundIdle());
  EXPECT_NE(w->page()->findChild<QLabel*>("pdvCommissionEmpty"), nullptr);
}
