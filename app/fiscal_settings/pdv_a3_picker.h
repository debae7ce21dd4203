#pragma once
// PdvA3Picker: the dialog in which the operator chooses the A3 provider and the driver's
// bitness, has the engine list the certificates the provider offers, and picks one of
// the company's own CNPJ within validity. It gives back the certificate reference ("a3:"
// and the descriptor), or nothing when closed without a choice.
#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace velmora {

class AppServices;

class PdvA3Picker : public QDialog {
 public:
  // Opens the dialog over `parent`; `done` gets the chosen reference or nothing.
  static PdvA3Picker* choose(QWidget* parent, AppServices& services, const std::string& cnpjDigits,
                             std::function<void(const std::optional<std::string>&)> done);

  PdvA3Picker(QWidget* parent, AppServices& services, std::string cnpjDigits);

  // An entry's date line part: `valid_until` in local time as d/M/yyyy, "?" when absent
  // or unreadable.
  static QString dateText(const Json& entry);
  // Whether an entry may be chosen: its `cnpj` is the company's and `expired` is not true.
  static bool selectable(const Json& entry, const std::string& cnpjDigits);
  // The entry's second line.
  static QString detailText(const Json& entry, const std::string& cnpjDigits);

  void search();
  std::optional<std::string> result() const { return _result; }
  bool busy() const { return _busy; }
  QString message() const;
  const std::vector<Json>& certificates() const { return _certificates; }
  void setModule(const std::string& path);

 private:
  void setBusy(bool busy);
  void setMessage(const QString& text);
  void clearList();
  void showList();
  void pick(const Json& entry);
  void refresh();

  AppServices& _services;
  std::string _cnpj;
  std::string _module;
  bool _busy = false;
  std::vector<Json> _certificates;
  std::optional<std::string> _result;
  QComboBox *_provider, *_architecture;
  QPushButton *_moduleButton, *_search, *_close;
  QProgressBar* _progress;
  QLabel* _message;
  QVBoxLayout* _list;
};

}  // namespace velmora
