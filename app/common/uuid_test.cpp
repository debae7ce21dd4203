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

// Ids of one run share their first eight digits, one draw per run, those of one call the
// next four too, and they are otherwise valid, distinct version 4 UUIDs whose other free
// digits still vary.
TEST(Uuid, IdsOfOneRunShareTheirFirstDigitsAndThoseOfOneCallTheNextFour) {
  std::set<std::string> prefixes, callParts;
  std::set<std::string> seen;
  for (int round = 0; round < 20; ++round) {
    const UuidRun run;
    std::vector<std::string> ids = run.next(40);
    ASSERT_EQ(ids.size(), 40u);
    for (const auto& id : ids) EXPECT_EQ(id.substr(0, 13), ids[0].substr(0, 13)) << id;
    const auto more = run.next(3);
    callParts.insert(ids[0].substr(9, 4));
    callParts.insert(more[0].substr(9, 4));
    for (const auto& id : more) EXPECT_EQ(id.substr(0, 13), more[0].substr(0, 13)) << id;
    ids.insert(ids.end(), more.begin(), more.end());
    for (const auto& id : ids) {
      EXPECT_TRUE(std::regex_match(id, kV4)) << id;
      EXPECT_EQ(id.substr(0, 8), ids[0].substr(0, 8)) << id;
      EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
    }
    prefixes.insert(ids[0].substr(0, 8));
    std::set<char> digits;
    for (const auto& id : ids) digits.insert(id[15]);
    EXPECT_GT(digits.size(), 4u);
    EXPECT_TRUE(run.next(0).empty());
  }
  EXPECT_EQ(prefixes.size(), 20u);
  EXPECT_GT(callParts.size(), 30u);  // 40 draws of 16 bits
}
