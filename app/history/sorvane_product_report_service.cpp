// The products-sold reports on the roll: one grouping statement, its lines and the
// company's roll width, handed to the roll report printer.
#include "app/history/sorvane_product_report_service.h"

#include <charconv>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/money_text.h"
#include "app/common/text.h"
#include "app/printing/pdv_thermal_service.h"
#include "app/store/local_store.h"
#include "app/store/status_words.h"

namespace velmora {

namespace {

// `company_paper_mm` read as a whole number; 80 when missing or not one.
int rollWidth(LocalStore& store) {
  const Json preferences = store.companyPreferences();
  const std::string value = jsonFieldText(preferences, "company_paper_mm");
  int mm = 0;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), mm);
  // The whole text must be a whole number: "58" gives 58, while "58.5" stops at the point and
  // "abc" fails to parse, so both give 80, as do a missing or empty setting.
  if (value.empty() || ec != std::errc() || ptr != value.data() + value.size()) return 80;
  return mm;
}

}  // namespace

const std::vector<std::string>& SorvaneProductReportService::headers() {
  // Built once on first use; the order must match the four fields of each line pushed in _print.
  static const std::vector<std::string> names{"CODIGO", "DESCRICAO", "QTE", "VALOR ITEM"};
  return names;
}

SorvaneDayBounds SorvaneProductReportService::brasiliaDayBounds(std::chrono::year_month_day day) {
  using namespace std::chrono;
  const TimePoint start = brasiliaDayStart(day);
  // The end is exclusive and exactly 86400 seconds after the start; for 2024-03-01 that is
  // 03:00:00.000Z on the 1st to 03:00:00.000Z on the 2nd.
  return {start, start + seconds(86400)};
}

std::string SorvaneProductReportService::quantityText(double quantity) {
  char buffer[400];
  // With chars_format::fixed and no precision, to_chars writes the shortest fixed text that reads
  // back as the same double, so 0.1 + 0.2 gives "0.30000000000000004".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, quantity, std::chars_format::fixed);
  if (ec != std::errc()) return "0.0";
  std::string text(buffer, end);
  // Whole values come out with no point (3 gives "3"), so ".0" is appended to make "3.0".
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

SorvaneProductReportService::Report SorvaneProductReportService::cashReport(const std::string& cashId) const {
  // The check is on the trimmed id but the untrimmed one is bound, so " cash-1" passes here and
  // then matches no session.
  if (text::trim(cashId).empty()) throwInput(kNoCash);
  return _print({cashId}, false, kCashTitle, "s.cash_id = ?");
}

SorvaneProductReportService::Report SorvaneProductReportService::dayReport(std::chrono::year_month_day day) const {
  const SorvaneDayBounds bounds = brasiliaDayBounds(day);
  // The two ISO UTC bounds fill the two placeholders in order; the day report is the one sorted by
  // quantity.
  return _print({isoUtc(bounds.start), isoUtc(bounds.end)}, true, kDayTitle,
                "s.created_at >= ? AND s.created_at < ?");
}

SorvaneProductReportService::Report SorvaneProductReportService::_print(const sqlite::Params& params, bool byQuantity,
                                                                       const std::string& title,
                                                                       const std::string& condition) const {
  // Cancelled sales never count; their word is bound after the condition's parameters.
  sqlite::Params withCancelled = params;
  withCancelled.push_back(std::string(status_words::kSaleCancelled));
  // Rows are grouped by product and by the shown description, so one product sold under two fiscal
  // names gives two lines. The description is the non-empty fiscal name, else the product name,
  // else 'Produto', and the code is the sku or ''. The cash list sorts by that description under
  // the PTBR collation, with product id as the tie-break. The day list sorts by summed quantity,
  // then by summed cents, both descending.
  const std::vector<Json> rows = _store.database().query(
      "SELECT COALESCE(p.sku, '') AS codigo, COALESCE(NULLIF(i.fiscal_name, ''), p.name, 'Produto') AS descricao, "
      "SUM(i.quantity) AS qte, SUM(i.total_cents) AS total FROM sale_items i JOIN sales s ON s.id=i.sale_id "
      "LEFT JOIN products p ON p.id=i.product_id WHERE " +
          condition + " AND s.status != ?" +
          " GROUP BY i.product_id, COALESCE(NULLIF(i.fiscal_name, ''), p.name, 'Produto') ORDER BY " +
          (byQuantity ? "qte DESC,total DESC" : "descricao COLLATE PTBR, i.product_id"),
      withCancelled);
  Report report;
  report.title = title;
  for (const Json& row : rows) {
    const std::string code = jsonFieldText(row, "codigo");
    std::string description = jsonFieldText(row, "descricao");
    // The statement already falls back to 'Produto'; this also covers a description read back
    // empty.
    if (description.empty()) description = "Produto";
    // Fields go in headers() order: an empty sku prints as "S/COD", the quantity goes through
    // quantityText, and the cents go through reais, so 1250 prints "R$ 12,50".
    report.lines.push_back({code.empty() ? "S/COD" : code, description, quantityText(jsonFieldNumber(row, "qte")),
                            reais(jsonFieldInteger(row, "total"))});
  }
  // The width is read per report, so a changed company setting applies to the next print.
  report.paper = rollWidth(_store);
  return report;
}

PdfPrintJob SorvaneProductReportService::job(PdvPrintPort& port, const Report& report) const {
  // A fresh PdvThermalService over the same store and port builds the job without printing it.
  return PdvThermalService(_store, port).reportJob(headers(), report.paper, report.lines, report.title);
}

PdfPrintJob SorvaneProductReportService::cashJob(PdvPrintPort& port, const std::string& cashId) const {
  return job(port, cashReport(cashId));
}

PdfPrintJob SorvaneProductReportService::dayJob(PdvPrintPort& port, std::chrono::year_month_day day) const {
  return job(port, dayReport(day));
}

bool SorvaneProductReportService::printByCash(PdvPrintPort& port, const std::string& cashId) const {
  // A blank cash id throws from cashReport here, before any printer service is made, so nothing is
  // asked of the port.
  const Report report = cashReport(cashId);
  return PdvThermalService(_store, port).printReport(headers(), report.paper, report.lines, report.title);
}

bool SorvaneProductReportService::printDay(PdvPrintPort& port, std::chrono::year_month_day day) const {
  const Report report = dayReport(day);
  return PdvThermalService(_store, port).printReport(headers(), report.paper, report.lines, report.title);
}

}  // namespace velmora
