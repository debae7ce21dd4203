/*
 * Fixture builders for NF-e 55 tests: company, profile, item, draft, form and configuredDefaults
 * each return a new JSON record on every call. changed and dropped return an edited copy, so a
 * test can spoil one field at a time. insertProfile stores profile() as the issuer row. Since
 * nothing is shared between calls, a test that edits one record leaves every later call unchanged.
 */
#pragma once
// Test helpers only: a company, an issuer profile, a draft and the issue form's values
// that pass every check of the NF-e 55 document request, and small editors of a record.
#include <string>

#include "app/common/json.h"
#include "app/store/sqlite_db.h"

namespace velmora::nfe55_testing {

inline const char* const kWhen = "2026-01-31T10:00:00-03:00";

// The CNPJ here is punctuated, while draft() carries the same fourteen digits bare in
// empresa_cnpj.
inline Json company() { return {{"id", 1}, {"name", "Loja Velmora Ltda"}, {"cnpj", "11.222.333/0001-81"}, {"uf", "SP"}}; }
inline Json profile() {
  return {{"id", 1},
          {"ie", "110042490114"},
          {"crt", "1"},
          {"municipality_code", "3550308"},
          {"municipality", "São Paulo"},
          {"address_street", "Avenida Paulista"},
          {"address_number", "1000"},
          {"address_district", "Bela Vista"},
          {"address_zip", "01310100"}};
}
// The total is passed in rather than computed, so a test can give the rounded product: item("P2",
// 0.375, 13603, 5101) stands for 0.375 × 13603 = 5101.125 cents.
inline Json item(const std::string& sku, Json quantity, int64_t unit, int64_t total) {
  return {{"sku", sku},     {"descricao", "Produto " + sku},
          {"quantidade", quantity}, {"valor_unitario_centavos", unit},
          {"valor_total_centavos", total}, {"ncm", "09012100"},
          {"cfop", "5102"},   {"csosn", "102"},
          {"pis", "49"},      {"cofins", "49"},
          {"origem", "0"},    {"unidade", "UN"}};
}
// The amounts agree: subtotal 10101 = 5000 + 5101 from the two items, and total 10001 = 10101 −
// 100 discount + 0 surcharge + 0 freight.
inline Json draft(const std::string& quoteId = "q-1") {
  return {{"modelo", "55"},
          {"origem", "local"},
          {"orcamento_id", quoteId},
          {"orcamento_numero", "17"},
          {"revisao_orcamento", "2026-01-30T12:00:00.000Z"},
          {"empresa_cnpj", "11222333000181"},
          {"destinatario_nome", "Maria da Silva"},
          {"destinatario_documento", "52998224725"},
          {"subtotal_centavos", 10101},
          {"desconto_centavos", 100},
          {"acrescimo_centavos", 0},
          {"frete_centavos", 0},
          {"total_centavos", 10001},
          {"itens", {item("P1", 2, 2500, 5000), item("P2", 0.375, 13603, 5101)}}};
}
// Values are text as an operator would type them, including a padded lower-case uf and a
// hyphenated cep; parcelas_dias lists two instalment terms.
inline Json form() {
  return {{"rua", "Rua Augusta"},  {"numero", "15"},          {"complemento", "ap 3"},   {"bairro", "Consolação"},
          {"cidade", "São Paulo"}, {"uf", " sp "},            {"cep", "01305-000"},      {"ibge", "3550308"},
          {"inscricao_estadual", ""}, {"indicador_ie", "9"},  {"natureza", "Venda de mercadoria"},
          {"consumidor_final", "sim"}, {"pagamento", "15"},   {"modalidade_frete", "0"}, {"parcelas_dias", "30,60"},
          {"serie", "1"},          {"numero_inicial", "5"}};
}

// The NF-e 55 defaults of a configured test company: homologation, series 1 from number 1,
// cash payment, Simples Nacional CSOSN 102.
inline Json configuredDefaults() {
  return {{"natureza", "Venda de mercadoria"}, {"serie", "1"},   {"numero_inicial", "1"}, {"ambiente", "homologacao"},
          {"pagamento", "01"},             {"indicador_ie", "9"}, {"consumidor_final", "sim"}, {"cfop", "5102"},
          {"origem", "0"},                 {"csosn", "102"},      {"pis", "49"},              {"cofins", "49"},
          {"unidade", "UN"}};
}
// The record is taken by value, so the caller's record is untouched and only the returned copy
// carries the new value.
inline Json changed(Json record, const std::string& key, Json value) {
  record[key] = std::move(value);
  return record;
}
// Taken by value like changed(), so only the returned copy lacks the key.
inline Json dropped(Json record, const std::string& key) {
  record.erase(key);
  return record;
}

// The issuer profile row of profile(), written into fiscal_issuer_profile.
inline void insertProfile(sqlite::Executor& db) {
  const Json p = profile();
  // The eight placeholders take profile()'s fields in the column order listed; id, the two URLs,
  // the certificate path and updated_at are fixed literals.
  db.run("INSERT INTO fiscal_issuer_profile(id, ie, crt, municipality_code, municipality, address_street, "
         "address_number, address_district, address_zip, qr_url, consulta_url, certificate_path, updated_at) "
         "VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?, '', '', '/tmp/a1.pfx', '2026-01-01T00:00:00.000Z')",
         {p["ie"], p["crt"], p["municipality_code"], p["municipality"], p["address_street"], p["address_number"],
          p["address_district"], p["address_zip"]});
}

}  // namespace velmora::nfe55_testing
