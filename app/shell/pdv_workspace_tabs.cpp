/*
 * Holds the fixed tables that describe the workspace's tabs and serves lookups on them. One
 * ordered map keyed by tab index supplies titles, the permission each tab needs and the list of
 * tab indices. The shortcut key switch, the shortcut menu and the sidebar menu groups are separate
 * tables that refer to the same indices. Search in the sidebar is a lower-cased substring match on
 * a group title or an entry label.
 */
#include "app/shell/pdv_workspace_tabs.h"

#include <QString>

#include <map>

namespace velmora::shell {

using namespace ui;

namespace {

struct TabInfo {
  const char* title;
  const char* permission;  // nullptr: every operator
};

// Built on first call and shared afterwards. Being a std::map, it iterates in ascending index
// order, which fixes the order of pdvWorkspaceTabs. Index 8 has no entry, so lookups for 8 fall
// back like any unknown index.
const std::map<int, TabInfo>& tabs() {
  static const std::map<int, TabInfo> table{
      {0, {"Visão Geral", "dashboard.view"}},
      {1, {"Produtos", "products.view"}},
      {2, {"Clientes", "clients.view"}},
      {3, {"Caixa", "cash.open"}},
      {4, {"Vender", "sales.create"}},
      {5, {"Histórico de vendas", "sales.history"}},
      {6, {"Fila fiscal", "sales.history"}},
      {7, {"Cupons", "receipts.view"}},
      {9, {"Funcionários", "users.manage"}},
      {10, {"Relatórios", "sales.history"}},
      {11, {"Config. fiscal", "settings.manage"}},
      {12, {"Central de Atualizações", nullptr}},
      {13, {"Sorvane ERP", nullptr}},
      {14, {"Central de Cadastros", "dashboard.view"}},
      {15, {"Fornecedores", "settings.manage"}},
      {16, {"Transportadoras", "settings.manage"}},
      {17, {"Marcas", "settings.manage"}},
      {18, {"Categorias", "settings.manage"}},
      {19, {"Contas a Pagar", "dashboard.view"}},
      {20, {"WhatsApp ERP", "settings.manage"}},
      {21, {"Pedidos Oficiais ERP", "sales.history"}},
      {22, {"Contas a Receber", "dashboard.view"}},
      {23, {"Contas Bancárias", "dashboard.view"}},
      {24, {"Boletos", "dashboard.view"}},
      {25, {"Notas fiscais NF-e 55", "sales.history"}},
  };
  return table;
}

// Lower-cases through QString, not per byte, so accented UTF-8 letters such as those in
// "Integração" are lowered along with ASCII ones.
std::string lower(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

}  // namespace

// Gathers the map's keys once, giving 0 to 7 and 9 to 25 in ascending order, 25 tabs in all.
const std::vector<int>& pdvWorkspaceTabs() {
  static const std::vector<int> list = [] {
    std::vector<int> out;
    for (const auto& [tab, info] : tabs()) out.push_back(tab);
    return out;
  }();
  return list;
}

std::string pdvTabTitle(int tab) {
  auto it = tabs().find(tab);
  return it == tabs().end() ? "VELMORA" : it->second.title;
}

// An index missing from the map gets the default "settings.manage", while a null permission, used
// by tabs 12 and 13, means no permission is needed at all.
std::optional<std::string> accessForTab(int tab) {
  auto it = tabs().find(tab);
  if (it == tabs().end()) return "settings.manage";
  if (!it->second.permission) return std::nullopt;
  return it->second.permission;
}

std::optional<int> pdvShortcutTab(char key) {
  // The digits map to the first tabs by offset: '1' gives 0, "Visão Geral", and '8' gives 7,
  // "Cupons". '0' and '9' are not in this range; '0' is handled below and '9' has no tab.
  if (key >= '1' && key <= '8') return key - '1';
  switch (key) {
    case 'R':
    case 'r':
      return 10;
    case '0':
      return 11;
    case 'U':
    case 'u':
      return 12;
    case 'I':
    case 'i':
      return 13;
    case 'C':
    case 'c':
      return 14;
    default:
      return std::nullopt;
  }
}

// Listed in display order, not key order: Alt+C comes right after Alt+3, and Alt+0 comes last. Tab
// 13, reached by Alt+I, has no entry.
const std::vector<PdvShortcutMenuEntry>& pdvShortcutMenu() {
  static const std::vector<PdvShortcutMenuEntry> menu{
      {"Alt+1 · Visão Geral", 0},
      {"Alt+2 · Produtos", 1},
      {"Alt+3 · Clientes", 2},
      {"Alt+C · Central de Cadastros", 14},
      {"Alt+4 · Caixa", 3},
      {"Alt+5 / F8 · Vendas", 4},
      {"Alt+6 · Histórico", 5},
      {"Alt+7 · Fila fiscal", 6},
      {"Alt+8 · Cupons", 7},
      {"Alt+R · Relatórios", 10},
      {"Alt+U · Central de Atualizações", 12},
      {"Alt+0 · Config. fiscal", 11},
  };
  return menu;
}

// Each tab index appears at most once across the groups. Tab 17 ("Marcas") is in the tab table but
// has no sidebar entry.
const std::vector<PdvMenuGroup>& pdvMenu() {
  using I = PdvMenuIcon;
  static const std::vector<PdvMenuGroup> menu{
      {"PRINCIPAL", {{0, "Visão geral", I::Overview}}},
      {"VENDAS E CAIXA",
       {{4, "Vender (PDV)", I::Sell},
        {3, "Caixa", I::Cash},
        {5, "Histórico de vendas", I::History},
        {10, "Relatórios", I::Reports}}},
      {"CADASTROS",
       {{14, "Central de Cadastros", I::Registers},
        {1, "Produtos", I::Products},
        {2, "Clientes", I::Clients},
        {9, "Funcionários", I::Staff},
        {15, "Fornecedores", I::Suppliers},
        {16, "Transportadoras", I::Carriers},
        {18, "Categorias", I::Categories}}},
      {"FISCAL",
       {{6, "Fila fiscal", I::FiscalQueue},
        {7, "Cupons fiscais", I::Receipts},
        {25, "Notas fiscais NF-e 55", I::Nfe55},
        {11, "Configuração fiscal", I::FiscalSettings}}},
      {"PEDIDOS ERP", {{21, "Pedidos oficiais ERP", I::Orders}}},
      {"FINANCEIRO",
       {{19, "Contas a Pagar", I::Payable},
        {22, "Contas a Receber", I::Receivable},
        {23, "Contas Bancárias", I::Banks},
        {24, "Boletos", I::BankSlips}}},
      {"SISTEMA",
       {{20, "WhatsApp ERP", I::Whatsapp}, {13, "Integração ERP", I::Erp}, {12, "Atualizações", I::Updates}}},
  };
  return menu;
}

// Leading and trailing blanks are removed before lower-casing, so a search of blanks only becomes
// empty and shows every entry.
std::string pdvMenuFilter(const std::string& search) {
  return QString::fromStdString(search).trimmed().toLower().toStdString();
}

// Expects a filter already passed through pdvMenuFilter, which is lower case. A match on the group
// title shows every entry of that group: "fiscal" brings up all four FISCAL entries, even "Cupons
// fiscais" and "Configuração fiscal".
bool pdvMenuEntryShown(const PdvMenuGroup& group, const PdvMenuEntry& entry, const std::string& filter) {
  if (filter.empty()) return true;
  return lower(group.title).find(filter) != std::string::npos || lower(entry.label).find(filter) != std::string::npos;
}

}  // namespace velmora::shell
