#pragma once
// PdvReports, the panel "Relatórios" at the top of the reports tab: nine read-only
// reports (sales, the monthly summary, products, stock, clients, cash, shifts, fiscal
// queue, documents) as a table on screen, an A4 PDF or a roll print. The selections live
// as long as the panel; nothing is stored. Reads run off the UI thread through
// PdvReportsService; only the newest read shows.
#include <QWidget>

#include <optional>
#include <utility>

#include "app/history/pdv_reports_service.h"

class QVBoxLayout;

namespace velmora {

class AppServices;

namespace ui {
class PdvBusy;
class PdvPageContext;
}  // namespace ui

class PdvReports : public QWidget {
 public:
  PdvReports(ui::PdvPageContext& context, AppServices& services, QWidget* parent = nullptr);

  const PdvReportsSelection& selection() const { return _selection; }
  bool busy() const;
  // The choices of the controls (each rebuilds the panel and reads again).
  void selectTab(const std::string& tab);
  void setStatusFilter(const std::string& value);
  void setDocumentFilter(const std::string& value);
  void setCashSession(std::optional<std::string> id);
  void setPeriod(std::chrono::year_month_day start, std::chrono::year_month_day end);
  void moveMonth(int step);
  void setFiscalOnly(bool fiscalOnly);
  // The date-range dialog; a chosen range replaces the period.
  void pickPeriod();
  // "Exportar PDF" and "Imprimir bobina térmica"; both do nothing while busy.
  void exportPdf();
  void printThermal();

 private:
  void rebuild();
  QWidget* controls();
  QWidget* report();
  QWidget* monthlyPanel();

  ui::PdvPageContext& _context;
  AppServices& _services;
  PdvReportsSelection _selection;
  ui::PdvBusy* _busy;
  QVBoxLayout* _body;
  QWidget* _shown = nullptr;
};

}  // namespace velmora
