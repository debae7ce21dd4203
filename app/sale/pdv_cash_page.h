#pragma once
// The cash tab (tab 3): the open session with its opening, supplies and withdrawals (each
// stored first, then its voucher printed) and the blind closing, where the operator
// types what was counted without seeing what the system expects; the differences are
// shown only once the closing is stored. A print failure never undoes a stored record.
//
// The page works through PdvCashActions off the UI thread; what follows a prompt runs
// while the page context lives, even once the page itself has been replaced.
#include <QWidget>

#include <functional>
#include <string>

#include "app/common/json.h"
#include "app/platform/app_services.h"
#include "app/printing/pdv_print_port.h"
#include "app/sale/pdv_cash_actions.h"

namespace velmora {
class PdvIntegrationModes;
}

namespace velmora::ui {
class PdvPageContext;
}

namespace velmora::sale_ui {

// What the history area lends the cash page (the frame hands them in).
struct PdvCashPageParts {
  // The sales panel of the open cash; none: its place stays empty.
  std::function<QWidget*()> salesPanel;
  // The products-sold report of a cash session as a print job; none: the "Imprimir
  // produtos vendidos" entries stay disabled.
  std::function<PdfPrintJob(PdvPrintPort& port, const std::string& cashId)> productsSoldJob;
  // The closed sessions' list and the item-removal audit (shown with `sales.history`);
  // none: their places stay empty.
  std::function<QWidget*()> closedCashList;
  std::function<QWidget*()> itemRemovalReport;
  // Opens the multi-till mirror on its tills tab; none: the "Painel Multicaixa" button
  // stays disabled.
  std::function<void()> openMulticaixa;
};

class PdvCashPage : public QWidget {
 public:
  // `modes`: the integration flags (the multi-till button); `printPorts`: where the
  // cash reports and vouchers print.
  PdvCashPage(ui::PdvPageContext& context, LocalStore& store, const PdvIntegrationModes& modes,
              PdvPrintPortMaker printPorts, PdvCashPageParts parts = {}, QWidget* parent = nullptr);

  // "Abrir caixa", "Suprimento"/"Sangria" of the session `cash` shown on the page, and
  // "Fechar caixa".
  void openCashPrompt();
  void cashMovementPrompt(const Json& cash, PdvCashMovement kind);
  void blindClosing(const Json& cash);

 private:
  ui::PdvPageContext& _context;
  PdvCashActions _actions;
  PdvPrintPortMaker _printPorts;
  PdvCashPageParts _parts;
};

}  // namespace velmora::sale_ui
