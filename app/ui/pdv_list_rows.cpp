/*
 * Turns packed rows into list data once, then filters and pages it many times. Each row's searched
 * fields are lowercased, ended by NUL and appended to one string, with an offsets table marking
 * where each row starts; active flags, product stock and client digits-only text are kept
 * alongside. A search finds the needle across the whole string and maps each hit back to its row
 * through the offsets, before status and stock filters apply. PdvListRead defers the read until a
 * caller first asks and shares that one result.
 */
#include "app/ui/pdv_list_rows.h"

#include <algorithm>
#include <string_view>

#include "app/common/text.h"

namespace velmora::ui {

namespace {

using Value = PackedRows::Value;

// A value as the search reads it: text as it is, numbers in plain decimal form, a
// missing value or null as empty text.
std::string valueText(const Value& v) {
  switch (v.type) {
    case Value::Type::Text:
      return std::string(v.text);
    case Value::Type::Integer:
      return std::to_string(v.integer);
    case Value::Type::Real:
      return Json(v.real).dump();
    default:
      return {};
  }
}

// Appends a value's search text in lower case, then the NUL that ends a field.
void appendField(std::string& out, const Value& v) {
  const bool text = v.type == Value::Type::Text;
  // All-ASCII text is lowercased byte by byte over A to Z only; other text and non-text values go
  // through valueText and text::toLower.
  if (text && std::all_of(v.text.begin(), v.text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char c : v.text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  } else {
    out += text::toLower(valueText(v));
  }
  // The NUL closes the field so a needle cannot match across two fields or two rows.
  out.push_back('\0');
}

Value fieldOf(const std::vector<Value>& values, int field) {
  // A field index outside the row's values, negative included, gives a default Value, which
  // valueText turns into empty text.
  return field >= 0 && static_cast<size_t>(field) < values.size() ? values[static_cast<size_t>(field)] : Value{};
}

// Unpacks every record once: its searched fields into the search text, its flag, and
// through `each` whatever else the list keeps per row.
template <typename Each>
PdvListRows prepare(PackedRows rows, std::initializer_list<const char*> searched, Each each) {
  PdvListRows out;
  std::vector<int> fields;
  for (const char* key : searched) fields.push_back(rows.field(key));
  const int active = rows.field("active");
  // One more offset than rows: row i spans [start[i], start[i+1]); rows "ab\0" and "c\0" give {0,
  // 3, 5}.
  out.searchStart.reserve(rows.size() + 1);
  out.searchStart.push_back(0);
  out.active.reserve(rows.size());
  std::vector<Value> values;
  for (size_t i = 0; i < rows.size(); ++i) {
    rows.unpack(i, values);
    for (int f : fields) appendField(out.searchText, fieldOf(values, f));
    out.searchStart.push_back(static_cast<uint32_t>(out.searchText.size()));
    const Value flag = fieldOf(values, active);
    // Only a number equal to 1 is active; text, null or any other number counts as inactive.
    out.active.push_back(flag.isNumber() && flag.number() == 1 ? 1 : 0);
    each(out, values);
  }
  out.searchText.shrink_to_fit();
  // Moved in after the loop, which still reads the rows.
  out.rows = std::move(rows);
  return out;
}

bool statusPasses(const std::string& status, bool active) {
  if (status == "Ativos") return active;
  if (status == "Inativos") return !active;
  return true;
}

// Marks the rows whose part of `text` holds `needle`. A needle never spans two fields:
// it holds no NUL (one that does matches nothing).
void markMatches(const std::string& text, const std::vector<uint32_t>& start, const std::string& needle,
                 std::vector<char>& hit) {
  if (needle.empty() || needle.find('\0') != std::string::npos) return;
  size_t from = 0;
  auto row = start.begin();
  for (;;) {
    const size_t at = text.find(needle, from);
    if (at == std::string::npos) return;
    // Hits come in increasing position, so the search resumes from the last row; the first offset
    // past `at`, minus one, is the row holding it.
    row = std::upper_bound(row, start.end(), static_cast<uint32_t>(at)) - 1;
    const size_t index = static_cast<size_t>(row - start.begin());
    hit[index] = 1;
    // One hit marks the row, so the rest of it is skipped.
    from = start[index + 1];
  }
}

}  // namespace

PdvListRows pdvProductListRows(PackedRows rows) {
  // The field index is looked up before `rows` is moved into prepare.
  const int stock = rows.field("stock");
  return prepare(std::move(rows), {"sku", "name", "barcode", "ncm", "brand_name", "category_name", "supplier_name"},
                 [stock](PdvListRows& out, const std::vector<Value>& values) {
                   const Value v = fieldOf(values, stock);
                   // A stock that is no number counts as 0.
                   out.stock.push_back(v.isNumber() ? v.number() : 0.0);
                 });
}

PdvListRows pdvClientListRows(PackedRows rows) {
  const int document = rows.field("document");
  const int phone = rows.field("phone");
  return prepare(std::move(rows), {"name", "document", "phone"},
                 [document, phone](PdvListRows& out, const std::vector<Value>& values) {
                   // Started on the first row only, so no rows leave digitStart empty, which the
                   // client filter's size check then skips.
                   if (out.digitStart.empty()) out.digitStart.push_back(0);
                   for (int f : {document, phone}) {
                     // Document and phone each end with NUL, so digits never join across them; one
                     // offset per row.
                     out.digitText += text::digitsOnly(valueText(fieldOf(values, f)));
                     out.digitText.push_back('\0');
                   }
                   out.digitStart.push_back(static_cast<uint32_t>(out.digitText.size()));
                 });
}

PdvListRead::PdvListRead(std::function<PdvListRows()> read)
    : _result(std::async(std::launch::deferred, [read = std::move(read)] {
                return std::make_shared<const PdvListRows>(read());
              }).share()) {}

std::shared_ptr<const PdvListRows> PdvListRead::get() const {
  // Each caller waits on its own copy of the shared state.
  auto result = _result;
  return result.get();
}

std::vector<uint32_t> pdvFilterProducts(const PdvListRows& rows, const PdvProductFilter& filter) {
  const std::string search = text::toLower(filter.search);
  std::vector<char> hit;
  if (!search.empty()) {
    hit.assign(rows.size(), 0);
    markMatches(rows.searchText, rows.searchStart, search, hit);
  }
  // The choices read once, not per row.
  const int status = filter.status == "Ativos" ? 1 : filter.status == "Inativos" ? 0 : -1;
  enum class Stock { Any, Positive, NotPositive, Negative };
  const Stock stock = filter.stock == "Com estoque"        ? Stock::Positive
                      : filter.stock == "Sem estoque"      ? Stock::NotPositive
                      : filter.stock == "Estoque negativo" ? Stock::Negative
                                                           : Stock::Any;
  std::vector<uint32_t> out;
  out.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!search.empty() && !hit[i]) continue;
    if (status >= 0 && (rows.active[i] != 0) != (status == 1)) continue;
    // Rows without stock data count as 0.
    const double amount = i < rows.stock.size() ? rows.stock[i] : 0.0;
    // Written as negations, so a NaN stock passes none of the three stock choices.
    if (stock == Stock::Positive && !(amount > 0)) continue;
    if (stock == Stock::NotPositive && !(amount <= 0)) continue;
    if (stock == Stock::Negative && !(amount < 0)) continue;
    out.push_back(static_cast<uint32_t>(i));
  }
  return out;
}

