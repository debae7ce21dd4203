#pragma once
// The names of the issuer's two secrets in the company's secure storage: the A1
// certificate password and the NFC-e CSC token. Every reader and the one writer
// (FiscalIssuerService) take the names from here.
#include <string>

#include "app/store/pdv_company_profile.h"

namespace velmora::fiscal_secret_keys {

inline std::string a1Password() { return PdvCompanyProfile::scopedKey("sorvane_a1_password"); }
inline std::string csc() { return PdvCompanyProfile::scopedKey("sorvane_nfce_csc"); }

}  // namespace velmora::fiscal_secret_keys
