#pragma once
// The sale in progress: its cart with the typed prices of zero-price products, the
// payment (one method or a split plan), the client, discount, freight, the seller, the
// document (receipt only or NFC-e) and quote mode with the operator's defaults, the held
// sale it resumes and the quote it edits. Plain values: the sale tab changes them and
// tells the sale screen; finishing and holding read them.
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/sale/pdv_sale_cart.h"
#include "app/sale/pdv_sale_finish.h"
#include "app/sale/pdv_split_payment.h"

namespace velmora {

class LocalStore;
namespace platform {
class Preferences;
}

class PdvSaleSession {
 public:
  // The operator's document and quote defaults, stored per company and operator.
  struct Defaults {
    bool receiptOnly = true;
    bool quoteMode = false;
  };

  const PdvCart& cart() const { return _cart; }
  const std::map<std::string, int64_t>& zeroPriceOverrides() const { return _zeroPriceOverrides; }
  const std::string& paymentMethod() const { return _paymentMethod; }
  const std::optional<PdvSplitPaymentPlan>& splitPayment() const { return _splitPayment; }
  const std::optional<std::string>& clientId() const { return _clientId; }
  const QString& clientName() const { return _clientName; }
  int64_t discountCents() const { return _discountCents; }
  int64_t freightCents() const { return _freightCents; }
  bool receiptOnly() const { return _receiptOnly; }
  bool quoteMode() const { return _quoteMode; }
  const std::optional<std::string>& editingQuoteId() const { return _editingQuoteId; }
  const std::optional<std::string>& heldSaleId() const { return _heldSaleId; }
  // Empty while no seller is chosen.
  const std::string& sellerId() const { return _sellerId; }

  void setZeroPriceOverride(const std::string& productId, int64_t cents) { _zeroPriceOverrides[productId] = cents; }
  void setSeller(const std::string& sellerId) { _sellerId = sellerId; }
  // One payment of `key`: a split plan is dropped.
  void setPaymentMethod(const std::string& key);
  void setSplitPayment(std::optional<PdvSplitPaymentPlan> plan) { _splitPayment = std::move(plan); }
  void setDiscount(int64_t cents) { _discountCents = cents; }
  void setFreight(int64_t cents) { _freightCents = cents; }
  void setClient(std::optional<std::string> id, const QString& name);
  void clearClient();
  // A line's new quantity; at 0 or less the line goes with its typed price, and a cart
  // left empty no longer resumes a held sale.
  void setQuantity(const std::string& productId, double quantity);

  // Empties the cart and what belongs to it (typed prices, held sale, discount, freight,
  // seller); the client, split plan and document mode stay.
  void forgetCart();
  // Empties the cart and its typed prices only (the operator leaves to open the cash).
  void dropItems();
  // Back to the operator's defaults: no split plan, no quote being edited.
  void resetDocumentMode();
  // The operator's own choices: they become the defaults and are no longer replaced by
  // stored defaults read late.
  void chooseReceiptOnly(bool receiptOnly);
  // Refused (false, nothing changed) when quote mode is asked while a resumed held sale
  // has items. Quote mode drops the split plan; leaving it drops the quote being edited.
  bool chooseQuoteMode(bool quoteMode);
  // Quote mode for this sale only ("Criar orçamento" with no open cash session): the
  // defaults and the stored preference stay as they are.
  void startQuote();
  // After a saved quote: the cart and what belongs to it, the client and the seller are
  // forgotten, and the document mode returns to the operator's defaults.
  void forgetSavedQuote();
  // Takes over a stored quote (as PdvQuoteService::get gives it, with its `details`) for
  // editing: its items replace the cart in the quote's order, with its client, seller,
  // discount and freight; quote mode on, no held sale, no typed prices.
  void editQuote(const Json& quote);
  // The stored defaults, read after the opening: each applies unless chosen meanwhile.
  void applyDefaults(const Defaults& defaults);
  // Takes over a held sale's payload (as PdvSuspendedSaleService::read gives it, with its
  // `cart` and `zero_price_overrides` objects) as sale `id`: not a quote, no split plan.
  void applyHeldSale(const std::string& id, const Json& payload);
  // Keeps the chosen seller only while it is among `sellers` (rows with an "id").
  void keepSellerAmong(const std::vector<Json>& sellers);

  // The preference key of default `name` ("default_non_fiscal", "default_quote") for
  // the operator, scoped to the company.
  static std::string preferenceKey(const std::string& name, const std::string& operatorId);
  // The operator's stored defaults; the document falls back to the company's one.
  static Defaults readDefaults(const platform::Preferences& preferences, const std::string& operatorId);

  // What finishing records: the seller only when the company asks for one.
  PdvSaleFinish::Sale forFinish(const std::string& operatorId, bool requireSeller) const;
  // Holds this sale in the store and returns the held sale's id.
  std::string hold(LocalStore& store, const std::string& operatorId) const;

 private:
  PdvCart _cart;
  std::map<std::string, int64_t> _zeroPriceOverrides;
  std::string _paymentMethod = "dinheiro";
  std::optional<PdvSplitPaymentPlan> _splitPayment;
  std::optional<std::string> _clientId;
  QString _clientName;
  bool _receiptOnly = true;
  bool _quoteMode = false;
  bool _receiptOnlyDefault = true;
  bool _quoteModeDefault = false;
  bool _receiptOnlyChosen = false;
  bool _quoteModeChosen = false;
  std::optional<std::string> _editingQuoteId;
  int64_t _discountCents = 0;
  int64_t _freightCents = 0;
  std::optional<std::string> _heldSaleId;
  std::string _sellerId;
};

}  // namespace velmora
