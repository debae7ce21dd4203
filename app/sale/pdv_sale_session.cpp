/*
 * Keeps the state of the sale being rung up and changes it as the operator acts. Most setters
 * touch one or a few fields. Two methods do more: editQuote loads a stored quote's JSON and
 * applyHeldSale loads a held sale's payload, and each replaces the cart and the fields tied to it.
 * readDefaults reads the operator's stored preferences, and applyDefaults applies them, though the
 * *Chosen flags keep later stored defaults from replacing the operator's own choices. forFinish
 * and hold copy the state out to finishing or to PdvSuspendedSaleService.
 */
#include "app/sale/pdv_sale_session.h"

#include "app/platform/preferences.h"
#include "app/sale/pdv_suspended_sale_service.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"

namespace velmora {

void PdvSaleSession::setPaymentMethod(const std::string& key) {
  _paymentMethod = key;
  // With the split plan gone, forFinish sends only this one method.
  _splitPayment.reset();
}

void PdvSaleSession::setClient(std::optional<std::string> id, const QString& name) {
  _clientId = std::move(id);
  _clientName = name;
}

void PdvSaleSession::clearClient() {
  _clientId.reset();
  _clientName.clear();
}

void PdvSaleSession::setQuantity(const std::string& productId, double quantity) {
  // Any quantity of zero or less, such as 0 or -1, removes the line and its typed price instead of
  // storing it.
  if (quantity > 0) {
    _cart.set(productId, quantity);
    return;
  }
  _cart.remove(productId);
  _zeroPriceOverrides.erase(productId);
  // With the cart empty, forFinish and hold pass no held sale id from then on.
  if (_cart.empty()) _heldSaleId.reset();
}

void PdvSaleSession::forgetCart() {
  _cart.clear();
  _zeroPriceOverrides.clear();
  _heldSaleId.reset();
  _discountCents = 0;
  _freightCents = 0;
  // The client, payment, split plan and document mode are kept.
  _sellerId.clear();
}

void PdvSaleSession::dropItems() {
  _cart.clear();
  // Unlike forgetCart, this keeps the held sale, discount, freight and seller.
  _zeroPriceOverrides.clear();
}

void PdvSaleSession::resetDocumentMode() {
  _splitPayment.reset();
  _editingQuoteId.reset();
  // The defaults come from chooseQuoteMode, chooseReceiptOnly or applyDefaults.
  _quoteMode = _quoteModeDefault;
  _receiptOnly = _receiptOnlyDefault;
}

void PdvSaleSession::chooseReceiptOnly(bool receiptOnly) {
  // Once set, this flag makes applyDefaults skip receiptOnly.
  _receiptOnlyChosen = true;
  _receiptOnly = receiptOnly;
  _receiptOnlyDefault = receiptOnly;
}

bool PdvSaleSession::chooseQuoteMode(bool quoteMode) {
  // The check runs before anything changes. A resumed held sale with two items refuses quote mode;
  // the same sale with an empty cart accepts it.
  if (quoteMode && _heldSaleId && !_cart.empty()) return false;
  _quoteModeChosen = true;
  _quoteMode = quoteMode;
  _quoteModeDefault = quoteMode;
  if (quoteMode) _splitPayment.reset();
  if (!quoteMode) _editingQuoteId.reset();
  return true;
}

void PdvSaleSession::startQuote() {
  // The default and the chosen flag stay, so resetDocumentMode goes back to the earlier mode.
  _quoteMode = true;
  _splitPayment.reset();
}

void PdvSaleSession::forgetSavedQuote() {
  forgetCart();
  resetDocumentMode();
  clearClient();
}

void PdvSaleSession::editQuote(const Json& quote) {
  const Json empty = Json::object();
  auto details = quote.find("details");
  // When "details" is missing or not an object, an empty object takes its place, so every lookup
  // falls through to the row.
  const Json& d = details != quote.end() && details->is_object() ? *details : empty;
  // A field of the payload, else of the row.
  auto field = [&](const char* key) -> const Json* {
    // A null counts as absent, so a null in details lets the row's value through.
    if (auto it = d.find(key); it != d.end() && !it->is_null()) return &*it;
    if (auto it = quote.find(key); it != quote.end() && !it->is_null()) return &*it;
    return nullptr;
  };
  auto text = [&](const char* key) -> std::optional<std::string> {
    const Json* v = field(key);
    if (!v) return std::nullopt;
    // Values that are not strings are serialized, so a numeric id 42 becomes "42".
    return v->is_string() ? v->get<std::string>() : v->dump();
  };
  auto cents = [&](const char* key) -> int64_t {
    const Json* v = field(key);
    if (!v || !v->is_number()) return 0;
    // A float is cut toward zero, so 1250.9 gives 1250; a missing or non-number value gives 0.
    return v->is_number_float() ? static_cast<int64_t>(v->get<double>()) : v->get<int64_t>();
  };
  PdvCart cart;
  if (const Json* items = field("items"); items && items->is_array()) {
    for (const Json& item : *items) {
      if (!item.is_object()) continue;
      auto id = item.find("product_id");
      auto quantity = item.find("quantity");
      // An item is skipped without notice when it has no product_id or its quantity is not a
      // number.
      if (id == item.end() || id->is_null() || quantity == item.end() || !quantity->is_number()) continue;
      cart.set(id->is_string() ? id->get<std::string>() : id->dump(), quantity->get<double>());
    }
  }
  // The cart is built separately and then moved in, so if the items are unusable the result is an
  // empty cart.
  _cart = std::move(cart);
  _zeroPriceOverrides.clear();
  _heldSaleId.reset();
  _splitPayment.reset();
  _editingQuoteId = text("id");
  _quoteMode = true;
  _clientId = text("client_id");
  // A quote without a client stores a stand-in name ("CONSUMIDOR FINAL"): no client here.
  _clientName = _clientId ? QString::fromStdString(text("client_name").value_or("")) : QString();
  _sellerId = text("seller_id").value_or("");
  _discountCents = cents("discount_cents");
  _freightCents = cents("freight_cents");
}

void PdvSaleSession::applyDefaults(const Defaults& defaults) {
  // Setting both the current value and the default means resetDocumentMode returns to the stored
  // value.
  if (!_receiptOnlyChosen) _receiptOnlyDefault = _receiptOnly = defaults.receiptOnly;
  if (!_quoteModeChosen) _quoteModeDefault = _quoteMode = defaults.quoteMode;
}

void PdvSaleSession::applyHeldSale(const std::string& id, const Json& payload) {
  auto field = [&payload](const char* key) -> std::optional<std::string> {
    auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) return std::nullopt;
    return it->is_string() ? it->get<std::string>() : it->dump();
  };
  auto cents = [&payload](const char* key) -> int64_t {
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_number()) return 0;
    return it->is_number_float() ? static_cast<int64_t>(it->get<double>()) : it->get<int64_t>();
  };
  _cart.clear();
  for (const auto& [productId, quantity] : payload["cart"].items()) _cart.set(productId, quantity.get<double>());
  _heldSaleId = id;
  _zeroPriceOverrides.clear();
  for (const auto& [productId, price] : payload["zero_price_overrides"].items())
    _zeroPriceOverrides[productId] = price.get<int64_t>();
  // With no payment key, the payment falls back to the same key the field starts with.
  _paymentMethod = field("payment").value_or("dinheiro");
  _splitPayment.reset();
  _clientId = field("client_id");
  _clientName = QString::fromStdString(field("client_name").value_or(""));
  _sellerId = field("seller_id").value_or("");
  _discountCents = cents("discount_cents");
  _freightCents = cents("freight_cents");
  _quoteMode = false;
  _editingQuoteId.reset();
  auto nonFiscal = payload.find("non_fiscal");
  // Only a boolean true sets receipt only; a missing or non-boolean value means the fiscal
  // document. The defaults and the chosen flags are left untouched.
  _receiptOnly = nonFiscal != payload.end() && nonFiscal->is_boolean() && nonFiscal->get<bool>();
}

