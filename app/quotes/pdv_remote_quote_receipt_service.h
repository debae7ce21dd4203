#pragma once
// PdvRemoteQuoteReceiptService: the receipt of an approved ERP quote at the till, in a
// fixed order: the readiness test (`preflight`: permissions, open cash, NFC-e enabled,
// issuer certificate, the ERP's NFC-e series guard) before anything reaches the ERP; the
// ERP order (ErpQuoteRoutes::convertApprovedOnlineQuote); the local quote
// "erp_<ERP quote id>" (VizArezavQuoteCheckout::materialize); the sale
// (PdvQuoteService::convert); the NFC-e (NfceEmissionService::issue on the fiscal lane's
// interactive side); then, once authorised, the XML push and, on request, the DANFE print.
//
// A repeated run resumes at the sale: a local quote already "convertido" leads to its
// sale's NFC-e, which the emission never transmits twice. Failures up to the NFC-e end the
// run with their message; the push and the print only leave their failure text in the
// result. The run's ERP client is disposed of on every path.
//
// Synchronous (screens run it through runInBackground); no Qt Widgets here: the print
// port comes from the services' maker, over the parent the caller names.
#include <string>

#include "app/common/json.h"
#include "app/erp/erp_bridge_production.h"
#include "app/platform/app_services.h"

class QWidget;

namespace velmora {

class PdvRemoteQuoteReceiptService {
 public:
  // `ports` makes the DANFE's print port; empty: the services' maker.
  explicit PdvRemoteQuoteReceiptService(AppServices& services, ErpTimeouts timeouts = {},
                                        PdvPrintPortMaker ports = {})
      : _services(services), _timeouts(timeouts), _ports(std::move(ports)) {}

  // Fails with the first readiness refusal; writes nothing.
  void preflight(const std::string& operatorId) const;
  // The result record: erp_order_id, erp_order_code, erp_quote_id, local_sale_id,
  // local_sale_number, fiscal_status, fiscal_authorized, fiscal_protocol, fiscal_key,
  // message, print_error, xml_shared_count, xml_sync_warning,
  // erp_financial_reconciliation ("pendente").
  Json receiveAndIssue(const std::string& erpQuoteId, const std::string& operatorId, const std::string& paymentMethod,
                       bool print, QWidget* printParent = nullptr) const;

 private:
  AppServices& _services;
  ErpTimeouts _timeouts;
  PdvPrintPortMaker _ports;
};

}  // namespace velmora
