#pragma once
// JSON text from a peer (the ERP, the update channel, the public lookups): read only when
// it nests arrays and objects no deeper than contract::kMaxJsonDepth. Copying, printing
// and comparing a value recurse once per level, so a deeper text is refused before any
// value is built (see contract/json_depth.h).
#include <cstddef>
#include <string_view>

#include "app/common/json.h"

namespace velmora {

// The value of `text`; a discarded value (is_discarded()) when the text is not one JSON
// value or nests too deep.
Json parsePeerJson(std::string_view text);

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
