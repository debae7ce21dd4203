// The profile-driven CNAB writer and reader: the profile readers, the rules of a line,
// worked 240 and 400 profiles with their golden lines, the refusals in their order and
// the return reader over line breaks, sizes, selectors, codes and every truncated prefix.
#include "app/finance/cnab_layout_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/text.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;
using S = CnabLayoutService;

Json parse(const char* text) { return Json::parse(text); }

// A line of `size` spaces with each text written from its 1-based position (positions
// count characters).
std::string placed(size_t size, const std::vector<std::pair<size_t, std::string>>& texts) {
  // Positions are counted in code points rather than bytes, so a piece after "Conceição" (9
  // characters, 11 bytes in UTF-8) still lands at position 10, as the service's character-counted
  // lines expect.
  std::u32string line(size, U' ');
  for (const auto& [start, piece] : texts) {
    char32_t code;
    // The given start is 1-based. at() throws for a piece that runs past `size`, so a wrongly
    // placed golden piece fails the test instead of writing out of bounds.
    size_t at = start - 1;
    // i advances by the byte count decodeUtf8 reports for each character, while at advances by one
    // per character. A multi-byte letter therefore takes exactly one position.
    for (size_t i = 0; i < piece.size(); ++at) {
      i += text::decodeUtf8(piece, i, code);
      line.at(at) = code;
    }
  }
  std::string out;
  // The line is encoded back to UTF-8 so it can be compared byte for byte with the service's
  // output.
  for (char32_t c : line) text::appendUtf8(out, c);
  return out;
}

// The local time of a calendar day and time of day.
TimePoint localTime(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = static_cast<int>(mo) - 1;
  tm.tm_mday = static_cast<int>(d);
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // -1 lets mktime decide whether daylight saving applies. The result is the instant that
  // wall-clock time names in the local zone, which is what the service's local-midnight dates are
  // compared with.
  tm.tm_isdst = -1;
  return TimePoint(std::chrono::seconds(std::mktime(&tm)));
}

// The message of the plain exception `f` raises; "(ok)" when it raises none.
std::string refusal(const std::function<void()>& f) {
  // The kind starts as Plain and is filled in by testkit::failure.
  AppError::Kind kind = AppError::Kind::Plain;
  std::string message = testkit::failure(f, &kind);
  // A refusal of another kind is recorded as a test failure, but its message is still returned so
  // the caller's comparison shows what was raised.
  EXPECT_EQ(kind, AppError::Kind::Plain) << message;
  return message;
}

// ---- profile readers ---------------------------------------------------------------------

TEST(CnabLayoutReaders, MapTakesAnObjectOrTheTextOfOneAndNeverRaises) {
  const Json object = parse(R"({"a": 1})");
  // The cases expect an object to pass through unchanged and the text of an object, even with
  // surrounding whitespace, to be parsed. Everything else becomes an empty object: lists, broken
  // or blank text, scalars, null, deeply nested lists, and object text just over kMaxProfileText
  // characters. That last case is the limit plus the nine characters of its wrapper.
  const std::vector<std::pair<Json, Json>> cases = {
      {object, object},
      {Json(R"({"a": 1})"), object},
      {Json(" \n{\"a\": 1} "), object},
      {Json("[1, 2]"), Json::object()},
      {Json("   "), Json::object()},
      {Json("{\"a\": "), Json::object()},
      {Json("12"), Json::object()},
      {Json(12), Json::object()},
      {Json(), Json::object()},
      {parse("[{\"a\": 1}]"), Json::object()},
      {Json(std::string(100, '[') + std::string(100, ']')), Json::object()},
      {Json("{\"a\": \"" + std::string(S::kMaxProfileText, 'x') + "\"}"), Json::object()},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump().substr(0, 60));
    EXPECT_EQ(S::_map(value), expected);
  }
}

TEST(CnabLayoutReaders, IntegerCutsTowardZeroAndReadsSignedTextElseTheFallback) {
  // The expected values show that numbers are cut toward zero and text may carry one sign and
  // surrounding whitespace. A decimal point, trailing letters, doubled signs, booleans, lists,
  // 1e300, the largest uint64 and a 20-digit text all fall back to 99, as anything beyond int64
  // does.
  const std::vector<std::pair<Json, int64_t>> cases = {
      {Json(240), 240},
      {Json(400.0), 400},
      {Json(12.9), 12},
      {Json(-12.9), -12},
      {Json("240"), 240},
      {Json(" -7\t"), -7},
      {Json("+5"), 5},
      {Json("240a"), 99},
      {Json("12.0"), 99},
      {Json("- 7"), 99},
      {Json("++5"), 99},
      {Json("+-5"), 99},
      {Json(""), 99},
      {Json(), 99},
      {Json(true), 99},
      {Json(1e300), 99},
      {Json(std::numeric_limits<uint64_t>::max()), 99},
      {Json("99999999999999999999"), 99},
      {parse("[1]"), 99},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(S::_integer(value, 99), expected);
  }
  // Without a fallback argument the fallback is 0.
  EXPECT_EQ(S::_integer(Json("x")), 0);
}

TEST(CnabLayoutReaders, StringListKeepsListTextsAndSplitsAText) {
  using L = std::vector<std::string>;
  // List entries become text as written, so 6 gives "6" and 1.5 gives "1.5", and " 06 " keeps its
  // spaces. A text is split on commas, semicolons and whitespace, and empty pieces are dropped.
  // Other values give an empty list.
  const std::vector<std::pair<Json, L>> cases = {
      {parse(R"([6, "09", " 06 ", 1.5])"), L{"6", "09", " 06 ", "1.5"}},
      {Json("02, 06;09"), L{"02", "06", "09"}},
      {Json(" ,;02\n\t06 ;; "), L{"02", "06"}},
      {Json("   "), L{}},
      {Json(6), L{}},
      {Json(), L{}},
      {parse(R"({"a": "02"})"), L{}},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(S::_stringList(value), expected);
  }
}

