#pragma once
// PdvSaleService: the sale's rules. `finalize` records a finished cart: it checks the
// operator, the open cash session, the held sale it finishes, the freight, the quote it
// converts, the payment methods, stock, prices, tax fields, discount, client, total,
// split and seller, then writes the sale, its items, stock moves, payments, the audit row
// of a split, the NFC-e request, and the quote's conversion, all in one
// SaleWriteTransaction of the store (app/store/sale_write_transaction.h): a sale is
// stored whole or not at all, and its number (one more than the highest ever stored)
// cannot be taken by another sale meanwhile.
//
// The sale screen and pdvctl reach it through PdvSaleFinish; the quotes' conversion
// (PdvQuoteService::convert) calls it with the quote's id. Synchronous: screens run it
// off the UI thread. Refusals are AppError (input or state) with the operator's text.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/store/sale_payment_split.h"

namespace velmora {

class LocalStore;

class PdvSaleService {
 public:
  // One line of the cart.
  struct SaleLine {
    std::string productId;
    double quantity = 0;
  };
  // The optional arguments of finalize.
  struct SaleOptions {
    int64_t freightCents = 0;
    std::optional<std::string> quoteId;                 // the local quote this sale converts
    std::optional<SalePaymentSplit> splitPayment;       // else one payment of paymentMethod
    std::optional<std::string> suspendedSaleId;         // the held sale this sale finishes
    std::map<std::string, int64_t> zeroPriceOverrides;  // product id -> typed unit cents
  };

  explicit PdvSaleService(LocalStore& store) : _store(store) {}

  // Records a finished cart in one transaction (sale, items, stock, payments, audit
  // row of a split, fiscal queue row, held sale removed, quote converted) and returns
  // the sale's number; on any refusal nothing is stored.
  int64_t finalize(const std::optional<std::string>& clientId, int64_t saleDiscountCents,
                   const std::vector<SaleLine>& items, bool requestsNfce, const std::string& operatorId,
                   const std::string& paymentMethod, const std::optional<std::string>& chosenSellerId,
                   const SaleOptions& options) const;
  int64_t finalize(const std::optional<std::string>& clientId, int64_t saleDiscountCents,
                   const std::vector<SaleLine>& items, bool requestsNfce, const std::string& operatorId,
                   const std::string& paymentMethod, const std::optional<std::string>& chosenSellerId) const;

  // The unit price an item sells at: the quote's price, else a typed price for a product
  // registered at 0, else the registered price. State errors for the refused cases.
  static int64_t resolveSaleUnitPrice(int64_t registeredCents, std::optional<int64_t> overrideCents,
                                      std::optional<int64_t> quoteCents);
  // True when `openedAt` (ISO 8601) falls on the same local calendar day as `now`.
  static bool sameCivilDayCash(const std::optional<std::string>& openedAt, TimePoint now);

 private:
  LocalStore& _store;
};

}  // namespace velmora
