#pragma once
// PdvErpQuoteStatus: what a cached ERP quote is, from its collection, status and workflow
// words. The ERP keeps budgets in two collections: "orcamentos" (an approval status makes
// one convertible) and "vendas" (a sale still in the budget state is convertible as long
// as its workflow has not become an order, a conversion or a cancellation).
#include <string>

#include "app/common/json.h"

namespace velmora {

class PdvErpQuoteStatus {
 public:
  // `erp_status` as text, trimmed, in lower case ("ORÇAMENTO" gives "orçamento").
  static std::string status(const Json& quote);
  static bool isBudget(const Json& quote);
  static bool canConvert(const Json& quote);
  // A quote of the "orcamentos" collection still waiting for its approval.
  static bool isLegacyAwaitingApproval(const Json& quote);
};

}  // namespace velmora
