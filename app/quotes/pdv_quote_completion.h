#pragma once
// PdvQuoteCompletion: what the operator sees right after the sale screen saved a quote, a
// modal dialog that confirms the save and offers the quote's document (print, save as PDF,
// send by WhatsApp), then closes for a new quote. Its two document actions, `pdf` and
// `whatsapp`, also serve the quotes page for any listed quote.
//
// Nothing here changes the quote. The document always comes from PdvQuoteService::pdf, so
// it follows the company's quote paper (A4 or a 58/80 mm roll); a roll quote printed is laid
// out again for the page of the printer chosen in the print dialog. The dialog runs one
// action at a time; a failure stays in the dialog as "Orçamento já salvo. " + its text.
//
// The actions read and lay out off the UI thread; only the save and print dialogs run on it.
// `done` and `failed` run on the UI thread, once, and only while `context` exists.
#include <QString>

#include <functional>
#include <string>

#include "app/common/json.h"

class QDialog;
class QWidget;

namespace velmora {

class AppServices;

class PdvQuoteCompletion {
 public:
  using Done = std::function<void()>;
  using Failed = std::function<void(const std::string& error)>;

  // Opens the modal dialog over `context` for the saved quote row (`id`, `number`,
  // `details`) and returns it; `closed` runs when it has closed.
  static QDialog* show(QWidget* context, AppServices& services, const Json& quote, std::function<void()> closed = {});

  // The quote's document: printed (job "Orçamento <number>") or saved where the operator
  // chooses ("orcamento_<number>.pdf"). A cancelled dialog is no failure.
  static void pdf(QWidget* context, AppServices& services, const Json& quote, bool print, Done done, Failed failed);
  // The quote's document by WhatsApp, read again first: a cancelled quote is not sent.
  static void whatsapp(QWidget* context, AppServices& services, const Json& quote, Done done, Failed failed);

  // "Orçamento nº " and the number padded to 6 digits.
  static QString numberLine(const Json& quote);
  // "orcamento_<number>.pdf".
  static std::string fileName(const Json& quote);
  // "Orçamento <number>".
  static std::string jobName(const Json& quote);
};

}  // namespace velmora
