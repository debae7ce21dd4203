// ItemRemovalStore: the trace of cart lines reduced or removed and of carts discarded before a
// sale was recorded, and the report that lists it. Nothing here touches stock: the cart
// was never sold.
#include <cmath>

#include "app/common/app_error.h"
#include "app/common/text.h"
#include "app/common/uuid.h"
#include "app/store/item_removal_store.h"

namespace velmora {

namespace {

// Length is counted in UTF-16 units, so an accented letter counts once rather than as its two
// UTF-8 bytes. The accepted range is 5 to 250 inclusive, measured after trimming.
bool reasonFits(const std::string& reason) {
  const int length = text::utf16Length(reason);
  return length >= 5 && length <= 250;
}

bool activeOperator(sqlite::Executor& db, const std::string& operatorId) {
  return db.queryOne("SELECT 1 FROM operators WHERE id=? AND active=1", {operatorId}).has_value();
}

// The open cash session's id (the first one without closed_at).
std::optional<std::string> openCashId(sqlite::Executor& db) {
  // If several sessions are open, the earliest opened one is used.
  Json id = db.queryValue("SELECT id FROM cash_sessions WHERE closed_at IS NULL ORDER BY opened_at LIMIT 1");
  if (id.is_null()) return std::nullopt;
  return id.get<std::string>();
}

// Shared by both record methods. A cart discard stores the cart quantity as qty_before and 0 as
// qty_after.
const char* kInsertRemoval =
    "INSERT INTO pdv_item_removal_audit(id, cash_id, operator_id, product_id, qty_before, qty_after, reason, "
    "occurred_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

}  // namespace

void ItemRemovalStore::recordItemRemoval(const std::string& operatorId, const std::string& productId,
                                         const std::string& reason, double quantityAfter, double quantityBefore) {
  requireUtf8Text(reason, "motivo");
  const std::string trimmed = text::trim(reason);
  // A removal must reduce the line: after must lie in [0, before). Before 2 and after 2 is
  // rejected; after 1.5 passes. NaN or infinite quantities are rejected too.
  if (!reasonFits(trimmed) || !std::isfinite(quantityAfter) || !std::isfinite(quantityBefore) || quantityAfter < 0 ||
      quantityAfter >= quantityBefore)
    throwInput("Retirada exige quantidade e motivo entre 5 e 250 caracteres.");

  // The operator and cash checks run inside the same transaction as the insert. A throw before
  // commit leaves nothing written.
  sqlite::Transaction tx(_store.database());
  if (!activeOperator(tx, operatorId)) throwState("Operador inativo ou inexistente.");
  auto cashId = openCashId(tx);
  if (!cashId) throwState("Caixa fechado; nao pode retirar item.");
  tx.run(kInsertRemoval,
         {newUuidV4(), *cashId, operatorId, productId, quantityBefore, quantityAfter, trimmed, _store._now()});
  tx.commit();
}

void ItemRemovalStore::recordCartDiscard(const std::string& operatorId,
                                         const std::vector<std::pair<std::string, double>>& cart,
                                         const std::string& reason) {
  requireUtf8Text(reason, "motivo");
  const std::string trimmed = text::trim(reason);
  // An empty cart is invalid, and every quantity must be finite and above zero.
  bool valid = reasonFits(trimmed) && !cart.empty();
  for (const auto& [product, quantity] : cart)
    if (!std::isfinite(quantity) || quantity <= 0) valid = false;
  if (!valid) throwInput("Carrinho e motivo de retirada invalidos.");

  sqlite::Transaction tx(_store.database());
  if (!activeOperator(tx, operatorId)) throwState("Operador inativo.");
  auto cashId = openCashId(tx);
  if (!cashId) throwState("Caixa fechado.");
  // One timestamp serves every row of the discard, so its lines share one occurred_at.
  const std::string now = _store._now();
  for (const auto& [product, quantity] : cart) {
    // Only existence is checked, so inactive products may be discarded. An unknown id aborts the
    // whole discard, including rows already inserted in this loop.
    if (!tx.queryOne("SELECT 1 FROM products WHERE id=?", {product})) throwState("Produto nao localizado.");
    tx.run(kInsertRemoval, {newUuidV4(), *cashId, operatorId, product, quantity, 0.0, trimmed, now});
  }
  tx.commit();
}

std::vector<Json> ItemRemovalStore::itemRemovalReport(const std::string& operatorId) {
  // The permission check runs before any row is read.
  _store.requirePermission(operatorId, "sales.history");
  // LEFT JOINs keep records whose operator or product was deleted, with a null name. Newest first,
  // capped at 500.
  return _store.database().query(
      "SELECT a.*, o.name AS operator_name, p.name AS product_name FROM pdv_item_removal_audit a "
      "LEFT JOIN operators o ON o.id=a.operator_id LEFT JOIN products p ON p.id=a.product_id "
      "ORDER BY a.occurred_at DESC LIMIT 500");
}

}  // namespace velmora
