// The reports page's statements, tab by tab, and the tables made of their rows.
#include "app/history/pdv_reports_service.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/pdv_br_date.h"
#include "app/common/pdv_payment_methods.h"
#include "app/history/pdv_monthly_sales_report_service.h"
#include "app/printing/pdv_pdf_service.h"
#include "app/printing/pdv_thermal_service.h"
#include "app/history/pdv_shift_report.h"
#include "app/store/fiscal_state.h"
#include "app/store/local_store.h"
#include "app/store/status_words.h"

namespace velmora {

namespace {

// Turns a PdvReportsSelection into a PdvReportTable of header strings and text rows, one query
// path per tab, and supplies the titles, filters and paper width used by the page and by the PDF
// and roll outputs. fetch checks the tab and both filters against the fixed lists, then routes:
// the monthly summary and shifts go to their own services, sales and documents have their own
// statements, and the five remaining tabs come from a list of query specs in plain. Every date
// range is half-open, from the start day's bound up to the bound of the day after the end day.
// Each list is capped, mostly at 500 rows, and the sales tab appends totals rows after its list.
bool reportsContains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A cell of the plain tabs: the stored value as text, "-" for null.
std::string reportsPlainCell(const Json& value) {
  if (value.is_null()) return "-";
  return jsonText(value);
}

// Adding one day through sys_days rolls months and years over: 2025-01-31 gives 2025-02-01 and
// 2024-12-31 gives 2025-01-01.
std::string reportsDayAfter(std::chrono::year_month_day day) {
  return PdvShiftReportService::localMidnightUtc(
      std::chrono::year_month_day(std::chrono::sys_days(day) + std::chrono::days(1)));
}

bool reportsIsReceipt(const Json& row) {
  const std::string fiscal = jsonFieldText(row, "fiscal_status");
  // A receipt is a sale whose fiscal status is one of the two non-fiscal states; the documents tab
  // lists every other sale as a pending fiscal document.
  return isStateOneOf(fiscal, {FiscalState::ReciboNaoFiscal, FiscalState::NaoSolicitada});
}

// The status filter's test of a sale status.
bool reportsStatusKept(const std::string& filter, const std::string& status) {
  if (filter == "Concluídas") return status == status_words::kSaleCompleted;
  if (filter == "Canceladas") return status == status_words::kSaleCancelled;
  // Any other filter, which after fetch's check can only be "Todas", keeps every status.
  return true;
}

}  // namespace

// This order is the order of the chips on the page.
const std::vector<std::string>& PdvReportsService::tabs() {
  static const std::vector<std::string> names{"Vendas", "Resumo mensal", "Produtos", "Estoque",   "Clientes",
                                              "Caixa",  "Turnos",        "Fiscal",   "Documentos"};
  return names;
}

const std::vector<std::string>& PdvReportsService::statusFilters() {
  static const std::vector<std::string> names{"Concluídas", "Canceladas", "Todas"};
  return names;
}

const std::vector<std::string>& PdvReportsService::documentFilters() {
  static const std::vector<std::string> names{"Todos", "Recibos", "Cupons", "Pendentes"};
  return names;
}

PdvReportsSelection PdvReportsService::initial(TimePoint now) {
  PdvReportsSelection s;
  s.end = localCalendarDay(now);
  // 2,592,000 seconds is 30 days, so a clock on 01/03/2025 gives the period 30/01/2025 to
  // 01/03/2025.
  s.start = localCalendarDay(now - std::chrono::seconds(2'592'000));
  // The monthly tab starts on the end day's month.
  s.month = s.end.year() / s.end.month();
  return s;
}

std::pair<std::string, std::string> PdvReportsService::periodBounds(std::chrono::year_month_day start,
                                                                    std::chrono::year_month_day end) {
  // The end bound belongs to the day after the end, and the queries test >= start and < end, so a
  // period of 01/03 to 01/03 covers all of 1 March.
  return {PdvShiftReportService::localMidnightUtc(start), reportsDayAfter(end)};
}

std::string PdvReportsService::paymentLabel(const std::string& method) {
  // Sales without payments arrive here as empty text from the query's COALESCE and keep an empty
  // label.
  if (method.empty()) return "";
  return PdvPaymentMethods::label(method);
}

std::string PdvReportsService::fmt(std::chrono::year_month_day day) {
  // two pads to two digits: day 5, month 3, year 2025 give "05/03/2025"; the year is not padded.
  const auto two = [](unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  return two(static_cast<unsigned>(day.day())) + "/" + two(static_cast<unsigned>(day.month())) + "/" +
         std::to_string(static_cast<int>(day.year()));
}

std::string PdvReportsService::exportTitle(const PdvReportsSelection& s) {
  std::string title = "Relatório de " + s.tab;
  if (s.tab == "Resumo mensal")
    return title + " - " + PdvMonthlySalesReportService::periodLabel(s.month) + " - " +
           (s.fiscalOnly ? "Somente NFC-e" : "Todas as vendas");
  // Sales and documents name their filters; other tabs only add a note when a session is chosen,
  // e.g. "Relatório de Caixa - turno selecionado".
  if (s.tab == "Vendas") return title + " - " + s.statusFilter;
  if (s.tab == "Documentos") return title + " - " + s.statusFilter + " - " + s.documentFilter;
  if (s.cashId) title += " - turno selecionado";
  return title;
}

std::string PdvReportsService::thermalTitle(const PdvReportsSelection& s) {
  if (s.tab == "Resumo mensal")
    return "Resumo mensal - " + PdvMonthlySalesReportService::periodLabel(s.month) +
           (s.fiscalOnly ? " - Somente NFC-e" : " - Todas as vendas");
  // Every other tab prints under its bare tab name.
  return s.tab;
}

int PdvReportsService::paperMm() const {
  const std::string value = jsonFieldText(_store.companyPreferences(), "company_paper_mm");
  int mm = 0;
  const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), mm);
  // Falls back to 80 when the preference is empty, not a number, or has anything after the digits:
  // "58" gives 58, while "58mm" and "abc" give 80.
  if (value.empty() || ec != std::errc() || ptr != value.data() + value.size()) return 80;
  return mm;
}

