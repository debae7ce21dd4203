#include "contract/text.h"

#include <gtest/gtest.h>

using namespace velmora::contract::text;

TEST(Text, TrimLowerAndLengths) {
  EXPECT_EQ(trim("\t  Olá \n"), "Olá");
  EXPECT_EQ(trim("\u00a0x\u2003"), "x");  // no-break and em space
  EXPECT_EQ(toLower("AÇÃO Éê"), "ação éê");
  EXPECT_EQ(toUpper("ação"), "AÇÃO");
  EXPECT_EQ(utf16Length("ação"), 4);
  EXPECT_EQ(utf16Length("😀"), 2);
  EXPECT_EQ(leftUtf16("a😀b", 2), "a");  // never splits a surrogate pair
  EXPECT_EQ(leftUtf16("ação", 3), "açã");
}

TEST(Text, Utf8AndDigits) {
  EXPECT_TRUE(isValidUtf8("ação 😀"));
  EXPECT_FALSE(isValidUtf8("\xc3"));
  EXPECT_FALSE(isValidUtf8("\xc0\x80"));      // overlong
  EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));  // surrogate
  EXPECT_EQ(digitsOnly("11.222.333/0001-81"), "11222333000181");
  EXPECT_TRUE(isAllDigits("0123"));
  EXPECT_FALSE(isAllDigits(""));
  EXPECT_FALSE(isAllDigits("12a"));
}

TEST(Text, EngineTextHelpers) {
  EXPECT_EQ(digitsOnly("12.345.678/0001-90"), "12345678000190");
  EXPECT_EQ(trim("\xC2\xA0 a b\t\xE3\x80\x80"), "a b");
  EXPECT_EQ(charCount("ação"), 4);
}

// Case of the letters the shop's texts use; every other character as it was.
TEST(Text, CaseCoversLatinLettersOnly) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      // text, lower, upper
      {"PRODUÇÃO", "produção", "PRODUÇÃO"},
      {"àÿ÷×ß", "àÿ÷×ß", "ÀŸ÷×ß"},                 // ÷ and × are not letters; ß has no capital here
      {"ŁĄŻŹĆŃĘŚ Ÿ", "łążźćńęś ÿ", "ŁĄŻŹĆŃĘŚ Ÿ"},  // Latin Extended-A: lower case only
      {"ΣЖ ſ", "ΣЖ ſ", "ΣЖ ſ"},                    // Greek, Cyrillic, long s: kept
      {"A\xFF"
       "b",
       "a\xFF"
       "b",
       "A\xFF"
       "B"},  // an invalid byte is kept
  };
  for (const auto& [in, lower, upper] : cases) {
    EXPECT_EQ(toLower(in), lower) << in;
    EXPECT_EQ(toUpper(in), upper) << in;
  }
}

// A byte that is not UTF-8 is one character wherever characters are counted, and stays
// as it is in the text a helper gives back.
TEST(Text, InvalidBytes) {
  const std::string bad =
      " a\xC3\xFF"
      "b ";
  EXPECT_EQ(trim(bad),
            "a\xC3\xFF"
            "b");
  EXPECT_EQ(charCount(bad), 6);
  EXPECT_EQ(utf16Length(bad), 6);
  EXPECT_EQ(leftUtf16(bad, 3), " a\xC3");
  EXPECT_EQ(leftUtf16(bad, -1), bad);
  EXPECT_EQ(leftUtf16(bad, 0), "");
  EXPECT_EQ(replaceInvalidUtf8(bad), " a\uFFFD\uFFFDb ");
  EXPECT_EQ(trim(" \xE2\x80"), "\xE2\x80");  // a cut character at the end is not a space
}

// The 23 accented letters and their capitals lose their accent and keep their case; the
// letters around them (ñ, ý, Ø, ×, ÷) and invalid bytes stay.
TEST(Text, PlainLettersFoldTheAccentsOnly) {
  EXPECT_EQ(plainLetters("áàâãä éèêë íìîï óòôõö úùûü ç"), "aaaaa eeee iiii ooooo uuuu c");
  EXPECT_EQ(plainLetters("ÁÀÂÃÄ ÉÈÊË ÍÌÎÏ ÓÒÔÕÖ ÚÙÛÜ Ç"), "AAAAA EEEE IIII OOOOO UUUU C");
  EXPECT_EQ(plainLetters("São João, nº 7-A"), "Sao Joao, nº 7-A");
  EXPECT_EQ(plainLetters("ñÑýÝøØ×÷ß"), "ñÑýÝøØ×÷ß");
  EXPECT_EQ(plainLetters("ã\xFF"
                         "É"),
            "a\xFF"
            "E");
  EXPECT_EQ(plainLetter(U'Õ'), U'O');
  EXPECT_EQ(plainLetter(U'ü'), U'u');
  EXPECT_EQ(plainLetter(U'ĉ'), U'ĉ');
}

// The strict codecs fail where a lenient one would replace: UTF-8 that is not well
// formed, and characters Latin-1 has no byte for.
TEST(Text, StrictUtf8AndLatin1Codecs) {
  const std::string latin1Bytes = "S\xC3O JO\xC3O \xC7\xE9";  // "SÃO JOÃO Çé" in one byte each
  EXPECT_FALSE(decodeUtf8Strict(latin1Bytes).has_value());
  EXPECT_EQ(decodeLatin1(latin1Bytes), "SÃO JOÃO Çé");
  EXPECT_EQ(decodeUtf8Strict("SÃO JOÃO"), "SÃO JOÃO");
  EXPECT_EQ(decodeUtf8Strict(""), "");
  EXPECT_FALSE(decodeUtf8Strict("\xED\xA0\x80").has_value());  // a surrogate

  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  const std::string decoded = decodeLatin1(everyByte);
  EXPECT_TRUE(isValidUtf8(decoded));
  EXPECT_EQ(charCount(decoded), 256);
  EXPECT_EQ(encodeLatin1(decoded), everyByte);

  EXPECT_EQ(encodeLatin1("SÃO JOÃO Çé"), latin1Bytes);
  EXPECT_EQ(encodeLatin1("CB100301.REM"), "CB100301.REM");
  for (const char* refused : {"preço €", "Ő", "😀", "\xC3", "a\xFF"}) EXPECT_FALSE(encodeLatin1(refused).has_value()) << refused;
}

TEST(Text, JoinNonEmptyLeavesNoDanglingSeparator) {
  struct Case {
    std::initializer_list<std::string_view> parts;
    const char* joined;
  };
  const Case cases[] = {
      {{"Origem: ERP", "Situação: aprovado", "09/03/2026"}, "Origem: ERP • Situação: aprovado • 09/03/2026"},
      {{"Origem: ERP", "Situação: aprovado", ""}, "Origem: ERP • Situação: aprovado"},
      {{"", "Situação: aprovado", ""}, "Situação: aprovado"},
      {{"a", "", "", "b"}, "a • b"},
      {{"", ""}, ""},
      {{}, ""}};
  for (const Case& c : cases) EXPECT_EQ(joinNonEmpty(c.parts, " • "), c.joined);
}