TEST(CnabLayoutReaders, RulesComeFromAListOrItsFieldsKeyAndSkipNonObjects) {
  const Json rule = parse(R"({"start": 1, "length": 1})");
  // Only object entries are rules, and {"start": 2} counts even though it has no length; checking
  // comes later, in _buildLine. A "fields" key is followed only when it holds a list, never its
  // text. A bare rule object or the text of a list yields nothing.
  const std::vector<std::pair<Json, size_t>> cases = {
      {parse(R"([{"start": 1, "length": 1}, 3, "x", null, {"start": 2}])"), 2},
      {parse(R"({"fields": [{"start": 1, "length": 1}]})"), 1},
      {parse(R"({"fields": "[{\"start\": 1}]"})"), 0},
      {parse(R"({"start": 1, "length": 1})"), 0},
      {Json("[{\"start\": 1}]"), 0},
      {Json(), 0},
  };
  for (const auto& [section, count] : cases) {
    SCOPED_TRACE(section.dump());
    const auto rules = S::_rules(section);
    ASSERT_EQ(rules.size(), count);
    if (count > 0) {
      // The first surviving rule is always the first object of the list, whichever form held it.
      EXPECT_EQ(rules.front(), rule);
    }
  }
}

TEST(CnabLayoutReaders, ParseDateReadsDigitsWithPivot70AtLocalMidnight) {
  // Separators are dropped before reading, so "31/12/2024" reads as "31122024". Six digits use
  // pivot 70: "69" gives 2069 and "70" gives 1970. Impossible days, all zeros, seven digits, or a
  // time that adds four more digits all give no date.
  const std::vector<std::pair<std::string, std::optional<TimePoint>>> cases = {
      {"31/12/2024", localTime(2024, 12, 31)},
      {"31122024", localTime(2024, 12, 31)},
      {"010169", localTime(2069, 1, 1)},
      {"01.01.70", localTime(1970, 1, 1)},
      {"290224", localTime(2024, 2, 29)},
      {"290223", std::nullopt},
      {"31022024", std::nullopt},
      {"000000", std::nullopt},
      {"00000000", std::nullopt},
      {"1012025", std::nullopt},
      {"10/03/2025 10:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(S::_parseDate(text), expected);
  }
}

TEST(CnabLayoutReaders, NumberTakesTheLaterSeparatorAsDecimalSign) {
  // In "1.234,56" the comma comes later, so it is the decimal sign and the dots are dropped,
  // giving 1234.56. "1,234.56" is read the other way round. A single separator is always decimal,
  // so "1.234" is 1.234. Exponents are read, but "inf", a currency prefix, booleans and null give
  // 0.
  const std::vector<std::pair<Json, double>> cases = {
      {Json(10.5), 10.5},
      {Json(-3), -3},
      {Json("1.234,56"), 1234.56},
      {Json("1,234.56"), 1234.56},
      {Json("12,5"), 12.5},
      {Json("1.234"), 1.234},
      {Json("1.234.567,8"), 1234567.8},
      {Json(" 7 "), 7},
      {Json("+2"), 2},
      {Json("-1,5"), -1.5},
      {Json("1e3"), 1000},
      {Json("abc"), 0},
      {Json("inf"), 0},
      {Json("R$ 10"), 0},
      {Json(), 0},
      {Json(true), 0},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_DOUBLE_EQ(S::_number(value), expected);
  }
}

TEST(CnabLayoutReaders, DateReadsIsoFirstThenDayFirstDigits) {
  // An ISO date may carry a time and an offset. The offset is applied, so 23:30 at -03:00 is 02:30
  // UTC and gives the 11th. Otherwise the separators are dropped and the digits are read day
  // first, as the commented cases show.
  const auto ymd = [](int y, unsigned m, unsigned d) { return year_month_day{year(y), month(m), day(d)}; };
  const std::vector<std::pair<std::string, std::optional<year_month_day>>> cases = {
      {"2025-03-10", ymd(2025, 3, 10)},
      {" 2025-03-10T08:00:00 ", ymd(2025, 3, 10)},
      {"2025-03-10T23:30:00-03:00", ymd(2025, 3, 11)},
      {"20250310", ymd(2025, 3, 10)},    // ISO basic before DDMMYYYY
      {"10032025", ymd(2025, 3, 10)},    // not a basic ISO date: day first
      {"12102025", ymd(2025, 10, 12)},   // month 20 of year 1210 does not exist
      {"10/03/25", ymd(2025, 3, 10)},
      {"2025-02-30", std::nullopt},      // no roll-over into March
      {"2025-02-30T10:00:00Z", std::nullopt},
      {"", std::nullopt},
      {"amanhã", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(S::_date(text), expected);
  }
}

// ---- values and lines --------------------------------------------------------------------

TEST(CnabLayoutRules, ResolveValueFollowsValueThenSourceThenMoneyOrDate) {
  // The keys of the three objects do not overlap, so these cases fix only the boleto-first order.
  // They do not fix any order between context and integration.
  const Json context = parse(R"({"quantidade": 3, "valor_total": 150.5, "data_geracao": "10032025"})");
  const Json integration = parse(R"({"banco_codigo": "341", "convenio": "777", "valor": 1})");
  const Json boleto = parse(R"({"valor": 10.5, "texto": "1.234,56", "vencimento": "2025-03-10",
                                "venc_br": "10/03/2025", "banco_codigo": null, "nome": "José"})");
  struct Case {
    const char* rule;
    bool detail;
    std::string expected;
  };
  // A "value" key wins even when null, and it is written as given, since money and date flags
  // leave it alone. A source name is trimmed. A detail looks in the boleto first, and a null there
  // ("banco_codigo") falls through to the next object. A "boleto.", "integracao." or "context."
  // prefix confines the lookup to that one object.
  const std::vector<Case> cases = {
      {R"({"value": null, "source": "valor"})", true, ""},
      {R"({"value": "ABC", "money": true})", true, "ABC"},
      {R"({"value": 12})", true, "12"},
      {R"({"value": 12.5, "date": true})", true, "12.5"},
      {R"({"source": " nome "})", true, "José"},
      {R"({"source": "valor"})", true, "10.5"},
      {R"({"source": "valor"})", false, "1"},
      {R"({"source": "quantidade"})", true, "3"},
      {R"({"source": "banco_codigo"})", true, "341"},
      {R"({"source": "banco_codigo"})", false, "341"},
      {R"({"source": "boleto.valor"})", false, ""},
      {R"({"source": "boleto.nome"})", true, "José"},
      {R"({"source": "integracao.convenio"})", true, "777"},
      {R"({"source": "context.valor"})", true, ""},
      {R"({"source": "context.quantidade"})", false, "3"},
      {R"({"source": "nada"})", true, ""},
      {R"({"source": ""})", true, ""},
      {R"({"source": "valor", "money": true})", true, "1050"},
      {R"({"source": "texto", "money": true})", true, "123456"},
      {R"({"source": "valor", "money": true, "scale": 0})", true, "11"},
      {R"({"source": "valor", "money": true, "scale": "-1"})", true, "11"},
      {R"({"source": "valor", "money": true, "scale": 3})", true, "10500"},
      {R"({"source": "valor_total", "money": true})", true, "15050"},
      {R"({"source": "nome", "money": true})", true, "0"},
      {R"({"source": "nada", "money": true})", true, "0"},
      {R"({"source": "vencimento", "date": true})", true, "10032025"},
      {R"({"source": "venc_br", "date": true})", true, "10032025"},
      {R"({"source": "nome", "date": true})", true, ""},
      {R"({"source": "valor", "money": "true"})", true, "10.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + (c.detail ? " (detail)" : " (header)"));
    EXPECT_EQ(S::_resolveValue(parse(c.rule), c.detail ? &boleto : nullptr, context, integration), c.expected);
  }
}

TEST(CnabLayoutRules, BuildLineAlignsPadsCutsAndLetsTheLaterRuleWin) {
  const Json boleto = parse(R"({"valor": 1234.56, "nosso": "12.345-6", "nome": "Conceição", "vencimento":
                                "2025-03-10", "obs": "linha 1\r\nlinha 2"})");
  struct Case {
    const char* rules;
    std::string expected;  // positions 1 to 20 of a 240 line
  };
  // The line starts all spaces. Alignment defaults to left, "Right" matches whatever its case, and
  // "center" is not recognised, so it stays left. numeric keeps only digits and pads right-aligned
  // with zeros, so "12.345-6" gives "00123456". An explicit left alignment with an empty pad pads
  // with spaces. digits_only uses the first character of "*x".
  const std::vector<Case> cases = {
      {R"([{"start": 1, "length": 5, "value": "AB"}])", "AB                  "},
      {R"([{"start": 1, "length": 5, "value": "AB", "align": "Right"}])", "   AB               "},
      {R"([{"start": 1, "length": 5, "value": "AB", "align": "center"}])", "AB                  "},
      {R"([{"start": 3, "length": 8, "source": "nosso", "numeric": true}])", "  00123456          "},
      {R"([{"start": 3, "length": 8, "source": "nosso", "numeric": true, "align": "left", "pad": ""}])",
       "  123456            "},
      {R"([{"start": 1, "length": 10, "source": "nosso", "digits_only": true, "pad": "*x"}])", "123456****          "},
      {R"([{"start": 1, "length": 6, "value": "ABCDEFGH"}])", "ABCDEF              "},
      {R"([{"start": 1, "length": 6, "value": null, "numeric": true}])", "000000              "},
      {R"([{"start": 1, "length": 10, "source": "valor", "money": true, "numeric": true}])", "0000123456          "},
      {R"([{"start": 1, "length": 6, "source": "vencimento", "date": true, "numeric": true}])",
       "100320              "},
      {R"([{"start": 1, "length": 6, "source": "vencimento", "date": true}])", "100320              "},
      {R"([{"start": 1, "length": 9, "source": "nome"}, {"start": 10, "length": 1, "value": "|"}])",
       "Conceição|          "},
      {R"([{"start": 1, "length": 16, "source": "obs"}])", "linha 1  linha 2    "},
      {R"([{"start": 1, "length": 4, "value": "AAAA"}, {"start": 3, "length": 4, "value": "BBBB"}])",
       "AABBBB              "},
      {R"([{"start": 3, "length": 4, "value": "BBBB"}, {"start": 1, "length": 4, "value": "AAAA"}])",
       "AAAABB              "},
      {R"({"fields": [{"start": "2", "length": 2.9, "value": "XYZ"}]})", " XY                 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    const std::string line = S::_buildLine(&boleto, Json::object(), Json::object(), 240, S::_rules(parse(c.rules)));
    EXPECT_EQ(line.substr(0, c.expected.size()), c.expected);
    // Whatever the rules, the line always holds exactly 240 characters, however many bytes its
    // accents take.
    EXPECT_EQ(text::charCount(line), 240);
  }
}

TEST(CnabLayoutRules, BuildLineRefusesRulesOutsideTheLineAndAmountsThatDoNotFit) {
  const Json boleto = parse(R"({"valor": 1234.56, "negativo": -0.5, "texto": "-10,00", "nosso": "12345678901"})");
  struct Case {
    const char* rules;
    std::string message;
  };
  // A rule needs start and length of at least 1 and must end within the line: 239 + 5 - 1 = 243 >
  // 240. An unreadable start reads as 0. The largest int64 length is reported as given instead of
  // wrapping past the check.
  const std::vector<Case> cases = {
      {R"([{"start": 239, "length": 5, "value": "X"}])", "Regra CNAB fora do limite: início 239, tamanho 5."},
      {R"([{"start": 0, "length": 1, "value": "X"}])", "Regra CNAB fora do limite: início 0, tamanho 1."},
      {R"([{"start": 1, "length": 0, "value": "X"}])", "Regra CNAB fora do limite: início 1, tamanho 0."},
      {R"([{"start": "a", "length": 2}])", "Regra CNAB fora do limite: início 0, tamanho 2."},
      {R"([{"start": 1, "length": 9223372036854775807}])",
       "Regra CNAB fora do limite: início 1, tamanho 9223372036854775807."},
      {R"([{"start": 1, "length": 4, "source": "valor", "money": true}])", "Regra CNAB: valor excede 4 posições."},
      {R"([{"start": 1, "length": 4, "source": "valor", "money": true, "numeric": true}])",
       "Regra CNAB: valor excede 4 posições."},
      {R"([{"start": 1, "length": 10, "source": "nosso", "numeric": true}])", "Regra CNAB: valor excede 10 posições."},
      {R"([{"start": 1, "length": 3, "value": "1234", "numeric": true}])", "Regra CNAB: valor excede 3 posições."},
      {R"([{"start": 1, "length": 13, "source": "negativo", "money": true, "numeric": true}])",
       "Regra CNAB: valor negativo não pode ser enviado ao banco."},
      {R"([{"start": 1, "length": 13, "source": "texto", "money": true}])",
       "Regra CNAB: valor negativo não pode ser enviado ao banco."},
      // in list order: the amount of the first rule before the place of the second
      {R"([{"start": 1, "length": 4, "source": "valor", "money": true}, {"start": 240, "length": 2}])",
       "Regra CNAB: valor excede 4 posições."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    EXPECT_EQ(refusal([&] { S::_buildLine(&boleto, Json::object(), Json::object(), 240, S::_rules(parse(c.rules))); }),
              c.message);
  }
  // The same amounts written whole where they fit, and a text cut without a word.
  EXPECT_EQ(S::_buildLine(&boleto, Json::object(), Json::object(), 240,
                          S::_rules(parse(R"([{"start": 1, "length": 6, "source": "valor", "money": true},
                                             {"start": 7, "length": 4, "source": "nosso"}])")))
                .substr(0, 12),
            "1234561234  ");
}

// ---- remittance ---------------------------------------------------------------------------

// A clock that counts its readings.
class CountingClock final : public Clock {
 public:
  // now() is const, so the read counter is mutable. This lets the test check how often the service
  // reads the clock.
  explicit CountingClock(TimePoint at) : _at(at) {}
  TimePoint now() const override {
    ++reads;
    return _at;
  }
  mutable int reads = 0;

 private:
  TimePoint _at;
};

// The header and trailer are given as lists and the detail as an object with "fields", so both
// rule forms are exercised.
const char* kProfile240 = R"({"remessa": {
  "line_size": 240,
  "header": [
    {"start": 1, "length": 3, "source": "banco_codigo", "numeric": true},
    {"start": 4, "length": 4, "value": "0000"},
    {"start": 8, "length": 1, "value": "0"},
    {"start": 33, "length": 20, "source": "integracao.convenio"},
    {"start": 143, "length": 1, "value": "1"},
    {"start": 144, "length": 8, "source": "data_geracao"},
    {"start": 152, "length": 6, "source": "hora_geracao"},
    {"start": 158, "length": 6, "source": "sequencial_remessa", "numeric": true}],
  "detail": {"fields": [
    {"start": 1, "length": 3, "source": "banco_codigo", "numeric": true},
    {"start": 8, "length": 1, "value": "3"},
    {"start": 9, "length": 5, "source": "sequencial_registro", "numeric": true},
    {"start": 14, "length": 1, "value": "P"},
    {"start": 38, "length": 20, "source": "boleto.nosso_numero"},
    {"start": 63, "length": 15, "source": "seu_numero"},
    {"start": 78, "length": 8, "source": "vencimento", "date": true, "numeric": true},
    {"start": 86, "length": 15, "source": "valor", "money": true, "numeric": true},
    {"start": 196, "length": 25, "source": "id"}]},
  "trailer": [
    {"start": 1, "length": 3, "source": "banco_codigo", "numeric": true},
    {"start": 4, "length": 4, "value": "9999"},
    {"start": 8, "length": 1, "value": "9"},
    {"start": 18, "length": 6, "source": "quantidade_linhas", "numeric": true},
    {"start": 24, "length": 6, "source": "quantidade", "numeric": true},
    {"start": 30, "length": 17, "source": "valor_total", "money": true, "numeric": true}]}})";

Json integration240() {
  // An empty layout_cnab makes the file name fall back to the line size 240. The convenio is read
  // through the "integracao." prefix in the header.
  Json integration = parse(R"({"homologado": true, "banco_codigo": "1", "layout_cnab": "", "convenio": "123456"})");
  integration["configuracao_layout"] = parse(kProfile240);
  return integration;
}

Json threeBoletos() {
  return Json::array({parse(R"({"id": "b1", "nosso_numero": "0001", "seu_numero": "NF 1/1", "vencimento": "2025-03-20",
                   "valor": 150.5})"),
          parse(R"({"id": "b2", "nosso_numero": "0002", "seu_numero": "NF 2/1", "vencimento": "2025-04-05T00:00:00",
                   "valor": "1.234,56"})"),
          parse(R"({"id": "b3", "nosso_numero": "0003", "seu_numero": "NF 3/1", "vencimento": "15042025",
                   "valor": 99.99})")});
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

TEST(CnabLayoutRemittance, WorkedProfile240GivesItsGoldenLinesAndName) {
  CountingClock clock(localTime(2025, 3, 10, 14, 5, 9));
  const CnabBuildResult result = S::generateRemittance(threeBoletos(), integration240(), 7, clock);
  // The clock is read once, so the header's date and time and the file name's date all come from
  // one instant.
  EXPECT_EQ(clock.reads, 1);
  // Bank "1" numeric gives "001". The second and third vencimentos show ISO with a time and
  // day-first digits. "1.234,56" becomes 123456. The trailer counts 5 lines (header, three
  // details, trailer) and 3 boletos. Its total is 150.50 + 1234.56 + 99.99 = 1485.05, written as
  // 148505 in 17 places.
  const std::vector<std::string> lines = {
      placed(240, {{1, "001"}, {4, "0000"}, {8, "0"}, {33, "123456"}, {143, "1"}, {144, "10032025"},
                   {152, "140509"}, {158, "000007"}}),
      placed(240, {{1, "001"}, {8, "3"}, {9, "00001"}, {14, "P"}, {38, "0001"}, {63, "NF 1/1"}, {78, "20032025"},
                   {86, "000000000015050"}, {196, "b1"}}),
      placed(240, {{1, "001"}, {8, "3"}, {9, "00002"}, {14, "P"}, {38, "0002"}, {63, "NF 2/1"}, {78, "05042025"},
                   {86, "000000000123456"}, {196, "b2"}}),
      placed(240, {{1, "001"}, {8, "3"}, {9, "00003"}, {14, "P"}, {38, "0003"}, {63, "NF 3/1"}, {78, "15042025"},
                   {86, "000000000009999"}, {196, "b3"}}),
      placed(240, {{1, "001"}, {4, "9999"}, {8, "9"}, {18, "000005"}, {24, "000003"}, {30, "00000000000148505"}}),
  };
  // Each line, the last included, ends in CR LF.
  EXPECT_EQ(result.content, joined(lines));
  EXPECT_DOUBLE_EQ(result.totalValue, 150.5 + 1234.56 + 99.99);
  // The name is REM, the bank in three digits, the DDMMYYYY date, the sequence in six digits and
  // CNAB with the layout name.
  EXPECT_EQ(result.fileName, "REM_001_10032025_000007_CNAB240.rem");
}

TEST(CnabLayoutRemittance, WorkedProfile400KeepsAccentsAndCountsCharacters) {
  Json integration = parse(R"({"homologado": true, "banco_codigo": 341, "layout_cnab": "400",
    "codigo_empresa": "12.345-6", "beneficiario": "Loja Três Irmãos"})");
  // A line size of 400.0 is accepted as 400, and a literal 1 is written as "1". The header's last
  // rule writes 1 padded to "000001".
  const Json remessa = parse(R"({"line_size": 400.0,
    "header": [{"start": 1, "length": 1, "value": "0"}, {"start": 2, "length": 1, "value": 1},
      {"start": 3, "length": 7, "value": "REMESSA"},
      {"start": 27, "length": 20, "source": "integracao.codigo_empresa", "numeric": true},
      {"start": 47, "length": 30, "source": "beneficiario"},
      {"start": 77, "length": 3, "source": "banco_codigo", "numeric": true},
      {"start": 95, "length": 8, "source": "data_geracao"},
      {"start": 111, "length": 7, "source": "sequencial_remessa", "numeric": true},
      {"start": 395, "length": 6, "value": 1, "numeric": true}],
    "detail": [{"start": 1, "length": 1, "value": "1"},
      {"start": 38, "length": 25, "source": "boleto.id"},
      {"start": 71, "length": 11, "source": "nosso_numero", "numeric": true},
      {"start": 111, "length": 10, "source": "seu_numero"},
      {"start": 121, "length": 8, "source": "vencimento", "date": true},
      {"start": 129, "length": 13, "source": "valor", "money": true, "numeric": true},
      {"start": 221, "length": 14, "source": "documento", "digits_only": true, "align": "RIGHT", "pad": "0"},
      {"start": 235, "length": 40, "source": "nome"},
      {"start": 395, "length": 6, "source": "sequencial_registro", "numeric": true}],
    "trailer": {"fields": [{"start": 1, "length": 1, "value": "9"},
      {"start": 395, "length": 6, "source": "quantidade_linhas", "numeric": true}]}})");
  // The profile as people paste it: the text of an object whose section is text again.
  integration["configuracao_layout"] = Json{{"remessa", remessa.dump()}}.dump();
  // The third entry is not an object, so it gets no line and no record number. Because of it the
  // trailer counts 4 lines, not 5, and the total is 10.5 + 2000 = 2010.5.
  const Json boletos = Json::array({
      parse(R"({"id": "t-77", "nosso_numero": "123", "seu_numero": "PED-0001/2025", "vencimento": "2025-03-10",
                "valor": 10.5, "documento": "123.456.789-09", "nome": "Conceição Ávila"})"),
      parse(R"({"id": "t-78", "nosso_numero": 124, "seu_numero": "PED-2", "vencimento": "2025-03-31T12:00:00Z",
                "valor": 2000, "documento": "12.345.678/0001-95", "nome": "Mercado Pão & Cia"})"),
      Json("not a record"),
  });
  ManualClock clock(localTime(2025, 3, 10, 23, 59, 59));
  const CnabBuildResult result = S::generateRemittance(boletos, integration, 123, clock);
  // "PED-0001/2025" is cut to ten characters. "123.456.789-09" keeps its 11 digits and is
  // zero-padded on the left to 14 because of align RIGHT and pad "0". 2000 as money becomes
  // 200000. The clock's 23:59:59 still gives the same day, 10032025.
  const std::vector<std::string> lines = {
      placed(400, {{1, "01REMESSA"}, {27, "00000000000000123456"}, {47, "Loja Três Irmãos"}, {77, "341"},
                   {95, "10032025"}, {111, "0000123"}, {395, "000001"}}),
      placed(400, {{1, "1"}, {38, "t-77"}, {71, "00000000123"}, {111, "PED-0001/2"}, {121, "10032025"},
                   {129, "0000000001050"}, {221, "00012345678909"}, {235, "Conceição Ávila"}, {395, "000001"}}),
      placed(400, {{1, "1"}, {38, "t-78"}, {71, "00000000124"}, {111, "PED-2"}, {121, "31032025"},
                   {129, "0000000200000"}, {221, "12345678000195"}, {235, "Mercado Pão & Cia"}, {395, "000002"}}),
      placed(400, {{1, "9"}, {395, "000004"}}),
  };
  EXPECT_EQ(result.content, joined(lines));
  EXPECT_EQ(result.fileName, "REM_341_10032025_000123_CNAB400.rem");
  EXPECT_DOUBLE_EQ(result.totalValue, 2010.5);
}

