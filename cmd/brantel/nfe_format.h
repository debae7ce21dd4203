#pragma once
// How values become text inside an NF-e / NFC-e of layout 4.00: numeric code, access
// key check digit, fixed-width series, emission time, purpose and freight codes, the
// XML text escaper and the number elements. Pure functions; only `digitsFixed` fails
// and only `parseEmission` reads the clock.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "contract/access_key.h"
#include "contract/cents.h"
#include "contract/text.h"

namespace brantel {

// A refusal of the document builder: the Portuguese text for the operator.
class BuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- text --------------------------------------------------------------------------

// The shared text helpers (contract/text.h): text::trim, text::digitsOnly, text::toUpper,
// text::charCount and the UTF-8 decoding.
namespace text = velmora::contract::text;

// Upper-cases (simple mapping) and keeps only 0-9 and A-Z: "isento" -> "ISENTO".
std::string onlyDigitsAlpha(std::string_view s);
// Escaped XML character data: trimmed; & < > as entities; inner TAB, LF, CR as
// character references; characters XML 1.0 refuses and invalid UTF-8 bytes as U+FFFD.
std::string esc(std::string_view s);

// ---- codes -------------------------------------------------------------------------

// 8 digits from SHA-1("<company>|<reference>|<number>|<series>").
std::string deterministicCNF(std::string_view companyId, std::string_view reference, std::int64_t number,
                             std::string_view series);
// Modulo-11 check digit of the 43 leading digits of an access key, "0" to "9"; the one
// the app checks imported documents with (contract/access_key.h).
using velmora::contract::accessKeyDV;
// The digits of `value` zero-padded to `width`; throws BuildError "<label> inválida" or
// "<label> fora do limite de <width> dígitos".
std::string digitsFixed(std::string_view value, int width, std::string_view label);
// finNFe "1" to "4" from a code or word ("devolução" -> "4").
std::string finalidadeCode(std::string_view value);
// modFrete "0", "1", "2", "3", "4" or "9" from a code or phrase.
std::string freteCode(std::string_view value);

// ---- emission time -----------------------------------------------------------------

// A point in time with the UTC offset it is shown in.
struct EmissionTime {
  std::int64_t unixSeconds = 0;  // seconds since 1970-01-01T00:00:00Z
  std::int32_t nanos = 0;        // fraction of the second, 0..999999999
  std::int32_t offsetSeconds = 0;

  // The same instant shown in another offset.
  EmissionTime inOffset(std::int32_t offset) const;
};

// Calendar fields of an EmissionTime in its own offset.
struct CivilTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
CivilTime civilTime(const EmissionTime& t);

// Strict RFC 3339 date-time with seconds, optional fraction, "Z" or +hh:mm / -hh:mm.
std::optional<EmissionTime> parseRfc3339(std::string_view text);
// The trimmed text as RFC 3339, else the present time at -03:00 in whole seconds.
EmissionTime parseEmission(std::string_view value);
// YYYY-MM-DDThh:mm:ss followed by the offset (±hh:mm), or "Z" for offset 0 when
// `utcAsZ` is true. The fraction of a second is dropped. Date-times written into the
// fiscal XML pass false: the schemas' TDateTimeUTC accepts "+00:00" but not "Z".
std::string formatRfc3339(const EmissionTime& t, bool utcAsZ = true);

// ---- numbers -----------------------------------------------------------------------

// Reais rounded to cents, halves away from zero: round(v * 100) / 100.
double roundCents(double v);
// Integer cents of an amount in reais, halves away from zero (contract/cents.h).
using velmora::contract::toCents;
// The value with `decimals` places, point separator, negatives (and -0) as zero.
std::string fixedText(double v, int decimals);
// The amount with 2 places after roundCents; negatives as zero.
std::string moneyText(double v);

// "<name>" formatted value "</name>".
std::string moneyTag(std::string_view name, double v);    // 2 places, halves away from zero
std::string percentTag(std::string_view name, double v);  // 4 places
std::string qtyTag(std::string_view name, double v);      // 4 places
std::string priceTag(std::string_view name, double v);    // 10 places
std::string weightTag(std::string_view name, double v);   // 3 places
// "<name>" esc(text) "</name>".
std::string textTag(std::string_view name, std::string_view text);

}  // namespace brantel
