// pdvctl's `history` command: the coupon history's services, one `action=` each, looked up
// in one table (add an action by adding its row).
//
// The historic XML import:
//   history action=import-preview actor= files=<JSON list of paths>
//   history action=import actor= files= [clients=0|1] [products=0|1]
//   history action=import-products actor= files=
//   history action=import-bulk actor= files= [clients=0|1] [products=0|1] [crash_at=]
// `files` keeps the operator's order (`files=["a.xml","copy-of-a.xml"]`). import-bulk
// writes each progress report on standard error, one JSON line each.
//
// The sales history and its NFC-e issue, and the products-sold reports:
//   history action=sales actor= [cash_page=1] [query=] [status=] [payment=] [from=YYYY-MM-DD to=YYYY-MM-DD]
//                        [page=N]                         the page's rows (at most 100) and has_next
//   history action=issue actor= sales=<JSON list of sale ids> payment=original|01|17|03|04 [single=1]
//                        the panel's flow without its dialogs: the sales still eligible, in the given
//                        order; single=1 is the one-sale issue of the first of them
//   history action=products-sold (cash=<id> | day=YYYY-MM-DD) out=<file.pdf>
//                        the roll report printed on the print sink, its bytes to out=
//
// The reports page, the monthly summary, the closed cash list and the overview:
//   history action=report actor= tab=<Vendas|Resumo mensal|Produtos|...> [from=YYYY-MM-DD to=YYYY-MM-DD]
//                         [status=Concluídas|Canceladas|Todas] [documents=Todos|Recibos|Cupons|Pendentes]
//                         [cash=<session id>] [month=YYYY-MM] [fiscal=0|1] [out=<file.pdf>]
//                        the tab's table (headers, rows) and its titles; out= saves the A4 PDF there
//   history action=monthly actor= month=YYYY-MM [fiscal=0|1]   the month's total
//   history action=closed-cash                                  the 40 newest closings with their difference
//   history action=correct-cash actor=<administrator> cash=<id> amounts=<JSON list of typed texts, in the
//                         stored order> reason=   the correction as the dialog hands it to the store
//   history action=overview actor=                              the overview's figures
// The coupon history's list:
//   history action=receipts actor= [page=N] [search=] [filter=Todos|Autorizados|Cancelados|Importados]
//                        the page's merged list as the tab shows it: count, has_more and per row
//                        id, origin, number, sale_number, access_key, status and label
//
// `crash_at=K` on any action: see pdvctl/crash_points.h.
#include <charconv>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/peer_json.h"
#include "app/history/pdv_closed_cash_service.h"
#include "app/history/pdv_monthly_sales_report_service.h"
#include "app/history/pdv_overview_service.h"
#include "app/history/pdv_reports_service.h"
#include "app/history/coupon_history_rows.h"
#include "app/history/receipt_import_service.h"
#include "app/history/sorvane_history_issue.h"
#include "app/history/sorvane_product_report_service.h"
#include "app/history/sorvane_sales_history_service.h"
#include "app/platform/app_services.h"
#include "app/printing/pdv_print_port.h"
#include "app/store/local_store.h"
#include "app/store/operator_store.h"
#include "contract/atomic_file.h"
#include "contract/json_depth.h"
#include "pdvctl/commands.h"
#include "pdvctl/crash_points.h"
#include "pdvctl/readers.h"

