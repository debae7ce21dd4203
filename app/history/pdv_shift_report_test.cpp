/*
 * Checks the shift report against a real store: the differences text for stored values of many
 * shapes, the 13 columns of a closed and an open shift, the local-day range in three time zones,
 * the after-closing cancellations column at a month's edges, and the pdvctl `shifts` command.
 * Sales go through PdvSaleService and sessions through CashStore, and times are then rewritten in
 * SQL so dates are fixed. LocalZone pins TZ so local midnights are known. Each fixture test starts
 * with one product, which the totals show selling at 1000 cents a unit, and five payment methods
 * enabled, one of them custom.
 */
#include "app/history/pdv_shift_report.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "app/sale/pdv_sale_service.h"
#include "app/store/local_store.h"
#include "app/store/pdvctl_testing.h"
#include "app/store/store_testing.h"
#include "app/store/cash_store.h"
#include "app/store/sale_cancellation_store.h"

using namespace velmora;
using namespace velmora::store_testing;
using namespace std::chrono;

namespace {

// TZ for the test's life.
class LocalZone {
 public:
  // tzset after the guard sets TZ makes the C library's local-time conversions use the new zone
  // for the rest of the test.
  explicit LocalZone(const char* zone) : _guard("TZ", zone) { tzset(); }
  ~LocalZone() { tzset(); }

 private:
  testkit::EnvGuard _guard;
};

class ShiftReport : public PdvctlStoreTest {
 protected:
  void SetUp() override {
    PdvctlStoreTest::SetUp();
    product("p", "Produto", 1000, 1000);
    setting("company_payment_methods", "dinheiro,pix,cartao_credito,cartao_debito,custom_99_4c6f6a61");
  }
  // Finalises a sale of `quantity` units of "p", paid wholly with `method`, and looks up its id by
  // the sale number that finalize returns. For example, 3 units sell for 3000 cents.
  std::string sell(int64_t quantity, const std::string& method) {
    const int64_t number = PdvSaleService(store()).finalize(std::nullopt, 0, {{"p", static_cast<double>(quantity)}},
                                                            false, admin, method, std::nullopt);
    return value("SELECT id FROM sales WHERE number=?", {number}).get<std::string>();
  }
  PdvShiftReportService service() { return PdvShiftReportService(store()); }
};

}  // namespace

