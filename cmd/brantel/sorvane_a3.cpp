/*
 * Serves local A3 token requests: runLocalA3 reads one size-limited request from standard input,
 * checks it is valid UTF-8, decodes it and sends it to listCertificates for "list" or checkToken
 * for "info" and "test". Every step reports failure by filling the shared error string and
 * returning 1, and success by filling answer and returning 0. Writing the answer is deferred on
 * the same ModeCleanup that the handlers use to close the provider or loaded certificate, so each
 * exit path produces exactly one answer.
 */
#include "sorvane_a3.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <ctime>

#include <unistd.h>

#include "a3_signer.h"
#include "nfe_format.h"
#include "sorvane_cli.h"
#include "xml_signature.h"

namespace brantel {
namespace {

// RSA PKCS#1 v1.5 verification of a signature over `digest` under the leaf's key.
bool verifiesUnderLeaf(const X509* leaf, std::string_view digest, const EVP_MD* md, const std::string& signature) {
  // X509_get0_pubkey returns a borrowed key that is not freed here; a null key gives a null ctx,
  // so ok is false without any verify call and freeing null is harmless.
  EVP_PKEY* key = X509_get0_pubkey(leaf);
  EVP_PKEY_CTX* ctx = key == nullptr ? nullptr : EVP_PKEY_CTX_new(key, nullptr);
  const bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) > 0 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
                  EVP_PKEY_CTX_set_signature_md(ctx, md) > 0 &&
                  EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                  reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  // Clearing the queue keeps a failed check from leaving OpenSSL errors behind for later calls.
  ERR_clear_error();
  return ok;
}

std::string digestOf(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr);
  // Raw binary, not hex: 20 bytes for SHA-1 and 32 for SHA-256.
  return std::string(reinterpret_cast<const char*>(out), length);
}

// `list`: the provider's entries, each with the CNPJ of its certificate added (when the
// certificate reads) and the certificate itself taken out.
int listCertificates(const LocalA3Request& request, Json& answer, std::string& error, ModeCleanup& cleanup) {
  A3Start started = startA3(request.architecture);
  if (!started.ok()) {
    error = started.error;
    return 1;
  }
  std::shared_ptr<A3Signer> provider = started.signer;
  // Closing is deferred so every return below, including failures, closes the provider.
  cleanup.defer([provider] { provider->close(); });
  A3Exchange listed =
      provider->exchange(Json{{"action", "list"}, {"module", request.module}, {"provider", request.provider}});
  if (!listed.ok) {
    error = listed.error;
    return 1;
  }
  // A reply whose certificates value is not an array is passed to the answer unchanged.
  Json certificates = std::move(listed.reply.certificates);
  if (certificates.is_array()) {
    for (Json& entry : certificates) {
      if (!entry.is_object()) continue;
      auto raw = entry.find("certificate");
      if (raw == entry.end()) continue;
      if (raw->is_string()) {
        // A string that fails base64 decoding gives a null der; the condition below then stops at
        // the null certificate before touching der.
        std::optional<std::string> der = base64Decode(raw->get_ref<const std::string&>());
        const auto* p = der ? reinterpret_cast<const unsigned char*>(der->data()) : nullptr;
        X509Ptr certificate(der ? d2i_X509(nullptr, &p, static_cast<long>(der->size())) : nullptr);
        ERR_clear_error();
        // d2i_X509 advances p, so requiring p to reach the end rejects DER with trailing bytes;
        // only a fully parsed certificate adds "cnpj".
        if (certificate && p == reinterpret_cast<const unsigned char*>(der->data()) + der->size())
          entry["cnpj"] = extractCNPJ(certificate.get());
      }
      // The certificate is removed even when it was not a string or did not parse; entries without
      // it are left as they are.
      entry.erase("certificate");
    }
  }
  answer["certificates"] = std::move(certificates);
  answer["ok"] = true;
  return 0;
}

