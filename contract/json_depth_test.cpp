/*
 * Checks jsonDepthWithin against a table of texts, each with a limit and the expected answer, then
 * against a text a million levels deep, which must be refused by counting alone.
 */
#include "contract/json_depth.h"

#include <gtest/gtest.h>

#include <string>

using velmora::contract::jsonDepthWithin;
using velmora::contract::kMaxJsonDepth;

namespace {

// Opens `depth` levels and closes them all: nested(3) is "[[[]]]", whose deepest bracket stands at
// level 3.
std::string nested(int depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

}  // namespace

TEST(JsonDepth, CountsOpenContainersAndSkipsStrings) {
  const struct {
    const char* name;
    std::string text;
    int limit;
    bool within;
  } cases[] = {
      {"flat", R"({"a":1,"b":[1,2],"c":{"d":null}})", 2, true},
      {"one too deep", R"({"a":[{"b":1}]})", 2, false},
      {"siblings do not add up", R"([[1],[2],[3],{"x":1}])", 2, true},
      {"brackets in a string", R"({"a":"[[[[{{{{"})", 1, true},
      {"escaped quote keeps the string open", R"({"a":"\"[[[["})", 1, true},
      {"escaped backslash closes the string", R"({"a":"\\",")" + nested(3) + "\"}", 1, true},
      {"after an escaped backslash the brackets count", R"(["\\",)" + nested(3) + "]", 3, false},
      {"stray closings are the parser's to refuse", "]]]]" + nested(2), 2, true},
      {"empty text", "", 0, true},
      {"the default limit itself", nested(kMaxJsonDepth, '{', '}'), kMaxJsonDepth, true},
      {"one over the default limit", nested(kMaxJsonDepth + 1), kMaxJsonDepth, false},
  };
  // The case name goes out with a failure, so the failing row can be found.
  for (const auto& c : cases) EXPECT_EQ(jsonDepthWithin(c.text, c.limit), c.within) << c.name;
}

TEST(JsonDepth, AMillionLevelsAreRefusedWithoutRecursion) {
  EXPECT_FALSE(jsonDepthWithin(nested(1'000'000)));
  // The million brackets lie inside one string, so none of them counts and the default limit
  // holds.
  EXPECT_TRUE(jsonDepthWithin("\"" + std::string(1'000'000, '[') + "\""));
}
