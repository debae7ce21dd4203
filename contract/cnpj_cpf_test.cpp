/*
 * Checks validation on known-valid numbers and near misses: one wrong check digit, one digit short
 * or extra, repeated digits, punctuation, a letter, and empty text. It also checks that each kind
 * refuses the other. Formatting must punctuate 11 or 14 digits whatever separators surround them,
 * and return any other text unchanged.
 */
#include "contract/cnpj_cpf.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velmora::contract;

TEST(CnpjCpf, CnpjCheckDigits) {
  for (const char* valid : {"11222333000181", "33000167000101"}) EXPECT_TRUE(isValidCnpj(valid)) << valid;
  for (const char* invalid : {"11222333000182", "11222333000191", "1122233300018", "112223330001811", "00000000000000",
                              "11111111111111", "11.222.333/0001-81", "1122233300018a", ""})
    EXPECT_FALSE(isValidCnpj(invalid)) << invalid;
}

TEST(CnpjCpf, CpfCheckDigits) {
  // Leading zeros are allowed: only a string of one repeated digit is refused before the check
  // digits.
  for (const char* valid : {"52998224725", "11144477735", "00000000191"}) EXPECT_TRUE(isValidCpf(valid)) << valid;
  for (const char* invalid : {"52998224724", "52998224715", "5299822472", "529982247250", "11111111111", "00000000000",
                              "529.982.247-25", "5299822472x", ""})
    EXPECT_FALSE(isValidCpf(invalid)) << invalid;
  // Length alone keeps the kinds apart: 14 digits fail the 11-digit check, and the reverse also
  // holds.
  EXPECT_FALSE(isValidCpf("11222333000181"));  // a CNPJ is not a CPF
  EXPECT_FALSE(isValidCnpj("52998224725"));
}

TEST(CnpjCpf, WrittenFormOfElevenOrFourteenDigits) {
  struct Case {
    const char* given;
    const char* shown;
  };
  // Already punctuated or spaced input is rebuilt from its digits. Ten or twelve digits, or no
  // digits at all, fall outside both lengths and come back as given.
  for (const Case& c : std::vector<Case>{{"52998224725", "529.982.247-25"},
                                         {"11222333000181", "11.222.333/0001-81"},
                                         {"529.982.247-25", "529.982.247-25"},
                                         {"11.222.333/0001-81", "11.222.333/0001-81"},
                                         {" 529 982 247 25", "529.982.247-25"},
                                         {"5299822472", "5299822472"},
                                         {"123456789012", "123456789012"},
                                         {"ISENTO", "ISENTO"},
                                         {"", ""}})
    EXPECT_EQ(formattedCnpjCpf(c.given), c.shown) << c.given;
}
