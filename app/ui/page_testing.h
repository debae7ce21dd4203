#pragma once
// A page context for a page's own tests: an operator id, a set of held permissions, a
// window the page's dialogs open over and a record of the tab switches it asked for.
#include <QAbstractItemView>
#include <QScrollArea>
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

// Whether what the operator must see of the focused control `w` (a list's current item,
// else the whole control) lies inside the viewport of `area`; when not, `where` says
// where it is.
inline bool focusedPartInView(QScrollArea* area, QWidget* w, std::string* where) {
  QRect part = w->rect();
  if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->currentIndex().isValid())
    part = view->visualRect(view->currentIndex()).translated(view->viewport()->pos());
  const QRect shown(w->mapTo(area->viewport(), part.topLeft()), part.size());
  if (area->viewport()->rect().contains(shown)) return true;
  *where = (w->objectName() + ":" + w->metaObject()->className()).toStdString() + " at y " +
           std::to_string(shown.top()) + ".." + std::to_string(shown.bottom()) + " of viewport 0.." +
           std::to_string(area->viewport()->height() - 1) + " in " + area->objectName().toStdString();
  return false;
}

// The same for every scroll area of its window that holds `w` (none: true).
inline bool focusedPartInView(QWidget* w, std::string* where) {
  for (QWidget* holder = w->parentWidget(); holder; holder = holder->isWindow() ? nullptr : holder->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(holder); area && area->widget() && area->widget()->isAncestorOf(w))
      if (!focusedPartInView(area, w, where)) return false;
  return true;
}

}  // namespace velmora::ui
