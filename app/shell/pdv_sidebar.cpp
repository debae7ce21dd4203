/*
 * Builds the navigation column from pdvMenu(): a search field on top, a scroll area holding group
 * headers and tab entry buttons, and a version label below. Any change of search text, selected
 * tab, compact mode or folding calls rebuild. rebuild makes a fresh list widget, swaps it into the
 * scroll area, records its entry buttons in _entries top to bottom and restores the scroll
 * position. eventFilter watches the search field and the current entries, sending their keys to
 * searchKey and entryKey for arrow, Enter and Escape navigation. Choosing an entry only passes its
 * tab to the select callback, and mayOpen only decides which entries are dimmed.
 */
#include "app/shell/pdv_sidebar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "app/ui/pdv_design.h"
#include "app/ui/pdv_icons.h"
#include "app/shell/pdv_workspace_tabs.h"

namespace velmora::shell {

using namespace ui;

namespace {

// Formats a colour as a style-sheet rgba() with `alpha` from 0 to 1; e.g. (200,0,0) at 0.13 gives
// "rgba(200,0,0,0.13)".
QString rgba(const QColor& c, double alpha) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

// Labels inside buttons let the mouse through, so a click on an icon or text still reaches the
// button underneath.
QLabel* passive(QLabel* label) {
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

// The search field, scroll area and version label must all exist before the closing
// setCompact(false), which reads them and builds the first list.
PdvSidebar::PdvSidebar(int selectedTab, std::function<void(int)> select, std::function<bool(int)> mayOpen,
                       QString version, QWidget* parent)
    : QFrame(parent),
      _selected(selectedTab),
      _select(std::move(select)),
      _mayOpen(std::move(mayOpen)),
      _versionText(std::move(version)) {
  setObjectName("pdvSidebar");
  setAttribute(Qt::WA_StyledBackground, true);
  const PdvPalette p = pdvColors();
  setStyleSheet(QStringLiteral("QFrame#pdvSidebar{background:%1;border:none;border-right:1px solid %2;}")
                    .arg(p.bar.name(), p.border.name()));
  // Every group starts unfolded; _expanded holds the titles of the unfolded groups only.
  for (const PdvMenuGroup& g : pdvMenu()) _expanded.insert(QString::fromUtf8(g.title));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 12, 10, 10);
  column->setSpacing(0);
  _search = new QLineEdit;
  _search->setObjectName("pdvMenuSearch");
  _search->setPlaceholderText(QStringLiteral("Buscar no menu..."));
  _search->addAction(pdvFrameIcon(PdvFrameIcon::Search, p.mutedText, 18), QLineEdit::LeadingPosition);
  _search->setClearButtonEnabled(true);
  // Lets eventFilter see the search field's focus and key events.
  _search->installEventFilter(this);
  // Each edit rebuilds the list with the new filter.
  connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) {
    _searchText = text;
    rebuild();
  });
  column->addWidget(_search);
  // Shown only in compact mode, where it takes the hidden search field's place above the list.
  _searchGap = new QWidget;
  _searchGap->setFixedHeight(12);
  column->addWidget(_searchGap);
  column->addSpacing(8);

  _scroll = new QScrollArea;
  _scroll->setObjectName("pdvMenuScroll");
  // Lets the list widget take the viewport's width, and the horizontal bar stays off.
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setFocusPolicy(Qt::NoFocus);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A thin scroll bar, so the compact column keeps its icons' room.
  _scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"
                                        "QScrollBar:vertical{width:5px;background:transparent;margin:0;}"
                                        "QScrollBar::handle:vertical{background:%1;border-radius:2px;min-height:30px;}"
                                        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
                                        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:none;}")
                             .arg(p.border.name()));
  // A transparent viewport lets the sidebar's bar colour show behind the list.
  _scroll->viewport()->setAutoFillBackground(false);
  _scroll->viewport()->setObjectName("pdvMenuViewport");
  _scroll->viewport()->setStyleSheet(QStringLiteral("QWidget#pdvMenuViewport{background:transparent;}"));
  column->addWidget(_scroll, 1);

  auto* divider = new QFrame;
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background:%1;").arg(p.border.name()));
  column->addSpacing(6);
  column->addWidget(divider);
  column->addSpacing(8);
  _version = new QLabel;
  _version->setObjectName("pdvSidebarVersion");
  _version->setAlignment(Qt::AlignCenter);
  _version->setToolTip(QStringLiteral("Versão do PDV: ") + _versionText);
  _version->setStyleSheet(QStringLiteral("color:%1;").arg(p.mutedText.name()));
  column->addWidget(_version);

  // _list is still null here, so setCompact does not return early and builds the first list.
  setCompact(false);
}

