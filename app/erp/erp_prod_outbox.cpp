/*
 * Keeps a per-tenant, per-terminal outbox of ERP events in SQLite. After cutover() records the
 * highest sales rowid at activation, collect() turns later sales and cash closings into 'pending'
 * rows with a ready JSON payload, all in one transaction. A sender takes due rows with
 * claimReady(), which leases them so a concurrent sender skips them, and reports each outcome
 * through mark(), which moves the state and drops the lease; stats(), conflicts() and
 * releaseAuthBlocked() report on rows and recover them. Event ids from key() must match the
 * `prefix || id || ':kind'` texts the SQL builds, and utcText() writes six decimals so that text
 * order is time order.
 */
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/erp/erp_prod_outbox.h"

#include <algorithm>
#include <limits>
#include <regex>
#include <set>

#include "app/common/app_error.h"
#include "app/common/text.h"
#include "app/store/fiscal_state.h"
#include "app/store/local_store.h"
#include "app/store/quote_record.h"
#include "app/store/sqlite_db.h"
#include "app/store/status_words.h"

namespace velmora {

namespace {

// Column list shared by ready() and claimReady(), so both return the same row shape.
constexpr const char* kEventColumns =
    "event_id, tenant, terminal, sale_id, kind, payload, state, attempts, next_attempt_at, last_error, remote_id, "
    "created_at";

// A stored time in the outbox's fixed form, so that times written by other parts of the
// store (three or six decimals) compare right with ours; text that does not read as a
// time is kept as it is.
std::string comparableTime(const std::string& stored) {
  TimePoint t;
  return parseIsoUtc(stored, t) ? ErpProdOutbox::utcText(t) : stored;
}

// Only a JSON integer counts; text such as "1" or a real yields `fallback`, so a seller whose
// `active` is stored as text reads as inactive.
int64_t wholeOr(const Json& value, int64_t fallback) {
  return value.is_number_integer() ? value.get<int64_t>() : fallback;
}

// The sales after the cut-over that still lack an event they can get: "sale_created"
// for a sale not cancelled; once that exists, "sale_cancelled" for a cancelled sale and
// "nfce_cancelled" for a sale whose NFC-e was cancelled. A sale cancelled before its
// "sale_created" gets nothing, and a sale born from one of this tenant's ERP orders is
// the ERP's own order: neither is examined. Parameters: the cut-over rowid, the event id
// prefix, the tenant, the row limit and the cancelled NFC-e's state word.
constexpr const char* kPendingSales = R"(
SELECT s.rowid AS sale_rowid, s.* FROM sales s
WHERE s.rowid > ?1
  AND (
    (s.status <> 'cancelada'
     AND NOT EXISTS (SELECT 1 FROM erp_prod_outbox o WHERE o.event_id = ?2 || s.id || ':sale_created'))
    OR (EXISTS (SELECT 1 FROM erp_prod_outbox o WHERE o.event_id = ?2 || s.id || ':sale_created')
        AND ((s.status = 'cancelada'
              AND NOT EXISTS (SELECT 1 FROM erp_prod_outbox o WHERE o.event_id = ?2 || s.id || ':sale_cancelled'))
             OR (EXISTS (SELECT 1 FROM fiscal_queue f WHERE f.sale_id = s.id AND f.state = ?5)
                 AND NOT EXISTS (SELECT 1 FROM erp_prod_outbox o
                                 WHERE o.event_id = ?2 || s.id || ':nfce_cancelled')))))
  AND NOT EXISTS (
    SELECT 1 FROM pdv_quotes q
    WHERE q.converted_sale_id = s.id
      AND CASE WHEN json_valid(q.payload)
               THEN json_extract(q.payload, '$.source') = 'erp'
                    AND json_extract(q.payload, '$.erp_tenant') = ?3
                    AND json_type(q.payload, '$.erp_order_id') = 'text'
                    AND json_extract(q.payload, '$.erp_order_id') <> ''
               ELSE 0 END)
ORDER BY s.rowid
LIMIT ?4)";

// Builds and inserts outbox rows inside the caller's transaction. It holds references to the
// tenant and terminal, so those strings must outlive it, and it counts inserts to space their
// times.
class Collector {
 public:
  Collector(sqlite::Transaction& tx, const std::string& tenant, const std::string& terminal, TimePoint now)
      : _tx(tx), _tenant(tenant), _terminal(terminal), _now(now) {}

