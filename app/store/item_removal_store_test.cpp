/*
 * Exercises ItemRemovalStore on a store fixture with three products: refused calls that leave the
 * audit table empty, line removals and cart discards with their stored values, report order,
 * permission and 500-row cap, and the same actions through the pdvctl command line. Most tests
 * open a cash session first, since both record methods require one.
 */
#include <gtest/gtest.h>

#include "app/common/app_error.h"
#include "app/store/local_store.h"
#include "app/store/pdvctl_testing.h"
#include "app/store/store_testing.h"
#include "app/store/cash_store.h"
#include "app/store/item_removal_store.h"
#include "testkit/app_error_testing.h"

using namespace velmora;
using namespace velmora::store_testing;
using velmora::testkit::failure;

namespace {

class Removals : public PdvctlStoreTest {
 protected:
  // The three products' last arguments add up to a stock of 20, which a later test checks is left
  // unchanged.
  void SetUp() override {
    PdvctlStoreTest::SetUp();
    product("arroz", "Arroz 5kg", 2500, 10);
    product("feijao", "Feijão", 899, 5);
    product("sal", "Sal", 199, 5);
  }
  // Ordering by rowid returns the rows in the order they were inserted.
  std::vector<Json> stored() {
    return rows(
        "SELECT cash_id, operator_id, product_id, qty_before, qty_after, reason FROM pdv_item_removal_audit "
        "ORDER BY rowid");
  }
};

}  // namespace

// The calls come in a set order: first with no session open, then with a session and an unknown
// operator, then with an inactive cashier.
TEST_F(Removals, NothingIsRecordedWithoutAnOpenSessionOrForAnUnknownProduct) {
  EXPECT_EQ(failure([&] { ItemRemovalStore(store()).recordItemRemoval(cashier, "arroz", "Cliente desistiu", 0, 2); }),
            "Caixa fechado; nao pode retirar item.");
  EXPECT_EQ(failure([&] {
              ItemRemovalStore(store()).recordCartDiscard(cashier, {{"arroz", 1}}, "Cliente desistiu");
            }),
            "Caixa fechado.");
  CashStore(store()).openCash(admin, 0);
  EXPECT_EQ(failure([&] { ItemRemovalStore(store()).recordItemRemoval("ninguem", "arroz", "Cliente desistiu", 0, 2); }),
            "Operador inativo ou inexistente.");
  // The cashier is deactivated here, so the remaining calls use admin.
  store().database().run("UPDATE operators SET active=0 WHERE id=?", {cashier});
  EXPECT_EQ(failure([&] {
              ItemRemovalStore(store()).recordCartDiscard(cashier, {{"arroz", 1}}, "Cliente desistiu");
            }),
            "Operador inativo.");
  // The unknown product sits between two valid ones. The arroz row already inserted must vanish
  // with the transaction, which the empty table below confirms.
  EXPECT_EQ(failure([&] {
              ItemRemovalStore(store()).recordCartDiscard(admin, {{"arroz", 1}, {"nenhum", 1}, {"sal", 2}},
                                                          "Cliente desistiu");
            }),
            "Produto nao localizado.");
  EXPECT_TRUE(stored().empty());
}

