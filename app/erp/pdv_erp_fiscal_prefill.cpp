/*
 * Builds the issuer prefill map from an ERP company record. For each field, fromCompany asks
 * _first with a list of alternative key names. It looks at the record's top level first and, only
 * when that gives nothing, inside its endereco object. crt, the municipality code and the zip are
 * then kept only when they pass their format checks.
 */
#include "app/erp/pdv_erp_fiscal_prefill.h"

#include <regex>

#include "app/common/text.h"

namespace velmora {

std::string PdvErpFiscalPrefill::_first(const Json& map, const std::vector<std::string>& keys) {
  // Anything but an object, including null or an array, gives an empty text.
  if (!map.is_object()) return std::string();
  for (const std::string& key : keys) {
    auto it = map.find(key);
    if (it == map.end()) continue;
    // Blank texts, null, booleans, arrays and objects fall through to the next key.
    if (it->is_string()) {
      std::string value = text::trim(it->get<std::string>());
      if (!value.empty()) return value;
    } else if (it->is_number_integer() || it->is_number_unsigned()) {
      return it->dump();
    } else if (it->is_number_float()) {
      // A whole-valued double keeps a ".0": 3304557.0 gives "3304557.0", which then fails the
      // seven-digit check. Other floats use the JSON dump.
      const double d = it->get<double>();
      if (d == static_cast<double>(static_cast<long long>(d))) return std::to_string(static_cast<long long>(d)) + ".0";
      return it->dump();
    }
  }
  return std::string();
}

Json PdvErpFiscalPrefill::fromCompany(const Json& company) {
  // A static empty object, so the reference below binds to a live object when endereco is missing
  // or not an object.
  static const Json empty = Json::object();
  const Json& address = company.is_object() && company.contains("endereco") && company["endereco"].is_object()
                            ? company["endereco"]
                            : empty;
  auto first = [&](const std::vector<std::string>& keys) {
    std::string value = _first(company, keys);
    // The whole key list is tried on the top level before the address, so any top-level alias
    // beats every address alias.
    return value.empty() ? _first(address, keys) : value;
  };
  Json map = Json::object();
  map["ie"] = first({"inscricao_estadual", "ie", "inscricaoEstadual"});
  const std::string crt = first({"crt", "regime_tributario", "regimeTributario"});
  // The first value found decides: a top-level crt of 3 yields "" even when regime_tributario
  // holds "1".
  map["crt"] = crt == "1" || crt == "4" ? crt : "";
  const std::string code =
      first({"codigo_municipio_ibge", "municipio_codigo", "codigo_municipio", "cMun", "ibge", "cod_municipio",
             "codigo_ibge_municipio", "ibge_municipio", "codigoIBGE", "codigoMunicipioIBGE", "municipio_ibge"});
  map["municipality_code"] = std::regex_match(code, std::regex("^[0-9]{7}$")) ? code : "";
  map["municipality"] = first({"municipio", "cidade", "nome_municipio", "xMun"});
  map["address_street"] = first({"logradouro", "endereco_logradouro", "rua", "address_street"});
  map["address_number"] = first({"numero", "numero_endereco", "endereco_numero", "address_number"});
  map["address_district"] = first({"bairro", "endereco_bairro", "address_district"});
  // Digits are kept before the length check: "01310-100" becomes "01310100", while "123" gives "".
  const std::string zip = text::digitsOnly(first({"cep", "endereco_cep", "address_zip"}));
  map["address_zip"] = zip.size() == 8 ? zip : "";
  return map;
}

}  // namespace velmora
