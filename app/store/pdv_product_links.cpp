/*
 * Stores each product's local brand, category and supplier links and lists every product joined
 * with their register entries. ensure creates the tables, and the list calls it first;
 * saveInTransaction relies on the caller having called it and runs on the caller's open
 * transaction. A save merges the given ids over the stored row and checks each non-empty one
 * against the registers. It then writes or deletes the row, plus one audit line, only when
 * something changed.
 */
#include "app/store/pdv_product_links.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/text.h"
#include "app/common/uuid.h"

namespace velmora {

namespace {

// Position i ties together a column of pdv_product_links, the kind its id must have, and slot i of
// the arrays in saveInTransaction; the column name also fills the refusal messages.
struct LinkColumn {
  const char* column;
  const char* kind;
};
// Column to register kind; checks and the audit text visit them in this order.
constexpr std::array<LinkColumn, 3> kColumns = {{
    {"brand_id", "brands"},
    {"category_id", "categories"},
    {"supplier_id", "suppliers"},
}};

std::string linkTextOf(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// The kind test sits in ON, so a link whose entry is gone, or is of another kind, keeps its id but
// shows an empty name; a product without a link row appears with six empty texts.
constexpr const char* kProductsSql =
    "SELECT p.*, COALESCE(l.brand_id, '') AS brand_id, COALESCE(l.category_id, '') AS category_id, "
    "COALESCE(l.supplier_id, '') AS supplier_id, COALESCE(b.name, '') AS brand_name, "
    "COALESCE(c.name, '') AS category_name, COALESCE(s.name, '') AS supplier_name "
    "FROM products p "
    "LEFT JOIN pdv_product_links l ON l.product_id = p.id "
    "LEFT JOIN pdv_aux_cadastros b ON b.id = l.brand_id AND b.kind = 'brands' "
    "LEFT JOIN pdv_aux_cadastros c ON c.id = l.category_id AND c.kind = 'categories' "
    "LEFT JOIN pdv_aux_cadastros s ON s.id = l.supplier_id AND s.kind = 'suppliers'";

}  // namespace

// The cascade on product_id is what removes a product's link row when the product is deleted.
void PdvProductLinks::ensure(sqlite::Executor& db) {
  db.exec(kAuxCadastrosTableSql);
  db.exec(
      "CREATE TABLE IF NOT EXISTS pdv_product_links ("
      "product_id TEXT PRIMARY KEY REFERENCES products(id) ON DELETE CASCADE, "
      "brand_id TEXT, category_id TEXT, supplier_id TEXT, updated_at TEXT NOT NULL)");
  db.exec("CREATE INDEX IF NOT EXISTS idx_pdv_links_brand ON pdv_product_links(brand_id)");
  db.exec("CREATE INDEX IF NOT EXISTS idx_pdv_links_category ON pdv_product_links(category_id)");
  db.exec("CREATE INDEX IF NOT EXISTS idx_pdv_links_supplier ON pdv_product_links(supplier_id)");
}

std::vector<Json> PdvProductLinks::products(sqlite::Executor& db) { return packedProducts(db).allRows(); }

const char* PdvProductLinks::productsSql() { return kProductsSql; }

// ensure runs first because the query joins both tables and would fail where they do not exist
// yet.
PackedRows PdvProductLinks::packedProducts(sqlite::Executor& db) {
  ensure(db);
  sqlite::Statement st(db.database(), kProductsSql);
  PackedRows rows = PackedRows::read(st);
  // Sorted here rather than by ORDER BY: SQLite's sorter copies every wide row of a large
  // catalogue (into temporary files past its cache), which measured several times slower.
  rows.sortByName();
  return rows;
}

void PdvProductLinks::saveInTransaction(sqlite::Executor& tx, const std::optional<std::string>& brandId,
                                        const std::optional<std::string>& categoryId, const std::string& operatorId,
                                        const std::string& productId, const std::optional<std::string>& supplierId,
                                        const std::string& now) {
  // All three absent: no read, no check and no audit.
  if (!brandId && !categoryId && !supplierId) return;
  const std::array<const std::optional<std::string>*, 3> given = {&brandId, &categoryId, &supplierId};

  auto row =
      tx.queryOne("SELECT brand_id, category_id, supplier_id FROM pdv_product_links WHERE product_id=?", {productId});
  std::array<std::string, 3> current, next;
  for (size_t i = 0; i < kColumns.size(); ++i) {
    current[i] = row ? linkTextOf((*row)[kColumns[i].column]) : "";
    // An absent id keeps the stored value; a given one is trimmed, so " " becomes empty and
    // removes that link.
    next[i] = *given[i] ? text::trim(**given[i]) : current[i];
  }

  for (size_t i = 0; i < kColumns.size(); ++i) {
    if (next[i].empty()) continue;
    const std::string column = kColumns[i].column;
    auto entry = tx.queryOne("SELECT id, active FROM pdv_aux_cadastros WHERE id=? AND kind=? LIMIT 1",
                             {next[i], kColumns[i].kind});
    if (!entry) throwState("Vinculo comercial invalido: " + column + ".");
    // An inactive entry passes only when it is already the stored value, so a link made before
    // deactivation survives later saves. The first refused column ends the save, checked in brand,
    // category, supplier order.
    if ((*entry)["active"] != 1 && next[i] != current[i])
      throwState("Selecione um cadastro ativo para " + column + ".");
  }

  // Unchanged: no write, so updated_at and the audit trail stay as they were; three empty ids
  // against no stored row also stop here.
  if (next == current) return;
  // No link left: the row is deleted rather than kept with three empty texts.
  if (next[0].empty() && next[1].empty() && next[2].empty()) {
    tx.run("DELETE FROM pdv_product_links WHERE product_id=?", {productId});
  } else {
    tx.run(
        "INSERT OR REPLACE INTO pdv_product_links(product_id, brand_id, category_id, supplier_id, updated_at) "
        "VALUES (?, ?, ?, ?, ?)",
        {productId, next[0], next[1], next[2], now});
  }
  tx.run("INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES (?, ?, ?, ?, ?)",
         {newUuidV4(), operatorId, "product.classification.update",
          "Produto " + productId + "; marca=" + next[0] + "; categoria=" + next[1] + "; fornecedor=" + next[2], now});
}

}  // namespace velmora
