#pragma once
// Local pre-validation of a sale before it becomes an NFC-e: settings, company, every
// item's fiscal snapshot, totals and payments, without the engine and without writing.
#include <cstdint>
#include <string>
#include <vector>

#include "app/store/sqlite_db.h"

namespace velmora {

class LocalStore;

struct NfcePreflightReport {
  int64_t saleNumber = 0;
  std::vector<std::string> blockers;  // the sale cannot be prepared
  std::vector<std::string> warnings;  // it can, but the operator should know
};

class NfcePreflightService {
 public:
  explicit NfcePreflightService(LocalStore& store) : _store(store) {}

  // Runs every check in its fixed order. The operator needs `sales.history`. With an
  // executor (the caller's open transaction) the permission and every read run in it.
  NfcePreflightReport inspect(const std::string& operatorId, const std::string& saleId,
                              sqlite::Executor* executor = nullptr) const;

 private:
  LocalStore& _store;
};

}  // namespace velmora
