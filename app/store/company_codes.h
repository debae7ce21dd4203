#pragma once
// Checks of a company's registration codes: the CNPJ's check digits and the state code.
#include <string>

namespace velmora {

// True for 14 ASCII digits, not all equal, whose two check digits are right.
bool isValidCnpj(const std::string& digits);
// True for the two-letter code of a Brazilian state or the Federal District (upper case).
bool isKnownUf(const std::string& uf);

}  // namespace velmora
