#pragma once
// PdvErpProductionPage: "Integração ERP" (workspace tab 13). Before the till is linked it
// offers the form that links this computer to one ERP company and terminal; once linked
// it shows the company and terminal, the switch of the automatic catalogue job and every
// manual ERP operation as buttons, with the events the ERP refused for good.
//
// One ERP client for the page's life (closed with the page). Operations run off the UI
// thread one at a time through `action`: busy, the operation, its success message, then a
// fresh read of the link; a failure shows its text. The page checks only the
// administrator flag and, for the unlink and the catalogue import that rewrites linked
// rows, `settings.manage` (the services check again). The screens of higher folders
// (CNAB, ERP finance) and the quote and order downloads come in through PdvErpPageLinks.
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace velmora {

class AppServices;
class ErpBridgeProduction;
class ErpScreenClient;
namespace ui {
class PdvBusy;
class PdvPageContext;
class PdvReadView;
class PdvSwitch;
}  // namespace ui

// What the workspace lends the page.
struct PdvErpPageLinks {
  // "Boletos / CNAB ERP": the CNAB page as a screen of its own over `owner`.
  std::function<void(QWidget* owner)> openCnab;
  // "Financeiro integrado ao ERP": the ERP finance page on its payable section. Empty:
  // the button stays disabled.
  std::function<void(QWidget* owner)> openFinance;
  // "Buscar orçamentos do ERP" / "Buscar pedidos do ERP": the number stored.
  std::function<int64_t(ErpBridgeProduction&)> synchronizeQuotes;
  std::function<int64_t(ErpBridgeProduction&)> synchronizeOrders;
};

// Shows `screen` in a window of its own over `owner` (non-modal, deleted when closed).
QWidget* showPdvErpScreen(QWidget* owner, const QString& title, QWidget* screen);

class PdvErpProductionPage : public QWidget {
 public:
  PdvErpProductionPage(ui::PdvPageContext& context, AppServices& services, bool isAdmin, PdvErpPageLinks links,
                       QWidget* parent = nullptr);
  ~PdvErpProductionPage() override;

  // The work of an operation, off the UI thread on the page's client; it returns what to
  // do on the UI thread once it succeeded (set the success message, ...).
  using Operation = std::function<std::function<void()>(ErpBridgeProduction&)>;
  // The operation wrapper: nothing while busy; else busy, the message cleared, the
  // operation, then a refresh; the failure's text otherwise. Busy ends with the refresh.
  void action(Operation operation);
  // Reads the link again (and asks the gateway status when linked); newest read wins.
  void refresh();

  bool busy() const;
  const std::optional<Json>& link() const { return _link; }
  QString message() const { return _messageText; }
  bool autoImport() const { return _autoImport; }
  const std::vector<Json>& conflicts() const { return _conflicts; }

 private:
  struct RefreshOutcome;
  void readLink();
  QWidget* applyRefresh(const RefreshOutcome& outcome);
  void setMessage(const QString& text);
  void revealMessage();
  void updateControls();
  QWidget* buildForm();
  QWidget* buildLinked();
  void fillLinked();
  QPushButton* button(const QString& text, const char* name, std::function<void()> onClick);
  // Asks first; a yes runs `then` (only while the page exists).
  void confirmThen(const QString& title, const QString& text, const QString& confirm, std::function<void()> then);
  void linkTerminal();
  void changeAutoImport();

  ui::PdvPageContext& _context;
  AppServices& _services;
  const bool _isAdmin;
  const bool _mayManage;  // administrator or settings.manage
  PdvErpPageLinks _links;
  std::shared_ptr<ErpScreenClient> _client;
  ui::PdvBusy* _busy;
  std::optional<Json> _link;
  std::vector<Json> _conflicts;
  QString _messageText;
  bool _autoImport = false;
  std::vector<std::function<void()>> _afterRefresh;

  ui::PdvReadView* _view = nullptr;
  QLabel* _panelTitle = nullptr;
  QLabel* _message = nullptr;
  QWidget* _form = nullptr;
  QWidget* _linked = nullptr;
  QLineEdit* _tenant = nullptr;
  QLineEdit* _terminal = nullptr;
  QLineEdit* _login = nullptr;
  QLineEdit* _password = nullptr;
  QCheckBox* _tick = nullptr;
  QPushButton* _linkButton = nullptr;
  QLabel* _linkedCompany = nullptr;
  QLabel* _linkedTerminal = nullptr;
  ui::PdvSwitch* _switch = nullptr;
  QPushButton* _fullPartners = nullptr;
  QPushButton* _catalogSync = nullptr;
  QPushButton* _unlink = nullptr;
  QPushButton* _finance = nullptr;
  QWidget* _conflictBox = nullptr;
  QVBoxLayout* _conflictLines = nullptr;
};

}  // namespace velmora
