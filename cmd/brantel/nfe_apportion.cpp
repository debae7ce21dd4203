/*
 * Spreads document-level money over a copy of the items. For the discount, each item keeps its own
 * discount, and only what exceeds their sum is spread in proportion to each item's remaining room
 * (gross minus own discount); the last item with room takes the rounding rest. Freight is split in
 * integer cents by cumulative rounding against the items' gross values, so the shares add up to
 * the target. nfeBodyXML also reuses the freight split for the NFC-e surcharge.
 */
#include "nfe_apportion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "contract/decimal.h"
#include "nfe_format.h"

namespace brantel {
namespace {

std::string twoPlaces(double v) { return velmora::contract::fixedText(v, 2); }

constexpr double kMaxAmount = 9999999.99;
// Target and running sum both stay below 10^9 cents, so their product stays below 10^18, under the
// int64 limit of about 9.2 x 10^18.
constexpr std::int64_t kMaxWeightCents = 1000000000;  // keeps T x P within 64 bits

}  // namespace

double itemGrossValue(const NFeItemPrepare& item) {
  return item.total > 0 ? item.total : item.quantidade * item.valor_unitario;
}

DiscountApportioning prepareItemsWithGlobalDiscount(const std::vector<NFeItemPrepare>& items, double discount) {
  DiscountApportioning out{items, {}};
  double D = roundCents(std::max(0.0, discount));
  // Without a positive discount the items come back untouched, even an own discount above the
  // item's value.
  if (D == 0 || items.empty()) return out;

  std::vector<double> capacity(items.size(), 0);
  double S = 0, C = 0;
  int last = -1;
  for (size_t j = 0; j < out.items.size(); ++j) {
    NFeItemPrepare& item = out.items[j];
    double g = roundCents(std::max(0.0, itemGrossValue(item)));
    double e = roundCents(std::max(0.0, item.desconto));
    // The 0.009 tolerance absorbs binary rounding; 5.02 over 5.00 is refused, and the item is
    // counted from 1.
    if (e > g + 0.009)
      throw BuildError("item " + std::to_string(j + 1) + ": desconto " + twoPlaces(e) + " maior que o total do item " +
                       twoPlaces(g));
    // The rounded, non-negative own discount is written back even when the function returns below
    // without spreading.
    item.desconto = e;
    S = roundCents(S + e);
    capacity[j] = roundCents(std::max(0.0, g - e));
    if (capacity[j] > 0) {
      C = roundCents(C + capacity[j]);
      last = static_cast<int>(j);
    }
  }
  // The own discounts already reach the document discount, so nothing is spread and no warning is
  // given.
  if (D <= S + 0.009) return out;

  double R = roundCents(D - S);
  if (R > C + 0.009 || last < 0)
    throw BuildError("desconto global " + twoPlaces(D) + " excede a capacidade disponível dos itens");

  double left = R;
  for (size_t j = 0; j < out.items.size(); ++j) {
    if (!(capacity[j] > 0)) continue;
    // Example: totals 1, 1, 1 and discount 1.00 give C 3.00, shares 0.33 and 0.33, and the last
    // item the remaining 0.34.
    double share = static_cast<int>(j) == last ? left : std::min(roundCents(capacity[j] * R / C), left);
    double placed = std::min(share, capacity[j]);
    out.items[j].desconto = roundCents(out.items[j].desconto + placed);
    left = roundCents(left - placed);
  }
  // Reached when the shares capped by room leave more than the last item can still hold.
  if (left > 0.009)
    throw BuildError("não foi possível distribuir " + twoPlaces(left) + " do desconto global entre os itens");

  out.warnings.push_back("Desconto global de " + twoPlaces(D) +
                         " distribuído entre os itens para manter vDesc e vNF consistentes.");
  return out;
}

std::vector<NFeItemPrepare> prepareItemsWithGlobalFreight(const std::vector<NFeItemPrepare>& items, double amount) {
  std::vector<NFeItemPrepare> out = items;
  // Refuses NaN, infinity, negatives, amounts above kMaxAmount and any amount more than 1e-6 off
  // whole cents, such as 0.001.
  if (!std::isfinite(amount) || amount < 0 || amount > kMaxAmount ||
      std::fabs(amount - std::round(amount * 100) / 100) > 0.000001)
    throw BuildError("frete invalido");
  const std::int64_t target = std::llround(amount * 100);
  if (target == 0) {
    // A zero amount zeroes every share before any item is checked, so items without value pass.
    for (auto& item : out) item.FreteRateado = 0;
    return out;
  }

  std::vector<std::int64_t> weights;
  std::int64_t total = 0;
  for (const auto& item : out) {
    double gross = itemGrossValue(item);
    if (!std::isfinite(gross) || gross < 0 || gross > kMaxAmount)
      throw BuildError("valor de item invalido para rateio");
    std::int64_t w = std::llround(gross * 100);
    total += w;
    // The running total is checked after each item, so two items of 5000000.00 reach 10^9 cents
    // and are refused.
    if (total >= kMaxWeightCents) throw BuildError("subtotal acima do limite de rateio");
    weights.push_back(w);
  }
  if (total < 1) throw BuildError("frete sem base de rateio");

  std::int64_t running = 0, given = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    running += weights[i];
    // Rounds each cumulative cut half up, and each item takes the step from the previous cut:
    // totals 1, 1, 1 with 1.00 cut at 33, 67 and 100, giving 33, 34 and 33; a zero-weight item
    // gets no step.
    std::int64_t upTo = (target * running + total / 2) / total;
    out[i].FreteRateado = static_cast<double>(upTo - given) / 100;
    given = upTo;
  }
  if (given != target) throw BuildError("rateio divergente");
  return out;
}

}  // namespace brantel