namespace {

using velmora::Json;
using velmora::OperatorStore;

// ---- the historic XML import ----
constexpr size_t kMaxFilesText = 1 << 20;
constexpr size_t kMaxFiles = 10000;

// The `files` parameter: a JSON list of paths, in order.
std::vector<std::string> fileList(const pdvctl::Context& c) {
  const std::string& text = c.require("files");
  if (text.size() > kMaxFilesText || !velmora::contract::jsonDepthWithin(text, 2))
    velmora::throwInput("Lista de arquivos inválida.");
  const Json list = velmora::parsePeerJson(text);
  if (!list.is_array() || list.size() > kMaxFiles) velmora::throwInput("Lista de arquivos inválida.");
  std::vector<std::string> paths;
  for (const Json& path : list) {
    if (!path.is_string() || path.get<std::string>().empty()) velmora::throwInput("Lista de arquivos inválida.");
    paths.push_back(path.get<std::string>());
  }
  return paths;
}

bool option(const pdvctl::Context& c, const std::string& name) {
  const std::string value = c.get(name, "0");
  if (value != "0" && value != "1") velmora::throwInput("Valor inválido em " + name + ": use 0 ou 1.");
  return value == "1";
}

Json resultJson(const velmora::ReceiptImportResult& r) {
  return {{"ok", true},
          {"clients_created", r.clientsCreated},
          {"clients_found", r.clientsFound},
          {"imported", r.documentsImported},
          {"duplicates", r.duplicates},
          {"products_created", r.productsCreated},
          {"products_updated", r.productsUpdated},
          {"items_linked", r.itemsLinked},
          {"items_without_match", r.itemsWithoutMatch},
          {"warnings", r.warnings}};
}

const velmora::ReceiptImportService kImport;

// The preview of the chosen files, after the operator's right to import.
velmora::ReceiptImportPreview preview(pdvctl::Context& c) {
  const std::vector<std::string> paths = fileList(c);
  c.services().store().requirePermission(c.require("actor"), "receipts.import");
  return kImport.prepareFiles(paths);
}

Json importPreview(pdvctl::Context& c) {
  const velmora::ReceiptImportPreview p = preview(c);
  Json drafts = Json::array();
  for (const auto& d : p.drafts)
    drafts.push_back({{"access_key", d.accessKey},
                      {"model", d.model},
                      {"number", d.number},
                      {"series", d.series},
                      {"issuer_document", d.issuerDocument},
                      {"issuer_name", d.issuerName},
                      {"issued_at", d.issuedAt},
                      {"total_cents", d.totalCents},
                      {"consumer_document", d.consumerDocument},
                      {"items", d.lines.size()}});
  return {{"ok", true},
          {"documents", p.drafts.size()},
          {"items", p.items()},
          {"unique_products", p.uniqueProducts()},
          {"drafts", drafts},
          {"warnings", p.warnings}};
}

Json importDocuments(pdvctl::Context& c) {
  const velmora::ReceiptImportPreview p = preview(c);
  Json answer = resultJson(kImport.importBatch(c.services().store(), option(c, "clients"), option(c, "products"),
                                               c.require("actor"), p));
  answer["preview_warnings"] = p.warnings;
  return answer;
}

Json importProducts(pdvctl::Context& c) {
  const velmora::ReceiptImportPreview p = preview(c);
  const velmora::ProductXmlSyncResult r = kImport.importProductsOnly(c.services().store(), c.require("actor"), p);
  return {{"ok", true},
          {"products_created", r.productsCreated},
          {"products_updated", r.productsUpdated},
          {"conflicts", r.conflicts},
          {"preview_warnings", p.warnings}};
}

Json importBulk(pdvctl::Context& c) {
  const std::vector<std::string> paths = fileList(c);
  velmora::LocalStore& store = c.services().store();
  const bool crashes = pdvctl::armCrashAt(c, store.database());
  auto progress = [](const velmora::ReceiptBulkProgress& p) {
    std::cerr << Json{{"processed", p.processed},
                      {"total", p.total},
                      {"imported", p.imported},
                      {"duplicates", p.duplicates},
                      {"ignored", p.ignored}}
                     .dump()
              << std::endl;
  };
  Json answer = resultJson(
      kImport.importBulkFiles(store, option(c, "clients"), option(c, "products"), paths, progress, c.require("actor")));
  if (crashes) answer["events"] = pdvctl::statementEvents();
  return answer;
}


// ---- the sales history, its issue and the products-sold reports ----

// Who looks: the actor's role makes the full history (administrators) or their own sales
// of the open cash; cash_page=1 is the cash page's view.
velmora::SorvaneSalesScope scopeOf(pdvctl::Context& c) {
  velmora::SorvaneSalesScope scope;
  scope.operatorId = c.require("actor");
  const auto role = c.services().store().database().queryOne(
      "SELECT role FROM operators WHERE id=? AND active=1", {scope.operatorId});
  if (!role) velmora::throwState("Operador não encontrado ou inativo.");
  const bool cashPage = c.get("cash_page") == "1";
  scope.isAdmin = !cashPage && velmora::jsonFieldText(*role, "role") == "admin";
  scope.openCashOnly = cashPage || !scope.isAdmin;
  return scope;
}

Json historySales(pdvctl::Context& c) {
  const velmora::SorvaneSalesScope scope = scopeOf(c);
  velmora::SorvaneSalesFilter filter;
  filter.query = c.get("query");
  filter.status = c.get("status", "todos");
  filter.payment = c.get("payment", "todos");
  filter.page = pdvctl::wholeParam(c, "page", 0, 0, 1000000);
  if (!c.get("from").empty() || !c.get("to").empty())
    filter.period.emplace(pdvctl::dayParam(c, "from"), pdvctl::dayParam(c, "to"));
  std::vector<Json> rows = velmora::SorvaneSalesHistoryService(c.services().store()).fetch(scope, filter);
  const bool hasNext = rows.size() > velmora::SorvaneSalesHistoryService::kPageSize;
  if (hasNext) rows.resize(velmora::SorvaneSalesHistoryService::kPageSize);
  return Json{{"ok", true}, {"rows", rows}, {"count", rows.size()}, {"has_next", hasNext}};
}

// sales=<JSON list of ids>, at most 1,000 of them.
std::vector<std::string> saleIdsParam(pdvctl::Context& c) {
  const std::string& text = c.require("sales");
  if (text.size() > 64 * 1024) velmora::throwInput("Lista de vendas longa demais.");
  const Json list = velmora::parsePeerJson(text);
  if (!list.is_array() || list.size() > 1000) velmora::throwInput("sales deve ser uma lista JSON de ids de venda.");
  std::vector<std::string> ids;
  for (const Json& id : list) {
    if (!id.is_string()) velmora::throwInput("sales deve ser uma lista JSON de ids de venda.");
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

Json historyIssue(pdvctl::Context& c) {
  auto& services = c.services();
  const std::string actor = c.require("actor");
  const std::string payment = c.require("payment");
  // The panel's choice offers only these; anything else is refused before any change.
  if (payment != "original" && payment != "01" && payment != "17" && payment != "03" && payment != "04")
    velmora::throwInput("Pagamento fiscal inválido: use original, 01, 17, 03 ou 04.");
  const std::vector<std::string> ids = saleIdsParam(c);
  const bool canEmit = velmora::jsonIsTrue(OperatorStore(services.store()).permissionsFor(actor), "fiscal.emit");
  const auto now = services.clock().now();
  std::vector<velmora::SorvaneIssueSale> chosen;
  Json skipped = Json::array();
  std::map<std::string, int64_t> attempts;
  for (const Json& row : velmora::SorvaneSalesHistoryService(services.store()).rowsOf(ids)) {
    const std::string id = velmora::jsonFieldText(row, "id");
    if (!velmora::sorvaneEligible(row, now, canEmit, false)) {
      skipped.push_back(id);
      continue;
    }
    chosen.push_back({id, velmora::jsonFieldInteger(row, "number"), velmora::sorvaneConvertible(row, now, canEmit, false)});
    attempts[id] = velmora::jsonFieldInteger(row, "queue_attempts");
  }
  Json answer{{"ok", true}, {"chosen", Json::array()}, {"skipped", skipped}};
  for (const auto& sale : chosen) answer["chosen"].push_back(sale.id);
  if (chosen.empty()) return answer;
  const velmora::SorvaneHistoryIssueService issue(services);
  if (c.get("single") == "1") {
    answer["outcome"] = issue.issueOne(actor, chosen.front(), payment, attempts[chosen.front().id]).toJson();
    return answer;
  }
  Json reports = Json::array();
  // The statement events before the transmitter's first report: the conversions and the
  // payment choice (the crash tests aim there).
  std::optional<int64_t> eventsBeforeSending;
  const velmora::SorvaneBatchOutcome outcome =
      issue.issueBatch(actor, chosen, payment, [&](const velmora::PdvBatchProgress& p) {
        if (!eventsBeforeSending) eventsBeforeSending = pdvctl::statementEvents();
        reports.push_back(Json{{"processed", p.processed}, {"total", p.total}, {"message", p.message}});
      });
  if (eventsBeforeSending) answer["events_before_sending"] = *eventsBeforeSending;
  answer["reports"] = reports;
  answer["blocked"] = outcome.blocked;
  answer["interrupted"] = outcome.interrupted;
  answer["message"] = outcome.message;
  return answer;
}

Json historyProductsSold(pdvctl::Context& c) {
  auto& store = c.services().store();
  const std::string out = c.require("out");
  const velmora::SorvaneProductReportService reports(store);
  velmora::PdvPrintSink sink(velmora::pdf::PageFormat{velmora::pdf::mm(80), velmora::pdf::mm(260), 0, 0, 0, 0});
  bool printed = false;
  if (c.params.count("cash"))
    printed = reports.printByCash(sink, c.params["cash"]);
  else
    printed = reports.printDay(sink, pdvctl::dayParam(c, "day"));
  Json answer{{"ok", true}, {"printed", printed}};
  if (printed) {
    const std::string bytes = sink.printed().front().bytes;
    const std::string failure = velmora::contract::writeFileAtomically(out, bytes, 0644);
    if (!failure.empty()) velmora::throwState("Não foi possível salvar o PDF: " + failure);
    answer["bytes"] = bytes.size();
  }
  return answer;
}

// ---- the reports page, the monthly summary, the closed cash list and the overview ----

// month=YYYY-MM (exactly).
std::chrono::year_month monthParam(const pdvctl::Context& c) {
  const std::string text = c.require("month");
  int y = 0;
  unsigned m = 0;
  const bool shaped = text.size() == 7 && text[4] == '-' &&
                      std::from_chars(text.data(), text.data() + 4, y).ptr == text.data() + 4 &&
                      std::from_chars(text.data() + 5, text.data() + 7, m).ptr == text.data() + 7;
  if (!shaped || y < 1900 || m < 1 || m > 12) velmora::throwInput("Mês inválido em month: " + text);
  return std::chrono::year(y) / std::chrono::month(m);
}

Json reportTable(const velmora::PdvReportTable& table) {
  return Json{{"headers", table.headers}, {"rows", table.rows}};
}

Json historyReport(pdvctl::Context& c) {
  auto& store = c.services().store();
  store.requirePermission(c.require("actor"), "sales.history");
  velmora::PdvReportsSelection s = velmora::PdvReportsService::initial(c.services().clock().now());
  s.tab = c.require("tab");
  if (!c.get("from").empty() || !c.get("to").empty()) {
    s.start = pdvctl::dayParam(c, "from");
    s.end = pdvctl::dayParam(c, "to");
  }
  s.statusFilter = c.get("status", "Concluídas");
  s.documentFilter = c.get("documents", "Todos");
  if (!c.get("cash").empty()) s.cashId = c.get("cash");
  if (!c.get("month").empty()) s.month = monthParam(c);
  s.fiscalOnly = option(c, "fiscal");
  const velmora::PdvReportsService reports(store);
  const velmora::PdvReportTable table = reports.fetch(s);
  Json answer = reportTable(table);
  answer["ok"] = true;
  answer["title"] = velmora::PdvReportsService::exportTitle(s);
  answer["roll_title"] = velmora::PdvReportsService::thermalTitle(s);
  const auto [start, end] = velmora::PdvReportsService::periodBounds(s.start, s.end);
  answer["bounds"] = {start, end};
  if (!c.get("out").empty()) {
    const std::filesystem::path out = c.get("out");
    std::string proposed;
    const auto saved = reports.exportPdf(table, answer["title"].get<std::string>(),
                                         [&](const velmora::SaveFileRequest& r) {
                                           proposed = r.suggestedName;
                                           return std::optional<std::filesystem::path>(out);
                                         });
    answer["proposed"] = proposed;
    answer["saved"] = saved ? saved->string() : "";
  }
  return answer;
}

Json historyMonthly(pdvctl::Context& c) {
  auto& store = c.services().store();
  store.requirePermission(c.require("actor"), "sales.history");
  const auto month = monthParam(c);
  const bool fiscal = option(c, "fiscal");
  const velmora::PdvMonthlySalesSummary summary = velmora::PdvMonthlySalesReportService(store).summarize(month, fiscal);
  const auto [start, end] = velmora::PdvMonthlySalesReportService::monthBounds(month);
  return Json{{"ok", true},
              {"total_cents", summary.totalCents},
              {"total", velmora::Money::fromCents(summary.totalCents).text()},
              {"period", velmora::PdvMonthlySalesReportService::periodLabel(month)},
              {"bounds", {velmora::isoUtc(start), velmora::isoUtc(end)}}};
}

Json historyClosedCash(pdvctl::Context& c) {
  Json rows = Json::array();
  for (const Json& row : velmora::PdvClosedCashService(c.services().store()).load()) {
    Json shown = row;
    shown["difference"] = velmora::PdvClosedCashService::difference(velmora::jsonField(row, "close_difference_json"));
    shown["correctable"] =
        velmora::PdvClosedCashService::countedAmounts(velmora::jsonField(row, "close_details_json")).has_value();
    rows.push_back(std::move(shown));
  }
  return Json{{"ok", true}, {"rows", rows}};
}

Json historyCorrectCash(pdvctl::Context& c) {
  auto& store = c.services().store();
  const std::string cash = c.require("cash");
  const auto stored = store.database().queryOne("SELECT close_details_json FROM cash_sessions WHERE id=?", {cash});
  if (!stored) velmora::throwState("Fechamento nao encontrado.");
  const auto counted = velmora::PdvClosedCashService::countedAmounts(velmora::jsonField(*stored, "close_details_json"));
  if (!counted) velmora::throwState("Valores do fechamento ilegíveis: correção indisponível.");
  const std::string& text = c.require("amounts");
  if (text.size() > 64 * 1024 || !velmora::contract::jsonDepthWithin(text, 2))
    velmora::throwInput("amounts deve ser uma lista JSON de textos.");
  const Json list = velmora::parsePeerJson(text);
  if (!list.is_array() || list.size() != counted->size())
    velmora::throwInput("amounts deve ter um texto por forma de pagamento do fechamento.");
  std::vector<std::string> keys, texts;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_string()) velmora::throwInput("amounts deve ser uma lista JSON de textos.");
    keys.push_back((*counted)[i].first);
    texts.push_back(list[i].get<std::string>());
  }
  velmora::PdvClosedCashService(store).correct(c.require("actor"), cash, keys, texts, c.get("reason"));
  return Json{{"ok", true}};
}

Json historyOverview(pdvctl::Context& c) {
  auto& services = c.services();
  services.store().requirePermission(c.require("actor"), "dashboard.view");
  const velmora::PdvOverviewFigures f = velmora::PdvOverviewService(services.store(), services.clock()).load();
  return Json{{"ok", true},
              {"sales", f.sales},
              {"total_cents", f.totalCents},
              {"total", velmora::Money::fromCents(f.totalCents).text()},
              {"pending", f.pending},
              {"cash", f.cash},
              {"cash_id", f.cashId ? Json(*f.cashId) : Json()},
              {"products", f.products},
              {"clients", f.clients},
              {"low", f.low},
              {"recent", f.recent}};
}

// ---- the coupon history's list ----

Json historyReceipts(pdvctl::Context& c) {
  const std::string filter = c.get("filter", velmora::kCouponChipAll);
  if (filter != velmora::kCouponChipAll && filter != velmora::kCouponChipAuthorized &&
      filter != velmora::kCouponChipCancelled && filter != velmora::kCouponChipImported)
    velmora::throwInput("Filtro inválido: use Todos, Autorizados, Cancelados ou Importados.");
  const std::string search = c.get("search");
  if (search.size() > 120) velmora::throwInput("Busca longa demais.");
  const int64_t page = pdvctl::wholeParam(c, "page", 0, 0, 1000000);
  const auto rows = velmora::coupon_history::pack(
      velmora::coupon_history::load(c.services().store(), c.require("actor"), page, search));
  Json list = Json::array();
  for (uint32_t i : velmora::coupon_history::filter(rows, filter, search)) {
    const Json& row = rows.rows[i];
    list.push_back({{"id", row.value("id", Json())},
                    {"origin", row.value("origin", Json())},
                    {"number", row.value("number", Json())},
                    {"sale_number", row.value("sale_number", Json())},
                    {"access_key", row.value("access_key", Json())},
                    {"status", row.value("status", Json())},
                    {"label", velmora::coupon_history::statusLabel(row)}});
  }
  return Json{{"ok", true}, {"count", list.size()}, {"has_more", rows.hasMore}, {"rows", list}};
}

// The sales actions arm the crash points here; import-bulk arms them itself (its kill
// loop counts the statements of the batches only).
pdvctl::Handler withCrashPoints(Json (*action)(pdvctl::Context&)) {
  return [action](pdvctl::Context& c) {
    const bool crashTest = pdvctl::armCrashAt(c, c.services().store().database());
    Json answer = action(c);
    if (crashTest) answer["events"] = pdvctl::statementEvents();
    return answer;
  };
}

const std::map<std::string, pdvctl::Handler>& historyActions() {
  static const std::map<std::string, pdvctl::Handler> table = {
      {"import-preview", importPreview},
      {"import", importDocuments},
      {"import-products", importProducts},
      {"import-bulk", importBulk},
      {"sales", withCrashPoints(historySales)},
      {"issue", withCrashPoints(historyIssue)},
      {"products-sold", withCrashPoints(historyProductsSold)},
      {"report", historyReport},
      {"monthly", historyMonthly},
      {"closed-cash", historyClosedCash},
      {"correct-cash", historyCorrectCash},
      {"overview", historyOverview},
      {"receipts", historyReceipts},
  };
  return table;
}

}  // namespace

PDVCTL_COMMAND("history",
               "action=import-preview|import|import-products|import-bulk actor= files=<JSON list> "
               "[clients=0|1] [products=0|1] | "
               "action=sales actor= [cash_page=1] [query=] [status=] [payment=] [from= to=] [page=] | "
               "action=issue actor= sales=<JSON> payment= [single=1] | "
               "action=products-sold cash=|day= out= [crash_at=K] | "
               "action=report actor= tab= [from= to=] [status=] [documents=] [cash=] [month=] [fiscal=] [out=] | "
               "action=monthly actor= month=YYYY-MM [fiscal=0|1] | action=closed-cash | "
               "action=correct-cash actor= cash= amounts=<JSON list> reason= | action=overview actor= | "
               "action=receipts actor= [page=] [search=] [filter=]",
               [](pdvctl::Context& c) {
                 const std::string action = c.require("action");
                 const auto it = historyActions().find(action);
                 if (it == historyActions().end()) velmora::throwArgument("Ação desconhecida: " + action);
                 return it->second(c);
               });
