/*
 * Turns ERP finance snapshots into the page's decisions: the texts and numbers of its rows, the
 * actions a title offers, the refusals of a bank-slip request before and after a fresh CNAB
 * snapshot, the wallet options and the homologation reading of an account. Every field is read
 * through jsonField and label, so a value that is not text is compared by its JSON text, or by
 * Json equality where one text must match another. The ERP calls go through ErpFinanceRoutes. load
 * and boletoStart catch failures and turn them into messages with failureMessage, and boletoStart
 * checks the manager before it asks for any snapshot.
 */
#include "app/finance/pdv_finance_page_rules.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/common/app_error.h"
#include "app/common/failure_message.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/erp/erp_bridge_production.h"
#include "app/finance/erp_finance_routes.h"
#include "app/finance/pdv_cnab_cycle.h"
#include "contract/cents.h"

namespace velmora::finance {

namespace {

// Lower-cased but not trimmed, so a status of " pago" matches none of the blocked words.
QString lowered(const Json& value) { return label(value).toLower(); }

// Only a JSON boolean true counts; the text "true" or the number 1 reads as false.
bool isTrue(const Json& row, const char* key) {
  const Json& v = jsonField(row, key);
  return v.is_boolean() && v.get<bool>();
}

}  // namespace

// The boletos case leaves the switch and reaches the last return, so any value not listed also
// names "boletos".
const char* sectionName(PdvFinanceSection section) {
  switch (section) {
    case PdvFinanceSection::payable:
      return "payable";
    case PdvFinanceSection::receivable:
      return "receivable";
    case PdvFinanceSection::banks:
      return "banks";
    case PdvFinanceSection::boletos:
      break;
  }
  return "boletos";
}

// The banks and boletos sections also give "receber".
const char* kindWord(PdvFinanceSection section) { return section == PdvFinanceSection::payable ? "pagar" : "receber"; }

bool titleSection(PdvFinanceSection section) {
  return section == PdvFinanceSection::payable || section == PdvFinanceSection::receivable;
}

QString label(const Json& value) { return QString::fromStdString(cnab::val(value)); }

// A non-number is parsed in fixed notation and must be used up to its end, so "12,5" stops at the
// comma and gives 0, and so does an exponent. The isfinite test drops inf and nan, and a boolean's
// text "true" cannot be read and gives 0.
double number(const Json& value) {
  if (value.is_number()) return value.get<double>();
  const std::string text = cnab::val(value);
  double out = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, out, std::chars_format::fixed);
  if (text.empty() || error != std::errc() || at != end || !std::isfinite(out)) return 0;
  return out;
}

// The rounding is Money's own; the tests expect 0.005 to show as "R$ 0,01" and "12,5" to show as
// "R$ 0,00".
QString money(const Json& value) { return QString::fromStdString(Money::fromReais(number(value)).text()); }

std::vector<Json> rows(const Json* snapshot, const char* key) { return cnab::items(snapshot, key); }

// A non-empty tipo decides alone, after trimming and lower-casing. Only without a tipo is the name
// checked, and the prefixes include a trailing blank, so an account named just "Caixa" is still a
// bank account.
bool isBankAccount(const Json& account) {
  const QString tipo = label(jsonField(account, "tipo")).trimmed().toLower();
  if (!tipo.isEmpty()) {
    static const QStringList bankKinds{"banco",    "bancaria",         "bancária",      "corrente",
                                       "poupanca", QString::fromUtf8("poupança"), "conta_corrente"};
    return bankKinds.contains(tipo);
  }
  const QString nome = label(jsonField(account, "nome")).trimmed().toLower();
  return !nome.startsWith(QStringLiteral("recebimentos ")) && !nome.startsWith(QStringLiteral("caixa "));
}

// Only the length of the bank code is checked here, not its digits. The layout is compared as a
// label, so a number 240 reads as "240" and passes.
bool accountMarked(const Json& account) {
  const QString layout = label(jsonField(account, "boleto_layout_cnab"));
  return label(jsonField(account, "banco_codigo")).size() == 3 && (layout == "240" || layout == "400") &&
         isTrue(account, "boleto_homologado");
}

// Example: a valor of "100" as text with a valor_pago of 40 gives 0 - 40 = -40.
double balance(const Json& title) {
  const Json& valor = jsonField(title, "valor");
  const Json& pago = jsonField(title, "valor_pago");
  return (valor.is_number() ? valor.get<double>() : 0.0) - (pago.is_number() ? pago.get<double>() : 0.0);
}

// Baixar is offered whenever the status is not blocked, in any section and with any balance.
// Liquidado is not blocked here, although boletoRefusal refuses it.
TitleActions titleActions(const Json& title, PdvFinanceSection section, bool actions) {
  TitleActions out;
  if (!actions) return out;
  const QString status = lowered(jsonField(title, "status"));
  if (status == "pago" || status == "cancelado" || status == "fiscal_sem_cobranca") return out;
  out.boleto = section == PdvFinanceSection::receivable && balance(title) > 0 &&
               !label(jsonField(title, "id")).isEmpty();
  out.baixa = true;
  return out;
}

std::optional<QString> boletoRefusal(const Json& title) {
  const QString status = lowered(jsonField(title, "status"));
  // The balance is written as !(balance > 0), so a zero or negative balance is refused. The status
  // is lower-cased but not trimmed.
  if (label(jsonField(title, "id")).isEmpty() || !(balance(title) > 0) || status == "pago" || status == "cancelado" ||
      status == "liquidado" || status == "fiscal_sem_cobranca")
    return QString::fromUtf8("Este título não possui saldo em aberto para boleto.");
  return std::nullopt;
}

