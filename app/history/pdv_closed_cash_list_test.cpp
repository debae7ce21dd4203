// The closed cash list and the item removal audit in a window of their own: who sees the
// correction, the correction dialog (accepted, refused by the store, its fields in the
// stored order), the products-sold print and the removals.
#include "app/history/pdv_closed_cash_list.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "app/history/history_testing.h"
#include "app/shell/shell_testing.h"
#include "app/ui/page_testing.h"
#include "app/store/operator_store.h"
#include "testkit/ui_testing.h"

using namespace velmora;
using namespace velmora::ui;
using velmora::testkit::buttonByText;
using velmora::testkit::waitUntil;

namespace {

// The fixture holds two closed sessions of the administrator. c1 has counted pix 500 and dinheiro
// 1000 cents and a -200 difference on dinheiro. c0 has empty details and an empty difference, and
// shows as the second row. One sale of p1 is in c1, for the products print.
class ClosedCashListTest : public shell_testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(store_testing::kWindowCnpj);
    // value() fails the setup if the administrator's login is refused.
    admin = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    store().database().run(
        "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents, closed_at, closing_cents, "
        "close_details_json, close_difference_json) VALUES "
        "('c1', ?, '2025-02-28T11:00:00.000Z', 0, '2025-02-28T21:00:00.000Z', 1000, "
        "'{\"pix\":500,\"dinheiro\":1000}', '{\"pix\":0,\"dinheiro\":-200}'), "
        "('c0', ?, '2025-02-27T11:00:00.000Z', 0, '2025-02-27T21:00:00.000Z', 0, '', '')",
        {admin, admin});
    store().database().run("INSERT INTO products(id, sku, name, price_cents, stock) VALUES ('p1', 'p1', 'Arroz', 1500, 3)");
    history_testing::SaleSpec s;
    s.number = 1;
    s.operatorId = admin;
    s.cashId = "c1";
    history_testing::insertSale(store().database(), s);
    // Prints go to `sink`, so a test can read their PDF bytes.
    printer = &sink;
  }
  void open(std::optional<std::string> adminId) {
    // The change callback only counts calls, so a test can tell a stored correction from a refused
    // one.
    list = new ClosedCashList(context, services, std::move(adminId), [this] { ++changed; });
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(list);
    // Error boxes and dialogs open over the test window.
    context.setDialogOwner(&window);
    window.resize(1100, 700);
    window.show();
    // The table exists only once the read has finished and the builder has run.
    ASSERT_TRUE(waitUntil([&] { return list->findChild<QTableView*>("pdvClosedCashTable") != nullptr; }));
  }
  QDialog* dialogNamed(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == name && w->isVisible()) return qobject_cast<QDialog*>(w);
    return nullptr;
  }

  // A label of a visible window shows `text`.
  static bool shown(const QString& text) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible())
        for (QLabel* l : w->findChildren<QLabel*>())
          if (l->text() == text) return true;
    return false;
  }

  // The item removal audit, signed in as the administrator, in the window: one removal of
  // `product` from 3 down to `after` for `reason`. Its table once read (nullptr if never).
  QTableView* showRemoval(const std::string& product, double after, const std::string& reason) {
    store().database().run(
        "INSERT INTO pdv_item_removal_audit(id, cash_id, operator_id, product_id, qty_before, qty_after, reason, "
        "occurred_at) VALUES ('r1', 'c1', ?, ?, 3, ?, ?, '2025-03-01T12:00:00.000Z')",
        {admin, product, after, reason});
    signedIn = std::make_unique<TestPageContext>(admin, std::set<std::string>{"sales.history"});
    auto* report = new PdvItemRemovalReport(*signedIn, services);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(report);
    window.show();
    // A removal that never shows its table gives nullptr instead of hanging the test.
    if (!waitUntil([&] { return report->findChild<QTableView*>("pdvItemRemovalTable") != nullptr; })) return nullptr;
    return report->findChild<QTableView*>("pdvItemRemovalTable");
  }

  // An 80 mm roll page, the format the thermal print targets.
  PdvPrintSink sink{pdf::PageFormat{pdf::mm(80), pdf::mm(260), 0, 0, 0, 0}};
  TestPageContext context{"op", {"sales.history"}};
  std::unique_ptr<TestPageContext> signedIn;  // the audit's page context, outliving the window's children
  QWidget window;
  ClosedCashList* list = nullptr;
  std::string admin;
  int changed = 0;
};

TEST_F(ClosedCashListTest, OnlyAnAdministratorSeesTheCorrection) {
  open(std::nullopt);
  EXPECT_TRUE(list->findChildren<QPushButton*>("pdvClosedCashCorrect").empty());
  // Print buttons show for everyone, one per closing, for both c1 and c0.
  EXPECT_EQ(list->findChildren<QPushButton*>("pdvClosedCashPrint").size(), 2);
  auto* view = list->findChild<QTableView*>("pdvClosedCashTable");
  // 21:00Z is shown as 18:00:00 in Brasília, and -200 cents as R$ -2,00.
  EXPECT_EQ(view->model()->index(0, 0).data().toString(),
            QStringLiteral("Fechamento: 28/02/2025 18:00:00\nOperador: Ana Admin  |  Diferença: R$ -2,00"));
  // c0's empty difference reads as "Não informada".
  EXPECT_EQ(view->model()->index(1, 0).data().toString().section('\n', 1),
            QStringLiteral("Operador: Ana Admin  |  Diferença: Não informada"));
  // The first row is c1; its products print must reach the sink as one PDF.
  list->findChildren<QPushButton*>("pdvClosedCashProducts").at(0)->click();
  ASSERT_TRUE(waitUntil([&] { return sink.printed().size() == 1; }));
  EXPECT_NE(history_testing::pdfWords(sink.printed()[0].bytes).find("PRODUTOS VENDIDOS NO CAIXA"), std::string::npos);
}

