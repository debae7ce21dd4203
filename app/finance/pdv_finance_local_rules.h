#pragma once
// The finance page's actions that change data, as services (no widgets): the money entry
// rule of the amounts the operator types, the local title (kept in ErpFinanceOutboxR14
// until the ERP confirms it), the settlement of an ERP title (kept in
// ErpFinanceBaixaOutboxR14) and the two sends. The page runs them off the UI thread, each
// send and settlement on the ERP client of that one action; pdvctl's `finance` command
// calls the same. Refusals are AppError; the page's message texts are built here too so
// that pdvctl answers the very lines the page shows.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class Clock;
class ErpBridgeProduction;
class LocalStore;

namespace finance {

// ---- money typed by the operator ----
struct MoneyEntry {
  double value = 0;  // the number read
  int64_t cents = 0;
};
// Trimmed; with a comma every "." dropped and every "," made the decimal point (1.234,56
// is 1234.56), else "." is the point (1.234 is one and a fraction). Then only digits with
// at most one point, read with std::from_chars; finite and above 0; cents are the number
// times 100 rounded half away from zero, and a number whose cents differ from it by more
// than 0.00001 (more than two decimals) is refused. Nothing when refused.
std::optional<MoneyEntry> readMoneyEntry(std::string_view typed);
// A plain decimal number: digits with at most one point and at least one digit ("12",
// "0.5", ".5", "5."), read with std::from_chars. Nothing for any other text (a sign, an
// exponent, blanks, "inf", "nan", hexadecimal).
std::optional<double> readPlainDecimal(std::string_view text);

// "AAAA-MM-DD" of the computer's local day at the clock's time, `days` later.
std::string localDay(const Clock& clock, int days = 0);

// ---- local titles ----
// The title dialog's answer, as typed.
struct LocalTitleInput {
  std::string amount;
  std::string desc;
  std::string due;
  std::string kind;  // "pagar" or "receber"
};
// Reads the amount by the money entry rule (the format error "Valor monetário inválido."),
// then ErpFinanceOutboxR14::create (its own checks and the operator's settings.manage).
// The new row's id.
std::string createLocalTitle(LocalStore& store, const LocalTitleInput& input, const std::string& operatorId);
// "Título guardado no PDV. Envie ao ERP quando autorizado."
std::string titleStoredMessage();

// The pending titles of `kind` sent on `erp`: {sent, skipped, remaining}.
std::map<std::string, int64_t> sendTitles(ErpBridgeProduction& erp, const std::string& kind,
                                          const std::string& operatorId);
// "ERP confirmou <sent> títulos; pendentes: <remaining>".
std::string titlesSentMessage(const std::map<std::string, int64_t>& result);
// "Títulos não confirmados: " and the failure's message (failureMessage, no kind's prefix).
std::string titlesFailedMessage(const std::string& failureText);

// ---- settlements ----
// The ERP title a settlement is prepared for, read from its row of the snapshot.
struct BaixaTarget {
  std::string titleId;
  double balance = 0;  // `valor` - `valor_pago`
  struct Account {
    std::string id;
    std::string name;  // `nome`, or "Conta financeira" without one
  };
  std::vector<Account> accounts;  // the usable ones, in the snapshot's order
};
// What the "Baixar" of a title leads to before any dialog: the target, or the message
// "Título sem saldo a baixar." (`valor` or `valor_pago` not a number, or no balance) or
// "Nenhuma conta financeira ativa no ERP." (no account with `ativo` exactly true and an
// id). `finance` is the page's snapshot (may be none).
struct BaixaStart {
  std::optional<BaixaTarget> target;
  std::string message;
};
BaixaStart baixaStart(const Json& title, const Json* finance);

// The settlement dialog's answer, as typed.
struct BaixaInput {
  std::string account;
  std::string value;
  std::string date;
};
// Prepares the settlement: the value by the money entry rule and not above the balance
// plus 0.00001 (else the format error "Valor acima do saldo ou inválido."), an account of
// the target's, the link read on `erp` ("Terminal não vinculado ao ERP."), no pending
// settlement of the same title under the link's company ("Este título já possui baixa
// pendente de envio."), then ErpFinanceBaixaOutboxR14::enqueue (the date, ids and the
// operator's settings.manage checked there). The new row's id.
std::string createBaixa(LocalStore& store, ErpBridgeProduction& erp, const std::string& operatorId,
                        const BaixaTarget& target, const BaixaInput& input);
// "Baixa registrada na fila offline. Use Sincronizar baixas para obter confirmação do ERP."
std::string baixaStoredMessage();
// "Baixa não preparada: " and the failure's message (failureMessage, no kind's prefix).
std::string baixaFailedMessage(const std::string& failureText);

// The settlement run on `erp` ({confirmed, remaining}: the pending settlements of the
// linked company that left the queue during the run, and those still pending after it).
std::map<std::string, int64_t> sendBaixas(LocalStore& store, ErpBridgeProduction& erp, const std::string& operatorId);
// "Baixas confirmadas pelo ERP: <confirmed>; ainda pendentes: <remaining>".
std::string baixasSentMessage(const std::map<std::string, int64_t>& result);
// "Baixas não confirmadas: " and the failure's message (failureMessage, no kind's prefix).
std::string baixasFailedMessage(const std::string& failureText);

}  // namespace finance
}  // namespace velmora
