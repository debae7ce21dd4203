#pragma once
// One HTTP exchange with a tax authority over mutual TLS (libcurl over OpenSSL). Every
// exchange builds its own TLS context, presents the run's certificate as client
// certificate whenever the server asks (an A1 key in the process, or the A3 token
// signing the handshake), trusts only the given roots, and closes its connection when
// it ends. The TLS settings live on that context alone, never in the system's
// configuration.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "certs.h"

namespace brantel {

struct FiscalHttpRequest {
  std::string url;
  bool post = true;  // false: GET without body (a followed 301/302/303)
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
  const LoadedCertificate* certificate = nullptr;
  X509_STORE* roots = nullptr;   // the trusted roots (loadServerRootPool)
  bool a3Key = false;            // TLS 1.2 only, PKCS#1 signatures only
  std::int64_t handshakeMs = 0;  // TCP connection and TLS handshake
  std::int64_t headerMs = 0;     // answer headers after the request was sent; 0: no own limit
  std::int64_t totalMs = 0;      // the whole exchange
  std::size_t readLimit = 0;     // body bytes kept; the rest is not read
};

struct FiscalHttpResult {
  bool sent = false;           // the answer headers came in
  std::int64_t status = 0;     // HTTP status; 0 when no answer came
  std::string statusLine;      // "500 Internal Server Error"
  std::string location;        // the redirect target of a 3xx answer, absolute
  std::string body;            // at most readLimit bytes
  std::int64_t elapsedMs = 0;  // from just before sending to the answer headers (or the failure)
  std::string error;           // the HTTP client's text of a failure; empty when none
  // libcurl's own text of a failure it reported, for support: "falha de comunicação com
  // <address>: <libcurl's text> (libcurl <code>)"; empty otherwise.
  std::string technical;
};

// Runs one exchange. Never throws.
FiscalHttpResult fiscalHttpExchange(const FiscalHttpRequest& request);

// True when the key of the certificate lives on an A3 token (signs through its provider).
bool isA3Key(const LoadedCertificate& certificate);

}  // namespace brantel
