#include "app/ui/pdv_focus_return.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QHash>
#include <QVBoxLayout>

#include "app/ui/pdv_design.h"

namespace velmora::ui {

namespace {

// The page `window` shows: the innermost shown PdvFocusScope of the window itself (not of
// a dialog over it).
PdvFocusScope* pageShown(QWidget* window) {
  if (!window) return nullptr;
  PdvFocusScope* shown = nullptr;
  for (PdvFocusScope* scope : window->findChildren<PdvFocusScope*>()) {
    if (!scope->isVisible() || scope->window() != window) continue;
    if (!shown || shown->isAncestorOf(scope)) shown = scope;
  }
  return shown;
}

bool usable(const QWidget* w) { return w && w->isVisible() && w->isEnabled() && w->window()->isVisible(); }

}  // namespace

PdvFocusScope* pdvPageAround(QWidget* w) {
  for (; w && !w->isWindow(); w = w->parentWidget())
    if (auto* scope = dynamic_cast<PdvFocusScope*>(w)) return scope;
  return nullptr;
}

PdvFocusScope* pdvPageOf(QWidget* content) {
  auto* page = new PdvFocusScope;
  auto* fill = new QVBoxLayout(page);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(content);
  return page;
}

PdvFocusReturn::PdvFocusReturn(QWidget* over, const QWidget* opening) {
  QWidget* window = over ? over->window() : nullptr;
  QWidget* focus = QApplication::focusWidget();
  // The application's focus may still be in a window on its way out (a dialog whose
  // answer opened this one) or already in the dialog about to show: the place then is the
  // one the window below keeps.
  if (!focus || !focus->window()->isVisible() || focus->window() == opening)
    focus = window ? window->focusWidget() : nullptr;
  _opener = focus;
  _page = focus ? pdvPageAround(focus) : pageShown(window);
}

void PdvFocusReturn::restore() const {
  // The page itself holds the focus only while its content is still being read: it then
  // enters again, now that there may be a first control.
  if (usable(_opener) && _opener != _page) {
    _opener->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (_page && _page->isVisible()) _page->enter();
}

namespace {

// Notes the keyboard's place as each dialog shows, and gives it back as it hides.
class DialogFocusReturn : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::Hide) || event->spontaneous()) return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (!dialog || !dialog->isWindow()) return false;
    if (type == QEvent::Show) {
      if (!_places.contains(dialog))
        connect(dialog, &QObject::destroyed, this, [this, dialog] { _places.remove(dialog); });
      _places.insert(dialog, PdvFocusReturn(dialog->parentWidget(), dialog));
    } else if (auto place = _places.constFind(dialog); place != _places.constEnd()) {
      const PdvFocusReturn back = *place;
      _places.erase(place);
      back.restore();
    }
    return false;
  }

 private:
  QHash<QObject*, PdvFocusReturn> _places;
};

}  // namespace

void installPdvFocusReturn(QApplication& app) { app.installEventFilter(new DialogFocusReturn(&app)); }

}  // namespace velmora::ui