std::vector<Json> PdvReportsService::shiftOptions(const PdvReportsSelection& s) const {
  // The session list is taken over the selected period's days.
  return PdvShiftReportService(_store).shifts(s.start, s.end);
}

PdvReportTable PdvReportsService::fetch(const PdvReportsSelection& s) const {
  // All three values are checked even where the tab ignores a filter, so a bad status fails on
  // every tab.
  if (!reportsContains(tabs(), s.tab)) throwInput("Relatório desconhecido: " + s.tab + ".");
  if (!reportsContains(statusFilters(), s.statusFilter))
    throwInput("Situação desconhecida: " + s.statusFilter + ".");
  if (!reportsContains(documentFilters(), s.documentFilter))
    throwInput("Tipo de documento desconhecido: " + s.documentFilter + ".");
  if (s.tab == "Resumo mensal") {
    const PdvMonthlySalesSummary summary = PdvMonthlySalesReportService(_store).summarize(s.month, s.fiscalOnly);
    // A single-row table; the total goes through Money as text.
    return {{"Periodo", "Tipo", "Total"},
            {{PdvMonthlySalesReportService::periodLabel(s.month),
              s.fiscalOnly ? "Somente cupom fiscal (NFC-e)" : "Todas as vendas", Money::fromCents(summary.totalCents).text()}}};
  }
  if (s.tab == "Turnos") {
    const PdvShiftReportService shifts(_store);
    // The shift service receives the period's shifts and the chosen session, if any, and builds
    // headers and rows itself.
    const PdvShiftReportService::Report report = shifts.report(shiftOptions(s), s.cashId);
    return {report.headers, report.rows};
  }
  if (s.tab == "Vendas") return sales(s);
  if (s.tab == "Documentos") return documents(s);
  return plain(s);
}