std::vector<uint32_t> pdvFilterClients(const PdvListRows& rows, const PdvClientFilter& filter) {
  const std::string search = text::toLower(text::trim(filter.search));
  const std::string digits = text::digitsOnly(search);
  // Only digits, white space, parentheses, plus, dot, hyphen and slash: a number typed
  // with its punctuation, matched on the digits alone.
  const bool byDigits = !digits.empty() && std::all_of(search.begin(), search.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == ' ' || (c >= '\t' && c <= '\r') ||
           std::string_view("()+.-/").find(c) != std::string_view::npos;
  });
  std::vector<char> hit;
  if (!search.empty()) {
    hit.assign(rows.size(), 0);
    markMatches(rows.searchText, rows.searchStart, search, hit);
    // Digit search needs digit data for every row, which only pdvClientListRows builds.
    if (byDigits && rows.digitStart.size() == rows.size() + 1)
      markMatches(rows.digitText, rows.digitStart, digits, hit);
  }
  std::vector<uint32_t> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!search.empty() && !hit[i]) continue;
    // Picking for a sale hides inactive clients whatever the status choice.
    if (filter.pickingForSale && !rows.active[i]) continue;
    if (!statusPasses(filter.status, rows.active[i])) continue;
    out.push_back(static_cast<uint32_t>(i));
  }
  return out;
}

int pdvPageCount(size_t count) {
  // Rounds up; zero rows still count as one page.
  const size_t pages = (count + kPdvListPageRows - 1) / kPdvListPageRows;
  return static_cast<int>(std::clamp<size_t>(pages, 1, 999999));
}

bool pdvHasPreviousPage(int index) { return index >= 1; }

bool pdvHasNextPage(int index, size_t count) {
  // A next page exists when the rows before it, (index + 1) pages' worth, leave some over.
  return index >= 0 && static_cast<size_t>(index + 1) * kPdvListPageRows < count;
}

std::vector<uint32_t> pdvPageRows(const std::vector<uint32_t>& rows, int index) {
  if (index < 0) return {};
  const size_t begin = static_cast<size_t>(index) * kPdvListPageRows;
  // A page past the end gives no rows rather than failing.
  if (begin >= rows.size()) return {};
  const size_t end = std::min(rows.size(), begin + kPdvListPageRows);
  return {rows.begin() + static_cast<std::ptrdiff_t>(begin), rows.begin() + static_cast<std::ptrdiff_t>(end)};
}

std::string pdvPageText(int index, size_t count) {
  // The page index is 0-based, shown 1-based.
  return "Página " + std::to_string(index + 1) + " de " + std::to_string(pdvPageCount(count));
}

}  // namespace velmora::ui
