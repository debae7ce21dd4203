/*
 * Classifies a cached ERP quote from its source_collection, erp_status and workflow_status fields.
 * status normalises the status word. isBudget picks a rule by collection, and canConvert and
 * isLegacyAwaitingApproval both start from isBudget.
 */
#include "app/store/pdv_erp_quote_status.h"

#include <set>

#include "app/common/json_fields.h"
#include "app/common/text.h"

namespace velmora {

namespace {

// A null collection counts as "orcamentos" here only; the callers that read the raw field treat
// null as neither collection.
std::string quoteCollection(const Json& quote) {
  const Json& value = jsonField(quote, "source_collection");
  return value.is_null() ? "orcamentos" : jsonText(value);
}

bool approved(const std::string& status) { return status == "aprovado" || status == "aprovada"; }

}  // namespace

std::string PdvErpQuoteStatus::status(const Json& quote) {
  return text::toLower(text::trim(jsonText(jsonField(quote, "erp_status"))));
}

bool PdvErpQuoteStatus::isBudget(const Json& quote) {
  const std::string collection = quoteCollection(quote);
  const std::string word = status(quote);
  if (collection == "vendas") {
    const std::string workflow = text::toLower(jsonText(jsonField(quote, "workflow_status")));
    // Lower-cased but not trimmed, so " pedido" does not block; both spellings of the budget word
    // are accepted.
    return workflow != "pedido" && workflow != "convertido" && workflow != "cancelado" &&
           (word == "orcamento" || word == "orçamento");
  }
  if (collection == "orcamentos") {
    static const std::set<std::string> open{"aberto",    "aprovado", "aprovada", "orcamento",
                                            "orçamento", "rascunho", "pendente"};
    // Approved words also count as open budgets here.
    return open.count(word) > 0;
  }
  return false;
}

bool PdvErpQuoteStatus::canConvert(const Json& quote) {
  if (!isBudget(quote)) return false;
  const Json& collection = jsonField(quote, "source_collection");
  // A budget in "vendas" is always convertible; any other budget needs an approval word.
  return (collection.is_string() && collection.get<std::string>() == "vendas") || approved(status(quote));
}

bool PdvErpQuoteStatus::isLegacyAwaitingApproval(const Json& quote) {
  const Json& collection = jsonField(quote, "source_collection");
  return isBudget(quote) && collection.is_string() && collection.get<std::string>() == "orcamentos" &&
         !approved(status(quote));
}

}  // namespace velmora
