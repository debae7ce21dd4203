#pragma once
// What the sale tab opens or calls of the quotes (app/quotes), handed to it by whoever
// builds the workspace (the app wires the quotes' own page, service and dialog; a test may
// hand in doubles). The quotes call the sale service to convert a quote into a sale, so
// the sale reaches them only through these. An entry point left empty refuses: a quote
// read or save fails with "Orçamento indisponível.", and the page or dialog does not open.
#include <functional>
#include <optional>
#include <string>

#include "app/common/json.h"

class QDialog;
class QWidget;

namespace velmora {

struct PdvQuoteSaveInput;

struct PdvSaleEntryPoints {
  // The local quote `quoteId` as the quotes give it (its row plus `details`, the decoded
  // payload). Runs off the UI thread; refusals are AppErrors with the quotes' text.
  std::function<Json(const std::string& quoteId)> quote;
  // Saves the quote (a new one, or the open one it edits) and gives its stored row. Runs
  // off the UI thread; refusals are AppErrors with the quotes' text.
  std::function<Json(const PdvQuoteSaveInput& input)> saveQuote;
  // The saved quote's choices (its document printed, saved as PDF or sent by WhatsApp, or
  // a new quote) as a modal dialog over `parent`, which it returns; `closed` runs when it
  // has closed.
  std::function<QDialog*(QWidget* parent, const Json& quote, std::function<void()> closed)> quoteOptions;
  // The quotes page of `operatorId` (`maySell`: the operator holds "sales.create"), not
  // yet shown anywhere; `finished` gets its one answer (none: closed by the back control;
  // an object with `edit_quote`, or with `sale_number` and `non_fiscal` after a conversion).
  using QuotesPageFinished = std::function<void(const std::optional<Json>& answer)>;
  std::function<QWidget*(const std::string& operatorId, bool maySell, QuotesPageFinished finished)> quotesPage;
};

}  // namespace velmora
