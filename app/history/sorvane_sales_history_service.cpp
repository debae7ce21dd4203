// The sales history's list statement, its period bounds and the issue predicates.
#include "app/history/sorvane_sales_history_service.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <unordered_set>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/text.h"
#include "app/nfce/pdv_batch_transmitter.h"
#include "app/store/fiscal_state.h"
#include "app/store/local_store.h"
#include "app/store/nfce_queue_record.h"
#include "app/store/sale_search_index.h"
#include "app/store/status_words.h"

namespace velmora {

namespace {

// A row's columns, and the tables they come from.
constexpr const char* kColumns =
    "SELECT s.*,o.name AS operator_name,c.name AS client_name,c.phone AS client_phone,q.numero AS nfce_number,"
    "q.state AS queue_state,q.attempts AS queue_attempts,q.queue_hidden AS queue_hidden,q.ambiente AS queue_ambiente";
constexpr const char* kJoins =
    " LEFT JOIN operators o ON o.id=s.operator_id LEFT JOIN clients c ON c.id=s.client_id "
    "LEFT JOIN fiscal_queue q ON q.sale_id=s.id WHERE ";
const std::string kHead = std::string(kColumns) + " FROM sales s" + kJoins;

// The client's phone or document with "-", ".", "/", " ", "(" and ")" removed.
std::string stripped(const std::string& column) {
  return "replace(replace(replace(replace(replace(replace(COALESCE(" + column +
         ",''),'-',''),'.',''),'/',''),' ',''),'(',''),')','')";
}

std::string isoOf(std::chrono::year_month_day day) { return isoUtc(brasiliaDayStart(day)); }

bool queueHidden(const Json& row) {
  const Json& value = jsonField(row, "queue_hidden");
  return value.is_number() && value.get<double>() == 1;
}

}  // namespace

std::pair<std::string, std::string> SorvaneSalesHistoryService::periodBounds(std::chrono::year_month_day first,
                                                                             std::chrono::year_month_day last) {
  using namespace std::chrono;
  return {isoOf(first), isoOf(year_month_day(sys_days(last) + days(1)))};
}

bool SorvaneSalesHistoryService::phoneLike(const std::string& lowered) {
  bool digit = false;
  for (unsigned char ch : lowered) {
    if (std::isdigit(ch)) {
      digit = true;
      continue;
    }
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v') continue;
    if (std::string_view("()+.-/").find(static_cast<char>(ch)) == std::string_view::npos) return false;
  }
  return digit;
}

// The list's conditions, each with its values in order: those before the text's tests
// (scope and period), the text's own tests and those after (status and payment). `cash`:
// the open cash's condition among those before, when the scope has it (without values).
// `match`: the search index's query for the text, when it can answer it; `lowered`: the
// text as the tests read it.
struct SorvaneSalesHistoryService::Conditions {
  Statement before, text, after;
  std::string cash;
  std::optional<std::string> match;
  std::string lowered;
};

SorvaneSalesHistoryService::Conditions SorvaneSalesHistoryService::conditions(const SorvaneSalesScope& scope,
                                                                              const SorvaneSalesFilter& filter) {
  Conditions parts;
  Statement& before = parts.before;
  before.sql = "s.status IS NOT NULL";
  if (scope.openCashOnly || !scope.isAdmin) {
    parts.cash = "s.cash_id=(SELECT id FROM cash_sessions WHERE closed_at IS NULL ORDER BY opened_at DESC LIMIT 1)";
    before.sql += " AND " + parts.cash;
  }
  if (!scope.isAdmin) {
    before.sql += " AND s.operator_id=?";
    before.params.push_back(scope.operatorId);
  }
  if (filter.period) {
    if (std::chrono::sys_days(filter.period->second) < std::chrono::sys_days(filter.period->first))
      throwInput("Período inválido: a data final é anterior à inicial.");
    const auto [start, end] = periodBounds(filter.period->first, filter.period->second);
    before.sql += " AND s.created_at >= ? AND s.created_at < ?";
    before.params.push_back(start);
    before.params.push_back(end);
  }
  const std::string t = text::toLower(text::trim(filter.query));
  if (!t.empty()) {
    Statement& tests = parts.text;
    const std::string digits = text::digitsOnly(t);
    const bool phone = phoneLike(t);
    std::vector<std::string> alternatives{
        "instr(lower(COALESCE(c.name,'')),?)>0",
        "instr(lower(COALESCE(o.name,'')),?)>0",
        "instr(CAST(s.number AS TEXT),?)>0",
        "instr(COALESCE(CAST(q.numero AS TEXT),''),?)>0",
        "instr(COALESCE(q.access_key,''),?)>0",
        "instr(printf('%.2f',s.total_cents/100.0),?)>0",
        "EXISTS (SELECT 1 FROM sale_items si LEFT JOIN products p ON p.id=si.product_id WHERE si.sale_id=s.id AND "
        "(instr(lower(COALESCE(si.fiscal_name,'')),?)>0 OR instr(lower(COALESCE(p.name,'')),?)>0 OR "
        "instr(lower(COALESCE(p.sku,'')),?)>0 OR instr(COALESCE(p.barcode,''),?)>0))"};
    for (int i = 0; i < 5; ++i) tests.params.push_back(t);
    std::string decimal = t;
    std::replace(decimal.begin(), decimal.end(), ',', '.');
    tests.params.push_back(decimal);
    for (int i = 0; i < 4; ++i) tests.params.push_back(t);
    if (phone) {
      alternatives.push_back("instr(" + stripped("c.phone") + ",?)>0");
      alternatives.push_back("instr(" + stripped("c.document") + ",?)>0");
      tests.params.push_back(digits);
      tests.params.push_back(digits);
    }
    tests.sql = "(";
    for (size_t i = 0; i < alternatives.size(); ++i) tests.sql += (i ? " OR " : "") + alternatives[i];
    tests.sql += ")";
    // The index's query: the terms holding t, the decimal form or (phone-like) d. See
    // `throughIndex` for the candidates it leads to.
    std::vector<std::string> texts{t, decimal};
    if (phone) texts.push_back(digits);
    parts.match = sale_search::matchAny(texts);
    parts.lowered = t;
  }
  Statement& after = parts.after;
  const std::string& status = filter.status;
  // The state words are bound, each from its type.
  auto bind = [&after](std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) after.params.push_back(std::string(word));
  };
  const std::string_view completed = status_words::kSaleCompleted, receipt = storedWord(FiscalState::ReciboNaoFiscal);
  if (status == status_words::kSaleCompleted) {
    after.sql += " AND s.status=?";
    bind({completed});
  } else if (status == storedWord(FiscalState::Autorizada)) {
    after.sql += " AND s.status=? AND q.state=?";
    bind({completed, storedWord(FiscalState::Autorizada)});
  } else if (status == "recibo") {
    after.sql += " AND s.status=? AND s.fiscal_status=?";
    bind({completed, receipt});
  } else if (status == "pendente") {
    after.sql += " AND s.status=? AND s.fiscal_status<>? AND COALESCE(q.state,'') NOT IN (?,?)";
    bind({completed, receipt, storedWord(FiscalState::Autorizada), storedWord(FiscalState::Cancelada)});
  } else if (status == status_words::kSaleCancelled) {
    after.sql += " AND s.status=?";
    bind({status_words::kSaleCancelled});
  } else if (status != "todos") {
    throwInput("Situação de venda desconhecida: " + status);
  }
  const std::string& payment = filter.payment;
  if (payment == "dividido") {
    after.sql += " AND (SELECT COUNT(DISTINCT p.method) FROM payments p WHERE p.sale_id=s.id)>1";
  } else if (payment == "dinheiro" || payment == "pix" || payment == "cartao_credito" || payment == "cartao_debito") {
    after.sql += " AND EXISTS (SELECT 1 FROM payments p WHERE p.sale_id=s.id AND p.method=?)";
    after.params.push_back(payment);
  } else if (payment != "todos") {
    throwInput("Forma de pagamento desconhecida: " + payment);
  }
  if (filter.page < 0) throwInput("Página inválida.");
  return parts;
}

