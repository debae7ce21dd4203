#pragma once
// JSON text read into an ordered tree in one pass. nlohmann's own reader inserts every
// member through the ordered map, which compares the new key with each earlier key of
// the object: an object of 100,000 members costs five billion comparisons (two minutes).
// This reader appends the members instead, in the order written, and looks for a repeated
// key through a hash index of the object's keys, keyed by a secret drawn per process (so
// no set of keys a peer picks collides): a text is read in time linear in its size
// whatever its shape. The nesting depth is
// bounded in the same pass: copying, printing and comparing a value recurse once per level
// (see json_depth.h).
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "contract/json_depth.h"

namespace velmora::contract {

// What a key written twice in one object reads as.
enum class RepeatedKey {
  // One member: the earlier key's place, the later value (as nlohmann's reader has it).
  LaterValueInEarlierPlace,
  // Both members, in the order written: the reader walks them and takes the later one.
  KeepBoth,
};

struct JsonTreeOptions {
  RepeatedKey repeated = RepeatedKey::LaterValueInEarlierPlace;
  // Arrays and objects open at most this many levels deep (brackets of left-out members
  // count too).
  int maxDepth = kMaxJsonDepth;
  // When set, a member whose key this refuses is read (its syntax still counts) and left
  // out of the tree, with everything in it. `depth` is the level of the object that holds
  // the member: 1 for the outermost.
  std::function<bool(const std::string& key, int depth)> keepMember;
};

enum class JsonTreeResult {
  Read,     // `out` holds the value
  Invalid,  // not exactly one JSON value (white space around it allowed)
  TooDeep,  // an array or object opens deeper than maxDepth
};

// Reads the one JSON value of `text` into `out`. Integers stay integers (signed, or
// unsigned above the signed range), the rest are reals; a number out of range is
// invalid. When the result is not Read, `out` holds what was read before the text was
// refused (a reader that holds secrets wipes it), and `error` (when given) the parser's
// message for an invalid text.
JsonTreeResult readJsonTree(std::string_view text, nlohmann::ordered_json& out, const JsonTreeOptions& options = {},
                            std::string* error = nullptr);

}  // namespace velmora::contract
