#pragma once
// ProductStore: products, stock adjustments, product pictures and clients in the
// company's database. Built over the window's LocalStore, whose handle, clock, area
// schemas and permission check it uses.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/store/local_store.h"
#include "app/store/packed_rows.h"

namespace velmora {

class ProductStore {
 public:
  explicit ProductStore(LocalStore& store) : _store(store) {}

  // The product form's values. `stock` is the opening stock (saveProduct only); an
  // absent brand, category or supplier id leaves that link as it was.
  struct ProductFields {
    std::string sku;
    std::string name;
    int64_t priceCents = 0;
    std::string barcode;
    double stock = 0;
    std::string ncm;
    std::string cest;
    std::string cfop;
    std::string taxOrigin;
    std::string taxCsosn;
    std::string taxPis;
    std::string taxCofins;
    std::string taxUnit;
    bool useCompanyTaxDefaults = false;
    bool active = true;
    std::string imagePath;
    std::optional<std::string> brandId;
    std::optional<std::string> categoryId;
    std::optional<std::string> supplierId;
    std::string operatorId;
  };
  // The result of a stock adjustment.
  struct StockAdjustment {
    double previous = 0;
    double current = 0;
    double difference = 0;
  };
  // Every products row, by name. No permission check.
  std::vector<Json> products();
  // What the sale screen's catalogue shows and searches of each active product (active
  // is 1), in the order of products(), read in one pass without per-row Json. No
  // permission check.
  struct SaleCatalogRow {
    std::string id, name, sku, barcode, taxUnit, imagePath;
    int64_t priceCents = 0;
    double stock = 0;
  };
  std::vector<SaleCatalogRow> saleCatalogProducts();
  // The products with their brand, category and supplier ids and names, in the names' order.
  std::vector<Json> productsWithLocalClassification();
  // The same list kept compactly: the product tab holds every row in memory.
  PackedRows packedProductsWithLocalClassification();
  // Creates a product (products.create; stock.adjust too for an opening stock above 0),
  // copying the company's tax defaults when asked, with its links, in one transaction.
  void saveProduct(const ProductFields& fields);
  // Edits a product (products.edit) and its links; the stock is not touched.
  void updateProduct(const std::string& productId, const ProductFields& fields);
  void setProductActive(bool active, const std::string& productId, const std::string& operatorId);
  // kind "entrada", "saida" or "contagem"; quantity with at most three decimals; reason
  // of 5 to 250 characters. Writes the stock, a stock move and a "stock.adjust" audit row.
  StockAdjustment adjustStock(const std::string& kind, const std::string& operatorId, const std::string& productId,
                              double quantity, const std::string& reason);
  // The product's 30 newest stock moves, newest first (stock.adjust).
  std::vector<Json> stockHistory(const std::string& operatorId, const std::string& productId);
  // Copies a PNG, JPG or WEBP picture (10 bytes to 5 MiB) into the private `images`
  // folder under a new name; returns the copy's path. Nothing is ever deleted there.
  std::string copyProductImage(const std::filesystem::path& source);
  // The folder copyProductImage writes to.
  static std::filesystem::path productImagesFolder();
  // Every clients row, by name. No permission check.
  std::vector<Json> clients();
  // The same rows kept compactly (the client tab holds them in memory).
  PackedRows packedClients();
  void setClientActive(bool active, const std::string& clientId, const std::string& operatorId);

 private:
  LocalStore& _store;
};

}  // namespace velmora
