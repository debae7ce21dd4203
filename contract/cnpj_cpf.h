#pragma once
// Check digits of the federal registration numbers: CNPJ (companies) and CPF (people).
#include <string_view>

namespace velmora::contract {

// True for 14 ASCII digits, not all equal, whose two check digits are right.
bool isValidCnpj(std::string_view digits);
// True for 11 ASCII digits, not all equal, whose two check digits are right.
bool isValidCpf(std::string_view digits);

}  // namespace velmora::contract
