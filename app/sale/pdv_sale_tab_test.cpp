// The sale tab through the workspace: item entry, payment checks, finishing with the
// drawer and the ERP hook, the completed-sale dialog's forms and its printing, held
// sales, the cart guards and where a scanner's read goes from every place of the tab, over
// a real store on a folder, the print sink and the fake print bridge and equipment agent.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QPrinter>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <charconv>
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/common/background_job.h"
#include "app/common/background_testing.h"
#include "app/nfce/nfce_emission_service.h"
#include "app/printing/pdv_print_port.h"
#include "app/platform/pdv_offline_connectivity.h"
#include "app/devices/pdv_device_integration.h"
#include "app/history/sorvane_sales_history_panel.h"
#include "app/printing/pdv_qt_print_port.h"
#include "app/quotes/pdv_quote_service.h"
#include "app/quotes/pdv_quotes_page.h"
#include "app/sale/pdv_quote_dialog.h"
#include "app/sale/pdv_sale_screen.h"
#include "app/sale/pdv_sale_session.h"
#include "app/sale/pdv_sale_tab.h"
#include "app/sale/pdv_split_payment_dialog.h"
#include "app/sale/pdv_suspended_sale_service.h"
#include "app/shell/app_workspace.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_scan_reads.h"
#include "app/shell/shell_testing.h"
#include "app/store/cash_store.h"
#include "app/store/operator_store.h"
#include "app/store/sqlite_db.h"
#include "testkit/fake_devices.h"

using namespace velmora;
using namespace velmora::shell;
using namespace velmora::ui;
using namespace velmora::shell_testing;
using velmora::sale_ui::PdvSaleScreen;
using velmora::testkit::typeAt;
using velmora::testkit::waitUntil;

namespace {

class SaleTabTest : protected testkit::FakeDevicePrograms, public ShellTest {
 protected:
  SaleTabTest() : ShellTest(companyWindow(), StorePlace::Window, PdvDevicePorts{bridge.port(), agent.port()}) {}
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(kWindowCnpj);
    admin = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    OperatorStore(store()).createOperator(admin, "caio", "Caio Caixa", "caixa12", "caixa");
    cashier = OperatorStore(store()).authenticate("caio", "caixa12").value()["id"].get<std::string>();
    Json map = OperatorStore(store()).permissionsFor(cashier);
    map["sales.create"] = true;
    map["sales.discount"] = true;
    map["sales.reduce_item"] = false;
    map["sales.leave_with_cart"] = false;
    OperatorStore(store()).setPermissions(admin, cashier, map);
    product("p1", "Abc123", "Água mineral", 1000, 50);
    product("p2", "B-2", "Biscoito", 3333, 50);
    product("p3", "C-3", "Café", 500, 1);
    product("p4", "KG1", "Queijo", 4000, 50, "KG");
    product("p5", "G1", "Tempero", 10, 5000, "G");
    CashStore(store()).openCash(admin, 0);
  }
  void product(const std::string& id, const std::string& sku, const std::string& name, int64_t cents, double stock,
               const std::string& unit = "") {
    store().database().run("INSERT INTO products(id, sku, name, price_cents, stock, tax_unit) VALUES (?,?,?,?,?,?)",
                           {id, sku, name, cents, stock, unit});
  }
  int count(const std::string& sql) { return store().database().queryValue(sql).get<int>(); }

