#pragma once
// The workspace's navigation column: the tabs in seven named groups, a search box,
// groups that fold, the selected tab marked, tabs the operator may not open dimmed and
// the version line at the bottom. It only reports: choosing an entry hands its tab to
// the workspace, which decides whether to switch.
//
// By keyboard: while the search holds text its first match is highlighted and Enter in
// the search opens it (with one match, that one); Down (or Tab) moves from the search
// into the entries, Up and Down move among them, Up from the first goes back to the
// search, Enter opens the focused entry; Esc clears the search (from the search or an
// entry, focus in the search), and with the search empty is left to the window.
#include <QFrame>
#include <QString>

#include <functional>
#include <set>
#include <string>
#include <vector>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace velmora::shell {

// The window width (logical pixels) up to which the sidebar is compact: icons only.
inline constexpr int kPdvSidebarCompactUpTo = 1050;

class PdvSidebar : public QFrame {
 public:
  // `select` gets the tab of every chosen entry, allowed or not; `mayOpen` tells the
  // entries to draw dimmed; `version` is the installed version.
  PdvSidebar(int selectedTab, std::function<void(int)> select, std::function<bool(int)> mayOpen, QString version,
             QWidget* parent = nullptr);

  // A new selected tab: every group holding it unfolds.
  void setSelectedTab(int tab);
  int selectedTab() const { return _selected; }
  // Compact (69 wide, icons only) or full (242 wide).
  void setCompact(bool compact);
  bool compact() const { return _compact; }
  // Draws the entries again (after the may-open answers changed).
  void refresh();

  bool expanded(const QString& groupTitle) const;
  // As a click on the group's header: folds or unfolds it; nothing while searching.
  void toggleGroup(const QString& groupTitle);
  QLineEdit* searchField() const { return _search; }
  QString searchText() const { return _searchText; }
  // The vertical scroll position of the list, kept across rebuilds.
  int scrollPosition() const;
  void setScrollPosition(int position);

  // The entry of `tab` ("pdv_menu_tab_<tab>"), or nullptr when not shown.
  QPushButton* entry(int tab) const;
  // The header of a group ("pdv_menu_group_<title>"), or nullptr when not shown.
  QPushButton* groupHeader(const QString& groupTitle) const;
  QLabel* versionLabel() const { return _version; }
  // The tab that Enter in the search opens (the first match while searching), else -1.
  int highlightedTab() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  QWidget* makeEntry(int tab, const QString& label, int icon);
  QWidget* makeHeader(const QString& title, bool unfolded, bool searching);
  bool searchKey(QKeyEvent* key);
  bool entryKey(QPushButton* entry, QKeyEvent* key);
  void focusSearch();
  void showHighlight(bool shown);

  int _selected;
  std::function<void(int)> _select;
  std::function<bool(int)> _mayOpen;
  QString _versionText;
  bool _compact = false;
  QString _searchText;
  std::set<QString> _expanded;
  QLineEdit* _search;
  QWidget* _searchGap;
  QScrollArea* _scroll;
  QWidget* _list = nullptr;
  // The entries shown, top to bottom.
  std::vector<QPushButton*> _entries;
  QLabel* _version;
};

}  // namespace velmora::shell