namespace {

void append(SorvaneSalesHistoryService::Statement& st, const std::string& joiner,
            const SorvaneSalesHistoryService::Statement& part) {
  if (part.sql.empty()) return;
  st.sql += joiner + part.sql;
  st.params.insert(st.params.end(), part.params.begin(), part.params.end());
}

// `head` and its conditions: those before the text's, `middle` (the text's tests or the
// index's candidates), those after.
SorvaneSalesHistoryService::Statement where(const std::string& head,
                                            const SorvaneSalesHistoryService::Statement& before,
                                            const SorvaneSalesHistoryService::Statement& middle,
                                            const SorvaneSalesHistoryService::Statement& after) {
  SorvaneSalesHistoryService::Statement st{head, {}};
  append(st, "", before);
  append(st, " AND ", middle);
  append(st, "", after);
  return st;
}

constexpr const char* kOrder = " ORDER BY s.number DESC,s.created_at DESC";

}  // namespace

SorvaneSalesHistoryService::Statement SorvaneSalesHistoryService::statement(const SorvaneSalesScope& scope,
                                                                            const SorvaneSalesFilter& filter) {
  return scanOf(conditions(scope, filter), filter.page);
}

SorvaneSalesHistoryService::Statement SorvaneSalesHistoryService::scanOf(const Conditions& parts, int64_t page) {
  Statement st = where(kHead, parts.before, parts.text, parts.after);
  st.sql += std::string(kOrder) + " LIMIT ? OFFSET ?";
  st.params.push_back(kPageSize + 1);
  st.params.push_back(page * kPageSize);
  return st;
}

