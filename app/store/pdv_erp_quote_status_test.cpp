// The status rules of a cached ERP quote, as a table over collection, status and workflow.
#include <gtest/gtest.h>

#include "app/store/pdv_erp_quote_status.h"

namespace velmora {
namespace {

// Each row gives a collection, a status and a workflow, and then the expected answers for budget,
// convert and legacy.
TEST(PdvErpQuoteStatus, ClassifiesByCollectionStatusAndWorkflow) {
  struct Case {
    Json collection;
    Json status;
    std::string workflow;
    bool budget, convert, legacy;
  };
  // Non-obvious rows: the workflow is ignored for "orcamentos"; "aprovado" in "vendas" and any
  // unknown collection are never budgets; a null status normalises to "" and matches nothing.
  const std::vector<Case> cases = {
      {"orcamentos", "aprovado", "", true, true, false},
      {"orcamentos", " Aprovada ", "pedido", true, true, false},
      {"orcamentos", "aberto", "", true, false, true},
      {"orcamentos", "ORÇAMENTO", "", true, false, true},
      {"orcamentos", "rascunho", "", true, false, true},
      {"orcamentos", "pendente", "", true, false, true},
      {"orcamentos", "faturado", "", false, false, false},
      {nullptr, "aberto", "", true, false, false},  // a null collection counts, but is not legacy
      {nullptr, "aprovado", "", true, true, false},
      {"vendas", " Orçamento ", "aberto", true, true, false},
      {"vendas", "orcamento", "Pedido", false, false, false},
      {"vendas", "orcamento", "convertido", false, false, false},
      {"vendas", "orcamento", "cancelado", false, false, false},
      {"vendas", "orcamento", " pedido", true, true, false},  // the workflow is not trimmed
      {"vendas", "aprovado", "", false, false, false},
      {"pedidos", "aprovado", "", false, false, false},
      {"orcamentos", nullptr, "", false, false, false},
  };
  for (const Case& c : cases) {
    // The workflow is always present; an empty one passes the "vendas" checks.
    const Json quote{{"source_collection", c.collection}, {"erp_status", c.status}, {"workflow_status", c.workflow}};
    EXPECT_EQ(PdvErpQuoteStatus::isBudget(quote), c.budget) << quote;
    EXPECT_EQ(PdvErpQuoteStatus::canConvert(quote), c.convert) << quote;
    EXPECT_EQ(PdvErpQuoteStatus::isLegacyAwaitingApproval(quote), c.legacy) << quote;
  }
  EXPECT_EQ(PdvErpQuoteStatus::status(Json{{"erp_status", " ORÇAMENTO "}}), "orçamento");
  // A null status gives an empty string rather than an error.
  EXPECT_EQ(PdvErpQuoteStatus::status(Json{{"erp_status", nullptr}}), "");
}

}  // namespace
}  // namespace velmora
