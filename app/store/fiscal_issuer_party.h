#pragma once
// The issuer of a fiscal document (NFC-e or NF-e 55) as the engine's request names it,
// from the company row (name, state) and the issuer profile row (IE, tax regime,
// municipality and street address).
#include <string>

#include "app/common/json.h"
#include "contract/nfe_records.h"

namespace velmora {

// `cnpj` as the caller writes it (the rows keep it as typed); nothing else of the party
// is filled.
contract::NFeParty fiscalIssuerParty(const std::string& cnpj, const Json& company, const Json& profile);

}  // namespace velmora