TEST_F(ClosedCashListTest, AnAdministratorsCorrectionThroughTheDialog) {
  open(admin);
  ASSERT_EQ(list->findChildren<QPushButton*>("pdvClosedCashCorrect").size(), 2);
  // A closing whose amounts were never recorded opens no dialog.
  list->findChildren<QPushButton*>("pdvClosedCashCorrect").at(1)->click();
  // c0's empty close details give no counted amounts, so correct() returns before building a
  // dialog.
  EXPECT_FALSE(dialogNamed("pdvCashCorrectionDialog"));

  list->findChildren<QPushButton*>("pdvClosedCashCorrect").at(0)->click();
  QDialog* dialog = dialogNamed("pdvCashCorrectionDialog");
  ASSERT_TRUE(dialog);
  // The fields in the stored key order, filled in reais.
  auto* pix = dialog->findChild<QLineEdit*>("pdvCashCorrection_pix");
  auto* cash = dialog->findChild<QLineEdit*>("pdvCashCorrection_dinheiro");
  ASSERT_TRUE(pix && cash);
  EXPECT_EQ(pix->text(), QStringLiteral("5,00"));
  EXPECT_EQ(cash->text(), QStringLiteral("10,00"));
  // pix sits above dinheiro, matching their order in the stored JSON.
  EXPECT_LT(pix->mapTo(dialog, QPoint()).y(), cash->mapTo(dialog, QPoint()).y());
  EXPECT_EQ(dialog->findChild<QLineEdit*>("pdvCashCorrectionReason")->maxLength(), 250);
  cash->setText(QStringLiteral("12,5"));
  // A 4-character reason passes the field but is refused by the store. The error box appears,
  // nothing is written and `changed` stays 0.
  dialog->findChild<QLineEdit*>("pdvCashCorrectionReason")->setText(QStringLiteral("abcd"));
  buttonByText(dialog, QStringLiteral("Corrigir e auditar"))->click();
  ASSERT_TRUE(waitUntil([&] {
    return shown(QStringLiteral("Correcao rejeitada")) &&
           shown(QStringLiteral("Informe valores validos e motivo de 5 a 250 caracteres."));
  }));
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM pdv_cash_corrections"), 0);
  EXPECT_EQ(changed, 0);

  // The confirm closed the dialog, so the correction starts again from the list.
  list->findChildren<QPushButton*>("pdvClosedCashCorrect").at(0)->click();
  dialog = dialogNamed("pdvCashCorrectionDialog");
  ASSERT_TRUE(dialog);
  dialog->findChild<QLineEdit*>("pdvCashCorrection_dinheiro")->setText(QStringLiteral("12,5"));
  dialog->findChild<QLineEdit*>("pdvCashCorrectionReason")->setText(QStringLiteral("Recontagem do cofre"));
  buttonByText(dialog, QStringLiteral("Corrigir e auditar"))->click();
  ASSERT_TRUE(waitUntil([&] { return changed == 1; }));
  // "12,5" is 1250 cents. The dinheiro difference moves by +250, from -200 to 50, and pix stays 0.
  EXPECT_EQ(store().database().queryValue("SELECT closing_cents FROM cash_sessions WHERE id='c1'"), 1250);
  EXPECT_EQ(store().database().queryValue("SELECT close_difference_json FROM cash_sessions WHERE id='c1'"),
            R"({"pix":0,"dinheiro":50})");
}

TEST_F(ClosedCashListTest, TheItemRemovalAudit) {
  // "gone" matches no product row, so the row shows the id itself. A removal from 3 to 0 reads
  // "Retirado: 3.000", and 12:00Z shows as 09:00:00.
  QTableView* view = showRemoval("gone", 0, "Troca");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->model()->index(0, 0).data().toString(),
            QStringLiteral("gone - Retirado: 3.000\n01/03/2025 09:00:00 | Ana Admin | Motivo: Troca"));
  // Column 1 shows the quantity before and after the removal.
  EXPECT_EQ(view->model()->index(0, 1).data().toString(), QStringLiteral("3.0 -> 0.0"));
}

// A removal's row holds its two lines at the width the page gives it, not at the width
// the table had before it was laid out (where each word took a line of its own).
TEST_F(ClosedCashListTest, AnItemRemovalRowIsTwoLinesTallAtThePagesWidth) {
  window.resize(1100, 700);
  QTableView* view = showRemoval("p1", 1, "Cliente desistiu do produto na hora de pagar");
  ASSERT_NE(view, nullptr);
  // The upper bound is two text lines plus 16 px of padding.
  const int twoLines = 2 * view->fontMetrics().lineSpacing() + 16;
  for (int width : {1100, 800, 1300}) {
    SCOPED_TRACE(width);
    window.resize(width, 700);
    // Measuring waits until the viewport has followed the window's new width; otherwise the old
    // width would decide the row height.
    ASSERT_TRUE(waitUntil([&] { return view->viewport()->width() > width - 200; }));
    QApplication::processEvents();
    EXPECT_LE(view->rowHeight(0), twoLines);
    EXPECT_GE(view->rowHeight(0), 2 * view->fontMetrics().lineSpacing());
    // The view must be no taller than its single row plus 8 px, so it holds no empty space below
    // the row.
    EXPECT_LE(view->height(), view->rowHeight(0) + 8);
  }
}

}  // namespace
