#pragma once
// Small pieces the reports, the closed cash list, the overview and the mirror share: a
// read whose outcome (content or its own failure text) is built on the UI thread, a row
// of controls that wraps onto further lines when narrow, labels and chips.
#include <QLayout>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "app/ui/pdv_page_routines.h"

class QAbstractItemModel;
class QLabel;
class QTableView;

namespace velmora {
class AppServices;
}

namespace velmora::history_ui {

// A read run off the UI thread whose result builds the content (newest read wins); the
// read catches its own failures and builds their text, so each screen words its own.
class PdvHistoryRead : public ui::PdvReadView {
 public:
  using Read = std::function<std::function<QWidget*()>()>;
  PdvHistoryRead(ui::PdvPageContext& context, Read read, QWidget* parent = nullptr);
  void reload() override;

 private:
  Read _read;
};

// Lays its items out left to right and starts a new line where the width ends.
class PdvFlowLayout : public QLayout {
 public:
  explicit PdvFlowLayout(QWidget* parent = nullptr, int spacing = 8);
  ~PdvFlowLayout() override;
  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override { return minimumSize(); }
  void setGeometry(const QRect& rect) override;

 private:
  int arrange(const QRect& rect, bool apply) const;
  std::vector<QLayoutItem*> _items;
  int _gap;
};

QLabel* historyLabel(const QString& text, const char* role = nullptr, double size = 0, int weight = 400);
// A selectable chip: filled when marked, outlined otherwise.
QPushButton* historyChip(const QString& text, bool marked, const char* name = nullptr);
// Gives the buttons and lists of a row of controls one height, the tallest one's (a filled
// button is taller than an outlined one).
void evenHeights(QWidget* row);
// Prints the products sold in a closed cash session off the UI thread; a failure shows in
// a snack bar on `owner` as `failurePrefix` + its text (nothing when `owner` is gone).
void printCashProducts(QWidget* owner, AppServices& services, const std::string& cashId, const QString& failurePrefix);
// A table view as the history screens show lists: no grid, rows fitted to their text
// (at most two lines), no focus frame; the table as tall as its rows.
QTableView* historyTable(QAbstractItemModel* model, bool fitHeight);
// Keeps a table view exactly as tall as its header and rows, the rows fitted to their text
// again whenever a column's width changes (the view laid out, the page resized).
void fitTableHeight(QTableView* view);

}  // namespace velmora::history_ui
