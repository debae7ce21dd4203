/*
 * Tests the filters, the pager and the shared read of the list rows. Each test builds its rows
 * through a real in-memory SQLite table, so values keep the types the store would give: numbers
 * stay numbers and nulls stay nulls. Filter cases list the names expected to pass, in row order.
 * The read test checks that one run serves every waiter and that its failure reaches each caller.
 */
#include "app/ui/pdv_list_rows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/common/app_error.h"
#include "app/store/sqlite_db.h"

using namespace velmora;
using namespace velmora::ui;

namespace {

// Maps the indexes a filter let through back to each row's name, in the filter's order, so a case
// reads as a list of names.
std::vector<std::string> names(const PdvListRows& rows, const std::vector<uint32_t>& passed) {
  std::vector<std::string> out;
  for (uint32_t i : passed) out.push_back(rows.rows.at(i)["name"].get<std::string>());
  return out;
}

// Rows as the store reads them: one table of untyped columns (each value keeps its own
// type; null where a record has none), read back in order.
PackedRows stored(const std::vector<std::string>& columns, const std::vector<std::vector<Json>>& records) {
  auto db = sqlite::Database::open(":memory:", sqlite::Database::Mode::ReadWriteCreate);
  std::string list, marks;
  for (const std::string& c : columns) {
    // Builds "name, sku, ..." and one "?" per column; the columns get no declared type, so SQLite
    // keeps each inserted value's own type.
    list += (list.empty() ? "" : ", ") + c;
    marks += marks.empty() ? "?" : ", ?";
  }
  db->exec("CREATE TABLE t (" + list + ")");
  for (const auto& values : records) db->run("INSERT INTO t VALUES (" + marks + ")", values);
  sqlite::Statement st(*db, "SELECT * FROM t ORDER BY rowid");
  // ORDER BY rowid returns the records in insertion order, which the expected name lists rely on.
  return PackedRows::read(st);
}

// Stocks are 0, 2.5, -1 and missing, so "Sem estoque" (0, -1, missing) overlaps "Estoque negativo"
// (-1) while "Com estoque" takes only 2.5; Doce's active is the real 1.0 and still counts as
// active.
PdvListRows products() {
  return pdvProductListRows(
      stored({"name", "sku", "barcode", "ncm", "stock", "active", "brand_name", "category_name", "supplier_name"},
             {
                 {"Água Mineral", "A1", "7891", "22011000", 0, 1, "Serra", "", ""},
                 {"Biscoito", "B2", nullptr, nullptr, 2.5, 0, "", "Padaria", "ÁGUA Viva Distribuidora"},
                 {"Café", "C3", nullptr, 9012100, -1.0, 1, nullptr, nullptr, nullptr},
                 {"Doce", "D4", nullptr, nullptr, nullptr, 1.0, nullptr, nullptr, nullptr},  // no stock: counts as 0
             }));
}

// Clients are stored in the columns name, document, phone and active, in that order.
PdvListRows clients(const std::vector<std::vector<Json>>& records) {
  return pdvClientListRows(stored({"name", "document", "phone", "active"}, records));
}

}  // namespace

