/*
 * Tests PdvSplitPaymentPlan::fromTendered and forSale, then the three money readers: the lenient
 * parseMoney, the strict PdvSplitPaymentPlan::parseMoney and parseCountedMoney. Each helper turns
 * a result or an AppError refusal into one string, so a single EXPECT_EQ covers both outcomes and
 * also asserts that refusals are of Input kind. The regex_money_model namespace rebuilds the
 * readers with std::regex as a reference. One test compares the real readers with it over every
 * short text of an alphabet plus seeded random texts. Another gives very long texts the model's
 * answer for an equivalent short text.
 */
#include "app/sale/pdv_split_payment.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <regex>

#include "app/common/app_error.h"
#include "app/common/money_text.h"
#include "app/common/text.h"
#include "contract/cents.h"

using namespace velmora;
using Entries = PdvSplitPaymentPlan::Entries;

namespace {

// The default enabled list for fromTendered; a custom key takes part only when a call passes its
// own list.
const std::vector<std::string> kBuiltIns = {"dinheiro", "pix", "cartao_credito", "cartao_debito"};

// The plan as text ("pix=6000 dinheiro=4000 tendered=5000 change=1000"), or the refusal.
std::string plan(int64_t total, const Entries& tendered, const std::vector<std::string>& enabled = kBuiltIns) {
  // A plan comes back as its entries in paymentCents order, then the tendered cash and the change;
  // a refusal comes back as its message.
  try {
    auto p = PdvSplitPaymentPlan::fromTendered(enabled, total, tendered);
    std::string text;
    for (const auto& [key, cents] : p.paymentCents()) text += key + "=" + std::to_string(cents) + " ";
    // Accepted plans always account for the whole total because the cash entry holds the rest, not
    // the amount handed over: total 10000, pix 6000, cash tendered 5000 gives dinheiro=4000 and
    // change 1000.
    EXPECT_EQ(p.accountedCents(), total);
    EXPECT_EQ(p.totalCents(), total);
    return text + "tendered=" + std::to_string(p.tenderedCashCents()) + " change=" + std::to_string(p.changeCents());
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Input);
    return e.message();
  }
}

}  // namespace

// The case order shows the order of the checks: "pix -1" beside a card of 20000 gives the
// invalid-method message, not the excess one, so each entry is checked before the sums are.
TEST(SplitPaymentPlan, FromTenderedChecksInOrderAndPutsCashLast) {
  const std::string excess = "PIX e cartão excedem a venda; ajuste os valores.";
  const std::string invalid = "Pagamento desativado ou inválido.";
  const std::string twoMethods = "Para dividir o pagamento, selecione pelo menos duas modalidades.";
  const std::string custom = "custom_10_56616c65";
  struct Case {
    std::string name;
    int64_t total;
    Entries tendered;
    std::string result;
  };
  // Worked sums: debit 2000 + pix 3000 leaves 5000 for cash, so 10000 tendered gives change 5000;
  // pix 3000 + cash 5000 = 8000 is short of 10000; an entry of 0 does not count toward the two
  // methods.
  const std::vector<Case> cases = {
      {"pix and cash with change",
       10000,
       {{"pix", 6000}, {"dinheiro", 5000}},
       "pix=6000 dinheiro=4000 tendered=5000 change=1000"},
      {"cash typed first still goes last",
       10000,
       {{"dinheiro", 4000}, {"pix", 6000}},
       "pix=6000 dinheiro=4000 tendered=4000 change=0"},
      {"pix and card, no cash",
       10000,
       {{"pix", 3000}, {"cartao_credito", 7000}},
       "pix=3000 cartao_credito=7000 tendered=0 change=0"},
      {"three methods",
       10000,
       {{"cartao_debito", 2000}, {"dinheiro", 10000}, {"pix", 3000}},
       "cartao_debito=2000 pix=3000 dinheiro=5000 tendered=10000 change=5000"},
      {"one method above 0", 10000, {{"pix", 10000}, {"cartao_credito", 0}}, twoMethods},
      {"pix covers it and cash given", 10000, {{"pix", 10000}, {"dinheiro", 1000}}, excess},
      {"pix and debit over the total", 10000, {{"pix", 7000}, {"cartao_debito", 5000}}, excess},
      {"cash short", 10000, {{"pix", 3000}, {"dinheiro", 5000}}, "Falta dinheiro para completar a venda."},
      {"total 0", 0, {{"pix", 1}, {"dinheiro", 1}}, "Total da venda inválido."},
      {"total over the limit", 1000000000, {{"pix", 1}, {"dinheiro", 1}}, "Total da venda inválido."},
      {"empty map", 10000, {}, invalid},
      {"method not enabled", 10000, {{"pix", 5000}, {custom, 5000}}, invalid},
      {"negative value before other checks", 10000, {{"pix", -1}, {"cartao_credito", 20000}}, invalid},
      {"value over the limit", 10000, {{"pix", 1000000000}, {"dinheiro", 1}}, invalid},
      {"malformed key", 10000, {{"PIX", 5000}, {"dinheiro", 5000}}, invalid},
      {"a key twice", 10000, {{"pix", 5000}, {"pix", 5000}}, invalid},
  };
  // The case name labels any failing comparison.
  for (const auto& c : cases) EXPECT_EQ(plan(c.total, c.tendered), c.result) << c.name;

  // An enabled custom method takes part like the others.
  EXPECT_EQ(plan(5000, {{custom, 2000}, {"dinheiro", 3000}}, {"dinheiro", custom}),
            custom + "=2000 dinheiro=3000 tendered=3000 change=0");
}

