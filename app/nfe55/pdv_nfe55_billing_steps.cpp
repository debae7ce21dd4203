/*
 * Works out, off the UI thread, the billing of an authorized NF-e against the ERP: which CNAB
 * wallets may be offered, preparing one slip per installment, and building the slip PDFs once
 * every slip is registered. `generate` and `registeredSlips` each re-read the stored row by access
 * key and re-check the operator's rights instead of trusting what the dialog holds. They then
 * compare each ERP answer with the invoice's installments, and the first disagreement throws a
 * state error carrying the message the user sees. `generate` hands the growing slip list to its
 * callback after each preparation. `registeredSlips` takes that list back and first checks that
 * the ERP still links every title to one of those slips.
 */
#include "app/nfe55/pdv_nfe55_billing_steps.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/peer_json.h"
#include "app/erp/erp_bridge_production.h"
#include "app/finance/erp_finance_routes.h"
#include "app/finance/itau_boleto_pdf_service.h"
#include "app/finance/pdv_cnab_cycle.h"
#include "app/nfe55/erp_nfe55_routes.h"
#include "app/nfe55/pdv_nfe55_billing.h"
#include "app/nfe55/pdv_nfe55_erp_import.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "app/store/local_store.h"
#include "contract/decimal.h"
#include "contract/text.h"

