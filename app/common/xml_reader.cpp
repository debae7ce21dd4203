/*
 * Parses XML text with QXmlStreamReader into a flat Document. Elements are stored in the order
 * their start tags appear, each with its parent, the index just past its last descendant and a
 * range of text pieces. A subtree is therefore a contiguous index range, and its text a contiguous
 * run of pieces. Lookups walk these ranges, and writeElement turns a subtree back into text from
 * them. declaresDoctype inspects the raw text without parsing it. Any reader error becomes one
 * Portuguese input error with line and column.
 */
#include "app/common/xml_reader.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <utility>

#include "app/common/app_error.h"
#include "app/common/text.h"

namespace velmora::xml {

namespace {

// What went wrong, in Portuguese, from the reader's error and its (English) text: the
// usual faults by name, anything else as "estrutura mal formada" with the reader's own
// text in parentheses for support.
std::string faultOf(const QXmlStreamReader& reader) {
  // The premature-end error is decided by its code, before any text match.
  if (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError) return "documento incompleto";
  const QString qt = reader.errorString();
  static const std::pair<const char*, const char*> known[] = {
      {"Start tag expected.", "elemento de abertura esperado"},
      {"Opening and ending tag mismatch.", "elemento fechado com outro nome"},
      {"Premature end of document.", "documento incompleto"},
      {"Extra content at end of document.", "conteúdo após o fim do documento"},
      {"Invalid XML character.", "caractere inválido"},
      {"Encountered incorrectly encoded content.", "conteúdo em codificação incorreta"},
      {"Invalid XML name.", "nome de elemento ou atributo inválido"},
      {"Attribute '", "atributo repetido"},
      {"Unexpected '", "conteúdo inesperado"},
      {"Invalid document.", "documento inválido"},
      {"Invalid character reference.", "referência de caractere inválida"},
      {"Entity '", "entidade não declarada"},
      {"XML declaration not at start of document.", "declaração XML fora do início do documento"},
  };
  // Matches by prefix, so the entries ending in an apostrophe cover whatever attribute or entity
  // name follows. The first matching entry in table order wins.
  for (const auto& [english, portuguese] : known)
    if (qt.startsWith(QLatin1String(english))) return portuguese;
  return "estrutura mal formada (" + qt.toStdString() + ")";
}

}  // namespace

std::string localNameOf(std::string_view qualified) {
  const size_t colon = qualified.find(':');
  // A name beginning with ':' is kept whole, so ":a" stays ":a", while "n:det" gives "det".
  if (colon == std::string_view::npos || colon == 0) return std::string(qualified);
  return std::string(qualified.substr(colon + 1));
}

Document Document::parse(std::string_view text) {
  Document doc;
  // The app's texts are UTF-8: a text that is read as such whatever encoding its XML
  // declaration names (a reader given bytes would decode them again by the declaration,
  // so "ISO-8859-1" would turn "Ação" into "AÃ§Ã£o"). Bytes that are not UTF-8 go to the
  // reader as they are, which reports them.
  const QByteArray bytes = QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()));
  QXmlStreamReader reader;
  if (text::isValidUtf8(text))
    reader.addData(QString::fromUtf8(bytes));
  else
    reader.addData(bytes);
  // Prefixes stay part of the names: a document is read the same whatever prefixes it
  // uses, declared or not. Entity references that the document cannot resolve itself
  // (external ones) are reported as tokens and ignored; nothing is ever fetched.
  reader.setNamespaceProcessing(false);
  std::vector<int> open;
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement: {
        Element e;
        e.name = reader.qualifiedName().toString().toStdString();
        e.localName = localNameOf(e.name);
        for (const QXmlStreamAttribute& a : reader.attributes())
          e.attributes.emplace_back(a.qualifiedName().toString().toStdString(), a.value().toString().toStdString());
        // Elements are pushed in start-tag order, so a child's index is always greater than its
        // parent's, and the top of the open stack is the parent.
        e.parent = open.empty() ? -1 : open.back();
        e.textBegin = static_cast<int>(doc._texts.size());
        open.push_back(static_cast<int>(doc._elements.size()));
        doc._elements.push_back(std::move(e));
        break;
      }
      case QXmlStreamReader::EndElement: {
        Element& e = doc._elements[static_cast<size_t>(open.back())];
        // All descendants were pushed before this end tag, so the current count is one past the
        // last of them. In <a><b/></a>, a (index 0) and b (index 1) both get end 2.
        e.end = static_cast<int>(doc._elements.size());
        e.textEnd = static_cast<int>(doc._texts.size());
        open.pop_back();
        break;
      }
      case QXmlStreamReader::Characters:
        // Text outside every element, such as blanks after the root, is dropped. CDATA arrives
        // here too, so "B<![CDATA[2]]>" gives two pieces.
        if (!open.empty()) doc._texts.push_back(reader.text().toString().toStdString());
        break;
      default:
        break;
    }
  }
  if (reader.hasError())
    throwInput("XML inválido: " + faultOf(reader) + " (linha " + std::to_string(reader.lineNumber()) + ", coluna " +
               std::to_string(reader.columnNumber()) + ").");
  // An input that raises no reader error but holds no element is refused here.
  if (doc._elements.empty()) throwInput("XML inválido: documento sem elemento raiz.");
  return doc;
}