std::optional<SorvaneSalesHistoryService::IndexedSearch> SorvaneSalesHistoryService::indexedSearch(
    const SorvaneSalesScope& scope, const SorvaneSalesFilter& filter) {
  return indexedOf(conditions(scope, filter));
}

std::optional<SorvaneSalesHistoryService::IndexedSearch> SorvaneSalesHistoryService::indexedOf(
    const Conditions& parts) {
  if (!parts.match) return std::nullopt;
  IndexedSearch search;
  search.match = *parts.match;
  search.lowered = parts.lowered;
  // Both read the sales of a list (the first parameter) one by one through the sales' key,
  // whatever the planner's statistics say about the other conditions (a period's index).
  const std::string listed = " FROM json_each(?) j CROSS JOIN sales s ON s.id=j.value";
  search.kept = where("SELECT s.id AS sale_id,s.number" + listed + " LEFT JOIN fiscal_queue q ON q.sale_id=s.id WHERE ",
                      parts.before, {}, parts.after);
  search.kept.params.insert(search.kept.params.begin(), Json());
  search.kept.sql += " AND s.number<=?";
  search.kept.params.emplace_back();
  search.tests = where(kColumns + listed + kJoins, parts.before, parts.text, parts.after);
  search.tests.params.insert(search.tests.params.begin(), Json());
  search.tests.sql += kOrder;
  return search;
}

