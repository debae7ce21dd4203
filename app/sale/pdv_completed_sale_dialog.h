#pragma once
// The dialogs around a finished or held sale: the completed-sale dialog ("Venda #<n>
// concluída": print, emit, keep in the fiscal queue, look at the fiscal situation, copy
// the emission error, send by WhatsApp) and the list of held sales ("Vendas em espera").
// Both open window-modally over their owner and answer once; the workspace acts on the
// answer.
#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/store/fiscal_state.h"

namespace velmora::sale_ui {

// What one showing of the completed-sale dialog is made from.
struct PdvCompletedSaleInput {
  int64_t number = 0;
  bool receiptOnly = false;
  // The fiscal status and message of the emission just run, when there was one.
  std::optional<FiscalState> outcomeStatus;
  std::string outcomeMessage;
  bool offline = false;
  // Manual contingency of the company (never for a receipt-only sale).
  bool contingency = false;
};

// One button of the dialog and the answer it closes it with ("copy": "Copiar erro",
// which copies the outcome's message and leaves the dialog open).
struct PdvCompletedSaleChoice {
  enum class Style { Text, Outlined, Filled };
  enum class Icon { None, Copy, Chat, Message, Printer, Receipt, Upload };
  QString label;
  QString answer;
  Style style = Style::Text;
  Icon icon = Icon::Printer;
};

QString completedSaleTitle(int64_t number);
QString completedSaleText(const PdvCompletedSaleInput& input);
// The buttons in their order.
std::vector<PdvCompletedSaleChoice> completedSaleChoices(const PdvCompletedSaleInput& input);

// Opens the dialog. `answered` gets the answer of the pressed button, or an empty text
// when the dialog is closed otherwise (Escape). A scanner's read presses no button: it
// closes the dialog as Escape does, and `answered` gets its code as `read` (empty
// otherwise) for the next sale. WhatsApp buttons are shown disabled while
// `whatsappAvailable` is false.
QDialog* openCompletedSaleDialog(QWidget* owner, const PdvCompletedSaleInput& input, bool whatsappAvailable,
                                 std::function<void(const QString& answer, const QString& read)> answered);

// The title and subtitle of one held sale's line in the list.
QString heldSaleTitle(const Json& row);
QString heldSaleSubtitle(const Json& row);

// "Vendas em espera": one line per held sale (rows of PdvSuspendedSaleService::waiting);
// `chosen` gets the id of the line chosen, or nothing for "Cancelar" and Escape.
QDialog* chooseHeldSale(QWidget* owner, const std::vector<Json>& rows,
                        std::function<void(std::optional<std::string>)> chosen);

}  // namespace velmora::sale_ui
