#pragma once
// The work behind the billing dialog of an authorised NF-e 55 (PdvNfe55Billing), without
// any screen: the eligible CNAB wallets, the preparation of one bank slip per ERP title,
// and the checked Itaú slips of a complete preparation as PDF documents. Each step reads
// the ledger row and the ERP afresh instead of trusting what a dialog showed; the screen
// runs them off the UI thread on the dialog's one ERP client. Nothing here writes the
// local database.
#include <functional>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class Clock;
class ErpBridgeProduction;
class LocalStore;

class PdvNfe55BillingSteps {
 public:
  PdvNfe55BillingSteps(LocalStore& store, ErpBridgeProduction& erp, const Clock& clock)
      : _store(store), _erp(erp), _clock(clock) {}

  // The entries of `value` that are objects, copied; empty when it is not a list.
  static std::vector<Json> list(const Json& value);
  // The wallets of a CNAB snapshot that may bill: no configuration problem with their
  // account, active, their account active and homologated, and themselves homologated
  // unless Bradesco ("237") CNAB 400. Booleans only count as the JSON true.
  static std::vector<Json> eligibleWallets(const Json& snapshot);

  struct Wallets {
    std::vector<Json> wallets;
    std::string message;  // "" or "Nenhuma carteira CNAB homologada. ..."
  };
  // The CNAB snapshot's eligible wallets (its failures are raised).
  Wallets load();

  // One run of "Gerar boletos" for the invoice `accessKey` in the wallet `walletId`: the
  // row read again, the operator's rights, the protocolled XML, the instalments, a local
  // invoice registered at the ERP, the ERP's titles checked, then one `preparar` per
  // title. `prepared` gets the slips of this run so far after each good slip (on the
  // calling thread). Returns them all; any failure is raised (the slips already prepared
  // stay at the ERP).
  std::vector<Json> generate(const std::string& accessKey, const std::string& operatorId, const std::string& walletId,
                             const std::function<void(const std::vector<Json>&)>& prepared = {});

  // The Itaú CNAB 400 slips of a complete preparation (`prepared`, in order) as one PDF
  // each, built only when every slip is registered at the bank and every check passed.
  std::vector<std::string> registeredSlips(const std::string& accessKey, const std::string& operatorId,
                                           const std::string& walletId, const std::vector<Json>& prepared);

 private:
  Json rowOf(const std::string& accessKey);
  void requireRights(const std::string& operatorId);
  LocalStore& _store;
  ErpBridgeProduction& _erp;
  const Clock& _clock;
};

}  // namespace velmora