TEST(ListRows, ProductFiltersCombineSearchStatusAndStock) {
  const PdvListRows rows = products();
  struct Case {
    PdvProductFilter filter;
    std::vector<std::string> expected;
  };
  // Case fields are search, status and stock; for "c", Biscoito, Café and Doce each have a c in
  // the name, while Água Mineral has none in any searched field.
  const std::vector<Case> cases{
      {{}, {"Água Mineral", "Biscoito", "Café", "Doce"}},
      {{"", "Todos", "Sem estoque"}, {"Água Mineral", "Café", "Doce"}},
      {{"", "Todos", "Com estoque"}, {"Biscoito"}},
      {{"", "Todos", "Estoque negativo"}, {"Café"}},
      {{"", "Ativos", "Todos"}, {"Água Mineral", "Café", "Doce"}},
      {{"", "Inativos", "Todos"}, {"Biscoito"}},
      {{"ÁGUA", "Todos", "Todos"}, {"Água Mineral", "Biscoito"}},  // name and supplier, any case
      {{"padaria", "Todos", "Todos"}, {"Biscoito"}},
      {{"serra", "Todos", "Sem estoque"}, {"Água Mineral"}},
      {{"901210", "Todos", "Todos"}, {"Café"}},  // a number stored as a number
      {{"7891", "Inativos", "Todos"}, {}},
      {{"mineral7891", "Todos", "Todos"}, {}},  // never across two fields
      {{"c", "Todos", "Todos"}, {"Biscoito", "Café", "Doce"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(names(rows, pdvFilterProducts(rows, c.filter)), c.expected)
        << c.filter.search << "/" << c.filter.status << "/" << c.filter.stock;
  // A stock choice alone is enough for any() to report a filter in use.
  EXPECT_FALSE(PdvProductFilter{}.any());
  EXPECT_TRUE((PdvProductFilter{"", "Todos", "Sem estoque"}.any()));
}

TEST(ListRows, ClientSearchesMatchDigitsOfTypedNumbersAndPickingHidesInactive) {
  const PdvListRows rows = clients({
      {"Ana Souza", "52998224725", "11987654321", 1},
      {"Bruno 11", "", "(21) 3333-4444", 0},
      {"Carla", "529.982.247-25", "", 1},
  });
  struct Case {
    PdvClientFilter filter;
    std::vector<std::string> expected;
  };
  // A search without letters is compared by its digits: "(11) 98765-4321" gives 11987654321, Ana's
  // phone, and the dotted document gives 52998224725, which is both Ana's and Carla's document; a
  // letter ("ana", "x") leaves only the plain text search.
  const std::vector<Case> cases{
      {{"(11) 98765-4321"}, {"Ana Souza"}},
      {{"  529.982.247-25 "}, {"Ana Souza", "Carla"}},
      {{"2133334444"}, {"Bruno 11"}},
      {{"+55 21 3333"}, {}},  // the digits 55213333 are in no number
      {{"souza"}, {"Ana Souza"}},
      {{"bruno 11"}, {"Bruno 11"}},
      {{"ana 98765"}, {}},  // letters: no digit rule
      {{"(11)\n98765\t4321"}, {"Ana Souza"}},
      {{"529.982" + std::string(30000, '.') + "247-25"}, {"Ana Souza", "Carla"}},  // pasted, however long
      {{"529.982" + std::string(30000, '.') + "247-25x"}, {}},
      {{"", "Inativos"}, {"Bruno 11"}},
      {{"", "Inativos", true}, {}},
      {{"", "Todos", true}, {"Ana Souza", "Carla"}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(rows, pdvFilterClients(rows, c.filter)), c.expected) << c.filter.search;
}

TEST(ListRows, PagesHoldSixtyRowsAndTheIndexIsNeverCorrected) {
  std::vector<uint32_t> rows;
  // The values are twice their position, so page 1 starting with 120 shows that it begins at
  // position 60.
  for (uint32_t i = 0; i < 120; ++i) rows.push_back(i * 2);
  EXPECT_EQ(pdvPageText(0, 120), "Página 1 de 2");
  EXPECT_TRUE(pdvHasNextPage(0, 120));
  EXPECT_FALSE(pdvHasPreviousPage(0));
  EXPECT_EQ(pdvPageText(1, 120), "Página 2 de 2");
  EXPECT_FALSE(pdvHasNextPage(1, 120));
  EXPECT_EQ(pdvPageRows(rows, 1).size(), 60u);
  EXPECT_EQ(pdvPageRows(rows, 1).front(), 120u);
  EXPECT_EQ(pdvPageText(0, 121), "Página 1 de 3");
  EXPECT_EQ(pdvPageText(0, 0), "Página 1 de 1");
  EXPECT_FALSE(pdvHasNextPage(0, 0));
  // Rows that shrank under a later page: the page stays, empty, with its way back.
  EXPECT_EQ(pdvPageText(2, 0), "Página 3 de 1");
  EXPECT_TRUE(pdvHasPreviousPage(2));
  EXPECT_TRUE(pdvPageRows(rows, 2).empty());
  // 120,000,000 rows would make 2,000,000 pages; the count stops at 999,999.
  EXPECT_EQ(pdvPageCount(size_t{60} * 2000000), 999999);
}

TEST(ListRows, AReadRunsOnceForEveryWaiterAndItsFailureReachesEach) {
  std::atomic<int> reads{0};
  // The read counts its runs and yields, widening the window in which the four waiters call get
  // together; one run and four one-row results show they shared it.
  PdvListRead read([&] {
    ++reads;
    std::this_thread::yield();
    return clients({{"Ana", "", "", 1}});
  });
  std::vector<std::thread> waiters;
  std::atomic<int> seen{0};
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (read.get()->rows.size() == 1) ++seen;
    });
  for (auto& t : waiters) t.join();
  EXPECT_EQ(reads.load(), 1);
  EXPECT_EQ(seen.load(), 4);
  // Every get returns the same rows object.
  EXPECT_EQ(read.get().get(), read.get().get());

  // The failing read is asked twice, and each call throws AppError.
  PdvListRead failing([]() -> PdvListRows { throwState("banco indisponível"); });
  for (int i = 0; i < 2; ++i) EXPECT_THROW(failing.get(), AppError);
}
