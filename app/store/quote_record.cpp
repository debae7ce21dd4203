/*
 * Defines the quote table and reads one stored row of it by id.
 */
#include "app/store/quote_record.h"

namespace velmora::quote_record {

void ensureTable(sqlite::Executor& db) {
  // A repeated call changes nothing, since IF NOT EXISTS skips an existing table.
  db.exec(
      "CREATE TABLE IF NOT EXISTS pdv_quotes (id TEXT PRIMARY KEY,number INTEGER NOT NULL UNIQUE,company_cnpj TEXT "
      "NOT NULL,status TEXT NOT NULL,payload TEXT NOT NULL,created_at TEXT NOT NULL,updated_at TEXT NOT "
      "NULL,converted_sale_id TEXT)");
}

std::optional<Json> byId(sqlite::Executor& db, const std::string& quoteId) {
  return db.queryOne("SELECT * FROM pdv_quotes WHERE id=?", {quoteId});
}

}  // namespace velmora::quote_record
