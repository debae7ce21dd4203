/*
 * Implements the CNAB record helpers: cent sums held at the ends of the 64-bit range, cents turned
 * back into reais, the ERP's JSON entry for a return event, and the decoding of a return file's
 * bytes. Each function stands alone and keeps no state.
 */
#include "app/finance/cnab_records.h"

#include <limits>

#include "app/common/money.h"
#include "contract/cents.h"
#include "contract/decimal.h"
#include "contract/text.h"

namespace velmora {

void cnabAddCents(std::int64_t& total, double reais) {
  using Limits = std::numeric_limits<std::int64_t>;
  const std::int64_t cents = Money::fromReais(reais).cents();
  // The bound is tested before adding, so the sum itself never overflows. With total at max - 5
  // and 10 cents, max - 10 is below total, so total is held at max.
  if (cents > 0 && total > Limits::max() - cents)
    total = Limits::max();
  else if (cents < 0 && total < Limits::min() - cents)
    total = Limits::min();
  else
    total += cents;
}

double cnabReaisOfCents(std::int64_t cents) { return Money::fromCents(cents).reais(); }

Json cnabReturnEventJson(const CnabReturnEvent& event, TimePoint importedAt) {
  Json entry = Json::object();
  entry["nosso_numero"] = event.ourNumber;
  entry["seu_numero"] = event.yourNumber;
  entry["codigo_ocorrencia"] = event.occurrenceCode;
  entry["descricao"] = event.description;
  entry["valor_pago"] = event.paidValue;
  entry["tarifa"] = event.fee;
  entry["data_evento"] = isoUtc(event.creditDate.value_or(importedAt));
  entry["data_credito"] = event.creditDate ? isoUtc(*event.creditDate) : std::string();
  entry["categoria_ocorrencia"] = event.category;
  entry["linha_origem"] = event.sourceLine;
  return entry;
}

std::string cnabReturnText(std::string_view bytes) {
  std::optional<std::string> utf8 = contract::text::decodeUtf8Strict(bytes);
  // Strict UTF-8 is tried first because a Latin-1 decode takes any byte sequence and would turn
  // valid multibyte letters into pairs of wrong characters.
  std::string text = utf8 ? std::move(*utf8) : contract::text::decodeLatin1(bytes);
  // Only one final CR LF pair is dropped. A lone LF or CR, or a second CR LF before it, stays in
  // the text.
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
  return text;
}

}  // namespace velmora
