// Value formatting, numeric code and access key of the document builder.
#include <gtest/gtest.h>

#include <string>

#include "nfe_format.h"

using namespace brantel;

// Pins one output so that any change to the hashed fields or their order shows up. A different
// number must give a different code, and small and nine-digit numbers alike still yield exactly 8
// characters.
TEST(NFeFormat, DeterministicCodeIsStableAndEightDigits) {
  EXPECT_EQ(deterministicCNF("abc", "1", 1, "001"), "11944057");
  EXPECT_EQ(deterministicCNF("abc", "1", 1, "001"), deterministicCNF("abc", "1", 1, "001"));
  EXPECT_NE(deterministicCNF("abc", "1", 2, "001"), "11944057");
  for (std::int64_t n : {1, 7, 123456789}) EXPECT_EQ(deterministicCNF("empresa", "venda-9", n, "001").size(), 8u);
}

TEST(NFeFormat, AccessKeyCheckDigit) {
  // 35 1004 00109573000189 55 001 000000001 1 00000001: weighted sum leaves remainder 2.
  struct Case {
    std::string digits43;
    std::string dv;
  };
  // Only the 43 leading digits are passed. The full-key example must give "9", and a key of all
  // zeros leaves remainder 0, which gives "0".
  const Case cases[] = {
      {"3510040010957300018955001000000001100000001", "9"}, {std::string(43, '0'), "0"},  // remainder 0
  };
  for (const auto& c : cases) EXPECT_EQ(accessKeyDV(c.digits43), c.dv) << c.digits43;

  // Remainder 1: the digit "5" in the rightmost position weighs 2 (sum 10), plus a "1"
  // at weight 2 of the next cycle (position 9 from the right) gives 12 -> remainder 1.
  std::string key(43, '0');
  key[42] = '5';
  key[43 - 9] = '1';
  // Remainder 1 would give 11 - 1 = 10, which does not fit in one digit, so it maps to "0" just as
  // remainder 0 does.
  EXPECT_EQ(accessKeyDV(key), "0");
  // Remainder 10 -> 11 - 10 = 1; remainder 2 -> 9.
  key = std::string(43, '0');
  key[42] = '5';  // 10
  EXPECT_EQ(accessKeyDV(key), "1");
  key[42] = '1';  // 2
  EXPECT_EQ(accessKeyDV(key), "9");
}

TEST(NFeFormat, DigitsFixed) {
  // Non-digits are dropped before padding, so "A12" gives "012". Leading zeros beyond the width
  // are accepted when the value fits, so "0001" gives "001".
  EXPECT_EQ(digitsFixed("1", 3, "série"), "001");
  EXPECT_EQ(digitsFixed("A12", 3, "série"), "012");
  EXPECT_EQ(digitsFixed("999", 3, "série"), "999");
  EXPECT_EQ(digitsFixed("0", 3, "série"), "000");
  EXPECT_EQ(digitsFixed("0001", 3, "série"), "001");
  // Empty input, input with no digits and a 20-digit string are all reported as invalid. Only a
  // number wider than the width, such as "1000" at width 3, gets the limit message.
  for (const char* bad : {"", "---", "99999999999999999999"}) {
    try {
      digitsFixed(bad, 3, "série");
      ADD_FAILURE() << bad;
    } catch (const BuildError& e) {
      EXPECT_STREQ(e.what(), "série inválida") << bad;
    }
  }
  try {
    digitsFixed("1000", 3, "série");
    ADD_FAILURE();
  } catch (const BuildError& e) {
    EXPECT_STREQ(e.what(), "série fora do limite de 3 dígitos");
  }
}

TEST(NFeFormat, EmissionTime) {
  // 10:00 at -03:00 and 13:00Z are the same instant, so their unix seconds match. The offset, and
  // the text formatRfc3339 writes, keep the form each was given in.
  EmissionTime local = parseEmission("2026-01-05T10:00:00-03:00");
  EXPECT_EQ(local.offsetSeconds, -3 * 3600);
  EXPECT_EQ(formatRfc3339(local), "2026-01-05T10:00:00-03:00");
  EmissionTime utc = parseEmission(" 2026-01-05T13:00:00Z ");
  EXPECT_EQ(utc.offsetSeconds, 0);
  EXPECT_EQ(utc.unixSeconds, local.unixSeconds);
  EXPECT_EQ(formatRfc3339(utc), "2026-01-05T13:00:00Z");
  EXPECT_EQ(formatRfc3339(utc, false), "2026-01-05T13:00:00+00:00");
  EXPECT_EQ(formatRfc3339(utc.inOffset(-4 * 3600)), "2026-01-05T09:00:00-04:00");

  // The fraction is kept in nanos but never written. Moving 23:59:59 at +05:30 to -03:00 subtracts
  // 8h30, which gives 15:29:59 on the same day.
  EmissionTime frac = parseEmission("2026-03-31T23:59:59.987+05:30");
  EXPECT_EQ(frac.nanos, 987000000);
  EXPECT_EQ(formatRfc3339(frac), "2026-03-31T23:59:59+05:30");
  CivilTime c = civilTime(frac.inOffset(-3 * 3600));
  EXPECT_EQ(c.year, 2026);
  EXPECT_EQ(c.month, 3);
  EXPECT_EQ(c.day, 31);
  EXPECT_EQ(c.hour, 15);

  // These are refused: day-first order, empty text, missing seconds, a day past the month's end, a
  // space for T, no offset and hour 24. parseEmission then falls back to the clock at -03:00 with
  // no fraction; the lower bound only checks that a clock value was read.
  for (const char* bad : {"05/01/2026", "", "2026-01-05T10:00-03:00", "2026-02-30T10:00:00Z", "2026-01-05 10:00:00Z",
                          "2026-01-05T10:00:00", "2026-01-05T24:00:00Z"}) {
    EXPECT_FALSE(parseRfc3339(bad).has_value()) << bad;
    EmissionTime now = parseEmission(bad);
    EXPECT_EQ(now.offsetSeconds, -3 * 3600) << bad;
    EXPECT_EQ(now.nanos, 0) << bad;
    EXPECT_GT(now.unixSeconds, 1700000000) << bad;
  }
}