  // The workspace of `login` on the sale tab, its products loaded.
  std::unique_ptr<AppWorkspace> open(const std::string& login, const std::string& password) {
    auto op = OperatorStore(store()).authenticate(login, password).value();
    auto w = std::make_unique<AppWorkspace>(services, op, [this] { ++signOuts; });
    EXPECT_TRUE(showActive(w.get(), QSize(1366, 768)));
    EXPECT_TRUE(waitUntil([&] { return w->state().permissionsLoaded() && !w->state().backupJob()->busy(); }));
    w->state().goMenu(4);
    if (!waitUntil([&] { return screen(*w) && screen(*w)->loaded(); })) {
      auto* error = w->page() ? w->page()->findChild<QLabel*>("pdvSaleCashError") : nullptr;
      ADD_FAILURE() << "sale tab not ready: tab " << w->state().tab() << ", page "
                    << (w->page() ? w->page()->objectName().toStdString() : "none") << ", screen "
                    << (screen(*w) ? "yes" : "no") << ", " << (error ? error->text().toStdString() : "");
    }
    return w;
  }
  // The cashier's workspace with two of p1 in the cart.
  std::unique_ptr<AppWorkspace> cashierWithTwoOfP1() {
    auto w = open("caio", "caixa12");
    screen(*w)->addProduct("p1");
    screen(*w)->addProduct("p1");
    EXPECT_TRUE(waitUntil([&] { return w->state().sale().session().cart().quantity("p1") == 2; }));
    return w;
  }
  static PdvSaleScreen* screen(AppWorkspace& w) { return w.page() ? w.page()->findChild<PdvSaleScreen*>() : nullptr; }
  void scan(PdvSaleScreen* s, const QString& code) {
    s->searchField()->setFocus();
    QTest::keyClicks(s->searchField(), code);
    QTest::keyClick(s->searchField(), Qt::Key_Return);
  }
  // Fills the open dialog `title` field by field and presses `button`.
  bool answer(AppWorkspace& w, const QString& title, const QStringList& texts, const QString& button) {
    if (!waitUntil([&] { return openDialog(&w, title) != nullptr; })) return false;
    QDialog* d = openDialog(&w, title);
    auto edits = d->findChildren<QLineEdit*>();
    for (int i = 0; i < texts.size() && i < edits.size(); ++i) edits[i]->setText(texts[i]);
    QPushButton* b = testkit::buttonByText(d, button);
    if (!b) return false;
    b->click();
    return true;
  }
  QString errorShown(AppWorkspace& w, const QString& title) {
    if (!waitUntil([&] { return openDialog(&w, title) != nullptr; })) return {};
    auto* text = openDialog(&w, title)->findChild<QLabel*>("pdvDialogText");
    return text ? text->text() : QString();
  }
  void closeDialog(AppWorkspace& w, const QString& title) {
    if (QDialog* d = openDialog(&w, title)) d->reject();
    QTest::qWait(1);
  }
  std::vector<std::pair<std::string, double>> cartOf(AppWorkspace& w) { return w.state().sale().session().cart().entries(); }
  // Finishes a sale of one p1 (fiscal or receipt only) and returns its completed-sale dialog.
  QDialog* sellOne(AppWorkspace& w, bool fiscal, int number) {
    w.state().sale().setDocumentPreference(!fiscal);
    EXPECT_TRUE(waitUntil([&] { return screen(w) && screen(w)->loaded() && !screen(w)->finalizing(); }));
    screen(w)->addProduct("p1");
    EXPECT_TRUE(waitUntil([&] { return !w.state().sale().session().cart().empty(); }));
    screen(w)->finalize();
    const QString title = QString("Venda #%1 concluída").arg(number);
    EXPECT_TRUE(waitUntil([&] { return openDialog(&w, title) != nullptr; }));
    return openDialog(&w, title);
  }
  // The completed-sale dialog's text and its buttons as read: row by row, left to right.
  static std::pair<QString, QStringList> formOf(QDialog* d) {
    std::vector<QPushButton*> buttons;
    for (QPushButton* b : d->findChildren<QPushButton*>())
      if (b->objectName().startsWith("pdvCompletedSale_")) buttons.push_back(b);
    std::sort(buttons.begin(), buttons.end(), [d](QPushButton* a, QPushButton* b) {
      const QPoint pa = a->mapTo(d, a->rect().center()), pb = b->mapTo(d, b->rect().center());
      return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    QStringList labels;
    for (QPushButton* b : buttons) labels << b->text();
    return {d->findChild<QLabel*>("pdvDialogText")->text(), labels};
  }
  // Presses `button` of the open dialog `title`.
  bool pressIn(AppWorkspace& w, const QString& title, const QString& button) {
    if (!waitUntil([&] { return openDialog(&w, title) != nullptr; })) return false;
    QPushButton* b = testkit::buttonByText(openDialog(&w, title), button);
    if (!b || !b->isEnabled()) return false;
    b->click();
    return true;
  }
  // Runs the cart menu's entry `text` as the operator does.
  static void cartMenu(PdvSaleScreen* s, const QString& text) {
    for (QAction* a : s->cartMenuButton()->menu()->actions())
      if (a->text() == text) a->trigger();
  }
  int held() { return count("SELECT COUNT(*) FROM suspended_sales"); }
  // Two sales waiting: one of p1 (10,00), one of p3 (5,00).
  void holdTwoSales() {
    PdvSuspendedSaleService service(store());
    for (const char* id : {"p1", "p3"})
      service.hold({{id, 1}}, std::nullopt, "", 0, std::nullopt, 0, true, admin, "dinheiro", std::nullopt, {});
  }
  // The next workspaces open selling: quote mode chosen in an earlier one is not their default.
  void sellByDefault() {
    for (const std::string& op : {admin, cashier})
      prefs.setBool(PdvSaleSession::preferenceKey("default_quote", op), false);
  }
  // Saves a quote of one p1 from the sale tab in quote mode; "Orçamento salvo com sucesso"
  // opens after it.
  void saveQuoteOfP1(AppWorkspace& w) {
    w.state().sale().setQuotePreference(true);
    ASSERT_TRUE(waitUntil([&] { return screen(w) && screen(w)->loaded() && screen(w)->fields().quoteMode; }));
    screen(w)->addProduct("p1");
    ASSERT_TRUE(waitUntil([&] { return !w.state().sale().session().cart().empty(); }));
    screen(w)->finalize();
    ASSERT_TRUE(waitUntil([&] { return openDialog(&w, "Salvar orçamento") != nullptr; }));
    static_cast<sale_ui::PdvQuoteDialog*>(openDialog(&w, "Salvar orçamento"))->saveButton()->click();
  }
  // Keys stamped with a window-system time, as the scanner rule times them. A scanner's read
  // of `code`: its keys and Enter 5 ms apart; returns past the time held keys wait, with
  // what the read started done.
  void scannerReads(const QString& code) {
    typeAt(code + "\r", keyTime, 5);
    keyTime += 1000;
    QTest::qWait(150);
    testkit::waitForBackgroundIdle();
  }
  // A person's keys, 300 ms apart; the last one, held in case a read began with it, has gone
  // on when this returns.
  void personTypes(const QString& text) {
    typeAt(text, keyTime, 300);
    keyTime += 1000;
    QTest::qWait(150);
  }
  // What the controls under `root` hold: texts, choices, check marks.
  static QStringList fieldsOf(QWidget* root) {
    QStringList out;
    for (QWidget* c : root->findChildren<QWidget*>()) {
      const QString name = c->objectName() + ": ";
      if (auto* line = qobject_cast<QLineEdit*>(c))
        out << name + line->text();
      else if (auto* text = qobject_cast<QPlainTextEdit*>(c))
        out << name + text->toPlainText();
      else if (auto* box = qobject_cast<QComboBox*>(c))
        out << name + box->currentText();
      else if (auto* check = qobject_cast<QAbstractButton*>(c); check && check->isCheckable())
        out << name + (check->isChecked() ? "on" : "off");
    }
    return out;
  }
  // What a refused read must leave as it was: the tab, the message line, the sale in
  // progress, what the store holds of sales, held sales, quotes, removals, approvals and the
  // cash, and the jobs the printer was asked for.
  Json traceOf(AppWorkspace& w, const PdvPrintSink& roll) {
    const PdvSaleSession& sale = w.state().sale().session();
    Json cart = Json::array();
    for (const auto& [id, quantity] : sale.cart().entries()) cart.push_back({id, quantity});
    auto listed = [this](const std::string& table, const std::string& fields) {
      return store()
          .database()
          .queryValue("SELECT COALESCE(group_concat(" + fields + ", ', '), '') FROM (SELECT * FROM " + table +
                      " ORDER BY number)")
          .get<std::string>();
    };
    return Json{{"tab", w.state().tab()},
                {"message", w.state().message().toStdString()},
                {"cart", cart},
                {"client", sale.clientId().value_or("")},
                {"discount", sale.discountCents()},
                {"freight", sale.freightCents()},
                {"split", sale.splitPayment().has_value()},
                {"quote mode", sale.quoteMode()},
                {"sales", listed("sales", "number || ' ' || status")},
                {"quotes", listed("pdv_quotes", "number || ' ' || status")},
                {"held", held()},
                {"removals", count("SELECT COUNT(*) FROM pdv_item_removal_audit")},
                {"audit", count("SELECT COUNT(*) FROM audit_log")},
                {"open cash", count("SELECT COUNT(*) FROM cash_sessions WHERE closed_at IS NULL")},
                {"cash movements", count("SELECT COUNT(*) FROM cash_movements")},
                {"print jobs", roll.asked().size()}};
  }
  // Once a dialog has closed the window manager activates the window again; the offscreen
  // platform has none, so the tests do.
  static void windowActiveAgain(AppWorkspace& w) {
    if (QApplication::activeModalWidget() || QApplication::activeWindow() == &w) return;
    w.activateWindow();
    QTest::qWaitForWindowActive(&w);
  }

  std::string admin, cashier;
  int signOuts = 0;
  unsigned long keyTime = 1000;  // the window-system time of the next key typed
};

}  // namespace

TEST_F(SaleTabTest, CodesAreFoundTrimmedAndLowerCasedAndReadCodesAddInOrder) {
  auto w = open("admin", "segredo1");
  PdvSaleScreen* s = screen(*w);
  scan(s, " abc123 ");
  ASSERT_TRUE(waitUntil([&] { return w->state().sale().session().cart().quantity("p1") == 1; }));
  EXPECT_TRUE(s->searchField()->text().isEmpty());
  scan(s, "ABC12");
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  EXPECT_EQ(w->state().sale().session().cart().size(), 1u);
  EXPECT_EQ(s->searchField()->text(), "ABC12");
  EXPECT_EQ(s->countLabel()->text(), "Produtos: 1");
  // A burst of three codes, F8 in between.
  s->searchField()->clear();
  for (const QString code : {"C-3", "B-2", "abc123"}) {
    QTest::keyClicks(s->searchField(), code);
    QTest::keyClick(s->searchField(), Qt::Key_Return);
  }
  QTest::keyClick(s->searchField(), Qt::Key_F8);
  EXPECT_EQ(w->state().message(), "Aguarde a inclusão dos produtos lidos.");
  ASSERT_TRUE(waitUntil([&] { return w->state().sale().session().cart().quantity("p1") == 2; }));
  EXPECT_EQ(cartOf(*w), (std::vector<std::pair<std::string, double>>{{"p1", 2}, {"p3", 1}, {"p2", 1}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
  EXPECT_FALSE(s->finalizing());
}

TEST_F(SaleTabTest, WeighedProductsTakeTheScaleOrTheManualWeight) {
  agent.script("GET", "/v1/scale/weight",
               {.body = R"({"weight":{"weight_kg":1.2346,"connected":true,"stable":true}})"});
  auto w = open("admin", "segredo1");
  PdvSaleScreen* s = screen(*w);
  scan(s, "KG1");
  ASSERT_TRUE(waitUntil([&] { return w->state().sale().session().cart().quantity("p4") > 0; }));
  EXPECT_DOUBLE_EQ(w->state().sale().session().cart().quantity("p4"), 1.235);
  scan(s, "G1");
  ASSERT_TRUE(waitUntil([&] { return w->state().sale().session().cart().quantity("p5") > 0; }));
  EXPECT_DOUBLE_EQ(w->state().sale().session().cart().quantity("p5"), 1235);
  agent.refuse();
  s->increment("p4");
  ASSERT_TRUE(answer(*w, "Informar peso (KG)", {"0,350"}, "Aplicar"));
  ASSERT_TRUE(waitUntil([&] { return w->state().sale().session().cart().quantity("p4") > 1.3; }));
  EXPECT_DOUBLE_EQ(w->state().sale().session().cart().quantity("p4"), 1.235 + 0.35);
  s->increment("p4");
  ASSERT_TRUE(answer(*w, "Informar peso (KG)", {"abc"}, "Aplicar"));
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  EXPECT_DOUBLE_EQ(w->state().sale().session().cart().quantity("p4"), 1.235 + 0.35);
}

TEST_F(SaleTabTest, PaymentChecksStopTheFinishWithTheirMessages) {
  auto w = open("admin", "segredo1");
  PdvSaleScreen* s = screen(*w);
  s->addProduct("p1");
  ASSERT_TRUE(waitUntil([&] { return s->total() == 1000; }));
  EXPECT_EQ(s->receivedField()->text(), "R$ 10,00");
  s->receivedField()->setFocus();
  s->receivedField()->selectAll();
  QTest::keyClicks(s->receivedField(), "5,00");
  s->finalize();
  EXPECT_EQ(w->state().message(), "Valor recebido insuficiente para a venda.");
  // A split made for 50,00, then one more item.
  s->addProduct("p1");
  s->addProduct("p1");
  s->addProduct("p1");
  s->addProduct("p1");
  ASSERT_EQ(s->total(), 5000);
  s->editSplitPayment();
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Dividir pagamento"); }));
  auto* split = static_cast<sale_ui::PdvSplitPaymentDialog*>(openDialog(w.get(), "Dividir pagamento"));
  split->field("pix")->setText("30,00");
  split->field("dinheiro")->setText("50,00");
  testkit::buttonByText(split, "Confirmar divisão")->click();
  ASSERT_TRUE(waitUntil([&] { return w->state().sale().session().splitPayment().has_value(); }));
  EXPECT_EQ(w->state().message(), "Pagamento dividido: R$ 50,00. Troco: R$ 30,00.");
  EXPECT_EQ(s->splitLine()->text(), "Divisão registrada: PIX R$ 30,00 + Dinheiro R$ 20,00");
  s->addProduct("p1");
  s->finalize();
  EXPECT_EQ(w->state().message(), "O carrinho mudou. Revise a divisão de pagamentos.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
  // The split dialog: PIX and a card over the total, shown live, confirming nothing.
  testkit::buttonByText(s, "Remover divisão")->click();
  s->decrement("p1");  // an administrator lowers without approval, with a reason
  ASSERT_TRUE(answer(*w, "Justificar retirada do item", {"Cliente desistiu"}, "Registrar retirada"));
  ASSERT_TRUE(waitUntil([&] { return s->total() == 5000; }));
  s->addProduct("p1");
  s->addProduct("p1");
  s->addProduct("p1");
  s->addProduct("p1");
  s->addProduct("p1");
  ASSERT_EQ(s->total(), 10000);
  s->editSplitPayment();
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Dividir pagamento"); }));
  split = static_cast<sale_ui::PdvSplitPaymentDialog*>(openDialog(w.get(), "Dividir pagamento"));
  split->field("pix")->setText("70,00");
  split->field("cartao_debito")->setText("50,00");
  EXPECT_EQ(split->liveError(), "PIX e cartões ultrapassam o valor da venda.");
  EXPECT_EQ(split->remainingCents(), 0);
  testkit::buttonByText(split, "Confirmar divisão")->click();
  EXPECT_TRUE(split->isVisible());
  EXPECT_EQ(split->confirmError(), "PIX e cartão excedem a venda; ajuste os valores.");
  split->field("pix")->setText("10,");
  EXPECT_EQ(split->liveError(), "Confira os valores: use 10,00 ou 10.");
  EXPECT_TRUE(split->confirmError().isEmpty());
  // "1" and 30,000 zeros pasted: refused as a short amount over the limit is.
  split->field("pix")->setText(QStringLiteral("1") + QString(30000, QLatin1Char('0')));
  EXPECT_EQ(split->liveError(), "Confira os valores: use 10,00 ou 10.");
  testkit::buttonByText(split, "Confirmar divisão")->click();
  EXPECT_TRUE(split->isVisible());
  EXPECT_EQ(split->confirmError(), "Valor ultrapassa o limite do PDV.");
  split->reject();
  EXPECT_FALSE(w->state().sale().session().splitPayment().has_value());
}

TEST_F(SaleTabTest, DiscountDialogComputesPercentagesAndRefusesAboveTheSubtotal) {
  auto w = open("admin", "segredo1");
  PdvSaleScreen* s = screen(*w);
  s->addProduct("p2");  // 33,33
  ASSERT_TRUE(waitUntil([&] { return s->gross() == 3333; }));
  s->discountInfo();
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Desconto na venda"); }));
  QDialog* d = openDialog(w.get(), "Desconto na venda");
  testkit::buttonByText(d, "Percentual (%)")->click();
  auto* field = d->findChild<QLineEdit*>();
  field->setText("101");
  testkit::buttonByText(d, "Aplicar")->click();
  EXPECT_TRUE(d->isVisible());
  ASSERT_NE(pdvSnackBar(w.get()), nullptr);
  EXPECT_EQ(pdvSnackBar(w.get())->text(), "Desconto maior que a venda ou inválido.");
  field->setText("10");
  EXPECT_EQ(d->findChild<QLabel*>("pdvDiscountHint")->text(), "Equivalente em reais: R$ 3,33");
  testkit::buttonByText(d, "Aplicar")->click();
  ASSERT_TRUE(waitUntil([&] { return w->state().sale().session().discountCents() == 333; }));
  EXPECT_EQ(s->total(), 3000);
}

TEST_F(SaleTabTest, CashSaleOpensTheDrawerStartsTheErpCollectionAndResets) {
  PdvDeviceIntegration::save(services, admin, true, "Termica", "token-1");
  int collections = 0;
  services.startErpCollection = [&collections] { ++collections; };
  auto w = open("admin", "segredo1");
  PdvSaleScreen* s = screen(*w);
  s->addProduct("p1");
  ASSERT_TRUE(waitUntil([&] { return !w->state().sale().session().cart().empty(); }));
  s->finalize();
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Venda #1 concluída") != nullptr; }));
  EXPECT_EQ(collections, 1);
  EXPECT_TRUE(s->finalizing());  // the finish waits for the dialog
  EXPECT_EQ(w->state().message().toStdString(),
            "Venda #1 registrada como recibo NÃO FISCAL. Consulte o Histórico para exportar.");
  EXPECT_TRUE(w->state().sale().session().cart().empty());
  const auto drawer = bridge.requests("POST", "/drawer/open");
  ASSERT_EQ(drawer.size(), 1u);
  EXPECT_NE(drawer[0].body.find(std::string("\"sale_") + kWindowCnpj + "_1\""), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action='cash.drawer.open'"), 1);
  testkit::buttonByText(openDialog(w.get(), "Venda #1 concluída"), "Fechar")->click();
  ASSERT_TRUE(waitUntil([&] { return screen(*w) && !screen(*w)->finalizing(); }));

  // The bridge down: the warning replaces the message; the sale stays.
  bridge.refuse();
  s = screen(*w);
  s->addProduct("p1");
  ASSERT_TRUE(waitUntil([&] { return !w->state().sale().session().cart().empty(); }));
  s->finalize();
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Venda #2 concluída") != nullptr; }));
  EXPECT_TRUE(w->state().message().startsWith("Venda registrada, mas a gaveta não confirmou o comando: "))
      << w->state().message().toStdString();
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE number=2"), 1);
  EXPECT_EQ(collections, 2);
}

TEST_F(SaleTabTest, FiscalSaleShowsTheOfflineTextOnlyAfterAnOfflineAnswer) {
  auto w = open("admin", "segredo1");
  w->state().sale().setDocumentPreference(false);
  auto sell = [&](int n) {
    PdvSaleScreen* s = screen(*w);
    s->addProduct("p1");
    EXPECT_TRUE(waitUntil([&] { return !w->state().sale().session().cart().empty(); }));
    s->finalize();
    const QString title = QString("Venda #%1 concluída").arg(n);
    EXPECT_TRUE(waitUntil([&] { return openDialog(w.get(), title) != nullptr; }));
    QDialog* d = openDialog(w.get(), title);
    const QString text = d ? d->findChild<QLabel*>("pdvDialogText")->text() : QString();
    if (d) d->reject();
    EXPECT_TRUE(waitUntil([&] { return screen(*w) && !screen(*w)->finalizing(); }));
    return text;
  };
  // No probe has answered yet: online.
  EXPECT_TRUE(sell(1).startsWith("Venda concluída."));
  EXPECT_EQ(w->state().message(), "Venda #1 registrada. Escolha imprimir recibo ou emitir NFC-e.");
  services.connectivity().setTargets(std::vector<PdvConnectivity::Target>{{"127.0.0.1", 1}});
  auto probe = services.connectivity().hasExternalConnection(true);
  ASSERT_TRUE(waitUntil([&] { return services.connectivity().lastKnown().has_value(); }));
  ASSERT_FALSE(*services.connectivity().lastKnown());
  EXPECT_TRUE(sell(2).startsWith("Sem conexao externa."));
  EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_queue"), 2);
}

TEST_F(SaleTabTest, AStoreRefusalKeepsTheSaleAsItWas) {
  auto w = open("admin", "segredo1");
  PdvSaleScreen* s = screen(*w);
  s->addProduct("p3");
  s->addProduct("p3");  // stock 1
  s->addProduct("p1");
  ASSERT_TRUE(waitUntil([&] { return w->state().sale().session().cart().quantity("p3") == 2; }));
  store().database().run("INSERT INTO clients(id, name) VALUES ('c1', 'Cliente Um')");
  w->state().setSaleClient(std::string("c1"), "Cliente Um");
  w->state().sale().setDiscount(100);
  ASSERT_TRUE(waitUntil([&] { return screen(*w) && screen(*w)->loaded() && screen(*w)->total() == 1900; }));
  auto plan = PdvSplitPaymentPlan::fromTendered({"dinheiro", "pix"}, 1900, {{"pix", 900}, {"dinheiro", 1000}});
  w->state().sale().setSplitPayment(plan);
  screen(*w)->finalize();
  EXPECT_EQ(errorShown(*w, "Falha ao finalizar venda"), "Estoque insuficiente para Café.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
  EXPECT_EQ(cartOf(*w), (std::vector<std::pair<std::string, double>>{{"p3", 2}, {"p1", 1}}));
  EXPECT_EQ(w->state().sale().session().clientName(), "Cliente Um");
  EXPECT_EQ(w->state().sale().session().discountCents(), 100);
  EXPECT_TRUE(w->state().sale().session().splitPayment().has_value());
}

TEST_F(SaleTabTest, LoweringAQuantityNeedsTheApprovalAndAReason) {
  auto w = cashierWithTwoOfP1();
  PdvSaleScreen* s = screen(*w);
  // A cashier's credentials are refused; the approval stays for another try, and "Voltar"
  // gives up.
  s->decrement("p1");
  ASSERT_TRUE(answer(*w, "Autorização de administrador", {"caio", "caixa12"}, "Autorizar"));
  EXPECT_EQ(errorShown(*w, "Administrador não autorizou"), "Credenciais de administrador inválidas.");
  closeDialog(*w, "Administrador não autorizou");
  ASSERT_TRUE(answer(*w, "Autorização de administrador", {}, "Voltar"));
  ASSERT_TRUE(waitUntil([&] { return !openDialog(w.get(), "Autorização de administrador"); }));
  EXPECT_EQ(w->state().sale().session().cart().quantity("p1"), 2);
  // An administrator's, with a reason of 4 characters: nothing changes.
  s->decrement("p1");
  ASSERT_TRUE(answer(*w, "Autorização de administrador", {" admin ", "segredo1"}, "Autorizar"));
  ASSERT_TRUE(answer(*w, "Justificar retirada do item", {"  abcd  "}, "Registrar retirada"));
  EXPECT_EQ(errorShown(*w, "Motivo invalido"), "Informe de 5 a 250 caracteres.");
  closeDialog(*w, "Motivo invalido");
  EXPECT_EQ(w->state().sale().session().cart().quantity("p1"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pdv_item_removal_audit"), 0);
  // And with 5 characters: recorded, then lowered.
  s->decrement("p1");
  ASSERT_TRUE(answer(*w, "Autorização de administrador", {"admin", "segredo1"}, "Autorizar"));
  ASSERT_TRUE(answer(*w, "Justificar retirada do item", {"abcde"}, "Registrar retirada"));
  ASSERT_TRUE(waitUntil([&] { return w->state().sale().session().cart().quantity("p1") == 1; }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM pdv_item_removal_audit"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action='admin.override.sale.reduce'"), 2);
  // Without the manual reason: the fixed reason, no dialog.
  store().saveCompanyPreferences(admin, Json{{"company_require_item_removal_reason", "false"}});
  s->decrement("p1");
  ASSERT_TRUE(answer(*w, "Autorização de administrador", {"admin", "segredo1"}, "Autorizar"));
  ASSERT_TRUE(waitUntil([&] { return w->state().sale().session().cart().empty(); }));
  EXPECT_EQ(store()
                .database()
                .queryValue("SELECT reason FROM pdv_item_removal_audit ORDER BY rowid DESC LIMIT 1")
                .get<std::string>(),
            "Retirada sem justificativa manual (configuração da empresa)");
}

// The approval by keyboard at full speed: Enter in the user field goes to the password, an
// empty password is refused in the dialog, a refusal gives the password back selected, and
// what is typed while the check runs (held up by another program's write) stays with the
// dialog: the sale's search field never sees a key of it.
TEST_F(SaleTabTest, TheApprovalKeepsEveryKeyTypedForIt) {
  auto w = cashierWithTwoOfP1();
  PdvSaleScreen* s = screen(*w);
  s->decrement("p1");
  QDialog* d = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    d = openDialog(w.get(), "Autorização de administrador");
    return d && QApplication::activeWindow() == d && qobject_cast<QLineEdit*>(focused());
  }));
  auto* login = d->findChild<QLineEdit*>("Usuário administrador");
  auto* password = d->findChild<QLineEdit*>("Senha do administrador");
  ASSERT_TRUE(login && password);
  EXPECT_EQ(focused(), login);
  auto type = typeEach;

  type("admin");
  press(Qt::Key_Return);
  ASSERT_EQ(focused(), password);
  press(Qt::Key_Return);  // no password yet: nothing is checked
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(focused(), password);
  EXPECT_EQ(d->findChild<QLabel*>("pdvDialogError")->text(), "Informe o usuário e a senha do administrador.");

  type("errada1");
  press(Qt::Key_Return);
  EXPECT_EQ(errorShown(*w, "Administrador não autorizou"), "Credenciais de administrador inválidas.");
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == openDialog(d, "Administrador não autorizou"); }));
  press(Qt::Key_Return);  // "Entendi"
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == d && focused() == password; }));
  EXPECT_EQ(password->selectedText(), "errada1");
  EXPECT_TRUE(s->searchField()->text().isEmpty());