namespace velmora {

namespace text = contract::text;

namespace {

// Thrown when a "preparar" reply disagrees with the title it was asked for.
constexpr const char* kBankMismatch = "Resposta bancária divergente. Confira no financeiro antes de repetir.";
// Thrown at the first unregistered slip, before any PDF is built, so a run prints either every
// slip or none.
constexpr const char* kNotRegistered = "Aguarde o registro bancário de todas as parcelas. Nenhuma impressão foi iniciada.";
constexpr const char* kItauOnly =
    "Impressão direta nesta tela disponível apenas para Itaú CNAB400 homologado. Use Boletos/remessas para os demais.";

// Only a real JSON `true` counts; the string "true", the number 1 or a missing member all read as
// false.
bool isTrue(const Json& record, const char* key) {
  return record.is_object() && record.contains(key) && record[key].is_boolean() && record[key].get<bool>();
}

// A record's member as text (cnab::val): "" when missing or null.
std::string field(const Json& record, const char* key) {
  return record.is_object() && record.contains(key) ? cnab::val(record[key]) : std::string();
}

// Cents of an amount in reais: a JSON number, or a decimal written as text; none else.
std::optional<int64_t> cents(const Json& value) {
  // `reais` stays empty for null, booleans, arrays and objects. NaN, infinities and amounts above
  // 1e13 reais are refused, which keeps the result (at most 1e15 cents) well inside int64.
  std::optional<double> reais;
  if (value.is_number()) reais = value.get<double>();
  if (value.is_string()) reais = contract::parseDecimal(text::trim(value.get<std::string>()));
  if (!reais || !std::isfinite(*reais) || std::fabs(*reais) > 1e13) return std::nullopt;
  return Money::fromReais(*reais).cents();
}
std::optional<int64_t> centsField(const Json& record, const char* key) {
  return record.is_object() && record.contains(key) ? cents(record[key]) : std::nullopt;
}

// "AAAA-MM-DD" (the first ten characters of `value`) as a calendar day.
std::chrono::year_month_day day(const std::string& value, const std::string& what) {
  // Keeps the date part of a timestamp: "2026-03-02T10:00:00" becomes "2026-03-02". A shorter
  // value is used whole, fails to parse and is quoted in the input error.
  const std::string s = value.substr(0, std::min<size_t>(10, value.size()));
  const std::optional<std::chrono::year_month_day> date = parseIsoDay(s);
  if (!date) throwInput("Data inválida em " + what + ": \"" + s + "\".");
  return *date;
}

// The one entry of `entries` whose member `key` has the text `id`; none when there is no
// such entry or more than one.
const Json* single(const std::vector<Json>& entries, const char* key, const std::string& id) {
  // An empty `id` matches nothing, so a slip or payer without an id is "not found". A second match
  // returns null at once, so duplicates count as not found too.
  const Json* found = nullptr;
  for (const Json& e : entries) {
    if (id.empty() || field(e, key) != id) continue;
    if (found) return nullptr;
    found = &e;
  }
  return found;
}

}  // namespace

// Non-arrays give an empty list, and entries that are not objects are dropped, so callers may
// index members freely.
std::vector<Json> PdvNfe55BillingSteps::list(const Json& value) {
  std::vector<Json> out;
  if (!value.is_array()) return out;
  for (const Json& e : value)
    if (e.is_object()) out.push_back(e);
  return out;
}

// A wallet is offered only if it has no configuration problem, is active, and points through
// `conta_financeira` at exactly one account. That account must be active and boleto-homologated.
// The wallet must also be homologated itself, except for bank code "237" with layout "400".
std::vector<Json> PdvNfe55BillingSteps::eligibleWallets(const Json& snapshot) {
  const Json none;
  const std::vector<Json> accounts = list(snapshot.is_object() && snapshot.contains("accounts") ? snapshot["accounts"] : none);
  const Json accountList(accounts);
  std::vector<Json> out;
  for (const Json& wallet : list(snapshot.is_object() && snapshot.contains("integrations") ? snapshot["integrations"] : none)) {
    if (PdvCnabCycle::walletConfigProblem(wallet, accountList)) continue;
    if (!isTrue(wallet, "ativo")) continue;
    const Json* account = nullptr;
    int matches = 0;
    for (const Json& a : accounts)
      if (a.contains("id") && wallet.contains("conta_financeira") && a["id"] == wallet["conta_financeira"]) {
        account = &a;
        ++matches;
      }
    // `matches != 1` is tested first, so `account` is never dereferenced when no account matched.
    if (matches != 1 || !isTrue(*account, "ativo") || !isTrue(*account, "boleto_homologado")) continue;
    const bool bradesco400 = field(wallet, "banco_codigo") == "237" && field(wallet, "layout_cnab") == "400";
    if (!isTrue(wallet, "homologado") && !bradesco400) continue;
    out.push_back(wallet);
  }
  return out;
}

PdvNfe55BillingSteps::Wallets PdvNfe55BillingSteps::load() {
  Wallets w;
  w.wallets = eligibleWallets(ErpFinanceRoutes(_erp).cnabSnapshot());
  // An empty list comes with a message and no error, so the dialog can still open and explain why
  // nothing can be generated.
  if (w.wallets.empty()) w.message = "Nenhuma carteira CNAB homologada. Configure e homologue a conta no ERP.";
  return w;
}

Json PdvNfe55BillingSteps::rowOf(const std::string& accessKey) {
  return PdvNfe55IssueService(_store).lookupByKey(accessKey);
}

void PdvNfe55BillingSteps::requireRights(const std::string& operatorId) {
  // Both permissions are required; a missing one raises the store's error before any ERP call.
  _store.requirePermission(operatorId, "fiscal.emit");
  _store.requirePermission(operatorId, "sales.create");
}

std::vector<Json> PdvNfe55BillingSteps::generate(const std::string& accessKey, const std::string& operatorId,
                                                 const std::string& walletId,
                                                 const std::function<void(const std::vector<Json>&)>& prepared) {
  // The row is read fresh by key and rights are checked before the XML is read, so a revoked
  // operator fails before any request.
  const Json row = rowOf(accessKey);
  requireRights(operatorId);
  const std::string xmlText = PdvNfe55Billing::authorizedXml(row);
  const auto installments = PdvNfe55Billing::installments(row);
  if (installments.empty()) throwState("NF-e não está disponível para cobrança.");

  // A locally issued invoice is first pushed to the ERP, but only after its XML duplicates match
  // the installments position by position.
  if (jsonFieldText(row, "origin") == "local") {
    const Json record = PdvNfe55ErpImport::payload(row, xmlText);
    const std::vector<Json> duplicates = list(record.contains("duplicatas") ? record["duplicatas"] : Json());
    // Both the raw array size and the count of object entries must equal the installment count, so
    // a non-object duplicate also fails.
    if (!record.contains("duplicatas") || !record["duplicatas"].is_array() ||
        record["duplicatas"].size() != installments.size() || duplicates.size() != installments.size())
      throwState("Duplicatas do XML divergentes do orçamento.");
    for (size_t i = 0; i < installments.size(); ++i) {
      if (centsField(duplicates[i], "valor") != installments[i].valorCentavos ||
          field(duplicates[i], "vencimento") != installments[i].vencimento)
        throwState("Parcela do XML diverge do orçamento.");
    }
    ErpNfe55Routes(_erp).nfe55SyncLocalXml(record);
  }

  // Titles are asked for this wallet and validated against the installments; the title order must
  // match too, as the test with swapped titles shows.
  const Json answer = ErpNfe55Routes(_erp).nfe55BillingTitles(accessKey, walletId);
  const std::vector<Json> titles = PdvNfe55Billing::validatedTitles(installments, answer);
  const Json company = answer.contains("company") ? answer["company"] : Json();

  std::vector<Json> slips;
  // One "preparar" call per title, in title order. Each reply must come from the same company as
  // the titles answer and name this title and wallet, with the same cents and due day.
  for (const Json& title : titles) {
    const std::string titleId = title["id"].get<std::string>();
    const Json reply =
        ErpFinanceRoutes(_erp).cnabAction("preparar", Json{{"lancamento", titleId}, {"integracao", walletId}});
    const Json slip = reply.is_object() && reply.contains("boleto") ? reply["boleto"] : Json();
    const std::string due = field(slip, "vencimento");
    const bool good = reply.is_object() && reply.contains("company") && reply["company"] == company &&
                      slip.is_object() && field(slip, "lancamento") == titleId &&
                      field(slip, "integracao") == walletId &&
                      centsField(slip, "valor") == jsonFieldInteger(title, "valor_centavos") && due.size() >= 10 &&
                      due.substr(0, 10) == jsonFieldString(title, "vencimento");
    // Slips prepared before the mismatch stay prepared in the ERP; the caller already holds them
    // through `prepared`.
    if (!good) throwState(kBankMismatch);
    slips.push_back(slip);
    // Called with the whole list so far, so after the second of two titles the callback sees two
    // slips.
    if (prepared) prepared(slips);
  }
  return slips;
}

std::vector<std::string> PdvNfe55BillingSteps::registeredSlips(const std::string& accessKey,
                                                               const std::string& operatorId,
                                                               const std::string& walletId,
                                                               const std::vector<Json>& prepared) {
  // Re-reads the row; if the installment count no longer equals the prepared slips, nothing is
  // checked further.
  const Json row = rowOf(accessKey);
  const auto installments = PdvNfe55Billing::installments(row);
  if (installments.empty() || installments.size() != prepared.size())
    throwState("NF-e alterada ou boletos incompletos.");
  requireRights(operatorId);
  // The value is dropped; the call repeats generate's XML step before anything is rendered.
  PdvNfe55Billing::authorizedXml(row);

  const std::vector<Json> titles =
      PdvNfe55Billing::validatedTitles(installments, ErpNfe55Routes(_erp).nfe55BillingTitles(accessKey, walletId));
  // Every title must name, in `boleto`, a prepared slip whose `lancamento` is that title; an empty
  // slip id never links.
  for (const Json& title : titles) {
    bool linked = false;
    for (const Json& slip : prepared)
      if (!field(slip, "id").empty() && field(slip, "id") == field(title, "boleto") &&
          field(slip, "lancamento") == field(title, "id"))
        linked = true;
    if (!linked) throwState("Vínculo bancário alterado no ERP.");
  }

  const Json snapshot = ErpFinanceRoutes(_erp).cnabSnapshot();
  const Json none;
  auto listOf = [&](const char* key) { return list(snapshot.is_object() && snapshot.contains(key) ? snapshot[key] : none); };
  const std::vector<Json> slips = listOf("boletos");
  const std::vector<Json> wallets = listOf("integrations");
  const std::vector<Json> accounts = listOf("accounts");
  const std::vector<Json> clients = listOf("clients");
  // The issue date from the stored request becomes the document date of every slip; if it is
  // missing or unreadable, the whole run fails.
  Json request = row.contains("request_json") && row["request_json"].is_string()
                     ? parsePeerJson(row["request_json"].get<std::string>())
                     : Json();
  const auto issued = day(request.is_object() ? jsonFieldText(request, "data_emissao") : std::string(),
                          "data_emissao");

  std::vector<std::string> documents;
  // Every prepared slip must appear once in the snapshot, still match what was prepared, and be
  // registered with a non-blank remessa.
  for (const Json& mine : prepared) {
    const std::string id = field(mine, "id");
    const Json* found = single(slips, "id", id);
    if (!found) throwState("Boleto " + id + " não encontrado uma única vez no ERP.");
    const Json& slip = *found;
    const bool registered = field(slip, "status") == "registrado" && !text::trim(field(slip, "remessa")).empty() &&
                            field(slip, "integracao") == walletId &&
                            field(slip, "lancamento") == field(mine, "lancamento") &&
                            centsField(slip, "valor") == centsField(mine, "valor") &&
                            field(slip, "vencimento") == field(mine, "vencimento") &&
                            field(slip, "nosso_numero") == field(mine, "nosso_numero");
    if (!registered) throwState(kNotRegistered);

    // Printing needs the slip's wallet and billing account to be single, linked to each other,
    // homologated, both bank code "341" and layout "400".
    const Json* wallet = single(wallets, "id", field(slip, "integracao"));
    const Json* account = single(accounts, "id", field(slip, "conta_cobranca"));
    const bool itau = wallet && account && field(*wallet, "conta_financeira") == field(*account, "id") &&
                      isTrue(*wallet, "homologado") && isTrue(*account, "boleto_homologado") &&
                      field(*wallet, "banco_codigo") == "341" && field(*account, "banco_codigo") == "341" &&
                      field(*wallet, "layout_cnab") == "400" &&
                      !PdvCnabCycle::walletConfigProblem(*wallet, Json(accounts));
    if (!itau) throwState(kItauOnly);

    const Json* payer = single(clients, "id", field(slip, "cliente"));
    if (!payer) throwState("Pagador do boleto não encontrado uma única vez no ERP.");
    std::vector<std::string> address;
    // Each part prefers the client's `cobranca_` field and falls back to the general one; any part
    // still blank stops the run.
    for (const char* key : {"logradouro", "numero", "bairro", "cidade", "uf", "cep"}) {
      std::string value = text::trim(field(*payer, ("cobranca_" + std::string(key)).c_str()));
      if (value.empty()) value = text::trim(field(*payer, key));
      if (value.empty()) throwState("Complete o endereço de cobrança do cliente.");
      address.push_back(value);
    }
    std::string joined;
    // Parts are joined with ", ", e.g. "Rua A, 10, Centro, Cidade, UF, CEP".
    for (const std::string& part : address) joined += (joined.empty() ? "" : ", ") + part;

    ItauBoleto b;
    b.account = text::trim(field(*account, "conta"));
    b.accountDac = text::trim(field(*account, "digito_conta"));
    b.agency = text::trim(field(*account, "agencia"));
    b.bankBarcode = text::trim(field(slip, "codigo_barras"));
    b.bankLine = text::trim(field(slip, "linha_digitavel"));
    b.beneficiaryName = text::trim(field(snapshot, "beneficiary_name"));
    b.beneficiaryAddress = text::trim(field(snapshot, "beneficiary_address"));
    b.beneficiaryDocument = text::trim(field(snapshot, "beneficiary_document"));
    b.valueCents = centsField(slip, "valor").value_or(0);
    b.documentNumber = text::trim(field(slip, "seu_numero"));
    b.dueDate = day(field(slip, "vencimento"), "vencimento do boleto");
    b.documentDate = issued;
    b.ourNumber = text::trim(field(slip, "nosso_numero"));
    const std::string legalName = text::trim(field(*payer, "nome_razao_social"));
    // The trade name is used only when the legal name is blank.
    b.payerName = legalName.empty() ? text::trim(field(*payer, "nome_fantasia")) : legalName;
    b.payerAddress = joined;
    b.payerDocument = text::trim(field(*payer, "cpf_cnpj"));
    b.wallet = text::trim(field(*account, "boleto_carteira"));
    // One PDF per slip, in prepared order, stamped with the injected clock.
    documents.push_back(ItauBoletoPdfService::generate(b, _clock));
  }
  return documents;
}

}  // namespace velmora
