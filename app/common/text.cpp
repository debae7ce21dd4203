/*
 * Implements the text helpers. Trimming, case changes and UTF-16 counts go through QString,
 * converting from UTF-8 and back. The UTF-8 check and the digit filters are plain byte loops.
 */
#include "app/common/text.h"

#include <QString>

namespace velmora::text {
namespace {
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string u(const QString& s) { return s.toUtf8().toStdString(); }
}  // namespace

std::string trim(std::string_view s) { return u(q(s).trimmed()); }
std::string toLower(std::string_view s) { return u(q(s).toLower()); }
std::string toUpper(std::string_view s) { return u(q(s).toUpper()); }
int utf16Length(std::string_view s) { return static_cast<int>(q(s).size()); }

std::string leftUtf16(std::string_view s, int units) {
  QString t = q(s);
  if (t.size() <= units) return u(t);
  qsizetype n = units;
  // A cut that would keep only the first half of a surrogate pair drops that half too. With units
  // 3 and a pair starting at the third unit, two units remain.
  if (n > 0 && t.at(n - 1).isHighSurrogate()) --n;
  return u(t.left(n));
}

bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    unsigned char c = p[i];
    if (c < 0x80) { ++i; continue; }
    int len;
    unsigned int cp;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > s.size()) return false;
    for (int k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms are refused: C0 80 decodes to 0 in two bytes and fails here. Surrogates and
    // values past 0x10FFFF fail on the next line, and a byte such as 0x28 after C3 fails the
    // continuation check.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string digitsOnly(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

bool isAllDigits(std::string_view s) {
  // An empty text has no digits, so it does not count as all digits.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace velmora::text
