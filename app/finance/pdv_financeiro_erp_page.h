#pragma once
// PdvFinanceiroErpPage: the ERP's finance of the linked company in one of four sections
// (titles payable, titles receivable, bank accounts, bank slips), read from the ERP on
// every load and never stored on the till. The workspace shows it in four tabs; the ERP
// production screen opens it for the payable section. Every viewer may read, filter and
// reload the lists, open the CNAB page and the homologation wizard of a bank account; an
// administrator also sees the titles waiting in the local queue and, with an operator id,
// the actions that change data. Loads and requests run off the UI thread, each on its own
// ERP client, one at a time (the page's busy flag); results reach the page only while it
// exists.
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/finance/pdv_finance_entry_points.h"
#include "app/finance/pdv_finance_page_rules.h"

namespace velmora {

class AppServices;

class PdvFinanceiroErpPage : public QWidget {
 public:
  // `operatorId` is the signed-in operator (may be empty), `admin` whether the operator's
  // role is admin, `section` the section shown; `points` lends the page the screens of
  // other areas it opens.
  PdvFinanceiroErpPage(AppServices& services, std::string operatorId, bool admin, PdvFinanceSection section,
                       PdvFinanceEntryPoints points, QWidget* parent = nullptr);
  ~PdvFinanceiroErpPage() override;

  PdvFinanceSection section() const;
  // Reads the snapshots again (nothing while busy).
  void refresh();
  // Asks the ERP for a bank slip of a receivable title (an administrator with an operator id).
  void generateBoleto(const Json& title);
  // The homologation guide of a bank account; its test button opens the CNAB page.
  void homologationWizard(const Json& account);

  bool busy() const;
  QString message() const;
  const std::optional<std::string>& error() const;
  const std::optional<std::string>& cnabError() const;
  const std::optional<Json>& finance() const;
  const std::optional<Json>& cnab() const;
  // The section's titles through the filters, in their order (title sections).
  std::vector<Json> filteredTitles() const;

 private:
  void chooseWallet(const Json& title, const Json& cnab);
  void confirmBoleto(const Json& title, const std::string& walletId);
  void sendBoleto(const Json& title, const std::string& walletId);
  // The CNAB page in a large dialog with the signed-in operator; `reloadAfter`: this page
  // reads again when it closes.
  void openCnabDialog(const QString& heading, const char* name, bool reloadAfter);

  struct State;
  std::unique_ptr<State> _state;
};

}  // namespace velmora
