#pragma once
// A page context for a page's own tests: an operator id, a set of held permissions, a
// window the page's dialogs open over and a record of the tab switches it asked for.
#include <QWidget>

#include <set>
#include <string>
#include <vector>

#include "app/ui/pdv_page_routines.h"

namespace velmora::ui {

class TestPageContext : public PdvPageContext {
 public:
  explicit TestPageContext(std::string operatorId = "op-test", std::set<std::string> permissions = {})
      : _operatorId(std::move(operatorId)), _permissions(std::move(permissions)) {}

  std::string operatorId() const override { return _operatorId; }
  bool can(const std::string& code) const override { return _permissions.count(code) > 0; }
  QWidget* dialogOwner() const override { return _owner; }
  bool shown() const override { return _owner && _owner->isVisible(); }
  void goMenu(int tab) override { tabsAsked.push_back(tab); }

  void grant(const std::string& code) { _permissions.insert(code); }
  void revoke(const std::string& code) { _permissions.erase(code); }
  void setDialogOwner(QWidget* owner) { _owner = owner; }

  std::vector<int> tabsAsked;

 private:
  std::string _operatorId;
  std::set<std::string> _permissions;
  QWidget* _owner = nullptr;
};

}  // namespace velmora::ui
