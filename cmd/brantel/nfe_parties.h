#pragma once
// The issuer (`emit`) and recipient (`dest`) groups of an NF-e / NFC-e of layout 4.00,
// each with its address group. Pure builders; a refusal throws BuildError with the
// Portuguese text for the operator.
#include <string>
#include <string_view>

#include "engine_contract.h"

namespace brantel {

// The text written in a recipient's xNome outside production.
inline constexpr const char* kHomologationRecipientName = "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";

// Empty after trimming white space.
bool isBlank(std::string_view s);

// True when street, number, district and city are all filled in.
bool hasRequiredAddressTexts(const NFeAddress& address);
// The address elements shared by the address groups and the delivery place, from
// xLgr to UF, then CEP when its digits are exactly 8. `cMun` and `uf` come checked.
std::string addressLinesXML(const NFeAddress& address, const std::string& cMun, const std::string& uf);

// `group` is "enderEmit" or "enderDest".
std::string addressXML(std::string_view group, const NFeAddress& address);
std::string partyEmitXML(const NFeParty& issuer);
std::string partyDestXML(std::string_view ambiente, const NFeParty& recipient);

}  // namespace brantel