  auto other = sqlite::Database::open(dbFile(), sqlite::Database::Mode::ReadWrite);
  other->exec("BEGIN IMMEDIATE");
  type("segredo1");
  press(Qt::Key_Return);
  // Typed on while the check waits: more of the password, Enter, Escape.
  type("segredo1");
  press(Qt::Key_Return);
  press(Qt::Key_Escape);
  type("7891234");
  QTest::qWait(100);
  EXPECT_TRUE(d->isVisible());
  EXPECT_TRUE(password->isReadOnly());
  EXPECT_EQ(password->text(), "segredo1");
  EXPECT_EQ(QApplication::activeWindow(), d);
  EXPECT_TRUE(s->searchField()->text().isEmpty()) << s->searchField()->text().toStdString();
  other->exec("ROLLBACK");

  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Justificar retirada do item") != nullptr; }));
  EXPECT_TRUE(s->searchField()->text().isEmpty()) << s->searchField()->text().toStdString();
  EXPECT_EQ(openDialog(w.get(), "Justificar retirada do item")->findChild<QLineEdit*>()->text(), "");
  ASSERT_TRUE(answer(*w, "Justificar retirada do item", {"Cliente desistiu"}, "Registrar retirada"));
  ASSERT_TRUE(waitUntil([&] { return w->state().sale().session().cart().quantity("p1") == 1; }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action='admin.override.sale.reduce'"), 1);
}

TEST_F(SaleTabTest, LeavingWithItemsIsGuardedAndEscapeAbandonsTheSale) {
  auto w = open("caio", "caixa12");
  PdvSaleScreen* s = screen(*w);
  s->addProduct("p1");
  ASSERT_TRUE(waitUntil([&] { return !w->state().sale().session().cart().empty(); }));
  // Alt+4 from the sale tab: the approval, then the switch with the cart kept.
  QTest::keyClick(focused(), Qt::Key_4, Qt::AltModifier);
  ASSERT_TRUE(answer(*w, "Autorização de administrador", {"admin", "segredo1"}, "Autorizar"));
  ASSERT_TRUE(waitUntil([&] { return w->state().tab() == 3; }));
  EXPECT_EQ(w->state().sale().session().cart().quantity("p1"), 1);
  // Sign-out: the approval, the confirmation, then the discard record.
  w->state().logoutSafely();
  ASSERT_TRUE(answer(*w, "Autorização de administrador", {"admin", "segredo1"}, "Autorizar"));
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Sair com venda em andamento?") != nullptr; }));
  testkit::buttonByText(openDialog(w.get(), "Sair com venda em andamento?"), "Continuar venda")->click();
  EXPECT_EQ(signOuts, 0);
  w->state().goMenu(4);
  ASSERT_TRUE(waitUntil([&] { return screen(*w) && screen(*w)->loaded(); }));
  // Escape: approval, confirmation, reason; the client is forgotten, tab 0.
  w->state().setSaleClient(std::string("c1"), "Cliente Um");
  ASSERT_TRUE(waitUntil([&] { return screen(*w) && screen(*w)->loaded(); }));
  w->activateWindow();  // the dialogs took the activation
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  screen(*w)->searchField()->setFocus();
  QTest::keyClick(screen(*w)->searchField(), Qt::Key_Escape);
  ASSERT_TRUE(answer(*w, "Autorização de administrador", {"admin", "segredo1"}, "Autorizar"));
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Abandonar venda?") != nullptr; }));
  testkit::buttonByText(openDialog(w.get(), "Abandonar venda?"), "Abandonar")->click();
  ASSERT_TRUE(answer(*w, "Justificar retirada do item", {"Cliente foi embora"}, "Registrar retirada"));
  ASSERT_TRUE(waitUntil([&] { return w->state().tab() == 0; }));
  EXPECT_TRUE(w->state().sale().session().cart().empty());
  EXPECT_FALSE(w->state().sale().session().clientId().has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action='admin.override.sale.abandon'"), 3);
}

TEST_F(SaleTabTest, SignOutWithItemsRecordsTheDiscard) {
  auto w = open("admin", "segredo1");
  screen(*w)->addProduct("p1");
  ASSERT_TRUE(waitUntil([&] { return !w->state().sale().session().cart().empty(); }));
  w->state().logoutSafely();
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Sair com venda em andamento?") != nullptr; }));
  testkit::buttonByText(openDialog(w.get(), "Sair com venda em andamento?"), "Sair")->click();
  ASSERT_TRUE(answer(*w, "Justificar retirada do item", {"Fim do turno"}, "Registrar retirada"));
  ASSERT_TRUE(waitUntil([&] { return signOuts == 1; }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM pdv_item_removal_audit"), 1);
}

TEST_F(SaleTabTest, ClosedCashShowsThePanelWhoseButtonNeedsCashOpen) {
  CashStore(store()).closeCash(admin, 0, Json::object());
  Json map = OperatorStore(store()).permissionsFor(cashier);
  map["cash.open"] = false;
  OperatorStore(store()).setPermissions(admin, cashier, map);
  auto op = OperatorStore(store()).authenticate("caio", "caixa12").value();
  AppWorkspace w(services, op, [] {});
  ASSERT_TRUE(showActive(&w, QSize(1366, 768)));
  ASSERT_TRUE(waitUntil([&] { return w.state().permissionsLoaded(); }));
  w.state().goMenu(4);
  ASSERT_TRUE(waitUntil([&] { return w.page() && w.page()->findChild<QPushButton*>("pdvGoOpenCash"); }));
  EXPECT_FALSE(w.page()->findChild<QPushButton*>("pdvGoOpenCash")->isEnabled());
  EXPECT_NE(testkit::buttonByText(w.page(), "Criar orçamento"), nullptr);
  EXPECT_NE(testkit::buttonByText(w.page(), "Orçamentos"), nullptr);
}

// With the cash closed the keyboard starts on the page's first enabled button, not in the
// sidebar, and Tab walks the others.
TEST_F(SaleTabTest, ClosedCashPageIsWalkedByTheKeyboard) {
  CashStore(store()).closeCash(admin, 0, Json::object());
  Json map = OperatorStore(store()).permissionsFor(cashier);
  map["cash.open"] = false;
  OperatorStore(store()).setPermissions(admin, cashier, map);
  const struct {
    const char* login;
    const char* password;
    QStringList walk;  // the buttons Tab reaches, in order, from the one with the focus
  } cases[] = {
      {"admin", "segredo1", {"pdvCreateQuote", "pdvOpenQuotes", "pdvGoOpenCash"}},
      {"caio", "caixa12", {"pdvCreateQuote", "pdvOpenQuotes"}},  // no opening the cash
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login);
    auto op = OperatorStore(store()).authenticate(c.login, c.password).value();
    AppWorkspace w(services, op, [] {});
    ASSERT_TRUE(showActive(&w, QSize(1366, 768)));
    ASSERT_TRUE(waitUntil([&] { return w.state().permissionsLoaded(); }));
    w.state().goMenu(4);
    ASSERT_TRUE(waitUntil([&] { return focused() && focused()->objectName() == c.walk.front(); }))
        << (focused() ? focused()->objectName().toStdString() : "no focus");
    for (int i = 1; i < c.walk.size(); ++i) {
      press(Qt::Key_Tab);
      EXPECT_EQ(focused()->objectName(), c.walk[i]);
    }
  }
}

TEST_F(SaleTabTest, CompletedSaleDialogFormsFollowTheSaleAndTheOutcome) {
  const QString online = "Venda concluída. Escolha imprimir somente o recibo não fiscal ou emitir a NFC-e agora.";
  const QString offline =
      "Sem conexao externa. A venda foi salva com NFC-e PENDENTE na fila fiscal. Imprima um recibo comum (NAO "
      "FISCAL) e use Transmitir todos quando a internet voltar. O recibo nao equivale a NFC-e em contingencia.";
  const QString receipt = "Venda registrada como RECIBO NÃO FISCAL. Deseja imprimir agora?";
  struct Case {
    const char* name;
    bool receiptOnly;
    std::optional<std::string> status;
    bool offline;
    bool contingency;
    QString text;
    QStringList buttons;
  };
  const std::vector<Case> cases = {
      {"receipt only", true, {}, false, false, receipt, {"WhatsApp recibo NÃO FISCAL", "Fechar", "Imprimir recibo"}},
      {"receipt only, contingency on, offline",
       true,
       {},
       true,
       true,
       receipt,
       {"WhatsApp recibo NÃO FISCAL", "Fechar", "Imprimir recibo"}},
      {"fiscal, online",
       false,
       {},
       false,
       false,
       online,
       {"WhatsApp recibo NÃO FISCAL", "Imprimir recibo", "Emitir NFC-e"}},
      {"fiscal, online, contingency on",
       false,
       {},
       false,
       true,
       online,
       {"WhatsApp recibo NÃO FISCAL", "Imprimir recibo", "Emitir NFC-e"}},
      {"fiscal, offline",
       false,
       {},
       true,
       false,
       offline,
       {"WhatsApp recibo NÃO FISCAL", "Imprimir recibo", "Manter na fila fiscal"}},
      {"fiscal, offline, contingency on",
       false,
       {},
       true,
       true,
       offline,
       {"WhatsApp recibo NÃO FISCAL", "Imprimir recibo", "Emitir NFC-e em contingência"}},
      {"autorizada",
       false,
       "autorizada",
       false,
       false,
       "Mensagem autorizada",
       {"WhatsApp DANFE (só produção)", "WhatsApp recibo NÃO FISCAL", "Fechar", "Imprimir NFC-e",
        "Ver situação fiscal"}},
      {"contingencia_pendente",
       false,
       "contingencia_pendente",
       false,
       true,
       "Mensagem contingencia_pendente",
       {"Copiar erro", "WhatsApp recibo NÃO FISCAL", "Fechar", "Imprimir DANFE em contingência",
        "Ver situação fiscal"}},
      {"rejeitada",
       false,
       "rejeitada",
       false,
       false,
       "Mensagem rejeitada",
       {"Copiar erro", "WhatsApp recibo NÃO FISCAL", "Fechar", "Imprimir recibo", "Ver situação fiscal"}},
      {"aguardando_conexao",
       false,
       "aguardando_conexao",
       true,
       false,
       "Mensagem aguardando_conexao",
       {"Copiar erro", "WhatsApp recibo NÃO FISCAL", "Fechar", "Imprimir recibo", "Ver situação fiscal"}},
  };
  auto w = open("admin", "segredo1");
  ASSERT_TRUE(w->state().sale().afterSaleWhatsapp);  // the app's own send
  const auto appSend = w->state().sale().afterSaleWhatsapp;
  w->state().sale().afterSaleWhatsapp = nullptr;
  bool whatsappSent = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store().saveCompanyPreferences(admin, Json{{"company_contingency_manual", c.contingency ? "true" : "false"}});
    NfceEmissionOutcome outcome{
        c.status ? *fiscalStateFromWord(*c.status) : FiscalState{}, "Mensagem " + c.status.value_or(""), {}, {}};
    bool ended = false;
    w->state().sale().completedSaleDialog(7, c.receiptOnly, c.status ? &outcome : nullptr, c.offline, [&] { ended = true; });
    ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Venda #7 concluída") != nullptr; }));
    QDialog* d = openDialog(w.get(), "Venda #7 concluída");
    const auto [text, buttons] = formOf(d);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(buttons, c.buttons);
    // Without the WhatsApp hook its buttons are shown but disabled.
    for (QPushButton* b : d->findChildren<QPushButton*>())
      if (b->text().startsWith("WhatsApp")) EXPECT_FALSE(b->isEnabled());
    d->reject();
    EXPECT_TRUE(waitUntil([&] { return ended; }));
  }
  // With the hook, both buttons reach it; a failure shows under its title.
  w->state().sale().afterSaleWhatsapp = [&](QWidget*, bool fiscal, int64_t number,
                                     std::function<void(std::optional<std::string>)> done) {
    whatsappSent = true;
    EXPECT_EQ(number, 7);
    done(fiscal ? std::optional<std::string>("NFC-e sem autorização fiscal válida em produção.") : std::nullopt);
  };
  NfceEmissionOutcome authorised{FiscalState::Autorizada, "NFC-e autorizada.", {}, {}};
  w->state().sale().completedSaleDialog(7, false, &authorised, false);
  ASSERT_TRUE(pressIn(*w, "Venda #7 concluída", "WhatsApp DANFE (só produção)"));
  EXPECT_EQ(errorShown(*w, "Envio WhatsApp não confirmado"),
            "NFC-e sem autorização fiscal válida em produção.\n\nNada foi enviado ao WhatsApp.");
  EXPECT_TRUE(whatsappSent);

  // The app's own send checks the sale before any dialog or request: a fiscal sale whose
  // NFC-e is not authorised in production has no DANFE to send.
  w->state().sale().afterSaleWhatsapp = appSend;
  sellOne(*w, true, 1)->reject();
  w->state().sale().completedSaleDialog(1, false, &authorised, false);
  ASSERT_TRUE(pressIn(*w, "Venda #1 concluída", "WhatsApp DANFE (só produção)"));
  EXPECT_EQ(errorShown(*w, "Envio WhatsApp não confirmado"),
            "NFC-e sem autorização fiscal válida em produção.\n\nNada foi enviado ao WhatsApp.");
}

TEST_F(SaleTabTest, CompletedSaleDialogPrintsCopiesAndOpensTheQueue) {
  PdvPrintSink roll(pdf::PageFormat{pdf::mm(80), pdf::mm(3000), 0, 0, 0, 0});
  auto w = open("admin", "segredo1");
  printer = &roll;
  // The online form's receipt raises the refresh counter.
  sellOne(*w, true, 1);
  int counter = w->state().refreshCounter();
  ASSERT_TRUE(pressIn(*w, "Venda #1 concluída", "Imprimir recibo"));
  ASSERT_TRUE(waitUntil([&] { return roll.printed().size() == 1; }));
  EXPECT_TRUE(waitUntil([&] { return w->state().refreshCounter() == counter + 1; }));
  EXPECT_EQ(roll.printed()[0].name, "Recibo de venda - PDV VELMORA");

  // After an outcome: "Copiar erro" keeps the dialog; its receipt raises nothing.
  NfceEmissionOutcome refused{FiscalState::Rejeitada, "Rejeição 225: Falha no Schema XML", {}, {}};
  bool ended = false;
  w->state().sale().completedSaleDialog(1, false, &refused, false, [&] { ended = true; });
  ASSERT_TRUE(pressIn(*w, "Venda #1 concluída", "Copiar erro"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Rejeição 225: Falha no Schema XML");
  ASSERT_NE(openDialog(w.get(), "Venda #1 concluída"), nullptr);
  counter = w->state().refreshCounter();
  ASSERT_TRUE(pressIn(*w, "Venda #1 concluída", "Imprimir recibo"));
  ASSERT_TRUE(waitUntil([&] { return ended; }));
  EXPECT_EQ(roll.printed().size(), 2u);
  EXPECT_EQ(w->state().refreshCounter(), counter);

  // An A4 printer: each form's failure under its own title; the sale stays.
  PdvPrintSink a4(pdf::PageFormat{pdf::mm(210), pdf::mm(297), 0, 0, 0, 0});
  printer = &a4;
  const QString notThermal = "Selecione uma impressora térmica com papel de 58 ou 80 mm no sistema.";
  w->state().sale().completedSaleDialog(1, false, nullptr, false);
  ASSERT_TRUE(pressIn(*w, "Venda #1 concluída", "Imprimir recibo"));
  EXPECT_EQ(errorShown(*w, "Não foi possível imprimir recibo"), notThermal);
  closeDialog(*w, "Não foi possível imprimir recibo");
  w->state().sale().completedSaleDialog(1, false, &refused, false);
  ASSERT_TRUE(pressIn(*w, "Venda #1 concluída", "Imprimir recibo"));
  EXPECT_EQ(errorShown(*w, "Erro na impressão"), notThermal);
  closeDialog(*w, "Erro na impressão");
  w->state().sale().completedSaleDialog(99, false, &refused, false);
  ASSERT_TRUE(pressIn(*w, "Venda #99 concluída", "Imprimir recibo"));
  EXPECT_EQ(errorShown(*w, "Erro na impressão"), "Venda não encontrada.");
  closeDialog(*w, "Erro na impressão");
  EXPECT_EQ(a4.printed().size(), 0u);

  // Offline without contingency: "Manter na fila fiscal" opens tab 6, the row waits.
  w->state().sale().completedSaleDialog(1, false, nullptr, true);
  ASSERT_TRUE(pressIn(*w, "Venda #1 concluída", "Manter na fila fiscal"));
  ASSERT_TRUE(waitUntil([&] { return w->state().tab() == 6; }));
  EXPECT_EQ(store().database().queryValue("SELECT state FROM fiscal_queue").get<std::string>(),
            "aguardando_preparacao");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 1);
}

// A scanner's read while the completed-sale dialog is open presses none of its buttons
// (the filled one has the focus: "Imprimir recibo" after a receipt, "Emitir NFC-e" after
// a fiscal sale): it closes the dialog as Escape does, and its product is sold in the next
// sale. A person's Enter still presses the focused button.
TEST_F(SaleTabTest, AReadDuringTheCompletedSaleDialogIsSoldInTheNextSale) {
  store().database().run("UPDATE products SET barcode='7891000100103' WHERE id='p2'");
  PdvPrintSink roll(pdf::PageFormat{pdf::mm(80), pdf::mm(3000), 0, 0, 0, 0});
  printer = &roll;
  auto w = open("admin", "segredo1");
  auto& st = w->state();
  auto sold = [&](int number, const std::string& product) {
    return count("SELECT COUNT(*) FROM sale_items i JOIN sales s ON s.id=i.sale_id WHERE s.number=" +
                 std::to_string(number) + " AND i.product_id='" + product + "'");
  };
  auto focusIn = [&](QDialog* d) { return waitUntil([&] { return focused() && focused()->window() == d; }); };
  unsigned long at = 1000;
  const std::pair<bool, QString> forms[] = {{false, "Imprimir recibo"}, {true, "Emitir NFC-e"}};
  int number = 0;
  for (const auto& [fiscal, pressedByEnter] : forms) {
    SCOPED_TRACE(pressedByEnter.toStdString());
    ++number;
    const QString title = QString("Venda #%1 concluída").arg(number);
    QDialog* d = sellOne(*w, fiscal, number);
    ASSERT_TRUE(d && focusIn(d));
    auto* button = qobject_cast<QPushButton*>(focused());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), pressedByEnter);
    EXPECT_TRUE(button->isDefault());
    const QString message = st.message();
    typeAt("7891000100103\r", at, 4);
    at += 1000;
    ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), title) == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p2") == 1; }));
    ASSERT_TRUE(testkit::waitForBackgroundIdle());
    // Nothing printed nor asked of the printer, no emission started.
    EXPECT_TRUE(roll.asked().empty());
    EXPECT_EQ(st.message(), message);
    EXPECT_EQ(openDialog(w.get(), "NFC-e não emitida"), nullptr);
    EXPECT_EQ(openDialog(w.get(), title), nullptr);
    EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_queue WHERE state<>'aguardando_preparacao'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE fiscal_status='autorizada'"), 0);
    EXPECT_EQ(cartOf(*w), (std::vector<std::pair<std::string, double>>{{"p2", 1}}));
    EXPECT_FALSE(screen(*w)->finalizing());
  }
  // The read of sale 1 was sold in sale 2; the one of sale 2 goes into sale 3. There a
  // person's Enter prints the receipt.
  EXPECT_EQ(sold(1, "p2"), 0);
  EXPECT_EQ(sold(2, "p2"), 1);
  QDialog* d = sellOne(*w, false, 3);
  ASSERT_TRUE(d && focusIn(d));
  EXPECT_EQ(sold(3, "p2"), 1);
  typeAt("\r", at, 0);
  ASSERT_TRUE(waitUntil([&] { return roll.printed().size() == 1; }));
  EXPECT_EQ(roll.printed()[0].name, "Recibo de venda - PDV VELMORA");
  EXPECT_TRUE(cartOf(*w).empty());
}