std::optional<QString> boletoSnapshotRefusal(const Json& title, const Json& cnab) {
  // The title's id becomes a JSON text, and each slip's lancamento is compared by Json equality,
  // so a numeric lancamento 7 never matches a title with id 7.
  const Json id(label(jsonField(title, "id")).toStdString());
  for (const Json& slip : rows(&cnab, "boletos")) {
    if (jsonField(slip, "lancamento") != id) continue;
    const QString status = lowered(jsonField(slip, "status"));
    // Any status other than cancelado or excluido counts as an active slip, including an empty or
    // unknown one.
    if (status != "cancelado" && status != "excluido")
      return QString::fromUtf8("Este título já possui boleto no ERP. Consulte a aba Boletos antes de gerar outro.");
  }
  // This check comes after the slip loop, so an active slip is reported even when there is no
  // wallet.
  if (rows(&cnab, "integrations").empty())
    return QString::fromUtf8(
        "Nenhuma carteira CNAB cadastrada no ERP. Abra Contas Bancárias > Nova conta bancária.");
  return std::nullopt;
}

std::vector<WalletOption> walletOptions(const Json& cnab) {
  // The account rows are gathered back into one Json array for walletConfigProblem.
  const Json accounts = Json(rows(&cnab, "accounts"));
  std::vector<WalletOption> out;
  for (const Json& wallet : rows(&cnab, "integrations")) {
    WalletOption option;
    option.id = label(jsonField(wallet, "id"));
    option.text = label(jsonField(wallet, "nome")) + QString::fromUtf8(" — banco ") +
                  label(jsonField(wallet, "banco_codigo")) + QStringLiteral(" / CNAB ") +
                  label(jsonField(wallet, "layout_cnab"));
    // A configuration problem marks the option blocked and takes the place of the homologation
    // wording.
    if (const auto problem = PdvCnabCycle::walletConfigProblem(wallet, accounts)) {
      option.blocked = true;
      option.text += QString::fromUtf8(" — BLOQUEADA: ") + QString::fromStdString(*problem);
    } else {
      option.text += isTrue(wallet, "homologado") ? QStringLiteral(" (homologada)")
                                                  : QString::fromUtf8(" (em homologação)");
    }
    out.push_back(std::move(option));
  }
  return out;
}

HomologationCheck homologationCheck(const Json& account, const Json* cnab) {
  HomologationCheck out;
  out.bankCode = label(jsonField(account, "banco_codigo"));
  out.layout = label(jsonField(account, "boleto_layout_cnab"));
  const Json& id = jsonField(account, "id");
  int matches = 0;
  // The loop keeps the last matching wallet. When the count is not exactly one it is reset, so
  // zero wallets or two wallets for one account both leave none. A null snapshot has no rows.
  for (const Json& wallet : rows(cnab, "integrations")) {
    if (jsonField(wallet, "conta_financeira") != id) continue;
    ++matches;
    out.wallet = wallet;
  }
  if (matches != 1) out.wallet.reset();
  // This check, unlike accountMarked, needs all three characters to be digits, so "23A" is never
  // compatible.
  const bool threeDigits = out.bankCode.size() == 3 && std::all_of(out.bankCode.begin(), out.bankCode.end(),
                                                                   [](QChar c) { return c >= u'0' && c <= u'9'; });
  // The wallet's code and layout must equal the account's labels as JSON texts; a numeric 237 in
  // the wallet never equals "237".
  out.compatible = threeDigits && (out.layout == "240" || out.layout == "400") && out.wallet &&
                   jsonField(*out.wallet, "banco_codigo") == Json(out.bankCode.toStdString()) &&
                   jsonField(*out.wallet, "layout_cnab") == Json(out.layout.toStdString());
  // Homologated requires compatibility and a boolean true on both the account and its wallet.
  out.homologated = out.compatible && isTrue(account, "boleto_homologado") && isTrue(*out.wallet, "homologado");
  return out;
}

Loaded load(ErpBridgeProduction& erp, PdvFinanceSection section) {
  Loaded out;
  // A failure of the finance snapshot leaves this function. Only the CNAB read is caught, and only
  // in the banks and boletos sections.
  out.finance = ErpFinanceRoutes(erp).financeSnapshot();
  if (section == PdvFinanceSection::banks || section == PdvFinanceSection::boletos) {
    try {
      out.cnab = ErpFinanceRoutes(erp).cnabSnapshot();
    } catch (...) {
      out.cnabError = failureMessage(std::current_exception());
    }
  }
  return out;
}

BoletoStart boletoStart(LocalStore& store, const std::string& operatorId, ErpBridgeProduction& erp) {
  BoletoStart out;
  try {
    // A refused operator ends the start with the message alone, before any ERP request.
    PdvCnabCycle::requireManager(store, operatorId);
  } catch (...) {
    out.message = QString::fromStdString(failureMessage(std::current_exception()));
    return out;
  }
  try {
    // On a failure, cnab stays empty and the message holds the reason.
    out.cnab = ErpFinanceRoutes(erp).cnabSnapshot();
  } catch (...) {
    out.message = QString::fromUtf8("Não foi possível consultar as carteiras no ERP: ") +
                  QString::fromStdString(failureMessage(std::current_exception()));
  }
  return out;
}

Json prepareBoleto(LocalStore& store, const std::string& operatorId, ErpBridgeProduction& erp, const Json& title,
                   const std::string& walletId) {
  // The id is sent as its label text, so a numeric id 7 goes out as "7".
  return PdvCnabCycle::prepare(store, operatorId, erp, Json(label(jsonField(title, "id")).toStdString()), walletId);
}

}  // namespace velmora::finance
