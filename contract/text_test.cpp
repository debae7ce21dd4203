#include "app/common/text.h"

#include <gtest/gtest.h>

using namespace velmora::text;

TEST(Text, TrimLowerAndLengths) {
  EXPECT_EQ(trim("\t  Olá \n"), "Olá");
  EXPECT_EQ(trim("\u00a0x\u2003"), "x");  // no-break and em space
  EXPECT_EQ(toLower("AÇÃO Éê"), "ação éê");
  EXPECT_EQ(toUpper("ação"), "AÇÃO");
  EXPECT_EQ(utf16Length("ação"), 4);
  EXPECT_EQ(utf16Length("😀"), 2);
  EXPECT_EQ(leftUtf16("a😀b", 2), "a");  // never splits a surrogate pair
  EXPECT_EQ(leftUtf16("ação", 3), "açã");
}

TEST(Text, Utf8AndDigits) {
  EXPECT_TRUE(isValidUtf8("ação 😀"));
  EXPECT_FALSE(isValidUtf8("\xc3"));
  EXPECT_FALSE(isValidUtf8("\xc0\x80"));        // overlong
  EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));    // surrogate
  EXPECT_EQ(digitsOnly("11.222.333/0001-81"), "11222333000181");
  EXPECT_TRUE(isAllDigits("0123"));
  EXPECT_FALSE(isAllDigits(""));
  EXPECT_FALSE(isAllDigits("12a"));
}
