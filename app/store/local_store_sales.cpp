// LocalStore: the sale recording transaction and its two pure helpers.
//
// finalizeSale checks everything and writes everything inside one transaction on the
// store's handle, so a sale is stored whole or not at all, and the number read as
// MAX(number)+1 cannot be taken by another sale meanwhile.
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>
#include <unordered_map>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/json_fields.h"
#include "app/common/text.h"
#include "app/common/uuid.h"
#include "app/common/pdv_payment_methods.h"
#include "app/store/nfce_queue_record.h"
#include "app/store/local_store.h"
#include "app/store/fiscal_state.h"

namespace velmora {

namespace {

constexpr int64_t kMaxCents = 999999999;
constexpr double kStockTolerance = 0.00001;
constexpr double kQuoteQuantityTolerance = 0.000001;
// A subtotal beyond this can never be part of an accepted total (the discount cannot
// exceed the items' total, which would have to be absurd); refusing it early keeps the
// integer arithmetic in range.
constexpr double kSubtotalCeiling = 1e12;

const char* kDefaultPaymentMethods = "dinheiro,pix,cartao_credito,cartao_debito";
const char* kSixTaxDefaults[] = {"company_cfop", "company_origin", "company_csosn",
                                 "company_pis",  "company_cofins", "company_unit"};

bool blank(const Json& value) { return text::trim(jsonText(value)).empty(); }

// The typed reads of one column, giving what the Json row would give: text as is, NULL
// as "", anything else in its Json form.
std::string textAt(const sqlite::Statement& st, int index) {
  const sqlite::Statement::Column c = st.columnAt(index);
  if (c.type == sqlite::Statement::Type::Text) return std::string(c.bytes);
  if (c.type == sqlite::Statement::Type::Null) return {};
  return jsonText(st.column(index));
}

bool blankAt(const sqlite::Statement& st, int index) {
  const sqlite::Statement::Column c = st.columnAt(index);
  if (c.type == sqlite::Statement::Type::Text) return text::trim(std::string(c.bytes)).empty();
  return blank(st.column(index));
}

// Runs a prepared write to its end and leaves it ready for the next binds.
void runOnce(sqlite::Statement& st) {
  while (st.step()) {
  }
  st.reset();
}

// Optional text as a SQL parameter.
Json nullable(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

bool tableExists(sqlite::Executor& db, const std::string& name) {
  return db.queryOne("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", {name}).has_value();
}

void audit(sqlite::Executor& db, const std::string& id, const std::string& operatorId, const std::string& action,
           const Json& details, const std::string& occurredAt) {
  db.run("INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES (?, ?, ?, ?, ?)",
         {id, operatorId, action, details.dump(), occurredAt});
}

// What one item line becomes once checked.
struct ItemSnapshot {
  std::string id, name, ncm, cfop, cest, gtin, origin, csosn, pis, cofins, fiscalUnit;
  double qty = 0;
  int64_t unit = 0;
  int64_t subtotal = 0;
};

// Reads ISO 8601 date-times: a UTC "Z" or a "+HH:MM"/"-HH:MM" offset gives that
// instant; without a zone the time is the computer's local time.
// A real amount of cents rounded to the nearest cent, halves away from zero.
int64_t roundCents(double value) { return static_cast<int64_t>(std::llround(value)); }

}  // namespace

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

int64_t LocalStore::resolveSaleUnitPrice(int64_t registeredCents, std::optional<int64_t> overrideCents,
                                         std::optional<int64_t> quoteCents) {
  if (quoteCents) {
    if (overrideCents) throwState("Orçamento não aceita preço avulso divergente.");
    return *quoteCents;
  }
  if (overrideCents) {
    if (registeredCents == 0 && *overrideCents >= 1 && *overrideCents <= kMaxCents) return *overrideCents;
    throwState("Preço avulso inválido para este produto.");
  }
  if (registeredCents == 0) throwState("Informe o valor do item sem preço antes de vender.");
  return registeredCents;
}

bool LocalStore::sameCivilDayCash(const std::optional<std::string>& openedAt, TimePoint now) {
  std::time_t opened = 0;
  if (!parseIsoInstant(openedAt.value_or(""), opened)) return false;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return sameLocalDay(opened, static_cast<std::time_t>(seconds));
}

int64_t LocalStore::finalizeSale(const std::optional<std::string>& clientId, int64_t saleDiscountCents,
                                 const std::vector<SaleLine>& items, bool requestsNfce, const std::string& operatorId,
                                 const std::string& paymentMethod, const std::optional<std::string>& chosenSellerId) {
  return finalizeSale(clientId, saleDiscountCents, items, requestsNfce, operatorId, paymentMethod, chosenSellerId,
                      SaleOptions{});
}

int64_t LocalStore::finalizeSale(const std::optional<std::string>& clientId, int64_t saleDiscountCents,
                                 const std::vector<SaleLine>& items, bool requestsNfce, const std::string& operatorId,
                                 const std::string& paymentMethod, const std::optional<std::string>& chosenSellerId,
                                 const SaleOptions& options) {
  if (items.empty()) throwInput("Adicione produtos à venda.");

  sqlite::Transaction tx(saleDatabase());
  const TimePoint nowPoint = clock().now();
  const std::string now = isoUtc(nowPoint);

  // 1. Permission.
  requirePermission(operatorId, "sales.create", &tx);

  // 2. The open cash session, opened today.
  auto cash =
      tx.queryOne("SELECT id, opened_at FROM cash_sessions WHERE closed_at IS NULL ORDER BY opened_at DESC LIMIT 1");
  if (!cash) throwState("Abra o caixa antes de vender.");
  const Json& openedAt = (*cash)["opened_at"];
  if (!sameCivilDayCash(openedAt.is_string() ? std::optional(openedAt.get<std::string>()) : std::nullopt, nowPoint))
    throwState("O caixa anterior continua aberto. Feche o caixa do dia anterior antes de vender hoje.");
  const std::string cashId = jsonText((*cash)["id"]);

  // 3. The held sale this sale finishes.
  if (options.suspendedSaleId) {
    const bool removed = tableExists(tx, "suspended_sales") &&
                         tx.run("DELETE FROM suspended_sales WHERE id=?", {*options.suspendedSaleId}) == 1;
    if (!removed) throwState("Venda em espera já finalizada ou não localizada.");
  }

  // 4. Freight.
  int64_t freightCents = options.freightCents;
  if (freightCents < 0 || freightCents > kMaxCents) throwInput("Valor de frete inválido.");

  // 5. Quote conversion.
  Json quotePayload;
  std::unordered_map<std::string, int64_t> quotePrices;
  if (options.quoteId) {
    std::optional<Json> quote;
    if (tableExists(tx, "pdv_quotes"))
      quote = tx.queryOne("SELECT company_cnpj, payload FROM pdv_quotes WHERE id=? AND status='aberto'",
                          {*options.quoteId});
    if (!quote) throwState("Orçamento já convertido ou cancelado.");
    const std::string companyCnpj = text::digitsOnly(jsonText(tx.queryValue("SELECT cnpj FROM company LIMIT 1")));
    if (jsonText((*quote)["company_cnpj"]) != companyCnpj) throwState("Orçamento de outra empresa.");
    const std::string changed = "Orçamento alterado; abra novamente para converter.";
    quotePayload = Json::parse(jsonText((*quote)["payload"]), nullptr, false);
    if (!quotePayload.is_object()) throwState(changed);
    const Json freight = quotePayload.value("freight_cents", Json(0));
    if (!jsonIsInteger(freight) || freight.get<int64_t>() < 0 || freight.get<int64_t>() > kMaxCents)
      throwState("Valor de frete do orçamento inválido.");
    freightCents = freight.get<int64_t>();
    const Json quoteItems = quotePayload.value("items", Json());
    const Json discount = quotePayload.value("discount_cents", Json());
    if (!quoteItems.is_array() || quoteItems.size() != items.size() || !jsonIsInteger(discount) ||
        discount.get<int64_t>() != saleDiscountCents || quotePayload.value("client_id", Json()) != nullable(clientId) ||
        quotePayload.value("seller_id", Json()) != nullable(chosenSellerId))
      throwState(changed);
    for (const Json& quoted : quoteItems) {
      const Json product = quoted.is_object() ? quoted.value("product_id", Json()) : Json();
      const Json quantity = quoted.is_object() ? quoted.value("quantity", Json()) : Json();
      const Json unit = quoted.is_object() ? quoted.value("unit_cents", Json()) : Json();
      if (!product.is_string() || !quantity.is_number() || !unit.is_number())
        throwState("Itens do orçamento divergentes.");
      int matches = 0;
      for (const auto& line : items)
        if (line.productId == product.get<std::string>() &&
            std::fabs(line.quantity - quantity.get<double>()) < kQuoteQuantityTolerance)
          ++matches;
      if (matches != 1) throwState("Itens do orçamento divergentes.");
      quotePrices[product.get<std::string>()] =
          unit.is_number_float() ? static_cast<int64_t>(unit.get<double>()) : unit.get<int64_t>();
    }
  }

  // 6. Company tax defaults and the negative-stock switch.
  std::unordered_map<std::string, std::string> settings;
  for (auto& row :
       tx.query("SELECT key, value FROM settings WHERE key IN ('company_allow_negative_stock', 'company_cfop', "
                "'company_csosn', 'company_pis', 'company_cofins', 'company_origin', 'company_unit', "
                "'company_payment_methods', 'pdv_require_seller')"))
    settings[jsonText(row["key"])] = jsonText(row["value"]);
  auto setting = [&](const std::string& key) {
    auto it = settings.find(key);
    return it == settings.end() ? std::string() : it->second;
  };

  // 7. Enabled payment methods.
  const std::string methodList =
      settings.count("company_payment_methods") ? setting("company_payment_methods") : kDefaultPaymentMethods;
  const auto listed = PdvPaymentMethods::splitList(methodList);
  const std::set<std::string> enabled(listed.begin(), listed.end());
  if (!options.splitPayment) {
    if (!enabled.count(paymentMethod)) throwState("Forma de pagamento desativada nas configurações.");
  } else {
    for (const auto& [method, cents] : options.splitPayment->paymentCents)
      if (!enabled.count(method)) throwState("Forma de pagamento da divisão está desativada.");
  }

  // 8. Negative stock.
  const bool allowNegativeStock = setting("company_allow_negative_stock") == "true";
  bool companyDefaultsComplete = true;
  for (const char* key : kSixTaxDefaults)
    if (text::trim(setting(key)).empty()) companyDefaultsComplete = false;

  // 9. Items. One prepared read serves every line; columns are read by position.
  const std::string companyCfop = setting("company_cfop"), companyOrigin = setting("company_origin"),
                    companyCsosn = setting("company_csosn"), companyPis = setting("company_pis"),
                    companyCofins = setting("company_cofins"), companyUnit = setting("company_unit");
  std::vector<ItemSnapshot> snapshots;
  snapshots.reserve(items.size());
  std::unordered_map<std::string, double> quantityByProduct;
  int64_t itemsTotal = 0;
  {
    enum { kName, kNcm, kCfop, kCest, kBarcode, kPrice, kStock, kOrigin, kCsosn, kPis, kCofins, kUnit, kUseCompany };
    sqlite::Statement productRead(
        tx.database(),
        "SELECT name, ncm, cfop, cest, barcode, price_cents, stock, tax_origin, tax_csosn, tax_pis, "
        "tax_cofins, tax_unit, use_company_tax_defaults FROM products WHERE id=? AND active=1");
    for (const auto& line : items) {
      if (!std::isfinite(line.quantity) || line.quantity <= 0) throwInput("Quantidade inválida.");
      productRead.bindText(1, line.productId);
      if (!productRead.step()) throwState("Produto não disponível.");
      const sqlite::Statement::Column stock = productRead.columnAt(kStock);
      const double stockQuantity = stock.type == sqlite::Statement::Type::Real      ? stock.real
                                   : stock.type == sqlite::Statement::Type::Integer ? static_cast<double>(stock.integer)
                                                                                    : productRead.column(kStock).get<double>();
      double& sum = quantityByProduct[line.productId];
      sum += line.quantity;
      if (!allowNegativeStock && sum > stockQuantity + kStockTolerance)
        throwState("Estoque insuficiente para " + textAt(productRead, kName) + ".");

      const bool ownTaxBlank = blankAt(productRead, kOrigin) && blankAt(productRead, kCsosn) &&
                               blankAt(productRead, kPis) && blankAt(productRead, kCofins) &&
                               blankAt(productRead, kUnit);
      const sqlite::Statement::Column flag = productRead.columnAt(kUseCompany);
      const bool flagged = flag.type == sqlite::Statement::Type::Integer ? flag.integer == 1
                           : flag.type == sqlite::Statement::Type::Real  ? flag.real == 1
                                                                         : false;
      const bool useCompany = companyDefaultsComplete && (flagged || ownTaxBlank);

      std::optional<int64_t> overrideCents, quoteCents;
      if (auto it = options.zeroPriceOverrides.find(line.productId); it != options.zeroPriceOverrides.end())
        overrideCents = it->second;
      if (auto it = quotePrices.find(line.productId); it != quotePrices.end()) quoteCents = it->second;
      const sqlite::Statement::Column price = productRead.columnAt(kPrice);
      const int64_t registered = price.type == sqlite::Statement::Type::Integer
                                     ? price.integer
                                     : productRead.column(kPrice).get<int64_t>();
      const int64_t unit = resolveSaleUnitPrice(registered, overrideCents, quoteCents);
      const double realSubtotal = static_cast<double>(unit) * line.quantity;
      if (std::fabs(realSubtotal) > kSubtotalCeiling) throwInput("Total acima do limite do PDV.");

      ItemSnapshot s;
      s.id = line.productId;
      s.name = textAt(productRead, kName);
      s.ncm = textAt(productRead, kNcm);
      s.cest = textAt(productRead, kCest);
      s.gtin = textAt(productRead, kBarcode);
      s.qty = line.quantity;
      s.unit = unit;
      s.subtotal = roundCents(realSubtotal);
      s.cfop = useCompany ? companyCfop : textAt(productRead, kCfop);
      s.origin = useCompany ? companyOrigin : textAt(productRead, kOrigin);
      s.csosn = useCompany ? companyCsosn : textAt(productRead, kCsosn);
      s.pis = useCompany ? companyPis : textAt(productRead, kPis);
      s.cofins = useCompany ? companyCofins : textAt(productRead, kCofins);
      s.fiscalUnit = useCompany ? companyUnit : textAt(productRead, kUnit);
      itemsTotal += s.subtotal;
      snapshots.push_back(std::move(s));
      productRead.reset();
    }
  }

  // 10. Sale number: one more than the highest ever stored.
  const int64_t number = tx.queryValue("SELECT COALESCE(MAX(number),0)+1 AS next_number FROM sales").get<int64_t>();

  // 11. Discount.
  if (saleDiscountCents < 0 || saleDiscountCents > itemsTotal) throwInput("Desconto inválido.");

  // 12. Client.
  if (clientId && !tx.queryOne("SELECT 1 FROM clients WHERE id=? AND active=1", {*clientId}))
    throwState("Cliente inativo ou inexistente.");

  // 13. Total.
  const int64_t total = itemsTotal + freightCents - saleDiscountCents;
  if (total > kMaxCents) throwInput("Total acima do limite do PDV.");

  // 14. Split plan.
  if (const auto& split = options.splitPayment) {
    bool fits = split->totalCents == total && split->accountedCents() == total && split->paymentCents.size() >= 2;
    for (const auto& [method, cents] : split->paymentCents)
      if (cents < 1) fits = false;
    if (!fits) throwState("Divisão de pagamentos não confere com o total atual.");
  }

  // 15. Quote total.
  if (options.quoteId) {
    const Json quotedTotal = quotePayload.value("total_cents", Json());
    if (!jsonIsInteger(quotedTotal) || quotedTotal.get<int64_t>() != total)
      throwState("Total do orçamento divergente; conversão cancelada.");
  }

  // 16-17. Seller.
  const bool sellerGiven = chosenSellerId && !chosenSellerId->empty();
  if (setting("pdv_require_seller") == "true" && !sellerGiven)
    throwState("Selecione um vendedor antes de finalizar a venda.");
  Json sellerId = nullptr;
  std::string sellerName;
  int64_t commissionBps = 0;
  if (sellerGiven) {
    auto seller =
        tx.queryOne("SELECT id, name, commission_bps FROM pdv_sellers WHERE id=? AND active=1", {*chosenSellerId});
    if (!seller) throwState("Vendedor nao encontrado ou inativo.");
    sellerId = (*seller)["id"];
    sellerName = jsonText((*seller)["name"]);
    const Json& bps = (*seller)["commission_bps"];
    commissionBps = bps.is_number() ? bps.get<int64_t>() : 0;
  }

  // 18. Commission.
  const int64_t commissionCents = roundCents(static_cast<double>(total * commissionBps) / 10000.0);

  // 19. Writes, in their fixed order. Every row's id is a random UUID v4; the sale's ids
  // come from one draw of the generator.
  const auto& split = options.splitPayment;
  const size_t idCount =
      1 + 2 * snapshots.size() + (split ? split->paymentCents.size() + 1 : 1) + (requestsNfce ? 1 : 0);
  const std::vector<std::string> ids = newUuidsV4(idCount);
  size_t nextId = 0;
  auto newId = [&]() -> const std::string& { return ids.at(nextId++); };
  const std::string& saleId = newId();
  tx.run(
      "INSERT INTO sales(id, number, operator_id, cash_id, client_id, total_cents, discount_cents, "
      "freight_cents, seller_id, seller_name, commission_bps, commission_cents, status, fiscal_status, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'concluida', ?, ?)",
      {saleId, number, operatorId, cashId, nullable(clientId), total, saleDiscountCents, freightCents, sellerId,
       sellerName, commissionBps, commissionCents,
       requestsNfce ? storedText(FiscalState::AguardandoPreparacao) : storedText(FiscalState::ReciboNaoFiscal), now});
  const std::string moveDescription = "Venda #" + std::to_string(number);
  {
    sqlite::Statement insertItem(
        tx.database(),
        "INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents, fiscal_name, "
        "fiscal_ncm, fiscal_cfop, fiscal_cest, fiscal_gtin, snapshot_origin, fiscal_origin, fiscal_csosn, "
        "fiscal_pis, fiscal_cofins, fiscal_unit) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'sale', ?, ?, ?, ?, ?)");
    sqlite::Statement takeStock(tx.database(), "UPDATE products SET stock = stock - ? WHERE id=?");
    sqlite::Statement insertMove(tx.database(),
                                 "INSERT INTO stock_moves(id, product_id, sale_id, quantity, description, created_at) "
                                 "VALUES (?, ?, ?, ?, ?, ?)");
    for (const auto& s : snapshots) {
      insertItem.bindText(1, newId());
      insertItem.bindText(2, saleId);
      insertItem.bindText(3, s.id);
      insertItem.bindDouble(4, s.qty);
      insertItem.bindInt64(5, s.unit);
      insertItem.bindInt64(6, s.subtotal);
      insertItem.bindText(7, s.name);
      insertItem.bindText(8, s.ncm);
      insertItem.bindText(9, s.cfop);
      insertItem.bindText(10, s.cest);
      insertItem.bindText(11, s.gtin);
      insertItem.bindText(12, s.origin);
      insertItem.bindText(13, s.csosn);
      insertItem.bindText(14, s.pis);
      insertItem.bindText(15, s.cofins);
      insertItem.bindText(16, s.fiscalUnit);
      runOnce(insertItem);
      takeStock.bindDouble(1, s.qty);
      takeStock.bindText(2, s.id);
      runOnce(takeStock);
      insertMove.bindText(1, newId());
      insertMove.bindText(2, s.id);
      insertMove.bindText(3, saleId);
      insertMove.bindDouble(4, -s.qty);
      insertMove.bindText(5, moveDescription);
      insertMove.bindText(6, now);
      runOnce(insertMove);
    }
  }
  const char* insertPayment = "INSERT INTO payments(id, sale_id, method, amount_cents) VALUES (?, ?, ?, ?)";
  if (split) {
    for (const auto& [method, cents] : split->paymentCents) tx.run(insertPayment, {newId(), saleId, method, cents});
    Json byMethod = Json::object();
    for (const auto& [method, cents] : split->paymentCents) byMethod[method] = cents;
    audit(tx, newId(), operatorId, "sale.payment_split",
          Json{{"sale_id", saleId},
               {"payment_cents", byMethod},
               {"tendered_cash_cents", split->tenderedCashCents},
               {"change_cents", split->changeCents}},
          now);
  } else {
    tx.run(insertPayment, {newId(), saleId, paymentMethod, total});
  }
  // The sale row already holds the request's mirror state.
  if (requestsNfce) nfce_queue::create(tx, newId(), saleId, now);
  if (options.quoteId)
    tx.run(
        "UPDATE pdv_quotes SET status='convertido', converted_sale_id=?, updated_at=? "
        "WHERE id=? AND status='aberto'",
        {saleId, now, *options.quoteId});
  tx.commit();

  // 20.
  return number;
}

}  // namespace velmora