TEST(CnabLayoutRemittance, RefusalsComeInTheirOrderWithNothingReturned) {
  const Json boletos = threeBoletos();
  // Each case changes the worked 240 integration (or the boletos) by a JSON patch of its own.
  struct Case {
    const char* what;
    const char* integration;  // merged over the worked integration
    const char* remessa;      // merged over its remessa section
    bool noBoletos;
    std::string message;
  };
  const std::string notHomologated = "A integração CNAB precisa estar marcada como homologada antes de gerar remessa.";
  const std::string noProfile = "Configure o perfil posicional de remessa conforme o manual oficial do banco.";
  const std::string lineSize = "O perfil CNAB deve informar line_size 240 ou 400.";
  const std::string noDetail = "O perfil CNAB não possui regras para o registro de detalhe.";
  // The cases fix the order of the checks. First, homologado must be the boolean true. Next the
  // profile must give a remessa object. Then at least one boleto must be an object, and only after
  // that is the line size checked. Header rules are built before the detail rules are looked for.
  // The trailer is built last, after good details.
  const std::vector<Case> cases = {
      {"homologado as text", R"({"homologado": "true"})", "{}", false, notHomologated},
      {"homologado missing, no profile", R"({"homologado": null, "configuracao_layout": null})", "{}", false,
       notHomologated},
      {"profile as the text of a list", R"({"configuracao_layout": "[{\"remessa\": {}}]"})", "{}", false, noProfile},
      {"remessa as a list", R"({"configuracao_layout": {"remessa": [1]}})", "{}", false, noProfile},
      {"no remessa, no boletos", R"({"configuracao_layout": {"remessa": null, "retorno": {"line_size": 240}}})", "{}", true,
       noProfile},
      {"no boletos, bad line size", "{}", R"({"line_size": "240a"})", true,
       "Nenhum boleto elegível foi selecionado para a remessa."},
      {"line size 240a", "{}", R"({"line_size": "240a"})", false, lineSize},
      {"line size 300", "{}", R"({"line_size": 300})", false, lineSize},
      {"line size missing", "{}", R"({"line_size": null})", false, lineSize},
      {"header rule outside, no detail", "{}",
       R"({"header": [{"start": 239, "length": 5, "value": "X"}], "detail": []})", false,
       "Regra CNAB fora do limite: início 239, tamanho 5."},
      {"no detail rules", "{}", R"({"detail": {"fields": "[]"}})", false, noDetail},
      {"detail rules not objects", "{}", R"({"detail": [1, "a"]})", false, noDetail},
      {"detail rule outside", "{}", R"({"detail": [{"start": 400, "length": 1, "value": "X"}]})", false,
       "Regra CNAB fora do limite: início 400, tamanho 1."},
      {"amount beyond its field", "{}",
       R"({"detail": [{"start": 1, "length": 4, "source": "valor", "money": true, "numeric": true}]})", false,
       "Regra CNAB: valor excede 4 posições."},
      {"trailer rule outside after good details", "{}", R"({"trailer": [{"start": 240, "length": 2}]})", false,
       "Regra CNAB fora do limite: início 240, tamanho 2."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json integration = integration240();
    // The remessa patch goes first and the integration patch second. A case that replaces
    // configuracao_layout therefore overrides it. Under merge-patch rules a null removes its key,
    // so "line_size": null leaves none.
    integration["configuracao_layout"]["remessa"].merge_patch(parse(c.remessa));
    integration.merge_patch(parse(c.integration));
    ManualClock clock(localTime(2025, 3, 10));
    std::optional<CnabBuildResult> result;
    EXPECT_EQ(refusal([&] {
                result = S::generateRemittance(c.noBoletos ? Json::array({1, "x"}) : boletos, integration, 7, clock);
              }),
              c.message);
    // On any refusal no result is produced, so nothing can be half written.
    EXPECT_FALSE(result.has_value());
  }

  // A negative amount is never written, with or without its sign.
  Json negative = boletos;
  // Negative text is read through _number as -1234.56 and refused, just as a negative number is.
  negative[1]["valor"] = "-1.234,56";
  ManualClock clock(localTime(2025, 3, 10));
  EXPECT_EQ(refusal([&] { S::generateRemittance(negative, integration240(), 7, clock); }),
            "Regra CNAB: valor negativo não pode ser enviado ao banco.");
}

TEST(CnabLayoutRemittance, ProfileFormsAndSectionsThatChangeTheLines) {
  ManualClock clock(localTime(2025, 3, 10, 8, 0, 0));
  const Json boletos = threeBoletos();
  const CnabBuildResult reference = S::generateRemittance(boletos, integration240(), 7, clock);

  // The profile as the text of its object, and line sizes given as text or a real.
  for (const Json& lineSize : {Json("240"), Json(240.0), Json(" 240 ")}) {
    Json integration = integration240();
    integration["configuracao_layout"]["remessa"]["line_size"] = lineSize;
    // The whole configuration becomes text here, and the line size arrives as text, as a real, or
    // padded with spaces. Each form must give exactly the reference content.
    integration["configuracao_layout"] = integration["configuracao_layout"].dump();
    EXPECT_EQ(S::generateRemittance(boletos, integration, 7, clock).content, reference.content) << lineSize;
  }

  // Detail rules only: one line per boleto, still ending in CR LF; a null header or trailer
  // writes no line, one present without rules a line of spaces.
  struct Case {
    Json header, trailer;
    std::vector<bool> blankLines;  // per line: all spaces
  };
  // A trailer given as text yields no rules, since _rules does not parse text. Because a trailer
  // is present it still adds a line, which is all spaces.
  const std::vector<Case> cases = {
      {Json(), Json(), {false, false, false}},
      {Json::array(), Json(), {true, false, false, false}},
      {Json(), Json("[{\"start\": 1}]"), {false, false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.dump() + " " + c.trailer.dump());
    Json integration = integration240();
    integration["configuracao_layout"]["remessa"]["header"] = c.header;
    integration["configuracao_layout"]["remessa"]["trailer"] = c.trailer;
    const std::string content = S::generateRemittance(boletos, integration, 7, clock).content;
    // Each line is 240 characters plus CR LF, so 242 bytes. The content length fixes the number of
    // lines.
    ASSERT_EQ(content.size(), c.blankLines.size() * 242);
    for (size_t i = 0; i < c.blankLines.size(); ++i) {
      EXPECT_EQ(content.substr(i * 242 + 240, 2), "\r\n");
      EXPECT_EQ(content.substr(i * 242, 240) == std::string(240, ' '), c.blankLines[i]) << i;
    }
  }
}

TEST(CnabLayoutRemittance, FileNameFillsBankAndSequenceAndFallsBackToTheLineSize) {
  ManualClock clock(localTime(2025, 12, 31, 23, 0, 0));
  struct Case {
    const char* integration;
    int64_t sequence;
    std::string name;
  };
  // Banks are zero-padded to three digits but "0748" keeps all four. Sequences pad to six digits
  // but 1234567 keeps all seven. A null bank gives "000", and a null layout falls back to 240.
  // "240 SICREDI" is used as it stands, space included.
  const std::vector<Case> cases = {
      {R"({"banco_codigo": "1", "layout_cnab": ""})", 7, "REM_001_31122025_000007_CNAB240.rem"},
      {R"({"banco_codigo": 33, "layout_cnab": "240"})", 1234567, "REM_033_31122025_1234567_CNAB240.rem"},
      {R"({"banco_codigo": "0748", "layout_cnab": "240 SICREDI"})", 0, "REM_0748_31122025_000000_CNAB240 SICREDI.rem"},
      {R"({"banco_codigo": null, "layout_cnab": null})", 12, "REM_000_31122025_000012_CNAB240.rem"},
  };
  for (const auto& c : cases) {
    Json integration = integration240();
    // A minimal profile with one detail rule, so only the file name differs between cases.
    integration["configuracao_layout"]["remessa"] = parse(R"({"line_size": 240, "detail": [{"start": 1, "length": 1,
                                                          "value": "1"}]})");
    const Json patch = parse(c.integration);
    // Keys are assigned rather than merge-patched, so a null here is stored as null instead of
    // removing the key.
    for (const auto& [key, value] : patch.items()) integration[key] = value;
    EXPECT_EQ(S::generateRemittance(threeBoletos(), integration, c.sequence, clock).fileName, c.name);
  }
}

