// The strict tokenizer on every prefix of a signed NFC-e: a cut document gives its
// error (the tokens before it are those of the whole document), never a crash or a
// document taken as complete.
#include "xml_tokenizer.h"

#include <gtest/gtest.h>

#include "nfe_prepare.h"
#include "nfe_validation.h"
#include "prepare_fixture.h"

namespace brantel {
namespace {

struct Reading {
  std::vector<XmlToken> tokens;
  std::string error;
};

Reading tokenize(std::string_view text) {
  Reading r;
  XmlTokenizer tokenizer(text);
  for (XmlToken token; tokenizer.next(token);) r.tokens.push_back(token);
  r.error = tokenizer.error();
  return r;
}

bool sameToken(const XmlToken& a, const XmlToken& b) {
  return a.kind == b.kind && a.name == b.name && a.attributes == b.attributes && a.text == b.text &&
         a.selfClosing == b.selfClosing;
}

// A signed NFC-e as the preparation pipeline writes it (signature, QR code supplement).
const std::string& signedNFCe() {
  static const std::string xml = [] {
    CertificateLoad load = loadLocalCertificate(fixtures::certPath("a1-legacy.pfx"), fixtures::certPassword());
    EXPECT_TRUE(load.ok()) << load.error;
    PreparedNFe prepared = buildPreparedNFe(fixtures::sampleNFCe(), load.certificate);
    EXPECT_TRUE(prepared.answer.ok) << prepared.error;
    return prepared.answer.xml_assinado;
  }();
  return xml;
}

TEST(XmlTokenizer, EveryPrefixOfASignedDocumentGivesItsError) {
  const std::string& xml = signedNFCe();
  ASSERT_GT(xml.size(), 2000u);
  ASSERT_NE(xml.find("<Signature"), std::string::npos);
  ASSERT_NE(xml.find("<qrCode>"), std::string::npos);
  const Reading whole = tokenize(xml);
  ASSERT_EQ(whole.error, "");
  ASSERT_GT(whole.tokens.size(), 50u);

  // Only the empty text, the declaration with any blanks after it, and the document up to
  // and past its last element are complete.
  const std::size_t declarationEnd = xml.rfind("<?xml", 0) == 0 ? xml.find("?>") + 2 : 0;
  const std::size_t rootStart = xml.find('<', declarationEnd);
  const std::size_t rootEnd = xml.find_last_not_of(" \t\r\n") + 1;
  for (std::size_t n = 0; n < xml.size(); ++n) {
    const std::string_view prefix(xml.data(), n);
    const Reading cut = tokenize(prefix);
    const bool complete = n == 0 || (declarationEnd > 0 && n >= declarationEnd && n <= rootStart) || n >= rootEnd;
    if (complete) {
      EXPECT_EQ(cut.error, "") << "prefix of " << n << " bytes";
    } else {
      EXPECT_NE(cut.error, "") << "prefix of " << n << " bytes read as complete";
    }
    // The tokens read are the whole document's, but for a text cut at its end.
    ASSERT_LE(cut.tokens.size(), whole.tokens.size()) << n;
    for (std::size_t i = 0; i < cut.tokens.size(); ++i) {
      const XmlToken& t = cut.tokens[i];
      if (i + 1 == cut.tokens.size() && t.kind == XmlToken::Kind::Text) {
        EXPECT_EQ(whole.tokens[i].kind, XmlToken::Kind::Text) << n;
        EXPECT_EQ(whole.tokens[i].text.rfind(t.text, 0), 0u) << "prefix of " << n << " bytes, token " << i;
      } else {
        EXPECT_TRUE(sameToken(t, whole.tokens[i])) << "prefix of " << n << " bytes, token " << i;
      }
    }
    // The checks built on the tokenizer take the cut document too.
    const auto wellFormed = validateXMLWellFormed(prefix);
    EXPECT_EQ(wellFormed.empty(), complete) << n;
    if (!complete) {
      EXPECT_FALSE(validateNFeStructure(prefix).empty()) << n;
    }
    if (HasFailure()) break;  // one report, not thousands
  }
}

}  // namespace
}  // namespace brantel
