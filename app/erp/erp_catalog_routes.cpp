/*
 * Fetches the ERP's record of the linked company and returns it only when its id equals the tenant
 * and its document's digits equal the local company's CNPJ digits.
 */
#include "app/erp/erp_catalog_routes.h"

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/erp/erp_bridge_production.h"
#include "app/store/local_store.h"

namespace velmora {

Json ErpCatalogRoutes::linkedCompanyFiscalData() {
  const auto link = _erp.linkInfo();
  if (!link) throwState("Vincule primeiro a empresa e o terminal ao ERP.");
  _erp.status();
  const std::string tenant = jsonText((*link)["tenant"]);
  Json answer = _erp._request("GET", "/api/collections/empresas/records/" + ErpBridgeProduction::percentEncode(tenant));
  if (!answer.contains("id") || jsonText(answer["id"]) != tenant)
    throwState("Cadastro retornado não corresponde à empresa vinculada.");
  // The first of the three keys that holds a value: a null `cnpj` beside the document
  // under `cpf_cnpj` does not hide it.
  Json document;
  for (const char* key : {"cnpj", "cpf_cnpj", "documento"}) {
    auto it = answer.find(key);
    if (it != answer.end() && !it->is_null()) {
      document = *it;
      break;
    }
  }
  const std::string erpDigits = ErpBridgeProduction::digits(document);
  const auto local = _erp.store().database().queryOne("SELECT cnpj FROM company LIMIT 1");
  // A missing local company row gives an empty string, which never matches.
  const std::string localDigits = local ? ErpBridgeProduction::digits((*local)["cnpj"]) : std::string();
  // For example, "11.222.333/0001-81" gives 14 digits and passes if the local cnpj has the same
  // digits. 13 digits, or no non-null document key, refuses.
  if (erpDigits.size() != 14 || erpDigits != localDigits)
    throwState("CNPJ do ERP difere do emitente local; importação bloqueada.");
  return answer;
}

}  // namespace velmora
