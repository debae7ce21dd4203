/*
 * Builds the shared pieces of the product and client list screens: readers of JSON row fields, a
 * switch button, a flat table model whose column 0 is kept for each row's action widgets, a table
 * widget that shows one page of filtered rows with a pager over that column, a view that waits for
 * a shared list read before building, and the filter dialog. PdvListTable::show picks the page's
 * records, turns them into cells through the parts' cell function, hands them to
 * PdvListModel::setPage, then sizes the columns and places the pager. Measured text widths, the
 * cell padding and the lines' action widgets are kept between calls and reused by later pages.
 */
#include "app/ui/pdv_list_view.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QResizeEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/common/background.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_page_routines.h"
#include "app/ui/pdv_icons.h"
#include "app/ui/pdv_field.h"
#include "app/ui/pdv_scan_reads.h"

namespace velmora::ui {

// A missing or null key gives an empty text; a string comes back as it is, and any other value as
// its JSON text, so the number 9012100 reads as "9012100".
std::string pdvRowString(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

QString pdvRowText(const Json& row, const char* key) { return QString::fromStdString(pdvRowString(row, key)); }

std::string pdvRowId(const Json& row) { return pdvRowString(row, "id"); }

// Only a numeric active equal to 1 counts, so 1 and 1.0 are active while a text "1" or a missing
// key is not.
bool pdvRowActive(const Json& row) {
  auto it = row.find("active");
  return it != row.end() && it->is_number() && it->get<double>() == 1;
}

namespace {

// The header and every row are 46 pixels high; pdvListTableHeight builds the table's height from
// these.
constexpr int kRowHeight = 46;
constexpr int kHeaderHeight = 46;
// Room kept under the rows for the sideways scroll bar.
constexpr int kScrollBarRoom = 12;
// The narrowest a text column is cut to (never under its title) when the columns do not
// fit the view's width.
constexpr int kLeastTextColumn = 160;

// The table's view, whose own measure of a column the list reads once.
class ListView : public QTableView {
 public:
  using QTableView::sizeHintForColumn;
};

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The keyboard's row: the brand, faint over the surface.
QString selectedRow(const PdvPalette& p) {
  return QStringLiteral("rgba(%1,%2,%3,40)").arg(p.brand.red()).arg(p.brand.green()).arg(p.brand.blue());
}

}  // namespace

QToolButton* pdvRowButton(PdvListIcon icon, const QString& text, const char* name, bool enabled) {
  // The icon is drawn in the palette's brand colour at 18 pixels, the size the other overload
  // gives it.
  return pdvRowButton(pdvListIcon(icon, pdvColors().brand, 18), text, name, enabled);
}

// Each button is 32 by 32; the text serves only as tooltip and accessible name, and enabled=false
// shows the button but makes it unclickable.
QToolButton* pdvRowButton(const QIcon& icon, const QString& text, const char* name, bool enabled) {
  auto* b = new QToolButton;
  b->setObjectName(name);
  b->setIcon(icon);
  b->setIconSize(QSize(18, 18));
  b->setToolTip(text);
  b->setAccessibleName(text);
  b->setAutoRaise(true);
  b->setFixedSize(32, 32);
  b->setCursor(Qt::PointingHandCursor);
  b->setEnabled(enabled);
  return b;
}

void stylePdvListTable(QTableView* view) {
  const PdvPalette p = pdvColors();
  // By default the view takes no selection, editing or focus; PdvListTable turns row selection and
  // focus back on when its rows can be activated.
  view->setSelectionMode(QAbstractItemView::NoSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setTabKeyNavigation(false);
  view->setFocusPolicy(Qt::NoFocus);
  view->setWordWrap(false);
  view->setTextElideMode(Qt::ElideRight);
  // Vertical scrolling is off because the table's height is set from its row count; only the
  // sideways bar appears, when the columns are wider than the view.
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  view->verticalHeader()->hide();
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view->verticalHeader()->setDefaultSectionSize(kRowHeight);
  QHeaderView* header = view->horizontalHeader();
  header->setFixedHeight(kHeaderHeight);
  header->setHighlightSections(false);
  header->setSectionsClickable(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setMinimumSectionSize(60);
  view->setShowGrid(false);
  // The arguments fill %1 to %7 in order: surface, border, header bar, muted text, brand for the
  // focus border, the faint brand for the selected row, and text.
  view->setStyleSheet(QStringLiteral("QTableView{background:%1;border:1px solid %2;border-radius:12px;}"
                                     "QTableView:focus{border-color:%5;}"
                                     "QTableView::item{border-bottom:1px solid %2;padding:0 10px;}"
                                     "QTableView::item:selected{background:%6;color:%7;}"
                                     "QHeaderView{background:transparent;}"
                                     "QHeaderView::section{background:%3;color:%4;border:none;"
                                     "border-bottom:1px solid %2;padding:0 10px;font-weight:600;}")
                          .arg(p.surface.name(), p.border.name(), p.bar.name(), p.mutedText.name(), p.brand.name(),
                               selectedRow(p), p.text.name()));
}

// Header, rows, the scroll bar's room and 4 more pixels: 60 rows give 46 + 2760 + 12 + 4 = 2822.
int pdvListTableHeight(int rows) { return kHeaderHeight + kRowHeight * rows + kScrollBarRoom + 4; }

// ---- switch -----------------------------------------------------------------------------

PdvSwitch::PdvSwitch(bool on, QWidget* parent) : QAbstractButton(parent) {
  // Checkable, so a click flips isChecked and paintEvent draws from it.
  setCheckable(true);
  setChecked(on);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // The switch keeps the size its size hint gives and does not grow with a layout.
  setFixedSize(sizeHint());
}

void PdvSwitch::paintEvent(QPaintEvent*) {
  const PdvPalette p = pdvColors();
  QPainter g(this);
  g.setRenderHint(QPainter::Antialiasing);
  const bool on = isChecked();
  QColor track = on ? p.positive : p.border;
  QColor knob = on ? QColor(Qt::white) : p.mutedText;
  if (!isEnabled()) {
    track.setAlphaF(0.45);
    knob.setAlphaF(0.6);
  }
  // The track is inset 3 pixels at each side and 4 at top and bottom, leaving room for the focus
  // ring drawn around the full rect.
  const QRectF area(3, 4, width() - 6, height() - 8);
  if (hasFocus()) {
    g.setPen(QPen(p.brand, 2));
    g.setBrush(Qt::NoBrush);
    g.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), height() / 2.0 - 1, height() / 2.0 - 1);
  }
  g.setPen(Qt::NoPen);
  g.setBrush(track);
  g.drawRoundedRect(area, area.height() / 2, area.height() / 2);
  // The knob is a circle 2 pixels inside the track and as tall as that leaves; when on it sits at
  // the right end, when off at the left.
  const double d = area.height() - 4;
  const double x = on ? area.right() - 2 - d : area.left() + 2;
  g.setBrush(knob);
  g.drawEllipse(QRectF(x, area.top() + 2, d, d));
}

// ---- model ------------------------------------------------------------------------------

void PdvListModel::setPage(std::vector<std::vector<QString>> cells, const std::vector<std::string>& titles) {
  // Column 0 has no title and holds the action widgets, so the title at position n is column n + 1
  // in every begin/end call here.
  std::vector<QString> shown;
  shown.reserve(titles.size());
  for (const std::string& t : titles) shown.push_back(qs(t));
  if (shown != _titles) {
    // Titles keep one order, so a column shown or hidden is one column inserted or
    // removed; the others keep their sections (and the view its cells' layout).
    for (size_t at = _titles.size(); at-- > 0;) {
      // Walking from the end keeps the positions of titles not yet checked from moving; for
      // example, titles A, B, C shown as A, C remove only column 2 (B).
      if (std::find(shown.begin(), shown.end(), _titles[at]) != shown.end()) continue;
      beginRemoveColumns({}, static_cast<int>(at) + 1, static_cast<int>(at) + 1);
      _titles.erase(_titles.begin() + static_cast<std::ptrdiff_t>(at));
      endRemoveColumns();
    }
    // Each shown title either already sits in its place, is new and is inserted there, or sits
    // later, which means a new order: A, B shown as B, A drops both columns and inserts B, then A.
    for (size_t at = 0; at < shown.size(); ++at) {
      if (at < _titles.size() && _titles[at] == shown[at]) continue;
      if (std::find(_titles.begin() + static_cast<std::ptrdiff_t>(at), _titles.end(), shown[at]) != _titles.end()) {
        // Another order: every column again.
        beginRemoveColumns({}, static_cast<int>(at) + 1, static_cast<int>(_titles.size()));
        _titles.resize(at);
        endRemoveColumns();
      }
      beginInsertColumns({}, static_cast<int>(at) + 1, static_cast<int>(at) + 1);
      _titles.insert(_titles.begin() + static_cast<std::ptrdiff_t>(at), shown[at]);
      endInsertColumns();
    }
  }
  // Rows are added or removed only at the end, so the rows that remain keep their index widgets in
  // column 0 and only their texts change.
  const int before = static_cast<int>(_cells.size());
  const int after = static_cast<int>(cells.size());
  if (after < before) {
    beginRemoveRows({}, after, before - 1);
    _cells.resize(static_cast<size_t>(after));
    endRemoveRows();
  } else if (after > before) {
    beginInsertRows({}, before, after - 1);
    // The cells are resized between begin and end so rowCount already gives the new count when the
    // view is told.
    _cells.resize(static_cast<size_t>(after));
    endInsertRows();
  }
  // The new texts then replace all cells at once, and dataChanged covers columns 1 to the last for
  // every row; column 0 has no data to refresh.
  _cells = std::move(cells);
  if (after > 0 && columnCount() > 1) Q_EMIT dataChanged(index(0, 1), index(after - 1, columnCount() - 1));
}

int PdvListModel::rowCount(const QModelIndex& parent) const {
  // A flat table: only the root has rows.
  return parent.isValid() ? 0 : static_cast<int>(_cells.size());
}

int PdvListModel::columnCount(const QModelIndex& parent) const {
  // One column more than there are titles, for the action widgets.
  return parent.isValid() ? 0 : static_cast<int>(_titles.size()) + 1;
}

const QString& PdvListModel::text(int row, int column) const {
  // Out-of-range cells and column 0 return a reference to one static empty string, so callers can
  // hold a const reference without a copy.
  static const QString none;
  if (row < 0 || column < 1 || row >= rowCount()) return none;
  const auto& line = _cells[static_cast<size_t>(row)];
  const size_t at = static_cast<size_t>(column - 1);
  return at < line.size() ? line[at] : none;
}

QVariant PdvListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() == 0) return {};
  const auto& row = _cells[static_cast<size_t>(index.row())];
  const size_t column = static_cast<size_t>(index.column() - 1);
  if (column >= row.size()) return {};
  // The tooltip gives the same text, so a cell elided at its column's width can still be read
  // whole.
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return row[column];
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

QVariant PdvListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // Section 0 and any section past the titles get an empty title; the pager covers section 0.
  if (section <= 0 || section > static_cast<int>(_titles.size())) return QString();
  return _titles[static_cast<size_t>(section - 1)];
}

