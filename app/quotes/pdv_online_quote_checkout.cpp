/*
 * Checks an approved ERP quote from the cache against the local catalogue and against its own
 * amounts, and stores it as a local quote bound to one ERP order. `preflight` stops at the first
 * failed check with an AppError and, on success, returns the local quote payload. `materialize`
 * runs `preflight` again, then inserts that payload into pdv_quotes or returns the existing row
 * for the same order. All amounts are integer cents compared exactly; precise prices are used only
 * to confirm that the cents agree.
 */
#include "app/quotes/pdv_online_quote_checkout.h"

#include <cmath>
#include <set>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/store/pdv_erp_quote_status.h"
#include "app/quotes/pdv_online_quote_store.h"
#include "app/store/local_store.h"
#include "app/store/quote_record.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace {

// The upper bound for any ERP amount in cents: one billion reais.
constexpr int64_t kMaxErpCents = 100'000'000'000;

// A JSON integer from 0 to 100,000,000,000; else the format refusal.
int64_t checkoutCents(const Json& object, const char* key) {
  const Json& value = jsonField(object, key);
  // Floating values are refused here even when whole: unit_cents 1500.0 gets "Valor do ERP
  // invalido.".
  if (!jsonIsInteger(value)) throwInput("Valor do ERP invalido.");
  // An unsigned value is compared before being read as int64_t, so a value too large for int64_t
  // cannot turn into a small or negative one and pass the later range check.
  if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(kMaxErpCents))
    throwInput("Valor do ERP invalido.");
  const int64_t cents = value.get<int64_t>();
  if (cents < 0 || cents > kMaxErpCents) throwInput("Valor do ERP invalido.");
  return cents;
}

// Rounded to the nearest whole number, halves away from zero.
int64_t halfAway(double value) { return static_cast<int64_t>(std::round(value)); }

// `precise` when it is a number, else cents / 100.
double preciseOr(const Json& item, const char* preciseKey, int64_t cents) {
  const Json& value = jsonField(item, preciseKey);
  // Without a precise member the cents give the value: 1500 cents gives 15.0.
  return value.is_number() ? value.get<double>() : Money::fromCents(cents).reais();
}

void ensureCatalogLinks(sqlite::Executor& db) {
  // Created only when absent, so the link lookups below find no row instead of failing on a
  // missing table.
  db.exec(
      "CREATE TABLE IF NOT EXISTS erp_catalog_links (tenant TEXT NOT NULL, kind TEXT NOT NULL, erp_id TEXT NOT "
      "NULL,local_id TEXT NOT NULL, updated_utc TEXT NOT NULL,PRIMARY KEY (tenant,kind,erp_id),"
      "UNIQUE(tenant,kind,local_id))");
}

// An empty string is kept as is; only a missing or null member takes the fallback.
std::string optionalText(const Json& object, const char* key, const std::string& fallback = "") {
  const Json& value = jsonField(object, key);
  return value.is_null() ? fallback : jsonText(value);
}

}  // namespace

