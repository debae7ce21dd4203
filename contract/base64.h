#pragma once
// Standard base64 (RFC 4648, alphabet with + and /, padding with =).
#include <optional>
#include <string>
#include <string_view>

namespace velmora::contract {

// Standard base64 with padding, no line breaks.
std::string base64Encode(std::string_view bytes);
// Strict standard base64 (padding required; CR and LF ignored); nullopt when invalid.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace velmora::contract
