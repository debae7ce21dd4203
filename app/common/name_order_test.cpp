#include "app/common/name_order.h"
#include "app/common/name_order_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::name_order_testing;

namespace {

TEST(NameOrder, FoldsAccentsAndCaseThenTheStoredTextDecides) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const std::vector<Case> cases = {
      {"Óleo de Soja", "Sabonete", -1},
      {"Éclair", "Ética", -1},
      {"ção", "cebola", -1},           // "cao"
      {"açúcar", "Açaí", 1},           // "acucar" after "acai"
      {"Zíper", "zebra", 1},           // "ziper"
      {"Ângela", "Ana", 1},            // "angela" after "ana"
      {"Óleo", "oleo de soja", -1},    // a folded name before the longer ones it begins
      {"Muñoz", "Munoz", 1},           // the same folded: "M","u","ñ" after "n" in bytes
      {"Sabonete", "sabonete", -1},    // the same folded: capitals first (bytes)
      {"e\xcc\x81tica", "Ética", -1},  // a combining accent folds like the composed letter (then bytes)
      {"Sabonete", "Sabonete", 0},
      {"", "a", -1},
      {"Produto 10", "Produto 9", -1},  // digits one by one
      {"a\xff", "a\xc3\xa9", 1},        // an invalid byte after every letter
  };
  // The folded keys of the lists sorted in memory agree with the collation.
  auto byKeys = [](std::string_view a, std::string_view b) {
    std::string x, y;
    appendNameOrderKey(a, x);
    appendNameOrderKey(b, y);
    const int c = x != y ? x.compare(y) : a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareNames(c.a, c.b), c.expected) << c.a << " / " << c.b;
    EXPECT_EQ(compareNames(c.b, c.a), -c.expected) << c.b << " / " << c.a;
    EXPECT_EQ(byKeys(c.a, c.b), c.expected) << c.a << " / " << c.b;
  }
  std::vector<std::string> sorted = kStoredOrder;
  std::sort(sorted.begin(), sorted.end(), nameLess);
  EXPECT_EQ(sorted, kBrazilianOrder);
  const std::vector<uint32_t> order = nameOrder(
      kStoredOrder.size(), [](size_t i) -> std::string_view { return kStoredOrder[i]; },
      [](size_t) { return std::string_view(); });
  sorted.clear();
  for (uint32_t i : order) sorted.push_back(kStoredOrder[i]);
  EXPECT_EQ(sorted, kBrazilianOrder);
}

}  // namespace
