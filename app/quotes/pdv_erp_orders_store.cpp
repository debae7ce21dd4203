/*
 * Validates raw ERP orders and keeps one cached snapshot per company in a SQLite table.
 * `normalize` checks an order and every one of its lines, and turns reais into cents through
 * `cents`; one bad value refuses the whole order. `replaceSnapshot` normalises every order and
 * checks for duplicate ids before touching the database, then swaps the company's rows inside one
 * transaction. `list` reads back the decoded payloads. `ensure` creates the table and index on
 * first use and runs before every read and write.
 */
#include "app/quotes/pdv_erp_orders_store.h"

#include <cmath>
#include <set>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/quotes/pdv_online_quote_store.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace {

// A null field becomes empty, and any other value becomes its text, trimmed.
std::string orderText(const Json& object, const char* key) {
  const Json& value = jsonField(object, key);
  return value.is_null() ? std::string() : text::trim(jsonText(value));
}

}  // namespace

// 10.01 gives 1001. For 10.005, the product 1000.5 is half a cent away from any whole cent,
// whichever way `fromReais` rounds, so it is refused. The 0.00001 tolerance only absorbs float
// error, as in 0.29 × 100 = 28.999999999999996.
int64_t PdvErpOrdersStore::cents(const Json& value) {
  if (!value.is_number()) throwInput("Valor de pedido inválido.");
  const double reais = value.get<double>();
  // The bound is checked before conversion: 10,000,000,000 reais is 1,000,000,000,000 cents, well
  // within int64.
  if (!std::isfinite(reais) || reais < 0 || reais > 10'000'000'000.0) throwInput("Valor de pedido inválido.");
  const int64_t cents = Money::fromReais(reais).cents();
  if (std::fabs(reais * 100 - static_cast<double>(cents)) > 0.00001) throwInput("Pedido com mais de 2 casas decimais.");
  return cents;
}

Json PdvErpOrdersStore::normalize(const Json& order) {
  const std::string id = orderText(order, "id");
  const std::string code = orderText(order, "code");
  const Json& items = jsonField(order, "items");
  // The code's length is counted in characters, not bytes. The id must pass `isErpId` after
  // trimming.
  if (!isErpId(id) || text::charCount(code) > 100 || !items.is_array() || items.size() > 200)
    throwInput("Pedido ERP inválido.");
  Json lines = Json::array();
  for (const Json& line : items) {
    if (!line.is_object()) throwInput("Item de pedido inválido.");
    const Json& quantity = jsonField(line, "quantity");
    // The quantity is kept as the number it came as, not converted to cents.
    if (!quantity.is_number() || !std::isfinite(quantity.get<double>()) || quantity.get<double>() <= 0 ||
        quantity.get<double>() > 1'000'000)
      throwInput("Quantidade de pedido inválida.");
    Json out = Json::object();
    out["id"] = orderText(line, "id");
    out["product_id"] = orderText(line, "product_id");
    out["description"] = orderText(line, "description");
    out["unit"] = orderText(line, "unit");
    out["quantity"] = quantity;
    out["unit_cents"] = cents(jsonField(line, "unit_value"));
    out["discount_cents"] = cents(jsonField(line, "discount"));
    out["total_cents"] = cents(jsonField(line, "total"));
    lines.push_back(std::move(out));
  }
  // The order total is validated only after every line has passed.
  const int64_t total = cents(jsonField(order, "total"));
  Json out = Json::object();
  out["id"] = id;
  out["code"] = code;
  out["status"] = orderText(order, "status");
  out["nature"] = orderText(order, "nature");
  // The ERP's "issue_date" is stored under "date", which the page's texts read.
  out["date"] = orderText(order, "issue_date");
  out["client_id"] = orderText(order, "client_id");
  out["total_cents"] = total;
  out["items"] = std::move(lines);
  return out;
}

void PdvErpOrdersStore::ensure(sqlite::Executor& db) const {
  db.exec(
      "CREATE TABLE IF NOT EXISTS pdv_erp_orders_cache (company TEXT NOT NULL, erp_order_id TEXT NOT NULL, code TEXT "
      "NOT NULL, status TEXT NOT NULL, total_cents INTEGER NOT NULL, payload TEXT NOT NULL, synced_utc TEXT NOT NULL, "
      "PRIMARY KEY(company, erp_order_id))");
  db.exec("CREATE INDEX IF NOT EXISTS idx_pdv_erp_orders_company ON pdv_erp_orders_cache (company, code)");
}

// Every order is normalised and the ids are checked before the transaction opens, so refused input
// never reaches the table.
int64_t PdvErpOrdersStore::replaceSnapshot(const std::string& tenant, const std::vector<Json>& orders) const {
  if (!isErpId(tenant) || orders.size() > kMaxOrders) throwInput("Empresa ou total de pedidos inválidos.");
  std::vector<Json> normalised;
  normalised.reserve(orders.size());
  for (const Json& order : orders) normalised.push_back(normalize(order));
  std::set<std::string> seen;
  for (const Json& order : normalised)
    if (!seen.insert(order["id"].get<std::string>()).second) throwInput("Pedido ERP duplicado entre páginas.");
  // All rows of one snapshot share one synced time.
  const std::string now = isoUtc(_store.clock().now());
  auto& db = _store.database();
  ensure(db);
  sqlite::Transaction tx(db);
  // The company's old rows are removed, so an order missing from this snapshot disappears. Other
  // companies' rows are untouched.
  tx.run("DELETE FROM pdv_erp_orders_cache WHERE company=?", {tenant});
  {
    sqlite::Statement insert(db,
                             "INSERT INTO pdv_erp_orders_cache(company, erp_order_id, code, status, total_cents, "
                             "payload, synced_utc) VALUES (?,?,?,?,?,?,?)");
    for (const Json& order : normalised) {
      // A single prepared statement is reused, reset before each bind.
      insert.reset();
      insert.bindAll({tenant, order["id"], order["code"], order["status"], order["total_cents"], order.dump(), now});
      insert.step();
    }
  }
  tx.commit();
  // Every normalised order was inserted, so this is the number of rows written.
  return static_cast<int64_t>(normalised.size());
}

std::vector<Json> PdvErpOrdersStore::list(const std::string& tenant) const {
  auto& db = _store.database();
  ensure(db);
  std::vector<Json> out;
  for (const Json& row :
       db.query("SELECT payload FROM pdv_erp_orders_cache WHERE company=? ORDER BY code DESC LIMIT ?",
                {tenant, static_cast<int64_t>(kListLimit)})) {
    Json record = parsePeerJson(jsonFieldText(row, "payload"));
    // A payload that does not decode to an object is skipped.
    if (record.is_object()) out.push_back(std::move(record));
  }
  return out;
}

}  // namespace velmora
