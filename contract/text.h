#pragma once
// Text helpers for UTF-8 std::string values, shared by the app and the engine.
//
// Bytes that are not part of valid UTF-8 are kept as they are by the helpers that give
// text back (trim, case, cut) and count as one character each where characters are
// counted.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::contract::text {

// Decodes the character starting at s[i]: gives its width in bytes (1 to 4) and
// sets `code`, or gives 0 when the bytes there are not valid UTF-8 (overlong
// forms, surrogates and values above U+10FFFF included).
size_t decodeUtf8(std::string_view s, size_t i, char32_t& code);
void appendUtf8(std::string& out, char32_t code);
// True when `s` is well-formed UTF-8.
bool isValidUtf8(std::string_view s);
// Each byte that is not part of valid UTF-8 becomes U+FFFD.
std::string replaceInvalidUtf8(std::string_view s);

// Strict codecs: they fail (nothing) instead of replacing what they cannot take.
// The bytes as text when they are well-formed UTF-8.
std::optional<std::string> decodeUtf8Strict(std::string_view bytes);
// Latin-1 (ISO 8859-1) bytes as UTF-8 text: each byte is the character of its value, so
// every byte string decodes.
std::string decodeLatin1(std::string_view bytes);
// UTF-8 text as Latin-1 bytes: nothing when the text is not well-formed UTF-8 or holds a
// character above U+00FF ("€", "Ő").
std::optional<std::string> encodeLatin1(std::string_view text);

// Removes Unicode white space at both ends (blank, TAB, LF, VT, FF, CR, U+0085,
// U+00A0 and the other Unicode spaces).
std::string trim(std::string_view s);
// Lower case of ASCII and the Latin-1 and Latin Extended-A letters
// ("PRODUÇÃO" -> "produção"); other characters are kept.
std::string toLower(std::string_view s);
// The lower case of one character, as toLower maps it.
char32_t toLowerChar(char32_t code);
// Upper case of ASCII and the Latin-1 letters ("pç" -> "PÇ", "ÿ" -> "Ÿ"); other
// characters are kept.
std::string toUpper(std::string_view s);

// The plain letter of each accented letter of Portuguese words (á à â ã ä é è ê ë í ì î
// ï ó ò ô õ ö ú ù û ü ç and their capitals), in the same case: "Ã" -> "A", "ç" -> "c".
// Any other character comes back as it is.
char32_t plainLetter(char32_t code);
// `s` with each of those letters made plain ("São João" -> "Sao Joao"); other characters
// and invalid bytes kept.
std::string plainLetters(std::string_view s);
// True for the Unicode white space that `trim` removes.
bool isSpace(char32_t code);

// Number of characters (code points).
int charCount(std::string_view s);
// Length in UTF-16 code units, the way screens and stored limits count characters.
int utf16Length(std::string_view s);
// Cuts to at most `units` UTF-16 code units without splitting a character; a negative
// count keeps the whole text.
std::string leftUtf16(std::string_view s, int units);

// The ASCII digits of `s`, in order.
std::string digitsOnly(std::string_view s);
// True when `s` is non-empty and made only of ASCII digits.
bool isAllDigits(std::string_view s);

// The parts that are not empty, in order, with `separator` between them: ({"a", "", "b"},
// " • ") -> "a • b"; no part, no separator.
std::string joinNonEmpty(std::initializer_list<std::string_view> parts, std::string_view separator);

}  // namespace velmora::contract::text