// ---- table ------------------------------------------------------------------------------

PdvListTable::PdvListTable(PdvListTableParts parts, QWidget* parent)
    : QWidget(parent), _parts(std::move(parts)), _view(new ListView), _model(new PdvListModel(this)) {
  setObjectName("pdvListTable");
  const PdvPalette p = pdvColors();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  _view->setObjectName("pdvListView");
  _view->setModel(_model);
  stylePdvListTable(_view);
  QHeaderView* header = _view->horizontalHeader();
  // The last column stretches over any width left after fitColumns.
  header->setStretchLastSection(true);
  column->addWidget(_view);
  // Instead of a table without rows: what the list lacks, as the other lists say it.
  _empty = new QLabel;
  _empty->setObjectName("pdvListEmpty");
  _empty->setWordWrap(true);
  _empty->setTextFormat(Qt::PlainText);
  _empty->setContentsMargins(0, 8, 0, 8);
  setPdvRole(_empty, "muted");
  // Hidden until show finds no filtered rows and has a text for that.
  _empty->hide();
  column->addWidget(_empty);

  // The pager sits over the first header section and moves with it.
  _pager = new QWidget(header->viewport());
  _pager->setObjectName("pdvListPager");
  auto* row = new QHBoxLayout(_pager);
  row->setContentsMargins(10, 0, 4, 0);
  row->setSpacing(2);
  auto* actions = new QLabel(QStringLiteral("Ações"));
  actions->setFont(pdvFont(12, 600));
  actions->setStyleSheet(QStringLiteral("color:%1;").arg(p.mutedText.name()));
  row->addWidget(actions);
  row->addSpacing(8);
  // The page buttons draw their icons in the text colour, unlike the row buttons' brand, and are
  // 30 pixels square.
  auto pageButton = [&p](PdvListIcon icon, const QString& tip, const char* name) {
    auto* b = new QToolButton;
    b->setObjectName(name);
    b->setIcon(pdvListIcon(icon, p.text, 18));
    b->setIconSize(QSize(18, 18));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    b->setFixedSize(30, 30);
    b->setCursor(Qt::PointingHandCursor);
    return b;
  };
  _previous = pageButton(PdvListIcon::Previous, QStringLiteral("Página anterior"), "pdvListPrevious");
  _next = pageButton(PdvListIcon::Next, QStringLiteral("Próxima página"), "pdvListNext");
  _pageLabel = new QLabel;
  _pageLabel->setObjectName("pdvListPage");
  _pageLabel->setFont(pdvFont(12));
  row->addWidget(_previous);
  row->addWidget(_pageLabel);
  row->addWidget(_next);
  // Each button only passes -1 or 1 to turnPage, when one was given; the rows shown change only
  // when show is called again.
  connect(_previous, &QToolButton::clicked, this, [this] {
    if (_parts.turnPage) _parts.turnPage(-1);
  });
  connect(_next, &QToolButton::clicked, this, [this] {
    if (_parts.turnPage) _parts.turnPage(1);
  });
  if (_parts.activate) {
    // The rows by keyboard: Tab brings the focus in, the arrows move it, Enter acts.
    _view->setFocusPolicy(Qt::StrongFocus);
    _view->setSelectionBehavior(QAbstractItemView::SelectRows);
    _view->setSelectionMode(QAbstractItemView::SingleSelection);
    _view->installEventFilter(this);
    // A double click activates the record of that page row; an index past _pageRows is ignored.
    connect(_view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
      if (index.isValid() && static_cast<size_t>(index.row()) < _pageRows.size())
        _parts.activate(_pageRows[static_cast<size_t>(index.row())]);
    });
  }
  // The pager follows section 0 whenever a section is resized, the header's geometry changes or
  // the view scrolls sideways.
  connect(header, &QHeaderView::sectionResized, this, [this] { placePager(); });
  connect(header, &QHeaderView::geometriesChanged, this, [this] { placePager(); });
  connect(_view->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { placePager(); });
  // Resizes of the header's viewport also move the pager, in the last branch of eventFilter.
  header->viewport()->installEventFilter(this);
  // The columns share the view's width again whenever it changes.
  _view->viewport()->installEventFilter(this);
}

