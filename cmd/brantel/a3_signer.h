#pragma once
// Signing with an A3 token through the outside provider program. The engine never
// talks to the token: it starts `velmora_a3_<architecture>` from its own folder and
// exchanges one JSON line per request with it (open, sign, list). Everything the
// provider returns is checked here: the certificate must be the selected one, hold an
// RSA key of at least 2048 bits, allow digital signatures and be within its validity;
// every chain entry must be a certifying authority; every signature is verified under
// the certificate's public key before it is handed out.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "certs.h"
#include "engine_json.h"

namespace brantel {

class A3ProviderProcess;

// The descriptor that follows "a3:" in a certificate reference. All texts.
struct A3Descriptor {
  std::string provider;      // "windows" or "pkcs11"
  std::string thumbprint;    // SHA-1 of the certificate, 40 hexadecimal digits, any case
  std::string store;         // "CurrentUser" or "LocalMachine" (windows)
  std::string architecture;  // "x64" or "x86": which provider program serves the token
  std::string module;        // absolute path of the PKCS#11 module, ending in ".so" (pkcs11)
  std::string serial;        // serial number of the token (pkcs11)
  std::string id;            // identifier of the key on the token (pkcs11)
};
template <class V>
void describe(A3Descriptor& d, V& v) {
  v("provider", d.provider);
  v("thumbprint", d.thumbprint);
  v("store", d.store, kOmitEmpty);
  v("architecture", d.architecture);
  v("module", d.module, kOmitEmpty);
  v("serial", d.serial, kOmitEmpty);
  v("id", d.id, kOmitEmpty);
}

// Longest certificate reference, "a3:" included, in bytes.
inline constexpr std::size_t kMaxA3Reference = 16'384;
// The provider's life, counted from its start.
inline constexpr std::chrono::seconds kA3ProviderDeadline{110};

// TLS signature schemes of an A3 certificate, in order of preference: RSA PKCS#1 v1.5
// with SHA-256, SHA-384, SHA-512 and SHA-1. RSA-PSS is not offered.
inline const std::vector<std::uint16_t>& a3SignatureSchemes() {
  static const std::vector<std::uint16_t> schemes = {0x0401, 0x0501, 0x0601, 0x0201};
  return schemes;
}

struct A3DescriptorParse {
  A3Descriptor descriptor;
  std::string error;  // empty when the descriptor is usable
  bool ok() const { return error.empty(); }
};
// Reads an "a3:" reference: at most 16,384 bytes, one JSON object with only the
// descriptor's keys (in any letter case), text after it not examined.
A3DescriptorParse parseA3(std::string_view reference);

// The descriptor as the engine writes it (empty store, module, serial and id left out).
Json a3DescriptorJson(const A3Descriptor& descriptor);

// One reply of the provider; every key optional.
struct A3Reply {
  bool ok = false;
  std::string error;
  Json info;                       // open: {"certificate": base64 DER}
  std::vector<std::string> chain;  // open: base64 DER of the certificates above the signer's
  Json certificates;               // list: the provider's entries (null when absent)
  std::string signature;           // sign: base64 of the signature bytes
};

struct A3Exchange {
  bool ok = false;
  A3Reply reply;
  std::string error;  // on failure; a provider's refusal brings its own text, possibly empty
};

enum class SignaturePadding { Pkcs1, Pss };

// The private key of an A3 loaded certificate: the provider process, its line
// channel and, once opened, the certificate's public key. Signing is serialised.
class A3Signer final : public CertificateSigner {
 public:
  explicit A3Signer(std::unique_ptr<A3ProviderProcess> process);
  ~A3Signer() override;

  // Writes one request line (keys in ascending order) and reads one reply line.
  A3Exchange exchange(const Json& request);

  // RSA PKCS#1 v1.5 signature of the digest, made on the token and verified here.
  SignatureResult sign(std::string_view digest, HashAlgorithm hash) override;
  // The same with a padding choice: RSA-PSS is refused.
  SignatureResult sign(std::string_view digest, HashAlgorithm hash, SignaturePadding padding);
  EVP_PKEY* publicKey() const override;

  // Keeps the opened certificate's public key (takes a reference of its own).
  void keepPublicKey(EVP_PKEY* key);
  // Ends the provider: closes its input, kills it if still running, reaps it. Once.
  void close();

  const A3ProviderProcess& process() const { return *_process; }

 private:
  std::unique_ptr<A3ProviderProcess> _process;
  EVP_PKEY* _public = nullptr;
  std::mutex _signing;
};

struct A3Start {
  std::shared_ptr<A3Signer> signer;
  std::string error;
  bool ok() const { return signer != nullptr; }
};
// Starts the provider program for `architecture` from the engine's own folder, under
// the 110-second deadline.
A3Start startA3(const std::string& architecture);
// Starts the given provider program under the given deadline (startA3's work).
A3Start startA3Program(const std::string& program, std::chrono::steady_clock::duration deadline = kA3ProviderDeadline);

// Opens the descriptor's certificate through a provider and checks it; the release
// action ends the provider. On every failure the provider has already been ended.
CertificateLoad openA3(const A3Descriptor& descriptor);
// The same with a given provider program and deadline (tests).
CertificateLoad openA3With(const A3Descriptor& descriptor, const std::string& program,
                           std::chrono::steady_clock::duration deadline = kA3ProviderDeadline);

// The engine's own folder, where the provider programs live.
std::string engineFolder();

}  // namespace brantel
