/*
 * Splits UTF-8 XML text into a flat stream of tokens: start and end tags, text, comments,
 * processing instructions and DOCTYPE, with CDATA returned as text. It checks well-formedness as
 * it goes but builds no tree. Callers pull tokens with next() until it returns false, and a
 * failure leaves its message in _error. The readers share the cursor _pos, the stack _open of
 * unclosed element names, _pendingEnd and _pendingName for the end of a self-closing tag,
 * _seenElement for DOCTYPE placement, and the sticky _failed flag. References are decoded in text
 * and attribute values, and no namespaces are resolved, so names keep their prefixes.
 */
#include "xml_tokenizer.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "nfe_format.h"

namespace brantel {
namespace {

// Only the four XML whitespace characters; they serve as separators and are the only text allowed
// outside the root.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The Char production of XML 1.0: surrogates, U+FFFE, U+FFFF and most control characters are
// refused.
bool isXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Start characters of XML 1.0 names. The colon is allowed, so a prefixed name is read whole.
bool isNameStart(char32_t c) {
  return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(char32_t c) {
  return isNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

XmlTokenizer::XmlTokenizer(std::string_view text) : _in(text) {
  // A leading UTF-8 byte order mark is skipped; readProcessingInstruction then expects the XML
  // declaration right after it.
  if (_in.substr(0, kBom.size()) == kBom) _pos = kBom.size();
}

std::string_view XmlTokenizer::localName(std::string_view name) {
  std::size_t colon = name.find(':');
  // Drops everything up to the first colon: "ds:SignatureValue" gives "SignatureValue". The prefix
  // is not checked against any namespace.
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool XmlTokenizer::fail(const std::string& message) {
  // Only the first failure is recorded. Later calls keep that message and still return false, so
  // readers can simply write return fail(...).
  if (!_failed) {
    _failed = true;
    _error = "erro de sintaxe XML na linha " + std::to_string(lineAt(_pos)) + ": " + message;
  }
  return false;
}

int XmlTokenizer::lineAt(std::size_t pos) const {
  pos = std::min(pos, _in.size());
  // Lines are counted from 1 by the LF characters before pos; a pos past the end is clamped to the
  // input size.
  return 1 + static_cast<int>(std::count(_in.begin(), _in.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

bool XmlTokenizer::startsWith(std::string_view s) const { return _in.substr(_pos, s.size()) == s; }

bool XmlTokenizer::skipSpace() {
  std::size_t start = _pos;
  while (_pos < _in.size() && isSpace(_in[_pos])) ++_pos;
  return _pos > start;
}

bool XmlTokenizer::readCharacter(char32_t& c) {
  if (_pos >= _in.size()) return fail("fim inesperado do XML");
  // A length of 0 marks invalid UTF-8; the cursor advances only past a valid, permitted character.
  const std::size_t len = text::decodeUtf8(_in, _pos, c);
  if (len == 0) return fail("UTF-8 inválido");
  if (!isXmlChar(c)) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    return fail(std::string("caractere não permitido ") + code);
  }
  _pos += len;
  return true;
}

bool XmlTokenizer::readName(std::string& name) {
  std::size_t start = _pos;
  char32_t c = 0;
  if (!readCharacter(c)) return false;
  // The cursor returns to the name's start so the error line points there.
  if (!isNameStart(c)) {
    _pos = start;
    return fail("nome XML inválido");
  }
  while (_pos < _in.size()) {
    std::size_t before = _pos;
    if (!readCharacter(c)) return false;
    if (!isNameChar(c)) {
      // The first non-name character, such as '=' or '>', is left for the caller.
      _pos = before;
      break;
    }
  }
  name.assign(_in.substr(start, _pos - start));
  return true;
}

bool XmlTokenizer::readReference(std::string& out) {
  std::size_t end = _in.find(';', _pos);
  // _pos is on '&', so ref is the text between '&' and ';'. A ';' more than 32 bytes away counts
  // as missing, so a stray '&' cannot swallow later text.
  if (end == std::string_view::npos || end - _pos > 32) return fail("referência de entidade sem ';'");
  std::string_view ref = _in.substr(_pos + 1, end - _pos - 1);
  if (!ref.empty() && ref[0] == '#') {
    bool hex = ref.size() > 1 && ref[1] == 'x';
    std::string_view digits = ref.substr(hex ? 2 : 1);
    // At most eight digits, so the value cannot wrap char32_t before isXmlChar checks it. Example:
    // "&#xA;" gives ref "#xA", hex digits "A" and value 10, appended as LF.
    if (digits.empty() || digits.size() > 8) return fail("referência de caractere inválida &" + std::string(ref) + ";");
    char32_t value = 0;
    for (char d : digits) {
      int v = -1;
      if (d >= '0' && d <= '9')
        v = d - '0';
      else if (hex && d >= 'a' && d <= 'f')
        v = d - 'a' + 10;
      else if (hex && d >= 'A' && d <= 'F')
        v = d - 'A' + 10;
      if (v < 0) return fail("referência de caractere inválida &" + std::string(ref) + ";");
      value = value * (hex ? 16 : 10) + static_cast<char32_t>(v);
    }
    if (!isXmlChar(value)) return fail("referência de caractere inválida &" + std::string(ref) + ";");
    text::appendUtf8(out, value);
  } else {
    // Only the five predefined entities are known, since DOCTYPE declarations are never read; any
    // other name fails.
    static constexpr std::array<std::pair<std::string_view, char>, 5> kPredefined = {
        {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}}};
    auto it = std::find_if(kPredefined.begin(), kPredefined.end(), [&](auto& p) { return p.first == ref; });
    if (it == kPredefined.end()) return fail("entidade não definida &" + std::string(ref) + ";");
    out += it->second;
  }
  _pos = end + 1;
  return true;
}

bool XmlTokenizer::next(XmlToken& token) {
  // After a failure every call returns false, so a loop over next() stops at the first error.
  if (_failed) return false;
  token = XmlToken{};
  // The start token of a self-closing tag is followed here by its end token, before more input is
  // read.
  if (_pendingEnd) {
    _pendingEnd = false;
    token.kind = XmlToken::Kind::EndElement;
    token.name = std::move(_pendingName);
    return true;
  }
  if (_pos >= _in.size()) {
    // End of input is clean only when every opened element has been closed.
    if (!_open.empty()) return fail("fim inesperado do XML: elemento <" + _open.back() + "> não foi fechado");
    return false;
  }
  return _in[_pos] == '<' ? readMarkup(token) : readText(token);
}

bool XmlTokenizer::readText(XmlToken& token) {
  token.kind = XmlToken::Kind::Text;
  std::string& out = token.text;
  while (_pos < _in.size() && _in[_pos] != '<') {
    char ch = _in[_pos];
    if (ch == '&') {
      if (!readReference(out)) return false;
      continue;
    }
    if (ch == ']' && startsWith("]]>")) return fail("sequência ']]>' não permitida no texto");
    if (ch == '\r') {  // line ends are read as LF
      out += '\n';
      _pos += startsWith("\r\n") ? 2 : 1;
      continue;
    }
    std::size_t start = _pos;
    char32_t c = 0;
    if (!readCharacter(c)) return false;
    // Characters are validated but copied as their original UTF-8 bytes.
    out.append(_in.substr(start, _pos - start));
  }
  // _open is empty before and after the root, where only whitespace text is allowed.
  if (_open.empty() && !std::all_of(out.begin(), out.end(), isSpace)) {
    return fail("texto fora do elemento raiz");
  }
  return true;
}

bool XmlTokenizer::readMarkup(XmlToken& token) {
  if (startsWith("<?")) return readProcessingInstruction(token);
  if (startsWith("<!--")) return readComment(token);
  if (startsWith("<![CDATA[")) return readCdata(token);
  if (startsWith("<!DOCTYPE")) return readDoctype(token);
  if (startsWith("<!")) return fail("declaração de marcação inválida");
  if (startsWith("</")) return readEndTag(token);
  // Anything else after '<' is read as a start tag; the name check rejects a stray '<'.
  return readStartTag(token);
}

bool XmlTokenizer::readStartTag(XmlToken& token) {
  token.kind = XmlToken::Kind::StartElement;
  ++_pos;
  if (!readName(token.name)) return false;
  while (true) {
    bool spaced = skipSpace();
    if (_pos >= _in.size()) return fail("fim inesperado do XML dentro da marca <" + token.name + ">");
    if (_in[_pos] == '>') {
      ++_pos;
      break;
    }
    if (startsWith("/>")) {
      _pos += 2;
      token.selfClosing = true;
      break;
    }
    // Attributes must be separated by whitespace: in "<a b='1'c='2'>" the read fails at c.
    if (!spaced) return fail("espaço esperado antes do atributo em <" + token.name + ">");
    std::string name;
    if (!readName(name)) return false;
    skipSpace();
    if (_pos >= _in.size() || _in[_pos] != '=') return fail("'=' esperado após o atributo " + name);
    ++_pos;
    skipSpace();
    if (_pos >= _in.size() || (_in[_pos] != '"' && _in[_pos] != '\'')) {
      return fail("valor do atributo " + name + " sem aspas");
    }
    char quote = _in[_pos++];
    std::string value;
    while (true) {
      if (_pos >= _in.size()) return fail("fim inesperado do XML no valor do atributo " + name);
      char ch = _in[_pos];
      if (ch == quote) {
        ++_pos;
        break;
      }
      if (ch == '<') return fail("'<' não permitido no valor do atributo " + name);
      if (ch == '&') {
        if (!readReference(value)) return false;
        continue;
      }
      std::size_t start = _pos;
      char32_t c = 0;
      if (!readCharacter(c)) return false;
      // Attribute-value normalisation: TAB, LF and CR each become a space, and CR LF becomes one
      // space, so "a\r\nb" reads as "a b". Characters from references are not normalised.
      if (c == '\t' || c == '\n' || c == '\r') {
        if (c == '\r' && startsWith("\n")) ++_pos;
        value += ' ';
      } else {
        value.append(_in.substr(start, _pos - start));
      }
    }
    // Duplicates are found by a linear scan of the attributes read so far, with names compared as
    // written, prefix included.
    for (const auto& attribute : token.attributes) {
      if (attribute.first == name) return fail("atributo " + name + " repetido em <" + token.name + ">");
    }
    token.attributes.emplace_back(std::move(name), std::move(value));
  }
  _seenElement = true;
  // A self-closing element is never pushed on _open; next() emits its end token straight away.
  if (token.selfClosing) {
    _pendingEnd = true;
    _pendingName = token.name;
  } else {
    _open.push_back(token.name);
  }
  return true;
}

bool XmlTokenizer::readEndTag(XmlToken& token) {
  token.kind = XmlToken::Kind::EndElement;
  _pos += 2;
  if (!readName(token.name)) return false;
  skipSpace();
  if (_pos >= _in.size() || _in[_pos] != '>') return fail("'>' esperado na marca de fim </" + token.name + ">");
  ++_pos;
  if (_open.empty()) return fail("marca de fim </" + token.name + "> sem marca de início");
  // An end tag must close the innermost open element, compared by full name.
  if (_open.back() != token.name) {
    return fail("marca de fim </" + token.name + "> não corresponde a <" + _open.back() + ">");
  }
  _open.pop_back();
  return true;
}

bool XmlTokenizer::readComment(XmlToken& token) {
  token.kind = XmlToken::Kind::Comment;
  _pos += 4;
  std::size_t start = _pos;
  while (true) {
    if (_pos >= _in.size()) return fail("fim inesperado do XML dentro de um comentário");
    // "--" is allowed only as the start of "-->"; the token text excludes both delimiters.
    if (startsWith("--")) {
      if (_pos + 2 < _in.size() && _in[_pos + 2] == '>') break;
      return fail("sequência '--' não permitida em comentário");
    }
    char32_t c = 0;
    if (!readCharacter(c)) return false;
  }
  token.text.assign(_in.substr(start, _pos - start));
  _pos += 3;
  return true;
}

bool XmlTokenizer::readCdata(XmlToken& token) {
  // CDATA is accepted only inside the root. It comes back as Text untouched, with no references
  // decoded and no line ends normalised.
  if (_open.empty()) return fail("seção CDATA fora do elemento raiz");
  token.kind = XmlToken::Kind::Text;
  _pos += 9;
  std::size_t start = _pos;
  while (!startsWith("]]>")) {
    if (_pos >= _in.size()) return fail("fim inesperado do XML dentro de uma seção CDATA");
    char32_t c = 0;
    if (!readCharacter(c)) return false;
  }
  token.text.assign(_in.substr(start, _pos - start));
  _pos += 3;
  return true;
}

bool XmlTokenizer::readProcessingInstruction(XmlToken& token) {
  token.kind = XmlToken::Kind::ProcessingInstruction;
  std::size_t tagStart = _pos;
  _pos += 2;
  if (!readName(token.name)) return false;
  bool spaced = skipSpace();
  std::size_t start = _pos;
  while (!startsWith("?>")) {
    if (_pos >= _in.size()) return fail("fim inesperado do XML dentro de <?" + token.name);
    char32_t c = 0;
    if (!readCharacter(c)) return false;
  }
  // Content right after the target needs a separating space; an empty instruction such as "<?pi?>"
  // needs none.
  if (_pos > start && !spaced) return fail("espaço esperado após <?" + token.name);
  token.text.assign(_in.substr(start, _pos - start));
  _pos += 2;
  // Only a target spelled "xml" in any letter case is special; every other instruction ends here.
  if (text::toLower(token.name) != "xml") return true;
  std::size_t declarationAt = _in.substr(0, kBom.size()) == kBom ? kBom.size() : 0;
  // The declaration must be lower-case and at offset 0, or right after a byte order mark.
  // Otherwise the cursor goes back to '<?' for the error line.
  if (token.name != "xml" || tagStart != declarationAt) {
    _pos = tagStart;
    return fail("declaração XML fora do início do documento");
  }
  return readXmlDeclaration(token.text);
}

bool XmlTokenizer::readXmlDeclaration(std::string_view content) {
  // version, then optionally encoding, then optionally standalone.
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t i = 0;
  auto space = [&] {
    std::size_t s = i;
    while (i < content.size() && isSpace(content[i])) ++i;
    return i > s;
  };
  while (true) {
    // The first pseudo-attribute needs no leading space; each later one does.
    bool spaced = space() || i == 0;
    if (i >= content.size()) break;
    if (!spaced) return fail("declaração XML inválida");
    std::size_t nameStart = i;
    while (i < content.size() && content[i] != '=' && !isSpace(content[i])) ++i;
    std::string name(content.substr(nameStart, i - nameStart));
    space();
    if (i >= content.size() || content[i] != '=') return fail("declaração XML inválida");
    ++i;
    space();
    if (i >= content.size() || (content[i] != '"' && content[i] != '\'')) return fail("declaração XML inválida");
    char quote = content[i++];
    std::size_t end = content.find(quote, i);
    if (end == std::string_view::npos) return fail("declaração XML inválida");
    pairs.emplace_back(name, std::string(content.substr(i, end - i)));
    i = end + 1;
  }
  static const std::array<std::string_view, 3> kOrder = {"version", "encoding", "standalone"};
  std::size_t expected = 0;
  // expected walks kOrder forward, so names must come in the order version, encoding, standalone.
  // Example: [version, standalone] passes with encoding skipped, [encoding] fails as missing
  // version, and [version, version] runs past the end and fails.
  for (const auto& [name, value] : pairs) {
    while (expected < kOrder.size() && kOrder[expected] != name) {
      if (expected == 0) return fail("declaração XML sem versão");
      ++expected;
    }
    if (expected == kOrder.size()) return fail("declaração XML inválida: " + name);
    if (name == "version") {
      // "1." followed by one or more digits: "1.0" passes, while "1." and "2.0" fail.
      bool ok = value.size() > 2 && value.compare(0, 2, "1.") == 0 &&
                std::all_of(value.begin() + 2, value.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!ok) return fail("versão XML não suportada \"" + value + "\"");
    } else if (name == "encoding") {
      if (text::toLower(value) != "utf-8") {
        return fail("codificação \"" + value + "\" declarada; somente UTF-8 é aceita");
      }
    } else if (value != "yes" && value != "no") {
      return fail("declaração XML inválida: standalone");
    }
    ++expected;
  }
  // "<?xml?>" has no pairs and fails here.
  if (pairs.empty()) return fail("declaração XML sem versão");
  return true;
}

bool XmlTokenizer::readDoctype(XmlToken& token) {
  // DOCTYPE is accepted only before the first element; its content is kept as text and never
  // interpreted.
  if (_seenElement) return fail("DOCTYPE depois do elemento raiz");
  token.kind = XmlToken::Kind::Doctype;
  _pos += 9;
  if (!skipSpace()) return fail("espaço esperado após <!DOCTYPE");
  std::size_t start = _pos;
  char quote = 0;
  // depth counts internal-subset brackets and quote tracks literals, so a '>' inside either does
  // not end the DOCTYPE.
  int depth = 0;
  while (true) {
    if (_pos >= _in.size()) return fail("fim inesperado do XML dentro de DOCTYPE");
    char ch = _in[_pos];
    if (quote) {
      if (ch == quote) quote = 0;
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
    } else if (ch == '[') {
      ++depth;
    } else if (ch == ']') {
      --depth;
    } else if (ch == '>' && depth <= 0) {
      break;
    }
    char32_t c = 0;
    if (!readCharacter(c)) return false;
  }
  token.text.assign(_in.substr(start, _pos - start));
  ++_pos;
  return true;
}

}  // namespace brantel