// Column 0's index widget for a page row, null when that row has none.
QWidget* PdvListTable::actionsAt(int row) const { return _view->indexWidget(_model->index(row, 0)); }

// -1 while the view has no current index.
int PdvListTable::currentRow() const {
  const QModelIndex at = _view->currentIndex();
  return at.isValid() ? at.row() : -1;
}

void PdvListTable::show(const PdvListRows& rows, const std::vector<uint32_t>& filtered, int pageIndex,
                        const std::vector<std::string>& titles) {
  // The table keeps the page's records itself, so activation and the action widgets' getters read
  // them from _pageRows.
  _pageRows.clear();
  for (uint32_t i : pdvPageRows(filtered, pageIndex)) _pageRows.push_back(rows.rows.at(i));
  std::vector<std::vector<QString>> cells;
  cells.reserve(_pageRows.size());
  for (const Json& record : _pageRows) {
    std::vector<QString> line;
    line.reserve(titles.size());
    // Cells follow the titles' order, one text per title from the parts' cell function.
    for (const std::string& title : titles) line.push_back(_parts.cell(record, title));
    cells.push_back(std::move(line));
  }
  _pageLabel->setText(qs(pdvPageText(pageIndex, filtered.size())));
  // A page left past the end, such as the third of one ("Página 3 de 1"), keeps previous enabled
  // as the way back.
  _previous->setEnabled(pdvHasPreviousPage(pageIndex));
  _next->setEnabled(pdvHasNextPage(pageIndex, filtered.size()));
  _model->setPage(std::move(cells), titles);
  // The label replaces the table only when a none text was given; it says noneFiltered when the
  // unfiltered rows are not empty and that text exists, otherwise none.
  const bool none = filtered.empty() && !_parts.none.isEmpty();
  if (none) _empty->setText(rows.rows.empty() || _parts.noneFiltered.isEmpty() ? _parts.none : _parts.noneFiltered);
  _empty->setVisible(none);
  _view->setVisible(!none);
  // Lines past the page's end went with their rows (the view deletes their cells).
  if (_lineActions.size() > _pageRows.size()) _lineActions.resize(_pageRows.size());
  // Action widgets are made once per line and reused: a line that already has one only gets
  // showActions with its new record, and its width counts toward column 0.
  int actionsWidth = 0;
  if (_parts.actions) {
    for (size_t i = 0; i < _pageRows.size(); ++i) {
      if (i == _lineActions.size()) {
        QPointer<PdvListTable> self(this);
        // The getter reads line i's record each time it is called, through a QPointer, so a reused
        // widget acts on the page now shown; it gives an empty object once the table is gone or
        // the line is past the page's end.
        QWidget* buttons = _parts.actions(
            [self, i] { return self && i < self->_pageRows.size() ? self->_pageRows[i] : Json::object(); });
        // A null from actions is kept as well, so that line is never asked again and is skipped.
        _lineActions.push_back(buttons);
        if (buttons) _view->setIndexWidget(_model->index(static_cast<int>(i), 0), buttons);
      }
      QWidget* buttons = _lineActions[i];
      if (!buttons) continue;
      if (_parts.showActions) _parts.showActions(buttons, _pageRows[i]);
      actionsWidth = std::max(actionsWidth, buttons->sizeHint().width());
    }
  }
  QHeaderView* header = _view->horizontalHeader();
  header->setSectionResizeMode(0, QHeaderView::Fixed);
  // Column 0 is at least as wide as the pager and fits the widest action widget plus 16 pixels.
  header->resizeSection(0, std::max(_pager->sizeHint().width(), actionsWidth + 16));
  fitColumns();
  // The height fits every page row, so the view shows the whole page without scrolling vertically.
  _view->setFixedHeight(pdvListTableHeight(static_cast<int>(_pageRows.size())));
  placePager();
}

