#pragma once
// PdvProductLinks: the local classification of each product (one brand, one category,
// one preferred supplier, each an entry of the auxiliary registers). It lives on this
// till only, in `pdv_product_links` (one row per classified product, the empty text
// where a link is missing), and is never sent to the ERP.
//
// Its only caller is the store's product operations: `ensure` before their transaction,
// `saveInTransaction` inside it (on the store's open transaction, so a refusal rolls the
// product back), `products` behind the classified product list. It depends on nothing
// but the database wrapper, so the store can call it without depending on any screen or
// on the registers store.
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/store/packed_rows.h"
#include "app/store/sqlite_db.h"

namespace velmora {

// The one statement that creates the auxiliary registers' table (pdv_aux_cadastros_store);
// the product links create it too, since their list joins it.
inline constexpr char kAuxCadastrosTableSql[] =
    "CREATE TABLE IF NOT EXISTS pdv_aux_cadastros (id TEXT PRIMARY KEY, kind TEXT NOT NULL, "
    "name TEXT NOT NULL COLLATE NOCASE, document TEXT NOT NULL DEFAULT '', "
    "phone TEXT NOT NULL DEFAULT '', email TEXT NOT NULL DEFAULT '', notes TEXT NOT NULL DEFAULT '', "
    "active INTEGER NOT NULL DEFAULT 1 CHECK(active IN (0,1)), created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL)";

class PdvProductLinks {
 public:
  // Creates, when missing, `pdv_aux_cadastros` (the registers' own statement),
  // `pdv_product_links` and its three indexes.
  static void ensure(sqlite::Executor& db);

  // Every product with brand_id, category_id, supplier_id and brand_name, category_name,
  // supplier_name (empty text when none), in the names' order (app/common/name_order.h), then by id.
  static std::vector<Json> products(sqlite::Executor& db);
  // The same list, kept compactly (for the product tab's cached rows).
  static PackedRows packedProducts(sqlite::Executor& db);
  // The statement both run, in table order (the benchmarks read its plan).
  static const char* productsSql();

  // Stores the product's links on the caller's transaction. An absent id keeps that
  // link; a given one (trimmed; empty removes it) must name an entry of the matching
  // kind, active unless it is the link already stored. Refusals fail with the
  // operator's message. Writes the row and one audit row only when something changed.
  static void saveInTransaction(sqlite::Executor& tx, const std::optional<std::string>& brandId,
                                const std::optional<std::string>& categoryId, const std::string& operatorId,
                                const std::string& productId, const std::optional<std::string>& supplierId,
                                const std::string& now);
};

}  // namespace velmora
