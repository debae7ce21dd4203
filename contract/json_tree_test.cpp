#include "contract/json_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::contract {
namespace {

using Json = nlohmann::ordered_json;

std::string nested(int levels, const std::string& inner = "1") {
  return std::string(static_cast<std::size_t>(levels), '[') + inner + std::string(static_cast<std::size_t>(levels), ']');
}

// An object of `count` members "k0".."k<count-1>" with a few keys written again later.
std::string manyMembers(int count) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + ",\"k3\":\"again\",\"k5\":{\"a\":[1]},\"k3\":-1.5}";
}

TEST(JsonTree, ReadsEveryTextAsNlohmannsOwnReaderDoes) {
  const std::string wide = manyMembers(40);  // repeated keys found through the index
  const char* const texts[] = {
      // Order as written, nesting, white space around the value.
      R"( {"b":1,"a":[1,{"d":null,"c":true}],"B":"x","e":{},"f":[]} )",
      // Integers signed and unsigned, reals, exponents, the largest of each.
      R"([0,-0,-7,1.0,-1.5e3,2E-2,9223372036854775807,9223372036854775808,18446744073709551615,18446744073709551616,-9223372036854775808,1e308])",
      // A repeated key: one member, in the earlier place, with the later value.
      R"({"a":1,"b":2,"a":3})",
      R"({"a":{"x":1},"b":2,"a":[true]})",
      R"({"a":[1],"a":{"y":{"z":1}},"a":"last"})",
      R"({"o":{"a":1,"a":{"a":2,"a":3}}})",
      wide.c_str(),
      R"({"":1,"\u0041":2,"A":3,"\ud83d\ude00":4})",
      "\"text\"",
      "null",
      "  12  ",
      // Not one JSON value.
      "",
      "   ",
      R"({"a":1} {"a":2})",
      R"({"a":1)",
      R"({"a":1,})",
      R"([1,])",
      R"({"a" 1})",
      "{\"a\":\"\x01\"}",
      R"({"a":1e400})",
      R"({"a":-1e400})",
      R"(// comment
      {})",
      "[1,2]]",
      "nul",
  };
  for (const char* text : texts) {
    const Json expected = Json::parse(text, nullptr, false);
    Json read;
    std::string error;
    const JsonTreeResult result = readJsonTree(text, read, {}, &error);
    if (expected.is_discarded()) {
      EXPECT_EQ(result, JsonTreeResult::Invalid) << text;
      EXPECT_FALSE(error.empty()) << text;
      continue;
    }
    ASSERT_EQ(result, JsonTreeResult::Read) << text;
    EXPECT_EQ(read.dump(), expected.dump()) << text;
    // Kinds of numbers too: the text of -0 and of 0 is the same.
    std::vector<std::pair<const Json*, const Json*>> pending{{&read, &expected}};
    while (!pending.empty()) {
      const auto [x, y] = pending.back();
      pending.pop_back();
      ASSERT_EQ(x->type(), y->type()) << text;
      if (!x->is_structured()) continue;
      ASSERT_EQ(x->size(), y->size()) << text;
      auto other = y->begin();
      for (auto item = x->begin(); item != x->end(); ++item, ++other) pending.emplace_back(&*item, &*other);
    }
  }
  Json read;
  ASSERT_EQ(readJsonTree(wide, read), JsonTreeResult::Read);
  EXPECT_EQ(read.size(), 40u);
  EXPECT_EQ(read["k3"], -1.5);
  EXPECT_EQ(read.items().begin().key(), "k0");
}

