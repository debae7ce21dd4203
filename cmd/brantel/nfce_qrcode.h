#pragma once
// The NFC-e QR code of version 3 and the checks of the state's NFC-e addresses.
#include <optional>
#include <string>
#include <string_view>

#include "nfe_format.h"
#include "engine_contract.h"
#include "xml_signature.h"

namespace brantel {

// The government domain under which every NFC-e and tax-authority address must lie.
inline constexpr std::string_view kOfficialDomainSuffix = "gov.br";

struct NfceQrCode {
  std::string qrCode;       // base address, "?" or "&", "p=" and the parameter
  std::string consultaUrl;  // the trimmed consultation address, possibly empty
};

// Builds the QR code text for normal emission ("1") or offline contingency ("9").
// `request.ambiente` is the normalised environment word ("producao" or "homologacao").
// Throws BuildError with the Portuguese text of the failure.
NfceQrCode buildNFCeQRCodeV3(std::string_view accessKey, const EmissionTime& emission, double vNF,
                             const PrepareNFeRequest& request, const SigningCertificate& certificate);

// The text that the offline QR code signs: the parameter without its last bar and signature.
std::string offlineQrSignedText(std::string_view accessKey, const EmissionTime& emission, double vNF,
                                const PrepareNFeRequest& request);

// nullopt when `url` (trimmed) is an absolute https address without user information
// whose host lies under the official domain; otherwise the refusal text.
std::optional<std::string> officialNfceAddressError(std::string_view url);

}  // namespace brantel
