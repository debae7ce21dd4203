/*
 * Checks the sale catalogue built from product rows: code lookup, search text and stock filtering.
 * Also checks that the scan queue runs jobs in order, one at a time, and survives a throwing job.
 * The last test fills a real store with odd values and checks that the catalogue from the store's
 * lean read matches, field by field, the one built from the product store's rows.
 */
#include "app/sale/pdv_sale_catalog.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/store/product_store.h"
#include "app/store/store_testing.h"

using namespace velmora;

namespace {

// Every row is active, costs 100 cents and has tax_unit " kg ", so each product built from it is
// sold by weight unless a test passes other values.
Json row(const std::string& id, const std::string& name, const std::string& sku, const std::string& barcode,
         double stock = 1, int active = 1) {
  return Json{{"id", id},       {"name", name},       {"sku", sku},       {"barcode", barcode},
              {"stock", stock}, {"price_cents", 100}, {"active", active}, {"tax_unit", " kg "}};
}

}  // namespace

TEST(PdvSaleCatalog, FindsCodesTrimmedAndLowerCasedFirstByNameWins) {
  // The store gives rows by name: "Água" comes before "Bolo".
  const auto c = PdvSaleCatalog::fromRows(
      {row("1", "Água", "Abc123", "789"), row("2", "Bolo", "789", "X1"), row("3", "Café", "OFF", "", 0, 0)});
  ASSERT_NE(c.byCode(" abc123 "), nullptr);
  EXPECT_EQ(c.byCode(" abc123 ")->id, "1");
  // Lookup matches the whole key, not a prefix: "ABC12" finds nothing even though "abc123" exists.
  EXPECT_EQ(c.byCode("ABC12"), nullptr);
  // "789" is the barcode of Água and the SKU of Bolo; Água sorts first by name, so the answer is
  // id "1".
  EXPECT_EQ(c.byCode("789")->id, "1");  // barcode of the first against SKU of the second
  EXPECT_EQ(c.byCode("x1")->id, "2");
  EXPECT_EQ(c.byCode("off"), nullptr);  // inactive products are left out
  EXPECT_EQ(c.byId("3"), nullptr);
  EXPECT_EQ(c.byCode(""), nullptr);
  // The raw " kg " is trimmed and upper-cased to "KG", which is what makes soldByWeight true.
  EXPECT_EQ(c.byId("1")->unit, "KG");
  EXPECT_TRUE(c.byId("1")->soldByWeight());
}

TEST(PdvSaleCatalog, FiltersBySearchTextAndStock) {
  const auto c = PdvSaleCatalog::fromRows(
      {row("1", "ÁGUA Mineral", "A1", "111", 3), row("2", "Bolo", "B2", "222", 0), row("3", "Café", "C3", "333", -1)});
  EXPECT_EQ(c.filter("", PdvStockFilter::All), (std::vector<int>{0, 1, 2}));
  // "ÁGUA" lower-cases to "água" only with Unicode-aware folding, so this checks that the key goes
  // beyond ASCII.
  EXPECT_EQ(c.filter(" água ", PdvStockFilter::All), (std::vector<int>{0}));
  // "22" appears only in product 2's barcode "222"; no name or SKU holds it.
  EXPECT_EQ(c.filter("22", PdvStockFilter::All), (std::vector<int>{1}));
  EXPECT_EQ(c.filter("c3", PdvStockFilter::All), (std::vector<int>{2}));
  EXPECT_EQ(c.filter("", PdvStockFilter::InStock), (std::vector<int>{0}));
  // Stock 0 and stock -1 both count as out of stock; only the stock of 3 counts as in stock.
  EXPECT_EQ(c.filter("", PdvStockFilter::OutOfStock), (std::vector<int>{1, 2}));
}

