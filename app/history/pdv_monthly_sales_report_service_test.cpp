// The monthly total: Brasília month bounds under any local zone, the labels,
// and which sales count.
#include "app/history/pdv_monthly_sales_report_service.h"

#include <gtest/gtest.h>

#include <ctime>

#include "app/history/history_testing.h"
#include "app/store/store_testing.h"
#include "testkit/testkit.h"

namespace velmora {
namespace {

using history_testing::insertSale;
using history_testing::SaleSpec;
using std::chrono::year;
using MonthlyReportService = PdvMonthlySalesReportService;

TEST(MonthlySummaryText, BoundsAndLabels) {
  // Each month starts at 03:00 UTC on day 1; February 2024 ends on the 29th and December 2025 ends
  // in January 2026.
  const std::vector<std::tuple<std::chrono::year_month, std::string, std::string, std::string>> months = {
      {year(2024) / 2, "2024-02-01T03:00:00.000Z", "2024-03-01T03:00:00.000Z", "01/02/2024 a 29/02/2024"},
      {year(2023) / 2, "2023-02-01T03:00:00.000Z", "2023-03-01T03:00:00.000Z", "01/02/2023 a 28/02/2023"},
      {year(2026) / 4, "2026-04-01T03:00:00.000Z", "2026-05-01T03:00:00.000Z", "01/04/2026 a 30/04/2026"},
      {year(2025) / 12, "2025-12-01T03:00:00.000Z", "2026-01-01T03:00:00.000Z", "01/12/2025 a 31/12/2025"}};
  for (const auto& [month, start, end, label] : months) {
    const auto [from, to] = MonthlyReportService::monthBounds(month);
    EXPECT_EQ(isoUtc(from), start);
    EXPECT_EQ(isoUtc(to), end);
    EXPECT_EQ(MonthlyReportService::periodLabel(month), label);
  }
  // Stepping crosses year boundaries in both directions.
  EXPECT_EQ(MonthlyReportService::moveMonth(year(2026) / 1, -1), year(2025) / 12);
  EXPECT_EQ(MonthlyReportService::moveMonth(year(2025) / 12, 1), year(2026) / 1);
  EXPECT_EQ(MonthlyReportService::monthText(year(2026) / 3), "03/2026");
}

class MonthlySummaryTest : public store_testing::SalesStoreTest {
 protected:
  void SetUp() override {
    // A product and a cash session opened by admin are stored before any sale is inserted.
    SalesStoreTest::SetUp();
    product("p1", "Arroz", 100, 5);
    store().database().run(
        "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('cash-1', ?, "
        "'2024-01-01T11:00:00.000Z', 0)",
        {admin});
  }
  // Each sale gets the next number; by default it is "concluida" with no fiscal queue entry.
  std::string sale(const std::string& at, int64_t cents, Json queue = Json(), const std::string& status = "concluida") {
    SaleSpec s;
    s.number = ++_number;
    s.createdAt = at;
    s.totalCents = cents;
    s.status = status;
    s.operatorId = admin;
    s.queue = std::move(queue);
    return insertSale(store().database(), s);
  }
  int64_t total(std::chrono::year_month month, bool fiscalOnly) {
    return MonthlyReportService(store()).summarize(month, fiscalOnly).totalCents;
  }
  int64_t _number = 0;
};

// The bounds are Brasília's whatever the computer's zone: 02:59:59 UTC on the 1st is the
// month before.
TEST_F(MonthlySummaryTest, TheMonthIsBrasiliasUnderAnyZone) {
  // 02:59:59 UTC on March 1 is still February in Brasília.
  sale("2024-03-01T02:59:59.000Z", 1000);
  // 03:00 UTC on March 1 is the first instant of March.
  sale("2024-03-01T03:00:00.000Z", 200);
  // 02:59:59.999 UTC on February 1 belongs to January.
  sale("2024-02-01T02:59:59.999Z", 30);
  for (const char* zone : {"UTC", "Asia/Tokyo", "America/Sao_Paulo"}) {
    SCOPED_TRACE(zone);
    // The guard sets TZ for this pass and tzset makes the C library read it, so each zone must
    // give the same three totals.
    testkit::EnvGuard tz("TZ", zone);
    ::tzset();
    EXPECT_EQ(total(year(2024) / 2, false), 1000);
    EXPECT_EQ(total(year(2024) / 3, false), 200);
    EXPECT_EQ(total(year(2024) / 1, false), 30);
  }
  ::tzset();
  // No sale falls in April, so the total is COALESCE's 0.
  EXPECT_EQ(total(year(2024) / 4, false), 0);
}

TEST_F(MonthlySummaryTest, CancelledCouponsAndUnauthorisedOnesInTheFiscalTotal) {
  const std::string at = "2026-03-11T12:00:00.000Z";
  sale(at, 1, Json{{"modelo", "65"}, {"state", "autorizada"}});
  // A cancelled coupon leaves the sale concluded but removes it from both totals.
  sale(at, 20, Json{{"modelo", "65"}, {"state", "cancelada"}});  // status still concluida
  sale(at, 300, Json{{"modelo", "65"}, {"state", "contingencia_pendente"}});
  sale(at, 4000, Json{{"modelo", "65"}, {"state", "rejeitada"}});
  sale(at, 50000);                                                             // no request
  sale(at, 600000, Json{{"modelo", "65"}, {"state", "autorizada"}}, "cancelada");  // a cancelled sale
  sale(at, 7000000, Json{{"modelo", "55"}, {"state", "autorizada"}});
  // Every concluded sale counts except the cancelled coupon (20) and the cancelled sale (600000):
  // 7054301.
  EXPECT_EQ(total(year(2026) / 3, false), 1 + 300 + 4000 + 50000 + 7000000);
  // Only the authorised modelo 65 coupon counts; 55 and the other states are excluded.
  EXPECT_EQ(total(year(2026) / 3, true), 1);
}

}  // namespace
}  // namespace velmora
