#pragma once
// The split of one sale's total over several payment methods: an immutable plan made
// only by `fromTendered`, which the sale recording stores as the sale's payments (one
// per method, the cash part reduced to what stays in the till, the change apart), and
// the strict reader of typed amounts (shown with reais()).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/store/sale_payment_split.h"

namespace velmora {

class PdvSplitPaymentPlan {
 public:
  using Entries = std::vector<std::pair<std::string, int64_t>>;  // method key -> cents, in order

  // Builds the plan for a sale of `totalCents` from what was received in each method
  // (`tendered`, in order; for cash the amount handed over). Input errors with the
  // operator's message when the amounts do not make a split of this sale.
  static PdvSplitPaymentPlan fromTendered(const std::vector<std::string>& enabled, int64_t totalCents,
                                          const Entries& tendered);

  // Every method but cash with its amount, in the tendered order, then "dinheiro" with
  // the part of the total that cash pays, when above 0.
  const Entries& paymentCents() const { return _paymentCents; }
  int64_t tenderedCashCents() const { return _tenderedCashCents; }
  int64_t changeCents() const { return _changeCents; }
  int64_t totalCents() const { return _totalCents; }
  // The sum of paymentCents.
  int64_t accountedCents() const;
  // The plan as the sale service's finalize takes it.
  SalePaymentSplit forSale() const;

  // The strict reader: digits with an optional point and one or two decimals after the
  // shared clean-up; at most 9,999,999 reais. Input errors "Informe valor monetário
  // válido." and "Valor ultrapassa o limite do PDV.". Empty text is 0.
  static int64_t parseMoney(const std::string& text);

 private:
  PdvSplitPaymentPlan(Entries payments, int64_t tenderedCash, int64_t change, int64_t total)
      : _paymentCents(std::move(payments)),
        _tenderedCashCents(tenderedCash),
        _changeCents(change),
        _totalCents(total) {}

  Entries _paymentCents;
  int64_t _tenderedCashCents;
  int64_t _changeCents;
  int64_t _totalCents;
};

}  // namespace velmora
