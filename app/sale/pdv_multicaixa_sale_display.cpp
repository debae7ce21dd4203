/*
 * Builds the two heading lines for a sale received as JSON. title() shows the sale number, and
 * terminalLine() shows the terminal. Each adds its NFC-e part only when authorizedFiscal() finds
 * an entry that passes every check. That search uses _positiveNumber() on the entry's numero and
 * serie, so the NFC-e number and series appear together or not at all.
 */
#include "app/common/json_fields.h"
#include "app/sale/pdv_multicaixa_sale_display.h"

#include <charconv>
#include <cmath>

#include "app/common/text.h"
#include "app/store/fiscal_state.h"
#include "app/store/status_words.h"

namespace velmora {

namespace {


}  // namespace

std::optional<int64_t> PdvMulticaixaSaleDisplay::_positiveNumber(const Json& value) {
  if (value.is_null()) return std::nullopt;
  int64_t number = 0;
  if (value.is_number_integer()) {
    number = value.get<int64_t>();
  } else if (value.is_number_unsigned()) {
    const uint64_t n = value.get<uint64_t>();
    // An unsigned value above INT64_MAX is refused rather than wrapped into a negative number.
    if (n > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    number = static_cast<int64_t>(n);
  } else if (value.is_number_float()) {
    // The value is truncated before the range check, so 12.9 becomes 12 and 0.5 becomes 0, which
    // is then refused by d < 1.
    const double d = std::trunc(value.get<double>());
    // The 9.0e18 ceiling keeps the cast below inside int64_t, whose maximum is about 9.22e18.
    if (!std::isfinite(d) || d < 1 || d > 9.0e18) return std::nullopt;
    number = static_cast<int64_t>(d);
  } else {
    // Strings, and any other kind that is not a number (a boolean among them), are read through
    // their text.
    std::string text = text::trim(jsonText(value));
    // Only one leading '+' is dropped. A '-' stays, so "-4" parses to -4 and is refused by the
    // final check.
    if (!text.empty() && text[0] == '+') text.erase(0, 1);
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, number);
    // Requiring ptr == end refuses trailing characters: "12a" stops parsing at 'a'.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  }
  if (number < 1) return std::nullopt;
  return number;
}

std::optional<Json> PdvMulticaixaSaleDisplay::authorizedFiscal(const Json& sale) {
  // The status is lowercased before the compare, so a status in capitals still counts as
  // cancelled.
  if (text::toLower(jsonText(jsonField(sale, "status"))) == status_words::kSaleCancelled) return std::nullopt;
  const Json& fiscal = jsonField(sale, "fiscal");
  if (!fiscal.is_array()) return std::nullopt;
  for (const Json& entry : fiscal) {
    if (!entry.is_object()) continue;
    const std::string state = text::toLower(text::trim(jsonText(jsonField(entry, "state"))));
    const std::string key = text::trim(jsonText(jsonField(entry, "access_key")));
    // The first entry in list order that meets every check wins. The key must be exactly 44
    // characters, all digits, after trimming.
    if (isState(state, FiscalState::Autorizada) && _positiveNumber(jsonField(entry, "numero")) &&
        _positiveNumber(jsonField(entry, "serie")) && key.size() == 44 && text::isAllDigits(key))
      return entry;
  }
  return std::nullopt;
}

std::string PdvMulticaixaSaleDisplay::title(const Json& sale) {
  const auto number = _positiveNumber(jsonField(sale, "number"));
  std::string out = "Venda nº " + (number ? std::to_string(*number) : std::string("—"));
  // The field's own text is appended, not the parsed number.
  if (auto entry = authorizedFiscal(sale)) out += "  •  NFC-e nº " + jsonText(jsonField(*entry, "numero"));
  return out;
}

std::string PdvMulticaixaSaleDisplay::terminalLine(const Json& sale) {
  // Trimming makes a blank or whitespace-only terminal show as "—".
  const std::string terminal = text::trim(jsonText(jsonField(sale, "terminal")));
  std::string out = "Terminal: " + (terminal.empty() ? std::string("—") : terminal);
  if (auto entry = authorizedFiscal(sale)) out += " · Série " + jsonText(jsonField(*entry, "serie"));
  return out;
}

}  // namespace velmora
