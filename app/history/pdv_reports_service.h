#pragma once
// The reports page's read side: the nine read-only reports over the company database,
// each a table of texts (headers and rows) for the screen, the A4 PDF and the roll. The
// selection (tab, period, month, filters, cash session) is the caller's; every chosen
// or typed value is bound, the statements are fixed text. Reads; writes nothing.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/common/save_file_chooser.h"
#include "app/printing/pdv_print_port.h"

namespace velmora {

class LocalStore;

struct PdvReportsSelection {
  std::string tab = "Vendas";
  // The period's calendar days (local time), both included.
  std::chrono::year_month_day start{};
  std::chrono::year_month_day end{};
  // "Resumo mensal".
  std::chrono::year_month month{};
  bool fiscalOnly = false;
  std::string documentFilter = "Todos";     // Todos, Recibos, Cupons, Pendentes
  std::string statusFilter = "Concluídas";  // Concluídas, Canceladas, Todas
  std::optional<std::string> cashId;        // the selected cash session
};

struct PdvReportTable {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
};

class PdvReportsService {
 public:
  static constexpr const char* kNothingToExport = "Nenhum registro para exportar.";
  static constexpr const char* kNothingToPrint = "Nenhum registro nesse período.";

  explicit PdvReportsService(LocalStore& store) : _store(store) {}

  // The tabs in their order, the status and the document filter values.
  static const std::vector<std::string>& tabs();
  static const std::vector<std::string>& statusFilters();
  static const std::vector<std::string>& documentFilters();
  // The selection the page opens with at `now`: 30 days back to today, this month.
  static PdvReportsSelection initial(TimePoint now);

  // The period's SQL bounds: local midnight of the first day and of the day after the
  // last, as UTC text.
  static std::pair<std::string, std::string> periodBounds(std::chrono::year_month_day start,
                                                          std::chrono::year_month_day end);
  // The payment label of a stored method text (built-in, custom key decoded, else as is).
  static std::string paymentLabel(const std::string& method);
  // The PDF's title and the roll's title of the selection.
  static std::string exportTitle(const PdvReportsSelection& s);
  static std::string thermalTitle(const PdvReportsSelection& s);
  // Day/month/year with two-digit day and month.
  static std::string fmt(std::chrono::year_month_day day);

  // The selected tab's table. Unknown tab or filter words are refused (input error).
  PdvReportTable fetch(const PdvReportsSelection& s) const;
  // The cash sessions opened in the period, newest first, at most 500.
  std::vector<Json> shiftOptions(const PdvReportsSelection& s) const;
  // `company_paper_mm` as a whole number of millimetres; 80 when missing or not one.
  int paperMm() const;

  // Both fail with their texts for an empty report; a cancelled save gives nothing; the
  // print gives false when its dialog was cancelled.
  std::optional<std::filesystem::path> exportPdf(const PdvReportsSelection& s, const SaveFileChooser& choose) const;
  std::optional<std::filesystem::path> exportPdf(const PdvReportTable& table, const std::string& title,
                                                 const SaveFileChooser& choose) const;
  bool printThermal(const PdvReportsSelection& s, PdvPrintPort& port) const;

 private:
  PdvReportTable sales(const PdvReportsSelection& s) const;
  PdvReportTable documents(const PdvReportsSelection& s) const;
  PdvReportTable plain(const PdvReportsSelection& s) const;

  LocalStore& _store;
};

}  // namespace velmora