// forSale copies the plan's figures; accountedCents sums the split's entries, 6000 + 4000.
TEST(SplitPaymentPlan, ForSaleCarriesEveryField) {
  auto p = PdvSplitPaymentPlan::fromTendered(kBuiltIns, 10000, {{"pix", 6000}, {"dinheiro", 5000}});
  SalePaymentSplit split = p.forSale();
  EXPECT_EQ(split.paymentCents, (Entries{{"pix", 6000}, {"dinheiro", 4000}}));
  EXPECT_EQ(split.tenderedCashCents, 5000);
  EXPECT_EQ(split.changeCents, 1000);
  EXPECT_EQ(split.totalCents, 10000);
  EXPECT_EQ(split.accountedCents(), 10000);
}

// The strict reader of the split plan beside the lenient and the counted readers.
namespace {
// The strict reader's result as text: cents or the refusal message.
std::string strict(const std::string& text) {
  // The strict reader refuses with Input-kind errors; the check inside the catch fails any other
  // kind.
  try {
    return std::to_string(PdvSplitPaymentPlan::parseMoney(text));
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Input);
    return e.message();
  }
}
// parseCountedMoney gives an optional; "none" marks a text it does not read.
std::string counted(const std::string& text) {
  auto v = parseCountedMoney(text);
  return v ? std::to_string(*v) : "none";
}
const std::string kInvalid = "Informe valor monetário válido.";
const std::string kLimit = "Valor ultrapassa o limite do PDV.";
}  // namespace


// Columns are the lenient cents, the strict answer and the counted answer. "0.5" shows the
// difference: without a comma the lenient reader keeps the dot as decimal point (50), while the
// counted one drops every dot and reads "05" (500). Lenient and counted go through a double, so
// "0,005" and "1,005" round to 1 and 100. The strict reader refuses a sign, a third decimal and
// more than seven whole digits. Only the counted reader refuses "R$".
TEST(MoneyText, TheThreeReadersSideBySide) {
  struct Case {
    std::string typed;
    int64_t lenient;
    std::string strict, counted;
  };
  const std::vector<Case> cases = {
      {"", 0, "0", "none"},
      {"12,50", 1250, "1250", "1250"},
      {"R$ 1.234,56", 123456, "123456", "none"},
      {"0.5", 50, "50", "500"},
      {"1.5", 150, "150", "1500"},
      {"10,005", 1001, kInvalid, "1001"},
      {"-5", -500, kInvalid, "none"},
      {"abc", 0, kInvalid, "none"},
      {"10000000", 1000000000, kLimit, "1000000000"},
      // Further edge cases.
      {"R$", 0, "0", "none"},
      {"10,5", 1050, "1050", "1050"},
      {"R$10,50", 1050, "1050", "none"},
      {"0,005", 1, kInvalid, "1"},
      {"1,005", 100, kInvalid, "100"},
      {"10.", 1000, kInvalid, "1000"},
      {",5", 50, kInvalid, "50"},
      {"9.999.999,99", 999999999, "999999999", "999999999"},
      {"0", 0, "0", "0"},
      {"0,00", 0, "0", "0"},
      {"-0,01", -1, kInvalid, "none"},
      {" 12 ", 1200, "1200", "1200"},
      {"0x10", 0, kInvalid, "none"},
      {"1e2", 10000, kInvalid, "10000"},
      {"99999999999999999999999", std::numeric_limits<int64_t>::max(), kLimit, "9223372036854775807"},
  };
  // SCOPED_TRACE puts the typed text on every failure inside the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(parseMoney(c.typed), c.lenient);
    EXPECT_EQ(strict(c.typed), c.strict);
    EXPECT_EQ(counted(c.typed), c.counted);
  }
}

