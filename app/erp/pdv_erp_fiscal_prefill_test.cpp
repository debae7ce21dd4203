/*
 * Checks fromCompany's key precedence and filters on one full record, one sparse record and a
 * non-object.
 */
#include "app/erp/pdv_erp_fiscal_prefill.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(ErpFiscalPrefill, FirstUsableValueTopLevelThenAddress) {
  // The blank inscricao_estadual is skipped and the next ie key is trimmed. cidade replaces the
  // null municipio. The top-level number 1000 wins over the address's "9". The boolean bairro
  // gives way to the address's bairro.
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
  // The six-digit municipality code is dropped, and the dashed zip is reduced to its eight digits.
  EXPECT_EQ(PdvErpFiscalPrefill::fromCompany(company), (Json{{"ie", "110042490114"},
                                                             {"crt", ""},  // 3 comes first and is not kept
                                                             {"municipality_code", ""},
                                                             {"municipality", "São Paulo"},
                                                             {"address_street", "Avenida Paulista"},
                                                             {"address_number", "1000"},
                                                             {"address_district", "Bela Vista"},
                                                             {"address_zip", "01310100"}}));
  // An integer cMun becomes its decimal text and passes the seven-digit check; the three-digit cep
  // is dropped.
  EXPECT_EQ(PdvErpFiscalPrefill::fromCompany(Json{{"crt", "4"}, {"cMun", 3304557}, {"cep", "123"}}),
            (Json{{"ie", ""},
                  {"crt", "4"},
                  {"municipality_code", "3304557"},
                  {"municipality", ""},
                  {"address_street", ""},
                  {"address_number", ""},
                  {"address_district", ""},
                  {"address_zip", ""}}));
  // An array is not an object, so every field is blank.
  EXPECT_EQ(PdvErpFiscalPrefill::fromCompany(Json::array())["ie"], "");
}

}  // namespace
}  // namespace velmora
