/*
 * Checks the table's size, two sample entries, and that each code has two characters and is
 * accepted by isKnownUf. It then checks that lower case, padding, unknown and empty codes are
 * rejected.
 */
#include "contract/states.h"

#include <gtest/gtest.h>

using namespace velmora::contract;

TEST(States, TableCoversEveryStateWithItsIbgeCode) {
  EXPECT_EQ(ufCodes().size(), 27u);
  EXPECT_EQ(ufCodes().at("SP"), "35");
  EXPECT_EQ(ufCodes().at("DF"), "53");
  for (const auto& [uf, code] : ufCodes()) {
    EXPECT_EQ(code.size(), 2u) << uf;
    EXPECT_TRUE(isKnownUf(uf)) << uf;
  }
}

TEST(States, KnownUfIsExactUpperCase) {
  for (const char* uf : {"SP", "RS", "AC", "TO", "DF"}) EXPECT_TRUE(isKnownUf(uf)) << uf;
  for (const char* other : {"", "sp", "Sp", " SP", "SP ", "XX", "BR", "SPX"}) EXPECT_FALSE(isKnownUf(other)) << other;
}
