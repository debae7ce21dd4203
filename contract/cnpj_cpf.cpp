#include "app/store/company_codes.h"

#include <algorithm>
#include <set>

namespace velmora {

bool isValidCnpj(const std::string& d) {
  if (d.size() != 14 || !std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  if (std::all_of(d.begin(), d.end(), [&](char c) { return c == d[0]; })) return false;
  auto checkDigit = [&](int length) {
    static const int weights[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    const int* w = weights + (13 - length);
    int sum = 0;
    for (int i = 0; i < length; ++i) sum += (d[i] - '0') * w[i];
    int rest = sum % 11;
    return rest < 2 ? 0 : 11 - rest;
  };
  return checkDigit(12) == d[12] - '0' && checkDigit(13) == d[13] - '0';
}

bool isKnownUf(const std::string& uf) {
  static const std::set<std::string> states = {
      "AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO", "MA", "MT", "MS", "MG", "PA",
      "PB", "PR", "PE", "PI", "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};
  return states.count(uf) > 0;
}

}  // namespace velmora
