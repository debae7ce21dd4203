// Enveloped signature of infNFe: our own check and a standard verifier (xmlsec1).
#include "xml_signature.h"

#include <gtest/gtest.h>

#include "nfe_format.h"
#include "signing_fixture.h"

namespace brantel {
namespace {

using testing::SmallNfce;
using testing::TestSigner;
using velmora::testkit::ProcessResult;
using velmora::testkit::runProcess;
using velmora::testkit::writeFile;

// Our own check as the builder runs it: rebuild SignedInfo from the canonical text.
bool ourCheck(const SmallNfce& nfce, const std::string& signature, const SigningCertificate& cert) {
  // Rebuilds SignedInfo from the id and the digest of the current canonical text, so any change to
  // the body changes the digest and makes the check fail.
  return verifyGeneratedSignature(signedInfoText(nfce.id, digestBase64(nfce.canonical())), signature, cert);
}

// Registers Id as the id attribute of infNFe, so that URI "#id" resolves, and trusts only the
// signer's own PEM certificate.
ProcessResult xmlsecVerify(const TestSigner& signer, const std::string& document) {
  std::filesystem::path file = signer.dir() / "doc.xml";
  writeFile(file, document);
  return runProcess(testing::kXmlsec,
                    {"--verify", "--id-attr:Id", "infNFe", "--trusted-pem", signer.certPem().string(), file.string()});
}

// Returns the text between the first open and the next close after it, or "" when either is
// missing. Example: between("<a>x</a>", "<a>", "</a>") has a=0 and b=4, giving substr(3, 1) = "x".
std::string between(const std::string& text, const std::string& open, const std::string& close) {
  std::size_t a = text.find(open);
  std::size_t b = text.find(close, a);
  return a == std::string::npos || b == std::string::npos ? "" : text.substr(a + open.size(), b - a - open.size());
}

TEST(XmlSignature, SignedDocumentVerifiesHereAndWithXmlsec) {
  TestSigner signer;
  SmallNfce nfce;
  std::string signature = signNFeInf(nfce.id, nfce.canonical(), signer.certificate());
  std::string document = nfce.document(signature);

  EXPECT_TRUE(ourCheck(nfce, signature, signer.certificate()));
  ProcessResult r = xmlsecVerify(signer, document);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("OK"), std::string::npos) << r.out << r.err;

