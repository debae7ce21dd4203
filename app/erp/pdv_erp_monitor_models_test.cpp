// The ERP monitor's till and sale lists under Qt's model tester, and the money form.
#include "app/erp/pdv_erp_monitor_models.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

namespace velmora {
namespace {

using Tester = QAbstractItemModelTester;

// Reads a cell as text for the display role, so each expectation compares the exact string that
// data() builds.
QString cell(const QAbstractItemModel& model, int row, int column) {
  return model.data(model.index(row, column), Qt::DisplayRole).toString();
}

// Only JSON numbers count as cents: the text "123456", null, true and a list all give R$ 0,00.
// Fractions round half away from zero (1990.5 becomes 19,91 and -0.5 becomes -0,01). A value too
// large, whether the float 1e300 or the largest unsigned integer, also shows 0.
TEST(ErpMonitorMoney, CentsNumbersOnly) {
  const struct {
    Json value;
    const char* shown;
  } cases[] = {
      {123456, "R$ 1234,56"}, {5, "R$ 0,05"},      {-150, "R$ -1,50"}, {0, "R$ 0,00"},
      {"123456", "R$ 0,00"},  {nullptr, "R$ 0,00"}, {true, "R$ 0,00"}, {Json::array({100}), "R$ 0,00"},
      {1990.5, "R$ 19,91"},   {-0.5, "R$ -0,01"},   {1e300, "R$ 0,00"}, {Json(18446744073709551615ull), "R$ 0,00"},
  };
  for (const auto& c : cases) EXPECT_EQ(erpMonitorMoney(c.value).toStdString(), c.shown) << c.value.dump();
  // Fractions keep a comma whatever the C locale says.
  EXPECT_EQ(erpMonitorValue(Json{{"q", 1.5}}, "q", "-"), "1,5");
  // A whole number keeps no decimal part. An object is not a shown value, so the `missing` text
  // "-" comes back.
  EXPECT_EQ(erpMonitorValue(Json{{"q", 3}}, "q", "-"), "3");
  EXPECT_EQ(erpMonitorValue(Json{{"q", Json::object()}}, "q", "-"), "-");
}

TEST(ErpMonitorTillModel, LinesOfEachTillAndWhichOpen) {
  PdvErpMonitorTillModel model;
  // Fatal mode ends the test at the first breach of the model rules that the tester checks while
  // the model resets.
  Tester tester(&model, Tester::FailureReportingMode::Fatal);
  const Json online{{"label", "Caixa 1"},  {"state", "online"},       {"cash_open", true},
                    {"cart_quantity", 2},  {"cart_total_cents", 1990}, {"heartbeat_at", "15/12 09:00"},
                    {"device_id", "dev-1"}, {"cart", {{{"name", "Café"}, {"quantity", 2}, {"subtotal_cents", 1990}}, {{"quantity", 1}}, "x"}}};
  const Json offline{{"state", "offline"}, {"cash_open", false}, {"cart", Json::array()}};
  const Json noCart{{"label", "Caixa 3"}, {"state", "online"}, {"cart_total_cents", "10"}};
  // Two of the five entries are not objects, so three rows remain, in their original order.
  model.reset(Json::array({online, "not a till", offline, noCart, 7}));
  ASSERT_EQ(model.rowCount(), 3);
  // "15/12 09:00" is not an ISO time, so it shows as sent. offline has no label and shows "-".
  // noCart's total is a text, so it counts as 0, and with no cash_open its cash is unknown.
  const char* expected[3][4] = {
      {"Caixa 1", "Conexao: online · Caixa: aberto", "Itens no carrinho: 2 · Total: R$ 19,90", "Ultimo contato: 15/12 09:00"},
      {"-", "Conexao: sem conexao · Caixa: fechado", "Itens no carrinho: 0 · Total: R$ 0,00", "Ultimo contato: -"},
      {"Caixa 3", "Conexao: online · Caixa: desconhecido", "Itens no carrinho: 0 · Total: R$ 0,00", "Ultimo contato: -"},
  };
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(cell(model, r, c).toStdString(), expected[r][c]) << r << "," << c;
  EXPECT_TRUE(PdvErpMonitorTillModel::canOpen(*model.at(0)));
  // canOpen needs both the online state and an array cart, so this till fails on its state alone.
  EXPECT_FALSE(PdvErpMonitorTillModel::canOpen(*model.at(1)));  // offline, even with a cart
  EXPECT_FALSE(PdvErpMonitorTillModel::canOpen(*model.at(2)));  // online without a cart list
  // After filtering there are three rows, so row 3 is past the end and gives null.
  EXPECT_EQ(model.at(3), nullptr);

  EXPECT_EQ(PdvErpMonitorTillModel::cartTitle(online), "Carrinho do dev-1");
  const auto lines = PdvErpMonitorTillModel::cartLines(online);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].name, "Café");
  EXPECT_EQ(lines[0].quantity, "Quantidade: 2");
  EXPECT_EQ(lines[0].money, "R$ 19,90");
  // The second cart object had no name and no subtotal, so it falls back to "-" and R$ 0,00.
  EXPECT_EQ(lines[1].name, "-");
  EXPECT_EQ(lines[1].money, "R$ 0,00");
  EXPECT_EQ(PdvErpMonitorTillModel::cartTotal(online), "Total: R$ 19,90");

