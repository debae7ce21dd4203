#pragma once
// Remittance and return files of every bank and layout without a built-in writer (all but
// Bradesco CNAB 400), driven by the wallet's layout profile: the JSON kept with the CNAB
// integration under `configuracao_layout` (sections `remessa` and `retorno`) and
// `ocorrencias_layout` (return keys that fill what `retorno` lacks).
//
// The profile is read leniently: values of the wrong kind fall back to their defaults.
// Only the refusals named below raise, each a plain exception (AppError::Kind::Plain) with
// its Portuguese text; nothing partial is returned with one.
//
// Positions and lengths count characters (Unicode code points), as the file is saved one
// byte per character in Latin-1.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/finance/cnab_records.h"

namespace velmora {

class CnabLayoutService {
 public:
  // The remittance of `boletos` (a list of ERP records; an entry that is not an object is
  // skipped) by the `remessa` section of `integration`'s profile, with the remittance
  // `sequence`; the generation date and time come from one reading of `clock`, in local
  // time. Refusals, in this order: the integration not marked `homologado`, an empty
  // `remessa`, no boletos, a line size other than 240 or 400, then the rules of the header
  // (before missing detail rules), of each detail line and of the trailer. A rule refuses
  // when it lies outside the line, when a numeric or money value does not fit its field
  // and when an amount is negative: a wrong amount is never sent to the bank cut or
  // without its sign.
  static CnabBuildResult generateRemittance(const Json& boletos, const Json& integration,
                                            int64_t sequence, const Clock& clock);

  // The occurrence events of a return file's decoded text, in line order, by the `retorno`
  // section of `integration`'s profile. Only the profile's refusals raise; a line that
  // does not fit is passed over.
  static std::vector<CnabReturnEvent> parseReturn(std::string_view content, const Json& integration);

  // ---- profile readers (each never raises) ----------------------------------------------

  // An object as it is; a non-blank text holding a JSON object, that object; anything
  // else (a list, a number, text that is not JSON or holds no object, text nested beyond
  // the JSON depth limit or beyond kMaxProfileText bytes) an empty object.
  static Json _map(const Json& value);
  // A whole number: an integer as it is, another number cut toward zero (12.9 -> 12), a
  // text of an optional sign and digits with white space around them; else `fallback`
  // (also for numbers beyond the 64-bit range).
  static int64_t _integer(const Json& value, int64_t fallback = 0);
  // A list's elements as texts (a number as its decimal text, nothing trimmed); a
  // non-blank text split at runs of commas, semicolons and white space; else empty.
  static std::vector<std::string> _stringList(const Json& value);
  // A section's rules: a list of rule objects, or an object whose `fields` holds that
  // list; elements that are not objects are left out; anything else gives no rules.
  static std::vector<Json> _rules(const Json& section);
  // A date from the digits of `text` (every other character dropped): eight as DDMMYYYY,
  // six as DDMMYY (years below 70 in 2000, else in 1900). None for another count or a day
  // and month that do not form a real date. The day at local midnight.
  static std::optional<TimePoint> _parseDate(std::string_view text);

  // ---- remittance steps ---------------------------------------------------------------

  // One line of exactly `lineSize` characters: spaces, then each rule in list order written
  // over what earlier ones wrote. `boleto` is null on the header and trailer. Refuses a
  // rule outside the line, a numeric or money value longer than its field (a date is cut
  // like a text) and a negative amount.
  static std::string _buildLine(const Json* boleto, const Json& context, const Json& integration, int64_t lineSize,
                                const std::vector<Json>& rules);
  // The text of one rule before fitting: a `value` key (even null) as its text; else the
  // value its `source` names (`boleto.`, `integracao.`, `context.` or a bare name looked
  // up in the context, then the boleto, then the integration) as money digits, DDMMYYYY
  // or text. Refuses a negative amount.
  static std::string _resolveValue(const Json& rule, const Json* boleto, const Json& context, const Json& integration);

  // A number from a value: a JSON number as it is; else its text, trimmed, with the later
  // of comma and point as decimal sign (the other one a thousands separator), read as a
  // decimal; 0 when it is none.
  static double _number(const Json& value);
  // A date from a text: ISO 8601 first (a zone gives the UTC calendar date), else
  // _parseDate. None for a blank or unreadable text.
  static std::optional<std::chrono::year_month_day> _date(std::string_view text);
  // DDMMYYYY.
  static std::string _dateDigits(std::chrono::year_month_day date);
  // HHMMSS of the local time of `t`.
  static std::string _timeDigits(TimePoint t);

  // ---- return steps -------------------------------------------------------------------

  // The trimmed text of a field (`start`, `length`) of `line`; "" when it lies outside.
  static std::string _readField(std::string_view line, const Json& field);
  // Whether `line` is an occurrence line by the selector (`start`, `length`, `values`).
  static bool _matchesSelector(std::string_view line, const Json& selector);

  // The largest profile text `_map` decodes.
  static constexpr size_t kMaxProfileText = 1 << 20;
};

}  // namespace velmora
