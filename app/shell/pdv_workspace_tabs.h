#pragma once
// The workspace's numbered tabs: their titles, the permission that opens each, the
// keyboard shortcuts, the entries of the shortcut menu and the sidebar's menu groups.
// Constant tables and pure functions, no widgets.
#include <optional>
#include <string>
#include <vector>

#include "app/ui/pdv_menu_icon.h"

namespace velmora::shell {

// The tabs the workspace knows (8 does not exist).
const std::vector<int>& pdvWorkspaceTabs();
// The title of a tab, shown in the top bar; "VELMORA" for an index without one.
std::string pdvTabTitle(int tab);
// The permission code that opens `tab`; none for tabs 12 and 13, which every operator
// opens. An index that is not a tab needs "settings.manage".
std::optional<std::string> accessForTab(int tab);
// The tab of the shortcut Alt+`key` ('1'..'8', 'R', '0', 'U', 'I', 'C'; letters in
// either case), or none.
std::optional<int> pdvShortcutTab(char key);

struct PdvShortcutMenuEntry {
  const char* text;
  int tab;
};
// The shortcut menu under the keyboard button, in order (no entry for Alt+I).
const std::vector<PdvShortcutMenuEntry>& pdvShortcutMenu();

// The sidebar's menu: seven groups of entries.
struct PdvMenuEntry {
  int tab;
  const char* label;
  ui::PdvMenuIcon icon;
};
struct PdvMenuGroup {
  const char* title;  // upper case
  std::vector<PdvMenuEntry> entries;
};
const std::vector<PdvMenuGroup>& pdvMenu();

// The sidebar's filter of a typed search: trimmed and lower-cased; empty means no search.
std::string pdvMenuFilter(const std::string& search);
// Whether an entry shows under `filter`: its group's title or its label, lower-cased,
// contains it (every entry for an empty filter).
bool pdvMenuEntryShown(const PdvMenuGroup& group, const PdvMenuEntry& entry, const std::string& filter);

}  // namespace velmora::shell
