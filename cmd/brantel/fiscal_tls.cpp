// The A3 handshake key is an RSA key with its own signing method, which OpenSSL 3 still
// offers only through the older RSA interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "fiscal_tls.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "contract/curl_failure.h"
#include "contract/text.h"

namespace brantel {
namespace {

namespace text = velmora::contract::text;
using Clock = std::chrono::steady_clock;

// ---- the A3 key: an RSA key whose private operation is the token's signature ----

int signerIndex() {
  // One ex-data slot is allocated once per process; it carries the CertificateSigner on each token
  // RSA object so that tokenSign can find it.
  static const int index = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// OpenSSL calls this for PKCS#1 v1.5 signatures, with `m` as the digest and `type` as its NID; it
// returns 1 on success and 0 on failure, and any digest other than the four listed is refused.
int tokenSign(int type, const unsigned char* m, unsigned int length, unsigned char* sigret, unsigned int* siglen,
              const RSA* rsa) {
  auto* signer = static_cast<CertificateSigner*>(RSA_get_ex_data(rsa, signerIndex()));
  if (signer == nullptr) return 0;
  HashAlgorithm hash;
  switch (type) {
    case NID_sha1:
      hash = HashAlgorithm::SHA1;
      break;
    case NID_sha256:
      hash = HashAlgorithm::SHA256;
      break;
    case NID_sha384:
      hash = HashAlgorithm::SHA384;
      break;
    case NID_sha512:
      hash = HashAlgorithm::SHA512;
      break;
    default:
      return 0;
  }
  SignatureResult result = signer->sign(std::string_view(reinterpret_cast<const char*>(m), length), hash);
  // OpenSSL sizes sigret at RSA_size (256 bytes for a 2048-bit key), so a longer signature from
  // the token is refused rather than copied past the buffer.
  if (!result.ok() || result.signature.size() > static_cast<std::size_t>(RSA_size(rsa))) return 0;
  std::memcpy(sigret, result.signature.data(), result.signature.size());
  *siglen = static_cast<unsigned int>(result.signature.size());
  return 1;
}

// Raw private operations (PSS, TLS 1.3) are not possible with a token.
int refusePrivate(int, const unsigned char*, unsigned char*, RSA*, int) { return -1; }

// The method is copied from the default PKCS#1 method, so public operations still work with n and
// e; only signing and the raw private operations are replaced. It is built once and shared by
// every token key.
const RSA_METHOD* tokenMethod() {
  static RSA_METHOD* method = [] {
    RSA_METHOD* m = RSA_meth_dup(RSA_PKCS1_OpenSSL());
    RSA_meth_set1_name(m, "velmora-a3-token");
    RSA_meth_set_sign(m, tokenSign);
    RSA_meth_set_priv_enc(m, refusePrivate);
    RSA_meth_set_priv_dec(m, refusePrivate);
    return m;
  }();
  return method;
}

// A key object that signs through `signer` (owned by the caller; outlives the key).
EVP_PKEY* tokenKey(CertificateSigner* signer) {
  EVP_PKEY* pub = signer->publicKey();
  if (pub == nullptr) return nullptr;
  const RSA* publicRsa = EVP_PKEY_get0_RSA(pub);
  if (publicRsa == nullptr) return nullptr;
  RSA* rsa = RSA_new();
  if (rsa == nullptr) return nullptr;
  RSA_set_method(rsa, tokenMethod());
  // Only n and e are copied (RSA_set0_key takes ownership of the copies); the private exponent
  // stays null because the private part lives on the token.
  RSA_set0_key(rsa, BN_dup(RSA_get0_n(publicRsa)), BN_dup(RSA_get0_e(publicRsa)), nullptr);
  RSA_set_ex_data(rsa, signerIndex(), signer);
  EVP_PKEY* key = EVP_PKEY_new();
  // On success EVP_PKEY_assign_RSA owns rsa; on failure both objects are freed here, and
  // EVP_PKEY_free accepts null.
  if (key == nullptr || EVP_PKEY_assign_RSA(key, rsa) != 1) {
    EVP_PKEY_free(key);
    RSA_free(rsa);
    return nullptr;
  }
  return key;
}

// ---- the TLS context of one exchange ----

struct Exchange {
  const FiscalHttpRequest* request = nullptr;
  FiscalHttpResult* result = nullptr;
  Clock::time_point start;
  // Set by onHeader at the end of a final (2xx or later) header block; it stops the header timer
  // in onProgress and decides whether a failure clears the result.
  bool headersDone = false;
  // Set when the body reached readLimit; onBody's short return makes libcurl report
  // CURLE_WRITE_ERROR, which fiscalHttpExchange then treats as success.
  bool cut = false;
  bool headerTimedOut = false;
  // The Portuguese text from setUpContext, preferred over libcurl's own message.
  std::string tlsError;
};

int handshakeCountIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// A renegotiation the server asks for is accepted once per connection; after that
// the connection refuses further ones.
void countHandshakes(const SSL* constSsl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
  SSL* ssl = const_cast<SSL*>(constSsl);
  // The count is kept inside the pointer value, and an unset slot reads as null, that is 0: the
  // first handshake makes it 1 and the first renegotiation makes it 2, which sets the option on
  // this connection only.
  auto count = reinterpret_cast<std::intptr_t>(SSL_get_ex_data(ssl, handshakeCountIndex())) + 1;
  SSL_set_ex_data(ssl, handshakeCountIndex(), reinterpret_cast<void*>(count));
  if (count >= 2) SSL_set_options(ssl, SSL_OP_NO_RENEGOTIATION);
}

X509* parseDer(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// libcurl calls this on the context of each new connection before the handshake. Any return other
// than CURLE_OK aborts the transfer, and `fail` keeps the text and empties OpenSSL's error queue
// so no stale error leaks into later calls.
CURLcode setUpContext(CURL*, void* context, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(context);
  auto* exchange = static_cast<Exchange*>(user);
  const FiscalHttpRequest& request = *exchange->request;
  auto fail = [&](const char* what) {
    exchange->tlsError = what;
    ERR_clear_error();
    return CURLE_SSL_CERTPROBLEM;
  };

  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // A maximum of 0 lets OpenSSL use its highest version; A3 keys stop at TLS 1.2 because
  // refusePrivate cannot serve the signatures of TLS 1.3.
  SSL_CTX_set_max_proto_version(ctx, request.a3Key ? TLS1_2_VERSION : 0);
  // Older authority servers still sign with SHA-1 and some hold short RSA keys.
  SSL_CTX_set_security_level(ctx, 0);
  // Classic key exchange groups only.
  if (SSL_CTX_set1_groups_list(ctx, "X25519:P-256:P-384:P-521:X448:ffdhe2048:ffdhe3072") != 1)
    return fail("grupos TLS não aceitos");
  // The option is cleared on the context so the first renegotiation can pass; countHandshakes sets
  // it again on each connection.
  SSL_CTX_clear_options(ctx, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_info_callback(ctx, countHandshakes);

  if (request.roots != nullptr) {
    // SSL_CTX_set_cert_store takes over one reference, so it is raised first, and the caller's
    // store can serve many exchanges.
    X509_STORE_up_ref(request.roots);
    SSL_CTX_set_cert_store(ctx, request.roots);
  }

  const LoadedCertificate* certificate = request.certificate;
  // With no certificate, an empty chain or no key, no client certificate is sent, and a server
  // that requires one refuses the handshake.
  if (certificate == nullptr || certificate->chain.empty() || !certificate->key) return CURLE_OK;
  X509Ptr leaf(parseDer(certificate->chain.front()));
  if (!leaf || SSL_CTX_use_certificate(ctx, leaf.get()) != 1) return fail("certificado cliente inválido");
  for (std::size_t i = 1; i < certificate->chain.size(); ++i) {
    X509* link = parseDer(certificate->chain[i]);
    // add0 takes ownership only on success, so `link` is freed just on failure; X509_free accepts
    // null.
    if (link == nullptr || SSL_CTX_add0_chain_cert(ctx, link) != 1) {
      X509_free(link);
      return fail("cadeia do certificado cliente inválida");
    }
  }
  // A non-null in-process key means A1; null means the key lives on a token, the same test isA3Key
  // uses.
  EVP_PKEY* key = certificate->key->privateKey();
  if (key != nullptr) {
    if (SSL_CTX_use_PrivateKey(ctx, key) != 1) return fail("chave do certificado cliente inválida");
  } else {
    EVP_PKEY* token = tokenKey(certificate->key.get());
    if (token == nullptr) return fail("chave do certificado A3 não é RSA");
    // SSL_CTX_use_PrivateKey checks that the key matches the leaf and keeps its own reference, so
    // the local one is released at once.
    const int used = SSL_CTX_use_PrivateKey(ctx, token);
    EVP_PKEY_free(token);
    if (used != 1) return fail("chave do certificado A3 não confere com o certificado");
    // The token signs PKCS#1 v1.5 only.
    if (SSL_CTX_set1_client_sigalgs_list(ctx, "RSA+SHA256:RSA+SHA384:RSA+SHA512:RSA+SHA1") != 1)
      return fail("algoritmos de assinatura A3 não aceitos");
  }
  return CURLE_OK;
}

// ---- the HTTP side ----

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  std::string line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  FiscalHttpResult& result = *exchange->result;
  // "HTTP/1.1 500 Internal Server Error" gives statusLine "500 Internal Server Error" and status
  // 500.
  if (line.rfind("HTTP/", 0) == 0) {
    const std::size_t blank = line.find(' ');
    result.statusLine = blank == std::string::npos ? std::string() : text::trim(line.substr(blank + 1));
    result.status = std::atoi(result.statusLine.c_str());
  } else if (line.empty() && result.status >= 200) {
    exchange->headersDone = true;
    result.sent = true;
    result.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - exchange->start).count();
  }
  return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  std::string& body = exchange->result->body;
  // With readLimit 1,048,576, a body of 1,048,000 bytes and a chunk of 16,384, room is 576: those
  // bytes are kept, cut is set and the transfer stops. A readLimit of 0 keeps no body.
  const std::size_t room = exchange->request->readLimit > body.size() ? exchange->request->readLimit - body.size() : 0;
  if (length > room) {
    body.append(data, room);
    exchange->cut = true;
    return 0;  // stops the transfer: the rest is not read
  }
  body.append(data, length);
  return length;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::int64_t limit = exchange->request->headerMs;
  if (limit <= 0 || exchange->headersDone) return 0;
  // Time is counted from exchange.start, set just before curl_easy_perform, so it includes
  // connecting and the handshake; a non-zero return aborts the transfer.
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - exchange->start).count();
  if (waited < limit) return 0;
  exchange->headerTimedOut = true;
  return 1;
}

void initCurlOnce() {
  static std::once_flag once;
  // curl_global_init must run once before any handle and is not thread-safe, so call_once guards
  // it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool isA3Key(const LoadedCertificate& certificate) {
  return certificate.key != nullptr && certificate.key->privateKey() == nullptr;
}

FiscalHttpResult fiscalHttpExchange(const FiscalHttpRequest& request) {
  initCurlOnce();
  FiscalHttpResult result;
  Exchange exchange;
  exchange.request = &request;
  exchange.result = &result;

  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    result.error = "não foi possível iniciar o cliente HTTP";
    return result;
  }
  // libcurl writes its failure text here; the buffer must live until curl_easy_perform returns.
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  // No "Expect: 100-continue" on large bodies: the request goes out in one piece.
  headers = curl_slist_append(headers, "Expect:");
  for (const std::string& header : request.headers) headers = curl_slist_append(headers, header.c_str());

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  // No signals are used for timeouts, so the exchange can run on any thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  // Redirects are never followed here; the caller decides from result.location.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Fresh connections, no reuse and no session cache make setUpContext run for every exchange, so
  // each one applies its own certificate and limits.
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, setUpContext);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  if (request.handshakeMs > 0)
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.handshakeMs));
  if (request.totalMs > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalMs));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (request.post) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // POSTFIELDS does not copy the body, and request.body stays alive for the whole call.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  // Progress callbacks are off by default, and onProgress is what enforces headerMs.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);

  exchange.start = Clock::now();
  const CURLcode code = curl_easy_perform(curl);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - exchange.start).count();

  // A write error caused by reaching readLimit is a success with a cut body.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && exchange.cut)) {
    std::string message;
    // A header timeout also arrives as an abort from libcurl, so it is checked first to give its
    // own message.
    if (exchange.headerTimedOut) {
      message = "tempo esgotado aguardando os cabeçalhos da resposta";
    } else if (!exchange.tlsError.empty()) {
      message = exchange.tlsError;
    } else {
      // The operator reads Portuguese; libcurl's own text is kept apart for support.
      curl_off_t pretransfer = 0;
      // A pre-transfer time above zero means the connection got as far as sending, which
      // curlFailure receives as a flag.
      curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
      const std::string host = velmora::contract::urlHost(request.url);
      message = velmora::contract::curlFailure(curl, code, host.empty() ? request.url : host, "", pretransfer > 0)
                    .message;
      result.technical = "falha de comunicação com " + request.url + ": " +
                         velmora::contract::curlDetail(code, errorBuffer) + " (libcurl " +
                         std::to_string(static_cast<int>(code)) + ")";
    }
    result.error = message;
    // A failure before the final headers clears everything, so status 0 means no answer; after
    // them, for example a total timeout during the body, the status and partial body stay next to
    // the error.
    if (!exchange.headersDone) {
      result.status = 0;
      result.statusLine.clear();
      result.body.clear();
      result.elapsedMs = now;
    }
  } else if (!exchange.headersDone) {
    result.elapsedMs = now;
  }
  // CURLINFO_REDIRECT_URL yields the absolute target even when libcurl does not follow it.
  if (result.status >= 300 && result.status < 400) {
    char* location = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
      result.location = location;
  }
  curl_easy_cleanup(curl);
  // The header list is freed only after the handle, which still refers to it.
  curl_slist_free_all(headers);
  ERR_clear_error();
  return result;
}

}  // namespace brantel