// Each read of the candidates is a long read of an index in its own order or one statement
// over a bounded slice of ids, so none holds the connection long while a sale waits.
namespace {

// The terms holding the text, in the full-text index's order: the kind, the sale, the ref.
constexpr const char* kTermsFound =
    "SELECT x.kind, x.sale_id, x.ref, sale_search_fts.rowid FROM sale_search_fts CROSS JOIN sale_search_terms x "
    "ON x.id=sale_search_fts.rowid WHERE sale_search_fts MATCH ? AND sale_search_fts.rowid>? "
    "ORDER BY sale_search_fts.rowid";
// The sales of a client and of an operator, and the items' terms of a product (their sales),
// through the indexes the search index's schema makes.
constexpr const char* kClientSales =
    "SELECT id, rowid FROM sales INDEXED BY idx_sales_client WHERE client_id=? AND rowid>? ORDER BY rowid";
constexpr const char* kOperatorSales =
    "SELECT id, rowid FROM sales INDEXED BY idx_sales_operator WHERE operator_id=? AND rowid>? ORDER BY rowid";
constexpr const char* kProductSales =
    "SELECT sale_id, id FROM sale_search_terms INDEXED BY idx_sale_search_terms_product WHERE product_id=? AND "
    "id>? ORDER BY id";
// The ids of a slice bound at once to read the candidates' numbers.
constexpr size_t kSlice = 1024;
// About how long a slice of the candidates' tests holds the connection.
constexpr std::chrono::milliseconds kTestsSliceTime{8};

}  // namespace