// ---- return ----------------------------------------------------------------------------------

const char* kReturn400 = R"({"retorno": {
  "line_size": 400,
  "detail_selector": {"start": 1, "length": 1, "values": "1"},
  "fields": {
    "occurrence": {"start": 109, "length": 2},
    "paid_value": {"start": 254, "length": 13},
    "fee": {"start": 176, "length": 13},
    "credit_date": {"start": 296, "length": 6},
    "nosso_numero": {"start": 71, "length": 11},
    "seu_numero": {"start": 117, "length": 10}},
  "liquidation_codes": "06, 17",
  "rejection_codes": ["03", "06"],
  "writeoff_codes": "09;10",
  "protest_codes": ["19"],
  "occurrence_descriptions": {"06": "  Liquidação normal ", "17": 17, "03": "  "}}})";

// homologado is set on every return integration, so these tests reach the profile checks.
Json returnIntegration(const char* profile = kReturn400) {
  Json integration = parse(R"({"homologado": true})");
  integration["configuracao_layout"] = parse(profile);
  return integration;
}

// A detail line of the 400 return: code, nosso número, seu número, fee, paid value and
// credit date at their positions.
std::string returnLine(const std::string& code, const std::string& nosso, const std::string& seu,
                       const std::string& fee, const std::string& paid, const std::string& credit,
                       const std::string& payer = "") {
  // The payer at 235 has no field in kReturn400, so it is written to the line but never read back.
  return placed(400, {{1, "1"}, {71, nosso}, {109, code}, {117, seu}, {176, fee}, {235, payer}, {254, paid},
                      {296, credit}});
}

