/*
 * Implements the deferred-payment rules: reading and writing comma-separated day offsets, building
 * dated instalments and writing a regular schedule. build checks the offsets first, then the
 * total, then the issue date, so the first failed check picks the error message. Due dates use
 * std::chrono calendar types, and the local helpers write them as zero-padded YYYY-MM-DD.
 */
#include "app/common/pdv_nfe55_installments.h"

#include <charconv>
#include <chrono>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/money.h"
#include "app/common/text.h"

namespace velmora {

namespace {

constexpr const char* kOffsetsMessage = "Informe os dias em ordem crescente, separados por vírgula (ex.: 15,30).";

// A whole number written in decimal digits with an optional minus sign; nothing else.
bool readWhole(std::string_view text, int64_t& out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  // from_chars accepts a leading minus but no plus sign or blanks; out-of-range numbers set ec.
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  // Requiring ptr == end refuses trailing text such as "1.5" or "3O".
  return ec == std::errc() && ptr == end;
}

std::string twoDigits(unsigned value) {
  // Writes only the last two decimal digits, which is enough for a month or a day.
  return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

std::string dayText(std::chrono::year_month_day day) {
  std::string year = std::to_string(static_cast<int>(day.year()));
  while (year.size() < 4) year.insert(year.begin(), '0');
  return year + "-" + twoDigits(static_cast<unsigned>(day.month())) + "-" +
         twoDigits(static_cast<unsigned>(day.day()));
}

}  // namespace

bool PdvNfe55Installments::isDeferred(std::string_view paymentCode) {
  // Only an exact match counts; "15 " and "014" are not deferred.
  return paymentCode == "14" || paymentCode == "15";
}

std::vector<int> PdvNfe55Installments::offsets(std::string_view text) {
  std::vector<int> list;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // The last part runs to the end of the text, so "30," ends with an empty part, which is then
    // refused.
    const std::string_view part = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    int64_t value = 0;
    // The size check runs before the push, so a 121st value is refused. The comparison with the
    // previous value refuses both repeats and decreases.
    if (!readWhole(text::trim(part), value) || value < 1 || value > kMaxOffset ||
        (!list.empty() && value <= list.back()) || list.size() >= static_cast<size_t>(kMaxCount))
      throwInput(kOffsetsMessage);
    // value is within 1..3650 here, so it fits an int.
    list.push_back(static_cast<int>(value));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return list;
}

std::string PdvNfe55Installments::offsetsText(const std::vector<int>& offsets) {
  std::string out;
  for (int offset : offsets) {
    if (!out.empty()) out += ',';
    out += std::to_string(offset);
  }
  return out;
}

std::vector<PdvNfe55Installment> PdvNfe55Installments::build(int64_t totalCents, std::string_view offsetText,
                                                              std::string_view issueDate) {
  const std::vector<int> days = offsets(offsetText);
  const auto count = static_cast<int64_t>(days.size());
  // offsets never returns an empty list, so count is at least 1 and the division below is defined.
  // totalCents >= count gives each instalment at least one cent; for example, 2 cents over 3
  // offsets is refused.
  if (totalCents < count || totalCents > kMaxTotalCents) throwInput("Total inválido para parcelamento.");

  // A day that no calendar has (2026-02-30, month 13) is no issue date either.
  const auto read = parseIsoDay(issueDate.substr(0, 10));
  if (!read) throwInput("Data de emissão inválida.");
  using namespace std::chrono;
  const year_month_day issued = *read;

  const int64_t base = totalCents / count;
  // 10000 cents over 3 gives a base of 3333 and a remainder of 1, so the last instalment is 3334.
  const int64_t rest = totalCents % count;
  std::vector<PdvNfe55Installment> plan;
  plan.reserve(days.size());
  for (size_t i = 0; i < days.size(); ++i) {
    std::string numero = std::to_string(i + 1);
    // With at most 120 instalments the number has at most 3 digits, so the padding count never
    // goes negative.
    numero.insert(numero.begin(), 3 - numero.size(), '0');
    // Adding days through sys_days crosses month and year ends: 2026-01-31 plus 30 days is
    // 2026-03-02.
    const year_month_day due{sys_days{issued} + std::chrono::days{days[i]}};
    plan.push_back({numero, dayText(due), i + 1 == days.size() ? base + rest : base});
  }
  return plan;
}

Json PdvNfe55Installments::toJson(const std::vector<PdvNfe55Installment>& installments) {
  Json list = Json::array();
  for (const PdvNfe55Installment& item : installments)
    list.push_back(Json{{"numero", item.numero},
                        {"vencimento", item.vencimento},
                        {"valor", Money::fromCents(item.cents).reais()}});
  return list;
}

std::string PdvNfe55Installments::schedule(int64_t count, int64_t interval) {
  // Each factor is bounded before the product is computed, and || stops at the first failure, so
  // count * interval cannot overflow.
  if (count < 1 || count > kMaxCount || interval < 1 || interval > kMaxOffset || count * interval > kMaxOffset)
    throwInput("Quantidade ou intervalo de parcelas inválido.");
  std::vector<int> list;
  // Each product is at most 3650, so it fits an int. The list strictly increases, so offsets can
  // read the text back.
  for (int64_t i = 1; i <= count; ++i) list.push_back(static_cast<int>(i * interval));
  return offsetsText(list);
}

}  // namespace velmora