// `info` and `test`: the selected token certificate, compared with the company's CNPJ;
// `test` also has the token sign a SHA-1 and a SHA-256 challenge.
int checkToken(const LocalA3Request& request, bool test, Json& answer, std::string& error, ModeCleanup& cleanup) {
  // The path must start with "a3:": "a3" fails the length check, while "a3:" alone gets through to
  // loading.
  if (request.path.size() <= 2 || request.path.compare(0, 3, "a3:") != 0) {
    error = "Selecione um certificado A3.";
    return 1;
  }
  std::string noPassword;
  CertificateLoad load = loadModeCertificate(request.path, noPassword, cleanup);
  if (!load.ok()) {
    error = load.error;
    return 1;
  }
  const X509* leaf = load.certificate.leaf.get();
  const std::string cnpj = extractCNPJ(leaf);
  // An empty company CNPJ skips the comparison.
  if (!request.cnpj.empty() && cnpj != request.cnpj) {
    error = "CNPJ do certificado diferente da empresa selecionada.";
    return 1;
  }
  if (test) {
    // A fresh random challenge is hashed with each algorithm, signed by the token and checked
    // against the leaf's public key, so a token whose key does not match the leaf fails; the first
    // failure ends the test.
    unsigned char challenge[32];
    if (RAND_bytes(challenge, sizeof challenge) != 1) {
      ERR_clear_error();
      error = "Não foi possível criar desafio local.";
      return 1;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(challenge), sizeof challenge);
    const std::pair<HashAlgorithm, const EVP_MD*> hashes[] = {{HashAlgorithm::SHA1, EVP_sha1()},
                                                              {HashAlgorithm::SHA256, EVP_sha256()}};
    for (const auto& [hash, md] : hashes) {
      const std::string digest = digestOf(md, bytes);
      SignatureResult signed_ = load.certificate.key->sign(digest, hash);
      if (!signed_.ok()) {
        error = signed_.error;
        return 1;
      }
      if (!verifiesUnderLeaf(leaf, digest, md, signed_.signature)) {
        error = "Assinatura local inválida.";
        return 1;
      }
    }
    answer["signature_test"] = true;
  }
  const std::int64_t from = validFrom(leaf);
  const std::int64_t until = validUntil(leaf);
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  answer["subject"] = subjectCommonName(leaf);
  answer["cnpj"] = cnpj;
  answer["valid_from"] = rfc3339Utc(from);
  answer["valid_until"] = rfc3339Utc(until);
  // A certificate that is not yet valid is also reported as expired.
  answer["expired"] = now < from || now > until;
  answer["ok"] = true;
  return 0;
}

}  // namespace

// The answer `localA3Response` is a free object, written with its keys in
// ascending order on every way out; one that cannot be encoded leaves standard
// output empty. A provider started here ends before the answer is written.
int runLocalA3() {
  // Success paths set ok to true; every other exit leaves false.
  Json answer = {{"ok", false}};
  std::string error;
  bool failed = false;
  ModeCleanup cleanup;
  cleanup.defer([&] {
    // failed is set only after runGuarded returns, so the error is added only when the status was
    // nonzero.
    if (failed) answer["error"] = error;
    writeAnswer(answer, {}, KeyOrder::Ascending);
  });
  int status = runGuarded(error, [&] {
    // An input over kA3RequestLimit is refused before any decoding.
    RequestInput input = readRequest(STDIN_FILENO, kA3RequestLimit);
    if (!input.ok) {
      error = "Solicitação A3 excede o limite.";
      return 1;
    }
    if (!text::isValidUtf8(input.bytes)) {
      error = "Solicitação A3 com texto inválido (UTF-8).";
      return 1;
    }
    LocalA3Request request;
    if (!decodeRequest(input.bytes, request)) {
      error = "Solicitação A3 inválida.";
      return 1;
    }
    // Only "list", "info" and "test" are accepted; "list" needs no certificate path.
    if (request.action == "list") return listCertificates(request, answer, error, cleanup);
    if (request.action != "info" && request.action != "test") {
      error = "Operação A3 inválida.";
      return 1;
    }
    return checkToken(request, request.action == "test", answer, error, cleanup);
  });
  failed = status != 0;
  return status;
}

}  // namespace brantel
