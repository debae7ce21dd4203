#pragma once
// The issuer's certificate for one engine run: loading an A1 PKCS#12 file (or
// handing an A3 reference to the token code), the validity check, the company's
// CNPJ in a certificate, and the trusted roots for the tax authorities' servers.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace brantel {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
struct X509StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreFree>;

enum class HashAlgorithm { SHA1, SHA256, SHA384, SHA512 };

// The OpenSSL digest of a hash algorithm.
const EVP_MD* digestOf(HashAlgorithm hash);

struct SignatureResult {
  std::string signature;  // raw signature bytes
  std::string error;      // the reason of a failure (a token's reason may be empty)
  bool failed = false;
  bool ok() const { return !failed && error.empty(); }
};

// The private key of a loaded certificate: an RSA key held in the process (A1)
// or a token that signs through its provider (A3).
class CertificateSigner {
 public:
  virtual ~CertificateSigner() = default;
  // RSA PKCS#1 v1.5 signature of an already computed digest.
  virtual SignatureResult sign(std::string_view digest, HashAlgorithm hash) = 0;
  // The public key (owned by the signer).
  virtual EVP_PKEY* publicKey() const = 0;
  // The private key when it lives in the process (A1), else null.
  virtual EVP_PKEY* privateKey() const { return nullptr; }
};

// The signer of a private key held in the process (an A1 key); takes ownership of `key`.
std::shared_ptr<CertificateSigner> makeA1Signer(EVP_PKEY* key);

struct LoadedCertificate {
  std::vector<std::string> chain;               // DER certificates, the signer's first
  std::shared_ptr<CertificateSigner> key;       // the signing object
  std::vector<std::uint16_t> signatureSchemes;  // TLS schemes; empty for A1 (any)
  X509Ptr leaf;                                 // the signer's parsed certificate
};

// A loaded certificate with its release action (called once, when the mode
// ends), or an error with a release that does nothing.
struct CertificateLoad {
  LoadedCertificate certificate;
  std::function<void()> release = [] {};
  std::string error;  // the reason of a failure (a token provider's reason may be empty)
  bool failed = false;
  bool ok() const { return !failed && error.empty(); }
};

// Largest A1 file read, in bytes.
inline constexpr std::uintmax_t kMaxA1FileSize = 4'194'304;
// Subject common name of the dry-run A3 certificate.
inline constexpr const char* kA3DryRunCommonName = "VELMORA-A3-DRYRUN";

// `reference` is "a3:" + descriptor (A3 token) or the absolute path of an A1
// file, opened with `password`. The caller clears its password right after.
CertificateLoad loadLocalCertificate(const std::string& reference, const std::string& password);
// Opens an "a3:" reference through the token provider (a3_signer.h).
CertificateLoad loadA3Certificate(const std::string& reference);

// Empty when `now` lies within the certificate's validity (both ends included),
// else "certificado ainda não é válido; início: <RFC 3339>" or "certificado
// expirado em <RFC 3339>".
std::string validateCertificateDates(const X509* certificate, std::time_t now = std::time(nullptr));

// The certificate's CNPJ (14 digits) from the ICP-Brasil SAN otherName, else
// from the subject; empty when none is found or `certificate` is null.
std::string extractCNPJ(const X509* certificate);
// The CNPJ of the SAN otherName 2.16.76.1.3.3, or empty.
std::string sanCNPJ(const X509* certificate);

// The subject's common name (the last one when there are several).
std::string subjectCommonName(const X509* certificate);
// The subject in RFC 2253 form, attributes in the order SERIALNUMBER, CN, OU,
// O, POSTALCODE, STREET, L, ST, C, then the others as OID=#hex.
std::string subjectText(const X509* certificate);
// Start and end of validity as Unix seconds.
std::int64_t validFrom(const X509* certificate);
std::int64_t validUntil(const X509* certificate);
// Unix seconds as RFC 3339 in UTC ("2026-01-02T03:04:05Z").
std::string rfc3339Utc(std::int64_t unixSeconds);

// The trusted roots for the tax authorities' servers: the system's roots plus
// the PEM file named by FISCAL_CA_BUNDLE (read on every call).
struct RootPool {
  X509StorePtr store;
  std::string error;
  bool ok() const { return error.empty(); }
};
RootPool loadServerRootPool();

// True for the dry-run A3 certificate (subject CN "VELMORA-A3-DRYRUN").
bool isA3DryRunCert(const LoadedCertificate& certificate);

}  // namespace brantel
