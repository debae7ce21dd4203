/*
 * Checks that linkedCompanyFiscalData refuses before any link and returns the record after
 * linking. Over a fresh fake per case, it also checks that the first non-null document key is the
 * one compared, and that a differing, short or absent CNPJ, or a record whose id is not the
 * tenant, is refused.
 */
#include "app/erp/erp_catalog_routes.h"

#include <gtest/gtest.h>

#include "app/erp/erp_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;

class ErpCatalogRoutesTest : public erp_testing::ErpStoreTest {};

TEST_F(ErpCatalogRoutesTest, CompanyRecordMustBeTheLinkedCompany) {
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).linkedCompanyFiscalData(); }),
            "Vincule primeiro a empresa e o terminal ao ERP.");

  link(erp_testing::linkScenario({{"company", {{"inscricao_estadual", "110042490114"}}}}));
  Json record = ErpCatalogRoutes(*bridge()).linkedCompanyFiscalData();
  EXPECT_EQ(record["id"], "EMPRESA_01");
  EXPECT_EQ(record["inscricao_estadual"], "110042490114");
  EXPECT_EQ(fake->requests("GET", "/api/collections/empresas/records/EMPRESA_01").size(), 2u);  // link, then this

  struct Case {
    Json company;
    std::string expected;
  };
  const std::string cnpjRefusal = "CNPJ do ERP difere do emitente local; importação bloqueada.";
  // The case with both keys refuses because a non-null cnpj is taken before cpf_cnpj, even though
  // cpf_cnpj would match.
  const std::vector<Case> cases = {
      // A null cnpj does not hide the document under cpf_cnpj.
      {{{"cnpj", nullptr}, {"cpf_cnpj", "11222333000181"}}, "(ok)"},
      {{{"cnpj", nullptr}, {"cpf_cnpj", nullptr}, {"documento", "11.222.333/0001-81"}}, "(ok)"},
      {{{"cnpj", "99888777000166"}, {"cpf_cnpj", "11222333000181"}}, cnpjRefusal},
      {{{"cnpj", "1122233300018"}}, cnpjRefusal},
      {{{"cnpj", nullptr}}, cnpjRefusal},
      {{{"id", "OUTRA"}}, "Cadastro retornado não corresponde à empresa vinculada."},
  };
  for (const auto& c : cases) {
    // Each case restarts the fake with that case's company fields. failure yields "(ok)" when the
    // call throws nothing.
    startFake(erp_testing::linkScenario({{"company", c.company}}));
    EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).linkedCompanyFiscalData(); }), c.expected) << c.company.dump();
  }
}

}  // namespace
}  // namespace velmora
