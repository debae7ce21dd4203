#pragma once
// CashStore: the cash sessions of the company's database: opening, supplies and
// withdrawals, the blind closing, an administrator's correction of a closed session, and
// the open session's sales. Built over the window's LocalStore, whose handle, clock and
// permission check it uses; every write runs in one transaction with the operator's
// permission checked inside it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/store/local_store.h"

namespace velmora {

class CashStore {
 public:
  explicit CashStore(LocalStore& store) : _store(store) {}

  // The open session's row (newest by opened_at), or nothing.
  std::optional<Json> currentCash();
  // Opening float from 0 to 999,999,999 cents.
  void openCash(const std::string& operatorId, int64_t openingCents);
  // A supply ("suprimento") or withdrawal ("sangria"); `onRecorded` gets the stored
  // movement after the commit.
  void registerCashMovement(int64_t movementCents, const std::string& movementKind,
                            const std::function<void(const Json&)>& onRecorded, const std::string& operatorId,
                            const std::string& movementReason);
  // Closes the open session. `countedByMethod`: Json object of method key to cents;
  // `countedCashCents` counts only when it has no "dinheiro" entry.
  void closeCash(const std::string& operatorId, int64_t countedCashCents, const Json& countedByMethod);
  // An administrator's recount of a closed session (same method keys as the closing).
  void correctClosedCash(const std::string& adminOperatorId, const std::string& closedCashId,
                         const Json& correctedCounts, const std::string& correctionReason);
  // The open session's sales with operator, client and NFC-e data, newest first, at most 500.
  std::vector<Json> openCashSales();
  // The `sales` rows numbered `number` ({id, status}), at most two: callers that need one
  // sale refuse anything but exactly one row.
  std::vector<Json> salesByNumber(int64_t number);
  // One cash session's row by id, open or closed, or nothing.
  std::optional<Json> cashSession(const std::string& cashId);

 private:
  LocalStore& _store;
};

}  // namespace velmora
