#pragma once
// PdvErpFiscalPrefill: the issuer profile fields that the ERP's company record can fill
// (ie, crt, municipality_code, municipality, address_street, address_number,
// address_district, address_zip), each the first usable value among the ERP's names for
// it, at the top level of the record and then inside its `endereco` object.
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class PdvErpFiscalPrefill {
 public:
  // The eight keys in order, each a text ("" when the record has nothing usable); crt
  // only "1" or "4", municipality_code only 7 digits, address_zip only 8 digits.
  static Json fromCompany(const Json& company);
  // The first value among `keys` that is a non-blank text (trimmed) or a number (its
  // decimal text); "" when none.
  static std::string _first(const Json& map, const std::vector<std::string>& keys);
};

}  // namespace velmora