std::vector<std::string> returnLines() {
  // The header begins with '0' and the trailer with '9', so the detail selector (position 1 equal
  // to "1") passes both over even though each carries code 99. The line with a blank code gives no
  // event.
  return {
      placed(400, {{1, "02RETORNO"}, {109, "99"}}),
      returnLine("06", "00000000123", "NF 1/1", "0000000000250", "0000000015050", "110325", "JOSÉ DA CONCEIÇÃO"),
      returnLine("03", "00000000124", "NF 2/1", "0000000000000", "0000000000000", "000000"),
      returnLine("17", "00000000125", "", "", "0000000100000", "311224"),
      returnLine("09", "00000000126", "NF 4/1", "0000000000100", "", "000000"),
      returnLine("19", "00000000127", "NF 5/1", "", "", "280225"),
      returnLine("28", "00000000128", "", "0000000000390", "", ""),
      returnLine("  ", "00000000129", "SEM CODIGO", "", "", ""),
      returnLine("10", "00000000130", "NF 7/1", "", "", "290225"),
      placed(400, {{1, "9"}, {109, "99"}}),
  };
}

CnabReturnEvent event(const std::string& line, std::string code, std::string category, std::string description,
                      double paid, double fee, std::optional<TimePoint> credit, std::string ours, std::string yours) {
  CnabReturnEvent e;
  e.ourNumber = std::move(ours);
  e.yourNumber = std::move(yours);
  e.occurrenceCode = std::move(code);
  e.description = std::move(description);
  e.paidValue = paid;
  e.fee = fee;
  e.creditDate = credit;
  e.category = std::move(category);
  e.sourceLine = line;
  return e;
}

