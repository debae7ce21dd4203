// The closed cash list: the differences, the counted amounts a correction starts from,
// the typed amounts, the correction through the store, and the item removal lines.
#include "app/history/pdv_closed_cash_service.h"

#include <gtest/gtest.h>

#include "app/store/store_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using Service = PdvClosedCashService;

TEST(ClosedCashText, DifferencesAndCountedAmounts) {
  // Each stored value paired with the difference text it must give. The pairs cover plain numbers,
  // skipped text values, fractional cents and values that are no JSON object.
  const std::vector<std::pair<Json, std::string>> differences = {
      {Json(R"({"dinheiro":-500,"pix":0})"), "R$ -5,00"},
      {Json("{}"), "R$ 0,00"},
      {Json(""), "Não informada"},
      {Json(), "R$ 0,00"},  // a missing value reads as {}
      {Json("[1,2]"), "Não informada"},
      {Json("abc"), "Não informada"},
      {Json(R"({"dinheiro":250,"nota":"x","pix":-50})"), "R$ 2,00"},
      {Json(R"({"dinheiro":0.5,"pix":100})"), "R$ 1,01"}};
  for (const auto& [stored, text] : differences) EXPECT_EQ(Service::difference(stored), text) << stored.dump();

  using Amounts = std::vector<std::pair<std::string, int64_t>>;
  // The fractional 1250.9 is truncated to 1250, and pix stays first, as stored.
  EXPECT_EQ(Service::countedAmounts(Json(R"({"pix":300,"dinheiro":1250.9})")),
            (Amounts{{"pix", 300}, {"dinheiro", 1250}}));
  EXPECT_EQ(Service::countedAmounts(Json("{}")), Amounts{});
  // An empty text, a JSON array, a text amount and an unreadable text all give nothing.
  for (const char* refused : {"", "[]", R"({"dinheiro":"12"})", "nada"})
    EXPECT_FALSE(Service::countedAmounts(Json(refused))) << refused;
  EXPECT_EQ(Service::fieldText(150), "1,50");
}

TEST(ClosedCashText, TypedAmountsReadTheFullStopAsAThousandsSeparator) {
  // A comma is the decimal point and a full stop a thousands separator. So 12.5 reads as 12500
  // cents, and surrounding blanks are dropped.
  const std::vector<std::pair<std::string, int64_t>> read = {
      {"12,5", 1250}, {"12.5", 12500}, {" 1.234,56 ", 123456}, {"0", 0}, {"1,5", 150}};
  for (const auto& [text, cents] : read)
    EXPECT_EQ(Service::readAmounts({"dinheiro"}, {text}), (Json{{"dinheiro", cents}})) << text;
  // The refused text sits in the second field after a valid first one, so one bad field fails the
  // whole read.
  for (const char* refused : {"-1", "abc", "", "1,2,3", "inf"})
    EXPECT_EQ(testkit::failure([&] { Service::readAmounts({"dinheiro", "pix"}, {"1,00", refused}); }),
              "Valor invalido.")
        << refused;
  // The object keeps the field order, pix before dinheiro, and whole reais become cents.
  EXPECT_EQ(Service::readAmounts({"pix", "dinheiro"}, {"3", "4"}).dump(), R"({"pix":300,"dinheiro":400})");
}

TEST(ClosedCashText, RemovalLines) {
  // Null names make the lines fall back to the product and operator ids.
  const Json row{{"product_id", "p9"}, {"product_name", nullptr}, {"operator_id", "op-x"},
                 {"operator_name", nullptr}, {"qty_before", 3}, {"qty_after", 0},
                 {"reason", "Cliente desistiu"}, {"occurred_at", "2026-03-11T15:04:05.000Z"}};
  EXPECT_EQ(Service::removalTitle(row), "p9 - Retirado: 3.000");
  EXPECT_EQ(Service::removalSubtitle(row), "11/03/2026 12:04:05 | op-x | Motivo: Cliente desistiu");
  EXPECT_EQ(Service::removalQuantities(row), "3.0 -> 0.0");
  Json named = row;
  named["product_name"] = "Queijo";
  named["operator_name"] = "Caio";
  named["qty_before"] = 2;
  // A fractional quantity after the removal: 2 - 0.5 gives Retirado: 1.500.
  named["qty_after"] = 0.5;
  EXPECT_EQ(Service::removalTitle(named), "Queijo - Retirado: 1.500");
  EXPECT_EQ(Service::removalSubtitle(named), "11/03/2026 12:04:05 | Caio | Motivo: Cliente desistiu");
  EXPECT_EQ(Service::removalQuantities(named), "2.0 -> 0.5");
}

// Builds on a sales store fixture that provides the admin and cashier operators the tests use.
class ClosedCashTest : public store_testing::SalesStoreTest {
 protected:
  // Inserts a session closed at closedAt with the given counted and difference texts. It is opened
  // at a fixed time with zero start and closing cents.
  void closed(const std::string& id, const std::string& closedAt, const std::string& details,
              const std::string& difference, const std::string& op) {
    store().database().run(
        "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents, closed_at, closing_cents, "
        "close_details_json, close_difference_json) VALUES (?, ?, '2026-03-01T11:00:00.000Z', 0, ?, 0, ?, ?)",
        {id, op, closedAt, details, difference});
  }
  Service service() { return Service(store()); }
};

