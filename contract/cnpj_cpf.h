#pragma once
// The federal registration numbers, CNPJ (companies) and CPF (people): their check
// digits and their written form.
#include <string>
#include <string_view>

namespace velmora::contract {

// True for 14 ASCII digits, not all equal, whose two check digits are right.
bool isValidCnpj(std::string_view digits);
// True for 11 ASCII digits, not all equal, whose two check digits are right.
bool isValidCpf(std::string_view digits);
// The digits of `text` written as a CNPJ (00.000.000/0000-00) when there are 14 of them,
// as a CPF (000.000.000-00) when there are 11; any other text comes back as it is.
std::string formattedCnpjCpf(std::string_view text);

}  // namespace velmora::contract