void PdvListTable::fitColumns() {
  // As the view's own fitting would, without asking the style for every cell: the widest
  // text plus the cell's padding (measured once, from the view itself), never narrower
  // than the title; then, when they do not all fit the view's width beside the buttons'
  // column, the widest give way (their texts elide) so the others stay in view.
  // Texts and titles come back (a column shown again, the same page after a filter, the
  // same brands and prices on the next page), so their measures are kept.
  QHeaderView* header = _view->horizontalHeader();
  const QFontMetricsF metrics(_view->font());
  // The text width cache is emptied past 20,000 entries, so it cannot grow without bound over many
  // pages.
  if (_textWidths.size() > 20000) _textWidths.clear();
  const int rows = _model->rowCount();
  std::vector<int> natural, least;
  for (int c = 1; c < _model->columnCount(); ++c) {
    int width = 0;
    if (rows > 0) {
      double widest = 0;
      for (int r = 0; r < rows; ++r) {
        const QString& text = _model->text(r, c);
        auto it = _textWidths.constFind(text);
        // Each distinct text is measured once and then read from the cache.
        if (it == _textWidths.cend()) it = _textWidths.insert(text, metrics.horizontalAdvance(text));
        widest = std::max(widest, *it);
      }
      width = static_cast<int>(std::ceil(widest));
      // While negative, _cellPadding is measured once: the view's own size hint for the first
      // column that has rows, minus that column's widest text. sizeHintForColumn is protected in
      // QTableView, hence the cast to ListView, the class _view was created as.
      if (_cellPadding < 0) _cellPadding = std::max(0, static_cast<ListView*>(_view)->sizeHintForColumn(c) - width);
      width += _cellPadding;
    }
    const QString title = _model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    auto hint = _titleWidths.constFind(title);
    if (hint == _titleWidths.cend()) hint = _titleWidths.insert(title, header->sectionSizeHint(c));
    width = std::max(width, *hint);
    natural.push_back(width);
    // A column may shrink to 160 pixels, or to its natural width if that is less, but never under
    // its title: natural 300 with title 90 gives 160, natural 100 gives 100, a 200 title gives
    // 200.
    least.push_back(std::max(*hint, std::min(width, kLeastTextColumn)));
  }
  // The width left for the text columns is the viewport's width minus the actions column.
  const std::vector<int> widths = pdvFitWidths(natural, least, _view->viewport()->width() - header->sectionSize(0));
  // Only columns whose width changed are resized.
  for (int c = 1; c < _model->columnCount(); ++c)
    if (header->sectionSize(c) != widths[static_cast<size_t>(c - 1)])
      header->resizeSection(c, widths[static_cast<size_t>(c - 1)]);
}

