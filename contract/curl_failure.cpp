/*
 * Turns a libcurl failure into a Portuguese sentence for the operator, plus a coarse fault class.
 * curlFailure switches on the CURLcode. For TLS codes it reads OpenSSL's verification result from
 * the easy handle and lets certificateFault name the certificate problem, with generic text as the
 * fallback. curlDetail trims libcurl's own text for the parentheses, and urlHost takes just the
 * host so the peer can be named without its path or query.
 */
#include "contract/curl_failure.h"

#include <openssl/x509_vfy.h>

namespace velmora::contract {

namespace {

// " (detail)" or nothing.
std::string withDetail(const std::string& detail) { return detail.empty() ? std::string() : " (" + detail + ")"; }

}  // namespace

std::string urlHost(const std::string& url) {
  std::string host;
  // When curl_url cannot allocate a handle, host stays empty, the same result as an unreadable
  // URL.
  if (CURLU* u = curl_url()) {
    char* part = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
      host = part;
    }
    // curl_free accepts null, so it runs whether or not the host was obtained. The handle is
    // released on every path once created.
    curl_free(part);
    curl_url_cleanup(u);
  }
  return host;
}

// Only verification results an operator can act on get a phrase. Codes with the same remedy share
// one: a self-signed certificate at depth zero or in the chain, and an issuer that cannot be found
// or verified.
std::string certificateFault(long verifyResult) {
  switch (verifyResult) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "certificado autoassinado";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "certificado vencido";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "certificado ainda não válido (confira a data e a hora deste computador)";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "certificado de autoridade não reconhecida";
    case X509_V_ERR_CERT_REVOKED:
      return "certificado revogado";
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return "certificado emitido para outro nome";
    default:
      return "";
  }
}

std::string curlDetail(CURLcode code, const char* errorBuffer) {
  // A non-empty error buffer takes precedence over the code's generic text.
  std::string detail = errorBuffer != nullptr && errorBuffer[0] != '\0' ? std::string(errorBuffer)
                                                                         : std::string(curl_easy_strerror(code));
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '.')) detail.pop_back();
  return detail;
}

CurlFailure curlFailure(CURL* easy, CURLcode code, const std::string& where, const std::string& detail,
                        bool connected) {
  using F = CurlFault;
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {F::Address, "Endereço inválido: use http:// ou https://."};
    case CURLE_COULDNT_RESOLVE_HOST:
      return {F::Connect, "Não foi possível conectar a " + where +
                              ": o nome do servidor não foi encontrado. Verifique o endereço e a internet."};
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {F::Connect, "Não foi possível conectar a " + where + ": o nome do servidor proxy não foi encontrado."};
    case CURLE_COULDNT_CONNECT:
      return {F::Connect,
              "Não foi possível conectar a " + where + ": a conexão foi recusada ou o servidor está fora de alcance."};
    case CURLE_OPERATION_TIMEDOUT:
      // The same code gives two faults: after the connection stood it is the exchange's time-out
      // (Transfer), before that it is failing to reach the peer (Connect).
      if (connected) return {F::Transfer, "Tempo esgotado na comunicação com " + where + "."};
      return {F::Connect, "Tempo esgotado ao conectar a " + where + "."};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: {
      // Starting at X509_V_OK means that when no result is read, certificateFault returns "" and
      // the generic phrase below is used.
      long verify = X509_V_OK;
      curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
      std::string fault = certificateFault(verify);
      if (fault.empty())
        fault = code == CURLE_PEER_FAILED_VERIFICATION ? "o certificado do servidor não é confiável"
                                                        : "falha na negociação TLS";
      return {F::Tls, "Conexão segura com " + where + " recusada: " + fault + withDetail(detail) + "."};
    }
    case CURLE_GOT_NOTHING:
      return {F::Transfer, "O servidor " + where + " encerrou a conexão sem responder."};
    case CURLE_PARTIAL_FILE:
      return {F::Transfer, "A resposta de " + where + " chegou incompleta: a conexão foi encerrada antes do fim."};
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return {F::Transfer, "A conexão com " + where + " caiu durante a comunicação."};
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      // Replies that break the protocol get libcurl's detail appended, since the sentence alone
      // does not say what was wrong.
      return {F::Transfer, "O servidor " + where + " respondeu fora do protocolo HTTP" + withDetail(detail) + "."};
    case CURLE_OUT_OF_MEMORY:
      return {F::Transfer, "Memória insuficiente para a comunicação com " + where + "."};
    default:
      // Any code not listed above becomes a Transfer fault, with libcurl's detail in parentheses
      // when one is given.
      return {F::Transfer, "Falha na comunicação com " + where + withDetail(detail) + "."};
  }
}

}  // namespace velmora::contract
