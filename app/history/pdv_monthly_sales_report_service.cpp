// The monthly total: one statement over the month's bounds, written as the store writes
// times.
#include "app/history/pdv_monthly_sales_report_service.h"

#include <cmath>

#include "app/common/json_fields.h"
#include "app/common/money_text.h"
#include "app/store/local_store.h"
#include "app/store/status_words.h"

namespace velmora {

std::pair<TimePoint, TimePoint> PdvMonthlySalesReportService::monthBounds(std::chrono::year_month month) {
  using namespace std::chrono;
  // The range is half-open: the start of day 1 of this month up to, but not including, the start
  // of day 1 of the next. Adding months(1) to December gives January of the next year.
  return {brasiliaDayStart(month / day(1)), brasiliaDayStart((month + months(1)) / day(1))};
}

namespace {
// Pads to two digits: 3 gives "03", 12 stays "12".
std::string monthTwoDigits(unsigned value) {
  std::string text = std::to_string(value);
  return value < 10 ? "0" + text : text;
}
}  // namespace

std::string PdvMonthlySalesReportService::monthText(std::chrono::year_month month) {
  return monthTwoDigits(static_cast<unsigned>(month.month())) + "/" + std::to_string(static_cast<int>(month.year()));
}

std::string PdvMonthlySalesReportService::periodLabel(std::chrono::year_month month) {
  using namespace std::chrono;
  // year_month_day_last gives the real last day, leap years included: 2024/2 gives 29 and 2023/2
  // gives 28.
  const unsigned last = static_cast<unsigned>(year_month_day_last(month.year(), month_day_last(month.month())).day());
  return "01/" + monthText(month) + " a " + monthTwoDigits(last) + "/" + monthText(month);
}

std::chrono::year_month PdvMonthlySalesReportService::moveMonth(std::chrono::year_month month, int step) {
  // A negative step goes back; year_month arithmetic carries into the year.
  return month + std::chrono::months(step);
}

PdvMonthlySalesSummary PdvMonthlySalesReportService::summarize(std::chrono::year_month month, bool fiscalOnly) const {
  const auto [start, end] = monthBounds(month);
  // Counts completed sales from start up to, but not including, end, skipping any sale with a
  // fiscal_queue row in the cancelled state. COALESCE makes the total 0 when no sale matches.
  std::string sql =
      "SELECT COUNT(*) AS quantity, COALESCE(SUM(s.total_cents), 0) AS total FROM sales s WHERE "
      "s.status=? AND s.created_at>=? AND s.created_at<? AND NOT EXISTS (SELECT 1 FROM fiscal_queue "
      "canceled WHERE canceled.sale_id=s.id AND canceled.state=?) ";
  // The parameter order follows the placeholders; the fiscal filter's parameter goes last because
  // its placeholder comes last.
  sqlite::Params params{std::string(status_words::kSaleCompleted), isoUtc(start), isoUtc(end),
                        storedText(FiscalState::Cancelada)};
  if (fiscalOnly) {
    // In fiscal-only mode a sale must also have an authorised queue row of modelo 65.
    sql += "AND EXISTS (SELECT 1 FROM fiscal_queue q WHERE q.sale_id=s.id AND q.modelo='65' AND q.state=?)";
    params.push_back(storedText(FiscalState::Autorizada));
  }
  const std::optional<Json> row = _store.database().queryOne(sql, params);
  // Only the total column goes into the summary; with no row the total is 0.
  return {row ? jsonFieldInteger(*row, "total") : 0};
}

}  // namespace velmora
