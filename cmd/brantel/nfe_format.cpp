/*
 * Formats request values into the text of the NF-e body: XML-escaped strings, fixed-width codes,
 * RFC 3339 times and fixed-decimal numbers. Text is walked one UTF-8 character at a time through
 * decodeRune, and each character is kept, escaped, upper-cased or replaced. The code helpers map
 * loose request words onto one-digit codes and fall back to a default when nothing matches. An
 * EmissionTime holds UTC seconds plus a display offset: parseRfc3339 produces it, and civilTime
 * and formatRfc3339 turn it back into local wall-clock text. The number helpers round and clamp
 * values, then hand them to the tag wrappers, which pass every value through esc.
 */
#include "nfe_format.h"

#include <openssl/sha.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "contract/decimal.h"

namespace brantel {
namespace {

// One decoded character: its code point and byte length; an invalid byte gives -1, 1.
struct Rune {
  // Code point of the character, or -1 when the bytes at this position are not valid UTF-8.
  std::int32_t cp;
  int len;
};

// When decodeUtf8 reports width 0, the result is {-1, 1}. Callers then skip exactly one byte and
// carry on, so an invalid sequence never stalls the loop.
Rune decodeRune(std::string_view s, size_t i) {
  char32_t code = 0;
  const size_t width = text::decodeUtf8(s, i, code);
  if (width == 0) return {-1, 1};
  return {static_cast<std::int32_t>(code), static_cast<int>(width)};
}

// Code point allowed in XML 1.0 character data.
bool isXmlChar(std::int32_t cp) {
  // Allows tab, LF and CR, and excludes the other C0 controls, the surrogate range D800–DFFF and
  // FFFE/FFFF.
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The reserve covers both tag names and the five bracket characters. Escaping can still make the
// text longer than this estimate.
std::string tag(std::string_view name, const std::string& text) {
  std::string out;
  out.reserve(name.size() * 2 + text.size() + 5);
  out.append("<").append(name).append(">").append(esc(text)).append("</").append(name).append(">");
  return out;
}

std::string twoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

}  // namespace

// ---- text --------------------------------------------------------------------------

std::string onlyDigitsAlpha(std::string_view s) {
  // Keeps only ASCII digits and letters, upper-cased, and drops everything else, including invalid
  // bytes (cp -1). For example "ab-1ç" becomes "AB1".
  std::string out;
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    i += r.len;
    if ((r.cp >= '0' && r.cp <= '9') || (r.cp >= 'A' && r.cp <= 'Z'))
      out.push_back(static_cast<char>(r.cp));
    else if (r.cp >= 'a' && r.cp <= 'z')
      out.push_back(static_cast<char>(r.cp - 32));
    else if (r.cp == 0x131)
      out.push_back('I');  // dotless i upper-cases to I
    else if (r.cp == 0x17F)
      out.push_back('S');  // long s upper-cases to S
  }
  return out;
}

std::string esc(std::string_view value) {
  // Trimming happens before escaping, so leading and trailing white space never reaches the XML.
  std::string s = text::trim(value);
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    switch (r.cp) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        // Invalid bytes and code points that XML forbids become the fixed three-byte sequence.
        // Every allowed character is copied as its original bytes, so valid multi-byte text passes
        // through unchanged.
        if (r.cp < 0 || !isXmlChar(r.cp))
          out += "\xEF\xBF\xBD";
        else
          out.append(s, i, r.len);
    }
    i += r.len;
  }
  return out;
}

// ---- codes -------------------------------------------------------------------------

std::string deterministicCNF(std::string_view companyId, std::string_view reference, std::int64_t number,
                             std::string_view series) {
  // The seed is company, reference, number and series joined by '|', so the same four inputs
  // always give the same cNF.
  std::string seed;
  seed.append(companyId).append("|").append(reference).append("|").append(std::to_string(number));
  seed.append("|").append(series);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(seed.data()), seed.size(), digest);
  std::uint64_t v = 0;
  // The first eight digest bytes are read as a big-endian 64-bit number. It is then reduced modulo
  // 10^8 and zero-padded to eight digits.
  for (int i = 0; i < 8; ++i) v = (v << 8) | digest[i];
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08llu", static_cast<unsigned long long>(v % 100000000ULL));
  return buf;
}

std::string digitsFixed(std::string_view value, int width, std::string_view label) {
  // All non-digits are removed first, so "0,0,1" is read as 001. Input with no digits at all is
  // refused as "<label> inválida".
  std::string digits = text::digitsOnly(value);
  std::string invalid = std::string(label) + " inválida";
  if (digits.empty()) throw BuildError(invalid);
  std::uint64_t n = 0;
  for (char c : digits) {
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Refuses before multiplying once the next digit would push n above INT64_MAX.
    if (n > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - d) / 10) throw BuildError(invalid);
    n = n * 10 + d;
  }
  std::uint64_t limit = 1;
  // Grows limit towards 10^width but stops as soon as it exceeds n, so a large width cannot
  // overflow. For "020" with width 3: n = 20, limit goes 1, 10, 100, and 20 < 100 passes, giving
  // "020". For 1000 with width 3: limit reaches 1000 and the value is refused.
  for (int i = 0; i < width && limit <= n; ++i) limit *= 10;
  if (n >= limit) throw BuildError(std::string(label) + " fora do limite de " + std::to_string(width) + " dígitos");
  std::string text = std::to_string(n);
  if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<size_t>(width) - text.size(), '0');
  return text;
}

