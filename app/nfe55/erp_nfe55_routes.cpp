/*
 * Calls the ERP for a model-55 NF-e: first to read the billing titles of its instalments, then to
 * make sure the ERP holds the invoice. Each route reads the tenant and terminal from the stored
 * link, calls status(), posts a JSON payload through _request, and rejects any answer whose
 * contract or echoed fields differ from what was sent. The sync route asks the reconciliation
 * endpoint before and after the save, so a save is only posted when the ERP reports the key
 * absent. The save is accepted only when the second answer names the id the save returned.
 */
#include "app/nfe55/erp_nfe55_routes.h"

#include <regex>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/erp/erp_bridge_production.h"
#include "app/store/nfe55_ledger_record.h"

namespace velmora {

namespace {

// 44 decimal digits with "55" (the model) at characters 21 and 22.
bool nfe55RouteKey(const std::string& key) {
  // A key qualifies when it has 44 digits and characters 21 and 22 (offset 20) are "55". An NFC-e
  // key with "65" there, or a 43- or 45-character key, is refused.
  return key.size() == 44 && text::isAllDigits(key) && key.compare(20, 2, "55") == 0;
}

// The reconciliation: does the ERP hold the invoice of `key`? The checked answer.
Json nfe55Reconcile(ErpBridgeProduction& erp, const std::string& tenant, const std::string& terminal,
                    const std::string& key, const std::string& recipient) {
  ErpBridgeProduction::RequestOptions options;
  options.payload = Json{{"empresa", tenant}, {"terminal", terminal}, {"chave", key}, {"destinatario", recipient}};
  // The reconciliation endpoint sits under kApiBase, unlike the manual save posted later.
  Json answer = erp._request("POST", std::string(ErpBridgeProduction::kApiBase) + "/nfe55/sync-status", options);
  // Each echo must match what was sent, and `exists` must be a real JSON boolean: the string
  // "true" is refused.
  if (!jsonTextEquals(answer, "contract", "pdv-nfe55-sync/v1") || !jsonTextEquals(answer, "company", tenant) ||
      !jsonTextEquals(answer, "terminal", terminal) || !jsonTextEquals(answer, "chave", key) ||
      !answer.contains("exists") || !answer["exists"].is_boolean())
    throwState("Resposta de conciliação inválida.");
  return answer;
}

}  // namespace

Json ErpNfe55Routes::nfe55BillingTitles(const std::string& accessKey, const std::string& integration) {
  // The key is checked before the link is read, so a bad key fails as input without any request.
  if (!nfe55RouteKey(accessKey)) throwInput("Chave inválida.");
  const auto link = _erp.linkInfo();
  if (!link) throwState("Vincule o ERP.");
  // status() is called before the billing request; the tests see the status path first in the
  // fake's journal.
  _erp.status();
  const std::string tenant = jsonText((*link)["tenant"]);
  const std::string terminal = jsonText((*link)["terminal"]);
  ErpRequestOptions options;
  options.payload =
      Json{{"empresa", tenant}, {"terminal", terminal}, {"chave", accessKey}, {"integracao", integration}};
  Json answer = _erp._request("POST", std::string(ErpBridgeProduction::kApiBase) + "/nfe55/cobranca", options);
  // bank_registered must be present and false; both null and true are refused.
  if (!jsonTextEquals(answer, "contract", "pdv-nfe55-billing/v1") || !jsonTextEquals(answer, "company", tenant) ||
      !jsonTextEquals(answer, "terminal", terminal) || !jsonTextEquals(answer, "chave", accessKey) ||
      !jsonTextEquals(answer, "integracao", integration) || !jsonIsFalse(answer, "bank_registered"))
    throwState("Resposta de cobrança do ERP inválida.");
  return answer;
}

void ErpNfe55Routes::nfe55SyncLocalXml(const Json& record) {
  const auto link = _erp.linkInfo();
  if (!link) throwState("Vincule o ERP.");
  _erp.status();
  const std::string tenant = jsonText((*link)["tenant"]);
  const std::string terminal = jsonText((*link)["terminal"]);

  const std::string key = jsonFieldText(record, "chave_acesso");
  const std::string recipient = jsonFieldText(record, "destinatario_documento");
  // The recipient must be 11 or 14 digits. "123.456.789-09" fails the digit check, and a 12-digit
  // value fails the length check.
  if (!nfe55RouteKey(key) || (recipient.size() != 11 && recipient.size() != 14) || !text::isAllDigits(recipient))
    throwInput("Documento inválido.");

  // Asked before every save, so a repeat after an uncertain failure saves nothing the
  // ERP already holds.
  const Json before = nfe55Reconcile(_erp, tenant, terminal, key, recipient);
  // When the ERP already holds the key, the route returns after one reconciliation and saves
  // nothing.
  if (before["exists"].get<bool>()) return;
  // 8 to 64 letters, digits, underscores or hyphens. "cli_123" has 7 characters, and
  // "cli.00000001" has a dot, so both are refused before any save.
  static const std::regex clientPattern("^[A-Za-z0-9_-]{8,64}$");
  const std::string client = jsonFieldText(before, "cliente");
  if (!std::regex_match(client, clientPattern)) throwState("Cliente ERP não identificado.");

  // The save is a copy of the caller's record with the company and client added. The
  // duplicate-overwrite flag is forced to false whatever the record held.
  Json save = record;
  save["empresa"] = tenant;
  save["cliente"] = client;
  save["sobrescrever_duplicidade_xml"] = false;
  ErpRequestOptions options;
  options.payload = std::move(save);
  const Json saved = _erp._request("POST", "/api/gestao/nfe/manual/salvar", options);
  // `numero` is compared as a whole number of the same JSON kind, `serie` as text.
  const Json& number = jsonField(record, "numero");
  const Json& savedNumber = jsonField(saved, "numero");
  // Both values must be JSON integers and equal: a saved "15" does not match a record's 15.
  const bool sameNumber = jsonIsInteger(number) && jsonIsInteger(savedNumber) && savedNumber == number;
  // `serie` is compared as text, so a saved number 1 matches the record's "1". A missing or null
  // `serie` fails.
  const bool sameSeries = saved.is_object() && saved.contains("serie") && !saved["serie"].is_null() &&
                          jsonText(saved["serie"]) == jsonFieldText(record, "serie");
  if (!jsonTextEquals(saved, "status", storedWord(Nfe55LedgerState::Autorizada)) || !sameNumber || !sameSeries)
    throwState("Importação não confirmada. Confira o ERP antes de repetir.");

  const Json after = nfe55Reconcile(_erp, tenant, terminal, key, recipient);
  const Json& savedId = jsonField(saved, "id");
  // A save with a null or empty id can never be confirmed, even if the second reconciliation also
  // has a null `nota`.
  const bool named = !savedId.is_null() && !jsonText(savedId).empty() && jsonField(after, "nota") == savedId;
  if (!after["exists"].get<bool>() || !named) throwState("Conciliação fiscal não confirmada.");
}

}  // namespace velmora
