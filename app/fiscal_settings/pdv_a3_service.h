#pragma once
// PdvA3Service: the A3 form of the certificate reference and the engine's A3 mode.
//
// A certificate reference (fiscal_issuer_profile.certificate_path) is either the path of
// an A1 file or "a3:" followed by the JSON text of an A3 descriptor, at most 16,384
// characters in all. The descriptor comes whole from the engine's `list` answer; the app
// never composes one field by field. Keys: provider ("pkcs11", or "windows" for a
// reference brought from a Windows till, which the provider refuses here), thumbprint (40
// hexadecimal digits), architecture ("x64" or "x86"), store ("CurrentUser" or
// "LocalMachine", windows only), module (pkcs11: the absolute path of the vendor's
// PKCS#11 module, ending in ".so"), serial and id (pkcs11: not empty).
//
// The static operations check, write and show a reference; `list`, `info`, `test` and
// `call` run the engine in `--sorvane-a3` through the app's engine runner.
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class PdvEngineRunner;

class PdvA3Service {
 public:
  static constexpr std::size_t kMaxReference = 16'384;  // characters, prefix included

  explicit PdvA3Service(const PdvEngineRunner& engine) : _engine(engine) {}

  // True when the text begins with "a3:" exactly (no trimming, no change of case).
  static bool isA3(const std::optional<std::string>& reference);
  // The descriptor of an A3 reference, or an input error with the operator's message.
  static Json decode(const std::string& reference);
  // "a3:" and the descriptor's JSON text (keys in the order received), checked with
  // decode: an invalid descriptor fails with decode's message and gives no text.
  static std::string encode(const Json& descriptor);
  // The display text of a reference; never fails.
  static std::string label(const std::string& reference);

  // The certificates an A3 provider offers (the answer's `certificates`).
  std::vector<Json> list(const std::string& architecture, const std::string& module, const std::string& provider) const;
  // The certificate a reference names: subject, cnpj, valid_from, valid_until, expired.
  Json info(const std::string& reference) const;
  // As info, after a test signature with the token (`signature_test`); `cnpj` (digits)
  // must be the certificate's when not empty.
  Json test(const std::string& reference, const std::string& cnpj) const;
  // One run of the mode with `request`; the whole answer object on success.
  Json call(const Json& request) const;

 private:
  const PdvEngineRunner& _engine;
};

}  // namespace velmora
