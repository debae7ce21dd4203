/*
 * Checks the check digit on a known base and on all zeros, then feeds keys of wrong digit, wrong
 * length, a letter and empty input to the whole-key check.
 */
#include "contract/access_key.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::contract {
namespace {

TEST(ContractAccessKey, CheckDigitAndWholeKey) {
  const std::string base = "3510040010957300018955001000000001100000001";  // remainder 2: digit 9
  EXPECT_EQ(accessKeyDV(base), "9");
  // Every product is zero, so the sum and the remainder are 0, and a remainder of 0 or 1 gives
  // "0".
  EXPECT_EQ(accessKeyDV(std::string(43, '0')), "0");

  struct Case {
    std::string key;
    bool valid;
  };
  std::string letter = base + "9";
  // One digit becomes a letter while the length stays 44, so only the all-digits rule can reject
  // the key.
  letter[10] = 'a';
  const Case cases[] = {
      {base + "9", true},
      {base + "8", false},                       // wrong check digit
      {base.substr(1) + "9", false},             // 43 digits
      {base + "90", false},                      // 45 digits
      {letter, false},                           // not all digits
      {std::string(44, '0'), true},              // remainder 0 gives 0
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidAccessKey(c.key), c.valid) << c.key;
}

}  // namespace
}  // namespace velmora::contract
