#include "engine_json.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "contract/json_tree.h"
#include "nfe_format.h"

namespace brantel {

Json parseRequestJson(std::string_view input, const RecordKeys* keep) {
  // A repeated key stays twice, in the order written: the record decoder walks the members
  // in order and takes the later one, as it does with two keys that differ in case. No
  // record nests anywhere near the depth limit; copying a value (the A3 provider's `info`)
  // recurses per level.
  velmora::contract::JsonTreeOptions options;
  options.repeated = velmora::contract::RepeatedKey::KeepBoth;
  if (keep) options.keepMember = [keep](const std::string& key, int) { return keep->fills(key); };
  std::string clean = text::replaceInvalidUtf8(input);
  Json tree;
  std::string error;
  const auto read = velmora::contract::readJsonTree(clean, tree, options, &error);
  OPENSSL_cleanse(clean.data(), clean.size());
  if (read == velmora::contract::JsonTreeResult::Read) return tree;
  wipeJson(tree);
  if (read == velmora::contract::JsonTreeResult::TooDeep) throw RecordDecodeError("JSON aninhado demais");
  throw RecordDecodeError(error.empty() ? "JSON inválido" : error);
}

void wipeJson(Json& value) {
  // Walked with a list of pending values, not by recursion: a request may nest
  // arrays a million deep within its size limit.
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      auto& s = v->get_ref<std::string&>();
      OPENSSL_cleanse(s.data(), s.size());
    } else if (v->is_object()) {
      // Keys are immutable in place: rebuild nothing, just wipe the values.
      for (auto& item : v->items()) pending.push_back(&item.value());
    } else if (v->is_array()) {
      for (auto& item : *v) pending.push_back(&item);
    }
  }
}

// ---- writing ----

namespace {

void appendEscape(std::string& out, unsigned code) {
  static const char* hex = "0123456789abcdef";
  out += "\\u";
  out += hex[(code >> 12) & 0xF];
  out += hex[(code >> 8) & 0xF];
  out += hex[(code >> 4) & 0xF];
  out += hex[code & 0xF];
}

void appendString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          appendEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            appendEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t code = 0;
    size_t width = text::decodeUtf8(s, i, code);
    if (width == 0) {
      appendEscape(out, 0xFFFD);
      ++i;
      continue;
    }
    if (code == 0x2028 || code == 0x2029) {
      appendEscape(out, code);
    } else {
      out.append(s.substr(i, width));
    }
    i += width;
  }
  out += '"';
}

// Shortest text that reads back as the same double: plain decimals, or an
// exponent form below 1e-6 and from 1e21 on (1e-7, 1e+21).
void appendDouble(std::string& out, double d) {
  if (!std::isfinite(d)) throw AnswerEncodingError("valor numérico não representável em JSON");
  char buf[64];
  double a = std::fabs(d);
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, d, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf, r.ptr);
  if (exponent) {
    // Two-digit negative exponents lose their leading zero: "1e-07" -> "1e-7".
    size_t n = text.size();
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') text.erase(n - 2, 1);
  }
  out += text;
}

void appendValue(std::string& out, const Json& v, KeyOrder order) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      appendDouble(out, v.get<double>());
      return;
    case Json::value_t::string:
      appendString(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        appendValue(out, item, order);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      std::vector<Json::const_iterator> members;
      for (auto it = v.cbegin(); it != v.cend(); ++it) members.push_back(it);
      if (order == KeyOrder::Ascending) {
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.key() < b.key(); });
      }
      out += '{';
      bool first = true;
      for (const auto& it : members) {
        if (!first) out += ',';
        first = false;
        appendString(out, it.key());
        out += ':';
        appendValue(out, it.value(), order);
      }
      out += '}';
      return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  throw AnswerEncodingError("valor não representável em JSON");
}

}  // namespace

std::string encodeJson(const Json& value, KeyOrder order) {
  std::string out;
  appendValue(out, value, order);
  return out;
}

}  // namespace brantel
