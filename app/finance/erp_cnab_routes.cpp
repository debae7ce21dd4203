// ErpFinanceRoutes: the bank-account and CNAB routes of the finance screens. Each
// checks its arguments, reads the link, asks for the gateway status and sends the link's
// scope; none stores anything or retries.
#include <regex>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/erp/erp_bridge_production.h"
#include "app/finance/erp_finance_routes.h"

namespace velmora {

namespace {

// The link's {tenant, terminal} as texts, after the gateway status; `unlinked` without a
// link.
std::pair<std::string, std::string> cnabRouteScope(ErpBridgeProduction& erp, const char* unlinked) {
  // The link is read before the status call, so an unlinked terminal makes no request at all.
  const auto link = erp.linkInfo();
  if (!link) throwState(unlinked);
  // The status request always precedes the route's own request; the tests see it as the first
  // journal path.
  erp.status();
  return {jsonText((*link)["tenant"]), jsonText((*link)["terminal"])};
}

// Only the GET routes use this query form. The POST routes carry the scope in their bodies
// instead.
std::map<std::string, std::string> cnabRouteQuery(const std::pair<std::string, std::string>& scope) {
  return {{"empresa", scope.first}, {"terminal", scope.second}};
}

}  // namespace

Json ErpFinanceRoutes::createFinanceBankAccount(const Json& account, const std::string& localAccountId) {
  // Thirty-six hex digits or hyphens in any case; the positions of the hyphens are not checked.
  // This runs before the link check, so a bad id fails even while unlinked.
  static const std::regex localIdPattern("^[0-9a-f-]{36}$", std::regex::icase);
  if (!std::regex_match(localAccountId, localIdPattern)) throwInput("Identificação da conta inválida.");
  const auto [tenant, terminal] = cnabRouteScope(_erp, "Vincule o PDV ao ERP.");
  // The tests show that a missing key, the text "false", 0 or a non-object account are all
  // refused, and only a boolean false passes. This check comes after the status call.
  if (!jsonIsFalse(account, "boleto_homologado") || account.contains("empresa") || account.contains("terminal"))
    throwState("Não é permitido homologar carteiras pelo PDV.");
  ErpRequestOptions options;
  // This payload uses the keys company and terminal, while the CNAB actions use empresa and
  // terminal.
  options.payload =
      Json{{"company", tenant}, {"terminal", terminal}, {"local_id", localAccountId}, {"account", account}};
  Json answer = _erp._request("POST", std::string(ErpBridgeProduction::kApiBase) + "/financeiro/contas", options);
  // The answer must echo the contract, company, terminal and local_id, carry a text account_id,
  // and report both homologado and bank_registered as false. Anything else is refused.
  if (!jsonTextEquals(answer, "contract", "velmora-pdv-finance-account-create/v1") ||
      !jsonTextEquals(answer, "company", tenant) || !jsonTextEquals(answer, "terminal", terminal) ||
      !jsonTextEquals(answer, "local_id", localAccountId) || !answer.contains("account_id") ||
      !answer["account_id"].is_string() || !jsonIsFalse(answer, "homologado") ||
      !jsonIsFalse(answer, "bank_registered"))
    throwState("ERP não confirmou o cadastro da conta e carteira CNAB.");
  return answer;
}

Json ErpFinanceRoutes::cnabSnapshot() {
  const auto scope = cnabRouteScope(_erp, "Vincule o PDV ao ERP para consultar o Financeiro.");
  ErpRequestOptions options;
  options.query = cnabRouteQuery(scope);
  Json answer = _erp._request("GET", std::string(ErpBridgeProduction::kApiBase) + "/cnab", options);
  // The snapshot must echo the linked company and terminal and name the expected contract.
  if (!jsonTextEquals(answer, "company", scope.first) || !jsonTextEquals(answer, "terminal", scope.second) ||
      !jsonTextEquals(answer, "contract", "velmora-pdv-cnab/v1"))
    throwState("Resposta CNAB fora da empresa vinculada.");
  return answer;
}

Json ErpFinanceRoutes::cnabAction(const std::string& action, const Json& body) {
  // The action is checked before the link, and the match is exact and case-sensitive. So
  // "PREPARAR" or "remessa/../baixar" never reaches the URL built below.
  if (action != "preparar" && action != "remessa" && action != "retorno" && action != "baixar")
    throwArgument("Ação financeira não autorizada.");
  const auto [tenant, terminal] = cnabRouteScope(_erp, "Vincule o PDV ao ERP.");
  if (!body.is_object()) throwArgument("Dados da ação financeira inválidos.");
  // Scope keys from the caller are refused rather than overwritten, and only after the status
  // call.
  if (body.contains("empresa") || body.contains("terminal")) throwArgument("Escopo financeiro não pode ser alterado.");
  Json sent = body;
  sent["empresa"] = tenant;
  sent["terminal"] = terminal;
  ErpRequestOptions options;
  options.payload = std::move(sent);
  // Unlike the other routes, this answer is returned unchecked, whatever company it names.
  return _erp._request("POST", std::string(ErpBridgeProduction::kApiBase) + "/cnab/" + action, options);
}

Json ErpFinanceRoutes::cnabRemittance(const std::string& remittanceId) {
  // Eight to sixty-four letters, digits, underscores or hyphens, checked before the link. A bad id
  // makes no request, and dots or slashes cannot enter the path.
  static const std::regex idPattern("^[A-Za-z0-9_-]{8,64}$");
  if (!std::regex_match(remittanceId, idPattern)) throwInput("Remessa CNAB inválida.");
  const auto scope = cnabRouteScope(_erp, "Vincule o terminal ao ERP.");
  ErpRequestOptions options;
  options.query = cnabRouteQuery(scope);
  Json answer =
      _erp._request("GET", std::string(ErpBridgeProduction::kApiBase) + "/cnab/remessa/" + remittanceId, options);
  // Only the echoed id and the text types of conteudo and arquivo_nome are checked. The file name
  // is passed on as received.
  if (!jsonTextEquals(answer, "id", remittanceId) || !answer.contains("conteudo") || !answer["conteudo"].is_string() ||
      !answer.contains("arquivo_nome") || !answer["arquivo_nome"].is_string())
    throwState("Arquivo CNAB retornado incompleto.");
  return answer;
}

}  // namespace velmora
