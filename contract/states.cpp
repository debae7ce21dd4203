/*
 * Keeps the UF-to-IBGE table in a function-local static, built on first use and returned by
 * reference. isKnownUf searches it through std::less<>, so a string_view is looked up without
 * building a std::string.
 */
#include "contract/states.h"

namespace velmora::contract {

const std::map<std::string, std::string, std::less<>>& ufCodes() {
  static const std::map<std::string, std::string, std::less<>> codes = {
      {"RO", "11"}, {"AC", "12"}, {"AM", "13"}, {"RR", "14"}, {"PA", "15"}, {"AP", "16"}, {"TO", "17"},
      {"MA", "21"}, {"PI", "22"}, {"CE", "23"}, {"RN", "24"}, {"PB", "25"}, {"PE", "26"}, {"AL", "27"},
      {"SE", "28"}, {"BA", "29"}, {"MG", "31"}, {"ES", "32"}, {"RJ", "33"}, {"SP", "35"}, {"PR", "41"},
      {"SC", "42"}, {"RS", "43"}, {"MS", "50"}, {"MT", "51"}, {"GO", "52"}, {"DF", "53"},
  };
  return codes;
}

// The lookup is exact: case and surrounding spaces must already match the table's keys.
bool isKnownUf(std::string_view uf) { return ufCodes().contains(uf); }

}  // namespace velmora::contract