PdvReportTable PdvReportsService::sales(const PdvReportsSelection& s) const {
  const auto [start, end] = periodBounds(s.start, s.end);
  sqlite::Params params{start, end};
  std::string cash;
  // The session filter adds its SQL and its parameter together, so both parameter lists derived
  // below carry it in the same position.
  if (s.cashId) {
    cash = " AND s.cash_id=?";
    params.push_back(*s.cashId);
  }
  const bool cancelled = s.statusFilter == "Canceladas";
  // The shown list's status, then the totals' (cancelled sales never count), after the
  // period's and the session's parameters.
  sqlite::Params listed = params, counted = params;
  // For "Todas" neither a status clause nor a parameter is added, keeping placeholders and values
  // in step.
  const std::string status = s.statusFilter == "Todas" ? "" : " AND s.status=?";
  if (s.statusFilter == "Concluídas") listed.push_back(std::string(status_words::kSaleCompleted));
  else if (s.statusFilter != "Todas") listed.push_back(std::string(status_words::kSaleCancelled));
  counted.push_back(std::string(status_words::kSaleCancelled));
  // Listing cancelled sales makes every total empty: with 1=0 the sum is 0, the count 0, and no
  // method rows appear.
  const std::string none = cancelled ? " AND 1=0" : "";
  auto& db = _store.database();
  // Each statement finds the period's sales through the date index (or the session's
  // through the session index) whatever the planner's statistics say: the methods of a
  // sale are read beside it rather than grouped over a join (grouping by the sale's id
  // led the planner to walk every sale in id order), and only for the 500 sales shown,
  // once they are chosen; the per-method totals go from the sales to their payments
  // (CROSS JOIN keeps that order).
  const std::vector<Json> sales = db.query(
      "SELECT v.number,v.created_at,v.total_cents,v.status,COALESCE((SELECT GROUP_CONCAT(DISTINCT p.method) FROM "
      "payments p WHERE p.sale_id=v.id),'') AS method FROM (SELECT s.id,s.number,s.created_at,s.total_cents,s.status "
      "FROM sales s WHERE s.created_at>=? AND s.created_at<? " +
          cash + status + " ORDER BY s.number DESC LIMIT 500) v ORDER BY v.number DESC",
      listed);
  // An aggregate without GROUP BY returns one row even when nothing matches, and COALESCE turns
  // the empty sum into 0.
  const std::optional<Json> total = db.queryOne(
      "SELECT COALESCE(SUM(s.total_cents),0) AS total,COUNT(*) AS quantity FROM sales s WHERE s.created_at>=? AND "
      "s.created_at<?" +
          cash + " AND s.status!=?" + none,
      counted);
  const std::vector<Json> methods = db.query(
      "SELECT p.method,COALESCE(SUM(p.amount_cents),0) AS total FROM sales s CROSS JOIN payments p ON "
      "p.sale_id=s.id WHERE s.created_at>=? AND s.created_at<?" +
          cash + " AND s.status!=?" + none + " GROUP BY p.method ORDER BY p.method",
      counted);
  // List rows come first, newest number first; a sale paid with several methods has them joined by
  // commas in one text by GROUP_CONCAT.
  PdvReportTable table{{"Nº Venda", "Data", "Valor", "Pagamento", "Situação"}, {}};
  for (const Json& row : sales)
    table.rows.push_back({jsonFieldText(row, "number"), formatPdvDateTime(jsonField(row, "created_at")),
                          Money::fromJsonCents(jsonField(row, "total_cents")).text(),
                          paymentLabel(jsonFieldText(row, "method")), jsonFieldText(row, "status")});
  const Json totalRow = total.value_or(Json::object());
  // The last cell names what the totals cover; the page's count skips this row and the method rows
  // by their TOTAL prefix.
  table.rows.push_back({"TOTAL DE VENDAS", std::to_string(jsonFieldInteger(totalRow, "quantity")) + " vendas",
                        Money::fromJsonCents(jsonField(totalRow, "total")).text(), "-",
                        s.statusFilter == "Todas"        ? "Total líquido (sem canceladas)"
                        : s.statusFilter == "Concluídas" ? "Concluídas"
                                                         : "Nenhuma venda válida"});
  for (const Json& row : methods) {
    const std::string label = paymentLabel(jsonFieldText(row, "method"));
    // One row per payment method with its summed amount, ordered by method code; the label appears
    // both in the first cell and in the Pagamento cell.
    table.rows.push_back({"TOTAL - " + label, "", Money::fromJsonCents(jsonField(row, "total")).text(), label, ""});
  }
  return table;
}

