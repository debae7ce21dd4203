#pragma once
// The sales total of one Brasília calendar month (day 1 at 03:00 UTC to day 1 of the next
// month at 03:00 UTC, whatever the computer's zone): every concluded sale, or only those
// with an authorised NFC-e, never one whose NFC-e was cancelled. Also the money text of
// the reports, the closed cash list and the overview. Reads the store; writes nothing.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "app/common/clock.h"

namespace velmora {

class LocalStore;

struct PdvMonthlySalesSummary {
  int64_t totalCents = 0;
};

class PdvMonthlySalesReportService {
 public:
  explicit PdvMonthlySalesReportService(LocalStore& store) : _store(store) {}

  // Day 1 of `month` at 03:00 UTC and day 1 of the next month at 03:00 UTC.
  static std::pair<TimePoint, TimePoint> monthBounds(std::chrono::year_month month);
  // "01/MM/YYYY a DD/MM/YYYY", DD the month's last day.
  static std::string periodLabel(std::chrono::year_month month);
  // "MM/YYYY".
  static std::string monthText(std::chrono::year_month month);
  // The month `step` months away.
  static std::chrono::year_month moveMonth(std::chrono::year_month month, int step);

  PdvMonthlySalesSummary summarize(std::chrono::year_month month, bool fiscalOnly) const;

 private:
  LocalStore& _store;
};

}  // namespace velmora
