/*
 * Validates CNPJ and CPF numbers by their two modulo-11 check digits and writes them in punctuated
 * form. Validation takes bare digits only, while formatting first keeps only the digits of its
 * text.
 */
#include "contract/cnpj_cpf.h"

#include <algorithm>

#include "contract/text.h"

namespace velmora::contract {
namespace {

// `size` ASCII digits, not all the same.
bool plausible(std::string_view d, size_t size) {
  if (d.size() != size || !std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // A string of one repeated digit can satisfy the arithmetic: for CPF 11111111111, the weighted
  // sum 54 leaves 10 and gives digit 1. Such strings are refused here instead.
  return !std::all_of(d.begin(), d.end(), [&](char c) { return c == d[0]; });
}

// Modulo 11 check digit of the first `length` digits under `weights` (one per digit).
int checkDigit(std::string_view d, int length, const int* weights) {
  int sum = 0;
  for (int i = 0; i < length; ++i) sum += (d[i] - '0') * weights[i];
  int rest = sum % 11;
  // A remainder of 0 or 1 gives the digit 0; otherwise the digit is 11 minus the remainder. For
  // example, a sum of 295 leaves 9, so the digit is 2.
  return rest < 2 ? 0 : 11 - rest;
}

}  // namespace

bool isValidCnpj(std::string_view d) {
  if (!plausible(d, 14)) return false;
  // The first check digit weighs the first 12 digits from 5 down (weights + 1). The second weighs
  // 13 digits from 6, so the first check digit is included. The CPF below follows the same pattern
  // with 9 and 10 digits.
  static const int weights[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  return checkDigit(d, 12, weights + 1) == d[12] - '0' && checkDigit(d, 13, weights) == d[13] - '0';
}

bool isValidCpf(std::string_view d) {
  if (!plausible(d, 11)) return false;
  static const int weights[] = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
  return checkDigit(d, 9, weights + 1) == d[9] - '0' && checkDigit(d, 10, weights) == d[10] - '0';
}

std::string formattedCnpjCpf(std::string_view text) {
  const std::string d = text::digitsOnly(text);
  if (d.size() == 14)
    return d.substr(0, 2) + "." + d.substr(2, 3) + "." + d.substr(5, 3) + "/" + d.substr(8, 4) + "-" + d.substr(12, 2);
  if (d.size() == 11) return d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" + d.substr(9, 2);
  return std::string(text);
}

}  // namespace velmora::contract
