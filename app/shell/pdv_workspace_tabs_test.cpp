/*
 * Checks the consistency of the tab tables against each other and against LocalStore's permission
 * list. The checks cover titles, permissions, shortcut keys and their menu text, icon uniqueness
 * and sidebar search results. shownFor runs a search through the same two functions the sidebar
 * uses and returns the matching labels in menu order.
 */
#include "app/shell/pdv_workspace_tabs.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>

#include "app/store/local_store.h"

using namespace velmora::shell;
using velmora::LocalStore;
using velmora::PermissionInfo;

namespace {

// The labels the sidebar shows for a typed search, group by group.
std::vector<std::string> shownFor(const std::string& search) {
  std::vector<std::string> shown;
  const std::string filter = pdvMenuFilter(search);
  for (const PdvMenuGroup& g : pdvMenu())
    for (const PdvMenuEntry& e : g.entries)
      if (pdvMenuEntryShown(g, e, filter)) shown.emplace_back(e.label);
  return shown;
}

}  // namespace

// Every tab that needs a permission must name one listed in LocalStore::permissionTable, so an
// operator can be granted it. The indices -1, 8 and 26 are outside the table and must take the
// fallbacks.
TEST(WorkspaceTabs, EveryTabHasATitleAndOpensWithAPermissionAnOperatorCanBeGiven) {
  std::set<std::string> grantable;
  for (const PermissionInfo& p : LocalStore::permissionTable()) grantable.insert(p.code);
  for (int tab : pdvWorkspaceTabs()) {
    EXPECT_NE(pdvTabTitle(tab), "VELMORA") << tab;
    const auto code = accessForTab(tab);
    if (code) EXPECT_EQ(grantable.count(*code), 1u) << "tab " << tab << " needs " << *code;
  }
  // Tabs 12 and 13 open for everyone; an index that is not a tab needs the settings right.
  EXPECT_EQ(accessForTab(12), std::nullopt);
  EXPECT_EQ(accessForTab(13), std::nullopt);
  for (int notATab : {-1, 8, 26}) {
    EXPECT_EQ(pdvTabTitle(notATab), "VELMORA") << notATab;
    EXPECT_EQ(accessForTab(notATab), "settings.manage") << notATab;
  }
}

TEST(WorkspaceTabs, ShortcutsReachTabsAndEachMenuEntryNamesTheKeyOfItsTab) {
  const std::set<int> tabs(pdvWorkspaceTabs().begin(), pdvWorkspaceTabs().end());
  std::map<int, char> keyOfTab;
  // Tries every printable ASCII character from 33 to 126. A key that reaches a tab must give the
  // same tab in both cases, and no tab may be reached by two different upper-cased keys.
  for (char key = 33; key < 127; ++key) {
    const auto tab = pdvShortcutTab(key);
    if (!tab) continue;
    EXPECT_EQ(tabs.count(*tab), 1u) << "Alt+" << key << " reaches no tab";
    EXPECT_EQ(pdvShortcutTab(static_cast<char>(std::tolower(key))), tab) << key;
    EXPECT_EQ(pdvShortcutTab(static_cast<char>(std::toupper(key))), tab) << key;
    const char upper = static_cast<char>(std::toupper(key));
    const auto [it, fresh] = keyOfTab.emplace(*tab, upper);
    EXPECT_TRUE(fresh || it->second == upper) << "Alt+" << it->second << " and Alt+" << upper << " reach " << *tab;
  }
  EXPECT_EQ(pdvShortcutTab('9'), std::nullopt);

  // The menu: one entry per shortcut but Alt+I, each reading "Alt+<its key>".
  std::set<int> listed;
  for (const auto& e : pdvShortcutMenu()) {
    const std::string text = e.text;
    ASSERT_EQ(text.rfind("Alt+", 0), 0u) << text;
    // text[4] is the character right after "Alt+". For "Alt+5 / F8 · Vendas" that is '5', which
    // must lead to the entry's own tab 4.
    EXPECT_EQ(pdvShortcutTab(text[4]), e.tab) << text;
    EXPECT_TRUE(listed.insert(e.tab).second) << text;
  }
  // Every shortcut's tab must be listed in the menu exactly once, except the tab reached by Alt+I,
  // which must not be listed.
  for (const auto& [tab, key] : keyOfTab) EXPECT_EQ(listed.count(tab), key == 'I' ? 0u : 1u) << "Alt+" << key;
}

TEST(WorkspaceTabs, EachMenuEntryHasAnIconOfItsOwn) {
  std::map<velmora::ui::PdvMenuIcon, std::string> owner;
  for (const PdvMenuGroup& g : pdvMenu())
    for (const PdvMenuEntry& e : g.entries) {
      const auto [it, fresh] = owner.emplace(e.icon, e.label);
      EXPECT_TRUE(fresh) << e.label << " shows the icon of " << it->second;
    }
}

TEST(WorkspaceTabs, MenuSearchMatchesGroupTitlesAndLabels) {
  using V = std::vector<std::string>;
  // "conta" matches no group title and hits only the three labels beginning with "Contas";
  // "Boletos" in the same group is left out.
  EXPECT_EQ(shownFor("conta"), (V{"Contas a Pagar", "Contas a Receber", "Contas Bancárias"}));
  EXPECT_EQ(shownFor("  FISCAL "),
            (V{"Fila fiscal", "Cupons fiscais", "Notas fiscais NF-e 55", "Configuração fiscal"}));
  // "erp" matches the group title "PEDIDOS ERP" for its one entry, plus two SISTEMA labels;
  // "Atualizações" in SISTEMA does not match.
  EXPECT_EQ(shownFor("erp"), (V{"Pedidos oficiais ERP", "WhatsApp ERP", "Integração ERP"}));
  EXPECT_EQ(shownFor("integração"), (V{"Integração ERP"}));
  // The seven groups hold 1, 4, 7, 4, 1, 4 and 3 entries, 24 in all. That equals the 25 tabs minus
  // tab 17.
  EXPECT_EQ(shownFor("   ").size(), 24u);  // blanks only: no search
  // Tab 17 has no entry; every other tab has exactly one.
  std::multiset<int> tabs;
  for (const auto& g : pdvMenu())
    for (const auto& e : g.entries) tabs.insert(e.tab);
  EXPECT_EQ(tabs.count(17), 0u);
  for (int tab : pdvWorkspaceTabs()) {
    if (tab != 17) {
      EXPECT_EQ(tabs.count(tab), 1u) << tab;
    }
  }
}
