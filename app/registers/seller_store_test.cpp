/*
 * Tests SellerStore over a store with sales. The first test checks name and rate validation,
 * creating and updating sellers, and the audit rows. The second checks that requiring a seller
 * needs an active one. The third checks how the commission report groups sales. lastAudit reads
 * the newest audit row with its details parsed, so audits are compared as JSON. Each refused call
 * is checked to leave the store's contents unchanged.
 */
#include <gtest/gtest.h>

#include "app/common/app_error.h"
#include "app/sale/pdv_sale_service.h"
#include "app/store/local_store.h"
#include "app/store/store_testing.h"
#include "app/store/cash_store.h"
#include "app/registers/seller_store.h"
#include "testkit/app_error_testing.h"

using namespace velmora;
using namespace velmora::store_testing;
using velmora::testkit::failure;

namespace {
class Sellers : public SalesStoreTest {
 protected:
  // The highest rowid is the row inserted last. Parsing the details compares them as JSON, not as
  // text.
  Json lastAudit() {
    auto row = rows("SELECT operator_id, action, details FROM audit_log ORDER BY rowid DESC LIMIT 1").at(0);
    row["details"] = Json::parse(row["details"].get<std::string>());
    return row;
  }
};
}  // namespace

TEST_F(Sellers, SaveChecksNameAndRateThenCreatesAndUpdatesWithAuditRows) {
  const std::string invalid = "Nome e percentual de comissao invalidos.";
  struct Case {
    std::string name;
    int64_t bps;
    std::string result;
  };
  // "  A  " trims to 1 character and is refused, while "Jô" with 2 is accepted. 10000 bps is the
  // upper bound: accepted, while 10001 and -1 are refused. " Vera " is stored trimmed.
  const std::vector<Case> cases = {
      {"  A  ", 100, invalid}, {"Vera", 10001, invalid}, {"Vera", -1, invalid},
      {"", 0, invalid},        {"Jô", 0, "(ok)"},        {" Vera ", 10000, "(ok)"},
  };
  for (const auto& c : cases) {
    const std::string before = contents();
    // Starts as State so the Input check below cannot pass just because kind was never set.
    AppError::Kind kind = AppError::Kind::State;
    EXPECT_EQ(failure([&] { SellerStore(store()).saveSeller(true, admin, c.bps, "", c.name, std::nullopt); }, &kind),
              c.result)
        << c.name << " " << c.bps;
    if (c.result != "(ok)") {
      EXPECT_EQ(kind, AppError::Kind::Input);
      EXPECT_EQ(contents(), before);
    }
  }
  auto list = SellerStore(store()).sellers();
  ASSERT_EQ(list.size(), 2u);
  // Jô sorts before Vera in name order.
  EXPECT_EQ(list[0]["name"], "Jô");
  EXPECT_EQ(list[1]["name"], "Vera");
  EXPECT_EQ(list[1]["commission_bps"], 10000);
  EXPECT_EQ(list[1]["erp_employee_id"], "");
  EXPECT_EQ(list[1]["active"], 1);
  const std::string vera = list[1]["id"];
  EXPECT_EQ(
      lastAudit(),
      (Json{{"operator_id", admin},
            {"action", "seller.create"},
            {"details",
             {{"seller_id", vera}, {"name", "Vera"}, {"bps", 10000}, {"active", true}, {"erp_employee_id", ""}}}}));

  // The update trims " 77 " to "77", keeps the name as typed and deactivates the seller. Only Jô
  // stays active, hence 1 row from sellers(true) below.
  SellerStore(store()).saveSeller(false, admin, 250, " 77 ", "vera lúcia", vera);
  auto updated = rows("SELECT name, commission_bps, erp_employee_id, active FROM pdv_sellers WHERE id=?", {vera}).at(0);
  EXPECT_EQ(updated, (Json{{"name", "vera lúcia"}, {"commission_bps", 250}, {"erp_employee_id", "77"}, {"active", 0}}));
  EXPECT_EQ(lastAudit()["action"], "seller.update");
  EXPECT_EQ(lastAudit()["details"]["active"], false);
  EXPECT_EQ(SellerStore(store()).sellers(true).size(), 1u);

  const std::string before = contents();
  // The unknown id "nada" gives a state error. The cashier lacks users.manage. Neither call writes
  // anything.
  EXPECT_EQ(failure([&] { SellerStore(store()).saveSeller(true, admin, 0, "", "Zé Maria", std::string("nada")); }),
            "Vendedor nao localizado.");
  EXPECT_EQ(failure([&] { SellerStore(store()).saveSeller(true, cashier, 0, "", "Zé Maria", std::nullopt); }),
            "Acesso negado: Cadastrar funcionários e definir autoridades.");
  EXPECT_EQ(contents(), before);
}