std::string finalidadeCode(std::string_view value) {
  // Anything not recognised, including empty text, gives "1".
  std::string v = text::toLower(text::trim(value));
  if (v == "2" || v == "complemento" || v == "complementar") return "2";
  if (v == "3" || v == "ajuste") return "3";
  if (v == "4" || v == "devolucao" || v == "devolução") return "4";
  return "1";
}

std::string freteCode(std::string_view value) {
  // Checks run in order, and a leading digit wins before any word. So "0 - emitente" gives "0",
  // "10" gives "1" because only the first character counts, and unrecognised text gives "9".
  std::string v = text::toLower(text::trim(value));
  auto begins = [&](char c) { return !v.empty() && v.front() == c; };
  auto has = [&](const char* word) { return v.find(word) != std::string::npos; };
  if (begins('0') || has("emitente")) return "0";
  if (begins('1') || has("destinat") || has("remetente")) return "1";
  if (begins('2') || has("terceir")) return "2";
  if (begins('3')) return "3";
  if (begins('4')) return "4";
  return "9";
}

// ---- emission time -----------------------------------------------------------------

EmissionTime EmissionTime::inOffset(std::int32_t offset) const {
  // Same instant with a different display offset; unixSeconds and nanos are unchanged.
  EmissionTime t = *this;
  t.offsetSeconds = offset;
  return t;
}

CivilTime civilTime(const EmissionTime& t) {
  using namespace std::chrono;
  // The division rounds towards negative infinity for times before the epoch. For example local =
  // -1 gives days = -1 and rest = 86399, which is 23:59:59 on the previous day.
  std::int64_t local = t.unixSeconds + t.offsetSeconds;
  std::int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  std::int64_t rest = local - days * 86400;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  CivilTime c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  return c;
}

std::optional<EmissionTime> parseRfc3339(std::string_view s) {
  size_t pos = 0;
  // Reads exactly width ASCII digits at pos and advances only on success.
  auto number = [&](size_t width, int& out) {
    if (pos + width > s.size()) return false;
    int v = 0;
    for (size_t k = 0; k < width; ++k) {
      char c = s[pos + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    pos += width;
    return true;
  };
  auto literal = [&](char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
  };
  int y, mo, d, h, mi, sec;
  if (!number(4, y) || !literal('-') || !number(2, mo) || !literal('-') || !number(2, d) || !literal('T') ||
      !number(2, h) || !literal(':') || !number(2, mi) || !literal(':') || !number(2, sec))
    return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ymd.ok() refuses impossible dates such as 2026-02-30. A seconds value of 60 is also refused.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  std::int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first fraction digit is worth 10^8 ns, so ".250" gives 250000000. After the ninth digit
    // scale becomes 0, and further digits are consumed but add nothing.
    std::int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += static_cast<std::int32_t>((s[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  std::int32_t offset = 0;
  // A zone is mandatory: either "Z" or ±hh:mm. Text without one is refused.
  if (literal('Z')) {
    offset = 0;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!number(2, oh) || !literal(':') || !number(2, om) || oh > 23 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  std::int64_t days = sys_days{ymd}.time_since_epoch().count();
  EmissionTime t;
  // Subtracting the offset gives UTC. For example 12:00:00-03:00 (offset -10800) becomes 15:00:00
  // UTC.
  t.unixSeconds = days * 86400 + h * 3600 + mi * 60 + sec - offset;
  t.nanos = nanos;
  t.offsetSeconds = offset;
  return t;
}

EmissionTime parseEmission(std::string_view value) {
  // Unparsable or empty text falls back to the current time shown at -03:00, with nanos left at
  // their default.
  if (auto t = parseRfc3339(text::trim(value))) return *t;
  using namespace std::chrono;
  EmissionTime now;
  now.unixSeconds = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  now.offsetSeconds = -3 * 3600;
  return now;
}

std::string formatRfc3339(const EmissionTime& t, bool utcAsZ) {
  CivilTime c = civilTime(t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  std::string out = buf;
  // "Z" is written only when the offset is zero and the caller asks for it. Otherwise an offset of
  // -10800 is written as "-03:00" and zero as "+00:00".
  if (t.offsetSeconds == 0 && utcAsZ) return out + "Z";
  std::int32_t off = t.offsetSeconds;
  out.push_back(off < 0 ? '-' : '+');
  if (off < 0) off = -off;
  out += twoDigits(off / 3600) + ":" + twoDigits(off / 60 % 60);
  return out;
}

// ---- numbers -----------------------------------------------------------------------

double roundCents(double v) { return std::round(v * 100) / 100; }

// Negative values and -0 become zero. NaN and +Inf return fixed words instead of digits.
std::string fixedText(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (!(v > 0)) v = 0;  // negatives and -0 are written as zero
  if (std::isinf(v)) return "+Inf";
  return velmora::contract::fixedText(v, decimals);
}

// Rounds to cents before printing, so 0.004 is written as "0.00".
std::string moneyText(double v) { return fixedText(roundCents(v), 2); }

std::string moneyTag(std::string_view name, double v) { return tag(name, moneyText(v)); }
std::string percentTag(std::string_view name, double v) { return tag(name, fixedText(v, 4)); }
std::string qtyTag(std::string_view name, double v) { return tag(name, fixedText(v, 4)); }
// Unit prices are written with ten decimals, while quantities and percentages use four and weights
// three.
std::string priceTag(std::string_view name, double v) { return tag(name, fixedText(v, 10)); }
std::string weightTag(std::string_view name, double v) { return tag(name, fixedText(v, 3)); }
std::string textTag(std::string_view name, std::string_view text) { return tag(name, std::string(text)); }

}  // namespace brantel
