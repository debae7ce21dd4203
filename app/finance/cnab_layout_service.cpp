/*
 * Builds CNAB remittance files from a JSON layout profile and reads bank return files by the same
 * kind of profile, counting positions in code points. For a remittance, generateRemittance reads
 * the `remessa` section and compiles each rule list into Rule structs once. buildLine then fills a
 * line of spaces rule by rule through lookUp, resolve and applyRule, and appendLine writes it as
 * UTF-8 ending in CR LF. For a return, parseReturn merges `ocorrencias_layout` into `retorno` and
 * builds its Spans and Selector once. eachLine then passes each line through LineChars so that
 * slices fall on character boundaries. The static readers turn loosely typed JSON into defaults,
 * and every refusal goes through refuse.
 */
#include "app/finance/cnab_layout_service.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "contract/decimal.h"

namespace velmora {

namespace {

using std::chrono::year_month_day;

// Being [[noreturn]] lets callers refuse inside a branch with no value or return after it.
[[noreturn]] void refuse(const std::string& message) { throwPlain(message); }

bool isBlank(std::string_view s) { return text::trim(s).empty(); }

// The key `key` of `record` when present and not null; nullptr otherwise.
const Json* present(const Json& record, const std::string& key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return nullptr;
  return &*it;
}

// A byte that decodeUtf8 rejects (width 0) becomes U+FFFD and the scan moves on one byte, so bad
// input always advances the loop and each bad byte is one character.
std::u32string decodeChars(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  char32_t code;
  for (size_t i = 0; i < s.size();) {
    const size_t w = text::decodeUtf8(s, i, code);
    if (w == 0) {
      out.push_back(U'\uFFFD');
      ++i;
    } else {
      out.push_back(code);
      i += w;
    }
  }
  return out;
}

// `digits` zero-filled on the left to `width` characters.
std::string zeroFilled(std::string digits, size_t width) {
  // A text already `width` long or longer is returned unchanged, never cut; "7" with width 2 gives
  // "07".
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

std::string decimalText(int64_t n) {
  // 24 bytes hold the longest int64 text, "-9223372036854775808" at 20 characters.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
  return std::string(buffer, end);
}

// 10 to the power of `exponent` (0 and up) as a real number.
double powerOfTen(int64_t exponent) {
  // Stops once the product reaches infinity, so a huge scale ends after about 309 steps instead of
  // looping `exponent` times; scale 2 gives 100.
  double result = 1;
  for (int64_t i = 0; i < exponent; ++i) {
    result *= 10;
    if (std::isinf(result)) break;
  }
  return result;
}

std::string outsideMessage(int64_t start, int64_t length) {
  return "Regra CNAB fora do limite: início " + decimalText(start) + ", tamanho " + decimalText(length) + ".";
}

// Characters that would break the file's lines or its one-byte code page (control
// characters, C0 and C1) are written as a space.
char32_t printable(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) ? U' ' : c; }

// ---- rules read once per section ---------------------------------------------------------

enum class SourceKind { None, Boleto, Integration, Context, Bare };
// Constant comes from a `value` key, Money from `money`, Date from `date`, and Plain is everything
// else.
enum class ValueKind { Constant, Money, Date, Plain };

// One profile rule read into fixed fields, so a section's JSON is parsed once rather than once per
// detail line.
struct Rule {
  int64_t start = 0;
  int64_t length = 0;
  bool outside = false;  // refused when the rule is applied
  ValueKind kind = ValueKind::Plain;
  std::string constant;
  SourceKind source = SourceKind::None;
  std::string key;
  // 10^scale for Money (100 by default, turning 12.5 into 1250); 1 for the other kinds.
  double multiplier = 1;
  bool numeric = false;
  bool digitsOnly = false;
  bool right = false;
  char32_t pad = U' ';
};

// `outside` is only recorded here and refused in applyRule, so refusals come in the order the
// lines are built. With lineSize 240, start 230 and length 12, 12 > 240 - 230 + 1 = 11 makes it
// outside.
Rule compileRule(const Json& rule, int64_t lineSize) {
  Rule r;
  r.start = CnabLayoutService::_integer(jsonField(rule, "start"));
  r.length = CnabLayoutService::_integer(jsonField(rule, "length"));
  r.outside = r.start < 1 || r.length < 1 || r.start > lineSize || r.length > lineSize - r.start + 1;
  // The key's presence decides, so a `value` holding null still makes a Constant and the source is
  // never read.
  if (rule.contains("value")) {
    r.kind = ValueKind::Constant;
    r.constant = jsonText(jsonField(rule, "value"));
  } else {
    // When both `money` and `date` are true, money wins.
    if (jsonIsTrue(rule, "money")) {
      r.kind = ValueKind::Money;
      const int64_t scale = CnabLayoutService::_integer(jsonField(rule, "scale"), 2);
      // A scale below 1 gives multiplier 1, so the amount is only rounded to a whole number.
      r.multiplier = scale < 1 ? 1 : powerOfTen(scale);
    } else if (jsonIsTrue(rule, "date")) {
      r.kind = ValueKind::Date;
    }
    const std::string source = text::trim(jsonText(jsonField(rule, "source")));
    auto prefixed = [&](std::string_view prefix, SourceKind kind) {
      // rfind at position 0 is a starts-with test; on a match the prefix is dropped, so
      // "boleto.valor" gives key "valor".
      if (source.rfind(prefix, 0) != 0) return false;
      r.source = kind;
      r.key = source.substr(prefix.size());
      return true;
    };
    if (source.empty()) {
      r.source = SourceKind::None;
    } else if (!prefixed("boleto.", SourceKind::Boleto) && !prefixed("integracao.", SourceKind::Integration) &&
               !prefixed("context.", SourceKind::Context)) {
      // A source without a known prefix keeps its whole text as the key, searched in several
      // places by lookUp.
      r.source = SourceKind::Bare;
      r.key = source;
    }
  }
  r.numeric = jsonIsTrue(rule, "numeric");
  r.digitsOnly = jsonIsTrue(rule, "digits_only");
  const Json& align = jsonField(rule, "align");
  // Without `align`, numeric rules align right and others left; any text other than "right" (in
  // any case) means left.
  r.right = align.is_null() ? r.numeric : text::toLower(jsonText(align)) == "right";
  const Json& pad = jsonField(rule, "pad");
  if (pad.is_null()) {
    // A given pad uses only its first code point, with control characters turned into a space; an
    // empty pad text also gives a space.
    r.pad = r.numeric ? U'0' : U' ';
  } else {
    const std::u32string chars = decodeChars(jsonText(pad));
    r.pad = chars.empty() ? U' ' : printable(chars.front());
  }
  return r;
}

// List order is kept, and buildLine depends on it, because later rules overwrite what earlier ones
// wrote.
std::vector<Rule> compileRules(const std::vector<Json>& rules, int64_t lineSize) {
  std::vector<Rule> compiled;
  compiled.reserve(rules.size());
  for (const Json& rule : rules) compiled.push_back(compileRule(rule, lineSize));
  return compiled;
}

// Where a rule's value comes from; nullptr when its source finds nothing.
const Json* lookUp(const Rule& rule, const Json* boleto, const Json& context, const Json& integration) {
  // A bare key is tried in the context, then the boleto, then the integration. On the header and
  // trailer `boleto` is null, so boleto sources find nothing there.
  switch (rule.source) {
    case SourceKind::None:
      return nullptr;
    case SourceKind::Boleto:
      return boleto ? present(*boleto, rule.key) : nullptr;
    case SourceKind::Integration:
      return present(integration, rule.key);
    case SourceKind::Context:
      return present(context, rule.key);
    case SourceKind::Bare:
      if (const Json* v = present(context, rule.key)) return v;
      if (boleto)
        if (const Json* v = present(*boleto, rule.key)) return v;
      return present(integration, rule.key);
  }
  return nullptr;
}

// The whole number nearest to `amount` (halves away from zero) as decimal digits, any
// size; refused when negative.
std::string moneyDigits(double amount, double multiplier) {
  // Zero, including -0.0, gives "0" without scaling. Rounding is half away from zero: 0.125 with
  // multiplier 100 gives 12.5, which becomes 13.
  if (amount == 0) return "0";
  const double scaled = std::round(amount * multiplier);
  if (scaled < 0) refuse("Regra CNAB: valor negativo não pode ser enviado ao banco.");
  // NaN and infinity both reach this line, since neither compares below zero.
  if (!std::isfinite(scaled)) return std::string(400, '9');  // beyond every field
  // Any finite double has at most 309 integer digits, so fixed notation with no decimals fits in
  // 400 bytes.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, scaled, std::chars_format::fixed, 0);
  return std::string(buffer, end);
}

// Returns the text before fitting. For Money, a missing source is read as the null `none`. For
// Date, an unreadable text gives an empty string, which applyRule then fills with pad.
std::string resolve(const Rule& rule, const Json* boleto, const Json& context, const Json& integration) {
  if (rule.kind == ValueKind::Constant) return rule.constant;
  const Json* found = lookUp(rule, boleto, context, integration);
  // A null Json that lets _number take a reference when the lookup finds nothing.
  static const Json none;
  switch (rule.kind) {
    case ValueKind::Money:
      return moneyDigits(CnabLayoutService::_number(found ? *found : none), rule.multiplier);
    case ValueKind::Date: {
      const auto date = CnabLayoutService::_date(found ? jsonText(*found) : std::string());
      return date ? CnabLayoutService::_dateDigits(*date) : std::string();
    }
    default:
      return found ? jsonText(*found) : std::string();
  }
}

// The order matters: refuse an outside rule, resolve the value, filter digits, decode it, cut it
// or refuse it, then pad. Only the positions [start, start + length) are written.
void applyRule(std::u32string& line, const Rule& rule, const Json* boleto, const Json& context,
               const Json& integration) {
  if (rule.outside) refuse(outsideMessage(rule.start, rule.length));
  std::string value = resolve(rule, boleto, context, integration);
  // Keeps digits only: "12.345-6" becomes "123456" before it is measured against the field.
  if (rule.numeric || rule.digitsOnly) value = text::digitsOnly(value);
  std::u32string chars = decodeChars(value);
  const auto length = static_cast<size_t>(rule.length);
  if (chars.size() > length) {
    // A number cut on the right is another number: the bank would take it as given.
    const bool amount = rule.kind == ValueKind::Money || (rule.numeric && rule.kind != ValueKind::Date);
    if (amount) refuse("Regra CNAB: valor excede " + decimalText(rule.length) + " posições.");
    chars.resize(length);
  }
  // With start 10, length 5 and "42" aligned right, fill is 3: pad goes to positions 10 to 12 and
  // "42" to 13 and 14 (1-based).
  const size_t fill = length - chars.size();
  const size_t at = static_cast<size_t>(rule.start - 1);
  const size_t textAt = rule.right ? at + fill : at;
  for (size_t i = 0; i < fill; ++i) line[(rule.right ? at : at + chars.size()) + i] = rule.pad;
  // printable here keeps a line break inside a record value from splitting the file's line.
  for (size_t i = 0; i < chars.size(); ++i) line[textAt + i] = printable(chars[i]);
}

// The line starts as all spaces, so positions no rule covers stay blank. Rules write in place, so
// the length is always `lineSize`.
std::u32string buildLine(const Json* boleto, const Json& context, const Json& integration, int64_t lineSize,
                         const std::vector<Rule>& rules) {
  std::u32string line(static_cast<size_t>(lineSize), U' ');
  for (const Rule& rule : rules) applyRule(line, rule, boleto, context, integration);
  return line;
}

// ASCII code points are pushed as single bytes; others go through appendUtf8. Every line ends in
// CR LF.
void appendLine(std::string& content, const std::u32string& line) {
  for (char32_t c : line) {
    if (c < 0x80)
      content.push_back(static_cast<char>(c));
    else
      text::appendUtf8(content, c);
  }
  content += "\r\n";
}

// The computer's local time of `t`, to the second.
std::tm localParts(TimePoint t) {
  // Flooring to whole seconds first means a fraction can never round the time up into the next
  // second.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::floor<std::chrono::seconds>(t)));
  std::tm parts{};
  // localtime_r, the POSIX form, writes into `parts` rather than shared static storage.
  localtime_r(&seconds, &parts);
  return parts;
}

// A day from the digits of `source`: eight as DDMMYYYY, six as DDMMYY (years below 70 in
// 2000, else in 1900); nothing for another count or a day that does not exist.
std::optional<year_month_day> dateOfDigits(std::string_view source) {
  // Every non-digit is dropped first: "05/03/24" gives "050324", that is 5 March 2024, while
  // "31/02/2024" fails date.ok(). A two-digit year of 69 becomes 2069 and 70 becomes 1970.
  const std::string digits = text::digitsOnly(source);
  if (digits.size() != 8 && digits.size() != 6) return std::nullopt;
  auto number = [&](size_t at, size_t count) {
    int n = 0;
    for (size_t i = at; i < at + count; ++i) n = n * 10 + (digits[i] - '0');
    return n;
  };
  const int day = number(0, 2), month = number(2, 2);
  int year = 0;
  if (digits.size() == 8) {
    year = number(4, 4);
  } else {
    const int yy = number(4, 2);
    year = yy < 70 ? 2000 + yy : 1900 + yy;
  }
  // A month of 0 or 13 also fails ok() below, so every reading of the digits is checked in one
  // place.
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace

// ---- profile readers -----------------------------------------------------------------------

Json CnabLayoutService::_map(const Json& value) {
  if (value.is_object()) return value;
  if (!value.is_string()) return Json::object();
  const std::string& source = value.get_ref<const std::string&>();
  // The size limit is checked before parsing, so an oversized text is never parsed.
  if (source.size() > kMaxProfileText || isBlank(source)) return Json::object();
  Json decoded = parsePeerJson(source);
  // A text holding a list, a number or anything else that is not an object also gives an empty
  // object.
  return decoded.is_object() ? decoded : Json::object();
}

int64_t CnabLayoutService::_integer(const Json& value, int64_t fallback) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    // An unsigned value above the int64 maximum, such as 2^63, gives `fallback` rather than
    // wrapping.
    return n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? fallback : static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    const double d = std::trunc(value.get<double>());
    // 2^63 is the first real beyond the range; every real below it in size converts.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return fallback;
    return static_cast<int64_t>(d);
  }
  const std::string trimmed = text::trim(jsonText(value));
  std::string_view s = trimmed;
  // from_chars accepts a leading '-' but not '+', so one '+' is removed here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // After a '+', a digit must follow, so "+-5" and "+" alone give `fallback`.
  if (s.empty() || (trimmed.front() == '+' && (s.front() < '0' || s.front() > '9'))) return fallback;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Trailing text is refused: "12abc" gives `fallback`, while " 42 " gives 42.
  if (ec != std::errc() || end != s.data() + s.size()) return fallback;
  return n;
}

std::vector<std::string> CnabLayoutService::_stringList(const Json& value) {
  std::vector<std::string> out;
  if (value.is_array()) {
    out.reserve(value.size());
    for (const Json& element : value) out.push_back(jsonText(element));
    return out;
  }
  if (!value.is_string()) return out;
  const std::string& s = value.get_ref<const std::string&>();
  std::string piece;
  char32_t code;
  // "06, 17;09" splits into "06", "17" and "09". A byte that fails to decode stays in the current
  // piece, and empty pieces between separators are dropped.
  for (size_t i = 0; i < s.size();) {
    size_t w = text::decodeUtf8(s, i, code);
    if (w == 0) {
      piece.push_back(s[i]);
      ++i;
      continue;
    }
    if (code == U',' || code == U';' || text::isSpace(code)) {
      if (!piece.empty()) out.push_back(std::move(piece));
      piece.clear();
    } else {
      piece.append(s, i, w);
    }
    i += w;
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

std::vector<Json> CnabLayoutService::_rules(const Json& section) {
  const Json* list = &section;
  // An object section reads its `fields` key; any other value is treated as the list itself and
  // checked below.
  if (section.is_object()) list = &jsonField(section, "fields");
  std::vector<Json> rules;
  if (!list->is_array()) return rules;
  for (const Json& element : *list)
    if (element.is_object()) rules.push_back(element);
  return rules;
}

std::optional<TimePoint> CnabLayoutService::_parseDate(std::string_view source) {
  const auto date = dateOfDigits(source);
  if (!date) return std::nullopt;
  // localMidnight's whole seconds are converted to the microsecond ticks of TimePoint.
  return TimePoint(std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::seconds(static_cast<int64_t>(localMidnight(*date)))));
}

// ---- remittance ------------------------------------------------------------------------------

std::string CnabLayoutService::_buildLine(const Json* boleto, const Json& context, const Json& integration,
                                          int64_t lineSize, const std::vector<Json>& rules) {
  std::string line;
  // Uses the same compile and encode path as the file; the pop below removes the 2 bytes of CR LF
  // that appendLine adds.
  appendLine(line, buildLine(boleto, context, integration, lineSize, compileRules(rules, lineSize)));
  line.resize(line.size() - 2);
  return line;
}

std::string CnabLayoutService::_resolveValue(const Json& rule, const Json* boleto, const Json& context,
                                             const Json& integration) {
  // 400 is only used to work out `outside`, which resolve never checks, so position bounds play no
  // part here.
  return resolve(compileRule(rule, 400), boleto, context, integration);
}

double CnabLayoutService::_number(const Json& value) {
  if (value.is_number()) return value.get<double>();
  std::string s = text::trim(jsonText(value));
  // The later separator is the decimal sign: "1.234,56" drops '.' and turns ',' into '.', giving
  // 1234.56. "1,234.56" drops ',' and gives the same number. "12,5" alone becomes 12.5.
  const size_t comma = s.rfind(','), point = s.rfind('.');
  if (comma != std::string::npos && point != std::string::npos) {
    const char drop = comma > point ? '.' : ',';
    std::erase(s, drop);
    if (comma > point) std::replace(s.begin(), s.end(), ',', '.');
  } else if (comma != std::string::npos) {
    std::replace(s.begin(), s.end(), ',', '.');
  }
  // A text that parseDecimal cannot read gives 0.
  return contract::parseDecimal(s).value_or(0);
}

std::optional<year_month_day> CnabLayoutService::_date(std::string_view source) {
  const std::string trimmed = text::trim(source);
  if (trimmed.empty()) return std::nullopt;
  // ISO 8601 is tried first because "2024-03-05" reduced to digits would be read as day 20 of
  // month 24 and fail.
  if (const auto iso = parseIso8601(trimmed)) return iso->date;
  return dateOfDigits(trimmed);
}

std::string CnabLayoutService::_dateDigits(year_month_day date) {
  const int year = static_cast<int>(date.year());
  // 5 March 2024 gives "05032024". A year is zero-filled to 4 digits, and a longer one is not cut.
  return zeroFilled(decimalText(static_cast<unsigned>(date.day())), 2) +
         zeroFilled(decimalText(static_cast<unsigned>(date.month())), 2) + zeroFilled(decimalText(year), 4);
}

std::string CnabLayoutService::_timeDigits(TimePoint t) {
  const std::tm parts = localParts(t);
  return zeroFilled(decimalText(parts.tm_hour), 2) + zeroFilled(decimalText(parts.tm_min), 2) +
         zeroFilled(decimalText(parts.tm_sec), 2);
}

CnabBuildResult CnabLayoutService::generateRemittance(const Json& boletoList, const Json& integration,
                                                      int64_t sequence, const Clock& clock) {
  // This is checked before any profile reading, so an unapproved integration always refuses first.
  if (!jsonIsTrue(integration, "homologado"))
    refuse("A integração CNAB precisa estar marcada como homologada antes de gerar remessa.");
  // `configuracao_layout` and `remessa` may each be an object or JSON text; both pass through
  // _map.
  const Json remessa = _map(jsonField(_map(jsonField(integration, "configuracao_layout")), "remessa"));
  // ERP records: a list that is not one reads as empty, an entry that is not an object is skipped.
  std::vector<const Json*> boletos;
  if (boletoList.is_array()) {
    boletos.reserve(boletoList.size());
    for (const Json& boleto : boletoList)
      if (boleto.is_object()) boletos.push_back(&boleto);
  }
  // The profile is checked before the boleto list, in the refusal order the header gives.
  if (remessa.empty()) refuse("Configure o perfil posicional de remessa conforme o manual oficial do banco.");
  if (boletos.empty()) refuse("Nenhum boleto elegível foi selecionado para a remessa.");
  const int64_t lineSize = _integer(jsonField(remessa, "line_size"));
  if (lineSize != 240 && lineSize != 400) refuse("O perfil CNAB deve informar line_size 240 ou 400.");

  // One clock reading feeds the date, the time and the file name, so they never straddle a second
  // or midnight.
  const TimePoint now = clock.now();
  const std::string generationDate = _dateDigits(localCalendarDay(now));
  int64_t totalCents = 0;
  // Amounts are added into whole cents in an int64 through cnabAddCents rather than as a running
  // double.
  for (const Json* boleto : boletos) cnabAddCents(totalCents, _number(jsonField(*boleto, "valor")));
  const double total = cnabReaisOfCents(totalCents);
  // These keys are what `context.` sources and bare names find on every line.
  Json context = Json::object();
  context["sequencial_remessa"] = sequence;
  context["data_geracao"] = generationDate;
  context["hora_geracao"] = _timeDigits(now);
  context["quantidade"] = static_cast<int64_t>(boletos.size());
  context["valor_total"] = total;

  // Every line is built as exactly lineSize characters, so none can come out of another
  // width.
  std::string content;
  size_t written = 0;
  // `written` counts each line added, which the trailer's line count relies on.
  auto add = [&](const std::u32string& line) {
    appendLine(content, line);
    ++written;
  };

  // The header is optional and is built before the detail rules are compiled, so its refusals come
  // first.
  if (present(remessa, "header"))
    add(buildLine(nullptr, context, integration, lineSize, compileRules(_rules(*present(remessa, "header")), lineSize)));
  const std::vector<Rule> detail = compileRules(_rules(jsonField(remessa, "detail")), lineSize);
  if (detail.empty()) refuse("O perfil CNAB não possui regras para o registro de detalhe.");
  for (size_t i = 0; i < boletos.size(); ++i) {
    // Record numbers are 1-based and updated in the shared context before each detail line.
    context["sequencial_registro"] = static_cast<int64_t>(i + 1);
    const size_t before = content.size();
    add(buildLine(boletos[i], context, integration, lineSize, detail));
    // The whole file's room at once, by the bytes of the first detail line (letters beyond
    // ASCII take more than one) and a trailer at most as long in bytes as four per position.
    if (i == 0)
      content.reserve(content.size() + (content.size() - before) * (boletos.size() - 1) +
                      4 * static_cast<size_t>(lineSize) + 2);
  }
  // Removed so the trailer's rules do not see the last detail's number.
  context.erase("sequencial_registro");
  if (present(remessa, "trailer")) {
    // Adds one for the trailer itself: a header and 3 details give written 4 and quantidade_linhas
    // 5.
    context["quantidade_linhas"] = static_cast<int64_t>(written + 1);
    add(buildLine(nullptr, context, integration, lineSize, compileRules(_rules(*present(remessa, "trailer")), lineSize)));
  }

  std::string bank = jsonFieldText(integration, "banco_codigo");
  const int bankChars = text::charCount(bank);
  // A short bank code is zero-filled to 3 characters ("1" becomes "001"); a longer one is kept
  // whole.
  if (bankChars < 3) bank.insert(0, static_cast<size_t>(3 - bankChars), '0');
  std::string layout = jsonFieldText(integration, "layout_cnab");
  if (layout.empty()) layout = decimalText(lineSize);
  CnabBuildResult result;
  result.content = std::move(content);
  result.totalValue = total;
  // Bank "001", date "05032024" and sequence 7 on a 240 profile give
  // "REM_001_05032024_000007_CNAB240.rem".
  result.fileName = "REM_" + bank + "_" + generationDate + "_" + zeroFilled(decimalText(sequence), 6) + "_CNAB" +
                    layout + ".rem";
  return result;
}

// ---- return ------------------------------------------------------------------------------

namespace {

// A line's characters: its byte offsets when it holds any character beyond ASCII (where
// bytes are characters, none are kept).
class LineChars {
 public:
  // Offsets are built only when a byte of 0x80 or more appears; the outer loop then breaks. An
  // ASCII-only line allocates nothing and slices bytes directly.
  explicit LineChars(std::string_view line) : _line(line) {
    for (unsigned char c : line) {
      if (c < 0x80) continue;
      char32_t code;
      for (size_t i = 0; i < line.size();) {
        _offsets.push_back(i);
        const size_t w = text::decodeUtf8(line, i, code);
        // A byte that fails to decode counts as one character, which matches decodeChars on the
        // remittance side.
        i += w == 0 ? 1 : w;
      }
      // The end offset lets a slice that reaches the last character find where it stops.
      _offsets.push_back(line.size());
      _ascii = false;
      break;
    }
  }
  size_t size() const { return _ascii ? _line.size() : _offsets.size() - 1; }
  // Characters [start, start + length), both within size().
  std::string_view slice(size_t start, size_t length) const {
    if (_ascii) return _line.substr(start, length);
    return _line.substr(_offsets[start], _offsets[start + length] - _offsets[start]);
  }

 private:
  std::string_view _line;
  bool _ascii = true;
  std::vector<size_t> _offsets;
};

// A field's place (`start`, `length`) as read from the profile.
struct Span {
  int64_t start = 0;
  int64_t length = 0;

  explicit Span(const Json& field)
      : start(CnabLayoutService::_integer(jsonField(field, "start"))),
        length(CnabLayoutService::_integer(jsonField(field, "length"))) {}
  // On a 240-character line, start 240 with length 1 is within, while length 2 is not.
  bool within(const LineChars& line) const {
    return start >= 1 && length >= 1 && start <= static_cast<int64_t>(line.size()) &&
           length <= static_cast<int64_t>(line.size()) - start + 1;
  }
  // The trimmed text at the span; "" when it lies outside the line.
  std::string read(const LineChars& line) const {
    return within(line) ? text::trim(line.slice(static_cast<size_t>(start - 1), static_cast<size_t>(length)))
                        : std::string();
  }
};

struct Selector {
  bool any = true;
  Span span{Json()};
  std::vector<std::string> values;

  // _map gives an empty object when the profile has no selector, so a missing selector matches
  // every line.
  explicit Selector(const Json& selector) : any(selector.empty()), span(selector),
      values(CnabLayoutService::_stringList(jsonField(selector, "values"))) {}
  bool matches(const LineChars& line) const {
    if (any) return true;
    if (!span.within(line)) return false;
    // With no `values`, being within the line is enough to match.
    if (values.empty()) return true;
    const std::string found = span.read(line);
    for (const std::string& v : values)
      if (v == found) return true;
    return false;
  }
};

bool listed(const std::vector<std::string>& codes, const std::string& code) {
  for (const std::string& c : codes)
    if (c == code) return true;
  return false;
}

// An amount field: its digits as a whole number over 10 to the power of the scale.
double amount(const std::string& field, double divisor) {
  // "000001234" with divisor 100 gives 12.34. More than 19 digits overflow from_chars and give 0.
  const std::string digits = text::digitsOnly(field);
  if (digits.empty()) return 0;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc()) return 0;
  return static_cast<double>(n) / divisor;
}

// Calls `visit` with each line of `content`: breaks are CR LF, LF and a lone CR; a break
// at the very end adds no empty line.
template <typename F>
void eachLine(std::string_view content, F&& visit) {
  // "A\r\nB\rC\n" gives A, B and C; the CR LF pair counts as one break because `i` skips the LF.
  size_t begin = 0;
  for (size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (c != '\n' && c != '\r') continue;
    visit(content.substr(begin, i - begin));
    if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
    begin = i + 1;
  }
  if (begin < content.size()) visit(content.substr(begin));
}

}  // namespace

std::string CnabLayoutService::_readField(std::string_view line, const Json& field) {
  return Span(field).read(LineChars(line));
}

bool CnabLayoutService::_matchesSelector(std::string_view line, const Json& selector) {
  return Selector(selector).matches(LineChars(line));
}

std::vector<CnabReturnEvent> CnabLayoutService::parseReturn(std::string_view content, const Json& integration) {
  if (!jsonIsTrue(integration, "homologado"))
    refuse("A integração CNAB precisa estar homologada antes de processar retorno.");
  // This is a copy, not a const reference, because the occurrence keys are appended to it.
  Json retorno = _map(jsonField(_map(jsonField(integration, "configuracao_layout")), "retorno"));
  const Json occurrences = _map(jsonField(integration, "ocorrencias_layout"));
  // The occurrences the return profile does not map itself join it at its end. Its keys
  // are looked up in an index: one search of the ordered object per member would be
  // quadratic in a profile of a megabyte.
  std::vector<const Json::object_t::value_type*> missing;
  {
    // The set holds views into retorno's keys. Its block closes before emplace_back below can move
    // those keys.
    std::set<std::string_view> own;
    for (const auto& [key, value] : retorno.get_ref<const Json::object_t&>()) own.insert(key);
    for (const auto& member : occurrences.get_ref<const Json::object_t&>())
      if (!own.contains(member.first)) missing.push_back(&member);
  }
  // Appends straight to the ordered object's underlying container, skipping a key search on each
  // insert, since every key in `missing` is known to be absent.
  auto& members = static_cast<Json::object_t::Container&>(retorno.get_ref<Json::object_t&>());
  for (const auto* member : missing) members.emplace_back(member->first, member->second);
  // The emptiness check comes after the merge, so keys from `ocorrencias_layout` alone make a
  // usable profile.
  if (retorno.empty()) refuse("Configure o perfil posicional de retorno conforme o manual oficial do banco.");
  const int64_t lineSize = _integer(jsonField(retorno, "line_size"));
  if (lineSize != 240 && lineSize != 400) refuse("O perfil de retorno deve informar line_size 240 ou 400.");
  const Selector selector(_map(jsonField(retorno, "detail_selector")));
  const Json fields = _map(jsonField(retorno, "fields"));
  if (fields.empty()) refuse("O perfil de retorno não possui mapeamento de campos.");

  const auto liquidation = _stringList(jsonField(retorno, "liquidation_codes"));
  const auto rejection = _stringList(jsonField(retorno, "rejection_codes"));
  const auto writeoff = _stringList(jsonField(retorno, "writeoff_codes"));
  const auto protest = _stringList(jsonField(retorno, "protest_codes"));
  const Json descriptions = _map(jsonField(retorno, "occurrence_descriptions"));
  const int64_t scale = _integer(jsonField(retorno, "money_decimal_scale"), 2);
  const double divisor = scale < 1 ? 1 : powerOfTen(scale);
  // A field missing from `fields` gives a Span of start 0, which is never within a line, so it
  // reads "".
  auto span = [&](const char* name) { return Span(_map(jsonField(fields, name))); };
  const Span occurrence = span("occurrence"), paid = span("paid_value"), fee = span("fee"),
             credit = span("credit_date"), ourNumber = span("nosso_numero"), yourNumber = span("seu_numero");

  std::vector<CnabReturnEvent> events;
  eachLine(content, [&](std::string_view raw) {
    if (isBlank(raw)) return;
    const LineChars line(raw);
    // Lines shorter than `lineSize` are skipped; longer ones are still read.
    if (static_cast<int64_t>(line.size()) < lineSize || !selector.matches(line)) return;
    std::string code = occurrence.read(line);
    // A line with an empty occurrence code yields no event.
    if (code.empty()) return;
    CnabReturnEvent event;
    event.paidValue = amount(paid.read(line), divisor);
    event.fee = amount(fee.read(line), divisor);
    // An unreadable credit date leaves creditDate empty rather than refusing.
    event.creditDate = _parseDate(credit.read(line));
    event.ourNumber = ourNumber.read(line);
    event.yourNumber = yourNumber.read(line);
    // When a code appears in several lists, the first one checked, in this order, decides the
    // category.
    event.category = listed(liquidation, code)  ? "liquidacao"
                     : listed(rejection, code) ? "rejeicao"
                     : listed(writeoff, code)  ? "baixa"
                     : listed(protest, code)   ? "protesto"
                                               : "ocorrencia";
    // Descriptions are keyed by the trimmed code; a missing or blank one falls back to the code
    // itself.
    const Json* described = present(descriptions, code);
    std::string description = described ? text::trim(jsonText(*described)) : std::string();
    event.description = description.empty() ? "Ocorrência " + code : std::move(description);
    event.occurrenceCode = std::move(code);
    // The untrimmed line is kept as it was read, without its line break.
    event.sourceLine = std::string(raw);
    events.push_back(std::move(event));
  });
  return events;
}

}  // namespace velmora
