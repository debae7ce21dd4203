/*
 * Checks parsePeerJson on member order, duplicate keys, number kinds and refusals. It also checks
 * jsonHeldBytes against what glibc's allocator reports for five answer shapes, from one long text
 * to many tiny members. Each measured case reads the allocator's total before and after parsing,
 * so the difference is what the parsed value holds.
 */
#include "app/common/peer_json.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <string>

namespace velmora {
namespace {

// What the allocator hands out at the moment (glibc), in bytes: from its heap and, for
// large blocks, mapped on their own.
std::size_t allocatedNow() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(PeerJson, ReadsAsTheOrderedReaderDidAndSaysWhyItRefuses) {
  std::string error;
  // The duplicate "a" keeps its second place but takes the later value [2], and the largest
  // unsigned 64-bit number stays unsigned.
  const Json value = parsePeerJson(R"({"b":1,"a":{"x":1},"i":-1,"u":18446744073709551615,"r":1.0,"a":[2]})", &error);
  EXPECT_EQ(value.dump(), R"({"b":1,"a":[2],"i":-1,"u":18446744073709551615,"r":1.0})");
  EXPECT_TRUE(value["i"].is_number_integer());
  EXPECT_TRUE(value["u"].is_number_unsigned());
  EXPECT_TRUE(value["r"].is_number_float());
  EXPECT_TRUE(error.empty());

  EXPECT_TRUE(parsePeerJson(R"({"a":1,})", &error).is_discarded());
  EXPECT_NE(error.find("parse error"), std::string::npos) << error;
  // 65 nested lists are refused with the depth message, while 64 are read.
  EXPECT_TRUE(parsePeerJson(std::string(65, '[') + std::string(65, ']'), &error).is_discarded());
  EXPECT_EQ(error, "JSON aninhado além do limite.");
  EXPECT_FALSE(parsePeerJson(std::string(64, '[') + std::string(64, ']')).is_discarded());
  EXPECT_TRUE(parsePeerJson("").is_discarded());
}

TEST(PeerJson, HeldBytesFollowWhatTheAllocatorGaveForEveryShapeOfAnswer) {
  struct Case {
    const char* name;
    std::string text;
  };
  std::string members = "{", texts = "[", records = "[", nested = "{\"x\":";
  for (int i = 0; i < 5000; ++i) members += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
  for (int i = 0; i < 20000; ++i) texts += std::string(i ? "," : "") + "\"ab\"";
  for (int i = 0; i < 5000; ++i)
    records += std::string(i ? "," : "") + "{\"id\":\"PRODERP_" + std::to_string(100000 + i) +
               "\",\"name\":\"Produto de nome comprido " + std::to_string(i) + "\",\"price\":10.5,\"tags\":[1,2]}";
  for (int i = 0; i < 60; ++i) nested += "[";
  nested += "\"" + std::string(40, 'n') + "\"";
  for (int i = 0; i < 60; ++i) nested += "]";
  const Case cases[] = {
      {"one long text", "{\"x\":\"" + std::string(1'000'000, 'a') + "\"}"},
      {"many tiny members", members + "}"},
      {"many short texts", texts + "]"},
      {"catalogue-like records", records + "]"},
      {"nested lists", nested + "}"},
  };
  for (const Case& c : cases) {
    const std::size_t before = allocatedNow();
    const Json value = parsePeerJson(c.text);
    // The root Json lives on the stack, outside the allocator's count, so its slot is added here
    // to match jsonHeldBytes, which counts it.
    const double actual = static_cast<double>(allocatedNow() - before) + sizeof(Json);
    ASSERT_FALSE(value.is_discarded()) << c.name;
    const double counted = static_cast<double>(jsonHeldBytes(value));
    // Close to the truth either way: an answer of tiny members is not counted as its text.
    EXPECT_GT(counted, actual * 0.8) << c.name;
    EXPECT_LT(counted, actual * 1.3) << c.name;
  }
  // A number or null has no heap part, so only its slot counts.
  EXPECT_EQ(jsonHeldBytes(Json(12)), sizeof(Json));
  EXPECT_EQ(jsonHeldBytes(Json(nullptr)), sizeof(Json));
}

}  // namespace
}  // namespace velmora
