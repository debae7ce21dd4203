/*
 * Tests of the XML reader's behaviour as callers see it. They cover the Portuguese messages and
 * line/column positions for malformed input, and writing an element with its subtree back out and
 * reading the result again. They also cover spotting a document type declaration before the root,
 * and reading UTF-8 text whatever encoding the XML declaration names.
 */
#include "app/common/xml_reader.h"

#include <gtest/gtest.h>

#include "testkit/app_error_testing.h"

namespace velmora::xml {
namespace {

TEST(XmlReader, MalformedDocumentsAreToldInPortuguese) {
  // The column is where reading stopped: the empty text stops at column 0, "<a><b></b>" runs out
  // after all 10 characters, and the repeated attribute is reported at the end of the tag, column
  // 16.
  const std::pair<std::string, std::string> cases[] = {
      {"", "XML inválido: documento incompleto (linha 1, coluna 0)."},
      {"<a><b></b>", "XML inválido: documento incompleto (linha 1, coluna 10)."},
      {"texto", "XML inválido: elemento de abertura esperado (linha 1, coluna 1)."},
      {"<a></b>", "XML inválido: elemento fechado com outro nome (linha 1, coluna 7)."},
      {"<a/><b/>", "XML inválido: conteúdo após o fim do documento (linha 1, coluna 8)."},
      {"<a x=\"1\" x=\"2\"/>", "XML inválido: atributo repetido (linha 1, coluna 16)."},
      {"<a>&nada;</a>", "XML inválido: entidade não declarada (linha 1, coluna 9)."},
  };
  // Each failing case prints its input text next to the mismatch.
  for (const auto& [text, message] : cases) EXPECT_EQ(testkit::failure([&] { Document::parse(text); }), message) << text;
}

TEST(XmlReader, WritesAnElementBackOutWithItsSubtree) {
  // The input mixes a prefix, an attribute with entities and a character reference, CDATA, a
  // comment and mixed text. The expected output shows each writing rule: the comment is dropped,
  // the CDATA comes out escaped, and the LF inside the attribute stays the reference &#10;.
  const std::string text =
      "<?xml version=\"1.0\"?><n:NFe xmlns:n=\"x\"><n:det nItem=\"1\" obs=\"a&amp;b &quot;c&quot;&#10;\">\n"
      "  <n:prod><n:xProd>P&amp;D &lt;1&gt;</n:xProd><n:cEAN/><![CDATA[<raw>]]></n:prod>\n"
      "  <!-- comment --><n:imposto>texto<n:ICMS><n:vICMS>1.00</n:vICMS></n:ICMS>fim</n:imposto>\n"
      "</n:det><n:total/></n:NFe>";
  const Document doc = Document::parse(text);
  const int det = doc.firstDescendant(-1, "det");
  const std::string written = doc.writeElement(det);
  EXPECT_EQ(written,
            "<n:det nItem=\"1\" obs=\"a&amp;b &quot;c&quot;&#10;\">\n"
            "  <n:prod><n:xProd>P&amp;D &lt;1&gt;</n:xProd><n:cEAN/>&lt;raw&gt;</n:prod>\n"
            "  <n:imposto>texto<n:ICMS><n:vICMS>1.00</n:vICMS></n:ICMS>fim</n:imposto>\n"
            "</n:det>");
  // What is written reads back the same.
  const Document again = Document::parse(written);
  // Writing the reparsed root gives the same text again, so the written form is stable under a
  // second round trip.
  EXPECT_EQ(again.writeElement(0), written);
  EXPECT_EQ(again.textContent(again.firstDescendant(-1, "xProd")), "P&D <1>");
  EXPECT_EQ(again.attribute(0, "obs"), "a&b \"c\"\n");
  // An element with no content comes out in the short form even though it sits among siblings that
  // have content.
  EXPECT_EQ(doc.writeElement(doc.firstDescendant(-1, "total")), "<n:total/>");
  // rfind with position 0 checks only that the root's output starts with this prefix.
  EXPECT_EQ(doc.writeElement(0).rfind("<n:NFe xmlns:n=\"x\"><n:det nItem=", 0), 0u);
}

TEST(XmlReader, TellsADocumentTypeDeclarationBeforeTheRoot) {
  // A declaration still counts after a BOM, the XML declaration, a comment, a processing
  // instruction and blanks. It does not count when it appears as escaped text, inside CDATA,
  // inside a comment, or in an empty text.
  const std::pair<std::string, bool> cases[] = {
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", true},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c --><?pi x?>\n  <!DOCTYPE a><a/>", true},
      {"<?xml version=\"1.0\"?><a>&lt;!DOCTYPE a&gt;</a>", false},
      {"<a><![CDATA[<!DOCTYPE a>]]></a>", false},
      {"<!-- <!DOCTYPE a> --><a/>", false},
      {"<a/>", false},
      {"", false},
  };
  for (const auto& [text, declares] : cases) EXPECT_EQ(declaresDoctype(text), declares) << text;
}

}  // namespace
}  // namespace velmora::xml

namespace velmora::xml {
namespace {

// The same UTF-8 bytes are read the same way under an ISO-8859-1 or windows-1252 declaration,
// under a UTF-8 declaration after a BOM, and with no declaration at all.
TEST(XmlReader, ReadsUtf8TextWhateverEncodingItsDeclarationNames) {
  for (const std::string& head : {std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"),
                                  std::string("<?xml version=\"1.0\" encoding=\"windows-1252\"?>"),
                                  std::string("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), std::string()}) {
    const Document doc = Document::parse(head + "<a v=\"Ação\">Café</a>");
    EXPECT_EQ(doc.textContent(0), "Café") << head;
    EXPECT_EQ(doc.attribute(0, "v"), "Ação") << head;
  }
  // Bytes that are no UTF-8 are still the reader's to refuse.
  EXPECT_EQ(testkit::failure([] { Document::parse("<a>Caf\xE9</a>"); }).rfind("XML inválido: ", 0), 0u);
}

}  // namespace
}  // namespace velmora::xml
