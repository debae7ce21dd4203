#pragma once
// The split of one sale's total over several payment methods. This file holds the
// plan's money text: the display form and the strict reader of typed amounts.
#include <cstdint>
#include <string>

namespace velmora {

class PdvSplitPaymentPlan {
 public:
  // The same text as reais(): "R$ 1234,56".
  static std::string money(int64_t cents);
  // The strict reader: digits with an optional point and one or two decimals after the
  // shared clean-up; at most 9,999,999 reais. Input errors "Informe valor monetário
  // válido." and "Valor ultrapassa o limite do PDV.". Empty text is 0.
  static int64_t parseMoney(const std::string& text);
};

}  // namespace velmora
