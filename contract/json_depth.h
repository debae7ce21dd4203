#pragma once
// The nesting depth of JSON text that comes from outside (peers, other programs), told
// before a parser builds anything. nlohmann's reader itself does not recurse, but copying,
// printing and comparing a value do, once per level: a text of a few megabytes nested a
// million deep would end the process there. Readers of outside JSON refuse such a text
// first, with their own "invalid answer" message.
#include <string_view>

namespace velmora::contract {

// Far more than any request or answer of this system holds.
inline constexpr int kMaxJsonDepth = 64;

// False when an array or object of `text` opens more than `limit` levels deep. Brackets
// inside strings (escaped quotes included) do not count. Nothing else is checked: the
// text is still to be read by a JSON parser, which refuses what is not JSON.
bool jsonDepthWithin(std::string_view text, int limit = kMaxJsonDepth);

}  // namespace velmora::contract