// "Abandonar venda?" and "Falha ao finalizar venda" take no read for an answer: refused
// with the error sound, the dialog stays and nothing is sold or discarded; a person's
// Enter answers with the focused button.
TEST_F(SaleTabTest, AReadIsNoAnswerToTheSalesQuestionsAndErrors) {
  store().database().run("UPDATE products SET barcode='7891000100103' WHERE id='p2'");
  auto w = open("admin", "segredo1");
  auto& st = w->state();
  int sounds = 0;
  PdvErrorSoundForTesting sound([&] { ++sounds; });
  PdvSaleScreen* s = screen(*w);
  s->addProduct("p3");
  s->addProduct("p3");  // stock 1: finishing fails
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p3") == 2; }));
  const std::vector<std::pair<QString, std::function<void()>>> questions = {
      {"Abandonar venda?", [] { press(Qt::Key_Escape); }},
      {"Falha ao finalizar venda", [&] { press(Qt::Key_F8); }},
  };
  unsigned long at = 1000;
  for (const auto& [title, ask] : questions) {
    SCOPED_TRACE(title.toStdString());
    sounds = 0;
    ASSERT_TRUE(waitUntil([&] {
      windowActiveAgain(*w);
      s->searchField()->setFocus();
      return focused() == s->searchField();
    }));
    ask();
    ASSERT_TRUE(waitUntil([&] {
      QDialog* d = openDialog(w.get(), title);
      return d && focused() && focused()->window() == d;
    }));
    QPointer<QDialog> d = openDialog(w.get(), title);
    typeAt("7891000100103\r", at, 4);
    at += 1000;
    QTest::qWait(150);  // past the time held keys wait
    ASSERT_TRUE(testkit::waitForBackgroundIdle());
    EXPECT_TRUE(d && d->isVisible());
    EXPECT_EQ(sounds, 1);
    EXPECT_EQ(cartOf(*w), (std::vector<std::pair<std::string, double>>{{"p3", 2}}));
    typeAt("\r", at, 0);  // "Continuar vendendo", "Entendi"
    at += 1000;
    ASSERT_TRUE(waitUntil([&] { return d.isNull(); }));
    ASSERT_TRUE(testkit::waitForBackgroundIdle());
    EXPECT_EQ(cartOf(*w), (std::vector<std::pair<std::string, double>>{{"p3", 2}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
    EXPECT_EQ(st.tab(), 4);
    EXPECT_FALSE(s->finalizing());
  }
}

// A read typed into any dialog or window other than the sale screen and the completed
// sale, from the sale tab, the cash tab and the quotes page: refused with the error
// sound. The dialog stays with the keyboard where it was, its fields hold what they held,
// no button is pressed (nothing resumed, saved, converted, cancelled, recorded or
// printed) and the sale in progress is as it was. A field that takes codes (the client
// picker's search) gets the read as typed, and nothing else changes.
TEST_F(SaleTabTest, AReadIntoAnyOtherDialogIsRefusedAndChangesNothing) {
  const QString code = "7891000100103";
  store().database().run("UPDATE products SET barcode=? WHERE id='p2'", {code.toStdString()});
  product("p6", "AV-6", "Avulso", 0, 10);  // no registered price: typed at the sale
  store().database().run("INSERT INTO clients(id, name) VALUES ('c1', 'Cliente Um')");
  holdTwoSales();
  PdvQuoteService(store()).save({.quantities = {{"p1", 1}}, .operatorId = admin, .validityDays = 7});  // #1
  PdvPrintSink roll(pdf::PageFormat{pdf::mm(80), pdf::mm(3000), 0, 0, 0, 0});
  printer = &roll;
  int sounds = 0;
  PdvErrorSoundForTesting sound([&] { ++sounds; });

  auto withP1 = [](AppWorkspace& w, double quantity = 1) {
    for (int i = 0; i < quantity; ++i) screen(w)->addProduct("p1");
    ASSERT_TRUE(waitUntil([&] { return w.state().sale().session().cart().quantity("p1") == quantity; }));
  };
  auto quotesPage = [](AppWorkspace& w) {
    screen(w)->savedQuotesButton()->click();
    PdvQuotesPage* page = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      QWidget* shown = w.page() ? w.page()->findChild<QWidget*>("pdvQuotesPage") : nullptr;
      page = static_cast<PdvQuotesPage*>(shown);
      return page && page->isVisible() && !page->localQuotes().empty() && !page->busy();
    }));
    return page;
  };
  auto cashTab = [](AppWorkspace& w, const char* button) {
    w.state().goMenu(3);
    QPushButton* b = nullptr;
    ASSERT_TRUE(waitUntil([&] { return w.page() && (b = w.page()->findChild<QPushButton*>(button)); }));
    b->click();
  };
  struct Case {
    const char* place;
    bool byCashier;  // else the administrator
    std::function<void(AppWorkspace&)> open;
    QString title;            // the dialog's; none: the page the focus is on
    bool takesCodes = false;  // the focused field takes codes
  };
  const std::vector<Case> cases = {
      {"discount", false,
       [&](AppWorkspace& w) {
         withP1(w);
         screen(w)->discountInfo();
       },
       "Desconto na venda"},
      {"split payment", false,
       [&](AppWorkspace& w) {
         withP1(w);
         screen(w)->editSplitPayment();
       },
       "Dividir pagamento"},
      {"quantity", false,
       [&](AppWorkspace& w) {
         withP1(w);
         screen(w)->editQuantity("p1");
       },
       "Alterar quantidade"},
      {"freight", false,
       [&](AppWorkspace& w) {
         w.state().sale().setDocumentPreference(true);
         withP1(w);
         screen(w)->editFreight();
       },
       "Frete / entrega"},
      {"typed price", false, [](AppWorkspace& w) { screen(w)->addProduct("p6"); }, "Informe o valor deste item"},
      {"manual weight", false,
       [&](AppWorkspace& w) {
         agent.refuse();  // no scale
         screen(w)->addProduct("p4");
       },
       "Informar peso (KG)"},
      {"approval to lower a quantity", true,
       [&](AppWorkspace& w) {
         withP1(w, 2);
         screen(w)->decrement("p1");
       },
       "Autorização de administrador"},
      {"removal reason", false,
       [&](AppWorkspace& w) {
         withP1(w, 2);
         screen(w)->decrement("p1");
       },
       "Justificar retirada do item"},
      {"removal switch", false, [](AppWorkspace& w) { w.state().sale().configureRemovalReason(); },
       "Retirada de itens"},
      {"clear the cart", false,
       [&](AppWorkspace& w) {
         withP1(w);
         screen(w)->clear();
       },
       "Limpar carrinho?"},
      {"hold before resuming", false,
       [&](AppWorkspace& w) {
         withP1(w);
         screen(w)->resumeButton()->click();
       },
       "Retomar venda em espera"},
      {"held sales", false, [](AppWorkspace& w) { w.state().sale().resumeWaitingSale(); }, "Vendas em espera"},
      // The quotes page lists quote #1 alone until the quote cases below save #2.
      {"quote conversion", false,
       [&](AppWorkspace& w) {
         if (PdvQuotesPage* page = quotesPage(w)) page->press(0, quotes_page::CardAction::Convert);
       },
       "Converter orçamento #1 em venda?"},
      {"quote cancellation", false,
       [&](AppWorkspace& w) {
         if (PdvQuotesPage* page = quotesPage(w)) page->press(0, quotes_page::CardAction::Cancel);
       },
       "Cancelar orçamento?"},
      {"quote save", false,
       [&](AppWorkspace& w) {
         w.state().sale().setQuotePreference(true);
         ASSERT_TRUE(waitUntil([&] { return screen(w) && screen(w)->fields().quoteMode; }));
         withP1(w);
         screen(w)->finalize();
       },
       "Salvar orçamento"},
      {"quote saved", false, [&](AppWorkspace& w) { saveQuoteOfP1(w); }, "Orçamento salvo com sucesso"},
      {"cash withdrawal", false, [&](AppWorkspace& w) { cashTab(w, "pdvCashWithdraw"); }, "Registrar sangria"},
      {"cash supply", false, [&](AppWorkspace& w) { cashTab(w, "pdvCashSupply"); }, "Registrar suprimento"},
      {"blind closing", false, [&](AppWorkspace& w) { cashTab(w, "pdvCashClose"); }, "Fechamento cego do caixa"},
      {"sale cancellation from the cash tab", false,
       [&](AppWorkspace& w) {
         ASSERT_TRUE(sellOne(w, false, 1));
         closeDialog(w, "Venda #1 concluída");
         windowActiveAgain(w);
         w.state().goMenu(3);
         QWidget* panel = nullptr;
         ASSERT_TRUE(waitUntil([&] {
           panel = w.page() ? w.page()->findChild<QWidget*>("SorvaneSalesHistoryPanel") : nullptr;
           return panel && !static_cast<SorvaneSalesHistoryPanel*>(panel)->loading() &&
                  !static_cast<SorvaneSalesHistoryPanel*>(panel)->rows().empty();
         }));
         static_cast<SorvaneSalesHistoryPanel*>(panel)->cardAction(0, "cancel");
       },
       "Cancelar venda #1?"},
      {"client picker", false, [](AppWorkspace& w) { w.state().sale().pickClient(); }, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    sellByDefault();
    auto w = c.byCashier ? open("caio", "caixa12") : open("admin", "segredo1");
    c.open(*w);
    if (HasFatalFailure()) return;
    QWidget* place = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      place = c.title.isEmpty() ? w->page() : openDialog(w.get(), c.title);
      return place && focused() && (focused() == place || place->isAncestorOf(focused()));
    })) << (focused() ? focused()->window()->windowTitle().toStdString() : "no focus");
    ASSERT_TRUE(testkit::waitForBackgroundIdle());
    QPointer<QWidget> shown = place, field = focused();
    const QStringList fields = fieldsOf(place);
    const Json before = traceOf(*w, roll);
    sounds = 0;

    scannerReads(code);
    EXPECT_TRUE(shown && shown->isVisible());
    EXPECT_EQ(focused(), field.data());
    EXPECT_EQ(traceOf(*w, roll), before);
    if (c.takesCodes) {
      // Typed into the field (the list follows it); nothing picked.
      EXPECT_EQ(sounds, 0);
      auto* typed = qobject_cast<QLineEdit*>(field.data());
      ASSERT_TRUE(typed);
      EXPECT_EQ(typed->text(), code);
    } else {
      EXPECT_EQ(sounds, 1);
      if (shown) EXPECT_EQ(fieldsOf(shown), fields);
    }
    if (auto* d = qobject_cast<QDialog*>(shown.data())) d->reject();
    ASSERT_TRUE(testkit::waitForBackgroundIdle());
  }
}

