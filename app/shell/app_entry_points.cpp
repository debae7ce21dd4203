/*
 * Builds the entry-point bundles that let one area's screens open another area's screens. Each
 * function fills a struct of std::function members with lambdas that capture the AppServices
 * reference and construct pages, dialogs or services only when called. Bundles nest: the quote
 * bundle builds an NF-e 55 bundle for each draft it shows, and the sale bundle builds a quote
 * bundle for each quotes page.
 */
#include "app/shell/app_entry_points.h"

#include <QString>
#include <QWidget>

#include "app/erp/erp_shared_fiscal_xml_panel.h"
#include "app/erp/pdv_erp_production_page.h"
#include "app/erp/pdv_erp_reconnect_dialog.h"
#include "app/finance/pdv_cnab_page.h"
#include "app/nfce/pdv_fiscal_payment_choice.h"
#include "app/nfe55/pdv_nfe55_draft_dialog.h"
#include "app/platform/app_services.h"
#include "app/quotes/pdv_quotes_page.h"
#include "app/quotes/pdv_quote_service.h"
#include "app/quotes/pdv_quote_completion.h"

namespace velmora {

PdvNfe55EntryPoints appNfe55EntryPoints(AppServices& services) {
  PdvNfe55EntryPoints points;
  // The slip ids and wallet are moved into the page. The page is both shown through
  // showPdvErpScreen and returned, so the caller keeps a handle to it.
  points.cnabPage = [&services](QWidget* owner, const std::string& operatorId, std::set<std::string> slipIds,
                                std::optional<std::string> walletId) -> QWidget* {
    // The CNAB page acts as the signed-in operator: its actions check settings.manage.
    auto* page = new PdvCnabPage(services, operatorId, std::move(slipIds), std::move(walletId));
    showPdvErpScreen(owner, QStringLiteral("Boletos e CNAB — ERP"), page);
    return page;
  };
  return points;
}

PdvQuoteEntryPoints appQuoteEntryPoints(AppServices& services) {
  PdvQuoteEntryPoints points;
  points.nfe55Draft = [&services](QWidget* context, const Json& draft, const std::string& operatorId,
                                  std::function<void()> done) {
    // A fresh NF-e 55 bundle is built for each draft shown, so the dialog's CNAB link comes from
    // appNfe55EntryPoints.
    PdvNfe55DraftDialog::show(context, services, appNfe55EntryPoints(services), draft, operatorId, std::move(done));
  };
  // The page's actions check the signed-in operator's "settings.manage" themselves.
  points.cnabPage = [&services](const std::string& operatorId) -> QWidget* {
    // Unlike the NF-e 55 link, this one only constructs the page; placing it is left to the
    // caller.
    return new PdvCnabPage(services, operatorId);
  };
  return points;
}

PdvFinanceEntryPoints appFinanceEntryPoints(AppServices& services) {
  PdvFinanceEntryPoints points;
  points.erpReconnect = [&services](QWidget* owner, std::function<void(bool)> done) {
    showPdvErpReconnectDialog(owner, services, std::move(done));
  };
  return points;
}

PdvHistoryEntryPoints appHistoryEntryPoints(AppServices& services) {
  PdvHistoryEntryPoints points;
  // It captures nothing, since the payment choice needs no services; count and done are passed
  // straight through.
  points.fiscalPaymentChoice = [](QWidget* over, int count, std::function<void(std::optional<std::string>)> done) {
    PdvFiscalPaymentChoice::choose(over, count, std::move(done));
  };
  points.sharedXmlPanel = [&services]() -> QWidget* { return new ErpSharedFiscalXmlPanel(services); };
  return points;
}

PdvSaleEntryPoints appSaleEntryPoints(AppServices& services) {
  PdvSaleEntryPoints points;
  // A new PdvQuoteService is constructed for each call, over the store taken from services at that
  // moment.
  points.quote = [&services](const std::string& quoteId) { return PdvQuoteService(services.store()).get(quoteId); };
  points.saveQuote = [&services](const PdvQuoteSaveInput& input) {
    return PdvQuoteService(services.store()).save(input);
  };
  points.quoteOptions = [&services](QWidget* parent, const Json& quote, std::function<void()> closed) {
    return PdvQuoteCompletion::show(parent, services, quote, std::move(closed));
  };
  points.quotesPage = [&services](const std::string& operatorId, bool maySell,
                                  PdvSaleEntryPoints::QuotesPageFinished finished) -> QWidget* {
    // The quotes page gets its own quote entry points, so it can open NF-e 55 drafts and the CNAB
    // page, and the finished callback is attached before the page is returned.
    auto* page = new PdvQuotesPage(services, operatorId, maySell, appQuoteEntryPoints(services));
    page->onFinished(std::move(finished));
    return page;
  };
  return points;
}

}  // namespace velmora
