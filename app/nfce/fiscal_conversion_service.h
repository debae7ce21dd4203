#pragma once
// Same-day conversion: a sale finished with a non-fiscal receipt receives a fresh NFC-e
// request, only on the same civil day in Brasília and only at the operator's express
// request. The sale's commercial data (items, totals, payments, stock) stay as they are.
#include <string>

#include "app/common/clock.h"
#include "app/store/sqlite_db.h"

namespace velmora {

class LocalStore;

class SorvaneFiscalConversionService {
 public:
  explicit SorvaneFiscalConversionService(LocalStore& store) : _store(store) {}

  // fiscal.emit, then one conversion at the store clock's current time.
  void requestToday(const std::string& operatorId, const std::string& saleId) const;
  // The checks and writes of one conversion inside the caller's transaction.
  static void convertInTransaction(sqlite::Executor& tx, TimePoint now, const std::string& saleId);

 private:
  LocalStore& _store;
};

}  // namespace velmora