  void sale(const Json& row) {
    const std::string saleId = jsonText(row["id"]);
    // Items keep their sale order; the LEFT JOIN leaves `product` null when the product row is
    // gone, which is refused below.
    const auto items = _tx.query(
        "SELECT i.quantity, i.unit_cents, i.total_cents, p.id AS product, p.sku, p.barcode, p.name "
        "FROM sale_items i LEFT JOIN products p ON p.id = i.product_id WHERE i.sale_id = ? ORDER BY i.rowid",
        {row["id"]});
    const auto payments =
        _tx.query("SELECT method, amount_cents FROM payments WHERE sale_id = ? ORDER BY rowid", {row["id"]});
    const auto fiscal = _tx.query(
        "SELECT state, access_key, ambiente, modelo, numero, serie, protocolo, protocolo_cancelamento, "
        "cancelamento_xml_retorno FROM fiscal_queue WHERE sale_id = ? ORDER BY rowid",
        {row["id"]});
    // A sale with no items or no payments aborts the whole collect run, not just this sale.
    if (items.empty() || payments.empty()) throwState("Venda incompleta não pode entrar na fila ERP.");

    Json customer;
    // The customer stays null when the sale has no client or the client row is missing.
    if (!jsonText(row.value("client_id", Json())).empty()) {
      if (auto client = _tx.queryOne("SELECT document, name FROM clients WHERE id = ?", {row["client_id"]}))
        customer = Json{{"document", (*client)["document"]}, {"name", (*client)["name"]}};
    }

    Json itemList = Json::array();
    for (const Json& item : items) {
      if (item["product"].is_null()) throwState("Produto de venda não localizado.");
      itemList.push_back(Json{{"sku", item["sku"]},
                              {"barcode", item["barcode"]},
                              {"name", item["name"]},
                              {"quantity", item["quantity"]},
                              {"unit_cents", item["unit_cents"]},
                              {"total_cents", item["total_cents"]}});
    }

    std::string erpSeller;
    if (const std::string sellerId = jsonText(row.value("seller_id", Json())); !sellerId.empty()) {
      // A seller must exist with `active` the integer 1 and an ERP employee id of 8 to 32 letters,
      // digits or underscores after trimming; anything else throws and stops collection. A sale
      // without a seller sends an empty seller_id.
      const auto seller = _tx.queryOne("SELECT active, erp_employee_id FROM pdv_sellers WHERE id = ?", {sellerId});
      if (!seller || wholeOr((*seller)["active"], 0) != 1)
        throwState("Vendedor da venda nao esta ativo. Corrija o vinculo antes de enviar ao ERP.");
      static const std::regex employeeRule("^[A-Za-z0-9_]{8,32}$");
      erpSeller = text::trim(jsonText((*seller)["erp_employee_id"]));
      if (!std::regex_match(erpSeller, employeeRule))
        throwState("Informe o ID do funcionario do ERP no cadastro deste vendedor antes da sincronizacao.");
    }

    Json saleObject{{"id", saleId},
                    {"number", row["number"]},
                    {"seller_id", erpSeller},
                    {"status", row["status"]},
                    {"total_cents", row["total_cents"]},
                    {"discount_cents", row["discount_cents"].is_null() ? Json(0) : row["discount_cents"]}};
    if (wholeOr(row.value("freight_cents", Json()), 0) > 0) saleObject["freight_cents"] = row["freight_cents"];
    saleObject["created_at"] = row["created_at"];

    Json payments_ = Json::array();
    for (const Json& p : payments) payments_.push_back(p);
    Json fiscal_ = Json::array();
    for (const Json& f : fiscal) fiscal_.push_back(f);

    // Every event of this sale shares one snapshot of the sale, items, payments and fiscal rows;
    // only event_id and kind differ.
    auto payload = [&](const std::string& kind) {
      return Json{{"company", _tenant}, {"terminal", _terminal}, {"event_id", eventId(saleId, kind)},
                  {"kind", kind},       {"sale", saleObject},    {"customer", customer},
                  {"items", itemList},  {"payments", payments_}, {"fiscal", fiscal_}};
    };
    const bool cancelled = jsonText(row["status"]) == status_words::kSaleCancelled;
    if (cancelled) {
      // A cancelled sale gets sale_cancelled only when sale_created was queued before; otherwise
      // it gets no event at all.
      if (exists(saleId, "sale_created")) add(saleId, "sale_cancelled", payload);
    } else {
      add(saleId, "sale_created", payload);
    }
    const bool nfceCancelled = std::any_of(fiscal.begin(), fiscal.end(), [](const Json& f) {
      return isState(jsonText(f["state"]), FiscalState::Cancelada);
    });
    // exists() sees rows inserted earlier in this transaction, so a sale that is not cancelled but
    // whose NFC-e was gets sale_created and nfce_cancelled in the same pass, 1 µs apart.
    if (nfceCancelled && exists(saleId, "sale_created")) add(saleId, "nfce_cancelled", payload);
  }