void PdvListTable::placePager() {
  QHeaderView* header = _view->horizontalHeader();
  // The pager takes section 0's place in the header viewport, moving with the sideways scroll, and
  // is raised above the viewport's other children.
  _pager->setGeometry(header->sectionViewportPosition(0), 0, header->sectionSize(0), header->height());
  _pager->raise();
}

bool PdvListTable::eventFilter(QObject* watched, QEvent* event) {
  // The filter is installed on the view only when activate is set, so this branch always has an
  // activate function to call.
  if (watched == _view) {
    if (event->type() == QEvent::FocusIn) {
      // The keyboard lands on a row: the one it was on, else the first.
      if (_model->rowCount() > 0)
        _view->setCurrentIndex(_model->index(std::clamp(currentRow(), 0, _model->rowCount() - 1), 1));
    } else if (event->type() == QEvent::FocusOut) {
      // The mark shows only while the keyboard is on the rows.
      _view->selectionModel()->clearSelection();
    } else if (event->type() == QEvent::KeyPress) {
      // Return or Enter with no modifier other than the keypad one activates the current row and
      // consumes the key; any other key goes on to the view, whose arrows move the current row.
      auto* key = static_cast<QKeyEvent*>(event);
      const bool enter = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                         !(key->modifiers() & ~Qt::KeypadModifier);
      const int row = currentRow();
      if (enter && row >= 0 && static_cast<size_t>(row) < _pageRows.size()) {
        _parts.activate(_pageRows[static_cast<size_t>(row)]);
        return true;
      }
    }
    return QWidget::eventFilter(watched, event);
  }
  if (watched == _view->viewport()) {
    // Only a change of width refits the columns; a change of height, such as show setting the
    // view's height, leaves them as they are.
    if (event->type() == QEvent::Resize &&
        static_cast<QResizeEvent*>(event)->oldSize().width() != _view->viewport()->width())
      fitColumns();
    return QWidget::eventFilter(watched, event);
  }
  // What remains is the header's viewport, whose resizes move the pager.
  if (event->type() == QEvent::Resize) placePager();
  return QWidget::eventFilter(watched, event);
}