// A read typed while the focus is anywhere on the sale screen (its search, "Valor
// recebido", a tile, the cart, a payment button) is sold once, and a field keeps the focus
// and what a person typed in it; a read that closes the completed-sale dialog is sold in
// the next sale. F8 then records the sale with the read's product.
TEST_F(SaleTabTest, AReadFromAnyControlOfTheSaleScreenIsSoldOnce) {
  const QString code = "7891000100103";
  store().database().run("UPDATE products SET barcode=? WHERE id='p2'", {code.toStdString()});
  PdvPrintSink roll(pdf::PageFormat{pdf::mm(80), pdf::mm(3000), 0, 0, 0, 0});
  printer = &roll;
  auto w = open("admin", "segredo1");
  auto& st = w->state();
  st.sale().setDocumentPreference(true);
  PdvSaleScreen* s = screen(*w);
  int sounds = 0;
  PdvErrorSoundForTesting sound([&] { ++sounds; });
  auto dialogWithTheKeys = [&](const QString& title) -> QWidget* {
    if (!waitUntil([&] {
          QDialog* d = openDialog(w.get(), title);
          return d && focused() && focused()->window() == d;
        }))
      return nullptr;
    return focused();
  };
  auto sales = [&] { return count("SELECT COUNT(*) FROM sales"); };
  struct Case {
    const char* control;
    std::function<QWidget*()> focus;  // puts the focus on the control and gives it
    QString typed;                    // by a person before the read
    QString change;                   // "Troco" after the read, when it follows what was typed
    bool closes = false;              // the read closes the place
  };
  const std::vector<Case> cases = {
      {"the search",
       [&]() -> QWidget* {
         s->searchField()->setFocus();
         return s->searchField();
       }},
      {"the received amount",
       [&]() -> QWidget* {
         press(Qt::Key_F5);
         return s->receivedField();
       },
       "50", "R$ 6,67"},
      {"a tile",
       [&]() -> QWidget* {
         s->searchField()->setFocus();
         press(Qt::Key_Down);
         return s->catalogView();
       }},
      {"the cart",
       [&]() -> QWidget* {
         s->cartView()->setFocus(Qt::TabFocusReason);
         return s->cartView();
       }},
      {"a payment button",
       [&]() -> QWidget* {
         s->paymentButton("dinheiro")->setFocus(Qt::TabFocusReason);
         return s->paymentButton("dinheiro");
       }},
      {"the completed-sale dialog",
       [&]() -> QWidget* {
         const QString title = QString("Venda #%1 concluída").arg(sales() + 1);
         s->finalize();
         return dialogWithTheKeys(title);
       },
       {},
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    ASSERT_TRUE(waitUntil([&] {
      windowActiveAgain(*w);
      return s->loaded() && !s->finalizing() && focused() == s->searchField();
    }));
    s->addProduct("p1");
    ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p1") == 1; }));
    QPointer<QWidget> control = c.focus();
    ASSERT_TRUE(control);
    ASSERT_EQ(focused(), control.data());
    QPointer<QWidget> window = control->window();
    if (!c.typed.isEmpty()) personTypes(c.typed);
    auto* line = qobject_cast<QLineEdit*>(control.data());
    const QString kept = line ? line->text() : QString();
    if (line && !c.typed.isEmpty()) EXPECT_EQ(kept, c.typed);
    auto cart = cartOf(*w);
    cart.emplace_back("p2", 1);
    sounds = 0;

    scannerReads(code);
    ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p2") == 1; }));
    QTest::qWait(50);
    EXPECT_EQ(cartOf(*w), cart);  // once
    EXPECT_EQ(sounds, 0);
    EXPECT_TRUE(roll.asked().empty());  // no button pressed
    if (c.closes) {
      EXPECT_TRUE(waitUntil([&] { return window.isNull() || !window->isVisible(); }));
    } else if (line) {
      EXPECT_EQ(focused(), control.data());
      EXPECT_EQ(line->text(), kept);
    }
    if (!c.change.isEmpty()) EXPECT_EQ(s->changeLabel()->text(), c.change);

    // F8 records the sale with the read's product.
    const int number = sales() + 1;
    const QString title = QString("Venda #%1 concluída").arg(number);
    ASSERT_TRUE(waitUntil([&] {
      windowActiveAgain(*w);
      if (!openDialog(w.get(), title) && !s->finalizing() && focused()) press(Qt::Key_F8);
      return openDialog(w.get(), title) != nullptr;
    })) << st.message().toStdString();
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items i JOIN sales s ON s.id=i.sale_id WHERE s.number=" +
                    std::to_string(number) + " AND i.product_id='p2' AND i.quantity=1"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items i JOIN sales s ON s.id=i.sale_id WHERE s.number=" +
                    std::to_string(number)),
              static_cast<int>(cart.size()));
    closeDialog(*w, title);
  }
}

