#pragma once
// The reconnect dialog: renews the ERP session of the existing link with the login of an
// ERP administrator or manager (ErpBridgeProduction::renewSession), leaving the link
// itself alone. Each renewal runs on a client of its own, off the UI thread.
#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace velmora {

class AppServices;
namespace ui {
class PdvBusy;
}

class PdvErpReconnectDialog : public QDialog {
 public:
  PdvErpReconnectDialog(AppServices& services, QWidget* owner);

  // Button or Enter in the password: renews, unless busy or a field is missing.
  void renew();
  bool busy() const;
  QString error() const { return _errorText; }

 private:
  void showError(const QString& text);

  AppServices& _services;
  ui::PdvBusy* _busy;
  QString _errorText;
  QLineEdit* _identity = nullptr;
  QLineEdit* _password = nullptr;
  QLabel* _error = nullptr;
  QProgressBar* _progress = nullptr;
};

// Shows the dialog over `owner` (only its buttons or Escape close it); `done` gets true
// when it closed after a renewal that stored the new token, false otherwise, and runs
// only while `owner` exists. Returns the dialog (already shown).
PdvErpReconnectDialog* showPdvErpReconnectDialog(QWidget* owner, AppServices& services,
                                                 std::function<void(bool)> done = {});

}  // namespace velmora
