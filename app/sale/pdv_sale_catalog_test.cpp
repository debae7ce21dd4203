#include "app/sale/pdv_sale_catalog.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace velmora;

namespace {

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
  EXPECT_EQ(c.byCode("ABC12"), nullptr);
  EXPECT_EQ(c.byCode("789")->id, "1");  // barcode of the first against SKU of the second
  EXPECT_EQ(c.byCode("x1")->id, "2");
  EXPECT_EQ(c.byCode("off"), nullptr);  // inactive products are left out
  EXPECT_EQ(c.byId("3"), nullptr);
  EXPECT_EQ(c.byCode(""), nullptr);
  EXPECT_EQ(c.byId("1")->unit, "KG");
  EXPECT_TRUE(c.byId("1")->soldByWeight());
}

TEST(PdvSaleCatalog, FiltersBySearchTextAndStock) {
  const auto c = PdvSaleCatalog::fromRows(
      {row("1", "ÁGUA Mineral", "A1", "111", 3), row("2", "Bolo", "B2", "222", 0), row("3", "Café", "C3", "333", -1)});
  EXPECT_EQ(c.filter("", PdvStockFilter::All), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(c.filter(" água ", PdvStockFilter::All), (std::vector<int>{0}));
  EXPECT_EQ(c.filter("22", PdvStockFilter::All), (std::vector<int>{1}));
  EXPECT_EQ(c.filter("c3", PdvStockFilter::All), (std::vector<int>{2}));
  EXPECT_EQ(c.filter("", PdvStockFilter::InStock), (std::vector<int>{0}));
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
  EXPECT_EQ(log, std::vector<std::string>{"a"});
  EXPECT_EQ(queue.pending(), 3);
  first();
  first();  // a second call changes nothing
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(queue.pending(), 0);
}
