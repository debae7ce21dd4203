// The official orders page against the fake ERP: a load and its cards, the detail dialog,
// a failed first load with its hint, and the WhatsApp share that downloads again first
// (an order deleted meanwhile is not sent; one still there reaches the send dialog).
#include "app/quotes/pdv_erp_orders_page.h"

#include <gtest/gtest.h>

#include <QListView>
#include <QStackedWidget>

#include "app/erp/whatsapp_testing.h"
#include "app/quotes/pdv_erp_orders_model.h"
#include "app/ui/pdv_feedback.h"

namespace velmora {
namespace {

using testkit::waitUntil;
// The orders download path the fake records. Counting requests to it shows how many downloads ran.
constexpr const char* kOrdersPath = "/api/gestao/sorvane/v1/pedidos";

// An order in the ERP's own shape, with amounts in reais and one line of quantity 1.5. The store
// turns it into the cached record with cents.
Json erpOrder(const std::string& id, double total) {
  return Json{{"id", id},
              {"code", "P-" + id},
              {"status", "aberto"},
              {"issue_date", "2025-03-05"},
              {"total", total},
              {"items", Json::array({{{"id", "L1"},
                                      {"description", "Café torrado"},
                                      {"quantity", 1.5},
                                      {"unit_value", total / 1.5},
                                      {"discount", 0},
                                      {"total", total}}})}};
}

class ErpOrdersPageTest : public whatsapp_testing::WhatsappScreenTest {
 protected:
  // Showing the page starts the first load through `showEvent`, and the helper waits until that
  // load is no longer busy.
  PdvErpOrdersPage* show() {
    auto* page = new PdvErpOrdersPage(services, screen.get());
    page->resize(900, 700);
    page->show();
    EXPECT_TRUE(waitUntil([&] { return !page->busy(); }, 60000));
    return page;
  }
  static QString label(QWidget* page, const char* name) { return page->findChild<QLabel*>(name)->text(); }
  // The stack's current widget tells whether the empty label or the card list is on screen.
  static QWidget* listShown(PdvErpOrdersPage* page) {
    return page->findChild<QStackedWidget*>("erp_orders_list_area")->currentWidget();
  }
};

TEST_F(ErpOrdersPageTest, AFailedFirstLoadShowsTheFailureAndTheHint) {
  Json scenario = erp_testing::linkScenario();
  // The scenario's override makes the orders download fail, so the first load ends with the
  // refusal message checked below.
  scenario["orders"] = {{"items", {erpOrder("PEDERP_000001", 10)}}, {"overrides", {{"1", {{"contract", "outro"}}}}}};
  link(scenario);
  PdvErpOrdersPage* page = show();
  EXPECT_EQ(page->message(), "Falha: Resposta de pedidos ERP inválida.");
  EXPECT_EQ(label(page, "erp_orders_message"), "Falha: Resposta de pedidos ERP inválida.");
  EXPECT_EQ(listShown(page)->objectName(), "erp_orders_empty");
  EXPECT_EQ(label(page, "erp_orders_empty"),
            "Não foi possível consultar os pedidos no ERP. Confira a mensagem acima e tente Buscar no ERP.");
  // A failed load never sets the tenant, so the tenant label stays hidden.
  EXPECT_FALSE(page->tenant().has_value());
  EXPECT_TRUE(page->findChild<QLabel*>("erp_orders_tenant")->isHidden());
}

TEST_F(ErpOrdersPageTest, WithoutALinkNothingIsAsked) {
  // The fake runs without a link. The load throws before creating any request, so the journal
  // stays empty.
  startFake(erp_testing::linkScenario());
  PdvErpOrdersPage* page = show();
  EXPECT_EQ(page->message(), "Falha: Vincule o terminal ao ERP primeiro.");
  EXPECT_TRUE(fake->journal().empty());
}

TEST_F(ErpOrdersPageTest, LoadDetailAndTheShareOfADeletedOrder) {
  Json scenario = erp_testing::linkScenario();
  // First download: both orders; every later one: only the second.
  scenario["orders"] = {{"snapshots", Json::array({{{"items", {erpOrder("PEDERP_000001", 1234.56),
                                                               erpOrder("PEDERP_000002", 0)}}},
                                                   {{"items", {erpOrder("PEDERP_000002", 0)}}}})}};
  link(scenario);
  // The first snapshot is served here, with both orders.
  PdvErpOrdersPage* page = show();
  EXPECT_EQ(page->message(), "Consulta ERP concluída: 2 pedidos. Nenhuma venda local foi criada.");
  EXPECT_EQ(label(page, "erp_orders_tenant"), "Empresa vinculada: EMPRESA_01");
  ASSERT_EQ(page->model().rowCount(), 2);
  EXPECT_EQ(listShown(page)->objectName(), "erp_orders_list");
  // Codes are listed in descending order, so "P-PEDERP_000002" is row 0 and "P-PEDERP_000001" is
  // row 1. Its 1234.56 becomes 123456 cents, shown as "R$ 1234,56".
  EXPECT_EQ(page->model().data(page->model().index(1), PdvErpOrdersModel::TotalRole).toString(), "R$ 1234,56");

  // Enter on a card opens its detail.
  auto* list = page->findChild<QListView*>("erp_orders_list");
  list->setFocus();
  list->setCurrentIndex(page->model().index(1));
  // Enter on the current index emits `activated`, which opens the detail dialog.
  QTest::keyClick(list, Qt::Key_Return);
  QDialog* detail = shell_testing::openDialog(page, "Pedido P-PEDERP_000001");
  ASSERT_NE(detail, nullptr);
  QStringList texts;
  for (QLabel* l : detail->findChildren<QLabel*>()) texts << l->text();
  for (const char* expected : {"Status ERP: aberto", "Total: R$ 1234,56", "Itens oficiais do pedido:", "Café torrado",
                               "Quantidade: 1.5"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected << texts.join('|').toStdString();

  // The order left the ERP meanwhile: the share downloads again and sends nothing.
  QTest::mouseClick(testkit::buttonByText(detail, "WhatsApp pedido (não fiscal)"), Qt::LeftButton);
  // Waits for the page flag and for the background work, so the snack bar is in place before it is
  // checked.
  ASSERT_TRUE(waitUntil([&] { return !page->busy() && testkit::waitForBackgroundIdle(); }, 60000));
  ASSERT_NE(ui::pdvSnackBar(page), nullptr);
  EXPECT_EQ(ui::pdvSnackBar(page)->text(), "WhatsApp do pedido não enviado: Pedido alterado ou removido no ERP.");
  // Two downloads: the first load and the share's fresh one. The second serves only PEDERP_000002,
  // so the match count is 0.
  EXPECT_EQ(requests(kOrdersPath).size(), 2u);
  EXPECT_TRUE(requests("/api/gestao/whatsapp/enviar-documento").empty());
  // The list stays as the last load showed it.
  EXPECT_EQ(page->model().rowCount(), 2);

  // An order still there reaches the send dialog, named after its code.
  page->share(*page->model().at(0));
  QDialog* send = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    return (send = shell_testing::openDialog(page, QString::fromUtf8("WhatsApp — Pedido comercial do ERP #P-PEDERP_000002"))) != nullptr;
  }, 60000));
  send->reject();
}

// Fields the document does not use ("nature", "discount_cents", "unit") are dropped, and the
// string line is skipped without an error.
TEST(ErpOrderDocument, TheRecordTheSharedPdfIsMadeOf) {
  const Json order{{"id", "PEDERP_000001"}, {"code", "P-1"}, {"status", "aberto"}, {"date", "2025-03-05"},
                   {"total_cents", 1500}, {"nature", "venda"},
                   {"items", Json::array({{{"description", "Café"}, {"quantity", 1.5}, {"unit_cents", 1000},
                                           {"discount_cents", 0}, {"total_cents", 1500}, {"unit", "UN"}},
                                          "não é item"})}};
  EXPECT_EQ(PdvErpOrdersPage::documentRecord(order),
            (Json{{"id", "PEDERP_000001"}, {"code", "P-1"}, {"total_cents", 1500}, {"date", "2025-03-05"},
                  {"client_name", "Cliente do pedido ERP"}, {"client_document", ""}, {"erp_status", "aberto"},
                  {"items", Json::array({{{"name", "Café"}, {"quantity", 1.5}, {"unit_cents", 1000},
                                          {"total_cents", 1500}}})}}));
}

}  // namespace
}  // namespace velmora
