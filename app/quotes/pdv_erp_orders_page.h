#pragma once
// PdvErpOrdersPage: "Pedidos oficiais do ERP", the read-only page of the linked ERP
// company's official orders (tab 21). Each load downloads every order ("Buscar no ERP",
// and on first display) and then shows the tenant's cached snapshot; a failed load keeps
// what was shown. An order opens in a detail dialog, from which it can be sent by
// WhatsApp as a non-fiscal PDF made from a fresh download. Nothing here creates a sale,
// moves stock or makes a fiscal document. Each load or share owns one ERP client, off the
// UI thread; results apply only while the page exists.
#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace velmora {

class AppServices;
class PdvErpOrdersModel;

class PdvErpOrdersPage : public QWidget {
 public:
  explicit PdvErpOrdersPage(AppServices& services, QWidget* parent = nullptr);

  // Downloads the orders and shows the tenant's snapshot (nothing while busy).
  void load();
  // The detail dialog of an order record.
  void openDetail(const Json& order);
  // Sends the order (by its id) from a fresh download (only once a tenant is known).
  void share(const Json& order);

  bool busy() const { return _busy; }
  QString message() const { return _message; }
  const std::optional<std::string>& tenant() const { return _tenant; }
  const std::vector<Json>& orders() const { return _orders; }
  PdvErpOrdersModel& model() { return *_model; }

  // The record the WhatsApp document is made of, from a cached order record.
  static Json documentRecord(const Json& order);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  AppServices& _services;
  bool _busy = false;
  bool _shownOnce = false;
  QString _message;
  std::optional<std::string> _tenant;
  std::vector<Json> _orders;
  PdvErpOrdersModel* _model = nullptr;

  QPushButton* _load = nullptr;
  QProgressBar* _progress = nullptr;
  QLabel* _messageLabel = nullptr;
  QLabel* _tenantLabel = nullptr;
  QStackedWidget* _listArea = nullptr;
  QLabel* _emptyLabel = nullptr;
  QListView* _list = nullptr;
};

}  // namespace velmora