std::vector<CnabReturnEvent> expectedEvents() {
  const auto lines = returnLines();
  // Amounts are read at scale 2, so "0000000015050" gives 150.5 and fee 250 gives 2.5. "110325" is
  // read with pivot 70 at local midnight, while "000000" or blank gives no date. A code in no list
  // is "ocorrencia". A blank description, as for 03, falls back to "Ocorrência <code>", while 17
  // as a number gives "17".
  return {
      event(lines[1], "06", "liquidacao", "Liquidação normal", 150.5, 2.5, localTime(2025, 3, 11), "00000000123",
            "NF 1/1"),
      event(lines[2], "03", "rejeicao", "Ocorrência 03", 0, 0, std::nullopt, "00000000124", "NF 2/1"),
      event(lines[3], "17", "liquidacao", "17", 1000, 0, localTime(2024, 12, 31), "00000000125", ""),
      event(lines[4], "09", "baixa", "Ocorrência 09", 0, 1, std::nullopt, "00000000126", "NF 4/1"),
      event(lines[5], "19", "protesto", "Ocorrência 19", 0, 0, localTime(2025, 2, 28), "00000000127", "NF 5/1"),
      event(lines[6], "28", "ocorrencia", "Ocorrência 28", 0, 3.9, std::nullopt, "00000000128", ""),
      event(lines[8], "10", "baixa", "Ocorrência 10", 0, 0, std::nullopt, "00000000130", "NF 7/1"),
  };
}

