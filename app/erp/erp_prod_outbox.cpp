#include "app/erp/erp_prod_outbox.h"

#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"

namespace velmora {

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
  tx.run(
      "INSERT OR IGNORE INTO erp_prod_activation (tenant, terminal, cutover_rowid, started_at) "
      "VALUES (?, ?, (SELECT COALESCE(MAX(rowid), 0) FROM sales), ?)",
      {tenant, terminal, store._now()});
  tx.commit();
}

std::string ErpProdOutbox::key(const std::string& tenant, const std::string& terminal, const std::string& sourceId,
                               const std::string& kind) {
  return tenant + ":" + terminal + ":" + sourceId + ":" + kind;
}

}  // namespace velmora