void PdvSaleSession::keepSellerAmong(const std::vector<Json>& sellers) {
  bool kept = false;
  for (const Json& seller : sellers)
    if (seller.value("id", std::string()) == _sellerId) kept = true;
  if (!kept) _sellerId.clear();
}

std::string PdvSaleSession::preferenceKey(const std::string& name, const std::string& operatorId) {
  // The operator's id ends the key; for example, "default_quote" with operator "7" gives
  // "pdv.sale.default_quote.operator.7" before the company scope is added.
  return PdvCompanyProfile::scopedKey("pdv.sale." + name + ".operator." + operatorId);
}

PdvSaleSession::Defaults PdvSaleSession::readDefaults(const platform::Preferences& preferences,
                                                      const std::string& operatorId) {
  Defaults d;
  auto own = preferences.getBool(preferenceKey("default_non_fiscal", operatorId));
  // When the operator has no own value, the company-wide key is read, and if that is also missing
  // the value is true.
  if (!own) own = preferences.getBool(PdvCompanyProfile::scopedKey("pdv.sale.default_non_fiscal"));
  d.receiptOnly = own.value_or(true);
  // The quote default has no company fallback and is false when unset.
  d.quoteMode = preferences.getBool(preferenceKey("default_quote", operatorId)).value_or(false);
  return d;
}

PdvSaleFinish::Sale PdvSaleSession::forFinish(const std::string& operatorId, bool requireSeller) const {
  PdvSaleFinish::Sale sale;
  sale.clientId = _clientId;
  sale.discountCents = _discountCents;
  for (const auto& [id, quantity] : _cart.entries()) sale.items.push_back({id, quantity});
  sale.requestsNfce = !_receiptOnly;
  sale.operatorId = operatorId;
  sale.paymentMethod = _paymentMethod;
  // The seller goes out only when one is required and one has been chosen; otherwise it is
  // nullopt.
  sale.sellerId = requireSeller && !_sellerId.empty() ? std::optional<std::string>(_sellerId) : std::nullopt;
  sale.options.freightCents = _freightCents;
  if (_splitPayment) sale.options.splitPayment = _splitPayment->forSale();
  sale.options.suspendedSaleId = _heldSaleId;
  sale.options.zeroPriceOverrides = _zeroPriceOverrides;
  return sale;
}

std::string PdvSaleSession::hold(LocalStore& store, const std::string& operatorId) const {
  std::optional<std::string> seller;
  // An empty seller id is passed as no seller.
  if (!_sellerId.empty()) seller = _sellerId;
  return PdvSuspendedSaleService(store).hold(_cart.entries(), _clientId, _clientName.toStdString(), _discountCents,
                                             _heldSaleId, _freightCents, _receiptOnly, operatorId, _paymentMethod,
                                             seller, _zeroPriceOverrides);
}

}  // namespace velmora