TEST(JsonTree, NestingIsBoundedAtTheLimitInTheSamePass) {
  struct Case {
    const char* name;
    std::string text;
    int limit;
    JsonTreeResult result;
  };
  std::string deepObject = "1";
  for (int i = 0; i < kMaxJsonDepth; ++i) deepObject = "{\"a\":" + deepObject + "}";
  const Case cases[] = {
      {"the default limit itself", nested(kMaxJsonDepth), kMaxJsonDepth, JsonTreeResult::Read},
      {"objects at the default limit", deepObject, kMaxJsonDepth, JsonTreeResult::Read},
      {"one over the default limit", nested(kMaxJsonDepth + 1), kMaxJsonDepth, JsonTreeResult::TooDeep},
      {"objects one over", "[" + deepObject + "]", kMaxJsonDepth, JsonTreeResult::TooDeep},
      {"brackets inside texts", "[\"" + std::string(1000, '[') + "\\\"{{\"]", 2, JsonTreeResult::Read},
      {"siblings do not add up", "[[1],[2],[[3]]]", 3, JsonTreeResult::Read},
      {"a million levels", nested(1'000'000), kMaxJsonDepth, JsonTreeResult::TooDeep},
      {"too deep before it turns invalid", nested(70, "1,]"), kMaxJsonDepth, JsonTreeResult::TooDeep},
      {"invalid before it is too deep", "[1,]" + nested(70), kMaxJsonDepth, JsonTreeResult::Invalid},
  };
  for (const Case& c : cases) {
    JsonTreeOptions options;
    options.maxDepth = c.limit;
    Json read;
    EXPECT_EQ(readJsonTree(c.text, read, options), c.result) << c.name;
  }
  // Members left out still count their brackets.
  JsonTreeOptions options;
  options.maxDepth = 3;
  options.keepMember = [](const std::string& key, int) { return key != "skip"; };
  Json read;
  EXPECT_EQ(readJsonTree(R"({"skip":[[[1]]],"a":1})", read, options), JsonTreeResult::TooDeep);
  EXPECT_EQ(readJsonTree(R"({"skip":[[1]],"a":1})", read, options), JsonTreeResult::Read);
  EXPECT_EQ(read.dump(), R"({"a":1})");
}

TEST(JsonTree, KeepBothLeavesRepeatedKeysInTheOrderWritten) {
  JsonTreeOptions options;
  options.repeated = RepeatedKey::KeepBoth;
  const std::string wide = manyMembers(40);
  Json read;
  ASSERT_EQ(readJsonTree(wide, read, options), JsonTreeResult::Read);
  EXPECT_EQ(read.dump(), wide);
}

// Half a million members, some written twice, some under the same first characters: read
// member by member through the ordered map this took about half an hour; read here it
// takes well under a second, so a return to one search per member ends at the test's time
// limit.
TEST(JsonTree, AnObjectOfHalfAMillionMembersKeepsItsOrderAndItsRepeatedKeys) {
  constexpr int kMembers = 500'000;
  std::string text = "{";
  for (int i = 0; i < kMembers; ++i) {
    text += (i ? ",\"" : "\"") + std::to_string(i) + "\":";
    // Every thousandth member repeats the key of the one five hundred before it.
    if (i % 1000 == 999)
      text += "{\"again\":" + std::to_string(i) + "}";
    else
      text += std::to_string(i);
    if (i % 1000 == 999) text += ",\"" + std::to_string(i - 500) + "\":" + std::to_string(-i) + ".5";
  }
  text += "}";
  Json read;
  ASSERT_EQ(readJsonTree(text, read), JsonTreeResult::Read);
  ASSERT_EQ(read.size(), static_cast<std::size_t>(kMembers));
  int at = 0;
  for (const auto& [key, value] : read.get_ref<const Json::object_t&>()) {
    ASSERT_EQ(key, std::to_string(at));
    if (at % 1000 == 999) {
      ASSERT_EQ(value, Json({{"again", at}}));
    } else if (at % 1000 == 499) {
      ASSERT_TRUE(value.is_number_float()) << key;
      ASSERT_EQ(value.get<double>(), -(at + 500) - 0.5);
    } else {
      ASSERT_TRUE(value.is_number_unsigned()) << key;
      ASSERT_EQ(value.get<int>(), at);
    }
    ++at;
  }
}

}  // namespace
}  // namespace velmora::contract