PdvReportTable PdvReportsService::documents(const PdvReportsSelection& s) const {
  const auto [start, end] = periodBounds(s.start, s.end);
  TimePoint from, to;
  // The bounds are parsed back to time points to filter rows that are picked without a date
  // clause.
  parseIsoUtc(start, from);
  parseIsoUtc(end, to);
  // Keeps a value only when it is a string that parses and falls in [from, to); null or unparsable
  // dates are dropped.
  const auto inPeriod = [&](const Json& value) {
    TimePoint at;
    return value.is_string() && parseIsoUtc(value.get<std::string>(), at) && from <= at && at < to;
  };
  const auto cancelledMark = [](const Json& row, const char* key) {
    return jsonFieldText(row, key) == status_words::kSaleCancelled ? " · VENDA CANCELADA" : "";
  };
  auto& db = _store.database();
  PdvReportTable table{{"Tipo", "Número", "Data", "Valor", "Situação"}, {}};
  const std::string& kind = s.documentFilter;
  // Sale-based rows appear for every kind except Cupons; Recibos keep only receipts and Pendentes
  // only the rest.
  if (kind != "Cupons") {
    for (const Json& row : db.query("SELECT number,created_at,total_cents,fiscal_status,status FROM sales WHERE "
                                    "created_at>=? AND created_at<? ORDER BY number DESC LIMIT 500",
                                    {start, end})) {
      // The status filter applies after the query, so fewer than 500 rows may remain from the
      // newest 500 in the period.
      if (!reportsStatusKept(s.statusFilter, jsonFieldText(row, "status"))) continue;
      const bool receipt = reportsIsReceipt(row);
      if (kind == "Recibos" && !receipt) continue;
      if (kind == "Pendentes" && receipt) continue;
      table.rows.push_back({receipt ? "Recibo" : "Fiscal pendente", jsonFieldText(row, "number"),
                            formatPdvDateTime(jsonField(row, "created_at")),
                            Money::fromJsonCents(jsonField(row, "total_cents")).text(),
                            jsonFieldText(row, "fiscal_status") + cancelledMark(row, "status")});
    }
  }
  if (kind == "Todos" || kind == "Cupons") {
    // The newest 1,000 sales with an NFC-e walked by number, each with its queue row looked
    // up by the sale (a join left to the planner read the whole queue, every signed XML on
    // the way, and sorted it, or, with statistics, filtered through the whole queue first),
    // giving the connection way to a sale meanwhile (the number, last, is the walk's key;
    // the index in its order named, so that no statistics make the planner sort instead).
    std::vector<Json> coupons;
    db.readGivingWay({"SELECT (SELECT q.numero FROM fiscal_queue q WHERE q.sale_id=s.id) AS numero,s.created_at,"
                      "s.total_cents,(SELECT q.state FROM fiscal_queue q WHERE q.sale_id=s.id) AS state,s.status AS "
                      "sale_status,s.number AS sale_number FROM sales s" +
                          sqlite::indexedBy(db, "sales", {"number"}) +
                          " WHERE EXISTS (SELECT 1 FROM fiscal_queue q WHERE q.sale_id=s.id AND q.modelo='65' AND "
                          "q.state!='dispensada_recibo') AND s.number<? ORDER BY s.number DESC",
                      {},
                      {INT64_MAX}},
                     [&](const sqlite::Statement& st) {
                       // The callback returns false once 1,000 rows are held, which is where
                       // collecting stops.
                       coupons.push_back(st.row());
                       return coupons.size() < 1000;
                     });
    for (const Json& row : coupons) {
      if (!reportsStatusKept(s.statusFilter, jsonFieldText(row, "sale_status"))) continue;
      // The period is checked here rather than in SQL, so only coupons among those collected that
      // fall in the period appear.
      if (!inPeriod(jsonField(row, "created_at"))) continue;
      const Json& numero = jsonField(row, "numero");
      // A cancelled fiscal state changes the type label, and a missing or empty NFC-e number falls
      // back to the sale number, e.g. "Venda #42".
      table.rows.push_back(
          {fiscalStateFromWord(jsonFieldText(row, "state")) == FiscalState::Cancelada ? "NFC-e CANCELADA (PDV)"
                                                                                      : "NFC-e PDV",
           numero.is_null() || jsonText(numero).empty() ? "Venda #" + jsonFieldText(row, "sale_number")
                                                        : jsonText(numero),
           formatPdvDateTime(jsonField(row, "created_at")), Money::fromJsonCents(jsonField(row, "total_cents")).text(),
           jsonFieldText(row, "state") + cancelledMark(row, "sale_status")});
    }
    // Imported receipts carry no sale status, so they are left out when only cancelled sales are
    // wanted and kept under the other filters.
    if (s.statusFilter != "Canceladas") {
      for (const Json& row :
           db.query("SELECT number,issued_at,total_cents,status,model FROM imported_receipts ORDER BY issued_at "
                    "DESC LIMIT 500")) {
        if (!inPeriod(jsonField(row, "issued_at"))) continue;
        // Model "65" rows are labelled "Cupom autorizado"; every other model is labelled "NF-e
        // importada".
        table.rows.push_back({jsonFieldText(row, "model") == "65" ? "Cupom autorizado" : "NF-e importada",
                              jsonFieldText(row, "number"), formatPdvDateTime(jsonField(row, "issued_at")),
                              Money::fromJsonCents(jsonField(row, "total_cents")).text(), jsonFieldText(row, "status")});
      }
    }
  }
  return table;
}

