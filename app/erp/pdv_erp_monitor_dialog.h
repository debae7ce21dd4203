#pragma once
// PdvErpMonitorDialog: "Caixas da empresa · espelho de recebimentos", a read-only mirror
// of what the ERP received from every till of the company (ErpMulticaixaRoutes::
// monitorSnapshot): each till with its connection, cash and cart, and the last sales.
// It reads when it opens, every 15 s while shown and on "Atualizar", one read at a time,
// on one ERP client kept while it lives. A failed read keeps the last picture under the
// error; a read that ends after the dialog closed changes nothing.
#include <QDialog>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/common/json.h"

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace velmora {

class AppServices;
class ErpScreenClient;
class PdvErpMonitorSaleModel;
class PdvErpMonitorTillModel;
namespace ui {
class PdvBusy;
}

class PdvErpMonitorDialog : public QDialog {
 public:
  static constexpr int kRefreshMs = 15'000;

  PdvErpMonitorDialog(AppServices& services, QWidget* owner);
  ~PdvErpMonitorDialog() override;

  // Reads again, unless the dialog is not shown or a read runs.
  void refresh();
  bool busy() const;
  const std::optional<Json>& answer() const { return _answer; }
  QString error() const { return _errorText; }
  const PdvErpMonitorTillModel& tills() const { return *_tills; }
  const PdvErpMonitorSaleModel& sales() const { return *_sales; }
  // The cart dialog of the till at `row` (only one that can be opened).
  QDialog* openCart(int row);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void rebuild();

  std::shared_ptr<ErpScreenClient> _client;
  ui::PdvBusy* _busy;
  QTimer* _timer;
  std::optional<Json> _answer;
  QString _errorText;
  PdvErpMonitorTillModel* _tills;
  PdvErpMonitorSaleModel* _sales;
  std::set<std::string> _expanded;  // the sales shown expanded (by sale id and number)
  QVBoxLayout* _list = nullptr;
  QWidget* _content = nullptr;
};

// Shows the monitor over `owner`.
PdvErpMonitorDialog* showPdvErpMonitorDialog(QWidget* owner, AppServices& services);

}  // namespace velmora
