#pragma once
// --sorvane-nfe55: one NF-e model 55 action per run.
#include <optional>
#include <string>

#include "contract/nfe55_records.h"
#include "engine_contract.h"
#include "fiscal_soap.h"

namespace brantel {

// The mode's records are the contract's.
using velmora::contract::LocalNFe55Request;
using velmora::contract::LocalNFe55Response;

// The first refusal of a request (checked before any certificate is loaded), or none.
std::optional<std::string> validateLocalNFe55Request(const LocalNFe55Request& request);

}  // namespace brantel