  // The emitted SignedInfo carries no namespace of its own; the signed text does.
  EXPECT_NE(signature.find("<SignedInfo><CanonicalizationMethod"), std::string::npos);
  // rfind with position 0 only matches at the start, so this tests that the element begins with
  // Signature and then an unprefixed SignedInfo.
  EXPECT_EQ(signature.rfind("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>", 0), 0u);
  EXPECT_NE(signature.find("<Reference URI=\"#" + nfce.id + "\">"), std::string::npos);
  std::string digest = between(signature, "<DigestValue>", "</DigestValue>");
  // A 20-byte SHA-1 is six full 3-byte groups plus 2 bytes, so base64 gives 7 groups of 4 = 28
  // characters with one '=' of padding.
  EXPECT_EQ(digest.size(), 28u);
  EXPECT_EQ(digest.back(), '=');
  EXPECT_EQ(digest, digestBase64(nfce.canonical()));
  EXPECT_EQ(between(signature, "<X509Certificate>", "</X509Certificate>"), base64Encode(signer.der()));
  // RSA PKCS#1 v1.5 is deterministic: the same text gives the same element.
  EXPECT_EQ(signNFeInf(nfce.id, nfce.canonical(), signer.certificate()), signature);
}

TEST(XmlSignature, TamperedDocumentFailsHereAndWithXmlsec) {
  TestSigner signer;
  SmallNfce nfce;
  std::string signature = signNFeInf(nfce.id, nfce.canonical(), signer.certificate());

  SmallNfce tampered = nfce;
  // "<vNF>10.00" is exactly 10 characters and is swapped for a same-length value; only the
  // digested content changes.
  tampered.body.replace(tampered.body.find("<vNF>10.00"), 10, "<vNF>11.00");
  EXPECT_FALSE(ourCheck(tampered, signature, signer.certificate()));
  ProcessResult r = xmlsecVerify(signer, tampered.document(signature));
  EXPECT_NE(r.exitCode, 0) << r.out << r.err;

  // A changed signature value fails too.
  std::string value = between(signature, "<SignatureValue>", "</SignatureValue>");
  std::string forged = signature;
  // Four base64 characters stand for 3 bytes, so the value stays decodable. Choosing BBBB or AAAA
  // by the first character guarantees the bytes really change.
  forged.replace(forged.find(value), 4, value[0] == 'A' ? "BBBB" : "AAAA");
  EXPECT_FALSE(ourCheck(nfce, forged, signer.certificate()));
  r = xmlsecVerify(signer, nfce.document(forged));
  EXPECT_NE(r.exitCode, 0) << r.out << r.err;

  // Another key does not verify it.
  TestSigner other;
  // A second TestSigner's certificate is used against the first signer's signature.
  EXPECT_FALSE(ourCheck(nfce, signature, other.certificate()));
}

TEST(XmlSignature, EscapedTabAndLineFeedAreDigestedInCanonicalForm) {
  TestSigner signer;
  SmallNfce nfce;
  // Adds LF, TAB and CR references; canonicalContent turns the first two into characters and keeps
  // "&#xD;".
  nfce.body += "<infAdic><infCpl>linha 1&#xA;linha 2&#x9;fim&#xD;</infCpl></infAdic>";
  SmallNfce canonical = nfce;
  canonical.body = canonicalContent(nfce.body);
  EXPECT_NE(canonical.body.find("linha 1\nlinha 2\tfim&#xD;"), std::string::npos);

  // Digesting the references as written gives a signature no standard verifier accepts.
  std::string asWritten = signNFeInf(nfce.id, nfce.canonical(), signer.certificate());
  // Digesting the references as written differs from what a verifier canonicalises, so xmlsec
  // rejects the Reference.
  EXPECT_NE(xmlsecVerify(signer, nfce.document(asWritten)).exitCode, 0);
  // The document still carries the references; only the digested text is in canonical form.
  std::string signature = signNFeInf(nfce.id, canonical.canonical(), signer.certificate());
  ProcessResult r = xmlsecVerify(signer, nfce.document(signature));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST(XmlSignature, VerificationRefusesBrokenInput) {
  TestSigner signer;
  SmallNfce nfce;
  std::string signedInfo = signedInfoText(nfce.id, digestBase64(nfce.canonical()));
  std::string signature = signNFeInf(nfce.id, nfce.canonical(), signer.certificate());
  EXPECT_TRUE(verifyGeneratedSignature(signedInfo, std::nullopt, signer.certificate()));
  // Dropping the last three characters leaves "</Signatu" unclosed; the tokenizer fails, so no
  // SignatureValue is read.
  EXPECT_FALSE(verifyGeneratedSignature(signedInfo, signature.substr(0, signature.size() - 3), signer.certificate()));
  std::string badBase64 = signature;
  // '*' is not a base64 character, so decoding fails before any RSA check.
  badBase64.insert(badBase64.find("</SignatureValue>"), "*");
  EXPECT_FALSE(verifyGeneratedSignature(signedInfo, badBase64, signer.certificate()));
  // A prefixed SignatureValue is read as well.
  std::string prefixed = "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignatureValue>" +
                         between(signature, "<SignatureValue>", "</SignatureValue>") +
                         "</ds:SignatureValue></ds:Signature>";
  // Matching is by local name, so the "ds:" prefix does not matter.
  EXPECT_TRUE(verifyGeneratedSignature(signedInfo, prefixed, signer.certificate()));
}

TEST(XmlSignature, KeyAndChainRequirements) {
  SmallNfce nfce;
  TestSigner ec("ec");
  auto message = [&](const SigningCertificate& cert) {
    try {
      signNFeInf(nfce.id, nfce.canonical(), cert);
      return std::string("no error");
    } catch (const BuildError& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(message(ec.certificate()), "a chave privada do A1 não é RSA");
  // A default certificate has no signer and gets the same message as an EC key.
  EXPECT_EQ(message(SigningCertificate{}), "a chave privada do A1 não é RSA");
  EXPECT_FALSE(verifyGeneratedSignature("<SignedInfo/>", std::nullopt, ec.certificate()));

  TestSigner signer;
  SigningCertificate noChain = signer.certificate();
  noChain.chainDer.clear();
  EXPECT_EQ(message(noChain), "certificado final não encontrado no A1");

  // Even without a chain, the dry-run flag returns "" before the chain is checked.
  SigningCertificate dryRun = noChain;
  dryRun.dryRun = true;
  EXPECT_EQ(message(dryRun), "no error");
  EXPECT_EQ(signNFeInf(nfce.id, nfce.canonical(), dryRun), "");

  // Only the signer's own certificate goes into KeyInfo.
  SigningCertificate withChain = signer.certificate();
  // The extra certificate comes after the signer's own; KeyInfo takes only the front entry.
  withChain.chainDer.push_back(ec.der());
  std::string signature = signNFeInf(nfce.id, nfce.canonical(), withChain);
  EXPECT_EQ(between(signature, "<X509Certificate>", "</X509Certificate>"), base64Encode(signer.der()));
  EXPECT_EQ(signature.find(base64Encode(ec.der())), std::string::npos);
}

// Fixed expected digests of the input "abc" for the two encodings.
TEST(XmlSignature, Digests) {
  EXPECT_EQ(digestBase64("abc"), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace brantel