Json VizArezavQuoteCheckout::preflight(const Json& quote, const std::string& tenant) const {
  const std::string quoteId = jsonFieldText(quote, "id");
  // Ids are checked before the status and the items: the quote id "ORC" is refused here.
  if (!isErpId(tenant) || !isErpId(quoteId)) throwInput("Identificacao ERP invalida.");
  if (!PdvErpQuoteStatus::canConvert(quote))
    throwState("O documento não está disponível para conversão em pedido. Atualize os orçamentos do ERP.");
  const Json& items = jsonField(quote, "items");
  // One to 200 items; 201 items are refused with the same message as none.
  if (!items.is_array() || items.empty() || items.size() > 200) throwState("Orcamento sem itens validos.");

  auto& db = _store.database();
  ensureCatalogLinks(db);
  int64_t grossSum = 0, lineDiscountSum = 0;
  std::set<std::string> products;
  Json lines = Json::array();
  for (const Json& item : items) {
    // Items are checked in order and the first failure ends the call; nothing is written besides
    // the link table's definition.
    if (!item.is_object()) throwInput("Item de orcamento invalido.");
    if (jsonFieldText(item, "kind") != "produto") throwState("Itens de servico exigem NFS-e, nao NFC-e.");
    const std::string erpProduct = jsonFieldText(item, "erp_product_id");
    // The set refuses the same ERP product on two lines, so each local product appears once in the
    // payload.
    if (!isErpId(erpProduct) || !products.insert(erpProduct).second)
      throwState("Produto ERP ausente ou repetido no orcamento.");
    const auto link = db.queryOne(
        "SELECT local_id FROM erp_catalog_links WHERE tenant=? AND kind='product' AND erp_id=?", {tenant, erpProduct});
    // A missing link names the item, for example "Sincronize o produto Produto 4 antes da venda.".
    if (!link) throwState("Sincronize o produto " + jsonFieldText(item, "name") + " antes da venda.");
    const auto product = db.queryOne("SELECT id, sku FROM products WHERE id=? AND active=1", {(*link)["local_id"]});
    if (!product) throwState("Produto local inativo.");
    const Json& quantityValue = jsonField(item, "quantity");
    // A missing or non-numeric quantity becomes NaN and fails the same check as an out-of-range
    // one. The range is above 0 up to 100,000, so 100,000 passes and 100,000.5 is refused.
    const double quantity = quantityValue.is_number() ? quantityValue.get<double>() : NAN;
    if (!std::isfinite(quantity) || quantity <= 0 || quantity > 100'000) throwInput("Quantidade de orcamento invalida.");
    const int64_t unitCents = checkoutCents(item, "unit_cents");
    const int64_t discountCents = checkoutCents(item, "discount_cents");
    const int64_t totalCents = checkoutCents(item, "total_cents");
    const double unitPrecise = preciseOr(item, "unit_value_precise", unitCents);
    const double discountPrecise = preciseOr(item, "discount_precise", discountCents);
    if (!std::isfinite(unitPrecise) || !std::isfinite(discountPrecise) || unitPrecise < 0 || discountPrecise < 0)
      throwState("Preço comercial inválido no ERP.");
    // Gross from the precise price: 0.125 reais times 1 gives 13 cents.
    const int64_t lineGross = Money::fromReais(unitPrecise * quantity).cents();
    // The precise discount must round to the same cents: 1.01 gives 101 against discount_cents 100
    // and is refused.
    const int64_t discountCheck = Money::fromReais(discountPrecise).cents();
    // The sale recording prices the line at its unit cents times the quantity: the
    // payload's line must be that amount too, or the sale would be refused (or differ
    // from the ERP) after the order exists.
    const int64_t recordedGross = halfAway(static_cast<double>(unitCents) * quantity);
    // All three equalities must hold. Unit 1000, quantity 1, discount 100 and total 900 passes. A
    // precise unit of 3.333 with quantity 3 gives 1000 against a recorded 333 × 3 = 999, so it is
    // refused.
    if (discountCheck != discountCents || lineGross - discountCheck != totalCents || recordedGross != lineGross)
      throwState("Total da linha não corresponde ao ERP. Confira preços com precisão e descontos antes de emitir.");
    // The line takes the local product id and sku, and carries its gross, not its total net of the
    // line discount.
    Json line = Json::object();
    line["product_id"] = (*product)["id"];
    line["erp_product_id"] = erpProduct;
    line["sku"] = (*product)["sku"];
    line["name"] = jsonField(item, "name");
    line["quantity"] = quantity;
    line["unit_cents"] = unitCents;
    line["total_cents"] = lineGross;
    lines.push_back(std::move(line));
    grossSum += lineGross;
    lineDiscountSum += discountCents;
  }
  // Quote amounts are read only after every line passed, so a line refusal comes before any
  // quote-level one.
  const int64_t total = checkoutCents(quote, "total_cents");
  const int64_t gross = checkoutCents(quote, "gross_cents");
  const int64_t discount = checkoutCents(quote, "discount_cents");
  const int64_t increase = checkoutCents(quote, "increase_cents");
  // The quote's gross must equal the lines' net sum, and its total must equal that gross minus its
  // discount. For example, lines of 1000 less 100 and 2000 give grossSum 3000 and line discounts
  // 100, so the gross must be 2900; with a discount of 400, the total must be 2500.
  if (increase != 0 || gross != grossSum - lineDiscountSum || gross - discount != total)
    throwState("Valores, descontos ou acrescimos do ERP divergem do pedido; emissao NFC-e bloqueada.");
  // One discount for the whole payload, holding the line discounts and the quote discount
  // together: 3000 − 2500 = 500.
  const int64_t payloadDiscount = grossSum - total;
  if (payloadDiscount < 0 || payloadDiscount > grossSum) throwState("Desconto do ERP invalido.");

  Json clientId = nullptr;
  // A missing or empty client_id leaves client_id null in the payload. A present one must be a
  // valid ERP id linked to an active local client.
  if (const std::string erpClient = jsonFieldText(quote, "client_id"); !erpClient.empty()) {
    if (!isErpId(erpClient)) throwState("ID do cliente ERP invalido.");
    const auto link = db.queryOne(
        "SELECT local_id FROM erp_catalog_links WHERE tenant=? AND kind='client' AND erp_id=?", {tenant, erpClient});
    if (!link) throwState("Sincronize o cliente ERP antes da venda.");
    const auto client = db.queryOne("SELECT id FROM clients WHERE id=? AND active=1", {(*link)["local_id"]});
    if (!client) throwState("Cliente local inativo.");
    clientId = (*client)["id"];
  }

  Json payload = Json::object();
  payload["items"] = std::move(lines);
  payload["client_id"] = clientId;
  // A missing or null name becomes "CONSUMIDOR FINAL"; no seller or carrier is set; valid_until is
  // copied as raw JSON.
  payload["client_name"] = optionalText(quote, "client_name", "CONSUMIDOR FINAL");
  payload["client_document"] = optionalText(quote, "client_document");
  payload["seller_id"] = nullptr;
  payload["carrier_id"] = "";
  payload["gross_cents"] = grossSum;
  payload["discount_cents"] = payloadDiscount;
  payload["total_cents"] = total;
  payload["valid_until"] = jsonField(quote, "valid_until");
  payload["notes"] = optionalText(quote, "notes");
  payload["source"] = "erp";
  payload["erp_quote_id"] = quoteId;
  payload["erp_quote_code"] = optionalText(quote, "code");
  payload["erp_tenant"] = tenant;
  return payload;
}

std::string VizArezavQuoteCheckout::materialize(const std::string& erpOrderId, const Json& quote,
                                                const std::string& tenant) const {
  // Checked before preflight, so "PED-1" is refused whatever the quote holds.
  if (!isErpId(erpOrderId)) throwInput("ID do pedido ERP invalido.");
  // preflight runs again here, so a quote that changed since the last check is refused before
  // anything is stored.
  Json payload = preflight(quote, tenant);
  payload["erp_order_id"] = erpOrderId;
  // The id depends only on the ERP quote id, so repeating the call finds the same row.
  const std::string localId = "erp_" + payload["erp_quote_id"].get<std::string>();
  auto& db = _store.database();
  quote_record::ensureTable(db);
  // Read before the transaction: without a company row the call is refused. The CNPJ is kept as
  // digits only.
  const auto company = db.queryOne("SELECT cnpj FROM company LIMIT 1");
  if (!company) throwState("Empresa nao configurada.");
  const std::string cnpj = text::digitsOnly(jsonFieldText(*company, "cnpj"));
  const std::string now = isoUtc(_store.clock().now());

  sqlite::Transaction tx(db);
  // An existing row must belong to the same company CNPJ, tenant and ERP order. A mismatch is
  // refused before the cancelled check, and a match is returned without any write.
  if (const auto row = quote_record::byId(tx, localId)) {
    const Json stored = parsePeerJson(jsonFieldText(*row, "payload"));
    if (jsonFieldText(*row, "company_cnpj") != cnpj || jsonFieldText(stored, "erp_tenant") != tenant ||
        jsonFieldText(stored, "erp_order_id") != erpOrderId)
      throwState("Orcamento vinculado a outro pedido.");
    if (jsonFieldText(*row, "status") == "cancelado") throwState("Orcamento cancelado no PDV.");
    return localId;  // reused unchanged
  }
  // The number is one more than the highest in pdv_quotes, or 1 for the first row. The quote
  // starts "aberto" with no converted sale and equal created and updated times.
  tx.run(
      "INSERT INTO pdv_quotes(id, number, company_cnpj, status, payload, created_at, updated_at, converted_sale_id) "
      "VALUES (?, (SELECT COALESCE(MAX(number),0)+1 FROM pdv_quotes), ?, 'aberto', ?, ?, ?, NULL)",
      {localId, cnpj, payload.dump(), now, now});
  // The commit is reached only on the insert path.
  tx.commit();
  return localId;
}

}  // namespace velmora
