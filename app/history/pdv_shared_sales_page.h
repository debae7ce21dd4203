#pragma once
// PdvSharedSalesPage, "Painel Multicaixa": the read-only mirror of what the ERP received
// from every till of the company (shared sales page by page, the tills, the cash closings
// and the shared fiscal XMLs). It reloads every 15 s, at most one reload at a time (ticks
// during one are dropped); each reload asks the sales and the monitor one after the other
// on its own ERP client, and a failed request keeps its previous answer. Its prints are
// non-fiscal roll reports; the DANFE only for a sale this till made.
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "app/common/json.h"
#include "app/history/pdv_history_entry_points.h"

class QTimer;
class QVBoxLayout;

namespace velmora {

class AppServices;

class PdvSharedSalesPage : public QWidget {
 public:
  static constexpr int kReloadMs = 15000;

  // `initialTab`: 0 sales, 1 tills, 2 closings, 3 XMLs (clamped; the XMLs only with the
  // panel lent by `points`). `onBack` closes the page.
  PdvSharedSalesPage(AppServices& services, PdvHistoryEntryPoints points, int initialTab, std::function<void()> onBack,
                     QWidget* parent = nullptr);
  ~PdvSharedSalesPage() override;

  int tab() const { return _tab; }
  int page() const { return _page; }
  bool loading() const { return _loading; }
  const std::optional<std::string>& salesError() const { return _salesError; }
  const std::optional<std::string>& monitorError() const { return _monitorError; }
  QTimer* timer() const { return _timer; }

  void selectTab(int tab);
  // One reload of `page` (nothing while one runs or the page is hidden).
  void load(int page = 1);
  void printReport();
  void printSale(const Json& sale);
  void printClosing(const Json& closing);
  void printFiscalCoupon(const Json& sale);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  QWidget* salesTab();
  QWidget* tillsTab();
  QWidget* closingsTab();
  void printThermal(const std::string& title, const std::vector<std::string>& headers,
                    const std::vector<std::vector<std::string>>& rows);

  AppServices& _services;
  const PdvHistoryEntryPoints _points;
  std::function<void()> _onBack;
  QTimer* _timer;
  QVBoxLayout* _body;
  QWidget* _shown = nullptr;
  QWidget* _xmlPanel = nullptr;
  int _tab = 0;
  int _page = 1;
  bool _loading = false;
  bool _started = false;
  std::optional<Json> _sales;
  std::optional<std::string> _salesError;
  std::optional<Json> _monitor;
  std::optional<std::string> _monitorError;
};

}  // namespace velmora
