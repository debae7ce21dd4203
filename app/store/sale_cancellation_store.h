#pragma once
// SaleCancellationStore: the cancellation of a sale in the company's database, commercial
// and fiscal (the store's side of the NFC-e cancellation event), and what cancellations
// after a session's closing add to it. Built over the window's LocalStore, whose handle,
// clock and permission check it uses.
#include <cstdint>
#include <map>
#include <string>

#include "app/common/json.h"
#include "app/store/local_store.h"

namespace velmora {

class SaleCancellationStore {
 public:
  explicit SaleCancellationStore(LocalStore& store) : _store(store) {}

  // What cancellations made after a session's closing add to it.
  struct CancellationTotals {
    int64_t count = 0;
    std::map<std::string, int64_t> payments;  // method key -> cents
    int64_t totalCents = 0;
  };
  // The sale row (with original_cash_closed_at and original_cash_operator_id) when the
  // operator may cancel it; changes nothing.
  Json checkSaleCancellationAccess(const std::string& operatorId, const std::string& saleId);
  // Commercial cancellation of a sale without an authorised document: its unsent fiscal
  // request is withdrawn (hidden), the stock returns, payments stay.
  void cancelNonFiscalSale(const std::string& operatorId, const std::string& cancellationReason,
                           const std::string& saleId);
  // Whether a fiscal_queue row was never sent, so the sale may drop it.
  static bool canWithdrawUnsentForSaleCancellation(const Json& queueRow);
  // Commercial cancellation after the NFC-e was cancelled (or kept after a refused
  // cancellation, with keepAuthorizedCoupon).
  void cancelSaleWithCancelledCoupon(const std::string& operatorId, const std::string& cancellationReason,
                                     const std::string& saleId, bool keepAuthorizedCoupon = false);
  // The store's side of the NFC-e cancellation event: before it is sent, an answer that
  // settles nothing, a confirmation, a refusal (or a consultation finding it authorised).
  void beginFiscalCancellation(const std::string& operatorId, const std::string& cancellationJustification,
                               const std::string& saleId);
  void recordPendingCancellationResponse(const std::string& documentKey, const std::string& answerCstat,
                                         const std::string& answerMessage, const std::string& operatorId,
                                         const std::string& saleId, const std::string& returnXml);
  void completeFiscalCancellation(const std::string& documentKey, const std::string& answerCstat,
                                  const std::string& operatorId, const std::string& cancellationProtocol,
                                  const std::string& saleId, const std::string& returnXml);
  void resolveCancellationStillAuthorized(const std::string& documentKey, const std::string& answerCstat,
                                          const std::string& answerMessage, const std::string& operatorId,
                                          const std::string& saleId, const std::string& returnXml);
  // Cancellations recorded after the session closed, read back from their audit rows.
  CancellationTotals postCloseCancellationTotals(const std::string& cashId);

 private:
  // The cancellation access rule inside the caller's transaction, and the cash audit map.
  Json _saleForCancellation(sqlite::Executor& tx, const std::string& operatorId, const std::string& saleId);
  static Json _cancellationCashAudit(sqlite::Executor& tx, const Json& sale);

  LocalStore& _store;
};

}  // namespace velmora
