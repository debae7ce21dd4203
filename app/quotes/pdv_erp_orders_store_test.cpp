// The official orders cache: cents refused past two decimals, orders refused whole, and a
// snapshot that replaces the company's orders (a refused one leaves them as they were).
#include <gtest/gtest.h>

#include "app/common/app_error.h"
#include "app/quotes/pdv_erp_orders_store.h"
#include "app/store/store_testing.h"

namespace velmora {
namespace {

constexpr const char* kTenant = "EMPRESA_01";

// A raw ERP order with one line. `lineChanges` overrides fields of that line, not of the order, so
// {"total", 10.005} changes the line total.
Json erpOrder(const std::string& id, const std::string& code, const Json& lineChanges = Json::object()) {
  Json line{{"id", "L1"},       {"product_id", "PRODERP_000001"}, {"description", "Café"}, {"unit", "UN"},
            {"quantity", 1.5}, {"unit_value", 10.01},            {"discount", 0},        {"total", 15.02}};
  for (const auto& [k, v] : lineChanges.items()) line[k] = v;
  return Json{{"id", id},       {"code", code},      {"status", "aberto"}, {"nature", "venda"},
              {"issue_date", "2026-01-10"}, {"client_id", "CLIERP_000001"}, {"total", 15.02},
              {"items", Json::array({line})}};
}

// Returns the refusal message, or an empty string when the value was accepted.
std::string centsRefusal(const Json& value) {
  try {
    PdvErpOrdersStore::cents(value);
  } catch (const AppError& e) {
    return e.what();
  }
  return "";
}

TEST(PdvErpOrdersStoreCents, RefusesAThirdDecimal) {
  EXPECT_EQ(PdvErpOrdersStore::cents(10.01), 1001);
  EXPECT_EQ(PdvErpOrdersStore::cents(0), 0);
  // The upper bound is accepted.
  EXPECT_EQ(PdvErpOrdersStore::cents(10'000'000'000.0), 1'000'000'000'000);
  EXPECT_EQ(PdvErpOrdersStore::cents(0.29), 29);  // 28.999999999999996 is within the tolerance
  for (const Json& v : {Json(10.005), Json(0.001)}) EXPECT_EQ(centsRefusal(v), "Pedido com mais de 2 casas decimais.") << v;
  // The string "10" is refused for not being a number, and 10,000,000,000.01 for being above the
  // bound.
  for (const Json& v : {Json(-0.01), Json("10"), Json(nullptr), Json(10'000'000'000.01)})
    EXPECT_EQ(centsRefusal(v), "Valor de pedido inválido.") << v;
}

class PdvErpOrdersStoreTest : public store_testing::StoreTest {
 protected:
  PdvErpOrdersStore orders() { return PdvErpOrdersStore(store()); }
  // The whole table, synced times included, so a refused call can be checked to change nothing.
  std::string dump() {
    return Json(store().database().query("SELECT * FROM pdv_erp_orders_cache ORDER BY company, erp_order_id")).dump();
  }
};

TEST_F(PdvErpOrdersStoreTest, ASnapshotReplacesTheCompanysOrders) {
  // First snapshot for kTenant: P1 and P2, two rows written.
  EXPECT_EQ(orders().replaceSnapshot(kTenant, {erpOrder("PEDERP_000001", "P1"), erpOrder("PEDERP_000002", "P2")}), 2);
  orders().replaceSnapshot("OUTRA_EMPRESA", {erpOrder("PEDERP_000001", "P1")});
  // The replacing snapshot drops P1 and adds P3 for kTenant only, so OUTRA_EMPRESA keeps its
  // single row.
  EXPECT_EQ(orders().replaceSnapshot(kTenant, {erpOrder("PEDERP_000002", "P2"), erpOrder("PEDERP_000003", "P3")}), 2);
  const auto listed = orders().list(kTenant);
  ASSERT_EQ(listed.size(), 2u);
  // By code descending, P3 comes before P2.
  EXPECT_EQ(listed[0]["id"], "PEDERP_000003");
  EXPECT_EQ(listed[1]["code"], "P2");
  // The order total 15.02 is stored as 1502 cents.
  EXPECT_EQ(listed[1]["total_cents"], 1502);
  EXPECT_EQ(listed[1]["date"], "2026-01-10");
  EXPECT_EQ(listed[1]["items"][0]["quantity"], 1.5);
  EXPECT_EQ(listed[1]["items"][0]["unit_cents"], 1001);
  EXPECT_EQ(orders().list("OUTRA_EMPRESA").size(), 1u);
}

TEST_F(PdvErpOrdersStoreTest, ARefusedSnapshotLeavesTheOrdersAsTheyWere) {
  orders().replaceSnapshot(kTenant, {erpOrder("PEDERP_000001", "P1")});
  const std::string before = dump();
  struct Case {
    std::vector<Json> orders;
    std::string tenant, message;
  };
  // Each case is refused during validation, so `dump` must equal the table from before.
  const std::vector<Case> cases = {
      {{erpOrder("PEDERP_000002", "P2", {{"total", 10.005}})}, kTenant, "Pedido com mais de 2 casas decimais."},
      {{erpOrder("PEDERP_000002", std::string(101, 'P'))}, kTenant, "Pedido ERP inválido."},
      {{erpOrder("PED", "P2")}, kTenant, "Pedido ERP inválido."},
      {{erpOrder("PEDERP_000002", "P2", {{"quantity", 0}})}, kTenant, "Quantidade de pedido inválida."},
      {{erpOrder("PEDERP_000002", "P2"), erpOrder("PEDERP_000002", "P3")}, kTenant,
       "Pedido ERP duplicado entre páginas."},
      {{erpOrder("PEDERP_000002", "P2")}, "EMP", "Empresa ou total de pedidos inválidos."},
  };
  for (const Case& c : cases) {
    try {
      orders().replaceSnapshot(c.tenant, c.orders);
      ADD_FAILURE() << c.message;
    } catch (const AppError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(dump(), before) << c.message;
  }
  // A line that is not an object refuses the whole order.
  Json notObject = erpOrder("PEDERP_000002", "P2");
  notObject["items"] = Json::array({"linha"});
  EXPECT_THROW(orders().replaceSnapshot(kTenant, {notObject}), AppError);
}

}  // namespace
}  // namespace velmora
