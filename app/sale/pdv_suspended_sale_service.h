#pragma once
// PdvSuspendedSaleService: sales put on hold ("vendas em espera") in `suspended_sales` of
// the company database. Holding stores the cart and its sale fields as one JSON payload
// without touching stock, payments or the fiscal queue; resuming reads it back after
// checking it again. A held row is deleted only by the sale that finishes it
// (PdvSaleService::finalize with its suspendedSaleId, in the sale's own transaction).
//
// The service keeps nothing of its own and works on the store's one handle; every call
// is synchronous (the workspace runs it off the UI thread) and first creates the table
// when it is missing.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class LocalStore;

class PdvSuspendedSaleService {
 public:
  static constexpr int kMaxHeldSales = 50;
  static constexpr size_t kMaxItems = 200;
  static constexpr double kMaxQuantity = 10000;
  static constexpr int64_t kMaxCents = 999999999;

  explicit PdvSuspendedSaleService(LocalStore& store) : _store(store) {}

  // Holds the cart (product id and quantity, in cart order) with its sale fields; returns
  // the held sale's id. With `heldSaleId` (a resumed sale held again) its row is updated
  // and keeps its id and created_at; without, a new row is made while fewer than 50 exist.
  // The cart, freight and discount are checked before the database is touched; the
  // permission (sales.create), the count, the prices and the write run in one transaction.
  std::string hold(const std::vector<std::pair<std::string, double>>& cart, const std::optional<std::string>& clientId,
                   const std::string& clientName, int64_t discountCents, const std::optional<std::string>& heldSaleId,
                   int64_t freightCents, bool receiptOnly, const std::string& operatorId,
                   const std::string& paymentMethod, const std::optional<std::string>& sellerId,
                   const std::map<std::string, int64_t>& typedPrices);
  // The payload of a held sale, its `cart` and `zero_price_overrides` replaced by their
  // checked forms; refused while one of its products is missing or inactive. The row stays.
  Json read(const std::string& heldSaleId);
  // The held sales, newest first, at most 50: the row's columns with `operator_name`
  // (null for an unknown operator) and, when its payload reads, `client_name`,
  // `total_cents`, `item_count` and `non_fiscal`.
  std::vector<Json> waiting();
  // Creates suspended_sales when it does not exist.
  void _ensureTable();

 private:
  LocalStore& _store;
};

}  // namespace velmora
