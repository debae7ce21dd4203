/*
 * Round-trips every padding length and accepts a group split by CRLF. It refuses a short group,
 * inner padding, non-zero leftover bits and a foreign character.
 */
#include "contract/base64.h"

#include <gtest/gtest.h>

using namespace velmora::contract;

TEST(Base64, EncodesAndDecodesStrictly) {
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    EXPECT_EQ(base64Decode(base64Encode(s)), s);
  }
  EXPECT_EQ(base64Decode("Zm9v\r\nYmFy"), "foobar");
  for (std::string bad : {"Zm9", "Zm=v", "Zg==Zg==", "Zh==", "Zm9v*A=="})
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
}
