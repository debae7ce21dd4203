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

// Ids drawn together share their first eight digits, one draw per call, and are otherwise
// valid, distinct version 4 UUIDs whose other free digits still vary.
TEST(Uuid, IdsDrawnTogetherShareOnlyTheirFirstEightDigits) {
  std::set<std::string> prefixes;
  std::set<std::string> seen;
  for (int round = 0; round < 20; ++round) {
    const auto ids = newUuidsV4Together(40);
    ASSERT_EQ(ids.size(), 40u);
    for (const auto& id : ids) {
      EXPECT_TRUE(std::regex_match(id, kV4)) << id;
      EXPECT_EQ(id.substr(0, 8), ids[0].substr(0, 8)) << id;
      EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
    }
    prefixes.insert(ids[0].substr(0, 8));
    std::set<char> digits;
    for (const auto& id : ids) digits.insert(id[9]);
    EXPECT_GT(digits.size(), 4u);
  }
  EXPECT_EQ(prefixes.size(), 20u);
  EXPECT_TRUE(newUuidsV4Together(0).empty());
}
