#pragma once
// The app's reader of fiscal XML documents (authorised NFC-e, cancellation answers):
// the whole document parsed once into a flat list of elements in document order, so
// that walking it, searching a subtree and joining its text never recurse.
//
// The reader loads no DTD and no external entity: a document that declares one is read
// with the reference left empty. Namespace prefixes are kept in the names and not
// resolved; `localName` drops them.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::xml {

struct Element {
  std::string name;       // as written, prefix included
  std::string localName;  // the part after the first ":", when it is not at the start
  std::vector<std::pair<std::string, std::string>> attributes;
  int parent = -1;                 // index of the parent element, -1 for the root
  int end = 0;                     // index after the last descendant
  int textBegin = 0, textEnd = 0;  // the text pieces inside, descendants' included
};

class Document {
 public:
  // Parses `text`. An input error "XML inválido: <fault> (linha L, coluna C)." when the
  // text is not well-formed XML, the fault in Portuguese.
  static Document parse(std::string_view text);

  // Every element in document order; [0] is the root.
  const std::vector<Element>& elements() const { return _elements; }
  const Element& at(int index) const { return _elements[static_cast<size_t>(index)]; }

  // All text below the element (text and CDATA sections), joined in document order.
  std::string textContent(int index) const;
  // The value of the attribute named `name` (as written), or none.
  std::optional<std::string> attribute(int index, std::string_view name) const;
  // The first element strictly below `index` (-1: the whole document) whose local name
  // is `localName`, in document order; -1 when none.
  int firstDescendant(int index, std::string_view localName) const;
  // The first child element of `index` whose local name is `localName`; -1 when none.
  int firstChild(int index, std::string_view localName) const;
  // The child elements of `index`, in order.
  std::vector<int> children(int index) const;
  // The element with everything inside it written back out as XML text: its name and
  // attributes as written (prefixes included), text with & < > escaped (CR as a
  // character reference), attribute values in double quotes with & < > " and TAB, LF,
  // CR escaped; an element without content as "<name/>". Comments and processing
  // instructions are not kept; CDATA sections come out as escaped text.
  std::string writeElement(int index) const;

 private:
  std::vector<Element> _elements;
  std::vector<std::string> _texts;
};

// True when a document type declaration ("<!DOCTYPE") comes before the first element,
// after the byte order mark, the XML declaration, blanks, comments and processing
// instructions. Readers of outside documents refuse those before parsing: fiscal XML
// never carries one, and the entities it declares would be expanded.
bool declaresDoctype(std::string_view text);

// The local name of a qualified name: the part after the first ":", when that is not
// its first character.
std::string localNameOf(std::string_view qualified);

}  // namespace velmora::xml
