/*
 * Provides UTF-8 helpers built around decodeUtf8, which reads one character and returns its byte
 * width, or 0 for an invalid sequence. Most functions here step through a string with it and
 * differ in what they do on a 0: reject the string, substitute U+FFFD, copy the byte, stop, or
 * count it as one unit. Case mapping covers ASCII, Latin-1 and, for lowering only, Latin
 * Extended-A. Accent stripping covers Portuguese vowels and ç.
 */
#include "contract/text.h"

namespace velmora::contract::text {

// The caller must pass i < s.size(), because the first byte is read unchecked. Example: "ç" is C3
// A7, giving width 2, a start value of 0x03, then (0x03 << 6) | 0x27 = 0xE7. min rejects overlong
// forms; E0 80 80, for instance, decodes to 0, which is below 0x800.
size_t decodeUtf8(std::string_view s, size_t i, char32_t& code) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  if (c < 0x80) {
    code = c;
    return 1;
  }
  size_t width;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    width = 2, min = 0x80, code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    width = 3, min = 0x800, code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    width = 4, min = 0x10000, code = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string is invalid rather than read past the end.
  if (i + width > s.size()) return 0;
  for (size_t k = 1; k < width; ++k) {
    unsigned char b = at(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return width;
}

// The caller must pass a code point no higher than U+10FFFF; the value is written without any
// check.
void appendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool isValidUtf8(std::string_view s) {
  char32_t code;
  for (size_t i = 0; i < s.size();) {
    size_t w = decodeUtf8(s, i, code);
    if (w == 0) return false;
    i += w;
  }
  return true;
}

std::optional<std::string> decodeUtf8Strict(std::string_view bytes) {
  if (!isValidUtf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

// Each byte is taken as the Latin-1 character with the same code point, so every input is
// accepted. Example: 0xE7 becomes C3 A7.
std::string decodeLatin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The whole conversion fails on invalid UTF-8 or on any character above U+00FF; no partial result
// is returned.
std::optional<std::string> encodeLatin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const size_t width = decodeUtf8(text, i, code);
    if (width == 0 || code > 0xFF) return std::nullopt;
    out += static_cast<char>(static_cast<unsigned char>(code));
    i += width;
  }
  return out;
}

std::string replaceInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char32_t code;
  for (size_t i = 0; i < s.size();) {
    size_t w = decodeUtf8(s, i, code);
    // Each invalid byte gets its own U+FFFD and decoding resumes at the next byte. A truncated
    // two-byte piece of a three-byte sequence therefore yields two replacement characters.
    if (w == 0) {
      appendUtf8(out, 0xFFFD);
      ++i;
    } else {
      out.append(s.substr(i, w));
      i += w;
    }
  }
  return out;
}

namespace {

// Latin Extended-A pairs its capitals and small letters as even/odd code points,
// except in U+0139..U+0148 and U+0179..U+017E, where the capital is odd.
bool oddCapital(char32_t c) { return (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E); }
// The excluded code points do not follow the even/odd pairing, so lowerOf leaves them unchanged.
// The exception is U+0178, which lowerOf maps on its own.
bool inPairs(char32_t c) {
  return c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x178 && c != 0x17F;
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

char32_t lowerOf(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c == 0x178) return 0xFF;
  // Example: U+0100 is even and not an odd capital, so it becomes U+0101. U+0139 is odd inside the
  // odd-capital range, so it becomes U+013A, while U+013A stays as it is.
  if (inPairs(c) && ((c % 2 == 0) != oddCapital(c))) return c + 1;
  return c;
}

// Unlike lowerOf, this maps nothing in U+0100..U+017F except producing U+0178 from ÿ. ß (U+00DF)
// and the division sign fall outside the ranges.
char32_t upperOf(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  return c;
}

// `s` with each valid character mapped through `map`; invalid bytes kept.
template <class Map>
std::string mapChars(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  char32_t code;
  for (size_t i = 0; i < s.size();) {
    size_t w = decodeUtf8(s, i, code);
    if (w == 0) {
      // The invalid byte is copied as it is, so invalid input stays invalid in the output.
      out += s[i++];
    } else {
      appendUtf8(out, map(code));
      i += w;
    }
  }
  return out;
}

}  // namespace

std::string trim(std::string_view s) {
  char32_t code;
  size_t begin = 0;
  while (begin < s.size()) {
    size_t w = decodeUtf8(s, begin, code);
    if (w == 0 || !isUnicodeSpace(code)) break;
    begin += w;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character.
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t w = decodeUtf8(s, start, code);
    // Trimming stops at a sequence that is invalid or does not end exactly at end, so trailing bad
    // bytes and any spaces before them stay. Example: 61 C2 A0 steps back to C2, decodes a
    // no-break space and trims to "a".
    if (w == 0 || start + w != end || !isUnicodeSpace(code)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string toLower(std::string_view s) { return mapChars(s, lowerOf); }

std::string toUpper(std::string_view s) { return mapChars(s, upperOf); }

char32_t toLowerChar(char32_t code) { return lowerOf(code); }

char32_t plainLetter(char32_t code) {
  // Latin-1 keeps each capital 32 below its small letter.
  const bool capital = code >= 0xC0 && code <= 0xDE && code != 0xD7;
  char32_t plain;
  // Example: Ç (U+00C7) is raised to ç for the switch, mapped to c, then lowered by 32 back to C.
  // Letters not listed, such as ñ, return unchanged in their original case.
  switch (capital ? code + 32 : code) {
    case U'á':
    case U'à':
    case U'â':
    case U'ã':
    case U'ä':
      plain = U'a';
      break;
    case U'é':
    case U'è':
    case U'ê':
    case U'ë':
      plain = U'e';
      break;
    case U'í':
    case U'ì':
    case U'î':
    case U'ï':
      plain = U'i';
      break;
    case U'ó':
    case U'ò':
    case U'ô':
    case U'õ':
    case U'ö':
      plain = U'o';
      break;
    case U'ú':
    case U'ù':
    case U'û':
    case U'ü':
      plain = U'u';
      break;
    case U'ç':
      plain = U'c';
      break;
    default:
      return code;
  }
  return capital ? plain - 32 : plain;
}

std::string plainLetters(std::string_view s) { return mapChars(s, plainLetter); }

bool isSpace(char32_t code) { return isUnicodeSpace(code); }

int charCount(std::string_view s) {
  int n = 0;
  char32_t code;
  // Each invalid byte counts as one character.
  for (size_t i = 0; i < s.size(); ++n) {
    size_t w = decodeUtf8(s, i, code);
    i += w == 0 ? 1 : w;
  }
  return n;
}

int utf16Length(std::string_view s) {
  int n = 0;
  char32_t code;
  for (size_t i = 0; i < s.size();) {
    size_t w = decodeUtf8(s, i, code);
    // Characters at or above U+10000 take a surrogate pair, so "a😀" counts 3 units. Invalid bytes
    // count one unit each.
    n += w != 0 && code >= 0x10000 ? 2 : 1;
    i += w == 0 ? 1 : w;
  }
  return n;
}

std::string leftUtf16(std::string_view s, int units) {
  if (units < 0) return std::string(s);
  int used = 0;
  char32_t code;
  size_t i = 0;
  while (i < s.size()) {
    size_t w = decodeUtf8(s, i, code);
    int width = w != 0 && code >= 0x10000 ? 2 : 1;
    // The loop stops before a character that would exceed the limit, so a surrogate pair is never
    // split. Example: "a😀b" with 2 units gives "a".
    if (used + width > units) break;
    used += width;
    i += w == 0 ? 1 : w;
  }
  return std::string(s.substr(0, i));
}

std::string digitsOnly(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

bool isAllDigits(std::string_view s) {
  // An empty string is not all digits, and only ASCII 0 to 9 are accepted.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string joinNonEmpty(std::initializer_list<std::string_view> parts, std::string_view separator) {
  std::string out;
  for (std::string_view part : parts) {
    // Empty parts are skipped so separators never double up: {"a", "", "b"} with ", " gives "a,
    // b".
    if (part.empty()) continue;
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace velmora::contract::text
