#pragma once
// PdvOverview, tab 0 "Visão geral": five figures of the day and of the till, quick-access
// buttons to the main tabs, and the six newest sales with a reprint each. Reads through
// PdvOverviewService off the UI thread and again on every change of the refresh counter;
// writes nothing.
#include <QWidget>

#include <functional>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class AppServices;

namespace ui {
class PdvPageContext;
}

// The tile grid: 5 columns from 1050 logical pixels, 3 from 650, else 2; tiles 150 high.
class PdvOverviewTiles : public QWidget {
 public:
  explicit PdvOverviewTiles(std::vector<QWidget*> tiles, QWidget* parent = nullptr);
  static int columnsFor(int width);
  int columns() const { return _columns; }
  // As tall as the rows of tiles the width allows.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void arrange(int columns);
  std::vector<QWidget*> _tiles;
  int _columns = 0;
};

class PdvOverview : public QWidget {
 public:
  // `openTab`: the workspace's open-tab action (it checks the tab's permission).
  PdvOverview(ui::PdvPageContext& context, AppServices& services, std::function<void(int)> openTab,
              QWidget* parent = nullptr);

  // Reprints a listed sale: the DANFE NFC-e when its request is authorised, else the receipt.
  void printRecentSale(const Json& sale);
  void printProductsSold(const std::string& cashId);

 private:
  ui::PdvPageContext& _context;
  AppServices& _services;
  std::function<void(int)> _openTab;
};

}  // namespace velmora