// The same tab returns without a rebuild. Otherwise every group containing the tab is added to
// _expanded; groups are never folded here. The rebuild then redraws the selected marking.
void PdvSidebar::setSelectedTab(int tab) {
  if (tab == _selected) return;
  _selected = tab;
  for (const PdvMenuGroup& g : pdvMenu())
    for (const PdvMenuEntry& e : g.entries)
      if (e.tab == tab) _expanded.insert(QString::fromUtf8(g.title));
  rebuild();
}

void PdvSidebar::setCompact(bool compact) {
  // Only before the first rebuild is _list null; that forces the full setup even when `compact`
  // equals the default false.
  const bool first = _list == nullptr;
  if (!first && compact == _compact) return;
  _compact = compact;
  // Compact narrows the column to 69 and the side margins to 6; full mode uses 242 and 10.
  setFixedWidth(compact ? 69 : 242);
  layout()->setContentsMargins(compact ? 6 : 10, 12, compact ? 6 : 10, 10);
  _search->setVisible(!compact);
  _searchGap->setVisible(compact);
  // Compact shows just "PDV". Full mode shows "PDV ", the version and "  ·  Integrado"; the
  // tooltip keeps the version in both.
  _version->setText(compact ? QStringLiteral("PDV") : QStringLiteral("PDV ") + _versionText + "  ·  Integrado");
  _version->setFont(pdvFont(compact ? 11 : 12));
  rebuild();
}

// A rebuild asks mayOpen again for every entry it makes.
void PdvSidebar::refresh() { rebuild(); }

bool PdvSidebar::expanded(const QString& groupTitle) const { return _expanded.count(groupTitle) > 0; }

void PdvSidebar::toggleGroup(const QString& groupTitle) {
  // While the filter is non-empty every group is drawn unfolded and headers are disabled, so
  // toggling is ignored and _expanded keeps its state for when the search clears.
  if (!pdvMenuFilter(_searchText.toStdString()).empty()) return;
  // erase returns how many it removed: 1 means the group was unfolded and is now folded; 0 means
  // it was folded, so insert unfolds it.
  if (!_expanded.erase(groupTitle)) _expanded.insert(groupTitle);
  rebuild();
}

// Pixel value of the list's vertical scroll bar.
int PdvSidebar::scrollPosition() const { return _scroll->verticalScrollBar()->value(); }
void PdvSidebar::setScrollPosition(int position) { _scroll->verticalScrollBar()->setValue(position); }

// Looks up by the object name makeEntry sets, in the current list only. Gives nullptr before the
// first rebuild, and when the entry is folded away or filtered out.
QPushButton* PdvSidebar::entry(int tab) const {
  if (!_list) return nullptr;
  return _list->findChild<QPushButton*>(QStringLiteral("pdv_menu_tab_%1").arg(tab));
}

QPushButton* PdvSidebar::groupHeader(const QString& groupTitle) const {
  if (!_list) return nullptr;
  // No headers are made in compact mode, so this then returns nullptr.
  return _list->findChild<QPushButton*>(QStringLiteral("pdv_menu_group_") + groupTitle);
}

// Gives -1 with no entries shown or no active filter. Otherwise it gives the first shown entry's
// tab, which while searching is the first match in menu order.
int PdvSidebar::highlightedTab() const {
  if (_entries.empty() || pdvMenuFilter(_searchText.toStdString()).empty()) return -1;
  return _entries.front()->property("tab").toInt();
}

namespace {

// Return or keypad Enter with no modifier besides the keypad flag, so Shift+Enter or Ctrl+Enter
// does not count.
bool enterKey(const QKeyEvent* key) {
  return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & ~Qt::KeypadModifier);
}