std::string Document::textContent(int index) const {
  const Element& e = at(index);
  std::string out;
  // The range also covers the texts of descendants, so this is the element's whole text in
  // document order.
  for (int i = e.textBegin; i < e.textEnd; ++i) out += _texts[static_cast<size_t>(i)];
  return out;
}

std::optional<std::string> Document::attribute(int index, std::string_view name) const {
  for (const auto& [n, v] : at(index).attributes)
    if (n == name) return v;
  return std::nullopt;
}

int Document::firstDescendant(int index, std::string_view localName) const {
  // A negative index searches the whole document, root included; otherwise only the element's
  // descendants are searched, not the element itself.
  const int from = index < 0 ? 0 : index + 1;
  const int to = index < 0 ? static_cast<int>(_elements.size()) : at(index).end;
  for (int i = from; i < to; ++i)
    if (_elements[static_cast<size_t>(i)].localName == localName) return i;
  return -1;
}

int Document::firstChild(int index, std::string_view localName) const {
  const int to = at(index).end;
  // Each step lands on the next sibling, because a child's end is the index just after its
  // subtree.
  for (int i = index + 1; i < to; i = at(i).end)
    if (at(i).localName == localName) return i;
  return -1;
}

std::vector<int> Document::children(int index) const {
  std::vector<int> out;
  const int to = at(index).end;
  for (int i = index + 1; i < to; i = at(i).end) out.push_back(i);
  return out;
}

namespace {

void appendEscaped(std::string& out, std::string_view value, bool attribute) {
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Carriage returns always become a character reference, and so do tabs and newlines inside
      // attribute values. A parser would otherwise normalise them away. Quotes need escaping only
      // inside attribute values.
      case '\r': out += "&#13;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      default: out += c;
    }
  }
}

}  // namespace

std::string Document::writeElement(int index) const {
  std::string out;
  int text = at(index).textBegin;  // the next text piece to write
  std::vector<int> open;
  // Text pieces are written strictly in order. Each element first writes the pieces that precede
  // its start tag, and close writes the rest up to its textEnd, which keeps mixed content in
  // place.
  auto writeTextsUpTo = [&](int until) {
    for (; text < until; ++text) appendEscaped(out, _texts[static_cast<size_t>(text)], false);
  };
  auto close = [&] {
    const Element& e = at(open.back());
    writeTextsUpTo(e.textEnd);
    out += "</";
    out += e.name;
    out += '>';
    open.pop_back();
  };
  const int to = at(index).end;
  // For each element of the subtree in index order, the open elements whose subtree ended before
  // it are closed first, innermost first. Then its preceding texts and its start tag are written.
  for (int i = index; i < to; ++i) {
    while (!open.empty() && at(open.back()).end <= i) close();
    const Element& e = at(i);
    writeTextsUpTo(e.textBegin);
    out += '<';
    out += e.name;
    for (const auto& [name, value] : e.attributes) {
      out += ' ';
      out += name;
      out += "=\"";
      appendEscaped(out, value, true);
      out += '"';
    }
    // Only an element with no child elements and no text pieces is written self-closing.
    if (e.end == i + 1 && e.textBegin == e.textEnd) {
      out += "/>";
    } else {
      out += '>';
      open.push_back(i);
    }
  }
  while (!open.empty()) close();
  return out;
}

bool declaresDoctype(std::string_view text) {
  size_t i = 0;
  // A UTF-8 byte order mark before the first markup is skipped.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c != '<') return false;
    const std::string_view rest = text.substr(i);
    if (rest.substr(0, 2) == "<?") {
      const size_t close = text.find("?>", i + 2);
      // An unterminated declaration or comment means no DOCTYPE is reported.
      if (close == std::string_view::npos) return false;
      i = close + 2;
    } else if (rest.substr(0, 4) == "<!--") {
      const size_t close = text.find("-->", i + 4);
      if (close == std::string_view::npos) return false;
      i = close + 3;
    } else if (rest.size() >= 9 && rest.substr(0, 2) == "<!") {
      // The seven characters after "<!" are compared with DOCTYPE, ignoring case. A "<!" with
      // fewer than nine characters left falls to the last branch and returns false.
      std::string word(rest.substr(2, 7));
      for (char& ch : word) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
      return word == "DOCTYPE";
    } else {
      return false;  // the first element, or something the parser refuses anyway
    }
  }
  return false;
}

}  // namespace velmora::xml
