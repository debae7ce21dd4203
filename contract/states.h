#pragma once
// The 26 states and the Federal District: their two-letter codes (UF) and their two-digit
// IBGE codes, the one table the app and the engine both read.
#include <map>
#include <string>
#include <string_view>

namespace velmora::contract {

// UF -> two-digit IBGE state code, for the 27 units of the federation.
const std::map<std::string, std::string, std::less<>>& ufCodes();
// True for the two-letter code of a state or the Federal District, in upper case.
bool isKnownUf(std::string_view uf);

}  // namespace velmora::contract
