#pragma once
// The lists of the products and clients tabs: the columns each shows and their stored
// choice, the filters and their dialog, the page each is on, the cached reads of the
// refresh and the paged table. One set lives as long as the workspace, so a list keeps
// its filters, page and columns across tab switches.
#include <QObject>

#include <memory>
#include <string>
#include <vector>

#include "app/ui/pdv_list_columns.h"
#include "app/ui/pdv_list_rows.h"

class QWidget;

namespace velmora {
class LocalStore;
namespace platform {
class Preferences;
}
}  // namespace velmora

namespace velmora::ui {
class PdvPageContext;
struct PdvListTableParts;
}  // namespace velmora::ui

namespace velmora {

class PdvRegisterLists : public QObject {
  Q_OBJECT
 public:
  PdvRegisterLists(ui::PdvPageContext& context, LocalStore& store, platform::Preferences& preferences,
                   QObject* parent = nullptr);

  // The stored column choices, read off the UI thread; a choice made meanwhile wins.
  void restoreColumns();
  // The "Colunas" menu button of a list: one ticked or empty entry per title.
  QWidget* columnPicker(ui::PdvListKind kind);
  // Choosing `title` in that menu: shown or hidden (the last visible one stays), then
  // the whole set stored without waiting (a failure reaches the failure log).
  void toggleColumn(ui::PdvListKind kind, const std::string& title);
  // "Filtros" or "Filtros ativos"; opens the list's filter dialog.
  QWidget* filterButton(ui::PdvListKind kind);
  void openFilters(ui::PdvListKind kind);
  // The filter dialog's result: the list's filters, its page back to the first one.
  void applyFilters(ui::PdvListKind kind, const std::string& search, const std::string& status,
                    const std::string& stock);
  // The pending or finished read of every product (with its classification) or client:
  // one store read per list and refresh-counter value.
  std::shared_ptr<ui::PdvListRead> cachedRows(ui::PdvListKind kind);
  const ui::PdvColumnSet& visibleColumns(ui::PdvListKind kind) const;
  // The titles the table shows now (while picking, "Telefone" always among the clients').
  std::vector<std::string> shownColumns(ui::PdvListKind kind) const;
  int pageIndex(ui::PdvListKind kind) const;
  void setPageIndex(ui::PdvListKind kind, int index);
  ui::PdvProductFilter productFilter() const;
  ui::PdvClientFilter clientFilter() const;
  const std::string& clientSearch() const { return _clientSearch; }
  // The client page's search field changed: the search, and the first page.
  void setClientSearch(const std::string& text);

  // The clients list as the sale's client picker. Picking starts on the first page of
  // every client (no search, any status); it ends when the sale gets its client or the
  // workspace leaves the clients tab.
  bool pickingClients() const { return _clientPicking; }
  void startClientPick();
  void endClientPick() { _clientPicking = false; }

  // The table of one list's rows with the page's cells and line buttons, redrawn on every
  // change of its filters, page or columns; "Nenhum produto cadastrado." (or cliente) in
  // its place when the list is empty, "Nenhum produto encontrado para os filtros." when
  // the filters leave no row.
  QWidget* table(ui::PdvListKind kind, std::shared_ptr<const ui::PdvListRows> rows, ui::PdvListTableParts parts);

 Q_SIGNALS:
  // A list's filters, page or columns changed (the kind as int).
  void listChanged(int kind);

 private:
  void persistColumns(ui::PdvListKind kind);
  // Drops the cached reads when the refresh counter moved.
  void ensureCache();

  ui::PdvPageContext& _context;
  LocalStore& _store;
  platform::Preferences& _preferences;
  ui::PdvColumnSet _visibleProductColumns = ui::pdvDefaultColumns(ui::PdvListKind::Product);
  ui::PdvColumnSet _visibleClientColumns = ui::pdvDefaultColumns(ui::PdvListKind::Client);
  bool _productColumnsChosen = false;
  bool _clientColumnsChosen = false;
  std::string _productSearch;
  std::string _clientSearch;
  std::string _productStatusFilter = "Todos";
  std::string _clientStatusFilter = "Todos";
  std::string _productStockFilter = "Todos";
  int _productPageIndex = 0;
  int _clientPageIndex = 0;
  bool _clientPicking = false;
  int _cacheStamp = -1;
  std::shared_ptr<ui::PdvListRead> _productRowsCache;
  std::shared_ptr<ui::PdvListRead> _clientRowsCache;
  std::shared_ptr<void> _columnWrites;
};

}  // namespace velmora
