#pragma once
// Checks of a company's registration codes: the CNPJ's check digits (contract/cnpj_cpf.h)
// and the state code (contract/states.h).
#include "contract/cnpj_cpf.h"
#include "contract/states.h"

namespace velmora {
using contract::isKnownUf;
using contract::isValidCnpj;
}  // namespace velmora
