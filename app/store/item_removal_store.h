#pragma once
// ItemRemovalStore: the records of items removed from a cart and of carts discarded,
// and their report. Built over the window's LocalStore, whose handle, clock and
// permission check it uses.
#include <string>
#include <utility>
#include <vector>

#include "app/common/json.h"
#include "app/store/local_store.h"

namespace velmora {

class ItemRemovalStore {
 public:
  explicit ItemRemovalStore(LocalStore& store) : _store(store) {}

  void recordItemRemoval(const std::string& operatorId, const std::string& productId, const std::string& reason,
                         double quantityAfter, double quantityBefore);
  // `cart`: product id and cart quantity, in the cart's order.
  void recordCartDiscard(const std::string& operatorId, const std::vector<std::pair<std::string, double>>& cart,
                         const std::string& reason);
  // The 500 newest records with operator_name and product_name (sales.history).
  std::vector<Json> itemRemovalReport(const std::string& operatorId);

 private:
  LocalStore& _store;
};

}  // namespace velmora