// The three faults the read rule stands between: with it off, a read into "Vendas em
// espera" resumes the highlighted held sale and its product is lost, a read into
// "Orçamento salvo com sucesso" presses "Imprimir orçamento", and a read into "Valor
// recebido" is typed there and sells nothing.
TEST_F(SaleTabTest, WithoutTheReadRuleAReadAnswersDialogsAndFillsTheCashField) {
  const QString code = "7891000100103";
  store().database().run("UPDATE products SET barcode=? WHERE id='p2'", {code.toStdString()});
  holdTwoSales();
  PdvPrintSink roll(pdf::PageFormat{pdf::mm(80), pdf::mm(3000), 0, 0, 0, 0});
  printer = &roll;
  // What the control with the keys shows: a field's text, a button's text and labels.
  auto shownBy = [](QWidget* control) {
    if (auto* line = qobject_cast<QLineEdit*>(control)) return line->text();
    QStringList texts;
    if (auto* button = qobject_cast<QAbstractButton*>(control)) texts << button->text();
    for (QLabel* label : control->findChildren<QLabel*>()) texts << label->text();
    return texts.join(" ");
  };
  using Cart = std::vector<std::pair<std::string, double>>;
  struct Fault {
    const char* place;
    std::function<void(AppWorkspace&)> open;  // leaves the keys on the place
    QString title;                            // the dialog's; none: the sale screen
    // What the read did, from what the control that had the keys showed before it.
    std::function<void(AppWorkspace&, const QString& shown)> did;
  };
  const std::vector<Fault> faults = {
      {"held sales", [](AppWorkspace& w) { w.state().sale().resumeWaitingSale(); }, "Vendas em espera",
       [&](AppWorkspace& w, const QString& shown) {
         // The highlighted line is resumed; the read's product is nowhere.
         const Cart resumed = {{shown.contains("R$ 5,00") ? "p3" : "p1", 1}};
         EXPECT_TRUE(waitUntil([&] { return cartOf(w) == resumed; })) << shown.toStdString();
         EXPECT_EQ(openDialog(&w, "Vendas em espera"), nullptr);
         EXPECT_EQ(w.state().sale().session().cart().quantity("p2"), 0);
       }},
      {"quote saved", [&](AppWorkspace& w) { saveQuoteOfP1(w); }, "Orçamento salvo com sucesso",
       [&](AppWorkspace&, const QString& shown) {
         EXPECT_EQ(shown, "Imprimir orçamento");
         EXPECT_TRUE(waitUntil([&] { return roll.asked().size() == 1; }));
       }},
      {"received amount",
       [&](AppWorkspace& w) {
         screen(w)->addProduct("p1");
         ASSERT_TRUE(waitUntil([&] { return !w.state().sale().session().cart().empty(); }));
         press(Qt::Key_F5);
         personTypes("50");
       },
       {},
       [&](AppWorkspace& w, const QString& shown) {
         EXPECT_EQ(shown, "50");
         EXPECT_EQ(screen(w)->receivedField()->text(), "50" + code);
         EXPECT_EQ(cartOf(w), (Cart{{"p1", 1}}));
       }},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.place);
    sellByDefault();
    auto w = open("admin", "segredo1");
    f.open(*w);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitUntil([&] {
      QWidget* place =
          f.title.isEmpty() ? static_cast<QWidget*>(screen(*w)->receivedField()) : openDialog(w.get(), f.title);
      return place && focused() && (focused() == place || place->isAncestorOf(focused()));
    }));
    const QString shown = shownBy(focused());
    {
      PdvScanReadsOffForTesting off;
      scannerReads(code);
    }
    f.did(*w, shown);
    ASSERT_TRUE(testkit::waitForBackgroundIdle());
  }
}

// A name typed in the search to find a product does not outlive its sale: finished,
// abandoned (Ctrl+L) or held, the next sale starts with the search empty and the whole
// catalogue shown.
TEST_F(SaleTabTest, TheNextSaleStartsWithTheSearchEmptyAndTheWholeCatalogue) {
  auto w = open("admin", "segredo1");
  auto& st = w->state();
  st.sale().setDocumentPreference(true);
  PdvSaleScreen* s = screen(*w);
  const size_t all = s->catalog().products().size();
  ASSERT_EQ(all, 5u);
  const std::vector<std::pair<const char*, std::function<void()>>> endings = {
      {"finished",
       [&] {
         press(Qt::Key_F8);
         ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Venda #1 concluída") != nullptr; }));
         closeDialog(*w, "Venda #1 concluída");
       }},
      {"abandoned",
       [&] {
         QTest::keySequence(focused(), QKeySequence(Qt::CTRL | Qt::Key_L));
         ASSERT_TRUE(pressIn(*w, "Limpar carrinho?", "Limpar"));
         ASSERT_TRUE(answer(*w, "Justificar retirada do item", {"Cliente desistiu"}, "Registrar retirada"));
       }},
      {"held", [&] { cartMenu(s, "Colocar venda em espera"); }},
  };
  for (const auto& [ending, end] : endings) {
    SCOPED_TRACE(ending);
    ASSERT_TRUE(waitUntil([&] {
      windowActiveAgain(*w);
      return !s->finalizing() && !st.sale().heldSaleBusy() && focused() == s->searchField();
    }));
    s->addProduct("p1");
    ASSERT_TRUE(waitUntil([&] { return !st.sale().session().cart().empty(); }));
    personTypes("bisc");
    ASSERT_TRUE(waitUntil([&] { return s->visibleProducts().size() == 1; }));
    end();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().empty() && !st.sale().heldSaleBusy(); }));
    EXPECT_TRUE(s->searchField()->text().isEmpty()) << s->searchField()->text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return s->visibleProducts().size() == all; })) << s->visibleProducts().size();
    EXPECT_EQ(s->countLabel()->text(), "Produtos: 5");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 1);
  EXPECT_EQ(held(), 1);
}

TEST_F(SaleTabTest, HeldSaleIsResumedWithItsFieldsAndFinishingDeletesIt) {
  store().database().run("INSERT INTO clients(id, name) VALUES ('c1', 'Cliente Um')");
  auto w = open("admin", "segredo1");
  auto& st = w->state();
  st.sale().setDocumentPreference(false);
  PdvSaleScreen* s = screen(*w);
  // Nothing held yet.
  s->resumeButton()->click();
  ASSERT_TRUE(waitUntil([&] { return st.message() == "Nao existem vendas em espera nesta empresa."; }));
  EXPECT_FALSE(st.sale().heldSaleBusy());
  s->addProduct("p1");
  s->addProduct("p1");
  s->addProduct("p2");
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p2") == 1; }));
  st.setSaleClient(std::string("c1"), "Cliente Um");
  st.sale().setDiscount(333);
  st.sale().setFreight(500);
  st.sale().setPaymentMethod("pix");
  st.sale().setSplitPayment(
      PdvSplitPaymentPlan::fromTendered({"dinheiro", "pix"}, 5500, {{"pix", 3000}, {"dinheiro", 2500}}));
  ASSERT_TRUE(waitUntil([&] { return screen(*w) && screen(*w)->loaded() && screen(*w)->total() == 5500; }));
  s = screen(*w);
  cartMenu(s, "Colocar venda em espera");
  // Finishing while the hold runs does nothing.
  s->finalize();
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().empty() && !st.sale().heldSaleBusy(); }));
  EXPECT_EQ(st.message(),
            "Venda em espera salva sem movimentar estoque ou fiscal. Se o pagamento era dividido, informe a divisão ao "
            "retomar.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
  EXPECT_FALSE(st.sale().session().clientId().has_value());
  EXPECT_FALSE(st.sale().session().splitPayment().has_value());
  EXPECT_EQ(st.sale().session().discountCents(), 0);
  EXPECT_EQ(st.sale().session().paymentMethod(), "pix");
  EXPECT_FALSE(st.sale().session().receiptOnly());
  ASSERT_EQ(held(), 1);
  const std::string createdAt =
      store().database().queryValue("SELECT created_at FROM suspended_sales").get<std::string>();

  // The list shows it; choosing it restores the sale without the split plan.
  st.goMenu(0);
  st.sale().setPaymentMethod("dinheiro");
  st.sale().setDocumentPreference(true);
  st.sale().resumeWaitingSale();
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Vendas em espera") != nullptr; }));
  QDialog* list = openDialog(w.get(), "Vendas em espera");
  auto lines = list->findChildren<QPushButton*>("pdvHeldSaleLine");
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0]->findChild<QLabel*>("pdvHeldSaleTitle")->text(), "Cliente Um · R$ 55,00");
  EXPECT_TRUE(lines[0]->findChild<QLabel*>("pdvHeldSaleSubtitle")->text().endsWith(" | 2 item(ns) | Ana Admin"));
  lines[0]->click();
  ASSERT_TRUE(waitUntil([&] { return !st.sale().session().cart().empty(); }));
  EXPECT_EQ(st.tab(), 4);
  EXPECT_EQ(cartOf(*w), (std::vector<std::pair<std::string, double>>{{"p1", 2}, {"p2", 1}}));
  EXPECT_EQ(st.sale().session().clientName(), "Cliente Um");
  EXPECT_EQ(st.sale().session().discountCents(), 333);
  EXPECT_EQ(st.sale().session().freightCents(), 500);
  EXPECT_EQ(st.sale().session().paymentMethod(), "pix");
  EXPECT_FALSE(st.sale().session().splitPayment().has_value());
  EXPECT_FALSE(st.sale().session().receiptOnly());
  ASSERT_TRUE(st.sale().session().heldSaleId().has_value());
  EXPECT_EQ(st.message(), "Venda em espera restaurada. Confira precos, estoque e tributacao antes de finalizar.");
  EXPECT_EQ(held(), 1);

  // Held again: the same row, same id and creation time.
  const std::string id = *st.sale().session().heldSaleId();
  st.sale().holdCurrentSale();
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().empty() && !st.sale().heldSaleBusy(); }));
  EXPECT_EQ(held(), 1);
  EXPECT_EQ(store().database().queryValue("SELECT id FROM suspended_sales").get<std::string>(), id);
  EXPECT_EQ(store().database().queryValue("SELECT created_at FROM suspended_sales").get<std::string>(), createdAt);

  // Resumed and finished: the row goes with the sale.
  st.sale().resumeWaitingSale();
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Vendas em espera") != nullptr; }));
  openDialog(w.get(), "Vendas em espera")->findChild<QPushButton*>("pdvHeldSaleLine")->click();
  ASSERT_TRUE(waitUntil([&] { return !st.sale().session().cart().empty() && screen(*w) && screen(*w)->loaded(); }));
  ASSERT_TRUE(waitUntil([&] { return screen(*w)->total() == 5500; }));
  screen(*w)->finalize();
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Venda #1 concluída") != nullptr; }));
  EXPECT_EQ(held(), 0);
  EXPECT_EQ(store().database().queryValue("SELECT method FROM payments").get<std::string>(), "pix");
}

