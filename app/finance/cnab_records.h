#pragma once
// The records the CNAB writers and readers hand to their callers, and the text of a
// bank's return file.
//   CnabBuildResult - a remittance file as a writer made it: its text, the sum of its
//                     slips' `valor` (added in cents) and the proposed file name.
//   CnabReturnEvent - one occurrence read from a bank's return file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/clock.h"
#include "app/common/json.h"

namespace velmora {

struct CnabBuildResult {
  std::string content;      // the file text, lines joined by CR LF
  double totalValue = 0;    // the sum of the slips' `valor` in reais, added in cents (cnabAddCents)
  std::string fileName;     // the proposed file name
};

struct CnabReturnEvent {
  std::string ourNumber;       // nosso número
  std::string yourNumber;      // seu número
  std::string occurrenceCode;  // the bank's occurrence code
  std::string description;
  double paidValue = 0;  // reais
  double fee = 0;        // reais
  std::optional<TimePoint> creditDate;
  // "liquidacao", "rejeicao", "baixa", "protesto", "registro" or "ocorrencia".
  std::string category;
  std::string sourceLine;  // the line it was read from, without its line break

  bool operator==(const CnabReturnEvent&) const = default;
};

// `total` plus the cents of `reais` (contract::toCents), held at the end of the 64-bit
// range instead of overflowing. Remittance totals are added this way, never in reais: ten
// slips of 0.01 make 10 cents, where adding the reais would make 0.09999999999999999.
void cnabAddCents(std::int64_t& total, double reais);
// The amount in reais of a whole number of cents: the number that its decimal text
// (contract::centsText, "0.10") reads as, so that JSON writes 10 cents as 0.1.
double cnabReaisOfCents(std::int64_t cents);

// The entry of an event as the ERP takes it, in this key order: nosso_numero, seu_numero,
// codigo_ocorrencia, descricao, valor_pago, tarifa, data_evento, data_credito,
// categoria_ocorrencia, linha_origem. Both dates come from `creditDate` in the stored
// UTC form (isoUtc); without one, `data_evento` is `importedAt` and `data_credito` "".
Json cnabReturnEventJson(const CnabReturnEvent& event, TimePoint importedAt);

// The bytes of a return file as text: strict UTF-8, else Latin-1 (a file with accented
// letters in a one-byte code page); one final CR LF removed.
std::string cnabReturnText(std::string_view bytes);

}  // namespace velmora
