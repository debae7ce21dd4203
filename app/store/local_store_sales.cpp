// LocalStore: the indexes the sale and cash queries need, and the handle that has them.
// A sale itself is recorded by the sale service (app/sale/pdv_sale_service.h) over a
// SaleWriteTransaction (app/store/sale_write_transaction.h).
#include "app/store/local_store.h"

namespace velmora {

void LocalStore::ensureSaleIndexes(sqlite::Executor& db) {
  db.exec(
      "CREATE INDEX IF NOT EXISTS idx_sales_cash_number ON sales(cash_id, number);"
      "CREATE INDEX IF NOT EXISTS idx_sale_items_sale ON sale_items(sale_id);"
      "CREATE INDEX IF NOT EXISTS idx_payments_sale ON payments(sale_id);"
      "CREATE INDEX IF NOT EXISTS idx_cash_sessions_open ON cash_sessions(opened_at) WHERE closed_at IS NULL;");
}

sqlite::Database& LocalStore::saleDatabase() {
  sqlite::Database& db = database();
  if (!_saleIndexesReady) {
    ensureSaleIndexes(db);
    _saleIndexesReady = true;
  }
  return db;
}

}  // namespace velmora
