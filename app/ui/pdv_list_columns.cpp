/*
 * Keeps the operator's choice of visible columns for the product and client lists. Titles come in
 * a fixed order; a stored list is cleaned against them, and read and written under a key made per
 * company. Toggling never empties the set, and the table shows the chosen titles in the fixed
 * order whatever order they were chosen in. Text column widths are fitted to the room by a binary
 * search for a common cap.
 */
#include "app/ui/pdv_list_columns.h"

#include <algorithm>
#include <utility>

#include "app/platform/preferences.h"
#include "app/store/pdv_company_profile.h"

namespace velmora::ui {

namespace {

bool holds(const std::vector<std::string>& list, const std::string& title) {
  return std::find(list.begin(), list.end(), title) != list.end();
}

}  // namespace

const std::vector<std::string>& pdvListTitles(PdvListKind kind) {
  static const std::vector<std::string> products = {"Código",    "Produto",    "GTIN/EAN", "NCM",     "Marca",
                                                    "Categoria", "Fornecedor", "Preço",    "Estoque", "Situação"};
  static const std::vector<std::string> clients = {"Cliente", "Documento", "Telefone", "Situação"};
  // Any kind other than Product gets the client titles.
  return kind == PdvListKind::Product ? products : clients;
}

PdvColumnSet pdvDefaultColumns(PdvListKind kind) { return pdvListTitles(kind); }

std::string pdvColumnsKey(PdvListKind kind) {
  return kind == PdvListKind::Product ? "pdv.visible.products" : "pdv.visible.clients";
}

PdvColumnSet pdvRestoredColumns(PdvListKind kind, const std::optional<std::vector<std::string>>& stored) {
  // No stored value keeps every title, unlike an empty stored list, which ends with the first
  // title alone.
  if (!stored) return pdvDefaultColumns(kind);
  const auto& titles = pdvListTitles(kind);
  PdvColumnSet set;
  for (const std::string& title : *stored)
    if (holds(titles, title) && !holds(set, title)) set.push_back(title);
  // Keeps the rule that at least one column stays visible.
  if (set.empty()) set.push_back(titles.front());
  return set;
}

PdvColumnSet pdvReadColumns(const platform::Preferences& preferences, PdvListKind kind) {
  return pdvRestoredColumns(kind, preferences.getStringList(PdvCompanyProfile::scopedKey(pdvColumnsKey(kind))));
}

void pdvWriteColumns(platform::Preferences& preferences, PdvListKind kind, const PdvColumnSet& set) {
  preferences.setStringList(PdvCompanyProfile::scopedKey(pdvColumnsKey(kind)), set);
}

bool pdvToggleColumn(PdvColumnSet& set, const std::string& title) {
  // Refuses only when `title` is the sole visible one; with one title left, choosing another still
  // adds it.
  if (set.size() == 1 && set.front() == title) return false;
  auto it = std::find(set.begin(), set.end(), title);
  if (it != set.end())
    set.erase(it);
  else
    set.push_back(title);
  return true;
}

std::vector<std::string> pdvShownColumns(PdvListKind kind, const PdvColumnSet& set,
                                         const std::optional<std::string>& always) {
  std::vector<std::string> shown;
  for (const std::string& title : pdvListTitles(kind))
    if (holds(set, title) || (always && *always == title)) shown.push_back(title);
  return shown;
}

std::vector<int> pdvFitWidths(const std::vector<int>& natural, const std::vector<int>& least, int room) {
  // Every column under a common cap (never below its least): the largest cap that fits.
  auto capped = [&](int cap) {
    std::vector<int> widths(natural.size());
    long total = 0;
    for (size_t i = 0; i < natural.size(); ++i) {
      const int floor = i < least.size() ? least[i] : 0;
      widths[i] = std::min(natural[i], std::max(cap, floor));
      total += widths[i];
    }
    return std::pair(std::move(widths), total);
  };
  int high = 0;
  for (int w : natural) high = std::max(high, w);
  // At the widest natural width no column is cut, so a fit here returns the naturals; no columns
  // at all gives a total of 0.
  if (capped(high).second <= room) return natural;
  int low = 0;  // the largest cap known to fit (or 0, the least widths)
  // Holds that `low` fits (or is 0) and `high` does not; the total only grows with the cap, so
  // halving ends at the largest fitting cap. For natural {90, 2000, 80}, least {60, 120, 60}, room
  // 400: 90 + cap + 80 ≤ 400 gives 230.
  while (low < high - 1) {
    const int middle = low + (high - low) / 2;
    (capped(middle).second <= room ? low : high) = middle;
  }
  // When no cap above 0 fits, cap 0 leaves each column at min(natural, least), which may still
  // exceed the room: e.g. {60, 120, 60} = 240 for room 200.
  return capped(low).first;
}

}  // namespace velmora::ui
