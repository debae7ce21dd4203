#pragma once
// ReceiptStore: the reads behind the fiscal coupon history (imported receipts with their
// items and original XML, this till's own NFC-e). Built over the window's LocalStore,
// whose handle and permission check it uses.
#include <cstdint>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/store/local_store.h"

namespace velmora {

class ReceiptStore {
 public:
  explicit ReceiptStore(LocalStore& store) : _store(store) {}

  // Imported receipts (no XML), newest first, up to 2,501 rows from `offset`; a search
  // matches number, access key or status.
  std::vector<Json> importedReceipts(int64_t offset, const std::string& operatorId, const std::string& search);
  std::vector<Json> importedReceiptItems(const std::string& receiptId, const std::string& operatorId);
  std::string originalReceiptXml(const std::string& receiptId, const std::string& operatorId);
  // This till's NFC-e with number and protocol (authorised, cancelled or cancellation
  // pending), hidden ones included, newest sale first; at most 2,500.
  std::vector<Json> localFiscalReceipts(const std::string& operatorId);

 private:
  LocalStore& _store;
};

}  // namespace velmora