std::string withBreaks(const std::vector<std::string>& lines, const std::string& brk, bool last) {
  std::string text;
  // A break follows every line but the last, and follows the last one too when `last` is set.
  for (size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i + 1 < lines.size() || last ? brk : "");
  return text;
}

TEST(CnabLayoutReturn, WorkedProfile400ReadsEveryOccurrenceLineAlikeWhateverTheLineBreaks) {
  const Json integration = returnIntegration();
  const auto expected = expectedEvents();
  // CR LF, LF alone and CR alone must split the same lines, whether or not the text ends in a
  // break.
  for (const std::string brk : {"\r\n", "\n", "\r"}) {
    for (bool last : {false, true}) {
      SCOPED_TRACE(Json(brk).dump() + (last ? " after the last line" : ""));
      EXPECT_EQ(S::parseReturn(withBreaks(returnLines(), brk, last), integration), expected);
    }
  }
  // Blank lines and mixed breaks are passed over.
  const auto lines = returnLines();
  // Empty and whitespace-only lines between mixed breaks yield no event and do not shift the ones
  // that follow.
  std::string mixed = lines[0] + "\r\n\r\n   \r" + lines[1] + "\n" + lines[2] + "\r";
  for (size_t i = 3; i < lines.size(); ++i) mixed += lines[i] + "\r\n";
  EXPECT_EQ(S::parseReturn(mixed, integration), expected);
}

TEST(CnabLayoutReturn, ShortLinesArePassedOverAndLongOnesRead) {
  const Json integration = returnIntegration();
  const std::string line = returnLines()[1];
  // One character short of 400, the line is passed over. The longer line is read at the same
  // positions, and its source line keeps all 401 characters.
  const std::string shorter = line.substr(0, line.size() - 1);
  const std::string longer = line + "X";
  EXPECT_TRUE(S::parseReturn(shorter, integration).empty());
  const auto read = S::parseReturn(longer + "\r\n" + shorter + "\r\n", integration);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].sourceLine, longer);
  EXPECT_DOUBLE_EQ(read[0].paidValue, 150.5);
}

TEST(CnabLayoutReturn, ScaleSelectorsCodesAndFieldsOutsideTheLine) {
  // Positions: "3" at 1, "T" at 14, code "06" at 16, "150" at 30, and twenty nines from 100. Paid
  // 150 at the default scale 2 is 1.5.
  const std::string line = placed(240, {{1, "3"}, {14, "T"}, {16, "06"}, {30, "150"}, {60, "000000"},
                                        {100, "99999999999999999999"}});
  struct Case {
    const char* what;
    const char* retorno;  // merged over a 240 profile reading code, paid value and fee
    size_t events;
    std::string category;
    double paid = 0;
    double fee = 0;
  };
  // The scale "-3" is taken as 0 (divide by 1), and 4.7 is cut to 4, giving 0.015. A code given as
  // the number 6 becomes "6" and misses "06". A code found in several lists is ranked liquidation,
  // then rejection, then write-off, then protest.
  const std::vector<Case> cases = {
      {"default scale 2", "{}", 1, "ocorrencia", 1.5},
      {"scale 0", R"({"money_decimal_scale": 0})", 1, "ocorrencia", 150},
      {"scale below 0 divides by 1", R"({"money_decimal_scale": "-3"})", 1, "ocorrencia", 150},
      {"scale 4", R"({"money_decimal_scale": 4.7})", 1, "ocorrencia", 0.015},
      {"code 6 as a number does not match 06", R"({"liquidation_codes": [6]})", 1, "ocorrencia", 1.5},
      {"code 06 as text", R"({"liquidation_codes": [6, "06"]})", 1, "liquidacao", 1.5},
      {"liquidation before rejection", R"({"rejection_codes": "06", "liquidation_codes": "06"})", 1, "liquidacao",
       1.5},
      {"rejection before write-off", R"({"writeoff_codes": "06", "rejection_codes": "06"})", 1, "rejeicao", 1.5},
      {"write-off before protest", R"({"protest_codes": "06", "writeoff_codes": "06"})", 1, "baixa", 1.5},
      {"protest", R"({"protest_codes": " 06 "})", 1, "protesto", 1.5},
      {"selector values as text come trimmed", R"({"detail_selector": {"start": 14, "length": 1, "values": " T , U"}})",
       1, "ocorrencia", 1.5},
      {"selector values in a list stay padded", R"({"detail_selector": {"start": 13, "length": 3, "values": [" T "]}})",
       0, ""},
      {"selector without values takes lines that reach it",
       R"({"detail_selector": {"start": 240, "length": 1}})", 1, "ocorrencia", 1.5},
      {"selector beyond the line", R"({"detail_selector": {"start": 240, "length": 2, "values": ""}})", 0, ""},
      {"selector start 0", R"({"detail_selector": {"start": 0, "length": 1, "values": "3"}})", 0, ""},
      {"selector as text", R"({"detail_selector": "{\"start\": 1, \"length\": 1, \"values\": \"3\"}"})", 1,
       "ocorrencia", 1.5},
      {"selector value not found", R"({"detail_selector": {"start": 1, "length": 1, "values": "1"}})", 0, ""},
      {"amount beyond 64 bits reads 0", R"({"fields": {"fee": {"start": 100, "length": 20}}})", 1, "ocorrencia", 1.5,
       0},
      {"fee of 18 digits", R"({"fields": {"fee": {"start": 102, "length": 18}}})", 1, "ocorrencia", 1.5,
       999999999999999999.0 / 100},
      {"code field beyond the line", R"({"fields": {"occurrence": {"start": 239, "length": 3}}})", 0, ""},
      {"code field of zero length", R"({"fields": {"occurrence": {"start": 16, "length": 0}}})", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json profile = parse(R"({"retorno": {"line_size": "240", "fields": {"occurrence": {"start": 16, "length": 2},
                             "paid_value": {"start": 30, "length": 3}}}})");
    profile["retorno"].merge_patch(parse(c.retorno));
    const auto events = S::parseReturn(line, returnIntegration(profile.dump().c_str()));
    ASSERT_EQ(events.size(), c.events);
    // With no fields beyond code and paid value, each event keeps the default description, an
    // empty nosso número and no credit date.
    if (c.events == 0) continue;
    EXPECT_EQ(events[0].occurrenceCode, "06");
    EXPECT_EQ(events[0].category, c.category);
    EXPECT_DOUBLE_EQ(events[0].paidValue, c.paid);
    EXPECT_DOUBLE_EQ(events[0].fee, c.fee);
    EXPECT_EQ(events[0].description, "Ocorrência 06");
    EXPECT_EQ(events[0].ourNumber, "");
    EXPECT_EQ(events[0].creditDate, std::nullopt);
  }
}

