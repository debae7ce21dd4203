#pragma once
// Text helpers of the engine for UTF-8 std::string values (the engine has no Qt).
#include <string>
#include <string_view>

namespace brantel::text {

// Decodes the character starting at s[i]: gives its width in bytes (1 to 4) and
// sets `code`, or gives 0 when the bytes there are not valid UTF-8 (overlong
// forms, surrogates and values above U+10FFFF included).
size_t decodeUtf8(std::string_view s, size_t i, char32_t& code);
void appendUtf8(std::string& out, char32_t code);
bool isValidUtf8(std::string_view s);
// Each byte that is not part of valid UTF-8 becomes U+FFFD.
std::string replaceInvalidUtf8(std::string_view s);
// Lower case of ASCII and the Latin-1 and Latin Extended-A letters
// ("PRODUÇÃO" -> "produção"); other characters are kept.
std::string toLower(std::string_view s);

}  // namespace brantel::text
