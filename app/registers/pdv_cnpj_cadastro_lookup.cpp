/*
 * Looks up a company in a public CNPJ registry and turns the answer into a flat object of trimmed
 * texts. `fetch` first checks the digits locally and then makes one bounded GET. It checks the
 * reply and maps the object through `fromResponse`. When the municipality code is still empty, it
 * may make a second request to the IBGE municipality service. The constructor only stores the
 * client factory and the two base addresses, so one instance can serve any number of fetches.
 */
#include "app/registers/pdv_cnpj_cadastro_lookup.h"

#include <utility>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/text.h"
#include "app/platform/http_client.h"
#include "app/registers/pdv_public_lookups.h"
#include "contract/cnpj_cpf.h"

namespace velmora {

namespace {

// A missing or null key comes back as an empty string, and a number comes back as its digits
// (numero 12 becomes "12").
std::string trimmedField(const Json& answer, const char* key) { return text::trim(jsonFieldText(answer, key)); }

// Only a full code counts here, so a six-digit value such as "350950" fails.
bool sevenDigits(const std::string& code) { return code.size() == 7 && text::isAllDigits(code); }

}  // namespace

PdvCnpjCadastroLookup::PdvCnpjCadastroLookup(const platform::HttpClientFactory& http, std::string cnpjBaseUrl,
                                             std::string ibgeBaseUrl)
    : _http(http), _cnpjBase(std::move(cnpjBaseUrl)), _ibgeBase(std::move(ibgeBaseUrl)) {}

bool PdvCnpjCadastroLookup::validCnpj(const std::string& value) {
  return contract::isValidCnpj(text::digitsOnly(value));
}

Json PdvCnpjCadastroLookup::fetch(const std::string& cnpj) const {
  const std::string digits = text::digitsOnly(cnpj);
  // The check comes before the request, so an invalid CNPJ never reaches the network.
  if (!validCnpj(digits)) throwInput("CNPJ invalido. Confira os 14 digitos.");
  const PublicLookupReply reply = publicLookupGet(
      _http, {.connect = kTimeout, .head = kTimeout, .bodyGap = kTimeout, .maxBytes = 1u << 20, .total = kTimeout},
      _cnpjBase + "/api/cnpj/v1/" + digits, {{"Accept", "application/json"}});
  if (reply.status != 200)
    throwState("Consulta indisponivel (HTTP " + std::to_string(reply.status) + "). Preencha manualmente.");
  if (!reply.json.is_object()) throwState("Resposta CNPJ inesperada.");
  const std::string answered = text::digitsOnly(jsonFieldText(reply.json, "cnpj"));
  // The echo is compared only when the registry sent one, and by digits, so "11.222.333/0001-81"
  // matches the typed 14 digits while an absent cnpj is accepted.
  if (!answered.empty() && answered != digits) throwState("CNPJ consultado diferente do informado.");

  Json result = fromResponse(reply.json);
  if (result["name"].get_ref<const std::string&>().empty()) throwState("Consulta sem razao social.");
  const std::string uf = result["uf"].get<std::string>();
  const std::string cidade = result["cidade"].get<std::string>();
  // This runs only when no usable code came back. For example, "350950" was cleared by
  // fromResponse, and with uf "SP" and cidade "Campinas" the service is asked. A missing or
  // malformed answer leaves "ibge" empty rather than failing the fetch.
  if (result["ibge"].get_ref<const std::string&>().empty() && uf.size() == 2 && !cidade.empty()) {
    const auto code = PdvIbgeMunicipalityService::find(_http, _ibgeBase, uf, cidade);
    if (code && sevenDigits(*code)) result["ibge"] = *code;
  }
  return result;
}

Json PdvCnpjCadastroLookup::fromResponse(const Json& answer) {
  std::string name = trimmedField(answer, "razao_social");
  if (name.empty()) name = trimmedField(answer, "nome_fantasia");
  std::string ibge = trimmedField(answer, "codigo_municipio_ibge");
  // A code that is not exactly seven digits is dropped here so that fetch will look it up instead.
  if (!sevenDigits(ibge)) ibge.clear();
  std::string phone = trimmedField(answer, "ddd_telefone_1");
  // The second phone key is read only when the first is empty or missing.
  if (phone.empty()) phone = trimmedField(answer, "ddd_telefone1");

  Json result = Json::object();
  result["name"] = std::move(name);
  result["logradouro"] = trimmedField(answer, "logradouro");
  result["numero"] = trimmedField(answer, "numero");
  result["complemento"] = trimmedField(answer, "complemento");
  result["bairro"] = trimmedField(answer, "bairro");
  result["cidade"] = trimmedField(answer, "municipio");
  result["uf"] = text::toUpper(trimmedField(answer, "uf"));
  result["cep"] = text::digitsOnly(trimmedField(answer, "cep"));
  result["ibge"] = std::move(ibge);
  result["phone"] = std::move(phone);
  result["email"] = trimmedField(answer, "email");
  return result;
}

}  // namespace velmora
