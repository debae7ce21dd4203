#pragma once
// What the sale screen knows of the products: the active products in the store's order,
// found by id and by code (SKU or barcode, trimmed and lower-cased), and filtered by the
// search text and the stock choice. Lower-case copies are made once per load, so a
// keystroke is one pass of plain substring searches. Also the queue that adds read
// codes one after another.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class LocalStore;

struct PdvCatalogProduct {
  std::string id;
  std::string name;
  std::string sku;
  std::string barcode;
  std::string unit;  // tax_unit trimmed and upper-cased; "KG" and "G" are sold by weight
  std::string imagePath;
  int64_t priceCents = 0;
  double stock = 0;
  // Lower-case copies for the search.
  std::string nameKey, skuKey, barcodeKey;

  bool soldByWeight() const { return unit == "KG" || unit == "G"; }
};

enum class PdvStockFilter { All, InStock, OutOfStock };

class PdvSaleCatalog {
 public:
  // The rows of `products` (store order); only those whose `active` is 1 are kept.
  static PdvSaleCatalog fromRows(const std::vector<Json>& rows);
  // The same catalogue read straight from the store's lean catalogue read.
  static PdvSaleCatalog fromStore(LocalStore& store);

  const std::vector<PdvCatalogProduct>& products() const { return _products; }
  const PdvCatalogProduct* byId(const std::string& id) const;
  // The product of a typed or read code (trimmed, lower-cased): when two products share
  // a code, the first by name wins.
  const PdvCatalogProduct* byCode(const std::string& typed) const;
  // The positions in products() that pass the search text (trimmed, lower-cased, found
  // in the SKU, the name or the barcode) and the stock choice.
  std::vector<int> filter(const std::string& search, PdvStockFilter stock) const;

  // Trimmed and lower-cased (Unicode).
  static std::string key(const std::string& text);

 private:
  // Fills in the unit and the lower-case copies of `p` and keeps it.
  void add(PdvCatalogProduct p);
  // Builds the id and code indexes once every product is in.
  void index();

  std::vector<PdvCatalogProduct> _products;
  std::unordered_map<std::string, size_t> _byId;
  std::unordered_map<std::string, size_t> _codeIndex;
};

// Read codes added one at a time, in the order read: a job gets a `done` to call when
// it has ended; a job that throws has ended too, and never blocks the next.
class PdvBarcodeScanQueue {
 public:
  using Done = std::function<void()>;
  using Job = std::function<void(Done)>;

  PdvBarcodeScanQueue();
  void enqueue(Job job);
  // Jobs queued or running.
  int pending() const;

 private:
  struct State;
  static void runNext(const std::shared_ptr<State>& state);
  std::shared_ptr<State> _state;
};

}  // namespace velmora
