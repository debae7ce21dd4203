/*
 * Client side of the ERP's shared fiscal XML routes. Each method takes tenant and terminal from
 * the bridge's current link, sends them as the empresa and terminal query parameters through the
 * bridge's _request, and throws unless the answer passes two checks. The answer must name the same
 * company with read_only true and fiscal_write false, and it must carry the fields the caller
 * reads. Access keys are checked locally before the request is built, so a malformed key never
 * reaches the ERP.
 */
#include "app/erp/erp_fiscal_xml_routes.h"

#include <algorithm>

#include "app/common/app_error.h"
#include "app/common/peer_json.h"
#include "app/erp/erp_bridge_production.h"

namespace velmora {

namespace {
// Every route is appended to the production bridge's API base.
std::string xmlRoute(const std::string& route) { return std::string(ErpBridgeProduction::kApiBase) + route; }
// Exactly 44 ASCII digits; nothing is trimmed or normalised first.
bool accessKeyDigits(const std::string& key) {
  return key.size() == 44 && std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// The link's {tenant, terminal} as texts, or "Vinculo ERP necessario.".
std::pair<std::string, std::string> sharedScope(const std::optional<Json>& link) {
  if (!link) throwState("Vinculo ERP necessario.");
  // Non-text values are turned into their JSON text, so terminal 7 becomes "7". A missing field
  // becomes an empty text.
  auto asText = [](const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
  return {asText(link->value("tenant", Json(""))), asText(link->value("terminal", Json("")))};
}
// All three conditions must hold. For example, the tests refuse an answer with company 1,
// fiscal_write true or read_only null.
bool readOnlyOf(const Json& answer, const std::string& tenant) {
  return jsonTextEquals(answer, "company", tenant) && jsonIsTrue(answer, "read_only") &&
         jsonIsFalse(answer, "fiscal_write");
}
}  // namespace

// The dates go through unchanged. Only the answer's scope and an items array are checked here.
Json ErpFiscalXmlRoutes::sharedFiscalXmls(const std::string& endDate, int page, const std::string& startDate) {
  const auto [tenant, terminal] = sharedScope(_erp.linkInfo());
  ErpRequestOptions options;
  options.query = std::map<std::string, std::string>{{"empresa", tenant},
                                                     {"terminal", terminal},
                                                     {"page", std::to_string(page)},
                                                     {"inicio", startDate},
                                                     {"fim", endDate}};
  Json answer = _erp._request("GET", xmlRoute("/xmls"), options);
  if (!readOnlyOf(answer, tenant) || !answer.contains("items") || !answer["items"].is_array())
    throwState("Listagem XML de empresa nao autorizada.");
  return answer;
}

Json ErpFiscalXmlRoutes::sendSharedFiscalXmls(const Json& documents) {
  const auto [tenant, terminal] = sharedScope(_erp.linkInfo());
  ErpRequestOptions options;
  options.query = std::map<std::string, std::string>{{"empresa", tenant}, {"terminal", terminal}};
  // The payload repeats company and terminal. The answer must echo this terminal as well as pass
  // the read-only check.
  options.payload = Json{{"company", tenant}, {"terminal", terminal}, {"documents", documents}};
  Json answer = _erp._request("POST", xmlRoute("/xmls"), options);
  if (!readOnlyOf(answer, tenant) || !jsonTextEquals(answer, "terminal", terminal))
    throwState("Confirmacao fiscal nao corresponde ao terminal.");
  return answer;
}

Json ErpFiscalXmlRoutes::sharedFiscalDocument(const std::string& accessKey) {
  const auto [tenant, terminal] = sharedScope(_erp.linkInfo());
  // The link is read before the key check, so an unlinked till gets "Vinculo ERP necessario." even
  // for a malformed key.
  if (!accessKeyDigits(accessKey)) throwInput("Chave de acesso fiscal invalida.");
  ErpRequestOptions options;
  options.query = std::map<std::string, std::string>{{"empresa", tenant}, {"terminal", terminal}, {"chave", accessKey}};
  Json answer = _erp._request("GET", xmlRoute("/xmls/documento"), options);
  // The answer must be for the very key requested and carry the XML as text. Its hash is not
  // compared here.
  if (!readOnlyOf(answer, tenant) || !jsonTextEquals(answer, "access_key", accessKey) || !answer.contains("xml") ||
      !answer["xml"].is_string())
    throwState("XML fiscal retornado fora do escopo da empresa.");
  return answer;
}

Json ErpFiscalXmlRoutes::sharedFiscalDocuments(const std::vector<std::string>& accessKeys) {
  const auto [tenant, terminal] = sharedScope(_erp.linkInfo());
  // Example: an empty list, 31 keys, or one 43-digit key is refused before any request. Repeated
  // keys are accepted.
  if (accessKeys.empty() || accessKeys.size() > 30 ||
      !std::all_of(accessKeys.begin(), accessKeys.end(), accessKeyDigits))
    throwInput("Lote de chaves fiscais invalido.");
  std::string joined;
  // All keys go comma-separated in one chaves parameter, e.g. "k1,k2".
  for (const auto& key : accessKeys) joined += (joined.empty() ? "" : ",") + key;
  ErpRequestOptions options;
  options.query = std::map<std::string, std::string>{{"empresa", tenant}, {"terminal", terminal}, {"chaves", joined}};
  Json answer = _erp._request("GET", xmlRoute("/xmls/lote"), options);
  if (!readOnlyOf(answer, tenant) || !answer.contains("documents") || !answer["documents"].is_array())
    throwState("Lote XML retornado fora do escopo da empresa.");
  return answer;
}

}  // namespace velmora