TEST(PdvBarcodeScanQueue, RunsJobsInOrderOneAtATimeAndAFailureNeverBlocks) {
  PdvBarcodeScanQueue queue;
  std::vector<std::string> log;
  PdvBarcodeScanQueue::Done first;
  queue.enqueue([&](PdvBarcodeScanQueue::Done done) {
    log.push_back("a");
    first = done;
  });
  queue.enqueue([&](PdvBarcodeScanQueue::Done) {
    log.push_back("b");
    throw std::runtime_error("falhou");
  });
  queue.enqueue([&](PdvBarcodeScanQueue::Done done) {
    log.push_back("c");
    done();
  });
  // The first job keeps its done without calling it, so "b" and "c" wait: only "a" has run, and
  // all three count as pending.
  EXPECT_EQ(log, std::vector<std::string>{"a"});
  EXPECT_EQ(queue.pending(), 3);
  // Calling done runs "b", whose throw still ends it, then "c", which calls done at once, so the
  // queue empties within this one call.
  first();
  first();  // a second call changes nothing
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(queue.pending(), 0);
}

// The screen reads its catalogue through the store's lean read; it must give the same
// catalogue as the products() rows, odd stored values included.
class SaleCatalogStore : public store_testing::StoreTest {};

TEST_F(SaleCatalogStore, LeanReadMatchesProductsRows) {
  auto& db = store().database();
  const char* insert =
      "INSERT INTO products(id, sku, name, barcode, price_cents, stock, active, tax_unit, image_path) "
      "VALUES (?,?,?,?,?,?,?,?,?)";
  // p1 has a SKU padded with spaces, p2 a fractional price and negative stock, p4 active 2, and p5
  // an integer SKU, active 1.0 and, after the update, the text 'x' as stock.
  db.run(insert, {"p1", " Abc1 ", "Água", "7891000100103", 250, 3, 1, " kg ", "/img/a.png"});
  db.run(insert, {"p2", "B2", "Bolo", "", 1299.7, -1.5, 1, "un", ""});
  db.run(insert, {"p3", "C3", "Café", "789", 100, 0, 0, "", ""});  // inactive
  db.run(insert, {"p4", "D4", "Doce", "790", 100, 0, 2, "", ""});  // not 1: left out
  db.run(insert, {"p5", 12345, "Éclair", "ABC", 0, 2.25, 1.0, "g", ""});
  db.run("UPDATE products SET stock='x', price_cents=0 WHERE id='p5'");

  const PdvSaleCatalog lean = PdvSaleCatalog::fromStore(store());
  const PdvSaleCatalog rows = PdvSaleCatalog::fromRows(ProductStore(store()).products());
  // Only p1, p2 and p5 remain: p3 has active 0 and p4 has active 2.
  ASSERT_EQ(lean.products().size(), 3u);
  ASSERT_EQ(lean.products().size(), rows.products().size());
  for (size_t i = 0; i < rows.products().size(); ++i) {
    const PdvCatalogProduct& a = lean.products()[i];
    const PdvCatalogProduct& b = rows.products()[i];
    SCOPED_TRACE(b.id);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.sku, b.sku);
    EXPECT_EQ(a.barcode, b.barcode);
    EXPECT_EQ(a.unit, b.unit);
    EXPECT_EQ(a.imagePath, b.imagePath);
    EXPECT_EQ(a.priceCents, b.priceCents);
    EXPECT_EQ(a.stock, b.stock);
    EXPECT_EQ(a.nameKey, b.nameKey);
    EXPECT_EQ(a.skuKey, b.skuKey);
    EXPECT_EQ(a.barcodeKey, b.barcodeKey);
  }
  EXPECT_EQ(lean.byId("p1")->unit, "KG");
  // A stored price of 1299.7 becomes 1299 cents: the fraction is dropped, not rounded.
  EXPECT_EQ(lean.byId("p2")->priceCents, 1299);
  EXPECT_EQ(lean.byId("p2")->stock, -1.5);
  EXPECT_EQ(lean.byId("p5")->sku, "12345");
  // The text stock 'x' reads as 0.
  EXPECT_EQ(lean.byId("p5")->stock, 0);
  EXPECT_EQ(lean.byCode("abc1")->id, "p1");
  EXPECT_EQ(lean.byCode("12345")->id, "p5");
  // "789" belongs only to the inactive p3, so nothing is found.
  EXPECT_EQ(lean.byCode("789"), nullptr);
  EXPECT_EQ(lean.byId("p4"), nullptr);
}
