#pragma once
// --sorvane-sefaz: one NFC-e exchange with the tax authority per run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "certs.h"
#include "engine_contract.h"

namespace brantel {

// The first refusal of a request (checked before any certificate is loaded), or none.
std::optional<std::string> validateLocalSEFAZRequest(const LocalSEFAZRequest& request);

// The NFC-e status service of a state: the authoriser's label, the address and the
// state's two-digit code, or `error`.
struct NFCeStatusEndpoint {
  std::string label;
  std::string url;
  std::string ufCode;
  std::string error;
  bool ok() const { return error.empty(); }
};
// The production address for the environment word exactly "producao", else homologation.
NFCeStatusEndpoint localNFCeStatusEndpointFor(std::string_view uf, std::string_view environment);

// An https address on the official domain: no user, port, query or fragment, and a
// host that ends in "." + the official suffix with something before it.
bool allowedLocalFiscalEndpoint(std::string_view address);

// The status test of the mode: SOAP 1.2, then SOAP 1.1 when the first answer had no
// status code. `answer` gets acao, ok, uf, ambiente, autorizador, endpoint and the
// last exchange's values; an error means no answer came.
std::optional<std::string> localNFCeStatus(const std::string& uf, const std::string& environment,
                                           const LoadedCertificate& certificate, LocalSEFAZResponse& answer);

// The 44 digits of the first `<infNFe` followed by white space and Id="NFe<44 digits>",
// or nullopt when the text holds no such place.
std::optional<std::string> signedDocumentKey(std::string_view xml);

// The signed document a consultation may join to the protocol it finds (consultNFe,
// fiscal_operations.h): `signedXml` itself when it is at most 2 MB and carries
// `accessKey`, else "".
std::string joinableSignedDocument(const std::string& signedXml, const std::string& accessKey);

}  // namespace brantel
