#pragma once
// ErpFinanceBaixaOutboxR14: the queue of settlements (payments of ERP titles) recorded
// at the till (table `pdv_finance_baixa_outbox`). `enqueue` writes a pending settlement
// with its audit row. No settlement is ever sent: the gateway profiles the till accepts
// never allow finance writing (ErpFinanceRoutes::sendPendingFinancialPayments), so
// every row stays pending. Since nothing empties the queue, `enqueue` refuses once 250
// settlements of the company are pending, and `pending` keeps listing them.
//
// All members are static and synchronous; failures are AppError in Portuguese.
#include <cstdint>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class LocalStore;

class ErpFinanceBaixaOutboxR14 {
 public:
  // ERP company, title and account ids.
  static constexpr const char* idPattern = "^[A-Za-z0-9_]{8,64}$";
  static constexpr int kMaxPending = 250;

  static void _init(LocalStore& store);
  // A pending settlement of the ERP title `erpTitleId` into `erpAccountId` under the ERP
  // company `company`; needs settings.manage. The new id (UUID v4).
  static std::string enqueue(LocalStore& store, const std::string& erpAccountId, int64_t amountCents,
                             const std::string& company, const std::string& operatorId, const std::string& paidAt,
                             const std::string& erpTitleId);
  // The company's pending settlements, oldest first; more than 250 fail.
  static std::vector<Json> pending(LocalStore& store, const std::string& company);
  // The number of the company's pending settlements.
  static int64_t pendingCount(LocalStore& store, const std::string& company);
  // True when `id` matches idPattern.
  static bool validId(const std::string& id);
};

}  // namespace velmora
