#pragma once
// Spreading the document discount over the items' discounts, and the freight (NF-e 55)
// or the NFC-e surcharge over the items in whole cents. Both return new copies of the
// items and leave the caller's list as it is; refusals throw BuildError.
#include <string>
#include <vector>

#include "engine_contract.h"

namespace brantel {

// The item's gross value: `total` when above zero, else quantidade x valor_unitario.
double itemGrossValue(const NFeItemPrepare& item);

struct DiscountApportioning {
  std::vector<NFeItemPrepare> items;
  std::vector<std::string> warnings;  // at most one
};

// Places the part of `discount` that the items' own discounts do not cover in
// proportion to what each item can still absorb; the last item able to absorb takes
// the rounding rest.
DiscountApportioning prepareItemsWithGlobalDiscount(const std::vector<NFeItemPrepare>& items, double discount);

// Splits `amount` (reais, whole cents) in proportion to the items' gross values by
// cumulative rounding; each copy's FreteRateado holds its share.
std::vector<NFeItemPrepare> prepareItemsWithGlobalFreight(const std::vector<NFeItemPrepare>& items, double amount);

}  // namespace brantel
