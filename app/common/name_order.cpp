#include "app/common/name_order.h"

#include "contract/text.h"

namespace velmora {

namespace {

namespace text = contract::text;

// Combining accents (U+0300 to U+036F): a name written "e" plus its accent orders as "é".
bool orderIgnoresMark(char32_t code) { return code >= 0x300 && code <= 0x36F; }

char32_t orderFolded(char32_t code) {
  code = text::plainLetter(text::toLowerChar(code));
  switch (code) {
    case U'ñ':
      return U'n';
    case U'ý':
    case U'ÿ':
      return U'y';
    default:
      return code;
  }
}

// Reads the next character of `s` from `i` that takes part in the order, folded, and
// moves `i` past it; false at the end.
bool nextOrderedCharacter(std::string_view s, size_t& i, char32_t& out) {
  while (i < s.size()) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {
      out = byte >= 'A' && byte <= 'Z' ? byte + 32 : byte;
      ++i;
      return true;
    }
    char32_t code = 0;
    const size_t width = text::decodeUtf8(s, i, code);
    if (width == 0) {
      out = 0x110000 + byte;  // past every character
      ++i;
      return true;
    }
    i += width;
    if (orderIgnoresMark(code)) continue;
    out = orderFolded(code);
    return true;
  }
  return false;
}

}  // namespace

void appendNameOrderKey(std::string_view name, std::string& out) {
  size_t i = 0;
  char32_t code = 0;
  while (nextOrderedCharacter(name, i, code)) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code <= 0x10FFFF) {
      text::appendUtf8(out, code);
    } else {
      // An invalid byte: a lead byte UTF-8 never uses, then the byte, after every character.
      out += '\xF5';
      out += static_cast<char>(code - 0x110000);
    }
  }
}

int compareNames(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  for (;;) {
    // Plain ASCII on both sides (most names, most of the time) compares in place.
    if (i < a.size() && j < b.size()) {
      const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
      if ((x | y) < 0x80) {
        if (x != y) {
          const unsigned char fx = x >= 'A' && x <= 'Z' ? x + 32 : x, fy = y >= 'A' && y <= 'Z' ? y + 32 : y;
          if (fx != fy) return fx < fy ? -1 : 1;
        }
        ++i;
        ++j;
        continue;
      }
    }
    char32_t x = 0, y = 0;
    const bool moreA = nextOrderedCharacter(a, i, x);
    const bool moreB = nextOrderedCharacter(b, j, y);
    if (!moreA || !moreB) {
      if (moreA != moreB) return moreA ? 1 : -1;
      break;
    }
    if (x != y) return x < y ? -1 : 1;
  }
  const int raw = a.compare(b);
  return raw < 0 ? -1 : raw > 0 ? 1 : 0;
}

}  // namespace velmora