  // An object is not a list, so reset leaves no rows at all.
  model.reset(Json::object());
  EXPECT_EQ(model.rowCount(), 0);
}

TEST(ErpMonitorSaleModel, TitlesAndDetails) {
  PdvErpMonitorSaleModel model;
  Tester tester(&model, Tester::FailureReportingMode::Fatal);
  const Json numbered{{"local_number", 12},       {"sale_id", "venda_0012"}, {"total_cents", 123456},
                      {"device_id", "dev-1"},      {"status", "recebida"},   {"synced_at", "2025-12-15T11:59:00Z"},
                      {"items", {{{"name", "Café"}, {"sku", "SKU-1"}, {"quantity", 1}, {"total_cents", 123456}}}},
                      {"payments", {{{"method", "pix"}, {"amount_cents", 123456}}}}};
  // byId's number is 0, its total is a text, and its only item is not an object.
  const Json byId{{"local_number", 0}, {"sale_id", "venda_cx02_0001"}, {"total_cents", "9"}, {"items", {"x"}}};
  // The 3 between the two sales is dropped, so byId becomes row 1.
  model.reset(Json::array({numbered, 3, byId}));
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(cell(model, 0, 0), "Venda #12 · R$ 1234,56");
  EXPECT_EQ(cell(model, 0, 1), "Terminal: dev-1 · recebida");
  EXPECT_EQ(cell(model, 0, 2), "Recebida: 15/12/2025 08:59:00");  // UTC shown in local time
  // Number 0 makes the title fall back to the sale id, and total "9" is a text, so it counts as 0.
  EXPECT_EQ(cell(model, 1, 0), "Venda venda_cx02_0001 · R$ 0,00");
  // The device, status and sync time are all absent, so each falls back to "-".
  EXPECT_EQ(cell(model, 1, 1), "Terminal: - · -");
  EXPECT_EQ(cell(model, 1, 2), "Recebida: -");

  const auto full = PdvErpMonitorSaleModel::details(numbered);
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(full[0].title, "Café");
  EXPECT_EQ(full[0].subtitle, "SKU: SKU-1 · Qtd: 1");
  EXPECT_EQ(full[0].money, "R$ 1234,56");
  EXPECT_EQ(full[1].title, "Pagamento: pix");
  EXPECT_EQ(full[1].money, "R$ 1234,56");
  const auto none = PdvErpMonitorSaleModel::details(byId);  // its only item is not an object
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].title, "Detalhes nao recebidos neste evento.");
}

}  // namespace
}  // namespace velmora