TEST(CnabLayoutReturn, WithoutSelectorHeaderAndTrailerWithACodeAreEventsToo) {
  Json profile = parse(kReturn400);
  // Without a selector, every line long enough is a detail, so the header and trailer with code 99
  // become events too. The blank-code line still gives none, hence exactly two more events.
  profile["retorno"].erase("detail_selector");
  const auto events = S::parseReturn(withBreaks(returnLines(), "\r\n", false), returnIntegration(profile.dump().c_str()));
  ASSERT_EQ(events.size(), expectedEvents().size() + 2);
  EXPECT_EQ(events.front().occurrenceCode, "99");
  EXPECT_EQ(events.front().sourceLine, returnLines().front());
  EXPECT_EQ(events.back().occurrenceCode, "99");
}

TEST(CnabLayoutReturn, OccurrenceLayoutFillsOnlyKeysTheReturnSectionLacks) {
  const std::string line = placed(240, {{16, "06"}});
  struct Case {
    const char* what;
    Json configuracao;
    Json ocorrencias;
    std::string category;
  };
  const Json fields = parse(R"({"occurrence": {"start": 16, "length": 2}})");
  // ocorrencias_layout fills only keys that the retorno section lacks. A key present as null
  // counts as present, so no liquidation list applies. When there is no configuration at all, the
  // whole section comes from the text of ocorrencias_layout. Its remessa key plays no part.
  const std::vector<Case> cases = {
      {"fills a missing list", Json{{"retorno", {{"line_size", 240}, {"fields", fields}}}},
       parse(R"({"liquidation_codes": "06"})"), "liquidacao"},
      {"keeps a list present as null", Json{{"retorno", {{"line_size", 240}, {"fields", fields}, {"liquidation_codes", nullptr}}}},
       parse(R"({"liquidation_codes": "06"})"), "ocorrencia"},
      {"keeps a list present", Json{{"retorno", {{"line_size", 240}, {"fields", fields}, {"liquidation_codes", "07"}}}},
       parse(R"({"liquidation_codes": "06", "protest_codes": "06"})"), "protesto"},
      {"gives the whole section as text", Json(),
       Json(Json{{"line_size", 240}, {"fields", fields}, {"rejection_codes", "06"}}.dump()), "rejeicao"},
      {"reaches no remessa", Json{{"retorno", {{"line_size", 240}, {"fields", fields}}}},
       parse(R"({"remessa": {"line_size": 240}, "writeoff_codes": ["06"]})"), "baixa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json integration = parse(R"({"homologado": true})");
    integration["configuracao_layout"] = c.configuracao;
    integration["ocorrencias_layout"] = c.ocorrencias;
    const auto events = S::parseReturn(line, integration);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].category, c.category);
  }
}

TEST(CnabLayoutReturn, ProfileRefusalsComeInTheirOrder) {
  const std::string notHomologated = "A integração CNAB precisa estar homologada antes de processar retorno.";
  const std::string noProfile = "Configure o perfil posicional de retorno conforme o manual oficial do banco.";
  const std::string lineSize = "O perfil de retorno deve informar line_size 240 ou 400.";
  const std::string noFields = "O perfil de retorno não possui mapeamento de campos.";
  struct Case {
    const char* integration;
    std::string message;
  };
  // homologado must be the boolean true, so 1 or a missing key is refused. Then the return section
  // must be an object from either source: a list, or text holding a list, is refused. A section
  // from ocorrencias_layout without line_size fails the size check. Fields must give a non-empty
  // object, and "{}" as text gives none.
  const std::vector<Case> cases = {
      {R"({"homologado": 1, "configuracao_layout": {"retorno": {"line_size": 240}}})", notHomologated},
      {R"({"configuracao_layout": {"retorno": {"line_size": 240}}})", notHomologated},
      {R"({"homologado": true})", noProfile},
      {R"({"homologado": true, "configuracao_layout": {"remessa": {"line_size": 240}}, "ocorrencias_layout": "[]"})",
       noProfile},
      {R"({"homologado": true, "configuracao_layout": "{\"retorno\": \"[1]\"}"})", noProfile},
      {R"({"homologado": true, "ocorrencias_layout": {"fields": {"occurrence": {"start": 1, "length": 2}}}})",
       lineSize},
      {R"({"homologado": true, "configuracao_layout": {"retorno": {"line_size": "400a", "fields": {}}}})", lineSize},
      {R"({"homologado": true, "configuracao_layout": {"retorno": {"line_size": 400}}})", noFields},
      {R"({"homologado": true, "configuracao_layout": {"retorno": {"line_size": 400, "fields": []}}})", noFields},
      {R"({"homologado": true, "configuracao_layout": {"retorno": {"line_size": 400, "fields": "{}"}}})", noFields},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.integration);
    // The vector is seeded with one event so the check can show that a refused call never assigns
    // to it.
    std::vector<CnabReturnEvent> events{CnabReturnEvent{}};
    EXPECT_EQ(refusal([&] { events = S::parseReturn(withBreaks(returnLines(), "\r\n", true), parse(c.integration)); }),
              c.message);
    EXPECT_EQ(events.size(), 1u);
  }
}

TEST(CnabLayoutReturn, EveryTruncatedPrefixReadsTheWholeLinesItHolds) {
  const Json integration = returnIntegration();
  const auto lines = returnLines();
  const auto full = expectedEvents();
  // LF alone is left out here. In the CR LF file, a cut between CR and LF has the same whole lines
  // as one after LF.
  for (const std::string brk : {"\r\n", "\r"}) {
    const std::string file = withBreaks(lines, brk, true);
    // The byte where each line ends and the event it gives, if any.
    std::vector<std::pair<size_t, bool>> ends;
    size_t at = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      at += lines[i].size();
      ends.emplace_back(at, i != 0 && i != 7 && i + 1 != lines.size());
      at += brk.size();
    }
    for (size_t cut = 0; cut <= file.size(); ++cut) {
      size_t whole = 0;
      for (const auto& [end, gives] : ends)
        if (end <= cut && gives) ++whole;
      // A cut inside a line leaves it shorter than 400, so it is passed over rather than read as a
      // partial event.
      const auto events = S::parseReturn(std::string_view(file).substr(0, cut), integration);
      ASSERT_EQ(events.size(), whole) << "cut at " << cut;
      // The events read must be the leading events of the full file, in file order.
      for (size_t i = 0; i < whole; ++i) ASSERT_EQ(events[i], full[i]) << "cut at " << cut;
    }
  }
}
}  // namespace
}  // namespace velmora
