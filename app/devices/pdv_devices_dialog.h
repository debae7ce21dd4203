#pragma once
// "Equipamentos do caixa": the till's devices dialog. The operator edits the device
// settings (print bridge token, drawer PIN, the printer that drives the drawer, automatic
// opening after cash sales) and tests the drawer, the scale and the detection of TEF
// software. Nothing reaches the stores before "Salvar"; one request runs at a time and
// its result is applied only while the dialog is open.
//
//   showPdvDevicesDialog(services, saleScreen, operatorId);
#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora {

class AppServices;

namespace ui {
class PdvBusy;
}

class PdvDevicesDialog : public QDialog {
 public:
  // `settings` as PdvDeviceIntegration::load gives them.
  PdvDevicesDialog(AppServices& services, std::string operatorId, const Json& settings, QWidget* parent);

  QLineEdit* tokenField() const { return _token; }
  QLineEdit* pinField() const { return _pin; }
  QPushButton* searchButton() const { return _search; }
  QComboBox* printerChoice() const { return _printerChoice; }
  QLabel* currentPrinterLabel() const { return _currentPrinter; }
  QCheckBox* autoOpenSwitch() const { return _autoOpen; }
  QPushButton* drawerButton() const { return _drawer; }
  QPushButton* weightButton() const { return _weight; }
  QPushButton* tefButton() const { return _tef; }
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* saveButton() const { return _save; }
  QLabel* messageLabel() const { return _message; }
  const std::string& printer() const { return _printer; }
  bool busy() const;

 private:
  void searchPrinters();
  void testDrawer();
  void testWeight();
  void checkTef();
  void saveSettings();
  void setMessage(const QString& text);
  void fillPrinterChoice();
  void refresh();

  AppServices& _services;
  std::string _operatorId;
  std::string _printer;
  std::vector<std::string> _printers;
  bool _filling = false;
  ui::PdvBusy* _busy;
  QLineEdit* _token;
  QLineEdit* _pin;
  QPushButton* _search;
  QComboBox* _printerChoice;
  QLabel* _printerChoiceLabel;
  QLabel* _currentPrinter;
  QCheckBox* _autoOpen;
  QPushButton* _drawer;
  QPushButton* _weight;
  QPushButton* _tef;
  QPushButton* _cancel;
  QPushButton* _save;
  QLabel* _message;
};

// Loads the settings off the UI thread and, while `screen` is still shown, opens the dialog
// over it (window-modal, deleted when closed). `done` gets nothing once the dialog closed,
// or the load's failure text (e.g. "Configure a empresa antes dos equipamentos.") when
// no dialog opened.
void showPdvDevicesDialog(AppServices& services, QWidget* screen, const std::string& operatorId,
                          std::function<void(std::optional<std::string>)> done = {});

}  // namespace velmora