// ---- cached read view ----------------------------------------------------------------------

PdvListQueryView::PdvListQueryView(PdvPageContext& context, std::function<std::shared_ptr<PdvListRead>()> start,
                                   std::function<QWidget*(std::shared_ptr<const PdvListRows>)> build, QWidget* parent)
    : PdvReadView(context, parent), _start(std::move(start)), _build(std::move(build)) {
  // The first read starts as soon as the view is made.
  reload();
}

void PdvListQueryView::reload() {
  // The list's read is asked for here, on the UI thread, and waited for off it.
  load([read = _start(), build = _build]() -> std::function<QWidget*()> {
    return [build, rows = read->get()] { return build(rows); };
  });
}

// ---- filter dialog --------------------------------------------------------------------------

PdvListFilterDialog::PdvListFilterDialog(PdvListKind kind, const PdvListFilterValues& current, QWidget* parent)
    : QDialog(parent) {
  // Products and clients differ only in the title, the search label and the stock choice, which
  // only products get.
  const bool products = kind == PdvListKind::Product;
  const QString title = products ? QStringLiteral("Filtrar produtos") : QStringLiteral("Filtrar clientes");
  const PdvPalette p = pdvColors();
  auto* icon = new QLabel;
  icon->setPixmap(pdvListIcon(PdvListIcon::Filter, p.brand, 22).pixmap(22, 22));
  QVBoxLayout* column = pdvFrameDialog(this, pdvFixedWidth({.objectName = "pdvListFilterDialog",
                                                             .title = title,
                                                             .wrapTitle = false,
                                                             .titleIcon = icon},
                                                            440))
                            .column;

  // The label names what the search looks through for each kind.
  PdvField* search =
      field(products ? QStringLiteral("Nome, código, GTIN ou NCM") : QStringLiteral("Nome, CPF/CNPJ ou telefone"));
  _search = search->edit();
  _search->setObjectName("pdvListFilterSearch");
  pdvTakesCodes(_search);
  pdvStartWith(_search, qs(current.search));
  column->addWidget(search);

  auto choice = [&](const QString& label, const QStringList& options, const std::string& chosen, const char* name) {
    auto* caption = new QLabel(label);
    caption->setFont(pdvFont(12, 600));
    setPdvRole(caption, "muted");
    column->addWidget(caption);
    auto* box = new QComboBox;
    box->setObjectName(name);
    box->addItems(options);
    box->setCurrentIndex(std::max(0, static_cast<int>(options.indexOf(qs(chosen)))));
    box->setMinimumHeight(40);
    column->addWidget(box);
    return box;
  };
  _status = choice(QStringLiteral("Situação"),
                   {QStringLiteral("Todos"), QStringLiteral("Ativos"), QStringLiteral("Inativos")}, current.status,
                   "pdvListFilterStatus");
  // The apply handler reads the stock only when this box exists.
  if (products)
    _stock = choice(QStringLiteral("Disponibilidade"),
                    {QStringLiteral("Todos"), QStringLiteral("Com estoque"), QStringLiteral("Sem estoque"),
                     QStringLiteral("Estoque negativo")},
                    current.stock, "pdvListFilterStock");

  auto* buttons = new QHBoxLayout;
  auto* clear = new QPushButton(QStringLiteral("Limpar filtros"));
  setPdvRole(clear, "text");
  auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
  setPdvRole(cancel, "text");
  auto* apply = new QPushButton(QStringLiteral("Aplicar"));
  setPdvRole(apply, "filled");
  apply->setDefault(true);
  // Each button takes Enter while it has focus; otherwise Enter presses Aplicar, the default.
  for (QPushButton* b : {clear, cancel, apply}) b->setAutoDefault(true);
  buttons->addWidget(clear);
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(apply);
  column->addSpacing(6);
  column->addLayout(buttons);
  chainPdvFields({_search}, apply);

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Clearing accepts the dialog with the default values, while Cancel rejects it.
  connect(clear, &QPushButton::clicked, this, [this] {
    _result = PdvListFilterValues{};
    accept();
  });
  connect(apply, &QPushButton::clicked, this, [this] {
    PdvListFilterValues v;
    // The search is trimmed; status and stock are the chosen option texts, the same strings the
    // filters compare with.
    v.search = _search->text().trimmed().toStdString();
    v.status = _status->currentText().toStdString();
    if (_stock) v.stock = _stock->currentText().toStdString();
    _result = v;
    accept();
  });
  _search->setFocus();
}

}  // namespace velmora::ui