PdvReportTable PdvReportsService::plain(const PdvReportsSelection& s) const {
  struct Plain {
    const char* tab;
    const char* sql;
    bool period;
    std::vector<std::string> keys;
    std::vector<std::string> headers;
    // Indexes into keys whose values are cents and go through Money; every other column goes
    // through reportsPlainCell.
    std::vector<size_t> money;
  };
  // Produtos and Clientes sort names with the PTBR collation and id as a tie break; only Caixa and
  // Fiscal bind the period.
  static const std::vector<Plain> plains = {
      {"Produtos", "SELECT sku,name,price_cents,stock FROM products ORDER BY name COLLATE PTBR, id LIMIT 500", false,
       {"sku", "name", "price_cents", "stock"}, {"Código", "Produto", "Preço", "Estoque"}, {2}},
      {"Estoque", "SELECT sku,name,stock FROM products ORDER BY stock LIMIT 500", false,
       {"sku", "name", "stock"}, {"Código", "Produto", "Saldo"}, {}},
      {"Clientes", "SELECT name,document FROM clients ORDER BY name COLLATE PTBR, id LIMIT 500", false, {"name", "document"}, {"Cliente", "Documento"}, {}},
      {"Caixa",
       "SELECT opened_at,closed_at,start_cents,closing_cents FROM cash_sessions WHERE opened_at>=? AND opened_at<? "
       "ORDER BY opened_at DESC LIMIT 500",
       true,
       {"opened_at", "closed_at", "start_cents", "closing_cents"},
       {"Abertura", "Fechamento", "Inicial", "Final"},
       {2, 3}},
      {"Fiscal",
       "SELECT s.number,q.state,q.modelo,q.serie,q.numero,q.updated_at FROM fiscal_queue q JOIN sales s ON "
       "s.id=q.sale_id WHERE q.updated_at>=? AND q.updated_at<? ORDER BY q.updated_at DESC LIMIT 500",
       true,
       {"number", "state", "modelo", "serie", "numero", "updated_at"},
       {"Venda", "Situação fiscal", "Modelo", "Série", "Número", "Atualização"},
       {}}};
  const auto it = std::find_if(plains.begin(), plains.end(), [&](const Plain& p) { return s.tab == p.tab; });
  // Through fetch every remaining tab has an entry, since the nine tabs minus the four handled
  // earlier are exactly these five.
  if (it == plains.end()) throwInput("Relatório desconhecido: " + s.tab + ".");
  sqlite::Params params;
  // Only specs with period set have placeholders, so the others run with no parameters.
  if (it->period) {
    const auto [start, end] = periodBounds(s.start, s.end);
    params = {start, end};
  }
  PdvReportTable table{it->headers, {}};
  for (const Json& row : _store.database().query(it->sql, params)) {
    std::vector<std::string> cells;
    for (size_t i = 0; i < it->keys.size(); ++i) {
      const Json& value = jsonField(row, it->keys[i].c_str());
      const bool money = std::find(it->money.begin(), it->money.end(), i) != it->money.end();
      // Produtos' price at index 2 and Caixa's start and closing amounts at 2 and 3 are shown as
      // money; a null closing time shows "-".
      cells.push_back(money ? Money::fromJsonCents(value).text() : reportsPlainCell(value));
    }
    table.rows.push_back(std::move(cells));
  }
  return table;
}

std::optional<std::filesystem::path> PdvReportsService::exportPdf(const PdvReportsSelection& s,
                                                                  const SaveFileChooser& choose) const {
  // Fetches and titles from the selection, then goes through the table overload.
  return exportPdf(fetch(s), exportTitle(s), choose);
}

std::optional<std::filesystem::path> PdvReportsService::exportPdf(const PdvReportTable& table,
                                                                  const std::string& title,
                                                                  const SaveFileChooser& choose) const {
  // The empty check is repeated here because callers such as the page pass in a table they fetched
  // themselves.
  if (table.rows.empty()) throwState(kNothingToExport);
  return PdvPdfService(_store).saveReport(table.headers, table.rows, title, choose);
}

bool PdvReportsService::printThermal(const PdvReportsSelection& s, PdvPrintPort& port) const {
  const PdvReportTable table = fetch(s);
  if (table.rows.empty()) throwState(kNothingToPrint);
  // Fetches, refuses an empty table, and prints with the configured paper width and thermalTitle,
  // the same title the page's roll job uses.
  return PdvThermalService(_store, port).printReport(table.headers, paperMm(), table.rows, thermalTitle(s));
}

}  // namespace velmora
