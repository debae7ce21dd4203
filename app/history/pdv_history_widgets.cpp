/*
 * Shared building blocks for the history screens: a read view that keeps its read function and
 * runs it again on reload, a flow layout that wraps its items onto new lines, factories for
 * labels, chips and list tables, and a helper that evens control heights. The flow layout computes
 * positions in one routine, arrange, which both measures (heightForWidth) and places
 * (setGeometry). Tables fitted to their height get a fixed height of header plus rows, and an
 * event filter owned by the view fits the rows again through a queued call after each width
 * change. printCashProducts reports a failure only while its owner widget still exists.
 */
#include "app/history/pdv_history_widgets.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableView>

#include <QPointer>
#include <QResizeEvent>

#include <algorithm>
#include <memory>

#include "app/history/sorvane_product_report_service.h"
#include "app/platform/app_services.h"
#include "app/printing/pdv_background_print.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"

namespace velmora::history_ui {

PdvHistoryRead::PdvHistoryRead(ui::PdvPageContext& context, Read read, QWidget* parent)
    : PdvReadView(context, parent), _read(std::move(read)) {
  // The first read starts as soon as the view is built, so the read must already be stored in
  // _read.
  reload();
}

void PdvHistoryRead::reload() { load(_read); }

// The margins are zero so items start at the rectangle's edge; _gap serves both between items on a
// line and between lines.
PdvFlowLayout::PdvFlowLayout(QWidget* parent, int spacing) : QLayout(parent), _gap(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

// takeAt(0) returns nullptr once the vector is empty, which ends the loop; each taken item is
// deleted here because the layout owns them.
PdvFlowLayout::~PdvFlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void PdvFlowLayout::addItem(QLayoutItem* item) { _items.push_back(item); }
int PdvFlowLayout::count() const { return static_cast<int>(_items.size()); }
QLayoutItem* PdvFlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? _items[static_cast<size_t>(index)] : nullptr;
}
// The caller takes ownership of the returned item; an index out of range returns nullptr and
// leaves the vector unchanged.
QLayoutItem* PdvFlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = _items[static_cast<size_t>(index)];
  _items.erase(_items.begin() + index);
  return item;
}
// This is a measuring pass: with apply false nothing moves, and the zero rect height is never
// read, so only the width decides the result.
int PdvFlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }
QSize PdvFlowLayout::minimumSize() const {
  QSize size;
  // Each item is counted here, including empty ones that arrange skips, so the minimum is the
  // largest item in each dimension: room for one item per line.
  for (QLayoutItem* item : _items) size = size.expandedTo(item->minimumSize());
  return size;
}
void PdvFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int PdvFlowLayout::arrange(const QRect& rect, bool apply) const {
  int x = rect.x(), y = rect.y(), lineHeight = 0;
  for (QLayoutItem* item : _items) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    // A line breaks only when the item would pass the right edge and is not already first on its
    // line, so an item wider than the rectangle still takes a line of its own. Example, width 100,
    // gap 8, two items 60x30: the first sits at x=0, x becomes 68, 68+60 > 100 so the second wraps
    // to y=38, and the returned height is 38+30 = 68.
    if (x > rect.x() && x + hint.width() > rect.right() + 1) {
      x = rect.x();
      y += lineHeight + _gap;
      lineHeight = 0;
    }
    // The width is clamped to the rectangle so an item wider than the layout is narrowed; its
    // height stays at its hint.
    if (apply) item->setGeometry(QRect(QPoint(x, y), QSize(std::min(hint.width(), rect.width()), hint.height())));
    x += hint.width() + _gap;
    lineHeight = std::max(lineHeight, hint.height());
  }
  // The height is relative to the rectangle's top; with no non-empty item it is 0.
  return y + lineHeight - rect.y();
}

QLabel* historyLabel(const QString& text, const char* role, double size, int weight) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  // Plain text shows characters such as '<' as typed instead of reading them as markup.
  label->setTextFormat(Qt::PlainText);
  if (role) ui::setPdvRole(label, role);
  // A size of 0 or less keeps the inherited font; the weight is used only together with a size.
  if (size > 0) label->setFont(ui::pdvFont(size, weight));
  return label;
}

QPushButton* historyChip(const QString& text, bool marked, const char* name) {
  auto* chip = new QPushButton(text);
  // The role is chosen once from marked; nothing here changes it when the chip is toggled.
  ui::setPdvRole(chip, marked ? "filled" : "outlined");
  chip->setCheckable(true);
  chip->setChecked(marked);
  chip->setCursor(Qt::PointingHandCursor);
  if (name) chip->setObjectName(name);
  return chip;
}

