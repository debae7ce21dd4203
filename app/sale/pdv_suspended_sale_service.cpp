/*
 * Keeps held sales in the suspended_sales table, and each call first creates the table when it is
 * missing. hold checks the cart, freight and discount before touching the database. Inside one
 * transaction it then checks the permission, the row limit for new holds and each product's price,
 * and writes the JSON payload with an insert or an update. read parses a stored payload, checks
 * its quantities and products again and filters the typed prices. waiting lists rows with summary
 * fields taken from each payload.
 */
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/sale/pdv_suspended_sale_service.h"

#include <cmath>

#include "app/common/app_error.h"
#include "app/common/uuid.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace {

// An absent value becomes JSON null, so the key is written either way.
Json nullable(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

void PdvSuspendedSaleService::_ensureTable() {
  _store.database().exec(
      "CREATE TABLE IF NOT EXISTS suspended_sales (id TEXT PRIMARY KEY, created_at TEXT NOT NULL, "
      "operator_id TEXT NOT NULL, payload TEXT NOT NULL)");
}

std::string PdvSuspendedSaleService::hold(const std::vector<std::pair<std::string, double>>& cart,
                                          const std::optional<std::string>& clientId, const std::string& clientName,
                                          int64_t discountCents, const std::optional<std::string>& heldSaleId,
                                          int64_t freightCents, bool receiptOnly, const std::string& operatorId,
                                          const std::string& paymentMethod, const std::optional<std::string>& sellerId,
                                          const std::map<std::string, int64_t>& typedPrices) {
  _ensureTable();
  // An empty or oversized cart is a State error; the per-entry problems below are Input errors.
  if (cart.empty() || cart.size() > kMaxItems) throwState("Informe de 1 a 200 itens antes de suspender a venda.");
  // NaN fails isfinite. A quantity of exactly kMaxQuantity passes; only values above it are
  // refused.
  for (const auto& [id, quantity] : cart)
    if (id.empty() || !std::isfinite(quantity) || quantity <= 0 || quantity > kMaxQuantity)
      throwInput("Carrinho invalido para suspensao.");
  if (freightCents < 0 || freightCents > kMaxCents) throwInput("Frete inválido.");
  // The discount's upper bound depends on the items' total, so it is checked after the loop.
  if (discountCents < 0) throwInput("Desconto invalido.");

  // The permission check, the count, the price lookups and the write share this transaction;
  // commit is reached only after all of them.
  sqlite::Transaction tx(_store.database());
  _store.requirePermission(operatorId, "sales.create", &tx);
  // Only a new hold is counted against the limit; re-holding an existing id updates its row
  // instead.
  if (!heldSaleId && tx.queryValue("SELECT COUNT(*) FROM suspended_sales").get<int64_t>() >= kMaxHeldSales)
    throwState("Limite de 50 vendas em espera atingido neste caixa.");
  const std::string id = heldSaleId ? *heldSaleId : newUuidV4();

  Json cartJson = Json::object();
  Json overrides = Json::object();
  int64_t total = 0;
  for (const auto& [productId, quantity] : cart) {
    auto product = tx.queryOne("SELECT price_cents, active FROM products WHERE id=?", {productId});
    if (!product || (*product)["active"] != 1) throwState("Produto indisponível para suspender a venda.");
    const Json& price = (*product)["price_cents"];
    // A non-integer stored price counts as 0, so the typed price can stand in for it.
    int64_t unit = jsonIsInteger(price) ? price.get<int64_t>() : 0;
    if (unit == 0) {
      auto typed = typedPrices.find(productId);
      // A typed price is used and stored only for a product whose stored price is 0, and only when
      // it is above 0. Otherwise the unit stays 0 and adds nothing.
      if (typed != typedPrices.end() && typed->second > 0) {
        unit = typed->second;
        overrides[productId] = unit;
      }
    }
    cartJson[productId] = quantity;
    // Halves away from zero.
    total += std::llround(static_cast<double>(unit) * quantity);
  }
  // A discount equal to the items' total is allowed; the final total, with freight, must stay
  // within kMaxCents.
  if (total < discountCents || total + freightCents - discountCents > kMaxCents)
    throwState("Total inválido para suspender.");

  Json payload = Json::object();
  payload["cart"] = cartJson;
  payload["zero_price_overrides"] = overrides;
  payload["total_cents"] = total + freightCents - discountCents;
  payload["payment"] = paymentMethod;
  payload["client_id"] = nullable(clientId);
  payload["client_name"] = clientName;
  payload["seller_id"] = nullable(sellerId);
  payload["discount_cents"] = discountCents;
  payload["freight_cents"] = freightCents;
  payload["non_fiscal"] = receiptOnly;

  if (heldSaleId) {
    // The update must touch exactly one row. It leaves created_at alone and records the operator
    // who held it again.
    if (tx.run("UPDATE suspended_sales SET payload=?, operator_id=? WHERE id=?", {payload.dump(), operatorId, id}) != 1)
      throwState("Venda em espera não localizada.");
  } else {
    tx.run("INSERT INTO suspended_sales(id, created_at, operator_id, payload) VALUES (?, ?, ?, ?)",
           {id, _store._now(), operatorId, payload.dump()});
  }
  tx.commit();
  return id;
}

Json PdvSuspendedSaleService::read(const std::string& heldSaleId) {
  _ensureTable();
  auto row = _store.database().queryOne("SELECT payload FROM suspended_sales WHERE id=?", {heldSaleId});
  if (!row) throwState("Venda em espera nao localizada.");
  // parsePeerJson reads the stored text; anything that is not an object is refused as invalid.
  Json payload = parsePeerJson(jsonText((*row)["payload"]));
  if (!payload.is_object()) throwInput("Venda em espera invalida.");
  const Json stored = payload.value("cart", Json());
  if (!stored.is_object() || stored.empty()) throwInput("Carrinho suspenso vazio/invalido.");
  Json cart = Json::object();
  // Every quantity is checked before any product is looked up, and each is rewritten as a double.
  for (const auto& [productId, quantity] : stored.items()) {
    if (productId.empty() || !quantity.is_number() || !std::isfinite(quantity.get<double>()) ||
        quantity.get<double>() <= 0)
      throwInput("Quantidade suspensa invalida.");
    cart[productId] = quantity.get<double>();
  }
  // A missing product is named by its id, an inactive one by its name. The row is left in place.
  for (const auto& [productId, quantity] : cart.items()) {
    auto product = _store.database().queryOne("SELECT id, name, active FROM products WHERE id=?", {productId});
    if (!product || (*product)["active"] != 1)
      throwState("Produto indisponível: " + (product ? jsonText((*product)["name"]) : productId) +
                 ". A venda permanece em espera; reative o produto para retomar.");
  }
  Json overrides = Json::object();
  const Json typed = payload.value("zero_price_overrides", Json());
  // Typed prices survive only for products in the cart and as integers above 0; a non-object value
  // gives an empty map.
  if (typed.is_object())
    for (const auto& [productId, cents] : typed.items())
      if (cart.contains(productId) && jsonIsInteger(cents) && cents.get<int64_t>() > 0) overrides[productId] = cents;
  payload["cart"] = cart;
  payload["zero_price_overrides"] = overrides;
  return payload;
}

std::vector<Json> PdvSuspendedSaleService::waiting() {
  _ensureTable();
  // The LEFT JOIN keeps rows whose operator is unknown, with operator_name null.
  auto rows = _store.database().query(
      "SELECT s.id, s.created_at, s.operator_id, s.payload, o.name AS operator_name FROM suspended_sales s "
      "LEFT JOIN operators o ON o.id=s.operator_id ORDER BY s.created_at DESC LIMIT 50");
  for (Json& row : rows) {
    const Json payload = parsePeerJson(jsonText(row["payload"]));
    // A row whose payload does not read keeps only its columns and operator_name, without the
    // summary fields.
    if (!payload.is_object() || !payload.value("cart", Json()).is_object()) continue;
    row["client_name"] = payload.value("client_name", Json(""));
    row["total_cents"] = payload.value("total_cents", Json());
    // item_count is the number of product keys in the cart, not the sum of the quantities.
    row["item_count"] = payload["cart"].size();
    row["non_fiscal"] = payload.value("non_fiscal", Json(false));
  }
  return rows;
}

}  // namespace velmora