  void closing(const Json& cash) {
    const std::string cashId = jsonText(cash["id"]);
    auto payload = [&](const std::string& kind) {
      // A closing travels as a sale-shaped event with total 0 and no items, payments or fiscal
      // rows; the counted and difference amounts are filtered by closingAmounts().
      return Json{{"company", _tenant},
                  {"terminal", _terminal},
                  {"event_id", eventId(cashId, kind)},
                  {"kind", kind},
                  {"sale", {{"id", cashId}, {"total_cents", 0}, {"created_at", cash["closed_at"]}}},
                  {"items", Json::array()},
                  {"payments", Json::array()},
                  {"fiscal", Json::array()},
                  {"closing",
                   {{"cash_id", cashId},
                    {"opened_at", cash["opened_at"]},
                    {"closed_at", cash["closed_at"]},
                    {"operator_id", cash["operator_id"]},
                    {"opening_cents", cash["start_cents"]},
                    {"counted", ErpProdOutbox::closingAmounts(cash["close_details_json"])},
                    {"differences", ErpProdOutbox::closingAmounts(cash["close_difference_json"])}}}};
    };
    add(cashId, "cash_closed", payload);
  }

  int64_t added() const { return _added; }

 private:
  // Ids come from key(), the same form the pending-sales SQL rebuilds.
  std::string eventId(const std::string& sourceId, const std::string& kind) const {
    return ErpProdOutbox::key(_tenant, _terminal, sourceId, kind);
  }
  bool exists(const std::string& sourceId, const std::string& kind) {
    return _tx.queryOne("SELECT 1 FROM erp_prod_outbox WHERE event_id = ?", {eventId(sourceId, kind)}).has_value();
  }
  template <typename Payload>
  void add(const std::string& sourceId, const std::string& kind, const Payload& payload) {
    // Adding an event that already exists does nothing, so repeated runs never duplicate an id.
    if (exists(sourceId, kind)) return;
    // One microsecond apart, so that the send order (created_at, then event_id) is the
    // order the events were queued in: a sale's creation before its cancellations.
    const std::string created = ErpProdOutbox::utcText(_now + std::chrono::microseconds(_added));
    _tx.run(
        "INSERT INTO erp_prod_outbox (event_id, tenant, terminal, sale_id, kind, payload, state, attempts, "
        "next_attempt_at, last_error, remote_id, created_at) VALUES (?, ?, ?, ?, ?, ?, 'pending', 0, NULL, '', NULL, "
        "?)",
        {eventId(sourceId, kind), _tenant, _terminal, sourceId, kind, payload(kind).dump(), created});
    // _added grows only on insert, so the third row of a run is stamped now + 2 µs.
    ++_added;
  }

  sqlite::Transaction& _tx;
  const std::string& _tenant;
  const std::string& _terminal;
  TimePoint _now;
  int64_t _added = 0;
};

}  // namespace

