/*
 * Reads the company's multi-till views from the ERP through the linked bridge: sharedSales pages
 * through the sales shared by the company's tills, and monitorSnapshot fetches the per-till
 * monitor. Each checks the multicaixa mode and the stored link, sends one GET under
 * ErpBridgeProduction::kApiBase scoped by the link's tenant, and refuses any answer that does not
 * echo that scope or is not read-only with the expected lists.
 */
#include "app/erp/erp_multicaixa_routes.h"

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/erp/erp_bridge_production.h"
#include "app/platform/pdv_integration_modes.h"

namespace velmora {

namespace {

// True only when `key` holds an array; a missing key, null or an object fails.
bool multicaixaRouteList(const Json& answer, const char* key) {
  return answer.is_object() && answer.contains(key) && answer[key].is_array();
}

void requireMulticaixa(const PdvIntegrationModes& modes) {
  if (!modes.current().multicaixa) throwState("Multicaixa nao foi habilitado neste terminal.");
}

}  // namespace

Json ErpMulticaixaRoutes::sharedSales(int page) {
  requireMulticaixa(_erp.modes());
  // Checked before the link and before any request, so an out-of-range page never reaches the ERP.
  if (page < 1 || page > 200) throwArgument("Pagina invalida.");
  const auto link = _erp.linkInfo();
  if (!link) throwState("Vincule este terminal ao ERP.");
  // The gateway status goes first; its failure ends the call before the page is asked for.
  _erp.status();
  const std::string tenant = jsonText((*link)["tenant"]);
  const std::string terminal = jsonText((*link)["terminal"]);
  ErpRequestOptions options;
  options.query = std::map<std::string, std::string>{
      {"empresa", tenant}, {"terminal", terminal}, {"page", std::to_string(page)}};
  Json answer = _erp._request("GET", std::string(ErpBridgeProduction::kApiBase) + "/vendas-compartilhadas", options);
  if (!jsonTextEquals(answer, "company", tenant) || !jsonTextEquals(answer, "terminal", terminal) ||
      !jsonIsTrue(answer, "read_only") || !multicaixaRouteList(answer, "items"))
    throwState("Historico compartilhado nao corresponde a empresa.");
  return answer;
}

Json ErpMulticaixaRoutes::monitorSnapshot() {
  requireMulticaixa(_erp.modes());
  const auto link = _erp.linkInfo();
  if (!link) throwState("Vincule a empresa ao ERP primeiro.");
  const std::string tenant = jsonText((*link)["tenant"]);
  ErpRequestOptions options;
  options.query = std::map<std::string, std::string>{{"empresa", tenant}};
  Json answer = _erp._request("GET", std::string(ErpBridgeProduction::kApiBase) + "/monitor", options);
  if (!jsonTextEquals(answer, "company_id", tenant) || !jsonIsTrue(answer, "read_only") ||
      !multicaixaRouteList(answer, "sales") || !multicaixaRouteList(answer, "terminals"))
    throwState("Monitor ERP retornou empresa ou contrato incorreto.");
  return answer;
}

}  // namespace velmora
