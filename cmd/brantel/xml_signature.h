#pragma once
// Enveloped XML signature (XML-Signature 2002, RSA-SHA1, Canonical XML 1.0) of the one
// element with an Id: infNFe, infEvento or infInut. The caller hands over the canonical
// text of that element, built by hand with the NF-e namespace declared as its first
// attribute; no general canonicaliser runs here.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certs.h"
#include "contract/base64.h"

namespace brantel {

// What signing needs of the run's certificate. The loader owns the signer.
struct SigningCertificate {
  CertificateSigner* signer = nullptr;  // the key (A1) or token (A3); its public key must be RSA
  std::vector<std::string> chainDer;    // DER certificates, the signer's own first
  bool dryRun = false;                  // the A3 dry-run certificate: nothing is signed
};

// The signing view of a loaded certificate (dry-run as `isA3DryRunCert` says).
SigningCertificate signingCertificate(const LoadedCertificate& certificate);

// The Signature element placed after the signed element, or "" for the dry-run
// certificate. Throws BuildError("a chave privada do A1 não é RSA"), the key's own
// failure text, or BuildError("certificado final não encontrado no A1").
std::string signNFeInf(std::string_view id, std::string_view canonicalText, const SigningCertificate& certificate);

// Canonical XML 1.0 form of element content written through `esc`: the character
// references of TAB and LF become the characters themselves (as canonicalisation writes
// them in text); CR stays "&#xD;". Attribute values must not pass through here.
std::string canonicalContent(std::string_view escapedContent);

// The SignedInfo text that is hashed and signed, with its namespace declaration.
std::string signedInfoText(std::string_view id, std::string_view digestValue);

// True when the SignatureValue of `signatureElement` (or, without one, a fresh signature)
// verifies as RSA PKCS#1 v1.5 SHA-1 over `signedInfo` under the certificate's key.
bool verifyGeneratedSignature(std::string_view signedInfo, std::optional<std::string_view> signatureElement,
                              const SigningCertificate& certificate);

// RSA PKCS#1 v1.5 signature of a SHA-1 digest through the certificate's signer. Throws
// BuildError with the signer's failure text.
std::string signSha1Digest(const SigningCertificate& certificate, std::string_view sha1Digest);

// SHA-1 of the bytes, standard base64 with padding (28 characters).
std::string digestBase64(std::string_view bytes);
// SHA-1 of the bytes, raw (20 bytes).
std::string sha1(std::string_view bytes);
// SHA-256 of the bytes, 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);
// Standard base64 (contract/base64.h).
using velmora::contract::base64Decode;
using velmora::contract::base64Encode;

}  // namespace brantel
