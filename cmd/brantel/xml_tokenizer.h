#pragma once
// A strict streaming XML 1.0 tokenizer over a UTF-8 text held in memory.
//
// It checks what a token stream can check: valid UTF-8 and XML characters, names,
// quoted and unique attributes, matching and properly nested tags, only the five
// predefined entities and character references, comments, CDATA sections, processing
// instructions and an XML declaration at the very start whose encoding (if given) is
// UTF-8. Several top-level elements are accepted, as is an empty text; text other than
// white space outside every element is refused. Namespaces are not interpreted.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brantel {

struct XmlToken {
  enum class Kind { StartElement, EndElement, Text, Comment, ProcessingInstruction, Doctype };
  Kind kind = Kind::Text;
  std::string name;                                             // element name (with any prefix) or instruction target
  std::vector<std::pair<std::string, std::string>> attributes;  // values decoded
  std::string text;                                             // decoded character data (Text, CDATA included)
  bool selfClosing = false;  // a StartElement written as <a/>; its EndElement follows
};

class XmlTokenizer {
 public:
  explicit XmlTokenizer(std::string_view text);

  // Reads the next token. Gives false at the end of the input or at the first error;
  // error() is then empty or the error's text.
  bool next(XmlToken& token);
  const std::string& error() const { return _error; }
  // Byte offset of the next unread character: taken before next(), it is where the
  // following token starts (raw text between two tokens can be cut out with it).
  std::size_t position() const { return _pos; }

  // The element name without its prefix ("ds:SignatureValue" -> "SignatureValue").
  static std::string_view localName(std::string_view name);

 private:
  bool fail(const std::string& message);
  bool readMarkup(XmlToken& token);
  bool readText(XmlToken& token);
  bool readStartTag(XmlToken& token);
  bool readEndTag(XmlToken& token);
  bool readComment(XmlToken& token);
  bool readCdata(XmlToken& token);
  bool readProcessingInstruction(XmlToken& token);
  bool readDoctype(XmlToken& token);
  bool readXmlDeclaration(std::string_view content);
  bool readName(std::string& name);
  bool readReference(std::string& out);
  bool readCharacter(char32_t& c);  // decodes one UTF-8 character and checks it is an XML Char
  bool skipSpace();
  bool startsWith(std::string_view s) const;
  int lineAt(std::size_t pos) const;

  std::string_view _in;
  std::size_t _pos = 0;
  std::vector<std::string> _open;
  bool _pendingEnd = false;  // the end of a self-closing element is due
  std::string _pendingName;
  bool _seenElement = false;
  bool _failed = false;
  std::string _error;
};

}  // namespace brantel