TEST(ShiftDifferences, TextOfTheStoredDifferences) {
  struct Case {
    bool closed;
    Json stored;
    std::string text;
  };
  // Every closed case lists the built-ins first. Empty text, a null value, truncated JSON, a text
  // amount, a null amount and 1e300 all give "Conferência não registrada", while a parsed array
  // gives "Caixa em aberto".
  const std::vector<Case> cases = {
      {false, R"({"dinheiro":-500})", "Caixa em aberto"},
      {true, R"({"dinheiro":-500,"pix":0,"cartao_credito":0,"cartao_debito":0})",
       "Din: R$ -5,00 / PIX: R$ 0,00 / Créd: R$ 0,00 / Déb: R$ 0,00"},
      {true, R"({"custom_99_4c6f6a61":5,"pix":100})",
       "Din: R$ 0,00 / PIX: R$ 1,00 / Créd: R$ 0,00 / Déb: R$ 0,00 / Loja: R$ 0,05"},
      {true, R"({"outra":-1,"dinheiro":0})",
       "Din: R$ 0,00 / PIX: R$ 0,00 / Créd: R$ 0,00 / Déb: R$ 0,00 / outra: R$ -0,01"},
      {true, "{}", "Din: R$ 0,00 / PIX: R$ 0,00 / Créd: R$ 0,00 / Déb: R$ 0,00"},
      {true, "", "Conferência não registrada"},
      {true, nullptr, "Conferência não registrada"},
      {true, R"({"dinheiro":)", "Conferência não registrada"},
      {true, R"({"dinheiro":"5"})", "Conferência não registrada"},
      {true, R"({"outra":null})", "Conferência não registrada"},
      {true, "[1,2]", "Caixa em aberto"},
      {true, R"({"dinheiro":1e300})", "Conferência não registrada"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PdvShiftReportService::differencesText(c.closed, c.stored), c.text) << c.stored.dump();
}

TEST_F(ShiftReport, ColumnsOfAClosedAndAnOpenShift) {
  LocalZone zone("America/Sao_Paulo");
  // The 2000-cent float becomes the closed row's "Fundo inicial" of R$ 20,00.
  CashStore(store()).openCash(admin, 2000);
  sell(1, "dinheiro");
  sell(2, "pix");
  sell(3, "cartao_credito");
  sell(4, "custom_99_4c6f6a61");
  const std::string cancelledOpen = sell(5, "cartao_debito");
  const std::string cancelledAfter = sell(6, "pix");
  // This sale, cancelled while the till is open, leaves the count and the totals and is not an
  // after-closing cancellation.
  SaleCancellationStore(store()).cancelNonFiscalSale(admin, "Cancelada com o caixa aberto", cancelledOpen);
  CashStore(store()).closeCash(admin, 0, Json{{"dinheiro", 2500}});
  // This sale, cancelled after the closing, also leaves the count and totals but fills the last
  // column with its 6000 cents.
  SaleCancellationStore(store()).cancelNonFiscalSale(admin, "Cancelada depois do fechamento", cancelledAfter);
  CashStore(store()).openCash(admin, 0);
  auto& db = store().database();
  // Fixes the dates in São Paulo time (UTC−3). The closed session opened at 12:00Z, shown as
  // 09:00:00, and closed at 21:30:05.250Z, shown as 18:30:05 with the milliseconds dropped. The
  // open one opened at 11:00Z, shown as 08:00 on 2 March.
  db.run(
      "UPDATE cash_sessions SET opened_at='2025-03-01T12:00:00.000Z', closed_at='2025-03-01T21:30:05.250Z', "
      "close_difference_json=? WHERE closed_at IS NOT NULL",
      {R"({"dinheiro":-500,"pix":0,"cartao_credito":0,"cartao_debito":0})"});
  db.run("UPDATE cash_sessions SET opened_at='2025-03-02T11:00:00.000Z' WHERE closed_at IS NULL");

  // Both days are covered, and newest first puts the open shift in row 0.
  const auto shifts = service().shifts(year(2025) / 3 / 1, year(2025) / 3 / 2);
  ASSERT_EQ(shifts.size(), 2u);
  const auto report = service().report(shifts);
  EXPECT_EQ(report.headers.size(), 13u);
  EXPECT_EQ(report.headers[11], "Diferenças no fechamento");
  ASSERT_EQ(report.rows.size(), 2u);
  EXPECT_EQ(report.rows[0], (std::vector<std::string>{"02/03/2025 08:00:00", "Ana Admin", "Em aberto", "0", "R$ 0,00",
                                                      "R$ 0,00", "R$ 0,00", "R$ 0,00", "R$ 0,00", "R$ 0,00", "R$ 0,00",
                                                      "Caixa em aberto", "R$ 0,00"}));
  // Worked row: the sales of 1, 2, 3 and 4 units give 4 sales and R$ 100,00. Dinheiro is 10, PIX
  // 20 and Crédito 30. Débito is 0 because its sale was cancelled, and Outras is 40 from the
  // custom method. The after-closing cancellation is 60.
  EXPECT_EQ(report.rows[1],
            (std::vector<std::string>{"01/03/2025 09:00:00", "Ana Admin", "01/03/2025 18:30:05", "4", "R$ 100,00",
                                      "R$ 20,00", "R$ 10,00", "R$ 20,00", "R$ 30,00", "R$ 0,00", "R$ 40,00",
                                      "Din: R$ -5,00 / PIX: R$ 0,00 / Créd: R$ 0,00 / Déb: R$ 0,00", "R$ 60,00"}));

  // Newest first makes index 1 the closed session.
  const std::string closedId = shifts[1]["id"];
  const auto one = service().report(shifts, closedId);
  ASSERT_EQ(one.rows.size(), 1u);
  EXPECT_EQ(one.rows[0][0], "01/03/2025 09:00:00");

  db.run("UPDATE cash_sessions SET close_difference_json='' WHERE id=?", {closedId});
  EXPECT_EQ(service().report(shifts, closedId).rows[0][11], "Conferência não registrada");
}

// Each zone inserts sessions at the first and last millisecond of local 1 March and one
// millisecond outside each end. Only the two inside are listed, which shows the lower bound is
// inclusive and the upper one exclusive. Tokyo (UTC+9) starts the day at 15:00Z the day before,
// and São Paulo at 03:00Z.
TEST_F(ShiftReport, ADayRangeCoversTheLocalCivilDay) {
  struct Zone {
    const char* tz;
    const char* firstIn;  // local midnight of 2025-03-01 in UTC
    const char* lastIn;   // the last millisecond of that day
    const char* before;
    const char* after;
  };
  const std::vector<Zone> zones = {
      {"America/Sao_Paulo", "2025-03-01T03:00:00.000Z", "2025-03-02T02:59:59.999Z", "2025-03-01T02:59:59.999Z",
       "2025-03-02T03:00:00.000Z"},
      {"Asia/Tokyo", "2025-02-28T15:00:00.000Z", "2025-03-01T14:59:59.999Z", "2025-02-28T14:59:59.999Z",
       "2025-03-01T15:00:00.000Z"},
      {"UTC", "2025-03-01T00:00:00.000Z", "2025-03-01T23:59:59.999Z", "2025-02-28T23:59:59.999Z",
       "2025-03-02T00:00:00.000Z"},
  };
  for (const auto& z : zones) {
    SCOPED_TRACE(z.tz);
    LocalZone zone(z.tz);
    auto& db = store().database();
    db.run("DELETE FROM cash_sessions");
    for (const char* at : {z.before, z.firstIn, z.lastIn, z.after})
      db.run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents, closed_at) VALUES (?, ?, ?, 0, ?)",
             {at, admin, at, at});
    EXPECT_EQ(PdvShiftReportService::localMidnightUtc(year(2025) / 3 / 1), z.firstIn);
    const auto shifts = service().shifts(year(2025) / 3 / 1, year(2025) / 3 / 1);
    ASSERT_EQ(shifts.size(), 2u);
    EXPECT_EQ(shifts[0]["id"], z.lastIn);  // newest first
    EXPECT_EQ(shifts[1]["id"], z.firstIn);
  }
}