// `wanted` with no modifier besides the keypad flag.
bool plainKey(const QKeyEvent* key, Qt::Key wanted) {
  return key->key() == wanted && !(key->modifiers() & ~Qt::KeypadModifier);
}

// setProperty alone does not restyle; unpolish and polish make the [highlighted="true"] selector
// apply again.
void repolish(QWidget* widget) {
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

}  // namespace

// Only the search field and entries of the current list are handled. Focus changes drive the
// highlight and scrolling. Key events go to searchKey or entryKey, which are called for both the
// shortcut override and the press of a key.
bool PdvSidebar::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Only the entries shown now (an entry of a list being replaced passes).
  auto shown = std::find_if(_entries.begin(), _entries.end(), [watched](QPushButton* e) { return e == watched; });
  QPushButton* entry = shown == _entries.end() ? nullptr : *shown;
  // Anything else, including entries of a list already replaced but not yet deleted, goes to the
  // base class.
  if (watched != _search && !entry) return QFrame::eventFilter(watched, event);
  if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
    // The highlight marks what Enter in the search opens, while the search has the focus.
    if (watched == _search) showHighlight(type == QEvent::FocusIn);
    // Scrolls so the focused entry shows with 8 pixels of room above and below.
    if (entry && type == QEvent::FocusIn) _scroll->ensureWidgetVisible(entry, 0, 8);
  } else if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress) {
    // Both event types carry a QKeyEvent.
    auto* key = static_cast<QKeyEvent*>(event);
    const bool taken = watched == _search ? searchKey(key) : entryKey(entry, key);
    // Accepting the override makes Qt deliver the key to the widget instead of firing a window
    // shortcut. Returning false lets it through, and the action happens on the KeyPress that
    // follows.
    if (type == QEvent::ShortcutOverride) {
      // The key comes here as a key press, before any shortcut of the window.
      if (taken) event->accept();
      return false;
    }
    // A taken key press is consumed, so the line edit or button does not handle it again.
    return taken;
  }
  return QFrame::eventFilter(watched, event);
}

// True when the sidebar takes `key` in the search; acts on key presses only.
bool PdvSidebar::searchKey(QKeyEvent* key) {
  // Called for the override and then the press of the same key; only the press acts, so each key
  // acts once.
  const bool press = key->type() == QEvent::KeyPress;
  if (plainKey(key, Qt::Key_Escape)) {
    // With an empty search Escape is not taken and reaches the window.
    if (_search->text().isEmpty()) return false;
    if (press) _search->clear();
    return true;
  }
  if (plainKey(key, Qt::Key_Down)) {
    // Down with no entries shown stays with the line edit.
    if (_entries.empty()) return false;
    if (press) _entries.front()->setFocus(Qt::TabFocusReason);
    return true;
  }
  if (enterKey(key)) {
    const int tab = highlightedTab();
    // Without an active filter there is no highlight, and Enter stays with the line edit.
    if (tab < 0) return false;
    // The tab goes out even when mayOpen denies it; the workspace decides.
    if (press && _select) _select(tab);
    return true;
  }
  return false;
}

// True when the sidebar takes `key` on `entry`; acts on key presses only.
bool PdvSidebar::entryKey(QPushButton* entry, QKeyEvent* key) {
  const bool press = key->type() == QEvent::KeyPress;
  // eventFilter passes only entries found in _entries, so `at` is a valid index.
  const auto at = static_cast<size_t>(std::find(_entries.begin(), _entries.end(), entry) - _entries.begin());
  if (plainKey(key, Qt::Key_Down) || plainKey(key, Qt::Key_Up)) {
    // Arrows are taken on the override too, so no shortcut sees them. Down on the last entry is
    // consumed without moving.
    if (!press) return true;
    if (key->key() == Qt::Key_Down) {
      if (at + 1 < _entries.size()) _entries[at + 1]->setFocus(Qt::TabFocusReason);
    } else if (at > 0) {
      _entries[at - 1]->setFocus(Qt::BacktabFocusReason);
    } else if (_search->isVisible()) {
      _search->setFocus(Qt::BacktabFocusReason);
    }
    return true;
  }
  if (plainKey(key, Qt::Key_Escape)) {
    // Escape is left to the window when the search is empty or hidden.
    if (_search->text().isEmpty() || !_search->isVisible()) return false;
    if (press) {
      // The focus leaves the entry before the search's rebuild removes it.
      focusSearch();
      _search->clear();
    }
    return true;
  }
  if (enterKey(key)) {
    // click emits clicked, which makeEntry connected to _select(tab).
    if (press) entry->click();
    return true;
  }
  return false;
}

