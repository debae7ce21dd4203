/*
 * Prices a quote without storing anything. The subtotal looks each cart entry up in the register
 * rows. Freight adds a total ceiling to the split-payment money reader, and the instalment check
 * turns only input errors of the plan into messages.
 */
#include "app/sale/pdv_quote_draft.h"

#include <unordered_map>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/pdv_nfe55_installments.h"
#include "app/sale/pdv_split_payment.h"

namespace velmora {

int64_t PdvQuoteDraft::productsSubtotal(const PdvCart& cart, const std::vector<Json>& products) {
  // Keyed by the id's text, so numeric id 7 becomes "7". A repeated id keeps the later row's
  // price, and a missing or non-integer price counts as 0.
  std::unordered_map<std::string, int64_t> prices;
  for (const Json& row : products) {
    auto id = row.find("id");
    if (id == row.end() || id->is_null()) continue;
    auto price = row.find("price_cents");
    prices[id->is_string() ? id->get<std::string>() : id->dump()] =
        price != row.end() && price->is_number_integer() ? price->get<int64_t>() : 0;
  }
  int64_t subtotal = 0;
  for (const auto& [productId, quantity] : cart.entries()) {
    auto found = prices.find(productId);
    if (found == prices.end()) throwState("Produto indisponível no orçamento.");
    subtotal += pdvLineCents(found->second, quantity);
  }
  return subtotal;
}

std::optional<int64_t> PdvQuoteDraft::parsedFreight(const std::string& text, int64_t totalBeforeFreight) {
  int64_t freight = 0;
  try {
    freight = PdvSplitPaymentPlan::parseMoney(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (totalBeforeFreight < 0) return std::nullopt;
  // Both are at most kMaxTotalCents here (the reader's ceiling), so the sum cannot overflow.
  if (totalBeforeFreight > kMaxTotalCents || totalBeforeFreight + freight > kMaxTotalCents) return std::nullopt;
  return freight;
}

std::optional<std::string> PdvQuoteDraft::installmentProblem(const std::string& condition, bool hasClient,
                                                             int64_t totalCents, const std::string& days,
                                                             const std::string& issueDate) {
  if (condition.empty()) return std::nullopt;
  if (!hasClient) return std::string("Selecione o cliente antes de salvar.");
  try {
    PdvNfe55Installments::build(totalCents, days, issueDate);
  } catch (const AppError& e) {
    // Only input errors become the returned message; an error of any other kind reaches the caller
    // unchanged.
    if (e.kind() != AppError::Kind::Input) throw;
    return e.message();
  }
  return std::nullopt;
}

}  // namespace velmora
