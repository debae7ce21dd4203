#pragma once
// SorvaneProductReportService: the products sold, summed per product and description,
// on the thermal roll: those of one cash session (sorted by description) and the
// best-selling ones of one Brasília civil day (largest quantity first, then value). It
// reads the store and changes nothing; the table goes to the roll report printer.
#include <chrono>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/printing/pdv_print_port.h"
#include "app/store/sqlite_db.h"

namespace velmora {

class LocalStore;

// A Brasília civil day: 03:00 UTC of its date, inclusive, to 24 hours later, exclusive.
struct SorvaneDayBounds {
  TimePoint start;
  TimePoint end;
};

class SorvaneProductReportService {
 public:
  static constexpr const char* kCashTitle = "PRODUTOS VENDIDOS NO CAIXA";
  static constexpr const char* kDayTitle = "PRODUTOS MAIS VENDIDOS DO DIA";
  static constexpr const char* kNoCash = "Caixa nao informado.";

  // One report as read: its title, roll width and lines (code, description, quantity,
  // value).
  struct Report {
    std::string title;
    int paper = 80;
    std::vector<std::vector<std::string>> lines;
  };

  explicit SorvaneProductReportService(LocalStore& store) : _store(store) {}

  // The column headings, in the lines' order.
  static const std::vector<std::string>& headers();
  static SorvaneDayBounds brasiliaDayBounds(std::chrono::year_month_day day);
  // A summed quantity: the shortest decimal text with a point that reads back as the
  // same value, with at least one decimal (3 -> "3.0", 0.5 -> "0.5").
  static std::string quantityText(double quantity);

  // The reports as read. A blank cash id is refused with "Caixa nao informado." before
  // anything is read; a non-blank one is used as given.
  Report cashReport(const std::string& cashId) const;
  Report dayReport(std::chrono::year_month_day day) const;

  // Their print jobs, built at once (for printing with only the dialog on the UI thread).
  PdfPrintJob cashJob(PdvPrintPort& port, const std::string& cashId) const;
  PdfPrintJob dayJob(PdvPrintPort& port, std::chrono::year_month_day day) const;
  // Read and print on the calling thread. False when the dialog was cancelled.
  bool printByCash(PdvPrintPort& port, const std::string& cashId) const;
  bool printDay(PdvPrintPort& port, std::chrono::year_month_day day) const;

 private:
  // The common body: the grouping statement with `condition`, its lines and the roll width.
  Report _print(const sqlite::Params& params, bool byQuantity, const std::string& title,
                const std::string& condition) const;
  PdfPrintJob job(PdvPrintPort& port, const Report& report) const;

  LocalStore& _store;
};

}  // namespace velmora
