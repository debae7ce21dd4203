#pragma once
// SellerStore: the sellers and their commission in the company's database: the seller
// rows, whether every sale needs one, and the commission report. Built over the
// window's LocalStore, whose handle, clock and permission check it uses.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/store/local_store.h"

namespace velmora {

class SellerStore {
 public:
  explicit SellerStore(LocalStore& store) : _store(store) {}

  // pdv_sellers rows in the names' order (app/common/name_order.h), then by id.
  std::vector<Json> sellers(bool activeOnly = false);
  // Whether every sale needs a seller (settings pdv_require_seller).
  bool sellerEnabled();
  // Creates (no `sellerId`) or updates a seller.
  void saveSeller(bool active, const std::string& operatorId, int64_t commissionBps, const std::string& erpEmployeeId,
                  const std::string& name, const std::optional<std::string>& sellerId);
  void setSellerEnabled(const std::string& operatorId, bool required);
  // Sales not cancelled, grouped by the seller stored in each sale, highest total first.
  std::vector<Json> sellerCommissionReport(const std::string& operatorId);

 private:
  LocalStore& _store;
};

}  // namespace velmora
