#include "app/ui/pdv_focus_in_view.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <vector>

#include "app/ui/pdv_design.h"

namespace velmora::ui {

namespace {

// Moves `bar` so that [start, end) lies inside the shown stretch [shownStart, shownStart +
// shown), keeping the margin where there is room; a stretch longer than the shown one
// shows its start. Nothing moves when it is inside already.
void revealAlong(QScrollBar* bar, int start, int end, int shownStart, int shown) {
  if (start >= shownStart && end <= shownStart + shown) return;
  const int length = end - start;
  const int margin = std::clamp((shown - length) / 2, 0, kPdvRevealMargin);
  if (length + 2 * margin > shown || start < shownStart) {
    bar->setValue(bar->value() + (start - margin - shownStart));
  } else {
    bar->setValue(bar->value() + (end + margin - shownStart - shown));
  }
}

// Reveals `rect`, in the coordinates of the area's content, inside the area's viewport.
void revealIn(QScrollArea* area, const QRect& rect) {
  const QWidget* content = area->widget();
  const QRect shown(-content->pos(), area->viewport()->size());
  revealAlong(area->horizontalScrollBar(), rect.left(), rect.left() + rect.width(), shown.left(), shown.width());
  revealAlong(area->verticalScrollBar(), rect.top(), rect.top() + rect.height(), shown.top(), shown.height());
}

bool byKeyboardOrProgram(Qt::FocusReason reason) {
  return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason ||
         reason == Qt::OtherFocusReason;
}

// Held by a list's selection model (and gone with it): reveals the list's current item
// whenever it moves while the list has the focus and no mouse button is down.
class CurrentInView : public QObject {
 public:
  CurrentInView(QItemSelectionModel* model, QAbstractItemView* view) : QObject(model), _view(view) {
    connect(model, &QItemSelectionModel::currentChanged, this, [this, model] {
      if (_view && _view->hasFocus() && _view->selectionModel() == model &&
          QGuiApplication::mouseButtons() == Qt::NoButton)
        pdvRevealFocus(_view);
    });
  }
  const QAbstractItemView* view() const { return _view; }

 private:
  QPointer<QAbstractItemView> _view;
};

// Makes the current item of `view`'s present selection model followed (once per model).
void followCurrent(QAbstractItemView* view) {
  QItemSelectionModel* model = view->selectionModel();
  if (!model) return;
  for (const CurrentInView* follower : model->findChildren<CurrentInView*>(Qt::FindDirectChildrenOnly))
    if (follower->view() == view) return;
  new CurrentInView(model, view);
}

class FocusInView : public QObject {
 public:
  explicit FocusInView(QApplication& app) : QObject(&app) {
    app.installEventFilter(this);
    connect(&app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
      // Sent right after the FocusIn, once the control has taken it (a list has set its
      // current row by then).
      const bool reveal = now && now == _entering;
      _entering = nullptr;
      if (auto* view = qobject_cast<QAbstractItemView*>(now)) followCurrent(view);
      if (reveal) pdvRevealFocus(now);
    });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) {
      // The same event goes on to the widget's style, which is no widget.
      if (watched->isWidgetType())
        _entering = byKeyboardOrProgram(static_cast<QFocusEvent*>(event)->reason()) ? static_cast<QWidget*>(watched)
                                                                                    : nullptr;
    } else if (event->type() == QEvent::KeyPress) {
      // A list whose model was replaced while it had the focus is followed again.
      if (auto* view = qobject_cast<QAbstractItemView*>(watched); view && view->hasFocus()) followCurrent(view);
    }
    return false;
  }

 private:
  QPointer<QWidget> _entering;
};

}  // namespace

QRect pdvFocusArea(const QWidget* focus) {
  if (auto* view = qobject_cast<const QAbstractItemView*>(focus)) {
    const QModelIndex current = view->currentIndex();
    if (current.isValid()) {
      const QWidget* viewport = view->viewport();
      const QRect item = view->visualRect(current).translated(viewport->mapTo(view, QPoint(0, 0)));
      const QRect shown = item & viewport->geometry();
      if (!shown.isEmpty()) return shown;
    }
  }
  return focus->rect();
}

void pdvRevealFocus(QWidget* focus) {
  if (!focus || !focus->isVisible()) return;
  const QRect area = pdvFocusArea(focus);
  for (QWidget* holder = focus->parentWidget(); holder; holder = holder->parentWidget()) {
    auto* scroll = qobject_cast<QScrollArea*>(holder);
    if (scroll && scroll->isVisible() && scroll->widget() && scroll->widget()->isAncestorOf(focus)) {
      QRect shown(focus->mapTo(scroll->widget(), area.topLeft()), area.size());
      // The first stop of the content shows with all above it (a page's heading) when
      // both fit.
      if (shown.bottom() + kPdvRevealMargin < scroll->viewport()->height()) {
        const std::vector<QWidget*> order = pdvLayoutFocusOrder(scroll->widget());
        if (!order.empty() && (order.front() == focus || order.front()->isAncestorOf(focus))) shown.setTop(0);
      }
      revealIn(scroll, shown);
    }
    if (holder->isWindow()) break;
  }
}

void installPdvFocusInView(QApplication& app) { new FocusInView(app); }

}  // namespace velmora::ui
