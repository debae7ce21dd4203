#pragma once
// ErpStockSyncProduction: the products the catalogue import linked to ERP products, for
// the stock comparison of ErpCatalogRoutes (previewStockDifferences compares the
// ERP's balances with the local stock and writes nothing; synchronizeStock, the apply
// step, is locked while the ERP does not book the till's sales commercially).
#include <string>
#include <vector>

namespace velmora {

class LocalStore;

struct ErpLinkedProduct {
  std::string erpId;
  std::string localId;
};

class ErpStockSyncProduction {
 public:
  static constexpr size_t kBatch = 50;
  static constexpr size_t kMaxProducts = 2000;
  // The rows of erp_catalog_links of kind product for `tenant`, in the database's order.
  // Fails when the link table does not exist yet.
  static std::vector<ErpLinkedProduct> linkedProducts(LocalStore& store, const std::string& tenant);
};

}  // namespace velmora
