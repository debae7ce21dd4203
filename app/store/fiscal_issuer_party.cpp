/*
 * Fills a contract::NFeParty from the given CNPJ plus text fields read with jsonFieldText: the
 * name and state come from the company JSON, and the IE, CRT and address come from the profile
 * JSON. No other party fields are set.
 */
#include "app/store/fiscal_issuer_party.h"

#include "app/common/json_fields.h"

namespace velmora {

contract::NFeParty fiscalIssuerParty(const std::string& cnpj, const Json& company, const Json& profile) {
  contract::NFeParty p;
  p.cnpj = cnpj;
  p.nome = jsonFieldText(company, "name");
  p.inscricao_estadual = jsonFieldText(profile, "ie");
  p.crt = jsonFieldText(profile, "crt");
  p.endereco.uf = jsonFieldText(company, "uf");
  p.endereco.codigo_ibge = jsonFieldText(profile, "municipality_code");
  p.endereco.cidade = jsonFieldText(profile, "municipality");
  p.endereco.logradouro = jsonFieldText(profile, "address_street");
  p.endereco.numero = jsonFieldText(profile, "address_number");
  p.endereco.bairro = jsonFieldText(profile, "address_district");
  p.endereco.cep = jsonFieldText(profile, "address_zip");
  return p;
}

}  // namespace velmora
