/*
 * Builds and upgrades the core SQLite schema from fixed SQL text. schemaStatements holds the
 * version-1 tables, and a map keyed by step number holds the statements of each later step. create
 * runs the version-1 statements and then upgradeFrom(tx, 1). upgradeFrom walks the steps one by
 * one up to kVersion through runUpgrade, which fetches a step's list with upgradeStatements and
 * executes it in order on the caller's executor. These functions neither commit anything nor
 * record the version reached; the caller owns both. Later steps alter tables made by earlier ones,
 * so steps only make sense applied in ascending order, starting just above the database's current
 * version.
 */
#include "app/store/core_schema.h"

#include <map>
#include <sstream>
#include <stdexcept>

namespace velmora::core_schema {

// Returns the same vector on every call. The statements use plain CREATE TABLE and CREATE INDEX
// without IF NOT EXISTS, so SQLite rejects them on a database that already holds any of these
// tables; they suit only an empty database.
const std::vector<std::string>& schemaStatements() {
  // A function-local static is built once on the first call, thread-safe since C++11, and lives
  // until exit, so the returned reference never dangles. Order counts where a statement names an
  // earlier object: the products_barcode index must come after the products table it indexes.
  static const std::vector<std::string> statements = {
      "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
      "CREATE TABLE company (id INTEGER PRIMARY KEY CHECK(id=1), name TEXT NOT NULL, "
      "cnpj TEXT NOT NULL, uf TEXT NOT NULL)",
      "CREATE TABLE operators (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
      "login TEXT NOT NULL UNIQUE COLLATE NOCASE, salt TEXT NOT NULL, "
      "password_hash TEXT NOT NULL, role TEXT NOT NULL, active INTEGER NOT NULL DEFAULT 1)",
      "CREATE TABLE products (id TEXT PRIMARY KEY, sku TEXT NOT NULL UNIQUE, name TEXT NOT NULL, "
      "barcode TEXT NOT NULL DEFAULT '', price_cents INTEGER NOT NULL CHECK(price_cents>=0), "
      "stock REAL NOT NULL DEFAULT 0, active INTEGER NOT NULL DEFAULT 1)",
      "CREATE INDEX products_barcode ON products(barcode)",
      "CREATE TABLE clients (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
      "document TEXT NOT NULL DEFAULT '', phone TEXT NOT NULL DEFAULT '')",
      "CREATE TABLE cash_sessions (id TEXT PRIMARY KEY, "
      "operator_id TEXT NOT NULL REFERENCES operators(id), opened_at TEXT NOT NULL, "
      "start_cents INTEGER NOT NULL, closed_at TEXT, closing_cents INTEGER)",
      "CREATE TABLE sales (id TEXT PRIMARY KEY, number INTEGER NOT NULL UNIQUE, "
      "operator_id TEXT NOT NULL REFERENCES operators(id), "
      "cash_id TEXT NOT NULL REFERENCES cash_sessions(id), client_id TEXT REFERENCES clients(id), "
      "total_cents INTEGER NOT NULL, status TEXT NOT NULL, fiscal_status TEXT NOT NULL, "
      "created_at TEXT NOT NULL)",
      "CREATE TABLE sale_items (id TEXT PRIMARY KEY, sale_id TEXT NOT NULL REFERENCES sales(id), "
      "product_id TEXT NOT NULL REFERENCES products(id), quantity REAL NOT NULL CHECK(quantity>0), "
      "unit_cents INTEGER NOT NULL, total_cents INTEGER NOT NULL)",
      "CREATE TABLE payments (id TEXT PRIMARY KEY, sale_id TEXT NOT NULL REFERENCES sales(id), "
      "method TEXT NOT NULL, amount_cents INTEGER NOT NULL)",
      "CREATE TABLE stock_moves (id TEXT PRIMARY KEY, "
      "product_id TEXT NOT NULL REFERENCES products(id), sale_id TEXT, quantity REAL NOT NULL, "
      "description TEXT NOT NULL, created_at TEXT NOT NULL)",
      "CREATE TABLE fiscal_queue (id TEXT PRIMARY KEY, "
      "sale_id TEXT NOT NULL UNIQUE REFERENCES sales(id), state TEXT NOT NULL, xml TEXT, "
      "access_key TEXT, emission_mode TEXT, attempts INTEGER NOT NULL DEFAULT 0, "
      "next_retry_at TEXT, last_error TEXT, updated_at TEXT NOT NULL)",
      "CREATE TABLE audit_log (id TEXT PRIMARY KEY, operator_id TEXT, action TEXT NOT NULL, "
      "details TEXT NOT NULL, occurred_at TEXT NOT NULL)",
  };
  return statements;
}

namespace {

// Maps each step number to its statements. The keys run from 2 to 19 without gaps, matching
// kVersion, so every step upgradeFrom asks for is found. Steps depend on earlier ones: step 15
// alters imported_receipts and step 17 indexes it, and both rely on step 2 having created it.
const std::map<int, std::vector<std::string>>& upgrades() {
  // Built once, on first use; steps 18 and 19 splice in kFinalQueueStates,
  // kCancellationAuditActions and kCancellationCashId at that moment. Each index is created by
  // name with IF NOT EXISTS, so editing one of those constants reaches only databases that have
  // not yet run the step. An existing index keeps its old predicate, and queries written with the
  // new text would no longer match it. Within a step, order counts too: step 3's unique index on
  // (ambiente, modelo, serie, numero) follows the ALTERs that add those columns.
  static const std::map<int, std::vector<std::string>> steps = {
      {2,
       {
           "ALTER TABLE products ADD COLUMN ncm TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE products ADD COLUMN cest TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE products ADD COLUMN cfop TEXT NOT NULL DEFAULT ''",
           "CREATE TABLE IF NOT EXISTS operator_permissions ("
           "operator_id TEXT NOT NULL REFERENCES operators(id), permission TEXT NOT NULL, "
           "allowed INTEGER NOT NULL CHECK(allowed IN (0,1)), updated_at TEXT NOT NULL, "
           "PRIMARY KEY (operator_id, permission))",
           "CREATE TABLE IF NOT EXISTS imported_receipts (id TEXT PRIMARY KEY, "
           "access_key TEXT NOT NULL UNIQUE, model TEXT NOT NULL, number INTEGER NOT NULL, "
           "series TEXT NOT NULL, issuer_document TEXT NOT NULL, issuer_name TEXT NOT NULL, "
           "issued_at TEXT NOT NULL, total_cents INTEGER NOT NULL, status TEXT NOT NULL, "
           "protocol TEXT NOT NULL, xml TEXT NOT NULL, imported_by TEXT NOT NULL, "
           "imported_at TEXT NOT NULL)",
           "CREATE INDEX IF NOT EXISTS idx_imported_receipts_number "
           "ON imported_receipts(model, series, number)",
           "CREATE TABLE IF NOT EXISTS imported_receipt_items (id TEXT PRIMARY KEY, "
           "receipt_id TEXT NOT NULL REFERENCES imported_receipts(id), "
           "product_id TEXT REFERENCES products(id), source_code TEXT NOT NULL, "
           "description TEXT NOT NULL, barcode TEXT NOT NULL, ncm TEXT NOT NULL, "
           "cest TEXT NOT NULL, cfop TEXT NOT NULL, unit TEXT NOT NULL, quantity REAL NOT NULL, "
           "unit_cents INTEGER NOT NULL, total_cents INTEGER NOT NULL, "
           "tax_json TEXT NOT NULL DEFAULT '{}')",
           "CREATE INDEX IF NOT EXISTS idx_imported_receipt_items_receipt "
           "ON imported_receipt_items(receipt_id)",
           "CREATE TABLE IF NOT EXISTS imported_product_aliases ("
           "issuer_document TEXT NOT NULL, source_code TEXT NOT NULL, "
           "product_id TEXT NOT NULL REFERENCES products(id), "
           "PRIMARY KEY (issuer_document, source_code))",
       }},
      {3,
       {
           "ALTER TABLE fiscal_queue ADD COLUMN modelo TEXT NOT NULL DEFAULT '65'",
           "ALTER TABLE fiscal_queue ADD COLUMN serie INTEGER",
           "ALTER TABLE fiscal_queue ADD COLUMN numero INTEGER",
           "ALTER TABLE fiscal_queue ADD COLUMN protocolo TEXT",
           "ALTER TABLE fiscal_queue ADD COLUMN ambiente INTEGER",
           "ALTER TABLE fiscal_queue ADD COLUMN contingency_started_at TEXT",
           "CREATE UNIQUE INDEX IF NOT EXISTS idx_fiscal_queue_numero "
           "ON fiscal_queue(ambiente, modelo, serie, numero) WHERE numero IS NOT NULL",
           "CREATE UNIQUE INDEX IF NOT EXISTS idx_fiscal_queue_chave "
           "ON fiscal_queue(access_key) WHERE access_key IS NOT NULL AND length(access_key)>0",
           "CREATE TABLE IF NOT EXISTS fiscal_settings (id INTEGER PRIMARY KEY CHECK(id=1), "
           "uf TEXT NOT NULL, ambiente INTEGER NOT NULL DEFAULT 2 CHECK(ambiente IN (1,2)), "
           "serie INTEGER NOT NULL DEFAULT 1 CHECK(serie>=0), "
           "next_number INTEGER NOT NULL DEFAULT 1 CHECK(next_number>0), "
           "enabled INTEGER NOT NULL DEFAULT 0 CHECK(enabled IN (0,1)), updated_at TEXT NOT NULL)",
           "CREATE TABLE IF NOT EXISTS fiscal_audit (id TEXT PRIMARY KEY, "
           "queue_id TEXT NOT NULL REFERENCES fiscal_queue(id), state TEXT NOT NULL, "
           "detail TEXT NOT NULL, created_at TEXT NOT NULL)",
           "CREATE INDEX IF NOT EXISTS idx_fiscal_audit_queue ON fiscal_audit(queue_id, created_at)",
       }},
      {4,
       {
           "ALTER TABLE sale_items ADD COLUMN fiscal_name TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE sale_items ADD COLUMN fiscal_ncm TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE sale_items ADD COLUMN fiscal_cfop TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE sale_items ADD COLUMN fiscal_cest TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE sale_items ADD COLUMN fiscal_gtin TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE sale_items ADD COLUMN snapshot_origin TEXT NOT NULL "
           "DEFAULT 'legacy_unverified'",
           "ALTER TABLE fiscal_queue ADD COLUMN validation_json TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE fiscal_queue ADD COLUMN validated_at TEXT",
           "CREATE INDEX IF NOT EXISTS ix_fiscal_queue_state ON fiscal_queue(state, updated_at)",
           "CREATE TABLE IF NOT EXISTS fiscal_attempt_log (id TEXT PRIMARY KEY, "
           "queue_id TEXT NOT NULL REFERENCES fiscal_queue(id), phase TEXT NOT NULL, "
           "outcome TEXT NOT NULL, code TEXT NOT NULL DEFAULT '', details TEXT NOT NULL, "
           "created_at TEXT NOT NULL)",
           "CREATE INDEX IF NOT EXISTS ix_fiscal_attempt_queue "
           "ON fiscal_attempt_log(queue_id, created_at)",
       }},
      {5,
       {
           "CREATE TABLE IF NOT EXISTS fiscal_issuer_profile (id INTEGER PRIMARY KEY CHECK(id=1), "
           "ie TEXT NOT NULL, crt TEXT NOT NULL, municipality_code TEXT NOT NULL, "
           "municipality TEXT NOT NULL, address_street TEXT NOT NULL, "
           "address_number TEXT NOT NULL, address_district TEXT NOT NULL, "
           "address_zip TEXT NOT NULL, qr_url TEXT NOT NULL, consulta_url TEXT NOT NULL, "
           "certificate_path TEXT NOT NULL, csc_id TEXT NOT NULL DEFAULT '', "
           "updated_at TEXT NOT NULL)",
           "ALTER TABLE products ADD COLUMN tax_origin TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE products ADD COLUMN tax_csosn TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE products ADD COLUMN tax_pis TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE products ADD COLUMN tax_cofins TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE products ADD COLUMN tax_unit TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE sale_items ADD COLUMN fiscal_origin TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE sale_items ADD COLUMN fiscal_csosn TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE sale_items ADD COLUMN fiscal_pis TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE sale_items ADD COLUMN fiscal_cofins TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE sale_items ADD COLUMN fiscal_unit TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE fiscal_queue ADD COLUMN issued_at TEXT",
           "ALTER TABLE fiscal_queue ADD COLUMN signed_at TEXT",
           "ALTER TABLE fiscal_queue ADD COLUMN signature_sha256 TEXT",
           "ALTER TABLE fiscal_queue ADD COLUMN signer_version TEXT",
           "CREATE INDEX IF NOT EXISTS ix_queue_signed_at ON fiscal_queue(signed_at)",
       }},
      {6,
       {
           "ALTER TABLE products ADD COLUMN use_company_tax_defaults INTEGER NOT NULL DEFAULT 0",
       }},
      {7,
       {
           "ALTER TABLE clients ADD COLUMN active INTEGER NOT NULL DEFAULT 1",
           "ALTER TABLE products ADD COLUMN image_path TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE sales ADD COLUMN discount_cents INTEGER NOT NULL DEFAULT 0",
           "ALTER TABLE cash_sessions ADD COLUMN close_details_json TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE cash_sessions ADD COLUMN close_difference_json TEXT NOT NULL DEFAULT ''",
           "CREATE TABLE IF NOT EXISTS imported_product_aliases_v7 ("
           "issuer_document TEXT NOT NULL, source_code TEXT NOT NULL, fingerprint TEXT NOT NULL, "
           "product_id TEXT NOT NULL REFERENCES products(id), "
           "PRIMARY KEY (issuer_document, source_code, fingerprint))",
       }},
      {8,
       {
           "ALTER TABLE fiscal_queue ADD COLUMN xml_protocolado TEXT",
           "ALTER TABLE fiscal_queue ADD COLUMN sefaz_cstat TEXT",
           "ALTER TABLE fiscal_queue ADD COLUMN sefaz_xmotivo TEXT",
       }},
      {9,
       {
           "ALTER TABLE fiscal_queue ADD COLUMN protocolo_cancelamento TEXT",
           "ALTER TABLE fiscal_queue ADD COLUMN cancelamento_xml_retorno TEXT",
           "ALTER TABLE fiscal_queue ADD COLUMN cancelamento_justificativa TEXT",
           "ALTER TABLE fiscal_queue ADD COLUMN cancelamento_solicitado_em TEXT",
       }},
      {10,
       {
           "ALTER TABLE fiscal_queue ADD COLUMN queue_hidden INTEGER NOT NULL DEFAULT 0",
           "ALTER TABLE fiscal_queue ADD COLUMN queue_hidden_at TEXT",
           "ALTER TABLE fiscal_queue ADD COLUMN queue_hidden_by TEXT",
           "ALTER TABLE fiscal_queue ADD COLUMN queue_hidden_reason TEXT",
       }},
      {11,
       {
           "CREATE TABLE IF NOT EXISTS fiscal_inutilizacoes (id TEXT PRIMARY KEY, "
           "operador_id TEXT NOT NULL, ano INTEGER NOT NULL, serie INTEGER NOT NULL, "
           "ambiente INTEGER NOT NULL, numero_inicial INTEGER NOT NULL, "
           "numero_final INTEGER NOT NULL, justificativa TEXT NOT NULL, status TEXT NOT NULL, "
           "protocolo TEXT, cstat TEXT, xml_pedido TEXT, xml_retorno TEXT, retorno TEXT, "
           "created_at TEXT NOT NULL, updated_at TEXT NOT NULL)",
       }},
      {12,
       {
           "CREATE TABLE IF NOT EXISTS cash_movements (id TEXT PRIMARY KEY, "
           "cash_id TEXT NOT NULL REFERENCES cash_sessions(id), "
           "operator_id TEXT NOT NULL REFERENCES operators(id), "
           "kind TEXT NOT NULL CHECK(kind IN ('suprimento','sangria')), "
           "amount_cents INTEGER NOT NULL CHECK(amount_cents>0), reason TEXT NOT NULL, "
           "created_at TEXT NOT NULL)",
           "CREATE INDEX IF NOT EXISTS idx_cash_movements_cash "
           "ON cash_movements(cash_id, created_at)",
       }},
      {13,
       {
           "CREATE TABLE IF NOT EXISTS pdv_sellers (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
           "commission_bps INTEGER NOT NULL DEFAULT 0 CHECK(commission_bps BETWEEN 0 AND 10000), "
           "erp_employee_id TEXT NOT NULL DEFAULT '', "
           "active INTEGER NOT NULL DEFAULT 1 CHECK(active IN (0,1)), created_at TEXT NOT NULL)",
           "ALTER TABLE sales ADD COLUMN seller_id TEXT",
           "ALTER TABLE sales ADD COLUMN seller_name TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE sales ADD COLUMN commission_bps INTEGER NOT NULL DEFAULT 0",
           "ALTER TABLE sales ADD COLUMN commission_cents INTEGER NOT NULL DEFAULT 0",
           "CREATE INDEX IF NOT EXISTS idx_sales_seller_created ON sales(seller_id, created_at)",
       }},
      {14,
       {
           "CREATE TABLE IF NOT EXISTS pdv_item_removal_audit (id TEXT PRIMARY KEY, cash_id TEXT, "
           "operator_id TEXT NOT NULL REFERENCES operators(id), product_id TEXT NOT NULL, "
           "qty_before REAL NOT NULL, qty_after REAL NOT NULL, reason TEXT NOT NULL, "
           "occurred_at TEXT NOT NULL)",
           "CREATE INDEX IF NOT EXISTS ix_item_removal_at ON pdv_item_removal_audit(occurred_at)",
           "CREATE TABLE IF NOT EXISTS pdv_cash_corrections (id TEXT PRIMARY KEY, "
           "cash_id TEXT NOT NULL REFERENCES cash_sessions(id), admin_id TEXT NOT NULL, "
           "original_counts_json TEXT NOT NULL, new_counts_json TEXT NOT NULL, "
           "reason TEXT NOT NULL, occurred_at TEXT NOT NULL)",
           "CREATE INDEX IF NOT EXISTS ix_cash_corrections_cash "
           "ON pdv_cash_corrections(cash_id, occurred_at)",
       }},
      {15,
       {
           "ALTER TABLE imported_receipts ADD COLUMN customer_id TEXT REFERENCES clients(id)",
           "CREATE INDEX IF NOT EXISTS idx_imported_receipts_customer "
           "ON imported_receipts(customer_id)",
       }},
      {16,
       {
           "ALTER TABLE sales ADD COLUMN freight_cents INTEGER NOT NULL DEFAULT 0 "
           "CHECK(freight_cents>=0)",
       }},
      // The coupon history's two reads walk an index in the order they show: the imported
      // documents newest first (the searched columns in the index, so a page further on
      // skips rows without reading them), and the sales newest first for the own NFC-e.
      {17,
       {
           "CREATE INDEX IF NOT EXISTS ix_imported_receipts_issued "
           "ON imported_receipts(issued_at, number, access_key, status)",
           "CREATE INDEX IF NOT EXISTS ix_sales_created_number ON sales(created_at, number)",
       }},
      // The reports, the overview and the sale reads find their rows through an index
      // whatever the planner's statistics say: the open fiscal requests (a partial index,
      // so the overview's count reads only them), the queue and the cash sessions by time,
      // the audit rows of cancellations (partial, for the shift report), and the indexes
      // every sale read needs (until now made by the first sale of a run).
      {18,
       {
           std::string("CREATE INDEX IF NOT EXISTS ix_fiscal_queue_open ON fiscal_queue(queue_hidden) WHERE state "
                       "NOT IN ") +
               kFinalQueueStates,
           "CREATE INDEX IF NOT EXISTS ix_fiscal_queue_updated ON fiscal_queue(updated_at)",
           std::string("CREATE INDEX IF NOT EXISTS ix_audit_log_cancellations ON audit_log(action) WHERE action IN ") +
               kCancellationAuditActions,
           "CREATE INDEX IF NOT EXISTS ix_cash_sessions_opened ON cash_sessions(opened_at)",
           "CREATE INDEX IF NOT EXISTS idx_sales_cash_number ON sales(cash_id, number)",
           "CREATE INDEX IF NOT EXISTS idx_sale_items_sale ON sale_items(sale_id)",
           "CREATE INDEX IF NOT EXISTS idx_payments_sale ON payments(sale_id)",
           "CREATE INDEX IF NOT EXISTS idx_cash_sessions_open ON cash_sessions(opened_at) WHERE closed_at IS NULL",
       }},
      // The cancellation audit rows by the cash session they name, so the shift report reads
      // a session's own rows rather than every cancellation of the history.
      {19,
       {
           std::string("CREATE INDEX IF NOT EXISTS ix_audit_log_cancellation_cash ON audit_log(") +
               kCancellationCashId + ") WHERE action IN " + kCancellationAuditActions,
       }},
  };
  return steps;
}

// The third word of an ALTER TABLE statement: the table it changes.
std::string alteredTable(const std::string& statement) {
  // Splits on whitespace, so for "ALTER TABLE clients ADD COLUMN active ..." the third word is
  // "clients". A quoted or schema-qualified name comes back as written, quotes or dot included. A
  // statement with fewer than three words yields an empty string.
  std::istringstream words(statement);
  std::string w1, w2, table;
  // w1 and w2 only skip past ALTER and TABLE and are never checked here; runUpgrade calls
  // startsWithAlterTable first, and the && short-circuits, so this only sees statements that start
  // with that prefix.
  words >> w1 >> w2 >> table;
  return table;
}

// rfind with position 0 looks for the prefix only at index 0, which makes it a starts-with test.
// The match is case-sensitive and needs the trailing space, so "alter table x" or "ALTER TABLEx"
// would not count.
bool startsWithAlterTable(const std::string& statement) { return statement.rfind("ALTER TABLE ", 0) == 0; }

}  // namespace

const std::vector<std::string>& upgradeStatements(int step) {
  // upgrades() returns the same static map on both calls, so comparing this iterator with the
  // second call's end() compares positions in one container.
  auto it = upgrades().find(step);
  // Any step outside 2 to 19, such as 1 or 20, throws std::out_of_range with the step number in
  // its message. runUpgrade and upgradeFrom do not catch it.
  if (it == upgrades().end()) throw std::out_of_range("no upgrade step " + std::to_string(step));
  return it->second;
}

// Statements run in list order through tx.exec. If exec throws, the rest of the step stays unrun.
// Nothing here undoes the statements already executed; any rollback is up to the caller.
void runUpgrade(sqlite::Executor& tx, int step) {
  for (const auto& statement : upgradeStatements(step)) {
    // Only step 7 checks that the altered table exists. Its CREATE TABLE IF NOT EXISTS
    // imported_product_aliases_v7 fails the prefix test, so it skips the lookup and always runs.
    if (step == 7 && startsWithAlterTable(statement)) {
      // Looks in sqlite_master for a table whose name equals the third word, bound as a parameter;
      // for "ALTER TABLE cash_sessions ADD COLUMN ..." it looks up cash_sessions.
      Json found = tx.queryValue("SELECT name FROM sqlite_master WHERE type='table' AND name=? LIMIT 1",
                                 {alteredTable(statement)});
      // The code treats a null value as "no such table" and skips the ALTER. Without the skip,
      // SQLite would reject the ALTER and fail the whole step; with it, the column is simply not
      // added.
      if (found.is_null()) continue;
    }
    // Every statement of every other step, and each of step 7's ALTERs whose table was found, runs
    // here unconditionally; a statement SQLite rejects throws out of the loop.
    tx.exec(statement);
  }
}

// Builds a new database: the version-1 tables first, then every step from 2 to kVersion. A fresh
// database thus ends with the same statements applied as one upgraded step by step from version 1.
void create(sqlite::Executor& tx) {
  for (const auto& statement : schemaStatements()) tx.exec(statement);
  // Passes 1 because the statements above are exactly schema version 1. A higher number would skip
  // steps and leave their columns, tables and indexes out of the new database.
  upgradeFrom(tx, 1);
}

// version names the schema the database already has; version 16, for example, runs steps 17, 18
// and 19 in that order. A version at or above kVersion runs nothing. A version of 0 or below first
// asks for step 1 or lower, which upgradeStatements rejects with std::out_of_range before any
// statement executes.
void upgradeFrom(sqlite::Executor& tx, int version) {
  for (int step = version + 1; step <= kVersion; ++step) runUpgrade(tx, step);
}

}  // namespace velmora::core_schema