void PdvSidebar::focusSearch() { _search->setFocus(Qt::OtherFocusReason); }

// With `shown` false the tab is -1, which matches no entry, so every highlight goes off. Only
// entries whose state changes are repolished.
void PdvSidebar::showHighlight(bool shown) {
  const int tab = shown ? highlightedTab() : -1;
  for (QPushButton* e : _entries) {
    const bool on = e->property("tab").toInt() == tab;
    if (e->property("highlighted").toBool() == on) continue;
    e->setProperty("highlighted", on);
    repolish(e);
  }
}

// The list is always built anew rather than edited. Scroll position, focus-based highlight and Tab
// order are reapplied afterwards.
void PdvSidebar::rebuild() {
  // The first build has no list to read, so it starts at the top.
  const int keep = _list ? scrollPosition() : 0;
  auto* list = new QWidget;
  list->setObjectName("pdvMenuList");
  list->setAutoFillBackground(false);
  list->setStyleSheet(QStringLiteral("QWidget#pdvMenuList{background:transparent;}"));
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  // An empty filter from pdvMenuFilter means no search.
  const std::string filter = pdvMenuFilter(_searchText.toStdString());
  const bool searching = !filter.empty();
  std::vector<QPushButton*> entries;
  for (const PdvMenuGroup& g : pdvMenu()) {
    const QString title = QString::fromUtf8(g.title);
    // Searching unfolds every group regardless of _expanded.
    const bool unfolded = searching || expanded(title);
    // Compact mode draws no headers and skips no group for folding, so every entry that passes the
    // filter shows.
    if (!_compact) column->addWidget(makeHeader(title, unfolded, searching));
    if (!_compact && !unfolded) continue;
    for (const PdvMenuEntry& e : g.entries)
      if (pdvMenuEntryShown(g, e, filter)) {
        QWidget* made = makeEntry(e.tab, QString::fromUtf8(e.label), static_cast<int>(e.icon));
        // makeEntry always creates a QPushButton, so the cast matches.
        entries.push_back(static_cast<QPushButton*>(made));
        column->addWidget(made);
      }
    // Added after every group, even one with no entries shown.
    column->addSpacing(9);
  }
  column->addStretch(1);
  // takeWidget hands the old list back. deleteLater postpones its deletion to the event loop, so
  // an entry whose own key press caused this rebuild is not destroyed mid-event.
  QWidget* old = _scroll->takeWidget();
  _list = list;
  _entries = std::move(entries);
  _scroll->setWidget(list);
  if (old) old->deleteLater();
  // Tab goes from the search through the entries, then on to the page: new entries would
  // otherwise join the window's Tab chain at its end, after the page.
  QWidget* previous = _search;
  // Chains the search, then each entry in display order.
  for (QPushButton* e : _entries) {
    QWidget::setTabOrder(previous, e);
    previous = e;
  }
  // New entries start unhighlighted, so the highlight is reapplied when the search has focus.
  showHighlight(_search->hasFocus());
  setScrollPosition(keep);
}

