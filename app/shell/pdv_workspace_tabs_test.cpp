#include "app/shell/pdv_workspace_tabs.h"

#include <gtest/gtest.h>

#include <set>

using namespace velmora::shell;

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

TEST(WorkspaceTabs, EachTabNamesItsPermissionAndUnknownIndexesNeedSettings) {
  const std::vector<std::pair<int, std::optional<std::string>>> cases{
      {0, "dashboard.view"},  {3, "cash.open"},       {4, "sales.create"},     {6, "sales.history"},
      {7, "receipts.view"},   {9, "users.manage"},    {11, "settings.manage"}, {12, std::nullopt},
      {13, std::nullopt},     {19, "dashboard.view"}, {20, "settings.manage"}, {22, "dashboard.view"},
      {24, "dashboard.view"}, {25, "sales.history"},  {8, "settings.manage"},  {26, "settings.manage"},
      {-1, "settings.manage"}};
  for (const auto& [tab, code] : cases) EXPECT_EQ(accessForTab(tab), code) << tab;
  EXPECT_EQ(pdvTabTitle(8), "VELMORA");
  EXPECT_EQ(pdvTabTitle(13), "Sorvane ERP");
  EXPECT_EQ(pdvWorkspaceTabs().size(), 25u);
}

TEST(WorkspaceTabs, ShortcutsAndTheMenuHaveNoEntryForAltI) {
  EXPECT_EQ(pdvShortcutTab('1'), 0);
  EXPECT_EQ(pdvShortcutTab('8'), 7);
  EXPECT_EQ(pdvShortcutTab('9'), std::nullopt);
  EXPECT_EQ(pdvShortcutTab('r'), 10);
  EXPECT_EQ(pdvShortcutTab('0'), 11);
  EXPECT_EQ(pdvShortcutTab('I'), 13);
  EXPECT_EQ(pdvShortcutTab('C'), 14);
  ASSERT_EQ(pdvShortcutMenu().size(), 12u);
  for (const auto& e : pdvShortcutMenu()) EXPECT_NE(e.tab, 13) << e.text;
  EXPECT_EQ(std::string(pdvShortcutMenu()[3].text), "Alt+C · Central de Cadastros");
}

TEST(WorkspaceTabs, MenuSearchMatchesGroupTitlesAndLabels) {
  using V = std::vector<std::string>;
  EXPECT_EQ(shownFor("conta"), (V{"Contas a Pagar", "Contas a Receber", "Contas Bancárias"}));
  EXPECT_EQ(shownFor("  FISCAL "),
            (V{"Fila fiscal", "Cupons fiscais", "Notas fiscais NF-e 55", "Configuração fiscal"}));
  EXPECT_EQ(shownFor("erp"), (V{"Pedidos oficiais ERP", "WhatsApp ERP", "Integração ERP"}));
  EXPECT_EQ(shownFor("integração"), (V{"Integração ERP"}));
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