TEST_F(Removals, LinesAndCartsAreRecordedAndReportedNewestFirst) {
  CashStore(store()).openCash(admin, 0);
  const std::string cashId = CashStore(store()).currentCash().value()["id"];
  ItemRemovalStore(store()).recordItemRemoval(cashier, "arroz", "  Cliente desistiu  ", 0, 2);
  // The first record is backdated so that it is unambiguously the oldest in the report.
  store().database().run("UPDATE pdv_item_removal_audit SET occurred_at='2020-01-01T00:00:00.000Z'");
  // An inactive product may still be discarded with the cart.
  store().database().run("UPDATE products SET active=0 WHERE id='sal'");
  ItemRemovalStore(store()).recordCartDiscard(admin, {{"feijao", 1.5}, {"sal", 2}}, "Troca de cliente");
  auto row = [](const std::string& cash, const std::string& op, const char* product, double before,
                const char* reason) {
    return Json{{"cash_id", cash},      {"operator_id", op}, {"product_id", product},
                {"qty_before", before}, {"qty_after", 0.0},  {"reason", reason}};
  };
  // The reason is stored trimmed, and discarded lines keep their cart quantity as qty_before with
  // 0 after.
  EXPECT_EQ(Json(stored()), (Json{row(cashId, cashier, "arroz", 2, "Cliente desistiu"),
                                  row(cashId, admin, "feijao", 1.5, "Troca de cliente"),
                                  row(cashId, admin, "sal", 2, "Troca de cliente")}));
  EXPECT_EQ(value("SELECT count(DISTINCT occurred_at) FROM pdv_item_removal_audit WHERE operator_id=?", {admin}), 1);
  // 10 + 5 + 5: recording removals never changes stock.
  EXPECT_EQ(value("SELECT sum(stock) FROM products"), 20.0);  // stock untouched

  // Deleting sal lets the report show a record whose product no longer exists.
  store().database().run("DELETE FROM products WHERE id='sal'");
  EXPECT_EQ(failure([&] { ItemRemovalStore(store()).itemRemovalReport(cashier); }),
            "(ok)");  // sales.history is a cashier default
  // An explicit denied row overrides the cashier's default permission.
  store().database().run(
      "INSERT INTO operator_permissions(operator_id, permission, allowed, updated_at) VALUES "
      "(?, 'sales.history', 0, '2025-01-01')",
      {cashier});
  EXPECT_EQ(failure([&] { ItemRemovalStore(store()).itemRemovalReport(cashier); }),
            "Acesso negado: Consultar vendas e relatórios.");
  const auto report = ItemRemovalStore(store()).itemRemovalReport(admin);
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[2]["product_id"], "arroz");  // the oldest last
  EXPECT_EQ(report[2]["operator_name"], "Caio Caixa");
  EXPECT_EQ(report[2]["product_name"], "Arroz 5kg");
  // Both discard rows share one timestamp, so their relative order is not fixed; sal is picked by
  // id.
  const Json sal = report[0]["product_id"] == "sal" ? report[0] : report[1];
  EXPECT_EQ(sal["product_name"], nullptr);
  EXPECT_EQ(sal["operator_name"], "Ana Admin");
}

TEST_F(Removals, ReportKeepsTheFiveHundredNewest) {
  CashStore(store()).openCash(admin, 0);
  ItemRemovalStore(store()).recordCartDiscard(admin, {{"arroz", 1}}, "Cliente desistiu");
  auto& db = store().database();
  // Adds 520 rows dated in 2024 at minute i/60, second i%60, all older than the real discard. The
  // newest 500 are therefore the discard, then r520 down to r22 (520 − 22 + 1 = 499).
  db.run(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<520) "
      "INSERT INTO pdv_item_removal_audit(id, cash_id, operator_id, product_id, qty_before, qty_after, reason, "
      "occurred_at) SELECT 'r' || i, NULL, ?, 'arroz', 1, 0, 'Teste', printf('2024-01-01T00:%02d:%02d.000Z', i/60, "
      "i%60) FROM n",
      {admin});
  const auto report = ItemRemovalStore(store()).itemRemovalReport(admin);
  ASSERT_EQ(report.size(), 500u);
  EXPECT_EQ(report[0]["reason"], "Cliente desistiu");
  EXPECT_EQ(report[1]["id"], "r520");
  EXPECT_EQ(report[499]["id"], "r22");
}

TEST_F(Removals, PdvctlRecordsAndReports) {
  CashStore(store()).openCash(admin, 0);
  // "abcd" has four characters, one short of the minimum.
  EXPECT_EQ(run({"removals", "action=item", "actor=" + cashier, "product=arroz", "reason=abcd", "before=2", "after=0"},
                1)["error"],
            "Retirada exige quantidade e motivo entre 5 e 250 caracteres.");
  // The comma decimal "1,5" is read as 1.5, as the check at the end of this test confirms.
  run({"removals", "action=item", "actor=" + cashier, "product=arroz", "reason=Cliente desistiu", "before=2",
       "after=1,5"});
  // The cart argument lists product:quantity pairs separated by semicolons.
  run({"removals", "action=cart", "actor=" + cashier, "cart=feijao:1;sal:2", "reason=Cliente desistiu"});
  const Json report = run({"removals", "action=report", "actor=" + admin})["rows"];
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(Json(rows("SELECT qty_after FROM pdv_item_removal_audit WHERE product_id='arroz'")),
            (Json{{{"qty_after", 1.5}}}));
}
