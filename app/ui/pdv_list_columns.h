#pragma once
// The columns of the product and client lists of the workspace: their titles in a fixed
// order, the operator's choice of visible columns (kept per company in the preferences)
// and the rules that change it.
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {
class Preferences;
}

namespace velmora::ui {

// Which list: the products of tab 1 or the clients of tab 2.
enum class PdvListKind { Product, Client };

// The list's titles in their fixed order (the first is the one that stays alone).
const std::vector<std::string>& pdvListTitles(PdvListKind kind);

// The visible titles of a list, in the order they were made visible (an ordered set).
using PdvColumnSet = std::vector<std::string>;

// Every title of the list.
PdvColumnSet pdvDefaultColumns(PdvListKind kind);

// The preference the choice is kept under ("pdv.visible.products" or
// "pdv.visible.clients"), made per company by PdvCompanyProfile::scopedKey.
std::string pdvColumnsKey(PdvListKind kind);

// The set a stored list stands for: none keeps every title; otherwise the stored titles
// that belong to the list, in stored order and each once; the first title alone when
// none of them does.
PdvColumnSet pdvRestoredColumns(PdvListKind kind, const std::optional<std::vector<std::string>>& stored);

// Reads the window's stored choice (the set above).
PdvColumnSet pdvReadColumns(const platform::Preferences& preferences, PdvListKind kind);
// Stores the whole set under the window's key. Throws when the preferences cannot be written.
void pdvWriteColumns(platform::Preferences& preferences, PdvListKind kind, const PdvColumnSet& set);

// Choosing `title` in the column menu: hidden when shown, shown (at the end of the set)
// when hidden; the last visible title stays. True when the set changed.
bool pdvToggleColumn(PdvColumnSet& set, const std::string& title);

// The titles the table shows, in the fixed order: those of the set, plus `always` (a
// title shown whatever the set says) when given.
std::vector<std::string> pdvShownColumns(PdvListKind kind, const PdvColumnSet& set,
                                         const std::optional<std::string>& always = {});

// The widths of a table's text columns sharing `room` pixels: each at its `natural` width
// when they all fit; otherwise the widest are cut down to one common width, as large as
// lets the whole fit, never under their `least` (their text elides), so one long text
// cannot push the columns after it out of view. When even the least widths do not fit,
// each column is at its least (or its natural width, when smaller).
std::vector<int> pdvFitWidths(const std::vector<int>& natural, const std::vector<int>& least, int room);

}  // namespace velmora::ui
