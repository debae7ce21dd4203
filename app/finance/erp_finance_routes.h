#pragma once
// ErpFinanceRoutes: the ERP's finance routes over the app's ERP client: the read-only
// finance snapshot and the payment-method mapping (erp_finance_routes.cpp), the bank
// accounts and the CNAB routes of the finance screens (erp_cnab_routes.cpp) and the send
// runs of the finance title and settlement queues (erp_finance_outbox_r14.cpp, beside the
// queue). Synchronous; failures are AppError in Portuguese.
#include <cstdint>
#include <map>
#include <string>

#include "app/common/json.h"

namespace velmora {

class ErpBridgeProduction;

class ErpFinanceRoutes {
 public:
  explicit ErpFinanceRoutes(ErpBridgeProduction& erp) : _erp(erp) {}

  // ---- finance snapshot and payment mapping ----
  // The read-only finance snapshot of the linked company and terminal.
  Json financeSnapshot();
  // `answer` when it echoes the finance contract, tenant and terminal, is read-only and
  // carries the three lists; else a state error.
  static Json verifyFinanceSnapshot(const Json& answer, const std::string& tenant, const std::string& terminal);
  // Links a payment method of the till to an ERP receiving account (needs settings.manage).
  void mapPaymentMethod(const std::string& accountId, const std::string& methodKey, const std::string& operatorId);

  // ---- bank accounts and CNAB ----
  // Registers a bank account and its wallet (never homologated from here) for the local
  // account id (UUID form); the checked answer, with the ERP's `account_id`.
  Json createFinanceBankAccount(const Json& account, const std::string& localAccountId);
  // The ERP's CNAB integrations of the linked company and terminal.
  Json cnabSnapshot();
  // One CNAB action ("preparar", "remessa", "retorno", "baixar"; checked before anything)
  // with the caller's body, the link's scope added (a body that brings its own scope is
  // refused). The answer is returned as received: its checks are the caller's.
  Json cnabAction(const std::string& action, const Json& body);
  // A remittance file the ERP keeps ({id, conteudo, arquivo_nome}). `arquivo_nome` is
  // the ERP's text, passed on unchanged: whoever writes the file reduces it to a plain
  // file name first.
  Json cnabRemittance(const std::string& remittanceId);

  // ---- the finance queues' send runs ----
  // Posts the pending titles of `kind` ("pagar" or "receber") made under the linked ERP
  // company, oldest first, storing each confirmation before the next POST. Returns
  // {sent, skipped, remaining}; `remaining` counts the pending titles of this kind and
  // company after the run. Titles queued under another company stay pending, unposted.
  std::map<std::string, int64_t> sendPendingFinancialTitles(const std::string& kind, const std::string& operatorId);
  // The settlement run. The gateway profiles the till accepts never allow finance
  // writing, so after the flag, link and status checks it always ends with its refusal:
  // no queue is read and nothing is posted.
  void sendPendingFinancialPayments(const std::string& operatorId);

 private:
  ErpBridgeProduction& _erp;
};

}  // namespace velmora
