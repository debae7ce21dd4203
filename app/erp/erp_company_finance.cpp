// ErpBridgeProduction: the linked company's record and the finance routes used by the
// fiscal settings (the read-only finance snapshot and the payment-method mapping).
#include <cctype>

#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/common/app_error.h"
#include "app/erp/erp_bridge_production.h"
#include "app/store/local_store.h"

namespace velmora {

namespace {

bool isList(const Json& j, const char* key) { return j.is_object() && j.contains(key) && j[key].is_array(); }

}  // namespace

Json ErpBridgeProduction::linkedCompanyFiscalData() {
  const auto link = linkInfo();
  if (!link) throwState("Vincule primeiro a empresa e o terminal ao ERP.");
  status();
  const std::string tenant = jsonText((*link)["tenant"]);
  Json answer = _request("GET", "/api/collections/empresas/records/" + percentEncode(tenant));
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
  const std::string erpDigits = digits(document);
  const auto local = _store.database().queryOne("SELECT cnpj FROM company LIMIT 1");
  const std::string localDigits = local ? digits((*local)["cnpj"]) : std::string();
  if (erpDigits.size() != 14 || erpDigits != localDigits)
    throwState("CNPJ do ERP difere do emitente local; importação bloqueada.");
  return answer;
}

Json ErpBridgeProduction::financeSnapshot() {
  const auto link = linkInfo();
  if (!link) throwState("Vincule o ERP para acessar o Financeiro.");
  status();
  const std::string tenant = jsonText((*link)["tenant"]);
  const std::string terminal = jsonText((*link)["terminal"]);
  RequestOptions options;
  options.query = std::map<std::string, std::string>{{"empresa", tenant}, {"terminal", terminal}};
  return verifyFinanceSnapshot(_request("GET", std::string(kApiBase) + "/financeiro", options), tenant, terminal);
}

Json ErpBridgeProduction::verifyFinanceSnapshot(const Json& answer, const std::string& tenant,
                                                const std::string& terminal) {
  if (jsonTextEquals(answer, "contract", "velmora-pdv-financeiro-read/v1") && jsonTextEquals(answer, "company", tenant) &&
      jsonTextEquals(answer, "terminal", terminal) && jsonIsTrue(answer, "read_only") && isList(answer, "accounts") &&
      isList(answer, "payable") && isList(answer, "receivable"))
    return answer;
  throwState("Resposta financeira fora do escopo ERP.");
}

void ErpBridgeProduction::mapPaymentMethod(const std::string& accountId, const std::string& methodKey,
                                           const std::string& operatorId) {
  _store.requirePermission(operatorId, "settings.manage");
  const auto link = linkInfo();
  if (!link) throwState("Vincule o PDV ao ERP.");
  status();
  const std::string tenant = jsonText((*link)["tenant"]);
  const std::string terminal = jsonText((*link)["terminal"]);
  RequestOptions options;
  options.payload = Json{{"company", tenant}, {"terminal", terminal}, {"method", methodKey}, {"account_id", accountId}};
  const Json answer = _request("POST", std::string(kApiBase) + "/pagamentos/vincular", options);
  if (!(jsonTextEquals(answer, "contract", "pdv-payment-mapping/v1") && jsonTextEquals(answer, "company", tenant) &&
        jsonTextEquals(answer, "terminal", terminal) && jsonTextEquals(answer, "method", methodKey) &&
        jsonTextEquals(answer, "account_id", accountId) && jsonIsTrue(answer, "ok")))
    throwState("ERP não confirmou a conta de recebimento.");
}

}  // namespace velmora
