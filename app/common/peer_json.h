#pragma once
// JSON text from outside the app's own memory: a peer's answer (the ERP, the update
// channel, the public lookups, the device agent and print bridge), the engine's output, a
// text typed or imported, and the store's rows that keep such texts. Every one is read
// here, in time about linear in its size (contract/json_tree.h): members keep the order
// written, a key written twice in one object keeps its first place and takes the later
// value, integers stay integers. Copying, printing and comparing a value recurse once per
// level, so a text nesting deeper than contract::kMaxJsonDepth is refused as it is read.
#include <cstddef>
#include <string>
#include <string_view>

#include "app/common/json.h"

namespace velmora {

// The value of `text`; a discarded value (is_discarded()) when the text is not one JSON
// value or nests too deep, with the reason in `error` when given.
Json parsePeerJson(std::string_view text, std::string* error = nullptr);

// The memory `value` holds, as the allocator sees it (give or take its rounding): the
// value's own slot, and for texts, objects and lists their blocks on the heap, keys
// included. A peer's answer of a few characters a member can take ten times its length
// once read; readers that keep many answers bound this, not the text. Walks the value
// without recursion.
std::size_t jsonHeldBytes(const Json& value);

// Fields of a peer's object, read without assuming their type: true only when `j` is an
// object whose `key` holds that boolean (or that exact text).
inline bool jsonIsTrue(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_boolean() && j[key].get<bool>();
}
inline bool jsonIsFalse(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_boolean() && !j[key].get<bool>();
}
inline bool jsonTextEquals(const Json& j, const char* key, std::string_view expected) {
  return j.is_object() && j.contains(key) && j[key].is_string() && j[key].get_ref<const std::string&>() == expected;
}

}  // namespace velmora
