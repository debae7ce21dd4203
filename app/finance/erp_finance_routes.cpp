/*
 * Fetches the ERP's read-only finance snapshot and links a till payment method to an ERP receiving
 * account. Both take tenant and terminal from the ERP link and call `status()` on the bridge. Each
 * then sends a request scoped to that tenant and terminal through `_erp._request`. An answer is
 * accepted only when it echoes that scope and its contract; otherwise `throwState` raises a state
 * error. `mapPaymentMethod` checks the operator's `settings.manage` permission before it reads the
 * link.
 */
#include "app/finance/erp_finance_routes.h"

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/erp/erp_bridge_production.h"
#include "app/store/local_store.h"

namespace velmora {

namespace {

// True only for an object holding `key` with an array value; a missing key, null, object or text
// such as "[]" gives false.
bool isList(const Json& j, const char* key) { return j.is_object() && j.contains(key) && j[key].is_array(); }

}  // namespace

Json ErpFinanceRoutes::financeSnapshot() {
  const auto link = _erp.linkInfo();
  // Without a link nothing is requested.
  if (!link) throwState("Vincule o ERP para acessar o Financeiro.");
  _erp.status();
  const std::string tenant = jsonText((*link)["tenant"]);
  const std::string terminal = jsonText((*link)["terminal"]);
  ErpRequestOptions options;
  // The link's tenant goes out as `empresa` and its terminal as `terminal`.
  options.query = std::map<std::string, std::string>{{"empresa", tenant}, {"terminal", terminal}};
  return verifyFinanceSnapshot(
      _erp._request("GET", std::string(ErpBridgeProduction::kApiBase) + "/financeiro", options), tenant, terminal);
}

Json ErpFinanceRoutes::verifyFinanceSnapshot(const Json& answer, const std::string& tenant,
                                             const std::string& terminal) {
  // All seven checks must hold: a `read_only` given as the text "true" fails `jsonIsTrue`, and any
  // list replaced by null or an object fails `isList`.
  if (jsonTextEquals(answer, "contract", "velmora-pdv-financeiro-read/v1") &&
      jsonTextEquals(answer, "company", tenant) && jsonTextEquals(answer, "terminal", terminal) &&
      jsonIsTrue(answer, "read_only") && isList(answer, "accounts") && isList(answer, "payable") &&
      isList(answer, "receivable"))
    return answer;
  throwState("Resposta financeira fora do escopo ERP.");
}

void ErpFinanceRoutes::mapPaymentMethod(const std::string& accountId, const std::string& methodKey,
                                        const std::string& operatorId) {
  // The permission is checked before the link, so an operator without it is refused even when the
  // till is unlinked, and nothing is posted.
  _erp.store().requirePermission(operatorId, "settings.manage");
  const auto link = _erp.linkInfo();
  if (!link) throwState("Vincule o PDV ao ERP.");
  _erp.status();
  const std::string tenant = jsonText((*link)["tenant"]);
  const std::string terminal = jsonText((*link)["terminal"]);
  ErpRequestOptions options;
  options.payload = Json{{"company", tenant}, {"terminal", terminal}, {"method", methodKey}, {"account_id", accountId}};
  const Json answer =
      _erp._request("POST", std::string(ErpBridgeProduction::kApiBase) + "/pagamentos/vincular", options);
  // The answer must echo every field that was sent, plus the contract and `ok` true. Any single
  // mismatch, such as `account_id` "c2", ends in the confirmation error.
  if (!(jsonTextEquals(answer, "contract", "pdv-payment-mapping/v1") && jsonTextEquals(answer, "company", tenant) &&
        jsonTextEquals(answer, "terminal", terminal) && jsonTextEquals(answer, "method", methodKey) &&
        jsonTextEquals(answer, "account_id", accountId) && jsonIsTrue(answer, "ok")))
    throwState("ERP não confirmou a conta de recebimento.");
}

}  // namespace velmora
