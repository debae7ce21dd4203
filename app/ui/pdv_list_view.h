#pragma once
// The widgets of the product and client lists: the paged table (a model holding the
// current page of the filtered rows, the pager in the first column's header, one cell of
// buttons per row), the view that waits for a list's cached read, the filter dialog, the
// on/off switch of a row (the lists' small icons are pdvListIcon of pdv_icons.h).
#include <QAbstractButton>
#include <QAbstractTableModel>
#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/ui/pdv_icons.h"
#include "app/ui/pdv_list_columns.h"
#include "app/ui/pdv_list_rows.h"
#include "app/ui/pdv_page_routines.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class QToolButton;

namespace velmora::ui {


// Reading a list row: a field as text (empty when missing or null; numbers as written),
// the row's `id`, and whether `active` is 1.
std::string pdvRowString(const Json& row, const char* key);
QString pdvRowText(const Json& row, const char* key);
std::string pdvRowId(const Json& row);
bool pdvRowActive(const Json& row);

// A row's icon button (32 x 32, the icon in the brand colour), `text` its tip and name.
QToolButton* pdvRowButton(PdvListIcon icon, const QString& text, const char* name, bool enabled);
// The same button with an icon of its own (18 x 18).
QToolButton* pdvRowButton(const QIcon& icon, const QString& text, const char* name, bool enabled);

// The look of a list's table, shared by every list: no selection, editing or focus,
// lines of 46 pixels with their text on one line (cut by an ellipsis), no row titles and
// no vertical scroll bar (the page scrolls), sideways per pixel; a 46-pixel header of
// left-aligned titles that are not clickable, sections at least 60 wide; the theme's
// surface in a rounded frame. How the sections are sized is the caller's.
void stylePdvListTable(QTableView* view);
// The height of such a table showing `rows` lines: the header, the lines and room under
// them for the sideways scroll bar.
int pdvListTableHeight(int rows);

// An on/off switch: on and green, or off and grey. A click only reports itself (the
// owner changes the record, and the list redraws the switch from it).
class PdvSwitch : public QAbstractButton {
  Q_OBJECT

 public:
  explicit PdvSwitch(bool on, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {42, 24}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void nextCheckState() override {}
};

// The current page of a list: one row per record, the first column left empty for the
// row's buttons, then one column per shown title. A new page changes the rows and
// columns in place (never a reset), so the buttons' cells of the lines that stay are kept.
class PdvListModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;
  void setPage(std::vector<std::vector<QString>> cells, const std::vector<std::string>& titles);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // The text of a shown cell (column 1 onwards); empty past the page.
  const QString& text(int row, int column) const;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<std::vector<QString>> _cells;
  std::vector<QString> _titles;
};

struct PdvListTableParts {
  // The text of one cell of a shown title.
  std::function<QString(const Json& row, const std::string& title)> cell;
  // The first cell of a table line: its buttons, made once per line and kept as pages
  // turn. `record` gives the record the line shows when a button is pressed.
  std::function<QWidget*(std::function<Json()> record)> actions;
  // Brings a line's buttons up to date with the record the line now shows.
  std::function<void(QWidget* buttons, const Json& row)> showActions;
  // The pager: -1 for "Página anterior", +1 for "Próxima página".
  std::function<void(int step)> turnPage;
  // What Enter (or a double click) on a row does with its record: select or open it.
  // With it the rows take the focus by Tab (after them come the rows' buttons) and the
  // arrows move between them.
  std::function<void(const Json& row)> activate;
  // What shows instead of the table when no row is left: `none` when the list holds no
  // record, `noneFiltered` when the filters leave none (`none` when not given). Without
  // them an empty table shows.
  QString none;
  QString noneFiltered;
};

// The table of a list: the filtered rows from index x 60, at most 60 of them; the first
// column's header holds "Ações" and the pager, the other headers the shown titles in the
// fixed order. It is as tall as its rows (the page scrolls) and scrolls sideways when its
// columns cannot share the view's width even cut down (pdvFitWidths: the widest give way
// first, their texts elided); without rows it shows the parts' empty text instead. With
// `activate` in its parts the focused table marks its current row (the first one when it
// comes in by Tab).
class PdvListTable : public QWidget {
  Q_OBJECT