// "NaN", "Infinity" and "1e400" (overflowing to infinity) make the lenient reader throw. Other
// spellings such as "inf" or a hex float are unreadable and give 0, and "1e-400" underflows to 0.
TEST(MoneyText, NumbersThatAreNotFinite) {
  for (const char* text : {"NaN", "Infinity", "-Infinity", "1e400"}) {
    EXPECT_THROW(parseMoney(text), AppError) << text;
    EXPECT_EQ(counted(text), "none") << text;
    EXPECT_EQ(strict(text), kInvalid) << text;
  }
  for (const char* text : {"inf", "nan", "0x1p3"}) EXPECT_EQ(parseMoney(text), 0) << text;
  EXPECT_EQ(parseMoney("1e-400"), 0);
}

// The readers before they were written by hand: std::regex over the whole text, which
// recurses once per character and so serves here as the model for short texts only.
namespace regex_money_model {
// Searching again at the same position after each erase also removes an occurrence that the erase
// joins up, so "RR$$" becomes "".
std::string removeAll(std::string s, const std::string& what) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
  return s;
}
std::string replaceAll(std::string s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
  return s;
}
// With a comma, dots are thousands separators and the comma is the decimal point: "R$ 1.234,56"
// becomes "1234.56". Without a comma a dot stays the decimal point.
std::string normalizeTyped(const std::string& text) {
  std::string s = removeAll(removeAll(text::trim(text), "R$"), " ");
  if (s.find(',') != std::string::npos) s = replaceAll(removeAll(s, "."), ',', '.');
  return s;
}
std::optional<double> readDecimal(const std::string& s) {
  // Only these exact spellings, with an optional sign, are taken as the non-finite words.
  static const std::regex words("^[+-]?(NaN|Infinity)$");
  std::smatch m;
  if (std::regex_match(s, m, words))
    return m[1] == "NaN" ? std::numeric_limits<double>::quiet_NaN()
                         : (s[0] == '-' ? -1 : 1) * std::numeric_limits<double>::infinity();
  // Group 3 captures the exponent's sign, which the out-of-range branch uses to tell underflow
  // from overflow.
  static const std::regex decimal(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE]([+-]?)\d+)?$)");
  if (!std::regex_match(s, m, decimal)) return std::nullopt;
  // std::from_chars does not accept a leading '+', so it is skipped; a leading '-' is passed
  // through.
  const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
  double value = 0;
  auto [end, ec] = std::from_chars(begin, s.data() + s.size(), value, std::chars_format::general);
  // An out-of-range read counts as underflow (0) when the exponent is negative, or when there is
  // no exponent and the text starts with zeros and a point. Otherwise it is overflow (signed
  // infinity): "1e-400" gives 0 and 310 nines give infinity.
  if (ec == std::errc::result_out_of_range) {
    bool tiny = m[3] == "-" || (!m[2].matched && std::regex_search(s, std::regex(R"(^[+-]?0*\.)")));
    return tiny ? 0.0 : (s[0] == '-' ? -1 : 1) * std::numeric_limits<double>::infinity();
  }
  // A read that stops before the end of the text counts as unreadable.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}
// Empty and unreadable texts both read as 0. Only a non-finite value is refused.
std::string lenient(const std::string& text) {
  const std::string s = normalizeTyped(text);
  if (s.empty()) return "0";
  auto value = readDecimal(s);
  if (!value) return "0";
  if (!std::isfinite(*value)) return "Valor monetário inválido.";
  return std::to_string(contract::toCents(*value));
}
// Unlike normalizeTyped, this keeps "R$", drops every dot whether or not there is a comma, and
// refuses negatives.
std::string counted(const std::string& text) {
  std::string s = replaceAll(removeAll(removeAll(text::trim(text), " "), "."), ',', '.');
  auto value = readDecimal(s);
  if (!value || !std::isfinite(*value) || *value < 0) return "none";
  return std::to_string(contract::toCents(*value));
}
// The whole digits are counted after leading zeros are stripped, so "0000012" reads but eight
// significant digits hit the limit. One fraction digit is padded, so "10.5" gives 1050.
std::string strict(const std::string& text) {
  const std::string s = normalizeTyped(text);
  if (s.empty()) return "0";
  static const std::regex pattern(R"(^\d+(\.\d{1,2})?$)");
  if (!std::regex_match(s, pattern)) return kInvalid;
  const size_t point = s.find('.');
  std::string whole = s.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : s.substr(point + 1);
  // For an all-zero part find_first_not_of returns npos, and the min clamps it so the whole part
  // is erased.
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (whole.size() > 7) return kLimit;
  if (fraction.size() == 1) fraction += '0';
  return std::to_string((whole.empty() ? 0 : std::stoll(whole)) * 100 + (fraction.empty() ? 0 : std::stoll(fraction)));
}
}  // namespace regex_money_model