TEST_F(SaleTabTest, HeldSaleRefusalsKeepTheCartAndTheRows) {
  auto w = open("admin", "segredo1");
  auto& st = w->state();
  PdvSuspendedSaleService service(store());
  // A held sale whose product is deactivated cannot be resumed; its row stays.
  service.hold({{"p3", 1}}, std::nullopt, "", 0, std::nullopt, 0, true, admin, "dinheiro", std::nullopt, {});
  store().database().run("UPDATE products SET active=0 WHERE id='p3'");
  st.sale().resumeWaitingSale();
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Vendas em espera") != nullptr; }));
  EXPECT_EQ(openDialog(w.get(), "Vendas em espera")->findChild<QLabel*>("pdvHeldSaleTitle")->text(),
            "Consumidor não identificado · R$ 5,00");
  openDialog(w.get(), "Vendas em espera")->findChild<QPushButton*>("pdvHeldSaleLine")->click();
  EXPECT_EQ(errorShown(*w, "Nao foi possivel retomar a venda"),
            "Produto indisponível: Café. A venda permanece em espera; reative o produto para retomar.");
  closeDialog(*w, "Nao foi possivel retomar a venda");
  EXPECT_TRUE(st.sale().session().cart().empty());
  EXPECT_EQ(held(), 1);
  EXPECT_FALSE(st.sale().heldSaleBusy());

  // A discount above the items: refused, the cart stays.
  screen(*w)->addProduct("p2");
  ASSERT_TRUE(waitUntil([&] { return !st.sale().session().cart().empty(); }));
  st.sale().setDiscount(5000);
  cartMenu(screen(*w), "Colocar venda em espera");
  EXPECT_EQ(errorShown(*w, "Nao foi possivel suspender a venda"), "Total inválido para suspender.");
  closeDialog(*w, "Nao foi possivel suspender a venda");
  EXPECT_EQ(cartOf(*w), (std::vector<std::pair<std::string, double>>{{"p2", 1}}));
  st.sale().setDiscount(0);

  // 50 rows: the open cart's hold is refused, so nothing is resumed and the cart stays.
  for (int i = 1; i < 50; ++i)
    service.hold({{"p1", 1}}, std::nullopt, "", 0, std::nullopt, 0, true, admin, "dinheiro", std::nullopt, {});
  screen(*w)->resumeButton()->click();
  ASSERT_TRUE(pressIn(*w, "Retomar venda em espera", "Guardar e continuar"));
  EXPECT_EQ(errorShown(*w, "Nao foi possivel suspender a venda"),
            "Limite de 50 vendas em espera atingido neste caixa.");
  closeDialog(*w, "Nao foi possivel suspender a venda");
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  EXPECT_EQ(openDialog(w.get(), "Vendas em espera"), nullptr);
  EXPECT_EQ(cartOf(*w), (std::vector<std::pair<std::string, double>>{{"p2", 1}}));
  EXPECT_EQ(held(), 50);
  // "Voltar" ends it too.
  screen(*w)->resumeButton()->click();
  ASSERT_TRUE(pressIn(*w, "Retomar venda em espera", "Voltar"));
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  EXPECT_EQ(held(), 50);
  EXPECT_FALSE(st.sale().heldSaleBusy());

  // Quote mode: holding points to the quote; resuming over its cart is refused, and the
  // screen's resume controls are off.
  st.sale().setQuotePreference(true);
  ASSERT_TRUE(waitUntil([&] { return screen(*w) && screen(*w)->fields().quoteMode; }));
  EXPECT_FALSE(screen(*w)->resumeButton()->isEnabled());
  st.sale().holdCurrentSale();
  EXPECT_EQ(st.message(), "Use Salvar orçamento para guardar este atendimento.");
  st.sale().resumeWaitingSale();
  EXPECT_EQ(errorShown(*w, "Orçamento em andamento"), "Salve o orçamento antes de retomar uma venda.");
  closeDialog(*w, "Orçamento em andamento");
  EXPECT_EQ(held(), 50);
}

// A cashier's whole cycle from the keyboard: every key goes where the focus is, as the
// scanner's do; the mouse only for the one tile click.
TEST_F(SaleTabTest, ACashierSellsAWholeCycleFromTheKeyboard) {
  auto w = open("admin", "segredo1");
  auto& st = w->state();
  auto s = [&] { return screen(*w); };
  auto read = [](const QString& code) {
    typeKeys(code);
    press(Qt::Key_Return);
  };
  auto tabTo = [&w](QWidget* target) {
    if (!focused()) w->setFocus(Qt::OtherFocusReason);  // as a click on the window's background
    for (int i = 0; i < 80 && focused() != target; ++i) press(Qt::Key_Tab);
    return focused() == target;
  };
  auto searchLive = [&] {
    return waitUntil([&] {
      windowActiveAgain(*w);
      return s() && focused() == s()->searchField();
    });
  };
  // The dialog `title` is open and has the keyboard.
  auto inDialog = [&](const QString& title) {
    return waitUntil([&] {
      QDialog* d = openDialog(w.get(), title);
      return d && focused() && focused()->window() == d;
    });
  };
  ASSERT_TRUE(searchLive());

  // A scan; a name that leaves one product, then Enter.
  read("abc123");
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p1") == 1; }));
  read("bisc");
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p2") == 1; }));
  EXPECT_TRUE(s()->searchField()->text().isEmpty());
  // Down enters the products ("b": Biscoito and Abc123's Água), Right moves, Enter adds the
  // highlighted one, Up at the top goes back to the search.
  typeKeys("b");
  ASSERT_TRUE(waitUntil([&] { return s()->countLabel()->text() == "Produtos: 2"; }));
  press(Qt::Key_Down);
  ASSERT_EQ(focused(), s()->catalogView());
  press(Qt::Key_Right);
  const std::string picked = s()->catalogView()->currentIndex().data(Qt::UserRole).toString().toStdString();
  ASSERT_EQ(s()->catalogView()->currentIndex().column(), 1);
  const double before = st.sale().session().cart().quantity(picked);
  press(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity(picked) == before + 1; }));
  press(Qt::Key_Up);
  ASSERT_EQ(focused(), s()->searchField());
  press(Qt::Key_A, Qt::ControlModifier);
  press(Qt::Key_Backspace);

  // Tab reaches the cart's lines; arrows choose; Enter changes the quantity.
  ASSERT_TRUE(tabTo(s()->cartView()));
  for (int i = 0; i < 5 && s()->currentCartLine() != "p2"; ++i) press(Qt::Key_Down);
  ASSERT_EQ(s()->currentCartLine(), "p2");
  press(Qt::Key_Return);
  ASSERT_TRUE(inDialog("Alterar quantidade"));
  press(Qt::Key_A, Qt::ControlModifier);
  read("3");
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p2") == 3; }));
  ASSERT_TRUE(searchLive());
  // Delete removes a line through the removal prompt.
  ASSERT_TRUE(tabTo(s()->cartView()));
  for (int i = 0; i < 5 && s()->currentCartLine() != "p1"; ++i) press(Qt::Key_Up);
  ASSERT_EQ(s()->currentCartLine(), "p1");
  press(Qt::Key_Delete);
  ASSERT_TRUE(inDialog("Justificar retirada do item"));
  read("Cliente desistiu");
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p1") == 0; }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM pdv_item_removal_audit WHERE product_id='p1'"), 1);
  ASSERT_TRUE(searchLive());

  // F4: a discount of 10,00.
  press(Qt::Key_F4);
  ASSERT_TRUE(inDialog("Desconto na venda"));
  press(Qt::Key_A, Qt::ControlModifier);
  read("10,00");
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().discountCents() == 1000; }));
  ASSERT_TRUE(searchLive());
  const int64_t firstTotal = s()->total();
  ASSERT_EQ(firstTotal, 3 * 3333 - 1000);
  // F3: the payment split in cash and PIX, 30,00 of change; then Tab and Space take it off.
  press(Qt::Key_F3);
  ASSERT_TRUE(inDialog("Dividir pagamento"));
  auto* split = static_cast<sale_ui::PdvSplitPaymentDialog*>(openDialog(w.get(), "Dividir pagamento"));
  ASSERT_EQ(focused(), split->field("dinheiro"));
  typeKeys("50,00");
  press(Qt::Key_Tab);
  ASSERT_EQ(focused(), split->field("pix"));
  read("69,99");
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().splitPayment().has_value(); }));
  EXPECT_EQ(st.sale().session().splitPayment()->changeCents(), 3000);
  ASSERT_TRUE(searchLive());
  ASSERT_TRUE(tabTo(s()->findChild<QPushButton*>("pdvRemoveSplit")));
  press(Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return !st.sale().session().splitPayment().has_value(); }));
  // F5, the cash received, the change; F8 finishes.
  press(Qt::Key_F5);
  ASSERT_EQ(focused(), s()->receivedField());
  typeKeys("200,00");
  EXPECT_EQ(s()->changeLabel()->text(), "R$ 110,01");
  press(Qt::Key_F8);
  ASSERT_TRUE(inDialog("Venda #1 concluída"));
  EXPECT_EQ(store().database().queryValue("SELECT total_cents FROM sales WHERE number=1").get<int64_t>(), firstTotal);
  // Nothing typed for it stays: the received amount follows the (empty) cart again.
  EXPECT_EQ(s()->receivedField()->text(), "R$ 0,00");
  press(Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return !s()->finalizing(); }));
  ASSERT_TRUE(searchLive());

  // A next, larger sale with nothing typed in "Valor recebido" finishes.
  for (int i = 0; i < 7; ++i) read("B-2");
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p2") == 7; }));
  ASSERT_GT(s()->total(), 20000);
  QTest::qWait(20);  // the last read code's frame: F8 before it waits for the codes
  press(Qt::Key_F8);
  ASSERT_TRUE(inDialog("Venda #2 concluída")) << st.message().toStdString();
  EXPECT_NE(st.message(), "Valor recebido insuficiente para a venda.");
  EXPECT_EQ(store().database().queryValue("SELECT total_cents FROM sales WHERE number=2").get<int64_t>(), 7 * 3333);
  press(Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return !s()->finalizing(); }));
  ASSERT_TRUE(searchLive());

  // Held from the cart menu (Tab, Space, Down, Enter), resumed from its button, then a scan.
  read("abc123");
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p1") == 1; }));
  ASSERT_TRUE(tabTo(s()->cartMenuButton()));
  QTimer::singleShot(50, [] {
    if (QWidget* menu = QApplication::activePopupWidget()) {
      QTest::keyClick(menu, Qt::Key_Down);
      QTest::keyClick(menu, Qt::Key_Return);
    }
  });
  press(Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().empty() && !st.sale().heldSaleBusy() && held() == 1; }));
  ASSERT_TRUE(searchLive());
  ASSERT_TRUE(tabTo(s()->resumeButton()));
  press(Qt::Key_Space);
  ASSERT_TRUE(inDialog("Vendas em espera"));
  press(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p1") == 1 && s() && s()->loaded(); }));
  ASSERT_TRUE(searchLive());
  read("B-2");
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p2") == 1; }));
  // A tile clicked with the mouse, then a scan: it lands.
  QTableView* grid = s()->catalogView();
  QModelIndex tile;
  for (int r = 0; r < grid->model()->rowCount() && !tile.isValid(); ++r)
    for (int c = 0; c < grid->model()->columnCount(); ++c)
      if (grid->model()->index(r, c).data(Qt::UserRole).toString() == "p1") tile = grid->model()->index(r, c);
  ASSERT_TRUE(tile.isValid());
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(tile).center());
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p1") == 2; }));
  ASSERT_TRUE(searchLive());
  read("B-2");
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p2") == 2; }));

  // Finished, and its receipt printed (Enter on the focused "Imprimir recibo") to a PDF
  // printer.
  const std::string pdf = (appData.path() / "recibo.pdf").string();  // a file of the test's own
  PdvQtPrintPort toPdf(w.get(), [&pdf](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    return true;
  });
  printer = &toPdf;
  QTest::qWait(20);
  press(Qt::Key_F8);
  ASSERT_TRUE(inDialog("Venda #3 concluída"));
  press(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(pdf) && !s()->finalizing(); }));
  EXPECT_EQ(held(), 0);  // the resumed sale's row went with it
  const std::string bytes = testkit::readFile(pdf);
  EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
  // A roll page: 58 or 80 mm wide.
  const size_t box = bytes.find("/MediaBox [ 0 0 ");
  ASSERT_NE(box, std::string::npos);
  double width = 0;
  std::from_chars(bytes.data() + box + 16, bytes.data() + bytes.size(), width);
  EXPECT_TRUE(std::abs(width - 80 * 72 / 25.4) < 0.1 || std::abs(width - 58 * 72 / 25.4) < 0.1) << width;
  printer = nullptr;
  ASSERT_TRUE(searchLive());

  // Alt+6, the classic list, sale #1's cancel button; Enter in the valid reason confirms.
  const double stockBefore = store().database().queryValue("SELECT stock FROM products WHERE id='p2'").get<double>();
  press(Qt::Key_6, Qt::AltModifier);
  ASSERT_TRUE(waitUntil([&] { return st.tab() == 5 && w->page(); }));
  auto* toggle = w->page()->findChild<QToolButton*>("pdvLegacyToggle");
  ASSERT_TRUE(toggle && tabTo(toggle));
  press(Qt::Key_Space);
  const std::string first = store().database().queryValue("SELECT id FROM sales WHERE number=1").get<std::string>();
  QToolButton* cancel = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (QWidget* l : w->page()->findChildren<QWidget*>("pdvLegacySale"))
      if (l->property("saleId").toString().toStdString() == first && l->isVisible())
        cancel = l->findChild<QToolButton*>("pdvLegacyCancel");
    return cancel != nullptr;
  }));
  ASSERT_TRUE(tabTo(cancel));
  press(Qt::Key_Space);
  ASSERT_TRUE(inDialog("Cancelar venda #1?"));
  ASSERT_EQ(focused()->objectName(), "pdvCancelReason");
  press(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] {
    return store().database().queryValue("SELECT status FROM sales WHERE number=1").get<std::string>() == "cancelada";
  }));
  EXPECT_DOUBLE_EQ(store().database().queryValue("SELECT stock FROM products WHERE id='p2'").get<double>(),
                   stockBefore + 3);
}

