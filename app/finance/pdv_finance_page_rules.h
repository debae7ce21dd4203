#pragma once
// The finance page's work as services (no widgets): the display rules of its lists, which
// actions a title offers, the checks of a bank-slip request from a title before and after
// its fresh CNAB snapshot, the wallet options, the homologation wizard's reading of an
// account, and the loads and the request themselves on the ERP client of one piece of
// work. The page runs these off the UI thread; pdvctl's `finance` command calls the same.
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class ErpBridgeProduction;
class LocalStore;

// The four sections of the finance page, in this order.
enum class PdvFinanceSection { payable, receivable, banks, boletos };

namespace finance {

// "payable", "receivable", "banks" or "boletos".
const char* sectionName(PdvFinanceSection section);
// The local kind word: "pagar" for payable, "receber" for every other section.
const char* kindWord(PdvFinanceSection section);
bool titleSection(PdvFinanceSection section);

// The text of a value: absent or null "", a text as it is, any other value its JSON text.
QString label(const Json& value);
// A number as it is; anything else its label read as a decimal number with a point
// (std::from_chars), 0 when unreadable.
double number(const Json& value);
// "R$ " and the value with two decimals and a decimal comma, no grouping: R$ 1234,50.
QString money(const Json& value);
// The objects of the list under `key`, in order; none without a snapshot or a list.
std::vector<Json> rows(const Json* snapshot, const char* key);
// A finance account the banks section lists (by `tipo`, else by `nome`).
bool isBankAccount(const Json& account);
// "Homologação marcada": a three-character bank code, layout 240 or 400, marked homologated.
bool accountMarked(const Json& account);

// What a title row offers: nothing unless `actions` (an administrator with an operator id)
// and the status (lower-cased, not trimmed) is none of pago, cancelado,
// fiscal_sem_cobranca; then "Gerar boleto" (receivable only, a positive balance and an id)
// and "Baixar".
struct TitleActions {
  bool boleto = false;
  bool baixa = false;
};
TitleActions titleActions(const Json& title, PdvFinanceSection section, bool actions);

// ---- the bank slip of a title ----
// The refusal before any request ("Este título não possui saldo em aberto para boleto."):
// an empty id, no balance, or the status pago, cancelado, liquidado or fiscal_sem_cobranca.
std::optional<QString> boletoRefusal(const Json& title);
// The balance `valor` - `valor_pago` (a value that is not a number counts as 0).
double balance(const Json& title);
// The refusal after the fresh snapshot: an active slip of the title (its `lancamento`
// equal to the title's id as it comes, not cancelled or excluded) or no wallet at all.
std::optional<QString> boletoSnapshotRefusal(const Json& title, const Json& cnab);

struct WalletOption {
  QString id;
  QString text;
  bool blocked = false;
};
// One option per wallet of the snapshot, in its order: "<nome> — banco <b> / CNAB <l>"
// and " (homologada)", " (em homologação)" or " — BLOQUEADA: <problem>".
std::vector<WalletOption> walletOptions(const Json& cnab);

// ---- the homologation wizard ----
struct HomologationCheck {
  QString bankCode;
  QString layout;
  std::optional<Json> wallet;  // the one wallet of the account
  bool compatible = false;
  bool homologated = false;
};
HomologationCheck homologationCheck(const Json& account, const Json* cnab);

// ---- the ERP work (off the UI thread; each on its own client, disposed at the end) ----
struct Loaded {
  Json finance;
  std::optional<Json> cnab;
  std::optional<std::string> cnabError;  // the failure's message (failureMessage)
};
// The finance snapshot, and in the banks and boletos sections the CNAB snapshot, whose
// failure alone is kept in `cnabError`. A failure of the finance read raises.
Loaded load(ErpBridgeProduction& erp, PdvFinanceSection section);
// The start of a bank-slip request: the operator's "settings.manage" (a refusal's message
// as the message), then a fresh CNAB snapshot ("Não foi possível consultar as carteiras no
// ERP: " and the failure's message when it fails). Messages never carry a kind's prefix.
struct BoletoStart {
  std::optional<Json> cnab;
  QString message;  // when there is no snapshot
};
BoletoStart boletoStart(LocalStore& store, const std::string& operatorId, ErpBridgeProduction& erp);
// "preparar" with `lancamento` (the title's id as text) and `integracao`, after the
// operator's "settings.manage".
Json prepareBoleto(LocalStore& store, const std::string& operatorId, ErpBridgeProduction& erp, const Json& title,
                   const std::string& walletId);

}  // namespace finance
}  // namespace velmora
