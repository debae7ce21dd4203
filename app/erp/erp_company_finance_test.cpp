/*
 * Tests the bridge's company, finance and payment-mapping routes against the fixture's fake ERP,
 * plus the pure fiscal prefill. Each route test first calls while unlinked to get the link
 * refusal. It then links a scenario and checks the result and the fake's request journal. Finally
 * it restarts the fake with altered scenarios and expects the route's refusal message. `failure()`
 * returns the thrown message, or "(ok)" when the call returns normally.
 */
#include <gtest/gtest.h>

#include "app/erp/erp_testing.h"
#include "app/erp/pdv_erp_fiscal_prefill.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;

class ErpCompanyFinanceTest : public erp_testing::ErpStoreTest {
 protected:
  // Each top-level key of `extra` replaces the same key of `linkScenario()` whole. So `{"company":
  // {...}}` swaps the entire company entry here; nothing below the top level is merged by this
  // helper.
  Json scenario(const Json& extra = Json::object()) {
    Json s = erp_testing::linkScenario();
    for (auto& [key, value] : extra.items()) s[key] = value;
    return s;
  }
  // Keeps journal entries whose method and path match exactly, in journal order, so a count shows
  // how many times a route was called.
  std::vector<Json> requests(const std::string& method, const std::string& path) {
    std::vector<Json> out;
    for (const Json& entry : fake->journal())
      if (entry["method"] == method && entry["path"] == path) out.push_back(entry);
    return out;
  }
};

TEST_F(ErpCompanyFinanceTest, CompanyRecordMustBeTheLinkedCompany) {
  EXPECT_EQ(failure([&] { bridge()->linkedCompanyFiscalData(); }), "Vincule primeiro a empresa e o terminal ao ERP.");

  link(scenario({{"company", {{"inscricao_estadual", "110042490114"}}}}));
  Json record = bridge()->linkedCompanyFiscalData();
  EXPECT_EQ(record["id"], "EMPRESA_01");
  EXPECT_EQ(record["inscricao_estadual"], "110042490114");
  EXPECT_EQ(requests("GET", "/api/collections/empresas/records/EMPRESA_01").size(), 2u);  // link, then this

  struct Case {
    Json company;
    std::string expected;
  };
  const std::string cnpjRefusal = "CNPJ do ERP difere do emitente local; importação bloqueada.";
  // Only a case whose expected value is "(ok)" must return normally. Every other case must throw
  // that exact message.
  const std::vector<Case> cases = {
      // A null cnpj does not hide the document under cpf_cnpj.
      {{{"cnpj", nullptr}, {"cpf_cnpj", "11222333000181"}}, "(ok)"},
      {{{"cnpj", nullptr}, {"cpf_cnpj", nullptr}, {"documento", "11.222.333/0001-81"}}, "(ok)"},
      {{{"cnpj", "99888777000166"}, {"cpf_cnpj", "11222333000181"}}, cnpjRefusal},
      {{{"cnpj", "1122233300018"}}, cnpjRefusal},
      {{{"cnpj", nullptr}}, cnpjRefusal},
      {{{"id", "OUTRA"}}, "Cadastro retornado não corresponde à empresa vinculada."},
  };
  // `startFake` swaps in a new company record without calling `link()` again.
  for (const auto& c : cases) {
    startFake(scenario({{"company", c.company}}));
    EXPECT_EQ(failure([&] { bridge()->linkedCompanyFiscalData(); }), c.expected) << c.company.dump();
  }
}

TEST_F(ErpCompanyFinanceTest, FinanceSnapshotEchoesItsScope) {
  // This runs before `link()`, so the route must refuse for the missing link.
  EXPECT_EQ(failure([&] { bridge()->financeSnapshot(); }), "Vincule o ERP para acessar o Financeiro.");
  link(scenario({{"finance_accounts", Json::array({{{"id", "c1"}, {"nome", "Caixa"}, {"ativo", true}}})}}));
  Json snapshot = bridge()->financeSnapshot();
  EXPECT_EQ(snapshot["accounts"][0]["id"], "c1");
  const auto asked = requests("GET", "/api/gestao/sorvane/v1/financeiro");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["query"], (Json{{"empresa", "EMPRESA_01"}, {"terminal", "CX-01"}}));

  // A response that passes every check, for tenant "E" and terminal "T". Each loop turn below
  // breaks exactly one key of a copy.
  const Json good = {{"contract", "velmora-pdv-financeiro-read/v1"},
                     {"company", "E"},
                     {"terminal", "T"},
                     {"read_only", true},
                     {"accounts", Json::array()},
                     {"payable", Json::array()},
                     {"receivable", Json::array()}};
  EXPECT_EQ(ErpBridgeProduction::verifyFinanceSnapshot(good, "E", "T"), good);
  // The wrong types matter: the text "true" is not a boolean true, and an object, a null or the
  // text "[]" is not a list. Each fails `isList` or `jsonIsTrue`.
  for (auto [key, value] : std::vector<std::pair<std::string, Json>>{{"contract", "outro/v1"},
                                                                     {"company", "X"},
                                                                     {"terminal", "X"},
                                                                     {"read_only", "true"},
                                                                     {"accounts", Json::object()},
                                                                     {"payable", nullptr},
                                                                     {"receivable", "[]"}}) {
    Json bad = good;
    bad[key] = value;
    EXPECT_EQ(failure([&] { ErpBridgeProduction::verifyFinanceSnapshot(bad, "E", "T"); }),
              "Resposta financeira fora do escopo ERP.")
        << key;
  }
  // The same check reached through the route, with the fake answering `read_only` false.
  startFake(scenario({{"finance", {{"read_only", false}}}}));
  EXPECT_EQ(failure([&] { bridge()->financeSnapshot(); }), "Resposta financeira fora do escopo ERP.");
}

