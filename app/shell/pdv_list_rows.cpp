/*
 * Prepares product and client rows for the list screens, then filters and pages them. prepare
 * lowercases the searched fields of each row once and keeps them in searchTexts beside an active
 * flag, so a filter pass only compares strings. Products add a stock column, and clients add the
 * digits of their document and phone. PdvListRead defers its read until the first get and shares
 * that one result with every later caller. The filters return pointers into rows.rows, so the
 * PdvListRows must outlive them; the paging helpers cut those lists into pages of
 * kPdvListPageRows.
 */
#include "app/shell/pdv_list_rows.h"

#include <algorithm>
#include <regex>

#include "app/common/text.h"

namespace velmora::shell {

namespace {

// A value as the table and the search read it: text as it is, numbers in plain decimal
// form, a missing value or null as empty text.
std::string valueText(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return it->dump();
  return it->dump();
}

bool isOne(const Json& row) {
  auto it = row.find("active");
  // Only a number equal to 1 counts as active; a missing key, a string or 2 count as inactive.
  return it != row.end() && it->is_number() && it->get<double>() == 1;
}

PdvListRows prepare(std::vector<Json> rows, std::initializer_list<const char*> searched) {
  PdvListRows out;
  // The vectors are parallel: index i of searchTexts and active, and later of stock or digitTexts,
  // describes rows[i].
  out.searchTexts.reserve(rows.size());
  out.active.reserve(rows.size());
  for (const Json& row : rows) {
    std::vector<std::string> texts;
    texts.reserve(searched.size());
    // Texts follow the order of `searched`; a missing field becomes empty text, which never
    // contains a non-empty search.
    for (const char* key : searched) texts.push_back(text::toLower(valueText(row, key)));
    out.searchTexts.push_back(std::move(texts));
    out.active.push_back(isOne(row) ? 1 : 0);
  }
  // The rows are moved in only after the loop has read them.
  out.rows = std::move(rows);
  return out;
}

bool statusPasses(const std::string& status, bool active) {
  // Any other status, empty included, lets every row pass.
  if (status == "Ativos") return active;
  if (status == "Inativos") return !active;
  return true;
}

bool anyContains(const std::vector<std::string>& texts, const std::string& needle) {
  for (const std::string& t : texts)
    if (t.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace

PdvListRows pdvProductListRows(std::vector<Json> rows) {
  PdvListRows out =
      prepare(std::move(rows), {"sku", "name", "barcode", "ncm", "brand_name", "category_name", "supplier_name"});
  out.stock.reserve(out.rows.size());
  for (const Json& row : out.rows) {
    auto it = row.find("stock");
    // Missing or non-numeric stock counts as 0, so such a row falls under "Sem estoque".
    out.stock.push_back(it != row.end() && it->is_number() ? it->get<double>() : 0.0);
  }
  return out;
}

PdvListRows pdvClientListRows(std::vector<Json> rows) {
  PdvListRows out = prepare(std::move(rows), {"name", "document", "phone"});
  out.digitTexts.reserve(out.rows.size());
  for (const Json& row : out.rows)
    out.digitTexts.push_back({text::digitsOnly(valueText(row, "document")), text::digitsOnly(valueText(row, "phone"))});
  return out;
}

PdvListRead::PdvListRead(std::function<PdvListRows()> read)
    : _result(std::async(std::launch::deferred, [read = std::move(read)] {
                // With deferred launch, the read runs once, on the thread of the first get; every
                // later get receives the same shared pointer.
                return std::make_shared<const PdvListRows>(read());
              }).share()) {}

std::shared_ptr<const PdvListRows> PdvListRead::get() const {
  // Each caller waits on its own copy of the shared state.
  auto result = _result;
  return result.get();
}

std::vector<const Json*> pdvFilterProducts(const PdvListRows& rows, const PdvProductFilter& filter) {
  // The search is lowercased to match the stored texts, and a substring of any field passes.
  const std::string search = text::toLower(filter.search);
  std::vector<const Json*> out;
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    if (!search.empty() && !anyContains(rows.searchTexts[i], search)) continue;
    if (!statusPasses(filter.status, rows.active[i])) continue;
    // A row with no stock entry counts as 0.
    const double stock = i < rows.stock.size() ? rows.stock[i] : 0.0;
    // Any other stock filter value leaves stock unchecked.
    if (filter.stock == "Com estoque" && !(stock > 0)) continue;
    if (filter.stock == "Sem estoque" && !(stock <= 0)) continue;
    if (filter.stock == "Estoque negativo" && !(stock < 0)) continue;
    out.push_back(&rows.rows[i]);
  }
  return out;
}

std::vector<const Json*> pdvFilterClients(const PdvListRows& rows, const PdvClientFilter& filter) {
  const std::string search = text::toLower(text::trim(filter.search));
  // For "(11) 9999", the search keeps "119999" here.
  const std::string digits = text::digitsOnly(search);
  // Only digits, white space, parentheses, plus, dot, hyphen and slash: a number typed
  // with its punctuation, matched on the digits alone.
  static const std::regex numberLike(R"(^[0-9\s()+.\-/]+$)");
  // "(11) 9999" looks like a number, so digit matching is on; "ana 1" has a letter and matches on
  // plain text only.
  const bool byDigits = !digits.empty() && std::regex_match(search, numberLike);
  std::vector<const Json*> out;
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    // A row passes the search when any plain text contains it, or, for number-like searches, when
    // any digit text contains its digits.
    if (!search.empty() && !anyContains(rows.searchTexts[i], search) &&
        !(byDigits && i < rows.digitTexts.size() && anyContains(rows.digitTexts[i], digits)))
      continue;
    // When picking a client for a sale, inactive rows are left out whatever the status filter
    // says.
    if (filter.pickingForSale && !rows.active[i]) continue;
    if (!statusPasses(filter.status, rows.active[i])) continue;
    out.push_back(&rows.rows[i]);
  }
  return out;
}

int pdvPageCount(size_t count) {
  // Rounds the division up, then clamps to at least one page, so an empty list reads "Página 1 de
  // 1"; if a page held 50 rows, 101 rows would give 3 pages.
  const size_t pages = (count + kPdvListPageRows - 1) / kPdvListPageRows;
  return static_cast<int>(std::clamp<size_t>(pages, 1, 999999));
}

bool pdvHasPreviousPage(int index) { return index >= 1; }

bool pdvHasNextPage(int index, size_t count) {
  // A next page exists while the start of the next page is below count; with 50 rows per page and
  // 100 rows, index 1 gives 100 < 100, which is false.
  return index >= 0 && static_cast<size_t>(index + 1) * kPdvListPageRows < count;
}

std::vector<const Json*> pdvPageRows(const std::vector<const Json*>& rows, int index) {
  // A negative index, or one past the last row, gives an empty page.
  if (index < 0) return {};
  const size_t begin = static_cast<size_t>(index) * kPdvListPageRows;
  if (begin >= rows.size()) return {};
  // The last page may be shorter than a full page.
  const size_t end = std::min(rows.size(), begin + kPdvListPageRows);
  return {rows.begin() + static_cast<std::ptrdiff_t>(begin), rows.begin() + static_cast<std::ptrdiff_t>(end)};
}

std::string pdvPageText(int index, size_t count) {
  // The index is zero-based while the text is one-based.
  return "Página " + std::to_string(index + 1) + " de " + std::to_string(pdvPageCount(count));
}

}  // namespace velmora::shell
