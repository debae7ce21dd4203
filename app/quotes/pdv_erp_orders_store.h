#pragma once
// PdvErpOrdersStore: the latest snapshot of the linked ERP company's official orders, kept
// for reading only (an order never becomes a local sale, a stock movement or a fiscal
// document here). `replaceSnapshot` normalises every order first, then deletes the
// company's rows and writes the snapshot in one transaction, so an order that left the
// ERP is gone after the next download and a refused snapshot leaves the rows as they were.
// Amounts with a third decimal are refused, not rounded.
#include <cstdint>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class LocalStore;
namespace sqlite {
class Executor;
}

class PdvErpOrdersStore {
 public:
  static constexpr size_t kMaxOrders = 10'000;
  static constexpr int kListLimit = 500;

  explicit PdvErpOrdersStore(LocalStore& store) : _store(store) {}

  int64_t replaceSnapshot(const std::string& tenant, const std::vector<Json>& orders) const;
  // The company's orders (decoded payloads), by code descending, at most 500.
  std::vector<Json> list(const std::string& tenant) const;

  static Json normalize(const Json& order);
  // Reais as whole cents: finite, 0 to 10,000,000,000 and at most two decimals (within
  // 0.00001 of a whole number of cents).
  static int64_t cents(const Json& value);

 private:
  void ensure(sqlite::Executor& db) const;
  LocalStore& _store;
};

}  // namespace velmora
