#pragma once
// The closed cash sessions of the till with their net closing difference, the
// administrator's correction of a closing's counted amounts (the store checks, writes and
// audits it) and the item removal audit. Reads the store; the correction is the store's.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class LocalStore;

class PdvClosedCashService {
 public:
  static constexpr const char* kInvalidAmount = "Valor invalido.";
  static constexpr size_t kMaxReason = 250;
  static constexpr size_t kShownRemovals = 100;

  explicit PdvClosedCashService(LocalStore& store) : _store(store) {}

  // The 40 sessions closed most recently, newest first: {id, opened_at, closed_at,
  // close_difference_json, close_details_json, operator_name}.
  std::vector<Json> load() const;
  // The net difference of a stored `close_difference_json` as money (the sum of its
  // numeric values), or "Não informada" when it is no JSON object.
  static std::string difference(const Json& stored);
  // The counted amounts of a stored `close_details_json`, key -> whole cents, in the
  // stored order; nothing when it is no JSON object of numbers (no correction then).
  static std::optional<std::vector<std::pair<std::string, int64_t>>> countedAmounts(const Json& stored);
  // An amount in reais for its field: 150 -> "1,50".
  static std::string fieldText(int64_t cents);
  // The typed amounts read in field order (full stops dropped, comma as the decimal
  // point); "Valor invalido." for text that does not read or is negative.
  static Json readAmounts(const std::vector<std::string>& keys, const std::vector<std::string>& texts);
  // Reads the amounts and hands the correction to the store, which refuses with its texts.
  void correct(const std::string& adminId, const std::string& cashId, const std::vector<std::string>& keys,
               const std::vector<std::string>& texts, const std::string& reason) const;

  // The newest 100 item removals of the store's report (which checks `sales.history`).
  std::vector<Json> itemRemovals(const std::string& operatorId) const;
  // "<product> - Retirado: <qty_before - qty_after with three decimals>".
  static std::string removalTitle(const Json& row);
  // "<time> | <operator> | Motivo: <reason>".
  static std::string removalSubtitle(const Json& row);
  // "<qty_before> -> <qty_after>".
  static std::string removalQuantities(const Json& row);

 private:
  LocalStore& _store;
};

}  // namespace velmora