TEST_F(ErpCompanyFinanceTest, PaymentMappingNeedsThePermissionAndTheEcho) {
  // Admin holds the permission, so the call gets past it and reaches the link refusal.
  EXPECT_EQ(failure([&] { bridge()->mapPaymentMethod("c1", "custom_10_5469636b6574", admin); }),
            "Vincule o PDV ao ERP.");
  link();
  // The expected text comes from calling `requirePermission` directly, so the test does not
  // hard-code the denial message.
  EXPECT_EQ(failure([&] { bridge()->mapPaymentMethod("c1", "custom_10_5469636b6574", cashier); }),
            failure([&] { store().requirePermission(cashier, "settings.manage"); }));
  // The permission refusal happens before any request, so the POST route must have no entries.
  EXPECT_TRUE(requests("POST", "/api/gestao/sorvane/v1/pagamentos/vincular").empty());

  EXPECT_EQ(failure([&] { bridge()->mapPaymentMethod("c1", "custom_10_5469636b6574", admin); }), "(ok)");
  const auto sent = requests("POST", "/api/gestao/sorvane/v1/pagamentos/vincular");
  ASSERT_EQ(sent.size(), 1u);
  // The journal stores the body as text, so it is parsed before comparing it with the payload
  // built from the link and the arguments.
  EXPECT_EQ(Json::parse(sent[0]["body"].get<std::string>()), (Json{{"company", "EMPRESA_01"},
                                                                   {"terminal", "CX-01"},
                                                                   {"method", "custom_10_5469636b6574"},
                                                                   {"account_id", "c1"}}));

  // Each override breaks a single echoed field, or sets `ok` false; any one of them is enough to
  // refuse.
  for (const Json& answer : {Json{{"ok", false}}, Json{{"account_id", "c2"}}, Json{{"method", "pix"}},
                             Json{{"contract", "x"}}, Json{{"terminal", "CX-02"}}}) {
    startFake(scenario({{"payment_mapping", answer}}));
    EXPECT_EQ(failure([&] { bridge()->mapPaymentMethod("c1", "custom_10_5469636b6574", admin); }),
              "ERP não confirmou a conta de recebimento.")
        << answer.dump();
  }
}

// Top-level keys are tried before `endereco`. Blank and null values are passed over:
// `inscricao_estadual` "  " gives way to `ie`, trimmed, and `municipio` null gives way to
// `cidade`. The top-level `numero` 1000 wins over the address's "9" and comes out as text.
// `bairro` true falls through to the address, and the CEP keeps only its digits.
TEST(ErpFiscalPrefill, FirstUsableValueTopLevelThenAddress) {
  const Json company = {
      {"inscricao_estadual", "  "},
      {"ie", " 110042490114 "},
      {"crt", 3},
      {"regime_tributario", "1"},
      {"codigo_municipio_ibge", "355030"},
      {"municipio", nullptr},
      {"cidade", "São Paulo"},
      {"numero", 1000},
      {"bairro", true},
      {"endereco",
       {{"logradouro", "Avenida Paulista"}, {"bairro", "Bela Vista"}, {"cep", "01310-100"}, {"numero", "9"}}}};
  EXPECT_EQ(PdvErpFiscalPrefill::fromCompany(company), (Json{{"ie", "110042490114"},
                                                             {"crt", ""},  // 3 comes first and is not kept
                                                             {"municipality_code", ""},
                                                             {"municipality", "São Paulo"},
                                                             {"address_street", "Avenida Paulista"},
                                                             {"address_number", "1000"},
                                                             {"address_district", "Bela Vista"},
                                                             {"address_zip", "01310100"}}));
  // Here the number in `cMun` comes out as text, "123" as a CEP yields "", and a non-object input
  // yields empty fields.
  EXPECT_EQ(PdvErpFiscalPrefill::fromCompany(Json{{"crt", "4"}, {"cMun", 3304557}, {"cep", "123"}}),
            (Json{{"ie", ""},
                  {"crt", "4"},
                  {"municipality_code", "3304557"},
                  {"municipality", ""},
                  {"address_street", ""},
                  {"address_number", ""},
                  {"address_district", ""},
                  {"address_zip", ""}}));
  EXPECT_EQ(PdvErpFiscalPrefill::fromCompany(Json::array())["ie"], "");
}

}  // namespace
}  // namespace velmora