TEST(NFeFormat, PurposeAndFreightCodes) {
  // Case, accents and surrounding blanks do not matter. Empty or unknown input, including the code
  // "5", falls back to "1".
  const std::pair<const char*, const char*> purposes[] = {
      {" DEVOLUÇÃO ", "4"},  {"devolucao", "4"},   {"4", "4"}, {"normal", "1"}, {"", "1"},   {"1", "1"},
      {"Complementar", "2"}, {"complemento", "2"}, {"2", "2"}, {"AJUSTE", "3"}, {" 3", "3"}, {"5", "1"},
  };
  for (const auto& [in, out] : purposes) EXPECT_EQ(finalidadeCode(in), out) << in;

  // Freight reads a leading code or a known word. Empty input and "sem frete" give "9", and
  // "Remetente" counts as "1", the same as "destinatário".
  const std::pair<const char*, const char*> freights[] = {
      {"Por conta do emitente", "0"},
      {"", "9"},
      {"9", "9"},
      {"0", "0"},
      {"1 - destinatário", "1"},
      {"Remetente", "1"},
      {"terceiros", "2"},
      {"3", "3"},
      {"4 proprio", "4"},
      {"sem frete", "9"},
      {"  2", "2"},
  };
  for (const auto& [in, out] : freights) EXPECT_EQ(freteCode(in), out) << in;
}

TEST(NFeFormat, TextHelpers) {
  EXPECT_EQ(onlyDigitsAlpha("isento"), "ISENTO");
  // Letters outside A-Z are dropped, not transliterated, so "ção" leaves only "O".
  EXPECT_EQ(onlyDigitsAlpha("123.456-7/ab ção"), "1234567ABO");
}

TEST(NFeFormat, EscapeText) {
  // Quotes and apostrophes are kept as they are. Blanks at the edges are trimmed, while inner TAB,
  // LF and CR become references. The control byte, each stray byte, each byte of the surrogate
  // sequence and the noncharacter each become one replacement, while a valid four-byte sequence
  // passes through. In the last case the multibyte character at both ends is trimmed away like
  // whitespace.
  const std::pair<std::string, std::string> cases[] = {
      {"  Pão & <Cia> \"x\" 'y'  ", "Pão &amp; &lt;Cia&gt; \"x\" 'y'"},
      {"a\tb\nc\rd", "a&#x9;b&#xA;c&#xD;d"},
      {"\t\n edge \r\n", "edge"},
      {std::string("a\x01") + "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"bad\xFF\xFEz", "bad\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"surrogate\xED\xA0\x80", "surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"nonchar\xEF\xBF\xBF", "nonchar\xEF\xBF\xBD"},
      {"emoji \xF0\x9F\x98\x80", "emoji \xF0\x9F\x98\x80"},
      {"\xC2\x85"
       "x\xC2\x85",
       "x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(esc(in), out) << in;
}

TEST(NFeFormat, NumberElements) {
  struct Case {
    std::string got;
    std::string want;
  };
  // 0.125 and 0.005 round up. 1.005 is stored slightly below 1.005, so it is not a true half and
  // becomes 1.00. Negative results, including -0.0, print as unsigned zero.
  const Case cases[] = {
      {moneyTag("vProd", -5), "<vProd>0.00</vProd>"},
      {moneyTag("vProd", 0.125), "<vProd>0.13</vProd>"},
      {moneyTag("vProd", 0.005), "<vProd>0.01</vProd>"},
      {moneyTag("vProd", 1.005), "<vProd>1.00</vProd>"},
      {moneyTag("vProd", 1234567.891), "<vProd>1234567.89</vProd>"},
      {moneyTag("vDesc", -0.004), "<vDesc>0.00</vDesc>"},
      {moneyTag("vDesc", -0.0), "<vDesc>0.00</vDesc>"},
      {priceTag("vUnCom", 1.5), "<vUnCom>1.5000000000</vUnCom>"},
      {qtyTag("qCom", 1), "<qCom>1.0000</qCom>"},
      {qtyTag("qCom", 0.33335), "<qCom>0.3333</qCom>"},
      {qtyTag("qCom", -2), "<qCom>0.0000</qCom>"},
      {percentTag("pICMS", 18), "<pICMS>18.0000</pICMS>"},
      {percentTag("pPIS", 1.65), "<pPIS>1.6500</pPIS>"},
      {weightTag("pesoL", 2.5), "<pesoL>2.500</pesoL>"},
      {weightTag("pesoB", 0.0005), "<pesoB>0.001</pesoB>"},
      {textTag("xNome", " A & B "), "<xNome>A &amp; B</xNome>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // toCents rounds by magnitude, so -0.125 gives -13, the mirror image of 0.125.
  EXPECT_EQ(toCents(0.125), 13);
  EXPECT_EQ(toCents(-0.125), -13);
  // 2.675 is also stored slightly below itself, yet multiplying it by 100 in double arithmetic
  // gives exactly 267.5, which rounds away from zero to 268 cents.
  EXPECT_DOUBLE_EQ(roundCents(2.675), 2.68);  // halves away from zero
}
