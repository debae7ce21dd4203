// PdvSaleService: the sale's rules, numbered in the order they run. Everything is checked
// and written inside one SaleWriteTransaction, so a sale is stored whole or not at all.
#include "app/sale/pdv_sale_service.h"

#include <cmath>
#include <ctime>
#include <set>
#include <unordered_map>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/pdv_payment_methods.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/common/uuid.h"
#include "app/store/fiscal_state.h"
#include "app/store/local_store.h"
#include "app/store/sale_write_transaction.h"

namespace velmora {

namespace {

// Upper bound in cents shared by freight, typed unit prices and the sale total; each check refuses
// only values above it, so 999999999 passes and 1000000000 does not.
constexpr int64_t kSaleMaxCents = 999999999;
// Slack allowed when a product's summed cart quantity is compared with its stock, so a float sum a
// hair over the stock still sells: with stock 10, a line of 10.000009 passes and 10.1 does not.
constexpr double kStockTolerance = 0.00001;
// Largest gap between a quoted quantity and a cart line's quantity that still counts as equal; a
// quoted 0.5 matches a cart line of 0.5000001.
constexpr double kQuoteQuantityTolerance = 0.000001;
// A subtotal beyond this can never be part of an accepted total (the discount cannot
// exceed the items' total, which would have to be absurd); refusing it early keeps the
// integer arithmetic in range.
constexpr double kSubtotalCeiling = 1e12;

// Used only when the settings have no company_payment_methods key; a stored value replaces this
// list entirely.
const char* kDefaultPaymentMethods = "dinheiro,pix,cartao_credito,cartao_debito";
// All six must hold text that is non-blank after trimming before any line may take the company's
// tax fields in place of its product's.
const char* kSixTaxDefaults[] = {"company_cfop", "company_origin", "company_csosn",
                                 "company_pis",  "company_cofins", "company_unit"};

// Optional text as it compares with a JSON field.
Json optionalJson(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// A real amount of cents rounded to the nearest cent, halves away from zero.
int64_t roundSaleCents(double value) { return static_cast<int64_t>(std::llround(value)); }

}  // namespace

// A quote price wins outright, and a typed price beside it is refused even when equal. Without a
// quote, a typed price is accepted only for a product registered at 0 and only within
// 1..kSaleMaxCents. Otherwise the registered price is used, and a registered 0 is refused.
// Example: registered 1500 with typed 1500 is refused; registered 0 with typed 700 returns 700.
int64_t PdvSaleService::resolveSaleUnitPrice(int64_t registeredCents, std::optional<int64_t> overrideCents,
                                             std::optional<int64_t> quoteCents) {
  if (quoteCents) {
    if (overrideCents) throwState("Orçamento não aceita preço avulso divergente.");
    return *quoteCents;
  }
  if (overrideCents) {
    if (registeredCents == 0 && *overrideCents >= 1 && *overrideCents <= kSaleMaxCents) return *overrideCents;
    throwState("Preço avulso inválido para este produto.");
  }
  if (registeredCents == 0) throwState("Informe o valor do item sem preço antes de vender.");
  return registeredCents;
}

// The result depends on the TZ in effect, because the opening instant and now's whole seconds are
// compared by local calendar day; a missing or unparsable opening time yields false, so finalize
// refuses the sale as if the session were from another day.
bool PdvSaleService::sameCivilDayCash(const std::optional<std::string>& openedAt, TimePoint now) {
  std::time_t opened = 0;
  if (!parseIsoInstant(openedAt.value_or(""), opened)) return false;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return sameLocalDay(opened, static_cast<std::time_t>(seconds));
}

// Forwards with default SaleOptions: no freight, no quote, one payment of paymentMethod, no held
// sale and no typed prices.
int64_t PdvSaleService::finalize(const std::optional<std::string>& clientId, int64_t saleDiscountCents,
                                 const std::vector<SaleLine>& items, bool requestsNfce, const std::string& operatorId,
                                 const std::string& paymentMethod,
                                 const std::optional<std::string>& chosenSellerId) const {
  return finalize(clientId, saleDiscountCents, items, requestsNfce, operatorId, paymentMethod, chosenSellerId,
                  SaleOptions{});
}

int64_t PdvSaleService::finalize(const std::optional<std::string>& clientId, int64_t saleDiscountCents,
                                 const std::vector<SaleLine>& items, bool requestsNfce, const std::string& operatorId,
                                 const std::string& paymentMethod, const std::optional<std::string>& chosenSellerId,
                                 const SaleOptions& options) const {
  // Checked before the transaction is built, so an empty cart is refused without opening or
  // creating the store's database.
  if (items.empty()) throwInput("Adicione produtos à venda.");

  SaleWriteTransaction tx(_store);
  // One clock reading per sale, so every timestamp written for this sale (sale row, stock moves,
  // queue row, audit row, quote update) carries the same text.
  const TimePoint nowPoint = _store.clock().now();
  const std::string now = isoUtc(nowPoint);

  // 1. Permission.
  tx.requirePermission(operatorId, "sales.create");

  // 2. The open cash session, opened today.
  const auto cash = tx.openCash();
  if (!cash) throwState("Abra o caixa antes de vender.");
  // A session left open from an earlier local day blocks every sale until it is closed and a new
  // one opened.
  if (!sameCivilDayCash(cash->openedAt, nowPoint))
    throwState("O caixa anterior continua aberto. Feche o caixa do dia anterior antes de vender hoje.");
  const std::string& cashId = cash->id;

  // 3. The held sale this sale finishes.
  if (options.suspendedSaleId && !tx.removeHeldSale(*options.suspendedSaleId))
    throwState("Venda em espera já finalizada ou não localizada.");

  // 4. Freight.
  int64_t freightCents = options.freightCents;
  // The argument's freight is validated even when a quote's freight will replace it below, so a
  // bad argument is refused first.
  if (freightCents < 0 || freightCents > kSaleMaxCents) throwInput("Valor de frete inválido.");

  // 5. Quote conversion.
  Json quotePayload;
  // Quoted unit cents by product id; filled only while converting a quote, and consulted for each
  // line in step 9 ahead of typed or registered prices.
  std::unordered_map<std::string, int64_t> quotePrices;
  if (options.quoteId) {
    const auto quote = tx.openQuote(*options.quoteId);
    if (!quote) throwState("Orçamento já convertido ou cancelado.");
    if (quote->companyCnpj != tx.companyCnpjDigits()) throwState("Orçamento de outra empresa.");
    const std::string changed = "Orçamento alterado; abra novamente para converter.";
    quotePayload = parsePeerJson(quote->payload);
    if (!quotePayload.is_object()) throwState(changed);
    // A quote without freight_cents counts as freight 0; a present value must be a whole number in
    // 0..kSaleMaxCents.
    const Json freight = quotePayload.value("freight_cents", Json(0));
    if (!jsonIsInteger(freight) || freight.get<int64_t>() < 0 || freight.get<int64_t>() > kSaleMaxCents)
      throwState("Valor de frete do orçamento inválido.");
    freightCents = freight.get<int64_t>();
    const Json quoteItems = quotePayload.value("items", Json());
    const Json discount = quotePayload.value("discount_cents", Json());
    // The cart must still agree with the quote on line count, discount, client and seller. An
    // absent client or seller compares as JSON null against an absent argument. Any difference
    // refuses with the same message.
    if (!quoteItems.is_array() || quoteItems.size() != items.size() || !jsonIsInteger(discount) ||
        discount.get<int64_t>() != saleDiscountCents ||
        quotePayload.value("client_id", Json()) != optionalJson(clientId) ||
        quotePayload.value("seller_id", Json()) != optionalJson(chosenSellerId))
      throwState(changed);
    for (const Json& quoted : quoteItems) {
      const Json product = quoted.is_object() ? quoted.value("product_id", Json()) : Json();
      const Json quantity = quoted.is_object() ? quoted.value("quantity", Json()) : Json();
      const Json unit = quoted.is_object() ? quoted.value("unit_cents", Json()) : Json();
      if (!product.is_string() || !quantity.is_number() || !unit.is_number())
        throwState("Itens do orçamento divergentes.");
      // Each quoted item must match exactly one cart line by product and by quantity within
      // kQuoteQuantityTolerance; with equal line counts, cart and quote then hold the same lines
      // in any order.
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
  const std::unordered_map<std::string, std::string> settings = tx.saleSettings();
  // Missing keys read as an empty string, so unset switches count as off and unset tax defaults as
  // blank.
  auto setting = [&](const std::string& key) {
    auto it = settings.find(key);
    return it == settings.end() ? std::string() : it->second;
  };

  // 7. Enabled payment methods.
  const std::string methodList =
      settings.count("company_payment_methods") ? setting("company_payment_methods") : kDefaultPaymentMethods;
  // Entries are compared exactly as split, so a list stored as "dinheiro, pix" does not enable
  // "pix".
  const auto listed = PdvPaymentMethods::splitList(methodList);
  const std::set<std::string> enabled(listed.begin(), listed.end());
  // With a split, paymentMethod is neither checked nor stored; only the split's own methods must
  // be enabled.
  if (!options.splitPayment) {
    if (!enabled.count(paymentMethod)) throwState("Forma de pagamento desativada nas configurações.");
  } else {
    for (const auto& [method, cents] : options.splitPayment->paymentCents)
      if (!enabled.count(method)) throwState("Forma de pagamento da divisão está desativada.");
  }

  // 8. Negative stock.
  const bool allowNegativeStock = setting("company_allow_negative_stock") == "true";
  // A single blank key, after trimming, makes every line in this sale use its product's own tax
  // fields.
  bool companyDefaultsComplete = true;
  for (const char* key : kSixTaxDefaults)
    if (text::trim(setting(key)).empty()) companyDefaultsComplete = false;

  // 9. Items: stock, price and the fiscal snapshot of each line.
  const std::string companyCfop = setting("company_cfop"), companyOrigin = setting("company_origin"),
                    companyCsosn = setting("company_csosn"), companyPis = setting("company_pis"),
                    companyCofins = setting("company_cofins"), companyUnit = setting("company_unit");
  std::vector<SaleWriteTransaction::Item> snapshots;
  snapshots.reserve(items.size());
  // Running quantity per product across lines, so repeated lines of one product are checked
  // together: with stock 10, lines of 6 and then 4.1 reach 10.1 and the second is refused.
  std::unordered_map<std::string, double> quantityByProduct;
  int64_t itemsTotal = 0;
  auto blank = [](const std::string& value) { return text::trim(value).empty(); };
  for (const auto& line : items) {
    if (!std::isfinite(line.quantity) || line.quantity <= 0) throwInput("Quantidade inválida.");
    auto product = tx.activeProduct(line.productId);
    if (!product) throwState("Produto não disponível.");
    double& sum = quantityByProduct[line.productId];
    sum += line.quantity;
    // Only the exact text "true" lets a sale go past stock, leaving the product's stock negative.
    if (!allowNegativeStock && sum > product->stock + kStockTolerance)
      throwState("Estoque insuficiente para " + product->name + ".");

    // cfop is left out of this test, so a product with a cfop but the other five tax fields blank
    // still takes the company defaults.
    const bool ownTaxBlank = blank(product->taxOrigin) && blank(product->taxCsosn) && blank(product->taxPis) &&
                             blank(product->taxCofins) && blank(product->taxUnit);
    // The company defaults apply only when they are complete and the product either asks for them
    // or has no own tax fields; otherwise all six fields come from the product.
    const bool useCompany = companyDefaultsComplete && (product->useCompanyTaxDefaults || ownTaxBlank);

    std::optional<int64_t> overrideCents, quoteCents;
    if (auto it = options.zeroPriceOverrides.find(line.productId); it != options.zeroPriceOverrides.end())
      overrideCents = it->second;
    if (auto it = quotePrices.find(line.productId); it != quotePrices.end()) quoteCents = it->second;
    const int64_t unit = resolveSaleUnitPrice(product->priceCents, overrideCents, quoteCents);
    // Subtotal in real cents before rounding: 5 cents × 0.5 gives 2.5, which roundSaleCents turns
    // into 3.
    const double realSubtotal = static_cast<double>(unit) * line.quantity;
    if (std::fabs(realSubtotal) > kSubtotalCeiling) throwInput("Total acima do limite do PDV.");

    SaleWriteTransaction::Item s;
    s.productId = line.productId;
    // The product record is local to this iteration, so its text is moved into the snapshot
    // instead of copied.
    s.name = std::move(product->name);
    s.ncm = std::move(product->ncm);
    s.cest = std::move(product->cest);
    s.gtin = std::move(product->barcode);
    s.quantity = line.quantity;
    s.unitCents = unit;
    s.totalCents = roundSaleCents(realSubtotal);
    s.cfop = useCompany ? companyCfop : std::move(product->cfop);
    s.origin = useCompany ? companyOrigin : std::move(product->taxOrigin);
    s.csosn = useCompany ? companyCsosn : std::move(product->taxCsosn);
    s.pis = useCompany ? companyPis : std::move(product->taxPis);
    s.cofins = useCompany ? companyCofins : std::move(product->taxCofins);
    s.unit = useCompany ? companyUnit : std::move(product->taxUnit);
    itemsTotal += s.totalCents;
    snapshots.push_back(std::move(s));
  }

  // 10. Sale number: one more than the highest ever stored.
  const int64_t number = tx.nextSaleNumber();

  // 11. Discount.
  if (saleDiscountCents < 0 || saleDiscountCents > itemsTotal) throwInput("Desconto inválido.");

  // 12. Client.
  if (clientId && !tx.activeClient(*clientId)) throwState("Cliente inativo ou inexistente.");

  // 13. Total.
  const int64_t total = itemsTotal + freightCents - saleDiscountCents;
  // Only the upper bound needs a check: the discount is at most itemsTotal and freight is at least
  // 0, so the total cannot be negative.
  if (total > kSaleMaxCents) throwInput("Total acima do limite do PDV.");

  // 14. Split plan.
  if (const auto& split = options.splitPayment) {
    // A split must match the recomputed total both in its declared total and in what it accounts
    // for, name at least two methods, and give each at least 1 cent.
    bool fits = split->totalCents == total && split->accountedCents() == total && split->paymentCents.size() >= 2;
    for (const auto& [method, cents] : split->paymentCents)
      if (cents < 1) fits = false;
    if (!fits) throwState("Divisão de pagamentos não confere com o total atual.");
  }

  // 15. Quote total.
  if (options.quoteId) {
    // Compared only after the total is rebuilt from quote prices and quote freight, so a stored
    // total that no longer equals items plus freight minus discount cancels the conversion.
    const Json quotedTotal = quotePayload.value("total_cents", Json());
    if (!jsonIsInteger(quotedTotal) || quotedTotal.get<int64_t>() != total)
      throwState("Total do orçamento divergente; conversão cancelada.");
  }

  // 16-17. Seller.
  const bool sellerGiven = chosenSellerId && !chosenSellerId->empty();
  // Only the exact text "true" requires a seller, and an empty seller id counts as none.
  if (setting("pdv_require_seller") == "true" && !sellerGiven)
    throwState("Selecione um vendedor antes de finalizar a venda.");
  // With no seller: a null id, an empty name and 0 basis points, so the commission computed next
  // is 0.
  SaleWriteTransaction::Seller seller{nullptr, "", 0};
  if (sellerGiven) {
    auto found = tx.activeSeller(*chosenSellerId);
    if (!found) throwState("Vendedor nao encontrado ou inativo.");
    seller = std::move(*found);
  }

  // 18. Commission.
  const int64_t commissionCents = roundSaleCents(static_cast<double>(total * seller.commissionBps) / 10000.0);

  // 19. Writes, in their fixed order. Every row's id is a UUID v4 of this process's run, so
  // the till's new rows sit together in each key they enter (the sale's, its items', stock
  // moves', payments', fiscal request's and audit row's, and the sale id in the items',
  // payments' and queue's indexes): the sale touches the pages its predecessors touched, not
  // one random page of each key, which would grow with the history.
  const auto& split = options.splitPayment;
  // The ids taken through newId: one for the sale; then one per split payment plus one for the
  // audit row, or one for the single payment; then one for the fiscal request. Each item needs two
  // more (item and stock move), placed after these. Example: two items, one payment, NFC-e:
  // idCount 3, seven ids, and the items use ids[3..6].
  const size_t idCount = 1 + (split ? split->paymentCents.size() + 1 : 1) + (requestsNfce ? 1 : 0);
  // A single run shared by every finalize call in the process, built on first use.
  static const UuidRun saleIds;
  const std::vector<std::string> ids = saleIds.next(idCount + 2 * snapshots.size());
  size_t nextId = 0;
  // Hands out ids from the front in the order rows are written; at() throws if more are taken than
  // were reserved.
  auto newId = [&]() -> const std::string& { return ids.at(nextId++); };
  SaleWriteTransaction::Sale sale;
  sale.id = newId();
  sale.number = number;
  sale.operatorId = operatorId;
  sale.cashId = cashId;
  sale.clientId = clientId;
  sale.totalCents = total;
  sale.discountCents = saleDiscountCents;
  sale.freightCents = freightCents;
  sale.sellerId = seller.id;
  sale.sellerName = seller.name;
  sale.commissionBps = seller.commissionBps;
  sale.commissionCents = commissionCents;
  // The sale row holds the request's mirror state.
  sale.fiscalStatus =
      requestsNfce ? storedText(FiscalState::AguardandoPreparacao) : storedText(FiscalState::ReciboNaoFiscal);
  sale.createdAt = now;
  tx.insertSale(sale);
  const std::string& saleId = sale.id;
  for (size_t i = 0; i < snapshots.size(); ++i) {
    // Item and stock-move ids come after the idCount slots, so the later newId calls for payments,
    // the audit row and the fiscal request never reach them.
    snapshots[i].id = ids[idCount + 2 * i];
    snapshots[i].moveId = ids[idCount + 2 * i + 1];
  }
  tx.insertItems(saleId, snapshots, "Venda #" + std::to_string(number), now);
  if (split) {
    // One payment row per split entry, in the split's iteration order, followed by one audit row
    // with the amounts, the tendered cash and the change.
    for (const auto& [method, cents] : split->paymentCents) tx.insertPayment(newId(), saleId, method, cents);
    Json byMethod = Json::object();
    for (const auto& [method, cents] : split->paymentCents) byMethod[method] = cents;
    tx.insertAudit(newId(), operatorId, "sale.payment_split",
                   Json{{"sale_id", saleId},
                        {"payment_cents", byMethod},
                        {"tendered_cash_cents", split->tenderedCashCents},
                        {"change_cents", split->changeCents}},
                   now);
  } else {
    // One payment of the whole total, which is 0 when the discount equals the items and there is
    // no freight.
    tx.insertPayment(newId(), saleId, paymentMethod, total);
  }
  // Only NFC-e sales get a queue row; a receipt sale gets none.
  if (requestsNfce) tx.insertFiscalRequest(newId(), saleId, now);
  if (options.quoteId) tx.convertQuote(*options.quoteId, saleId, now);
  // The only commit: any throw before it leaves the whole sale unwritten, and that includes the
  // held sale's removal.
  tx.commit();

  // 20.
  return number;
}

}  // namespace velmora
