#pragma once
// A sale's payment split as the sale recording stores it: one payment row per entry of
// `paymentCents`, in order, and the tendered cash and change in the sale's audit row.
// The sale screen builds it from a PdvSplitPaymentPlan; the sale service checks it against
// the sale's total before storing anything.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

struct SalePaymentSplit {
  std::vector<std::pair<std::string, int64_t>> paymentCents;  // method key -> cents, in order
  int64_t tenderedCashCents = 0;
  int64_t changeCents = 0;
  int64_t totalCents = 0;

  // The sum of `paymentCents`.
  int64_t accountedCents() const {
    int64_t sum = 0;
    for (const auto& entry : paymentCents) sum += entry.second;
    return sum;
  }
};

}  // namespace velmora
