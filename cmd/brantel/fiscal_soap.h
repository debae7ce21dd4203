#pragma once
// The SOAP client of the tax authorities' NF-e web services: one mutual-TLS exchange per
// request (fiscal_tls.h), the SOAP 1.2 envelope, the reading of every answer of those
// services into a few values, and the result record of the operations built on them
// (fiscal_operations.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certs.h"
#include "contract/nfe55_records.h"
#include "engine_contract.h"
#include "nfe_prepare.h"  // kNFeNamespace

namespace brantel {

// The User-Agent of the SOAP exchanges.
inline constexpr const char* kFiscalUserAgent = "Velmora-Brantel/16.9.2.2";
// Longest answer body read, in bytes; the rest is not read.
inline constexpr std::size_t kFiscalAnswerLimit = 4'194'304;
// The fixed answer given for the dry-run certificate, without any network use.
inline constexpr const char* kDryRunAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><retA3Job><cStat>999</cStat><xMotivo>A3_JOB_READY</xMotivo></retA3Job>";

// "<namespace>/wsdl/<service>/<operation>".
std::string soapAction(std::string_view service, std::string_view operation);

// The result of one operation with the tax authority (a contract record).
using velmora::contract::FiscalOperationResponse;

// The record the transmission, cancellation and voiding start from.
FiscalOperationResponse fiscalOperationTemplate();

// What came back from one SOAP exchange. `error` is empty on success.
struct SoapExchange {
  std::string body;
  std::int64_t httpStatus = 0;
  std::int64_t elapsedMs = 0;
  std::string error;
  std::string technical;  // libcurl's own text of a transport failure (FiscalHttpResult)
  bool ok() const { return error.empty(); }
};

// Time limits of one exchange; an A3 key raises all three to `a3`.
struct SoapTimeouts {
  std::int64_t handshakeMs = 20'000;
  std::int64_t totalMs = 50'000;
  std::int64_t a3Ms = 110'000;
};
// The limits postFiscalSOAP uses (in-process tests may shorten them).
SoapTimeouts& soapTimeouts();

// Checks the payload, wraps it in the SOAP 1.2 envelope of `service` and posts it over
// mutual TLS with the run's certificate. Redirects are not followed; a status outside
// 200-299 gives "SEFAZ retornou HTTP <status line>" with the body kept.
SoapExchange postFiscalSOAP(const std::string& address, const std::string& service, const std::string& action,
                            const std::string& payload, const LoadedCertificate& certificate);

// The SOAP 1.2 envelope of a payload for a service.
std::string fiscalSoapEnvelope(std::string_view service, std::string_view payload);

// Empty when the payload is UTF-8 without U+FFFD and a well-formed token stream.
std::optional<std::string> validateLocalFiscalEncoding(std::string_view payload);

// Deepest element nesting of an answer that is read; the authorities' answers stay
// far below it.
inline constexpr int kMaxFiscalAnswerDepth = 64;

// The values the operations read from any answer of the services.
struct FiscalAnswer {
  std::string cStat;
  std::string xMotivo;
  std::string nProt;
  std::string chNFe;
  std::string dhRecbto;  // dhRecbto or dhRegEvento
  std::string nRec;
  std::string protNFe;  // the authorisation protocol element, rebuilt
  std::string authCStat, authXMotivo, authNProt, authDhRecbto, authChNFe, authDigVal;
  bool cancelled = false;
  std::string cancelCStat, cancelXMotivo, cancelNProt, cancelDhRegEvento;
  // Not empty when the body was not read: it nests deeper than kMaxFiscalAnswerDepth.
  // Every value is then empty.
  std::string error;
};
// Reads an answer body by element local names. A body that nests too deeply gives only
// `error`; anything else gives what could be read.
FiscalAnswer parseFiscalResponse(std::string_view body);
// parseFiscalResponse of the exchange's body; an answer that cannot be read becomes the
// exchange's error when it has none.
FiscalAnswer readFiscalAnswer(SoapExchange& exchange);

// The text without a leading XML declaration, trimmed.
std::string stripXMLDeclaration(std::string_view text);
// The first entry that is not empty once trimmed, trimmed; "" when none.
std::string firstNonEmpty(const std::vector<std::string>& values);

}  // namespace brantel