TEST_F(ClosedCashTest, TheFortyNewestClosingsWithTheirOperators) {
  // The 42 inserts, minutes 10 to 51, run in one transaction. That is two more than the 40 that
  // load returns.
  store().database().run("BEGIN");
  for (int i = 10; i < 52; ++i)
    closed("c" + std::to_string(i), "2026-03-01T12:" + std::to_string(i) + ":00.000Z", "{}", "{}",
           i % 2 ? admin : cashier);
  store().database().run("COMMIT");
  // An open session with no closed_at, which load must leave out.
  store().database().run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('open', ?, "
                         "'2026-03-02T11:00:00.000Z', 0)",
                         {admin});
  const std::vector<Json> rows = service().load();
  ASSERT_EQ(rows.size(), 40u);
  // The times compare as ISO text, so descending strings mean newest first.
  for (size_t i = 1; i < rows.size(); ++i)
    EXPECT_GE(rows[i - 1]["closed_at"].get<std::string>(), rows[i]["closed_at"].get<std::string>());
  EXPECT_TRUE(rows[0]["operator_name"] == "Ana Admin" || rows[0]["operator_name"] == "Caio Caixa");
}

TEST_F(ClosedCashTest, AnAdministratorsCorrectionMovesTheDifferenceByTheChange) {
  closed("c1", "2026-03-01T20:00:00.000Z", R"({"dinheiro":1000,"pix":500})", R"({"dinheiro":-200,"pix":0})",
         cashier);
  // Dinheiro goes from 1000 to 1250 cents while pix stays at 500. The reason carries blanks around
  // it.
  service().correct(admin, "c1", {"dinheiro", "pix"}, {"12,5", "5,00"}, "  Recontagem do cofre ");
  const Json session = rows("SELECT * FROM cash_sessions WHERE id='c1'").at(0);
  EXPECT_EQ(session["closing_cents"], 1250);
  EXPECT_EQ(session["close_details_json"], R"({"dinheiro":1250,"pix":500})");
  // The difference moves by the change of 250: -200 + 250 = 50 cents, shown as R$ 0,50.
  EXPECT_EQ(Service::difference(session["close_difference_json"]), "R$ 0,50");
  // One correction row and one audit entry, both recorded under the administrator.
  EXPECT_EQ(value("SELECT COUNT(*) FROM pdv_cash_corrections WHERE cash_id='c1' AND admin_id=?", {admin}), 1);
  EXPECT_EQ(value("SELECT COUNT(*) FROM audit_log WHERE action='cash.closing_corrected' AND operator_id=?", {admin}),
            1);
}

TEST_F(ClosedCashTest, RefusedCorrectionsWriteNothing) {
  closed("c1", "2026-03-01T20:00:00.000Z", R"({"dinheiro":1000})", R"({"dinheiro":0})", cashier);
  // A snapshot of the store's contents, compared after each refusal.
  const std::string before = contents();
  struct Case {
    std::string admin, amount, reason, error;
  };
  // The cases are a reason of 4 characters once trimmed, a negative amount, an unreadable amount
  // and a cashier who is no administrator. The two amounts are refused by readAmounts before the
  // store is reached.
  const std::vector<Case> cases = {
      {admin, "10,00", " abcd ", "Informe valores validos e motivo de 5 a 250 caracteres."},
      {admin, "-1", "Recontagem", "Valor invalido."},
      {admin, "dez", "Recontagem", "Valor invalido."},
      {cashier, "10,00", "Recontagem", "Somente administrador ativo pode corrigir fechamento."}};
  for (const Case& c : cases) {
    EXPECT_EQ(testkit::failure([&] { service().correct(c.admin, "c1", {"dinheiro"}, {c.amount}, c.reason); }), c.error)
        << c.amount << " " << c.reason;
    EXPECT_EQ(contents(), before);
  }
}

TEST_F(ClosedCashTest, TheRemovalReportShowsTheNewestHundred) {
  product("p1", "Arroz", 100, 1);
  auto& db = store().database();
  db.run("BEGIN");
  // 120 removals whose timestamp fractions rise from .100 to .219, so later rows are newer.
  for (int i = 0; i < 120; ++i)
    db.run("INSERT INTO pdv_item_removal_audit(id, cash_id, operator_id, product_id, qty_before, qty_after, reason, "
           "occurred_at) VALUES (?, NULL, ?, 'p1', 2, 1, 'motivo', ?)",
           {"r" + std::to_string(i), cashier, "2026-03-01T12:00:00." + std::to_string(100 + i) + "Z"});
  db.run("COMMIT");
  // The administrator passes the report's sales.history check, and the name set by product()
  // appears on the row.
  const std::vector<Json> shown = service().itemRemovals(admin);
  ASSERT_EQ(shown.size(), 100u);
  EXPECT_EQ(shown[0]["product_name"], "Arroz");
  // A stored denial of sales.history for the cashier makes the same report refuse.
  db.run("INSERT INTO operator_permissions(operator_id, permission, allowed, updated_at) VALUES "
         "(?, 'sales.history', 0, '2025-01-01')",
         {cashier});
  EXPECT_EQ(testkit::failure([&] { service().itemRemovals(cashier); }), "Acesso negado: Consultar vendas e relatórios.");
}

}  // namespace
}  // namespace velmora
