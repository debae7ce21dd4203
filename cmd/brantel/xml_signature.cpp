/*
 * Builds the enveloped XML-DSig Signature element for one Id-bearing element, and checks such
 * signatures. The caller's canonical text is hashed with SHA-1, and its base64 digest goes into a
 * fixed SignedInfo text. The SHA-1 of that SignedInfo is then signed through the certificate's
 * signer with RSA PKCS#1 v1.5. The signed SignedInfo declares its own namespace; that declaration
 * is removed when the text is placed inside Signature, which declares the same default namespace.
 * Verification recomputes the SHA-1 of a SignedInfo and checks a signature against the signer's
 * public key through OpenSSL's EVP interface.
 */
#include "xml_signature.h"

#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include "nfe_format.h"
#include "xml_tokenizer.h"

namespace brantel {
namespace {

// Algorithm URIs written into SignedInfo; they must name what the code below computes: SHA-1 of
// the canonical text, and RSA over the SHA-1 of SignedInfo.
constexpr std::string_view kDsigNamespace = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr std::string_view kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
constexpr std::string_view kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr std::string_view kSha1 = "http://www.w3.org/2000/09/xmldsig#sha1";

using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// The signer offers Sign and Public, and its public key is RSA.
bool signsRsa(const SigningCertificate& certificate) {
  if (certificate.signer == nullptr) return false;
  // A signer that reports no public key counts as not RSA, so callers give it the same non-RSA
  // error.
  const EVP_PKEY* key = certificate.signer->publicKey();
  return key != nullptr && EVP_PKEY_is_a(key, "RSA") == 1;
}

// Sets the context up for PKCS#1 v1.5 over a SHA-1 digest.
bool setPkcs1Sha1(EVP_PKEY_CTX* ctx) {
  // Both settings must succeed. With the digest type set, EVP_PKEY_verify takes the bare 20-byte
  // SHA-1 and checks the PKCS#1 DigestInfo built around it.
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 && EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) > 0;
}

// The text of the first SignatureValue element (any prefix), if the element is well-formed.
std::optional<std::string> signatureValueOf(std::string_view element) {
  XmlTokenizer tokenizer(element);
  XmlToken token;
  std::optional<std::string> value;
  int inside = 0;
  // Text may arrive as several tokens, for example on both sides of a comment or CDATA section, so
  // the pieces are joined; only the first SignatureValue is captured.
  while (tokenizer.next(token)) {
    bool named = XmlTokenizer::localName(token.name) == "SignatureValue";
    if (token.kind == XmlToken::Kind::StartElement && named && !value) {
      inside = 1;
      value.emplace();
    } else if (token.kind == XmlToken::Kind::EndElement && named && inside) {
      inside = 0;
    } else if (token.kind == XmlToken::Kind::Text && inside) {
      *value += token.text;
    }
  }
  // Any syntax error discards a value already read, including a truncated element whose tags are
  // still open at the end. With no SignatureValue at all, the result is an empty optional.
  if (!tokenizer.error().empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string sha1(std::string_view bytes) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
  // Returns the raw 20 digest bytes, not text; the signing and verifying code hashes and signs
  // these bytes directly.
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::string digestBase64(std::string_view bytes) { return base64Encode(sha1(bytes)); }

std::string sha256Hex(std::string_view bytes) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned char b : out) {
    // High nibble first, so byte 0xBA becomes "ba".
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  return text;
}

std::string canonicalContent(std::string_view escapedContent) {
  std::string out;
  out.reserve(escapedContent.size());
  for (std::size_t i = 0; i < escapedContent.size(); ++i) {
    std::string_view rest = escapedContent.substr(i);
    // Each recognised reference is five characters: i moves 4 here and 1 more in the loop, so
    // "a&#x9;b" yields a, TAB, b. Only these exact spellings are turned; "&#xD;" and every other
    // reference are copied unchanged.
    if (rest.starts_with("&#x9;")) {
      out += '\t';
      i += 4;
    } else if (rest.starts_with("&#xA;")) {
      out += '\n';
      i += 4;
    } else {
      out += escapedContent[i];
    }
  }
  return out;
}

// The string is hashed byte for byte, so it must equal the Canonical XML 1.0 form of this
// SignedInfo. That means attributes in this order, double quotes, no whitespace between tags, and
// explicit end tags for empty elements.
std::string signedInfoText(std::string_view id, std::string_view digestValue) {
  std::string s;
  s += "<SignedInfo xmlns=\"";
  s += kDsigNamespace;
  s += "\"><CanonicalizationMethod Algorithm=\"";
  s += kC14N;
  s += "\"></CanonicalizationMethod><SignatureMethod Algorithm=\"";
  s += kRsaSha1;
  s += "\"></SignatureMethod><Reference URI=\"#";
  s += id;
  s += "\"><Transforms><Transform Algorithm=\"";
  s += kEnveloped;
  s += "\"></Transform><Transform Algorithm=\"";
  s += kC14N;
  s += "\"></Transform></Transforms><DigestMethod Algorithm=\"";
  s += kSha1;
  s += "\"></DigestMethod><DigestValue>";
  s += digestValue;
  s += "</DigestValue></Reference></SignedInfo>";
  return s;
}

SigningCertificate signingCertificate(const LoadedCertificate& certificate) {
  // The signer pointer is borrowed from the loaded key, so the LoadedCertificate must outlive the
  // result.
  return {certificate.key.get(), certificate.chain, isA3DryRunCert(certificate)};
}

std::string signSha1Digest(const SigningCertificate& certificate, std::string_view sha1Digest) {
  if (certificate.signer == nullptr) throw BuildError("a chave privada do A1 não é RSA");
  SignatureResult result = certificate.signer->sign(sha1Digest, HashAlgorithm::SHA1);
  if (!result.ok()) throw BuildError(result.error);
  return std::move(result.signature);
}

std::string signNFeInf(std::string_view id, std::string_view canonicalText, const SigningCertificate& certificate) {
  // The dry-run certificate returns before any key or chain check, so it needs neither.
  if (certificate.dryRun) return {};
  if (!signsRsa(certificate)) throw BuildError("a chave privada do A1 não é RSA");
  std::string signedInfo = signedInfoText(id, digestBase64(canonicalText));
  std::string signature = signSha1Digest(certificate, sha1(signedInfo));
  // The front of the chain is embedded in KeyInfo below, so an empty chain is refused.
  if (certificate.chainDer.empty()) throw BuildError("certificado final não encontrado no A1");

  // The emitted SignedInfo inherits the namespace from Signature.
  std::string declaration = " xmlns=\"" + std::string(kDsigNamespace) + "\"";
  // A verifier that canonicalises the embedded SignedInfo writes the inherited declaration back
  // onto it, giving again the bytes that were signed.
  signedInfo.erase(signedInfo.find(declaration), declaration.size());

  std::string element;
  element += "<Signature xmlns=\"";
  element += kDsigNamespace;
  element += "\">";
  element += signedInfo;
  element += "<SignatureValue>" + esc(base64Encode(signature)) + "</SignatureValue>";
  element += "<KeyInfo><X509Data><X509Certificate>" + esc(base64Encode(certificate.chainDer.front())) +
             "</X509Certificate></X509Data></KeyInfo></Signature>";
  return element;
}

bool verifyGeneratedSignature(std::string_view signedInfo, std::optional<std::string_view> signatureElement,
                              const SigningCertificate& certificate) {
  if (!signsRsa(certificate)) return false;
  // With an element, its SignatureValue is base64-decoded and checked. Without one, the signer
  // signs afresh, which tests that the signer and the public key it reports belong together. Every
  // failure gives false; nothing is thrown.
  std::string digest = sha1(signedInfo);
  std::string signature;
  if (signatureElement) {
    std::optional<std::string> value = signatureValueOf(*signatureElement);
    if (!value) return false;
    std::optional<std::string> decoded = base64Decode(*value);
    if (!decoded) return false;
    signature = std::move(*decoded);
  } else {
    try {
      signature = signSha1Digest(certificate, digest);
    } catch (const BuildError&) {
      return false;
    }
  }
  PkeyCtx ctx(EVP_PKEY_CTX_new(certificate.signer->publicKey(), nullptr), EVP_PKEY_CTX_free);
  bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) > 0 && setPkcs1Sha1(ctx.get()) &&
            EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
  // Failed OpenSSL calls leave entries in the thread's error queue; clearing them keeps later,
  // unrelated OpenSSL calls from reporting them.
  ERR_clear_error();
  return ok;
}

}  // namespace brantel
