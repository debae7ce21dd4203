#pragma once
// The shift report: one cash session per shift, from its opening to its closing by the
// operator who opened it. `shifts` lists the shifts opened in a range of local calendar
// days; `report` turns them into a table of 13 text columns (sales, payments by method,
// float, the blind closing's differences and the cancellations made after the closing).
// Reads the store's one handle and writes nothing.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class LocalStore;

class PdvShiftReportService {
 public:
  struct Report {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
  };

  explicit PdvShiftReportService(LocalStore& store) : _store(store) {}

  // The shifts opened from the local midnight of `firstDay` to that of the day after
  // `lastDay`, as {id, opened_at, closed_at, operator_name}, newest first, at most 500.
  std::vector<Json> shifts(std::chrono::year_month_day firstDay, std::chrono::year_month_day lastDay) const;
  // One row per shift of `shifts` (only the one whose id is `shiftId`, when given).
  Report report(const std::vector<Json>& shifts, const std::optional<std::string>& shiftId = std::nullopt) const;

  // The differences column of a session: "Caixa em aberto" while it is open, the
  // differences by method, or "Conferência não registrada" when they cannot be read.
  static std::string differencesText(bool closed, const Json& closeDifferenceJson);
  // Local midnight at the start of `day`, as the store writes UTC times.
  static std::string localMidnightUtc(std::chrono::year_month_day day);

 private:
  LocalStore& _store;
};

}  // namespace velmora
