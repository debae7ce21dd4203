#pragma once
// PdvNfe55Installments: the rules of a deferred payment plan (trade bill "14" or bank slip
// "15"), shared by the NF-e 55 document request and issue dialog, the quote store and the
// sale screen's quote mode. An offset list is written as whole days after the issue date
// separated by commas ("30,60,90"); `build` turns a total in cents into dated
// instalments, `schedule` writes the offsets of a count and an interval. Pure functions:
// dates are calendar days in UTC, nothing is stored.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"

namespace velmora {

struct PdvNfe55Installment {
  std::string numero;      // "001", "002", ...
  std::string vencimento;  // "YYYY-MM-DD"
  int64_t cents = 0;
  bool operator==(const PdvNfe55Installment&) const = default;
};

class PdvNfe55Installments {
 public:
  static constexpr int kMaxOffset = 3650;
  static constexpr int kMaxCount = 120;
  static constexpr int64_t kMaxTotalCents = 999'999'999;

  // True for the deferred payment codes "14" and "15".
  static bool isDeferred(std::string_view paymentCode);
  // The offsets of `text` (1..3650 days each, strictly increasing, at most 120; blanks
  // around each number allowed), or the input error "Informe os dias em ordem crescente,
  // separados por vírgula (ex.: 15,30).".
  static std::vector<int> offsets(std::string_view text);
  // The offsets written back as the text `offsets` reads ("30,60,90").
  static std::string offsetsText(const std::vector<int>& offsets);
  // One instalment per offset: the total divided evenly, the remainder on the last one,
  // each due on the issue date (the first ten characters of `issueDate`, "YYYY-MM-DD...")
  // plus its offset. Input errors: the offsets' message, "Total inválido para
  // parcelamento." (fewer cents than instalments, or above 999,999,999) and "Data de
  // emissão inválida.".
  static std::vector<PdvNfe55Installment> build(int64_t totalCents, std::string_view offsetText,
                                                std::string_view issueDate);
  // The instalments as the document request's `duplicatas`: [{numero, vencimento, valor}]
  // with `valor` in reais as a JSON decimal number.
  static Json toJson(const std::vector<PdvNfe55Installment>& installments);
  // "interval,2×interval,...,count×interval"; count 1..120, interval at least 1 and
  // count × interval at most 3650, else the input error "Quantidade ou intervalo de
  // parcelas inválido.".
  static std::string schedule(int64_t count, int64_t interval);
};

}  // namespace velmora