// The month's column of cancellations after the closing reads each session's own audit
// rows: sessions opened at the month's first and last instants count theirs (whenever the
// cancellation came, a later month too), those just outside it are not listed, a session
// whose id another one's begins with gets none of the other's, an open session none, a
// cancellation before the closing and a repeated row of one sale nothing more.
TEST_F(ShiftReport, CancellationsAfterTheClosingOfTheMonthsSessionsAtItsEdges) {
  LocalZone zone("America/Sao_Paulo");
  auto& db = store().database();
  struct Session {
    const char* id;
    const char* openedAt;
    const char* closedAt;  // null: open
  };
  // In São Paulo, February runs from 2026-02-01T03:00Z to just before 2026-03-01T03:00Z, which
  // places s-first and s-last on its edges and s-before and s-last-2 one millisecond outside.
  for (const Session& s : std::vector<Session>{
           {"s-before", "2026-02-01T02:59:59.999Z", "2026-02-01T10:00:00.000Z"},
           {"s-first", "2026-02-01T03:00:00.000Z", "2026-02-01T15:00:00.000Z"},
           {"s-open", "2026-02-15T12:00:00.000Z", nullptr},
           {"s-last", "2026-03-01T02:59:59.999Z", "2026-03-01T12:00:00.000Z"},
           {"s-last-2", "2026-03-01T03:00:00.000Z", "2026-03-01T20:00:00.000Z"}})
    db.run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents, closed_at) VALUES (?, ?, ?, 0, ?)",
           {s.id, admin, s.openedAt, s.closedAt ? Json(s.closedAt) : Json()});
  struct Cancellation {
    const char* cash;
    const char* sale;
    bool afterClosing;
    int64_t cents;
    const char* method;
    const char* occurredAt;
  };
  // `n` numbers the audit rows and alternates their action between the two cancellation actions,
  // so both kinds of audit row feed the totals.
  int n = 0;
  for (const Cancellation& c : std::vector<Cancellation>{
           {"s-before", "v1", true, 100, "dinheiro", "2026-02-01T11:00:00.000Z"},
           {"s-first", "v2", true, 1000, "dinheiro", "2026-02-01T16:00:00.000Z"},
           {"s-first", "v2", true, 1000, "dinheiro", "2026-02-01T16:00:01.000Z"},  // the same sale again
           {"s-first", "v3", true, 2500, "pix", "2026-03-02T10:00:00.000Z"},      // next month
           {"s-first", "v4", false, 4000, "pix", "2026-02-01T14:00:00.000Z"},     // before the closing
           {"s-open", "v5", true, 800, "pix", "2026-02-16T10:00:00.000Z"},
           {"s-last", "v6", true, 700, "cartao_debito", "2026-03-01T13:00:00.000Z"},
           {"s-last-2", "v7", true, 9999, "dinheiro", "2026-03-01T21:00:00.000Z"}})
    db.run("INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES (?, ?, ?, ?, ?)",
           {"a" + std::to_string(++n), admin, n % 2 ? "sale.cancel_non_fiscal" : "sale.cancel_after_sefaz",
            Json{{"sale_id", c.sale},
                 {"cash_id", c.cash},
                 {"after_cash_closing", c.afterClosing},
                 {"sale_total_cents", c.cents},
                 {"original_payments", {{c.method, c.cents}}}}
                .dump(),
            c.occurredAt});

  const auto shifts = service().shifts(year(2026) / 2 / 1, year(2026) / 2 / 28);
  const auto report = service().report(shifts);
  std::vector<std::pair<std::string, std::string>> column;
  for (size_t i = 0; i < shifts.size(); ++i)
    column.emplace_back(shifts[i]["id"].get<std::string>(), report.rows[i][12]);
  // s-first has 1000 (v2, counted once) plus 2500 (v3, in March), which is R$ 35,00, and v4 before
  // the closing adds nothing. s-last has 700. s-open shows 0 despite its v5 row. Rows come newest
  // first.
  EXPECT_EQ(column, (std::vector<std::pair<std::string, std::string>>{
                        {"s-last", "R$ 7,00"}, {"s-open", "R$ 0,00"}, {"s-first", "R$ 35,00"}}));
  // The count is 2 distinct sales, and the payments are grouped by the methods of each sale's
  // original_payments.
  const auto first = SaleCancellationStore(store()).postCloseCancellationTotals("s-first");
  EXPECT_EQ(first.count, 2);
  EXPECT_EQ(first.payments, (std::map<std::string, int64_t>{{"dinheiro", 1000}, {"pix", 2500}}));
  EXPECT_EQ(SaleCancellationStore(store()).postCloseCancellationTotals("s-last").count, 1);
}

// Through the command line, the report's column 5 is the 1500-cent float and column 7 is one PIX
// unit of R$ 10,00. An impossible date such as 2025-02-30 is refused with an error that names the
// field.
TEST_F(ShiftReport, PdvctlListsAndReports) {
  CashStore(store()).openCash(admin, 1500);
  sell(1, "pix");
  store().database().run("UPDATE cash_sessions SET opened_at='2025-03-01T12:00:00.000Z'");
  const std::string today = "2025-03-01";
  const Json listed = run({"shifts", "action=list", "from=" + today, "to=" + today});
  ASSERT_EQ(listed["shifts"].size(), 1u);
  const Json report = run({"shifts", "action=report", "from=" + today, "to=" + today});
  EXPECT_EQ(report["headers"][0], "Abertura");
  EXPECT_EQ(report["rows"][0][5], "R$ 15,00");
  EXPECT_EQ(report["rows"][0][7], "R$ 10,00");
  EXPECT_EQ(run({"shifts", "action=list", "from=2025-02-30", "to=" + today}, 1)["error"],
            "Data inválida em from: 2025-02-30");
}