// Creates the activation, outbox and lease tables and the send index when missing; every entry
// point calls it first, so callers need no separate setup.
sqlite::Database& ErpProdOutbox::init(LocalStore& store) {
  sqlite::Database& db = store.database();
  db.exec(R"(
CREATE TABLE IF NOT EXISTS erp_prod_activation (
  tenant TEXT NOT NULL,
  terminal TEXT NOT NULL,
  cutover_rowid INTEGER NOT NULL,
  started_at TEXT NOT NULL,
  PRIMARY KEY (tenant, terminal)
);
CREATE TABLE IF NOT EXISTS erp_prod_outbox (
  event_id TEXT PRIMARY KEY,
  tenant TEXT NOT NULL,
  terminal TEXT NOT NULL,
  sale_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  payload TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending',
  attempts INTEGER NOT NULL DEFAULT 0,
  next_attempt_at TEXT,
  last_error TEXT NOT NULL DEFAULT '',
  remote_id TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_erp_prod_outbox_ready ON erp_prod_outbox (tenant, terminal, state, created_at);
CREATE TABLE IF NOT EXISTS erp_prod_send_leases (
  event_id TEXT PRIMARY KEY,
  lease_until TEXT NOT NULL
);)");
  return db;
}

void ErpProdOutbox::cutover(LocalStore& store, const std::string& tenant, const std::string& terminal) {
  sqlite::Database& db = init(store);
  sqlite::Transaction tx(db);
  // INSERT OR IGNORE keeps the first cut-over of a tenant and terminal; an empty sales table gives
  // 0, so every later sale is collected.
  tx.run(
      "INSERT OR IGNORE INTO erp_prod_activation (tenant, terminal, cutover_rowid, started_at) "
      "VALUES (?, ?, (SELECT COALESCE(MAX(rowid), 0) FROM sales), ?)",
      {tenant, terminal, utcText(store.clock().now())});
  tx.commit();
}

// Plain ':' joining; kPendingSales and the closings query rebuild the same text as prefix || id ||
// ':kind', so changing this form breaks their NOT EXISTS checks.
std::string ErpProdOutbox::key(const std::string& tenant, const std::string& terminal, const std::string& sourceId,
                               const std::string& kind) {
  return tenant + ":" + terminal + ":" + sourceId + ":" + kind;
}

std::string ErpProdOutbox::utcText(TimePoint t) {
  std::string iso = isoUtc(t);  // three decimals, or six when the microseconds are not zero
  const size_t dot = iso.find('.');
  // size − dot − 2 counts the digits between the dot and the final 'Z': for "...:00.123Z" it is 3,
  // so "000" goes before the 'Z' to give ".123000Z"; six digits or no dot leave the text as it is.
  if (dot != std::string::npos && iso.size() - dot - 2 == 3) iso.insert(iso.size() - 1, "000");
  return iso;
}

int64_t ErpProdOutbox::collect(LocalStore& store, const std::string& tenant, const std::string& terminal) {
  sqlite::Database& db = init(store);
  quote_record::ensureTable(db);
  // The outbox asks for the quote a sale came from on every run.
  db.exec("CREATE INDEX IF NOT EXISTS idx_pdv_quotes_converted_sale ON pdv_quotes (converted_sale_id)");
  LocalStore::ensureSaleIndexes(db);

  sqlite::Transaction tx(db);
  const auto activation =
      tx.queryOne("SELECT cutover_rowid, started_at FROM erp_prod_activation WHERE tenant = ? AND terminal = ?",
                  {tenant, terminal});
  // collect() needs cutover() first; without an activation row nothing is queued.
  if (!activation) throwState("Corte inicial ERP não identificado.");

  const std::string prefix = tenant + ":" + terminal + ":";
  // Limited to one more than kMaxPendingSales, so a backlog over the limit is detected and refused
  // as a whole rather than collected in part.
  const auto sales = tx.query(kPendingSales, {(*activation)["cutover_rowid"], prefix, tenant, kMaxPendingSales + 1,
                                              storedText(FiscalState::Cancelada)});
  if (sales.size() > static_cast<size_t>(kMaxPendingSales)) throwState("Excesso de vendas sem conciliação ERP.");

  Collector collector(tx, tenant, terminal, store.clock().now());
  for (const Json& sale : sales) collector.sale(sale);

  // Closings: not before the first link (compared as times, whatever the decimals of
  // the stored texts), oldest closing first.
  const std::string startedAt = comparableTime(jsonText((*activation)["started_at"]));
  // The SQL compares only the first 19 characters, down to the second, as a coarse filter; the
  // loop below compares the normalised full times, dropping closings in the same second but
  // earlier.
  auto closings = tx.query(
      "SELECT id, operator_id, opened_at, closed_at, start_cents, close_details_json, close_difference_json "
      "FROM cash_sessions c WHERE c.closed_at IS NOT NULL AND substr(c.closed_at, 1, 19) >= substr(?2, 1, 19) "
      "AND NOT EXISTS (SELECT 1 FROM erp_prod_outbox o WHERE o.event_id = ?1 || c.id || ':cash_closed')",
      {prefix, startedAt});
  std::vector<std::pair<std::string, Json>> due;
  for (Json& cash : closings) {
    std::string closedAt = comparableTime(jsonText(cash["closed_at"]));
    if (closedAt >= startedAt) due.emplace_back(std::move(closedAt), std::move(cash));
  }
  // Oldest closing first, ties broken by id, so the cap keeps the earliest; the rest still lack an
  // event and are taken by later runs.
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : jsonText(a.second["id"]) < jsonText(b.second["id"]);
  });
  if (due.size() > static_cast<size_t>(kMaxClosings)) due.resize(kMaxClosings);
  for (const auto& [closedAt, cash] : due) collector.closing(cash);

  // One commit for all events of the run, after every sale and closing was built.
  tx.commit();
  return collector.added();
}

