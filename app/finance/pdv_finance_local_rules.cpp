/*
 * Implements the finance services. Typed money is trimmed, rewritten into a plain decimal and
 * checked for whole cents before any store is touched. Titles and settlements then go to their
 * outboxes, and both sends run through ErpFinanceRoutes. Refusals are thrown through throwInput or
 * throwState. The message builders read counts from the result maps and treat an absent key as 0.
 */
#include "app/finance/pdv_finance_local_rules.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/text.h"
#include "app/erp/erp_bridge_production.h"
#include "app/finance/erp_finance_baixa_outbox_r14.h"
#include "app/finance/erp_finance_outbox_r14.h"
#include "app/finance/erp_finance_routes.h"
#include "app/finance/pdv_finance_page_rules.h"
#include "contract/cents.h"

namespace velmora::finance {

namespace {

// An absent key reads as "0", so a result map without "remaining" still gives a whole message.
std::string resultCount(const std::map<std::string, int64_t>& result, const char* key) {
  const auto it = result.find(key);
  return std::to_string(it == result.end() ? 0 : it->second);
}

}  // namespace

std::optional<double> readPlainDecimal(std::string_view text) {
  bool digit = false;
  int points = 0;
  // The first pass refuses any character other than a digit or '.', so signs, blanks, exponents
  // and words never reach from_chars.
  for (const char c : text) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c == '.')
      ++points;
    else
      return std::nullopt;
  }
  // ".5" passes because it has a digit; "." alone and "1.2.3" are refused.
  if (!digit || points > 1) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  // Fixed format, together with the check that `at` reached the end, means the whole text must
  // parse; isfinite rejects whatever value is left that is not a finite number.
  const auto [at, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (error != std::errc() || at != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<MoneyEntry> readMoneyEntry(std::string_view typed) {
  std::string text = text::trim(typed);
  // With a comma, dots are dropped and the comma becomes the point: "1.234,56" becomes "1234.56",
  // and "1,2,3" becomes "1.2.3", which is refused. Without a comma, "1.234" stays 1.234 and is
  // later refused for its third decimal.
  if (text.find(',') != std::string::npos) {
    std::string plain;
    for (const char c : text)
      if (c != '.') plain += c == ',' ? '.' : c;
    text = std::move(plain);
  }
  const auto value = readPlainDecimal(text);
  // Written as !(v > 0), so zero is refused along with negatives.
  if (!value || !(*value > 0)) return std::nullopt;
  const int64_t cents = Money::fromReais(*value).cents();
  // Refuses more than two decimals: "12,345" reads 12.345, times 100 is about 1234.5, while its
  // cents round to 1235, a difference near 0.5.
  if (std::fabs(*value * 100 - static_cast<double>(cents)) > 0.00001) return std::nullopt;
  return MoneyEntry{*value, cents};
}

std::string localDay(const Clock& clock, int days) {
  // Adds `days` times 24 hours to now and keeps the date part of the local ISO text. With the
  // clock at 10 March 2026, 15:20, and days 7, the result is "2026-03-17".
  return isoLocal(clock.now() + std::chrono::hours(24) * days).substr(0, 10);
}

// ---- local titles ----

std::string createLocalTitle(LocalStore& store, const LocalTitleInput& input, const std::string& operatorId) {
  const auto amount = readMoneyEntry(input.amount);
  // The amount is refused before the outbox is reached, so a malformed amount creates no row.
  if (!amount) throwInput("Valor monetário inválido.");
  return ErpFinanceOutboxR14::create(store, amount->cents, input.desc, input.due, input.kind, operatorId);
}

std::string titleStoredMessage() { return "Título guardado no PDV. Envie ao ERP quando autorizado."; }

std::map<std::string, int64_t> sendTitles(ErpBridgeProduction& erp, const std::string& kind,
                                          const std::string& operatorId) {
  return ErpFinanceRoutes(erp).sendPendingFinancialTitles(kind, operatorId);
}

std::string titlesSentMessage(const std::map<std::string, int64_t>& result) {
  return "ERP confirmou " + resultCount(result, "sent") + " títulos; pendentes: " + resultCount(result, "remaining");
}

std::string titlesFailedMessage(const std::string& failureText) { return "Títulos não confirmados: " + failureText; }

// ---- settlements ----

BaixaStart baixaStart(const Json& title, const Json* finance) {
  BaixaStart out;
  const Json& valor = jsonField(title, "valor");
  const Json& pago = jsonField(title, "valor_pago");
  // Both fields must be numbers and valor - valor_pago must be above 0; for example, valor 100
  // with valor_pago 100 gives the no-balance message.
  if (!valor.is_number() || !pago.is_number() || !(valor.get<double>() - pago.get<double>() > 0)) {
    out.message = "Título sem saldo a baixar.";
    return out;
  }
  BaixaTarget target;
  target.titleId = label(jsonField(title, "id")).toStdString();
  target.balance = valor.get<double>() - pago.get<double>();
  for (const Json& account : rows(finance, "accounts")) {
    const Json& active = jsonField(account, "ativo");
    const std::string id = label(jsonField(account, "id")).toStdString();
    // An account is kept only if `ativo` is the boolean true and its id label is non-empty; a
    // missing or textual `ativo` drops it.
    if (!active.is_boolean() || !active.get<bool>() || id.empty()) continue;
    std::string name = label(jsonField(account, "nome")).toStdString();
    target.accounts.push_back({id, name.empty() ? "Conta financeira" : name});
  }
  if (target.accounts.empty()) {
    out.message = "Nenhuma conta financeira ativa no ERP.";
    return out;
  }
  out.target = std::move(target);
  return out;
}

std::string createBaixa(LocalStore& store, ErpBridgeProduction& erp, const std::string& operatorId,
                        const BaixaTarget& target, const BaixaInput& input) {
  const auto amount = readMoneyEntry(input.value);
  // With a balance of 50, "50,00" passes and "50,01" is refused; the 0.00001 margin absorbs the
  // rounding of a double-valued balance.
  if (!amount || amount->value > target.balance + 0.00001) throwInput("Valor acima do saldo ou inválido.");
  // The dialog offers only the target's accounts; pdvctl names one by its id.
  bool offered = false;
  // The account must be one the target offers, whichever caller typed it.
  for (const auto& account : target.accounts) offered = offered || account.id == input.account;
  if (!offered) throwInput("Conta financeira não disponível para baixa.");
  // The link is read first because the duplicate check needs the company from its "tenant".
  const auto link = erp.linkInfo();
  if (!link) throwState("Terminal não vinculado ao ERP.");
  const std::string company = jsonFieldText(*link, "tenant");
  // At most one pending settlement per ERP title within the linked company; the match is on
  // erp_title_id.
  for (const Json& row : ErpFinanceBaixaOutboxR14::pending(store, company))
    if (jsonFieldText(row, "erp_title_id") == target.titleId)
      throwState("Este título já possui baixa pendente de envio.");
  return ErpFinanceBaixaOutboxR14::enqueue(store, input.account, amount->cents, company, operatorId, input.date,
                                           target.titleId);
}

std::string baixaStoredMessage() {
  return "Baixa registrada na fila offline. Use Sincronizar baixas para obter confirmação do ERP.";
}

std::string baixaFailedMessage(const std::string& failureText) { return "Baixa não preparada: " + failureText; }

std::map<std::string, int64_t> sendBaixas(LocalStore& store, ErpBridgeProduction& erp, const std::string& operatorId) {
  // The run answers no counts: the queue of the linked company is counted around it.
  auto pendingNow = [&]() -> int64_t {
    const auto link = erp.linkInfo();
    const std::string company = link ? jsonFieldText(*link, "tenant") : std::string();
    return ErpFinanceBaixaOutboxR14::validId(company) ? ErpFinanceBaixaOutboxR14::pendingCount(store, company) : 0;
  };
  const int64_t before = pendingNow();
  ErpFinanceRoutes(erp).sendPendingFinancialPayments(operatorId);
  const int64_t after = pendingNow();
  // With 5 pending before the run and 2 after, confirmed is 3 and remaining 2. The max with 0
  // keeps rows added during the run from giving a negative count.
  return {{"confirmed", std::max<int64_t>(0, before - after)}, {"remaining", after}};
}

std::string baixasSentMessage(const std::map<std::string, int64_t>& result) {
  return "Baixas confirmadas pelo ERP: " + resultCount(result, "confirmed") + "; ainda pendentes: " +
         resultCount(result, "remaining");
}

std::string baixasFailedMessage(const std::string& failureText) { return "Baixas não confirmadas: " + failureText; }

}  // namespace velmora::finance