// Headers never take focus, keeping them out of the arrow and Tab path. They are disabled while
// searching, so clicks do nothing then.
QWidget* PdvSidebar::makeHeader(const QString& title, bool unfolded, bool searching) {
  const PdvPalette p = pdvColors();
  auto* header = new QPushButton;
  header->setObjectName(QStringLiteral("pdv_menu_group_") + title);
  header->setFlat(true);
  header->setFocusPolicy(Qt::NoFocus);
  header->setCursor(searching ? Qt::ArrowCursor : Qt::PointingHandCursor);
  header->setEnabled(!searching);
  header->setFixedHeight(30);
  header->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;text-align:left;}"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(10, 0, 4, 0);
  auto* label = passive(new QLabel(title));
  QFont font = pdvFont(10, 700);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color:%1;").arg(p.mutedText.name()));
  row->addWidget(label, 1);
  auto* mark = passive(new QLabel);
  mark->setObjectName("pdvMenuFoldMark");
  mark->setProperty("unfolded", unfolded);
  mark->setPixmap(pdvFrameIcon(unfolded ? PdvFrameIcon::FoldUp : PdvFrameIcon::FoldDown, p.mutedText, 17).pixmap(17));
  row->addWidget(mark);
  // `title` is copied into the lambda; the click toggles the group and rebuilds.
  connect(header, &QPushButton::clicked, this, [this, title] { toggleGroup(title); });
  return header;
}

QWidget* PdvSidebar::makeEntry(int tab, const QString& label, int icon) {
  const PdvPalette p = pdvColors();
  const bool selected = tab == _selected;
  // Without a mayOpen callback every entry counts as allowed.
  const bool allowed = _mayOpen ? _mayOpen(tab) : true;
  QColor colour = selected ? p.brand : p.text;
  // Only unselected, denied entries fade to 35% opacity; the selected entry keeps the brand colour
  // even when denied.
  if (!selected && !allowed) colour.setAlphaF(0.35);
  auto* button = new QPushButton;
  button->setObjectName(QStringLiteral("pdv_menu_tab_%1").arg(tab));
  // highlightedTab and showHighlight read "tab"; "highlighted" drives the style sheet's property
  // selector.
  button->setProperty("tab", tab);
  button->setProperty("selected", selected);
  button->setProperty("highlighted", false);
  button->setProperty("allowed", allowed);
  button->setToolTip(label);
  button->setFixedHeight(43);
  button->setCursor(Qt::PointingHandCursor);
  // The highlight (what Enter in the search opens) is the hover's fill with a thin outline.
  button->setStyleSheet(QStringLiteral("QPushButton{border:none;border-radius:10px;background:%1;text-align:left;}"
                                       "QPushButton:hover{background:%2;}"
                                       "QPushButton[highlighted=\"true\"]{background:%2;border:1px solid %3;}"
                                       "QPushButton:focus{border:2px solid %3;}")
                            .arg(selected ? rgba(p.brand, 0.13) : QStringLiteral("transparent"),
                                 rgba(p.brand, selected ? 0.18 : 0.07), p.brand.name()));
  // Lets eventFilter route this entry's focus and keys.
  button->installEventFilter(this);
  auto* row = new QHBoxLayout(button);
  // In compact mode the left margin drops to 0 and stretches on both sides centre the icon.
  row->setContentsMargins(_compact ? 0 : 12, 0, 10, 0);
  row->setSpacing(12);
  auto* iconLabel = passive(new QLabel);
  iconLabel->setPixmap(pdvMenuIcon(static_cast<PdvMenuIcon>(icon), colour, 21).pixmap(21));
  iconLabel->setFixedSize(21, 21);
  if (_compact) {
    row->addStretch(1);
    row->addWidget(iconLabel);
    row->addStretch(1);
  } else {
    row->addWidget(iconLabel);
    auto* text = passive(new QLabel);
    text->setObjectName("pdvMenuLabel");
    text->setFont(pdvFont(13, selected ? 700 : 500));
    // Writes the colour as rgba so the dimmed alpha also reaches the text.
    text->setStyleSheet(QStringLiteral("color:%1;").arg(rgba(colour, colour.alphaF())));
    // Cut to 150 pixels with a trailing ellipsis; the tooltip holds the full label.
    text->setText(QFontMetrics(text->font()).elidedText(label, Qt::ElideRight, 150));
    row->addWidget(text, 1);
    if (selected) {
      auto* dot = passive(new QLabel);
      dot->setFixedSize(6, 6);
      dot->setStyleSheet(QStringLiteral("background:%1;border-radius:3px;").arg(p.brand.name()));
      row->addWidget(dot);
    }
  }
  // Passes the tab whether or not it is allowed.
  connect(button, &QPushButton::clicked, this, [this, tab] {
    if (_select) _select(tab);
  });
  return button;
}

}  // namespace velmora::shell