std::optional<std::vector<Json>> SorvaneSalesHistoryService::throughIndex(
    const IndexedSearch& search, int64_t page, std::optional<std::chrono::milliseconds> budget) const {
  sqlite::Database& db = _store.database();
  const auto deadline = std::chrono::steady_clock::now() + budget.value_or(std::chrono::milliseconds(0));
  auto read = [&](const std::string& sql, const sqlite::Params& params) -> std::optional<std::vector<Json>> {
    if (!budget) return db.query(sql, params);
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
    return db.queryWithin(left, sql, params);
  };
  // A long read from its key's lowest value, giving the connection way to a sale meanwhile.
  auto walk = [&](const char* sql, const Json& value, const std::function<void(const sqlite::Statement&)>& row) {
    sqlite::LongRead longRead{sql, {value}, {std::numeric_limits<int64_t>::min()}};
    if (budget) longRead.deadline = deadline;
    return db.readGivingWay(longRead, [&](const sqlite::Statement& st) {
      row(st);
      return true;
    });
  };
  // The candidates: a sale whose own texts (number, total, NFC-e number, access key,
  // items' descriptions) hold the text, a sale of a client whose name holds it or whose
  // phone or document holds its digits, a sale with an item of a product found (the items'
  // terms carry their products), a sale of an operator whose name holds it. Every one of
  // the list's alternatives implies one of these, so the candidates only spare the tests
  // of the other sales. The sales recorded once the search has begun stay out, as in the
  // reading in order: the walks below give way to them and might meet them.
  const Json newest = db.queryValue("SELECT max(number) FROM sales");
  std::vector<std::string> sales;
  std::unordered_set<std::string> seen;
  auto candidate = [&](const Json& sale) {
    if (sale.is_string() && seen.insert(sale.get<std::string>()).second) sales.push_back(sale.get<std::string>());
  };
  auto saleOf = [&](const sqlite::Statement& st) { candidate(st.column(0)); };
  std::vector<Json> clients, products;
  if (!walk(kTermsFound, search.match, [&](const sqlite::Statement& st) {
        const Json kind = st.column(0);
        if (kind == "client")
          clients.push_back(st.column(2));
        else if (kind == "product")
          products.push_back(st.column(2));
        else if (kind == "sale" || kind == "queue" || kind == "item")
          candidate(st.column(1));
      }))
    return std::nullopt;
  const auto operators =
      read("SELECT id FROM operators WHERE instr(lower(COALESCE(name,'')),?)>0", {search.lowered});
  if (!operators) return std::nullopt;
  for (const Json& client : clients)
    if (!walk(kClientSales, client, saleOf)) return std::nullopt;
  for (const Json& product : products)
    if (!walk(kProductSales, product, saleOf)) return std::nullopt;
  for (const Json& row : *operators)
    if (!walk(kOperatorSales, row["id"], saleOf)) return std::nullopt;
  // The candidates the other conditions keep, with their numbers, a slice at a time; then
  // in the page's order.
  std::vector<std::pair<int64_t, Json>> kept;
  sqlite::Params params = search.kept.params;
  params.back() = newest;
  for (size_t at = 0; at < sales.size(); at += kSlice) {
    params.front() = Json(std::vector<std::string>(sales.begin() + static_cast<std::ptrdiff_t>(at),
                                                   sales.begin() + static_cast<std::ptrdiff_t>(
                                                                       std::min(sales.size(), at + kSlice))))
                         .dump();
    auto found = read(search.kept.sql, params);
    if (!found) return std::nullopt;
    for (Json& row : *found) kept.emplace_back(jsonFieldInteger(row, "number"), std::move(row["sale_id"]));
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // The candidates are tested in the page's order, a slice at a time, until the page and
  // the row after it are found: a common product's hundreds of sales cost the tests of
  // about a page of them, not of them all. A sale waits behind a slice's statement (a
  // tenth of a millisecond a candidate with ten items), so each slice is sized from the
  // last one's time to take about kTestsSliceTime, at most twice the last.
  const size_t skip = static_cast<size_t>(page) * kPageSize, wanted = skip + kPageSize + 1;
  std::vector<Json> rows;
  size_t matched = 0, at = 0, chunk = 64;
  params = search.tests.params;
  while (at < kept.size() && matched < wanted) {
    Json ids = Json::array();
    for (const size_t end = std::min(kept.size(), at + chunk); at < end; ++at) ids.push_back(kept[at].second);
    params.front() = ids.dump();
    const auto began = std::chrono::steady_clock::now();
    auto found = read(search.tests.sql, params);
    if (!found) return std::nullopt;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    for (Json& row : *found)
      if (matched++ >= skip && matched <= wanted) rows.push_back(std::move(row));
    const double fits = static_cast<double>(chunk) * std::chrono::duration<double>(kTestsSliceTime).count() /
                        std::max(took, 1e-4);
    chunk = std::clamp<size_t>(static_cast<size_t>(fits), 16, std::min<size_t>(chunk * 2, 4096));
  }
  return rows;
}

std::vector<Json> SorvaneSalesHistoryService::scanGivingWay(const Conditions& parts, int64_t page) const {
  // The list statement's rows, one per sale read, each with whether the list keeps it (the
  // sale's own conditions, the text, the status and payment) and the number the read goes
  // on from after giving way. The read walks the sales by number through an index in that
  // order (the open cash's sales, or all), named so whatever the planner's statistics say:
  // a period left to the planner read the period's sales by time and sorted them before
  // the first row. Every sale the walk passes comes back, so none is passed over inside
  // one step of the statement while a sale waits.
  sqlite::Database& db = _store.database();
  const std::vector<std::string> walked =
      parts.cash.empty() ? std::vector<std::string>{"number"} : std::vector<std::string>{"cash_id", "number"};
  Statement st{std::string(kColumns) + ",CASE WHEN " + parts.before.sql + " THEN (" +
                   (parts.text.sql.empty() ? std::string("1") : parts.text.sql) + parts.after.sql +
                   ") ELSE 0 END AS history_kept,s.number AS history_key FROM sales s" +
                   sqlite::indexedBy(db, "sales", walked) + kJoins + (parts.cash.empty() ? "" : parts.cash + " AND ") +
                   "s.number<? ORDER BY s.number DESC",
               parts.before.params};
  for (const Statement* part : {&parts.text, &parts.after})
    st.params.insert(st.params.end(), part->params.begin(), part->params.end());
  const size_t skip = static_cast<size_t>(page) * kPageSize, wanted = kPageSize + 1;
  size_t matched = 0;
  std::vector<Json> rows;
  db.readGivingWay({st.sql, st.params, {kNoSaleAfter}}, [&](const sqlite::Statement& row) {
    const int columns = row.columnCount() - 2;
    const sqlite::Statement::Column kept = row.columnAt(columns);
    if (kept.type != sqlite::Statement::Type::Integer || kept.integer == 0 || matched++ < skip) return true;
    Json out = Json::object();
    for (int i = 0; i < columns; ++i) out[row.columnName(i)] = row.column(i);
    rows.push_back(std::move(out));
    return rows.size() < wanted;
  });
  return rows;
}

std::vector<Json> SorvaneSalesHistoryService::fetch(const SorvaneSalesScope& scope,
                                                    const SorvaneSalesFilter& filter) const {
  sqlite::Database& db = _store.database();
  const Conditions parts = conditions(scope, filter);
  const Statement scan = scanOf(parts, filter.page);
  const std::optional<IndexedSearch> indexed = indexedOf(parts);
  // Until the background fill has brought every stored sale into the index (or when the
  // index lost a trigger), the sales are read as they are, giving way to a sale (a text too
  // short for the index reads them all). Otherwise the index first catches up with the
  // rows written since its last pass (the sales since, renamed clients and products, new
  // NFC-e numbers).
  if (!indexed || !sale_search::upToDate(_store)) return scanGivingWay(parts, filter.page);
  // A search whose matches fill the page among the newest sales ends soonest by reading
  // them in order; one with few matches would read every sale, and a common text makes
  // the index's candidates many. So the reading in order gets a short time first, the
  // index takes over when it has not ended, and should the index's candidates be too
  // many (a busy machine cut the first reading short), the reading in order ends it.
  if (_scanFirst.count() == 0) return std::move(*throughIndex(*indexed, filter.page, std::nullopt));
  if (auto rows = db.queryWithin(_scanFirst, scan.sql, scan.params)) return std::move(*rows);
  if (auto rows = throughIndex(*indexed, filter.page, kIndexFirst)) return std::move(*rows);
  return scanGivingWay(parts, filter.page);
}

std::vector<Json> SorvaneSalesHistoryService::rowsOf(const std::vector<std::string>& saleIds) const {
  std::vector<Json> rows;
  for (const std::string& id : saleIds)
    if (auto row = _store.database().queryOne(kHead + "s.id=?", {id})) rows.push_back(*row);
  return rows;
}

bool sorvaneConvertible(const Json& row, TimePoint now, bool canEmit, bool busy) {
  if (busy || !canEmit) return false;
  if (jsonFieldText(row, "status") != status_words::kSaleCompleted) return false;
  if (jsonFieldText(row, "fiscal_status") != storedWord(FiscalState::ReciboNaoFiscal)) return false;
  if (queueHidden(row)) return false;
  const std::string state = jsonFieldText(row, "queue_state");
  if (!state.empty() && state != storedWord(FiscalState::DispensadaRecibo)) return false;
  TimePoint created;
  if (!parseIsoUtc(jsonFieldText(row, "created_at"), created)) return false;
  return sameBrasiliaDay(created, now);
}

bool sorvaneEligible(const Json& row, TimePoint now, bool canEmit, bool busy) {
  if (busy || !canEmit) return false;
  if (jsonFieldText(row, "status") != status_words::kSaleCompleted) return false;
  if (sorvaneConvertible(row, now, canEmit, busy)) return true;
  if (queueHidden(row) || jsonField(row, "queue_state").is_null()) return false;
  return PdvBatchTransmitter::isSafeCandidate(
      Json{{"state", jsonField(row, "queue_state")}, {"attempts", jsonField(row, "queue_attempts")}});
}

std::optional<uint32_t> PdvSaleHistoryStatus::color(const Json& row) {
  const std::string status = jsonFieldText(row, "status");
  if (status == status_words::kSaleCancelled) return kCancelled;
  if (status == status_words::kSaleCompleted && jsonFieldText(row, "queue_state") == storedWord(FiscalState::Autorizada))
    return kAuthorised;
  return std::nullopt;
}

}  // namespace velmora
