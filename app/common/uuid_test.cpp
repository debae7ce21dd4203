#include "app/common/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace velmora;

namespace {
// RFC 4122 version 4, lower case: version nibble 4, variant bits 10.
const std::regex kV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
}  // namespace

// Ids drawn in batches are each a valid version 4 UUID and never repeat, within a batch,
// across batches or against single ids; an empty batch is empty.
TEST(Uuid, BatchesAreValidV4AndNeverRepeat) {
  std::set<std::string> seen;
  for (int round = 0; round < 50; ++round) {
    const auto batch = newUuidsV4(45);
    ASSERT_EQ(batch.size(), 45u);
    for (const auto& id : batch) {
      EXPECT_TRUE(std::regex_match(id, kV4)) << id;
      EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
    }
    const std::string single = newUuidV4();
    EXPECT_TRUE(std::regex_match(single, kV4)) << single;
    EXPECT_TRUE(seen.insert(single).second) << "repeated " << single;
  }
  EXPECT_TRUE(newUuidsV4(0).empty());
}

// Every hex digit outside the fixed version and variant bits takes all 16 values over many
// ids: the formatting keeps the random bits instead of dropping or repeating some.
TEST(Uuid, EveryFreePositionVaries) {
  const auto ids = newUuidsV4(2000);
  for (size_t pos = 0; pos < 36; ++pos) {
    if (pos == 8 || pos == 13 || pos == 18 || pos == 23 || pos == 14) continue;
    std::set<char> digits;
    for (const auto& id : ids) digits.insert(id[pos]);
    EXPECT_EQ(digits.size(), pos == 19 ? 4u : 16u) << "position " << pos;
  }
}