void evenHeights(QWidget* row) {
  int height = 0;
  // findChildren searches the whole subtree, so nested buttons and combo boxes count too. The
  // first pass finds the tallest hint and the second fixes every such control to it. With no such
  // controls nothing is changed.
  for (QWidget* w : row->findChildren<QWidget*>())
    if (qobject_cast<QPushButton*>(w) || qobject_cast<QComboBox*>(w)) height = std::max(height, w->sizeHint().height());
  for (QWidget* w : row->findChildren<QWidget*>())
    if (qobject_cast<QPushButton*>(w) || qobject_cast<QComboBox*>(w)) w->setFixedHeight(height);
}

namespace {

// The height is the header (if shown), plus every row, plus the horizontal scroll bar when it
// shows, plus twice the frame and 2 pixels. Example: a 24 px header, three 30 px rows, frame 0:
// 24+90+0+2 = 116. The vertical scroll bar is off in historyTable, so this fixed height is what
// lets every row show.
void fitRowsAndHeight(QTableView* view) {
  view->resizeRowsToContents();
  int height = view->horizontalHeader()->isHidden() ? 0 : view->horizontalHeader()->sizeHint().height();
  for (int r = 0; r < view->model()->rowCount(); ++r) height += view->rowHeight(r);
  if (view->horizontalScrollBar()->isVisible() || view->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
    height += view->horizontalScrollBar()->sizeHint().height();
  view->setFixedHeight(height + 2 * view->frameWidth() + 2);
}

// Fits a table's rows again whenever its width changes, once the columns have taken the
// new width (after the resize, not during it).
class RowRefit : public QObject {
 public:
  // Being parented to the view, the filter is deleted with it.
  explicit RowRefit(QTableView* view) : QObject(view), _view(view) { view->installEventFilter(this); }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      const auto* resize = static_cast<QResizeEvent*>(event);
      // Only a width change triggers a refit. The refit's own setFixedHeight changes only the
      // height, so it does not start another refit. The queued call runs after the columns have
      // taken the new width.
      if (resize->size().width() != resize->oldSize().width())
        QMetaObject::invokeMethod(
            this, [this] { fitRowsAndHeight(_view); }, Qt::QueuedConnection);
    }
    // Returning false lets the view handle the resize itself as usual.
    return false;
  }

 private:
  QTableView* _view;
};

}  // namespace

void fitTableHeight(QTableView* view) {
  fitRowsAndHeight(view);
  // A wrapped text is as tall as the width of its column makes it, and the columns get
  // their widths when the view is laid out (and again when the page's width changes):
  // the rows are fitted again each time.
  if (view->property("pdvFitsRows").toBool()) return;
  // The property marks the view so that later calls only fit again and never install a second
  // filter.
  view->setProperty("pdvFitsRows", true);
  new RowRefit(view);
}

QTableView* historyTable(QAbstractItemModel* model, bool fitHeight) {
  auto* view = new QTableView;
  view->setModel(model);
  view->setShowGrid(false);
  view->setWordWrap(true);
  view->setTextElideMode(Qt::ElideRight);
  // The lines' own buttons take the keyboard; the lines themselves are read, not chosen.
  view->setSelectionMode(QAbstractItemView::NoSelection);
  view->setFocusPolicy(Qt::NoFocus);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->verticalHeader()->hide();
  view->horizontalHeader()->setHighlightSections(false);
  // With no vertical scroll bar, the rows a table shows depend on the height that fitTableHeight
  // or the caller gives it.
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setFrameShape(QFrame::NoFrame);
  // With fitHeight false the caller fits the table later, for example after adding index widgets.
  if (fitHeight) fitTableHeight(view);
  return view;
}

void printCashProducts(QWidget* owner, AppServices& services, const std::string& cashId, const QString& failurePrefix) {
  // The QPointer becomes null if the owner is destroyed before the print ends; the job lambda
  // captures only the store pointer and a copy of cashId, never the owner.
  QPointer<QWidget> self(owner);
  LocalStore* store = &services.store();
  std::shared_ptr<PdvPrintPort> port = services.printPorts()(owner);
  printInBackground(
      owner, port, [store, cashId](PdvPrintPort& p) { return SorvaneProductReportService(*store).cashJob(p, cashId); },
      [](bool) {},
      [self, failurePrefix](const std::string& error) {
        // The snack bar shows only while the owner still exists.
        if (self) ui::showPdvErrorSnackBar(self, failurePrefix + QString::fromStdString(error));
      });
}

}  // namespace velmora::history_ui