TEST_F(Sellers, RequiringASellerNeedsAnActiveOne) {
  EXPECT_FALSE(SellerStore(store()).sellerEnabled());
  // An inactive seller does not meet the requirement.
  SellerStore(store()).saveSeller(false, admin, 0, "", "Inativo", std::nullopt);
  const std::string before = contents();
  EXPECT_EQ(failure([&] { SellerStore(store()).setSellerEnabled(admin, true); }),
            "Cadastre um vendedor ativo antes de exigir vendedor.");
  // Even turning the requirement off is refused without settings.manage.
  EXPECT_EQ(failure([&] { SellerStore(store()).setSellerEnabled(cashier, false); }),
            "Acesso negado: Alterar configurações fiscais e gerais.");
  EXPECT_EQ(contents(), before);
  SellerStore(store()).saveSeller(true, admin, 0, "", "Ativo", std::nullopt);
  SellerStore(store()).setSellerEnabled(admin, true);
  EXPECT_TRUE(SellerStore(store()).sellerEnabled());
  EXPECT_EQ(value("SELECT value FROM settings WHERE key='pdv_require_seller'"), "true");
  EXPECT_EQ(lastAudit(),
            (Json{{"operator_id", admin}, {"action", "seller.config"}, {"details", {{"required", true}}}}));
  SellerStore(store()).setSellerEnabled(admin, false);
  EXPECT_FALSE(SellerStore(store()).sellerEnabled());
  EXPECT_EQ(value("SELECT value FROM settings WHERE key='pdv_require_seller'"), "false");
}

TEST_F(Sellers, CommissionReportGroupsSalesByTheSellerStoredInThem) {
  // Each unit sells for 1000 cents, so Bia's two sales at 500 bps total 4000 cents with 200 of
  // commission.
  product("p", "Produto", 1000, 1000);
  CashStore(store()).openCash(admin, 0);
  SellerStore(store()).saveSeller(true, admin, 500, "", "Bia", std::nullopt);
  const std::string bia = rows("SELECT id FROM pdv_sellers").at(0)["id"];
  auto sell = [&](double quantity, std::optional<std::string> seller) {
    return PdvSaleService(store()).finalize(std::nullopt, 0, {{"p", quantity}}, false, admin, "dinheiro", seller);
  };
  sell(1, bia);
  sell(3, bia);
  sell(2, std::nullopt);
  // Sale number 4 (50 units) is cancelled and must not appear in the report.
  const int64_t cancelled = sell(50, bia);
  store().database().run("UPDATE sales SET status='cancelada' WHERE number=?", {cancelled});
  // A later change of name or rate leaves past sales as they were.
  SellerStore(store()).saveSeller(true, admin, 1000, "", "Beatriz", bia);
  sell(1, bia);

  EXPECT_EQ(failure([&] { SellerStore(store()).sellerCommissionReport("nada"); }),
            "Operador inativo ou não encontrado.");
  // The cashier's default permissions include reading the report.
  auto report = SellerStore(store()).sellerCommissionReport(cashier);
  // Three groups ordered by total: Bia 4000, the sale without a seller 2000, Beatriz 1000.
  ASSERT_EQ(report.size(), 3u);
  // Bia's first and last sales are numbers 1 and 2, since the cancelled sale 4 is excluded.
  const std::string first = value("SELECT created_at FROM sales WHERE number=1");
  const std::string second = value("SELECT created_at FROM sales WHERE number=2");
  EXPECT_EQ(report[0], (Json{{"seller_id", bia},
                             {"seller_name", "Bia"},
                             {"sales_count", 2},
                             {"total_cents", 4000},
                             {"commission_cents", 200},
                             {"first_sale", first},
                             {"last_sale", second}}));
  EXPECT_EQ(report[1]["seller_id"], "");
  EXPECT_EQ(report[1]["seller_name"], "SEM VENDEDOR");
  EXPECT_EQ(report[1]["total_cents"], 2000);
  EXPECT_EQ(report[1]["commission_cents"], 0);
  EXPECT_EQ(report[2]["seller_name"], "Beatriz");
  EXPECT_EQ(report[2]["commission_cents"], 100);
}