namespace {
// Gives the lenient reader's cents, or the message of its Input-kind refusal.
std::string lenientAnswer(const std::string& text) {
  try {
    return std::to_string(parseMoney(text));
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Input);
    return e.message();
  }
}
// The three readers' answers to `text`, as the model gives them and as they are.
void expectAsTheModel(const std::string& text) {
  EXPECT_EQ(lenientAnswer(text), regex_money_model::lenient(text)) << "lenient: " << text;
  EXPECT_EQ(counted(text), regex_money_model::counted(text)) << "counted: " << text;
  EXPECT_EQ(strict(text), regex_money_model::strict(text)) << "strict: " << text;
}
}  // namespace

// The first loop yields 1 + 13 + 169 + 2197 texts. The random part mixes words, separators and
// runs of digits that push a double read past its range.
TEST(MoneyText, ShortTextsReadAsTheRegexReadersReadThem) {
  // Every text of up to three pieces over the readers' alphabet, then random texts
  // of its pieces (words, signs, separators, runs of digits up to beyond the double's
  // range, where a reading turns infinite or 0).
  const std::vector<std::string> alphabet = {"0", "1", "9", ".", ",", "+", "-", "e", "E", " ", "R$", "x", "\t"};
  std::vector<std::string> texts = {""};
  // Each round extends only the texts the previous round added (from..to), so every length from 0
  // to 3 pieces appears exactly once.
  for (size_t from = 0, length = 0; length < 3; ++length) {
    const size_t to = texts.size();
    for (size_t i = from; i < to; ++i)
      for (const auto& piece : alphabet) texts.push_back(texts[i] + piece);
    from = to;
  }
  std::vector<std::string> pieces = {"0", "00",  "1",        "5",   "9",     "12",   "999",   ".",   ",",
                                     "+", "-",   "e",        "E",   "e-",    "e+",   " ",     "R$",  "R",
                                     "$", "NaN", "Infinity", "inf", "0x1p3", "e400", "e-400", "e308"};
  // 320 zeros and 310 nines make readings underflow or overflow once joined with a point, a digit
  // or an exponent.
  pieces.push_back(std::string(320, '0'));
  pieces.push_back(std::string(310, '9'));
  // A fixed seed keeps the 2500 random texts the same on every run.
  std::mt19937 random(94);
  for (int n = 0; n < 2500; ++n) {
    std::string text;
    for (int k = std::uniform_int_distribution<int>(1, 6)(random); k > 0; --k)
      text += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random)];
    texts.push_back(text);
  }
  for (const auto& text : texts) expectAsTheModel(text);
}

// The regex model would recurse too deeply on these texts, so each is checked against the model's
// answer for a short text that reads the same.
TEST(MoneyText, LongTextsGetTheAnswerOfTheirShortForm) {
  // A text of tens of thousands of characters up to 1 MB: what the readers said to the
  // short text of the same reading, promptly and without running out of stack.
  const std::string ones(30000, '1'), zeros(30000, '0'), megabyte(1 << 20, '1');
  struct Case {
    std::string typed, shortForm;
  };
  // "1" + 30000 zeros and "1" + 400 zeros both overflow a double, and "0," + ones and "0,111" both
  // round to 11 cents.
  const std::vector<Case> cases = {
      {"1" + zeros, "1" + std::string(400, '0')},
      {"0," + ones, "0,111"},
      {"0," + megabyte, "0,111"},
      {zeros + "12,50", "12,50"},
      {std::string(1 << 20, ' ') + "12,50" + std::string(1 << 20, ' '), "12,50"},
      {"R$" + std::string(1 << 20, ' ') + "7", "R$ 7"},
      {"1." + zeros + ",00", "1" + std::string(400, '0')},
      {"0." + zeros + "1", "0.0001"},
      {"1e" + zeros + "2", "1e2"},
      {"1e-" + zeros, "1e-0"},
      {"-" + zeros + "5", "-5"},
      {ones + "x", "1x"},
      {"NaN" + zeros, "NaN0"},
      {megabyte + ",5", "1" + std::string(400, '0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortForm);
    EXPECT_EQ(lenientAnswer(c.typed), regex_money_model::lenient(c.shortForm));
    EXPECT_EQ(counted(c.typed), regex_money_model::counted(c.shortForm));
    EXPECT_EQ(strict(c.typed), regex_money_model::strict(c.shortForm));
  }
  // The cases' answers spelled out.
  EXPECT_EQ(lenientAnswer("1" + zeros), "Valor monetário inválido.");
  // Thirty thousand whole digits exceed the seven the strict reader allows.
  EXPECT_EQ(strict("1" + zeros), kLimit);
  EXPECT_EQ(lenientAnswer("0," + ones), "11");
  EXPECT_EQ(counted("0," + ones), "11");
  // The strict reader refuses more than two decimal places whatever their value.
  EXPECT_EQ(strict("0," + ones), kInvalid);
  // Leading zeros are stripped before the whole digits are counted.
  EXPECT_EQ(strict(zeros + "12,50"), "1250");
}
