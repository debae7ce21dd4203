/*
 * Builds the sale tab's entry points. Quote reads and saves go through a PdvQuoteService made per
 * call on the services' store; the quote options open the completion dialog, and the quotes page
 * receives the finished callback. Each lambda captures the AppServices reference.
 */
#include "app/shell/app_sale_entry_points.h"

#include <QDialog>
#include <QWidget>

#include "app/platform/app_services.h"
#include "app/quotes/pdv_quote_completion.h"
#include "app/quotes/pdv_quote_service.h"
#include "app/quotes/pdv_quotes_page.h"

namespace velmora {

PdvSaleEntryPoints appSaleEntryPoints(AppServices& services) {
  PdvSaleEntryPoints points;
  points.quote = [&services](const std::string& quoteId) { return PdvQuoteService(services.store()).get(quoteId); };
  points.saveQuote = [&services](const PdvQuoteSaveInput& input) {
    return PdvQuoteService(services.store()).save(input);
  };
  points.quoteOptions = [&services](QWidget* parent, const Json& quote, std::function<void()> closed) {
    return PdvQuoteCompletion::show(parent, services, quote, std::move(closed));
  };
  points.quotesPage = [&services](const std::string& operatorId, bool maySell,
                                  PdvSaleEntryPoints::QuotesPageFinished finished) -> QWidget* {
    // This quotes page is constructed without quote entry points of its own.
    auto* page = new PdvQuotesPage(services, operatorId, maySell);
    page->onFinished(std::move(finished));
    return page;
  };
  return points;
}

}  // namespace velmora
