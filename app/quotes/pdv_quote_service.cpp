#include "app/quotes/pdv_quote_service.h"

#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"

namespace velmora {

void PdvQuoteService::ensure() const {
  _store.database().exec(
      "CREATE TABLE IF NOT EXISTS pdv_quotes (id TEXT PRIMARY KEY,number INTEGER NOT NULL UNIQUE,company_cnpj TEXT "
      "NOT NULL,status TEXT NOT NULL,payload TEXT NOT NULL,created_at TEXT NOT NULL,updated_at TEXT NOT "
      "NULL,converted_sale_id TEXT)");
}

}  // namespace velmora