// Same selection as claimReady() but without leases or writes, so rows already leased appear too.
std::vector<Json> ErpProdOutbox::ready(LocalStore& store, const std::string& tenant, const std::string& terminal) {
  sqlite::Database& db = init(store);
  return db.query(std::string("SELECT ") + kEventColumns +
                      " FROM erp_prod_outbox WHERE tenant = ? AND terminal = ? AND state IN ('pending', 'retry') "
                      "AND (next_attempt_at IS NULL OR next_attempt_at <= ?) ORDER BY created_at, event_id LIMIT ?",
                  {tenant, terminal, utcText(store.clock().now()), kClaimBatch});
}

std::vector<Json> ErpProdOutbox::claimReady(LocalStore& store, const std::string& tenant, const std::string& terminal) {
  sqlite::Database& db = init(store);
  sqlite::Transaction tx(db);
  // One clock reading serves both the due check and the lease expiry.
  const TimePoint nowPoint = store.clock().now();
  const std::string now = utcText(nowPoint);
  // Expired leases are dropped first, so rows whose sender stopped or overran kLease become
  // claimable again.
  tx.run("DELETE FROM erp_prod_send_leases WHERE lease_until <= ?", {now});
  auto rows =
      tx.query(std::string("SELECT ") + kEventColumns +
                   " FROM erp_prod_outbox o WHERE tenant = ? AND terminal = ? AND state IN ('pending', 'retry') "
                   "AND (next_attempt_at IS NULL OR next_attempt_at <= ?) "
                   "AND NOT EXISTS (SELECT 1 FROM erp_prod_send_leases l WHERE l.event_id = o.event_id) "
                   "ORDER BY created_at, event_id LIMIT ?",
               {tenant, terminal, now, kClaimBatch});
  // All rows claimed in this call share one expiry, now + kLease.
  const std::string until = utcText(nowPoint + kLease);
  for (const Json& row : rows)
    tx.run("INSERT INTO erp_prod_send_leases (event_id, lease_until) VALUES (?, ?)", {row["event_id"], until});
  tx.commit();
  return rows;
}

