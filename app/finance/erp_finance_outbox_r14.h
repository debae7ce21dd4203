#pragma once
// ErpFinanceOutboxR14: the queue of payable and receivable titles made at the till
// (table `pdv_finance_outbox`). `create` writes a pending title with its audit row; the
// title run (ErpFinanceRoutes::sendPendingFinancialTitles) posts the pending titles
// one by one and `acknowledge` turns a title synced once the ERP confirmed exactly it.
// Rows are never deleted and pending -> synced is the only change.
//
// Each title carries the ERP company it was made under (`company`, the linked tenant at
// `create`; a till that is not linked makes none): a run posts only the titles of the
// company linked at that time, so after a relink the earlier company's titles stay
// pending and listed instead of reaching the new one.
//
// All members are static and synchronous; failures are AppError in Portuguese. Times
// come from the store's clock.
#include <cstdint>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class LocalStore;

class ErpFinanceOutboxR14 {
 public:
  static constexpr int64_t kMaxAmountCents = 100'000'000'000;
  // More pending titles than this and `pending` refuses the whole queue.
  static constexpr int kMaxPending = 250;

  // The table, created when missing (with `company` added to a table that lacks it).
  static void _init(LocalStore& store);
  // A pending title of `kind` ("pagar" or "receber") under the linked ERP company; needs
  // settings.manage. The new id (UUID v4).
  static std::string create(LocalStore& store, int64_t amountCents, const std::string& description,
                            const std::string& dueDate, const std::string& kind, const std::string& operatorId);
  // Every row, newest first, at most 500.
  static std::vector<Json> all(LocalStore& store);
  // The pending rows of every company and kind, oldest first (`created_utc`, `id`); more
  // than 250 fail with "Fila financeira acima do limite seguro.".
  static std::vector<Json> pending(LocalStore& store);
  // Turns the pending row `localId` synced with the ERP's id and code (needs
  // settings.manage); true when this call changed it (then with its audit row).
  static bool acknowledge(LocalStore& store, const std::string& erpCode, const std::string& localId,
                          const std::string& operatorId, const std::string& erpId);
  // "AAAA-MM-DD" of a real day of the years 2000 to 2099.
  static bool validDate(const std::string& text);
};

}  // namespace velmora
