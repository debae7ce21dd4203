/*
 * Resolves the base address of each public registry service from preferences and runs single GET
 * lookups against those services. publicLookupGet sends one request on a new client and keeps the
 * body as JSON only for a 200 whose body is valid UTF-8 and parses. PdvCepLookup::find and
 * PdvIbgeMunicipalityService::find both call it, turn any thrown exception into nothing, and then
 * check the shape of the answer themselves. The municipality lookup compares names only after
 * _name has normalised both the wanted name and each entry's nome.
 */
#include "app/registers/pdv_public_lookups.h"

#include <array>

#include "app/common/json.h"
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/platform/http_client.h"
#include "app/platform/preferences.h"

namespace velmora {

namespace {

std::string setting(const platform::Preferences& preferences, const char* key, const char* fallback) {
  std::string value = text::trim(preferences.getString(key).value_or(""));
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value.empty() ? std::string(fallback) : value;
}

}  // namespace

std::string PdvPublicLookupAddresses::ibge(const platform::Preferences& preferences) {
  return setting(preferences, kIbgeKey, kIbgeDefault);
}
std::string PdvPublicLookupAddresses::cnpj(const platform::Preferences& preferences) {
  return setting(preferences, kCnpjKey, kCnpjDefault);
}
std::string PdvPublicLookupAddresses::nfcePortal(const platform::Preferences& preferences) {
  return setting(preferences, kNfcePortalKey, kNfcePortalDefault);
}
std::string PdvPublicLookupAddresses::cep(const platform::Preferences& preferences) {
  return setting(preferences, kCepKey, kCepDefault);
}

PublicLookupReply publicLookupGet(const platform::HttpClientFactory& http, const platform::HttpLimits& limits,
                                  const std::string& url,
                                  const std::vector<std::pair<std::string, std::string>>& headers) {
  // A client is built for each call with the caller's limits and is never reused between lookups.
  auto client = http.make(limits);
  platform::HttpRequest request{.url = url};
  request.headers = headers;
  const platform::HttpResponse response = client->send(request);
  PublicLookupReply reply;
  reply.status = response.status;
  // Any status other than 200, or a body that is not valid UTF-8, leaves json at its default. The
  // status is still returned, so callers can tell a 404 from a 500.
  if (response.status != 200 || !text::isValidUtf8(response.body)) return reply;
  Json value = parsePeerJson(response.body);
  // A parse failure yields a discarded value, which is dropped so that json keeps its default.
  if (!value.is_discarded()) reply.json = std::move(value);
  return reply;
}

std::optional<Json> PdvCepLookup::find(const platform::HttpClientFactory& http, const std::string& baseUrl,
                                       const std::string& cepDigits) {
  // This check runs before any request, so "01310-100" (nine characters) never reaches the
  // network.
  if (cepDigits.size() != 8 || !text::isAllDigits(cepDigits)) return std::nullopt;
  PublicLookupReply reply;
  try {
    // The body is capped at 1 MiB (1u << 20 bytes), and every phase of the exchange, as well as
    // the whole exchange, is bounded by the same 10 s.
    reply = publicLookupGet(
        http, {.connect = kTimeout, .head = kTimeout, .bodyGap = kTimeout, .maxBytes = 1u << 20, .total = kTimeout},
        baseUrl + "/ws/" + cepDigits + "/json/");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const Json& answer = reply.json;
  if (reply.status != 200 || !answer.is_object()) return std::nullopt;
  // The service's "not found" flag can arrive either as the boolean true or as the text "true",
  // and both forms are rejected.
  if (jsonIsTrue(answer, "erro") || jsonTextEquals(answer, "erro", "true")) return std::nullopt;
  // Only digits are compared, so an answer cep of "01310-100" matches "01310100". An answer about
  // another CEP gives nothing.
  if (text::digitsOnly(jsonFieldText(answer, "cep")) != cepDigits) return std::nullopt;
  // Each pair is (output key, answer field); only cidade is renamed. The result keeps this
  // insertion order, which the tests check through dump().
  static const std::pair<const char*, const char*> fields[] = {
      {"logradouro", "logradouro"}, {"bairro", "bairro"}, {"cidade", "localidade"}, {"uf", "uf"}, {"ibge", "ibge"}};
  Json result = Json::object();
  for (const auto& [key, field] : fields) {
    std::string value = text::trim(jsonFieldText(answer, field));
    // Blank fields are dropped. A numeric ibge comes out as text, as the test's 3550308 →
    // "3550308" shows.
    if (!value.empty()) result[key] = std::move(value);
  }
  return result;
}

bool PdvIbgeMunicipalityService::knownState(const std::string& uf) {
  static const std::array<const char*, 27> states = {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO",
                                                     "MA", "MT", "MS", "MG", "PA", "PB", "PR", "PE", "PI",
                                                     "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};
  // The comparison is exact and case-sensitive, so find upper-cases and trims the code first.
  for (const char* s : states)
    if (uf == s) return true;
  return false;
}

std::string PdvIbgeMunicipalityService::_name(const std::string& name) {
  // Upper case without accents, then letters and digits kept and every run of anything
  // else (blanks, punctuation, other characters, invalid bytes) made one blank.
  std::string plain;
  for (const char c : text::plainLetters(text::toUpper(name))) {
    // A blank is added only after a kept character, so leading separators vanish and runs
    // collapse. For example, "Embu-Guaçu" becomes "EMBU GUACU".
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      plain += c;
    else if (!plain.empty() && plain.back() != ' ')
      plain += ' ';
  }
  // Removes the single blank a trailing separator run may leave behind.
  if (!plain.empty() && plain.back() == ' ') plain.pop_back();
  return plain;
}

std::optional<std::string> PdvIbgeMunicipalityService::find(const platform::HttpClientFactory& http,
                                                            const std::string& baseUrl, const std::string& uf,
                                                            const std::string& name) {
  // For example, " sp " becomes "SP".
  const std::string state = text::toUpper(text::trim(uf));
  const std::string wanted = _name(name);
  // No request is made for an unknown state or for a name that normalises to "".
  if (!knownState(state) || wanted.empty()) return std::nullopt;
  try {
    const PublicLookupReply reply = publicLookupGet(
        http, {.connect = kTimeout, .head = kTimeout, .bodyGap = kTimeout, .maxBytes = 8u << 20, .total = kTimeout},
        baseUrl + "/api/v1/localidades/estados/" + state + "/municipios");
    const Json& list = reply.json;
    if (reply.status != 200 || !list.is_array()) return std::nullopt;
    std::optional<std::string> found;
    int matches = 0;
    for (const Json& entry : list) {
      // Non-object entries, such as a bare string, are skipped rather than failing the lookup.
      if (!entry.is_object()) continue;
      auto nome = entry.find("nome");
      if (nome == entry.end() || !nome->is_string() || _name(nome->get<std::string>()) != wanted) continue;
      // Every normalised match counts, so two entries that differ only in case make the name
      // ambiguous.
      ++matches;
      auto id = entry.find("id");
      std::string code;
      if (id != entry.end())
        code = id->is_string() ? id->get<std::string>() : id->is_number_integer() ? id->dump() : "";
      found = code;
    }
    // found is dereferenced only after matches == 1 has been checked, which guarantees that it
    // holds a value. An id that is not exactly seven digits, such as 35000, is rejected.
    if (matches != 1 || found->size() != 7 || !text::isAllDigits(*found)) return std::nullopt;
    return found;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace velmora