// Background work that never ends (ERP jobs waiting on a silent peer, imports) holds every
// thread of the background lane and more wait behind it: sales are read, recorded and
// shown as ever, two in a row (the screen reloads its catalogue after the first).
TEST_F(SaleTabTest, SalesRecordWhileEveryBackgroundThreadIsHeld) {
  auto w = open("admin", "segredo1");
  auto& st = w->state();
  auto s = [&] { return screen(*w); };

  background_testing::BackgroundLaneHold hold(3);
  ASSERT_TRUE(waitUntil([&] { return hold.holding(); }));

  for (int n = 1; n <= 2; ++n) {
    ASSERT_TRUE(waitUntil([&] {
      windowActiveAgain(*w);
      return s() && s()->loaded() && !s()->finalizing() && focused() == s()->searchField();
    }));
    typeKeys("abc123");
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p1") == 1; }));
    // F8 until the finish starts: until the read's last frame has passed it answers
    // "Aguarde a inclusão dos produtos lidos.".
    const QString title = QString("Venda #%1 concluída").arg(n);
    ASSERT_TRUE(waitUntil([&] {
      if (!openDialog(w.get(), title) && !s()->finalizing()) press(Qt::Key_F8);
      return openDialog(w.get(), title) != nullptr;
    })) << st.message().toStdString();
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE number=" + std::to_string(n)), 1);
    openDialog(w.get(), title)->reject();
  }
  // All that while the background lane stayed held.
  EXPECT_TRUE(hold.holding());
  hold.release();
  ASSERT_TRUE(waitUntil([&] { return hold.allEnded(); }));
}

// Each action that used to leave the focus outside the search field: the next code read
// is added all the same.
TEST_F(SaleTabTest, AfterEveryActionTheNextReadCodeIsAdded) {
  auto w = open("admin", "segredo1");
  auto& st = w->state();
  auto s = [&] { return screen(*w); };
  auto clickMenu = [](QToolButton* button, const QString& entry) {
    QTimer::singleShot(50, [entry] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      for (QAction* a : menu->actions())
        if (a->text() == entry) QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
    });
    QTest::mouseClick(button, Qt::LeftButton);
  };
  struct Case {
    const char* action;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"a product tile clicked",
       [&] {
         QTableView* grid = s()->catalogView();
         QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, 0)).center());
         QTest::qWait(20);
       }},
      {"the quantity dialog",
       [&] {
         QTest::mouseClick(s()->cartView()->viewport(), Qt::LeftButton, {}, s()->cartButtonRect("p1", 2).center());
         ASSERT_TRUE(answer(*w, "Alterar quantidade", {"4"}, "Aplicar"));
         ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p1") == 4; }));
       }},
      {"the remove button",
       [&] {
         QTest::mouseClick(s()->cartView()->viewport(), Qt::LeftButton, {}, s()->cartButtonRect("p1", 0).center());
         ASSERT_TRUE(answer(*w, "Justificar retirada do item", {"Cliente desistiu"}, "Registrar retirada"));
         ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p1") == 0; }));
       }},
      {"the document type chosen", [&] { clickMenu(s()->operationSelector(), "Venda com NFC-e"); }},
      {"a payment button", [&] { QTest::mouseClick(s()->paymentButton("pix"), Qt::LeftButton); }},
      {"a dialog closed",
       [&] {
         QTest::mouseClick(s()->tile("F4"), Qt::LeftButton);
         ASSERT_TRUE(answer(*w, "Desconto na venda", {}, "Cancelar"));
       }},
      {"the sale held from the menu",
       [&] {
         clickMenu(s()->cartMenuButton(), "Colocar venda em espera");
         ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().empty() && !st.sale().heldSaleBusy(); }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    if (st.sale().session().cart().quantity("p1") == 0) s()->addProduct("p1");
    ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p1") > 0; }));
    c.run();
    if (::testing::Test::HasFatalFailure()) return;
    QTest::qWait(20);
    windowActiveAgain(*w);
    const double before = st.sale().session().cart().quantity("p2");
    typeKeys("B-2");
    press(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p2") == before + 1; }));
    // The sale's keys answer too.
    press(Qt::Key_F4);
    EXPECT_TRUE(waitUntil([&] { return openDialog(w.get(), "Desconto na venda") != nullptr; }));
    closeDialog(*w, "Desconto na venda");
  }
}

// A person types with pauses; a scanner types its code and Enter with none. Text left in
// the search field (a name typed to find a tile, a code that matched nothing) never
// swallows the next read code, and a code that names nothing is said at once.
TEST_F(SaleTabTest, TextLeftInTheSearchNeverSwallowsAReadCode) {
  store().database().run("INSERT INTO products(id, sku, name, barcode, price_cents, stock) VALUES (?,?,?,?,?,?)",
                         {"p6", "SAB-1", "Sabonete neutro", "7891000200109", 450, 10});
  store().database().run("UPDATE products SET barcode='7891000100103' WHERE id='p2'");
  auto w = open("admin", "segredo1");
  auto& st = w->state();
  PdvSaleScreen* s = screen(*w);
  int sounds = 0;
  s->notFoundSound = [&] { ++sounds; };
  auto byHand = [&](const QString& text) {
    for (QChar c : text) {
      clock->advance(std::chrono::milliseconds(180));
      typeKeys(QString(c));
    }
  };
  auto byScanner = [&](const QString& code) {
    clock->advance(std::chrono::milliseconds(600));
    typeKeys(code);
    press(Qt::Key_Return);
  };
  auto searchLive = [&] {
    return waitUntil([&] {
      windowActiveAgain(*w);
      return focused() == s->searchField();
    });
  };
  auto soldItems = [&](int number) {
    return count("SELECT COUNT(*) FROM sale_items i JOIN sales s ON s.id=i.sale_id WHERE s.number=" +
                 std::to_string(number));
  };
  auto finish = [&](int number) {
    QTest::qWait(20);  // the last read code's frame
    press(Qt::Key_F8);
    const QString title = QString("Venda #%1 concluída").arg(number);
    if (!waitUntil([&] { return openDialog(w.get(), title) != nullptr; })) return false;
    closeDialog(*w, title);
    return waitUntil([&] { return !s->finalizing(); }) && searchLive();
  };
  ASSERT_TRUE(searchLive());

  // "sabo", a click on its tile, a read code, F8: both are sold.
  byHand("sabo");
  ASSERT_TRUE(waitUntil([&] { return s->countLabel()->text() == "Produtos: 1"; }));
  QTableView* grid = s->catalogView();
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, 0)).center());
  EXPECT_TRUE(s->searchField()->text().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p6") == 1; }));
  ASSERT_TRUE(searchLive());
  byScanner("7891000100103");
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p2") == 1; }));
  ASSERT_TRUE(finish(1));
  EXPECT_EQ(soldItems(1), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items WHERE product_id IN ('p2','p6')"), 2);
  EXPECT_EQ(sounds, 0);

  // A name that leaves two products, then Enter: said at once; the name stays, filtering,
  // selected.
  byHand("ne");  // Sabonete neutro, Água mineral
  press(Qt::Key_Return);
  EXPECT_EQ(sounds, 1);
  EXPECT_EQ(st.message(), "Produto não encontrado: ne");
  EXPECT_EQ(s->searchField()->text(), "ne");
  EXPECT_EQ(s->searchField()->selectedText(), "ne");
  EXPECT_EQ(s->countLabel()->text(), "Produtos: 2");
  // Even typed after the name (the selection given up), a read code is found on its own.
  press(Qt::Key_End);
  byScanner("7891000100103");
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p2") == 1; }));
  EXPECT_TRUE(s->searchField()->text().isEmpty());
  // An unknown code read after a name, then a known one: the known one is sold and the
  // unknown one named.
  byHand("ne");
  byScanner("0000000000000");
  EXPECT_EQ(sounds, 2);
  EXPECT_EQ(st.message(), "Produto não encontrado: 0000000000000");
  EXPECT_EQ(s->searchField()->selectedText(), "ne0000000000000");
  byScanner("abc123");
  ASSERT_TRUE(waitUntil([&] { return st.sale().session().cart().quantity("p1") == 1; }));
  EXPECT_EQ(st.message(), "Produto não encontrado: 0000000000000");
  EXPECT_TRUE(s->searchField()->text().isEmpty());
  ASSERT_TRUE(finish(2));
  EXPECT_EQ(soldItems(2), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items i JOIN sales s ON s.id=i.sale_id WHERE s.number=2 AND "
                  "i.product_id IN ('p1','p2')"),
            2);
}

// "Esc  Limpar busca": with items in the cart, Esc (the key or its tile) clears a search
// held and asks nothing; with the search empty it offers to abandon the sale.
TEST_F(SaleTabTest, EscapeClearsTheSearchBeforeOfferingToAbandon) {
  auto w = open("admin", "segredo1");
  auto& st = w->state();
  PdvSaleScreen* s = screen(*w);
  s->addProduct("p1");
  ASSERT_TRUE(waitUntil([&] { return !st.sale().session().cart().empty(); }));
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"the key", [] { press(Qt::Key_Escape); }},
      {"the tile", [&] { QTest::mouseClick(s->tile("Esc"), Qt::LeftButton); }},
  };
  for (const auto& [way, escape] : ways) {
    SCOPED_TRACE(way);
    s->searchField()->setFocus();
    typeKeys("bisc");
    ASSERT_TRUE(waitUntil([&] { return s->countLabel()->text() == "Produtos: 1"; }));
    escape();
    QTest::qWait(50);
    EXPECT_TRUE(s->searchField()->text().isEmpty());
    EXPECT_EQ(s->countLabel()->text(), "Produtos: 5");
    EXPECT_EQ(openDialog(w.get(), "Abandonar venda?"), nullptr);
    EXPECT_EQ(focused(), s->searchField());
    EXPECT_EQ(st.sale().session().cart().quantity("p1"), 1);
  }
  press(Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Abandonar venda?") != nullptr; }));
  closeDialog(*w, "Abandonar venda?");
  EXPECT_EQ(st.sale().session().cart().quantity("p1"), 1);
}

// A question that discards or abandons starts on its safe answer: Enter keeps the sale.
TEST_F(SaleTabTest, AbandonAndClearQuestionsStartOnTheSafeButton) {
  auto w = open("admin", "segredo1");
  auto& st = w->state();
  screen(*w)->addProduct("p1");
  ASSERT_TRUE(waitUntil([&] { return !st.sale().session().cart().empty(); }));
  for (const auto& [key, title] :
       std::vector<std::pair<QKeySequence, QString>>{{QKeySequence(Qt::Key_Escape), "Abandonar venda?"},
                                                     {QKeySequence(Qt::CTRL | Qt::Key_L), "Limpar carrinho?"}}) {
    SCOPED_TRACE(title.toStdString());
    QTest::keySequence(focused(), key);
    ASSERT_TRUE(waitUntil([&] {
      QDialog* d = openDialog(w.get(), title);
      return d && focused() && focused()->window() == d;
    }));
    auto* safe = qobject_cast<QPushButton*>(focused());
    ASSERT_TRUE(safe);
    EXPECT_TRUE(safe->text() == "Continuar vendendo" || safe->text() == "Voltar") << safe->text().toStdString();
    EXPECT_TRUE(safe->isDefault());
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), title) == nullptr; }));
    ASSERT_TRUE(testkit::waitForBackgroundIdle());
    EXPECT_EQ(st.sale().session().cart().quantity("p1"), 1);
    EXPECT_EQ(st.tab(), 4);
    ASSERT_TRUE(waitUntil([&] {
      windowActiveAgain(*w);
      return focused() == screen(*w)->searchField();
    }));
  }
}