 public:
  explicit PdvListTable(PdvListTableParts parts, QWidget* parent = nullptr);
  // Page `pageIndex` of the `filtered` rows of `rows`.
  void show(const PdvListRows& rows, const std::vector<uint32_t>& filtered, int pageIndex,
            const std::vector<std::string>& titles);

  QTableView* view() const { return _view; }
  PdvListModel* model() const { return _model; }
  QLabel* pageLabel() const { return _pageLabel; }
  // What shows instead of the table when no row is left (hidden otherwise).
  QLabel* emptyLabel() const { return _empty; }
  QToolButton* previousButton() const { return _previous; }
  QToolButton* nextButton() const { return _next; }
  // The records now shown, in table order.
  const std::vector<Json>& pageRows() const { return _pageRows; }
  // The buttons' cell of a shown row.
  QWidget* actionsAt(int row) const;
  // The row the keyboard is on (-1 for none).
  int currentRow() const;

 private:
  void placePager();
  void fitColumns();
  bool eventFilter(QObject* watched, QEvent* event) override;

  PdvListTableParts _parts;
  QTableView* _view;
  PdvListModel* _model;
  QWidget* _pager;
  QLabel* _empty;
  QLabel* _pageLabel;
  QToolButton* _previous;
  QToolButton* _next;
  std::vector<Json> _pageRows;
  // The buttons' cell of each line, in line order.
  std::vector<QWidget*> _lineActions;
  // What a cell adds to its text's width (measured on the first page with rows).
  int _cellPadding = -1;
  // The measured width of cell texts and the header's width for each title.
  QHash<QString, double> _textWidths;
  QHash<QString, int> _titleWidths;
};

// One cached list on a page: a thin progress bar while the read is pending, "Erro ao
// consultar dados locais: <falha>" when it failed, else `build` of the rows. `start`
// (on the UI thread) gives the list's read, which is waited for off it; every change of
// the refresh counter starts again.
class PdvListQueryView : public PdvReadView {
  Q_OBJECT

 public:
  PdvListQueryView(PdvPageContext& context, std::function<std::shared_ptr<PdvListRead>()> start,
                   std::function<QWidget*(std::shared_ptr<const PdvListRows>)> build, QWidget* parent = nullptr);
  void reload() override;

 private:
  std::function<std::shared_ptr<PdvListRead>()> _start;
  std::function<QWidget*(std::shared_ptr<const PdvListRows>)> _build;
};

// What the filter dialog gives: the search (trimmed), the status and, for products, the
// stock availability.
struct PdvListFilterValues {
  std::string search;
  std::string status = "Todos";
  std::string stock = "Todos";
};

// "Filtrar produtos" or "Filtrar clientes": the search field (focused), "Situação" and,
// for products, "Disponibilidade"; "Limpar filtros" gives the neutral values, "Aplicar"
// the chosen ones, "Cancelar" (or closing) none. Deletes itself when closed.
class PdvListFilterDialog : public QDialog {
  Q_OBJECT

 public:
  PdvListFilterDialog(PdvListKind kind, const PdvListFilterValues& current, QWidget* parent = nullptr);
  QLineEdit* searchField() const { return _search; }
  QComboBox* statusChoice() const { return _status; }
  // Products only (nullptr for clients).
  QComboBox* stockChoice() const { return _stock; }
  const std::optional<PdvListFilterValues>& result() const { return _result; }

 private:
  QLineEdit* _search;
  QComboBox* _status;
  QComboBox* _stock = nullptr;
  std::optional<PdvListFilterValues> _result;
};

}  // namespace velmora::ui
