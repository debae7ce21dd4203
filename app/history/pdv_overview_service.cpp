// The overview's seven statements, in their order.
#include "app/history/pdv_overview_service.h"

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/history/pdv_shift_report.h"
#include "app/store/core_schema.h"
#include "app/store/local_store.h"
#include "app/store/status_words.h"

namespace velmora {

// The table name is pasted into the SQL text, so only the two listed names get through. Anything
// else, such as the "sales; DROP TABLE sales" the test tries, throws before any statement is
// built.
int64_t PdvOverviewService::count(const std::string& table) const {
  if (table != "products" && table != "clients") throwArgument("Tabela não contada: " + table + ".");
  return _store.database().queryValue("SELECT COUNT(*) AS n FROM " + table).get<int64_t>();
}

PdvOverviewFigures PdvOverviewService::load() const {
  auto& db = _store.database();
  // Today starts at local midnight turned into UTC text and compared with created_at. In São Paulo
  // the 11th starts at 03:00Z, so a sale at 02:59:59.999Z counts as yesterday.
  const std::string today = PdvShiftReportService::localMidnightUtc(localCalendarDay(_clock.now()));
  PdvOverviewFigures f;
  // Cancelled sales are kept out of both the count and the sum. COALESCE gives a sum of 0, not
  // NULL, on a day without sales.
  const Json sales = db.queryOne(
                           "SELECT COUNT(*) AS n,COALESCE(SUM(total_cents),0) AS total FROM sales WHERE created_at>=? "
                           "AND status!=?",
                           {today, std::string(status_words::kSaleCancelled)})
                         .value_or(Json::object());
  f.sales = jsonFieldInteger(sales, "n");
  f.totalCents = jsonFieldInteger(sales, "total");
  f.pending = jsonFieldInteger(
      // Word for word the list of the partial index of open requests, which answers it.
      db.queryOne(std::string("SELECT COUNT(*) AS n FROM fiscal_queue WHERE queue_hidden=0 AND state NOT IN ") +
                  core_schema::kFinalQueueStates)
          .value_or(Json::object()),
      "n");
  // Only one open session is read. With none, cash stays false and cashId stays empty.
  if (const std::optional<Json> open = db.queryOne("SELECT id FROM cash_sessions WHERE closed_at IS NULL LIMIT 1")) {
    f.cash = true;
    f.cashId = jsonFieldText(*open, "id");
  }
  // The LEFT JOIN keeps sales without a queue row, and their nfce_number and fiscal_state come
  // back null. Sales are ordered by number, not by created_at, and cancelled ones are included.
  f.recent = db.query(
      "SELECT s.id,s.number,s.created_at,s.total_cents,s.status,q.numero AS nfce_number,q.state AS fiscal_state FROM "
      "sales s LEFT JOIN fiscal_queue q ON q.sale_id=s.id ORDER BY s.number DESC LIMIT 6");
  // Low means zero or negative stock, counted among active products only.
  f.low = jsonFieldInteger(
      db.queryOne("SELECT COUNT(*) AS n FROM products WHERE active=1 AND stock<=0").value_or(Json::object()), "n");
  f.products = count("products");
  f.clients = count("clients");
  return f;
}

}  // namespace velmora
