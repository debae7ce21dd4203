#pragma once
// The status query of the NF-e status service (consStatServ 4.00): its SOAP 1.2 and
// SOAP 1.1 requests, one exchange over mutual TLS with the status service's own limits,
// and the reading of the answer (the first value of each name wins).
#include <cstdint>
#include <string>
#include <string_view>

#include "certs.h"
#include "engine_contract.h"

namespace brantel {

// The result of one status exchange. Texts are left out of JSON when empty.
struct StatusServiceResponse {
  bool ok = false;
  std::string uf;
  std::string cuf;
  std::string ambiente;
  std::string autorizador;
  std::string endpoint;
  std::string cstat;
  std::string xmotivo;
  std::string versao;
  std::string ver_aplic;
  std::string dh_recbto;
  std::string tmed;
  std::string xobs;
  std::int64_t http_status = 0;
  std::int64_t elapsed_ms = 0;
};
template <class V>
void describe(StatusServiceResponse& r, V& v) {
  v("ok", r.ok);
  v("uf", r.uf);
  v("cuf", r.cuf);
  v("ambiente", r.ambiente);
  v("autorizador", r.autorizador);
  v("endpoint", r.endpoint);
  v("cstat", r.cstat, kOmitEmpty);
  v("xmotivo", r.xmotivo, kOmitEmpty);
  v("versao", r.versao, kOmitEmpty);
  v("ver_aplic", r.ver_aplic, kOmitEmpty);
  v("dh_recbto", r.dh_recbto, kOmitEmpty);
  v("tmed", r.tmed, kOmitEmpty);
  v("xobs", r.xobs, kOmitEmpty);
  v("http_status", r.http_status);
  v("elapsed_ms", r.elapsed_ms);
}

// The User-Agent of the status exchanges.
inline constexpr const char* kStatusUserAgent = "Velmora-Brantel/16.9.10.16";
// Longest status answer body read, in bytes.
inline constexpr std::size_t kStatusAnswerLimit = 1'048'576;
// Most redirects followed, and only to the same host over https.
inline constexpr int kStatusMaxRedirects = 10;

// Time limits of one status exchange; an A3 key raises the three to `a3`.
struct StatusTimeouts {
  std::int64_t handshakeMs = 15'000;
  std::int64_t headerMs = 30'000;
  std::int64_t totalMs = 35'000;
  std::int64_t a3Ms = 110'000;
};
// The limits doStatusRequest uses (in-process tests may shorten them).
StatusTimeouts& statusTimeouts();

std::string statusSOAP12(std::string_view ufCode, std::string_view ambiente);
std::string statusSOAP11(std::string_view ufCode, std::string_view ambiente);

struct StatusExchange {
  StatusServiceResponse response;
  std::string error;      // no usable answer came
  std::string technical;  // libcurl's own text of a transport failure (FiscalHttpResult)
  bool ok() const { return error.empty(); }
};

// Posts a status request. A redirect is followed only to https on the same host (and
// port); a redirect elsewhere is the final answer.
StatusExchange doStatusRequest(const std::string& address, const std::string& requestText, bool soap12,
                               const LoadedCertificate& certificate);

// Reads a status answer. Never fails.
StatusServiceResponse parseStatusXML(std::string_view body);

// "https://host[:port]" of an address, lower-case host; empty when it has none.
std::string addressOrigin(std::string_view address);

}  // namespace brantel
