#pragma once
// The operations with the tax authority built on the SOAP client (fiscal_soap.h):
// authorisation of one signed document with receipt polling, consultation by access
// key, the cancellation event and number voiding. Each fills a FiscalOperationResponse
// as far as it got and gives an error when it did not complete.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "certs.h"
#include "fiscal_soap.h"

namespace brantel {

struct FiscalOperation {
  FiscalOperationResponse response;
  std::string error;
  std::string technical;  // libcurl's own text of the failed exchange (SoapExchange)
  bool ok() const { return error.empty(); }
};

// The wait before the first receipt poll and after each "105" (tests may shorten it).
std::chrono::milliseconds& receiptPollInterval();
// Most receipt polls of one transmission.
inline constexpr int kMaxReceiptPolls = 3;

// Batch number: milliseconds since 1970 modulo 999,999,999,999,999.
std::string batchNumber(std::int64_t unixMillis);
// The event time at the fixed offset -03:00, to the whole second.
std::string eventTimeText(std::time_t unixSeconds);

FiscalOperation transmitNFe(const std::string& uf, const std::string& ambiente, const std::string& signedDocument,
                            const LoadedCertificate& certificate);
// A consultation. With the signed document of the key, an authorised answer whose
// protocol carries that key and the document's digest also gives the protocolled
// document (`xml_protocolado`); any other protocol is never joined to it.
FiscalOperation consultNFe(const std::string& uf, const std::string& ambiente, const std::string& accessKey,
                           const LoadedCertificate& certificate, const std::string& signedDocument = "");

// The protocolled document: the XML declaration, nfeProc (NF-e namespace, versao 4.00),
// the signed document without its declaration, and the protocol element.
std::string protocolledDocument(std::string_view signedDocument, std::string_view protNFe);
// The DigestValue of the document's signature, trimmed; "" when there is none.
std::string signedDocumentDigest(std::string_view signedDocument);

struct AuthorXML {
  std::string xml;
  std::string error;
};
// <CNPJ> of 14 digits, else <CPF> of 11 digits, else "CPF/CNPJ do autor do evento inválido".
AuthorXML eventAuthorXML(std::string_view cnpj, std::string_view cpf);

FiscalOperation cancelNFe(const std::string& uf, const std::string& ambiente, const std::string& cnpj,
                          const std::string& cpf, const LoadedCertificate& certificate, const std::string& accessKey,
                          const std::string& protocol, const std::string& justification);
FiscalOperation inutilizeNFe(const std::string& uf, const std::string& ambiente, const std::string& cnpj,
                             const std::string& model, std::int64_t year, const LoadedCertificate& certificate,
                             std::int64_t series, std::int64_t first, std::int64_t last,
                             const std::string& justification);

// The infEvento element of a cancellation event (unsigned; Id "ID110111" + key + "01").
std::string cancellationEventXML(std::string_view ufCode, std::string_view environment, std::string_view author,
                                 std::string_view accessKey, std::string_view eventTime, std::string_view protocol,
                                 std::string_view justification);
// The infInut element of a voiding request (unsigned).
std::string inutilizationXML(std::string_view ufCode, std::string_view environment, std::string_view cnpj,
                             std::string_view model, std::int64_t year, std::int64_t series, std::int64_t first,
                             std::int64_t last, std::string_view justification);
// A signed request text, or the failure (author or signature).
struct SignedRequest {
  std::string xml;
  std::string error;
};
// The envEvento of one signed cancellation event.
SignedRequest cancellationRequest(std::string_view ufCode, std::string_view environment, std::string_view cnpj,
                                  std::string_view cpf, std::string_view accessKey, std::string_view protocol,
                                  std::string_view justification, std::string_view eventTime,
                                  const LoadedCertificate& certificate);
// The signed inutNFe of a voiding.
SignedRequest inutilizationRequest(std::string_view ufCode, std::string_view environment, std::string_view cnpj,
                                   std::string_view model, std::int64_t year, std::int64_t series, std::int64_t first,
                                   std::int64_t last, std::string_view justification,
                                   const LoadedCertificate& certificate);
// The Id of a voiding request.
std::string inutilizationId(std::string_view ufCode, std::int64_t year, std::string_view cnpj, std::string_view model,
                            std::int64_t series, std::int64_t first, std::int64_t last);

}  // namespace brantel