void ErpProdOutbox::mark(LocalStore& store, const std::string& eventId, const std::string& state, int64_t attempts,
                         const MarkOptions& options) {
  static const std::set<std::string> states{"received", "retry", "conflict", "auth_blocked", "applied", "cancelled"};
  if (!states.contains(state)) throwArgument("Estado de confirmação não permitido.");
  // applied and cancelled are final and need the ERP's reference; they may also follow 'received',
  // while the other states only leave 'pending' or 'retry'.
  const bool final = state == "applied" || state == "cancelled";
  if (final && text::trim(options.remote).empty()) throwInput("Confirmacao final sem referencia do ERP.");

  sqlite::Database& db = init(store);
  sqlite::Transaction tx(db);
  // A missing next time stores NULL, which ready() and claimReady() treat as due now; last_error
  // keeps at most kMaxErrorChars UTF-16 units of the message.
  const Json next = options.next ? Json(utcText(*options.next)) : Json();
  const int64_t changed =
      tx.run(std::string("UPDATE erp_prod_outbox SET state = ?, remote_id = ?, last_error = ?, attempts = ?, "
                         "next_attempt_at = ? WHERE event_id = ? AND state IN ('pending', 'retry'") +
                 (final ? ", 'received')" : ")"),
             {state, options.remote, text::leftUtf16(options.error, static_cast<int>(kMaxErrorChars)), attempts, next,
              eventId});
  // No changed row (unknown id, or a row not in an allowed prior state) refuses the transition
  // instead of overwriting it.
  if (changed != 1) throwState("Transicao de fila recusada: " + eventId);
  // The lease is released only after a successful update, in the same transaction.
  tx.run("DELETE FROM erp_prod_send_leases WHERE event_id = ?", {eventId});
  tx.commit();
}

std::map<std::string, int64_t> ErpProdOutbox::stats(LocalStore& store, const std::string& tenant,
                                                    const std::string& terminal) {
  sqlite::Database& db = init(store);
  std::map<std::string, int64_t> out;
  // States with no rows are absent from the map rather than 0.
  for (const Json& row :
       db.query("SELECT state, COUNT(*) AS n FROM erp_prod_outbox WHERE tenant = ? AND terminal = ? GROUP BY state",
                {tenant, terminal}))
    out[jsonText(row["state"])] = row["n"].get<int64_t>();
  return out;
}

// Rows the ERP answered with conflict, oldest first, with their attempts and last error.
std::vector<Json> ErpProdOutbox::conflicts(LocalStore& store, const std::string& tenant, const std::string& terminal) {
  sqlite::Database& db = init(store);
  return db.query(
      "SELECT event_id, kind, sale_id, attempts, last_error, created_at FROM erp_prod_outbox "
      "WHERE tenant = ? AND terminal = ? AND state = 'conflict' ORDER BY created_at, event_id",
      {tenant, terminal});
}

int64_t ErpProdOutbox::releaseAuthBlocked(LocalStore& store, const std::string& tenant, const std::string& terminal) {
  sqlite::Database& db = init(store);
  sqlite::Transaction tx(db);
  // Every auth_blocked row becomes 'retry' and due now; the return value is how many were
  // released.
  const int64_t changed = tx.run(
      "UPDATE erp_prod_outbox SET state = 'retry', next_attempt_at = ? "
      "WHERE tenant = ? AND terminal = ? AND state = 'auth_blocked'",
      {utcText(store.clock().now()), tenant, terminal});
  tx.commit();
  return changed;
}

// Keeps only entries named with 1 to 30 lower-case letters or underscores whose value is an
// integer within ±100,000,000,000; e.g. {"cash": 1500, "Card": 200, "change": 2.5} yields {"cash":
// 1500}. Empty, non-text or non-object input yields {}.
Json ErpProdOutbox::closingAmounts(const Json& storedText) {
  Json out = Json::object();
  if (!storedText.is_string() || storedText.get<std::string>().empty()) return out;
  const Json parsed = parsePeerJson(storedText.get<std::string>());
  if (parsed.is_discarded() || !parsed.is_object()) return out;
  static const std::regex keyRule("^[a-z_]{1,30}$");
  constexpr int64_t kLimit = 100'000'000'000;
  for (const auto& [key, value] : parsed.items()) {
    if (!std::regex_match(key, keyRule)) continue;
    // Unsigned and signed integers are checked apart, so large unsigned values are compared
    // without converting to int64.
    if (value.is_number_unsigned()) {
      if (value.get<uint64_t>() <= static_cast<uint64_t>(kLimit)) out[key] = value;
    } else if (value.is_number_integer()) {
      const int64_t v = value.get<int64_t>();
      if (v >= -kLimit && v <= kLimit) out[key] = value;
    }
  }
  return out;
}

}  // namespace velmora
