/*
 * Receives an approved ERP quote at the till. It first checks permissions, the open cash session,
 * the fiscal settings, the certificate and the series guard. It then has the ERP turn the quote
 * into an order and materialises that order as a local quote. Unless an earlier run already did
 * so, it converts the local quote into a sale, then issues the NFC-e through the interactive
 * fiscal lane. Only an authorised outcome pushes shared XMLs and prints, and failures of either go
 * into the result instead of being thrown.
 */
#include "app/quotes/pdv_remote_quote_receipt_service.h"

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/erp/erp_fiscal_series_guard.h"
#include "app/erp/erp_fiscal_xml_shared.h"
#include "app/nfce/nfce_emission_service.h"
#include "app/nfce/pdv_fiscal_priority_lane.h"
#include "app/platform/app_services.h"
#include "app/printing/pdv_print_actions.h"
#include "app/printing/pdv_print_port.h"
#include "app/quotes/erp_quote_routes.h"
#include "app/quotes/pdv_online_quote_checkout.h"
#include "app/quotes/pdv_quote_service.h"
#include "app/store/local_store.h"
#include "app/store/cash_store.h"

namespace velmora {

// Throws on the first failed check; since it runs before the ERP client is built, a refused
// readiness sends no request to the ERP.
void PdvRemoteQuoteReceiptService::preflight(const std::string& operatorId) const {
  LocalStore& store = _services.store();
  store.requirePermission(operatorId, "sales.create");
  store.requirePermission(operatorId, "fiscal.emit");
  if (!CashStore(store).currentCash()) throwState("Abra o caixa antes de receber este pedido.");
  auto& db = store.database();
  const auto settings = db.queryOne("SELECT enabled FROM fiscal_settings ORDER BY id LIMIT 1");
  // Only an enabled value of exactly 1 passes; a missing settings row or any other value refuses.
  if (!settings || jsonFieldInteger(*settings, "enabled") != 1) throwState("Habilite a NFC-e em Configuracao fiscal.");
  const auto issuer = db.queryOne("SELECT certificate_path FROM fiscal_issuer_profile ORDER BY id LIMIT 1");
  if (!issuer || jsonFieldText(*issuer, "certificate_path").empty())
    throwState("Configure o certificado fiscal do emitente.");
  ErpFiscalSeriesGuard::validateBeforeReserve(store, _services.integrationModes());
}

Json PdvRemoteQuoteReceiptService::receiveAndIssue(const std::string& erpQuoteId, const std::string& operatorId,
                                                   const std::string& paymentMethod, bool print,
                                                   QWidget* printParent) const {
  preflight(operatorId);
  LocalStore& store = _services.store();
  ErpBridgeProduction client(_services, _timeouts);
  // Disposes the client on every exit, including throws from the conversion, the local checks or
  // the emission.
  struct Dispose {
    ErpBridgeProduction& client;
    ~Dispose() { client.dispose(); }
  } dispose{client};

  const Json order = ErpQuoteRoutes(client).convertApprovedOnlineQuote(erpQuoteId);
  const std::string orderId = jsonFieldText(order, "id");
  const std::string tenant = jsonFieldText(order, "tenant");
  const std::string localId = VizArezavQuoteCheckout(store).materialize(orderId, order["quote"], tenant);
  const PdvQuoteService quotes(store);
  Json local = quotes.get(localId);

  std::string saleId;
  int64_t saleNumber = 0;
  const std::string convertedSale = jsonFieldText(local, "converted_sale_id");
  // A converted local quote with a sale id means an earlier run already recorded the sale. Reusing
  // it keeps a rerun from recording a second sale, and a missing sale row stops the receipt
  // instead of converting again.
  if (jsonFieldText(local, "status") == quote_status::kConverted && !convertedSale.empty()) {
    const auto sale = store.database().queryOne("SELECT id, number FROM sales WHERE id=?", {convertedSale});
    if (!sale) throwState("Venda de origem ERP nao localizada. Verifique o historico antes de repetir.");
    saleId = convertedSale;
    saleNumber = jsonFieldInteger(*sale, "number");
  } else {
    // Any status other than open, including converted without a sale id, refuses.
    if (jsonFieldText(local, "status") != quote_status::kOpen) throwState("Orcamento local nao pode ser convertido.");
    saleNumber = quotes.convert(localId, true, operatorId, paymentMethod, true);
    // convert returns only the sale number, so the id is looked up by that number and the first
    // row is taken; the local quote is then reread to get its details after conversion.
    const auto rows = CashStore(store).salesByNumber(saleNumber);
    if (rows.empty()) throwState("Venda local sem identificador. Consulte o historico antes de tentar novamente.");
    saleId = jsonFieldText(rows.front(), "id");
    local = quotes.get(localId);
  }
  const Json& details = local["details"];
  // The local quote must carry this order's id and tenant, so a sale belonging to a different ERP
  // order is never issued here.
  if (jsonFieldText(details, "erp_order_id") != orderId || jsonFieldText(details, "erp_tenant") != tenant)
    throwState("A origem comercial do pedido esta inconsistente.");

  AppServices& services = _services;
  const NfceEmissionOutcome outcome = services.fiscalLane().interactive(
      [&services, &operatorId, &saleId] { return NfceEmissionService(services).issue(operatorId, saleId); });
  // Any other status, such as a paralysed service, still returns a result with the sale id, but
  // skips both the XML push and printing.
  const bool authorised = outcome.fiscalStatus == FiscalState::Autorizada;

  int64_t shared = 0;
  std::string xmlWarning, printError;
  if (authorised) {
    try {
      shared = ErpFiscalXmlShared::pushBatch(store, client);
    } catch (const std::exception& e) {
      shared = 0;
      xmlWarning = e.what();
    }
    if (print) {
      try {
        // An injected _ports factory takes precedence over the services' print ports.
        std::unique_ptr<PdvPrintPort> port = _ports ? _ports(printParent) : services.printPorts()(printParent);
        if (!port) throwState("Impressão indisponível neste programa.");
        PdvPrintActions(store, *port).nfce(saleId);  // a cancelled dialog is no failure
      } catch (const std::exception& e) {
        printError = e.what();
      }
    }
  }

  Json result = Json::object();
  result["erp_order_id"] = orderId;
  result["erp_order_code"] = order["code"];
  result["erp_quote_id"] = erpQuoteId;
  result["local_sale_id"] = saleId;
  result["local_sale_number"] = saleNumber;
  result["fiscal_status"] = storedText(outcome.fiscalStatus);
  result["fiscal_authorized"] = authorised;
  result["fiscal_protocol"] = outcome.protocol ? Json(*outcome.protocol) : Json(nullptr);
  result["fiscal_key"] = outcome.accessKey ? Json(*outcome.accessKey) : Json(nullptr);
  result["message"] = outcome.message;
  result["print_error"] = printError;
  result["xml_shared_count"] = shared;
  result["xml_sync_warning"] = xmlWarning;
  // Always reported as pending; no financial reconciliation happens in this method.
  result["erp_financial_reconciliation"] = "pendente";
  return result;
}

}  // namespace velmora
