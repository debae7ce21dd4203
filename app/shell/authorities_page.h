#pragma once
// "Funcionários e autoridades locais": every operator of the company, the switch that
// blocks or unblocks each (not one's own), and one operator's permission set, edited
// with one check box per code and saved as a whole. The page checks nothing itself:
// the store checks the acting operator's right inside every write and the page shows
// its answer.
#include <QWidget>

#include <optional>
#include <string>

#include "app/common/json.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace velmora {
class AppServices;
}

namespace velmora::shell {

class AuthoritiesPage : public QWidget {
 public:
  AuthoritiesPage(AppServices& services, std::string actingOperatorId, QWidget* parent = nullptr);

  // Opens `operatorId`'s permissions (or closes them when already open).
  void select(const std::string& operatorId);
  // Blocks or unblocks an operator through the store.
  void setActive(const std::string& operatorId, bool active);
  // Saves the whole edited map for the selected operator.
  void save();
  // Reads the operators again (one was created elsewhere); the open permissions stay.
  void reload() { reloadList(); }

  const std::optional<std::string>& selected() const { return _selected; }
  const Json& permissionMap() const { return _map; }
  bool busy() const { return _busy; }
  bool listLoading() const { return _listLoading; }
  QString message() const;
  // The check box of a code ("pdv_permission_<code>"), the switch of an operator
  // ("pdv_operator_active_<id>") and the card ("pdv_operator_card_<id>").
  QCheckBox* permissionBox(const std::string& code) const;
  QCheckBox* activeSwitch(const std::string& operatorId) const;
  QPushButton* card(const std::string& operatorId) const;
  QPushButton* saveButton() const { return _save; }

 private:
  void reloadList();
  void showList(const std::vector<Json>& operators);
  void showPermissions();
  void setMessage(const QString& message);
  void setBusy(bool busy);

  AppServices& _services;
  std::string _acting;
  std::optional<std::string> _selected;
  Json _map = Json::object();
  bool _busy = false;
  bool _listLoading = false;
  int _generation = 0;
  std::vector<Json> _operators;
  QVBoxLayout* _cards;
  QWidget* _cardList = nullptr;
  QLabel* _message;
  QWidget* _section = nullptr;
  QVBoxLayout* _sectionHolder;
  QPushButton* _save = nullptr;
};

}  // namespace velmora::shell
