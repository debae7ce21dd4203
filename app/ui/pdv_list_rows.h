#pragma once
// The rows of the product and client lists kept in memory: one store read per list and
// refresh of the workspace, prepared once for the filters, which then run on the copy;
// and the pager over the filtered rows (60 to a page).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/store/packed_rows.h"

namespace velmora::ui {

// Rows to a page of the product and client tables.
inline constexpr int kPdvListPageRows = 60;

// The rows of one read, kept compactly, with what the filters look at made ready: the
// searched texts in lower case, the digits of the client's document and phone, the stock
// and the flag.
struct PdvListRows {
  PackedRows rows;
  // Every row's searched fields in lower case, each followed by a NUL; row i's part is
  // searchText[searchStart[i], searchStart[i + 1]).
  std::string searchText;
  std::vector<uint32_t> searchStart;
  // Clients: the digits of the document and of the phone, kept the same way.
  std::string digitText;
  std::vector<uint32_t> digitStart;
  std::vector<double> stock;  // per row (products): stock, 0 when not a number
  std::vector<char> active;   // per row: `active` is 1

  size_t size() const { return rows.size(); }
};

// Products as productsWithLocalClassification gives them; searched: sku, name, barcode,
// ncm, brand_name, category_name, supplier_name.
PdvListRows pdvProductListRows(PackedRows rows);
// Clients as ProductStore::clients gives them; searched: name, document, phone.
PdvListRows pdvClientListRows(PackedRows rows);

// A pending or finished read of one list, shared by every view of it. The read runs on
// the thread of the first `get` (later callers wait for it); its failure is thrown to
// every caller.
class PdvListRead {
 public:
  explicit PdvListRead(std::function<PdvListRows()> read);
  std::shared_ptr<const PdvListRows> get() const;

 private:
  std::shared_future<std::shared_ptr<const PdvListRows>> _result;
};

// "Todos", "Ativos" or "Inativos" (status) and "Todos", "Com estoque", "Sem estoque" or
// "Estoque negativo" (stock).
struct PdvProductFilter {
  std::string search;
  std::string status = "Todos";
  std::string stock = "Todos";
  // Some filter differs from its neutral value.
  bool any() const { return !search.empty() || status != "Todos" || stock != "Todos"; }
};
struct PdvClientFilter {
  std::string search;
  std::string status = "Todos";
  bool pickingForSale = false;  // only active clients
  bool any() const { return !search.empty() || status != "Todos"; }
};

// The indexes of the rows that pass, in their order.
std::vector<uint32_t> pdvFilterProducts(const PdvListRows& rows, const PdvProductFilter& filter);
std::vector<uint32_t> pdvFilterClients(const PdvListRows& rows, const PdvClientFilter& filter);

// Pages of `count` filtered rows: rounded up, at least 1 and at most 999,999.
int pdvPageCount(size_t count);
// The previous page exists (index at least 1) and the next one does.
bool pdvHasPreviousPage(int index);
bool pdvHasNextPage(int index, size_t count);
// The rows of page `index`: from index x 60, at most 60 (none past the end).
std::vector<uint32_t> pdvPageRows(const std::vector<uint32_t>& rows, int index);
// "Página " + (index + 1) + " de " + pages.
std::string pdvPageText(int index, size_t count);

}  // namespace velmora::ui
