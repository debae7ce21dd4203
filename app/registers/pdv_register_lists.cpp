/*
 * Keeps the per-workspace state of the product and client lists (visible columns, filters, page
 * index, client picking) and reports every change through listChanged with the kind as int. The
 * column picker, the filter button and each table connect to that signal and redraw only for their
 * own kind. Column choices are read from the preferences in the background by restoreColumns and
 * written back in the background on each toggle, with a per-kind version so an older write never
 * replaces a newer one. Row reads are cached per refresh-counter value, and each table keeps its
 * last filtered rows so it filters again only when its filter changed.
 */
#include "app/registers/pdv_register_lists.h"

#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <mutex>

#include "app/common/background.h"
#include "app/platform/preferences.h"
#include "app/store/local_store.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_list_view.h"
#include "app/ui/pdv_page_routines.h"
#include "app/store/product_store.h"

namespace velmora {

using namespace ui;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Only references are kept, so the context, store and preferences must outlive this object.
PdvRegisterLists::PdvRegisterLists(PdvPageContext& context, LocalStore& store, platform::Preferences& preferences,
                                   QObject* parent)
    : QObject(parent), _context(context), _store(store), _preferences(preferences) {}

// ---- columns ------------------------------------------------------------------------------

void PdvRegisterLists::restoreColumns() {
  // Carries both kinds' stored sets from the background read to the callback in one value.
  struct Stored {
    PdvColumnSet products, clients;
  };
  // A failed read reaches the failure log; the defaults stay.
  runInBackground(
      this,
      [&prefs = _preferences] {
        // Both kinds are read in the one background task, products first.
        return Stored{pdvReadColumns(prefs, PdvListKind::Product), pdvReadColumns(prefs, PdvListKind::Client)};
      },
      [this](Stored stored) {
        // A choice the operator made meanwhile wins.
        if (!_productColumnsChosen) _visibleProductColumns = std::move(stored.products);
        if (!_clientColumnsChosen) _visibleClientColumns = std::move(stored.clients);
        // Both kinds are announced even when the stored set equals the default, so every picker,
        // button and table redraws once.
        Q_EMIT listChanged(static_cast<int>(PdvListKind::Product));
        Q_EMIT listChanged(static_cast<int>(PdvListKind::Client));
      });
}

const PdvColumnSet& PdvRegisterLists::visibleColumns(PdvListKind kind) const {
  return kind == PdvListKind::Product ? _visibleProductColumns : _visibleClientColumns;
}

std::vector<std::string> PdvRegisterLists::shownColumns(PdvListKind kind) const {
  // While picking a client for the sale, "Telefone" goes to pdvShownColumns as a third argument,
  // so the client table shows it whatever the operator chose.
  if (kind == PdvListKind::Client && _clientPicking)
    return pdvShownColumns(kind, _visibleClientColumns, std::string("Telefone"));
  return pdvShownColumns(kind, visibleColumns(kind));
}

void PdvRegisterLists::toggleColumn(PdvListKind kind, const std::string& title) {
  PdvColumnSet& set = kind == PdvListKind::Product ? _visibleProductColumns : _visibleClientColumns;
  // A refused toggle leaves the set and the chosen flag alone, emits nothing and writes nothing.
  if (!pdvToggleColumn(set, title)) return;
  (kind == PdvListKind::Product ? _productColumnsChosen : _clientColumnsChosen) = true;
  Q_EMIT listChanged(static_cast<int>(kind));
  // The signal goes out before the write starts, so the page shows the new columns without waiting
  // for the preferences.
  persistColumns(kind);
}

namespace {

// The column writes of one workspace: they may run side by side on the pool, so each
// writes under the lock and only when no newer choice was written already.
struct ColumnWrites {
  // Serialises the background writes of the same workspace against each other.
  std::mutex mutex;
  // Per list kind, indexed by the kind as int: the last version handed out on the calling thread.
  int issued[2] = {0, 0};
  // Per list kind: the highest version already written to the preferences.
  int written[2] = {0, 0};
};

// Creates the counters on first use inside the type-erased slot and casts them back; every later
// call returns the same object.
ColumnWrites& columnWrites(std::shared_ptr<void>& slot) {
  if (!slot) slot = std::make_shared<ColumnWrites>();
  return *static_cast<ColumnWrites*>(slot.get());
}

}  // namespace

void PdvRegisterLists::persistColumns(PdvListKind kind) {
  // Not awaited; a failure is not shown on the page (it reaches the failure log) and the
  // choice stays in force for this workspace.
  columnWrites(_columnWrites);
  // The task owns a copy of this pointer, so the mutex and counters stay alive while any write is
  // still running.
  auto writes = std::static_pointer_cast<ColumnWrites>(_columnWrites);
  const int k = static_cast<int>(kind);
  // Example: toggles A then B get versions 1 and 2. If version 2 is written first, written becomes
  // 2 and the version 1 task returns without writing.
  const int version = ++writes->issued[k];
  runInBackground(
      this,
      [&prefs = _preferences, kind, k, version, writes, set = visibleColumns(kind)] {
        std::lock_guard lock(writes->mutex);
        // Only a strictly newer written version blocks this task. Versions of the same kind never
        // repeat, so this never compares equal.
        if (writes->written[k] > version) return;
        pdvWriteColumns(prefs, kind, set);
        writes->written[k] = version;
      },
      [] {});
}

// Builds the "Colunas" tool button. Its menu holds one checkable entry per title of pdvListTitles,
// and each check mark mirrors visibleColumns.
QWidget* PdvRegisterLists::columnPicker(PdvListKind kind) {
  const PdvPalette p = pdvColors();
  auto* button = new QToolButton;
  button->setObjectName(kind == PdvListKind::Product ? "pdvProductColumns" : "pdvClientColumns");
  button->setText(QStringLiteral("Colunas"));
  button->setIcon(pdvListIcon(PdvListIcon::Columns, p.brand, 18));
  button->setIconSize(QSize(18, 18));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setToolTip(QStringLiteral("Personalizar colunas exibidas"));
  button->setPopupMode(QToolButton::InstantPopup);
  button->setCursor(Qt::PointingHandCursor);
  button->setMinimumHeight(40);
  button->setStyleSheet(QStringLiteral("QToolButton{color:%1;font-weight:600;padding:4px 22px 4px 8px;}"
                                       "QToolButton::menu-indicator{subcontrol-position:right center;"
                                       "subcontrol-origin:padding;right:6px;}")
                            .arg(p.brand.name()));
  auto* menu = new QMenu(button);
  menu->setObjectName("pdvColumnMenu");
  menu->setStyleSheet(QStringLiteral("QMenu{background:%1;color:%2;border:1px solid %3;padding:6px;}"
                                     "QMenu::item{padding:6px 18px 6px 8px;border-radius:6px;}"
                                     "QMenu::item:selected{background:%4;}")
                          .arg(p.field.name(), p.text.name(), p.border.name(), p.surface.name()));
  // The ticks follow the set (a refused choice keeps its tick).
  auto tick = [this, menu, kind] {
    // The set is read each time the ticks are redrawn, so they follow restoreColumns and toggles
    // made from other pickers.
    const PdvColumnSet& set = visibleColumns(kind);
    for (QAction* entry : menu->actions())
      entry->setChecked(std::find(set.begin(), set.end(), entry->text().toStdString()) != set.end());
  };
  for (const std::string& title : pdvListTitles(kind)) {
    QAction* entry = menu->addAction(qs(title));
    entry->setCheckable(true);
    // Qt flips a checkable action before triggered fires. Calling tick after the toggle puts the
    // mark back when pdvToggleColumn refused the change.
    connect(entry, &QAction::triggered, this, [this, kind, title, tick] {
      toggleColumn(kind, title);
      tick();
    });
  }
  tick();
  // The menu is the connection's context, so the tick stops with the button; signals for the other
  // kind are ignored.
  connect(this, &PdvRegisterLists::listChanged, menu, [tick, kind](int changed) {
    if (changed == static_cast<int>(kind)) tick();
  });
  button->setMenu(menu);
  return button;
}

// ---- filters ------------------------------------------------------------------------------

PdvProductFilter PdvRegisterLists::productFilter() const {
  return {_productSearch, _productStatusFilter, _productStockFilter};
}

PdvClientFilter PdvRegisterLists::clientFilter() const { return {_clientSearch, _clientStatusFilter, _clientPicking}; }

// The button's text and icon show whether the list's filter has anything set ("Filtros ativos"),
// and they are redrawn on each listChanged of this kind.
QWidget* PdvRegisterLists::filterButton(PdvListKind kind) {
  auto* button = new QPushButton;
  button->setObjectName(kind == PdvListKind::Product ? "pdvProductFilters" : "pdvClientFilters");
  setPdvRole(button, "text");
  button->setCursor(Qt::PointingHandCursor);
  button->setIconSize(QSize(18, 18));
  button->setMinimumHeight(40);
  auto show = [this, button, kind] {
    // Each kind's filter object reports whether any filter is set.
    const bool any = kind == PdvListKind::Product ? productFilter().any() : clientFilter().any();
    button->setText(any ? QStringLiteral("Filtros ativos") : QStringLiteral("Filtros"));
    button->setIcon(pdvListIcon(any ? PdvListIcon::FilterFilled : PdvListIcon::Filter, pdvColors().brand, 18));
  };
  show();
  connect(this, &PdvRegisterLists::listChanged, button, [show, kind](int changed) {
    if (changed == static_cast<int>(kind)) show();
  });
  // Clicking opens the filter dialog for this kind.
  connect(button, &QPushButton::clicked, this, [this, kind] { openFilters(kind); });
  return button;
}

void PdvRegisterLists::openFilters(PdvListKind kind) {
  // Clients have no stock filter, so the client case leaves current.stock at its default.
  PdvListFilterValues current;
  if (kind == PdvListKind::Product) {
    current = {_productSearch, _productStatusFilter, _productStockFilter};
  } else {
    current.search = _clientSearch;
    current.status = _clientStatusFilter;
  }
  auto* dialog = new PdvListFilterDialog(kind, current, _context.dialogOwner());
  connect(dialog, &QDialog::finished, this, [this, dialog, kind](int) {
    // Only a dialog that returns a result applies it; a cancelled dialog changes nothing.
    if (const auto& result = dialog->result()) applyFilters(kind, result->search, result->status, result->stock);
  });
  dialog->adjustSize();
  dialog->open();
  // Focus is set after open() so it lands in the search field of the shown dialog.
  dialog->searchField()->setFocus();
}

void PdvRegisterLists::applyFilters(PdvListKind kind, const std::string& search, const std::string& status,
                                    const std::string& stock) {
  if (kind == PdvListKind::Product) {
    _productSearch = search;
    _productStatusFilter = status;
    _productStockFilter = stock;
    // The page goes back to 0 because the old index may lie past the new filtered rows.
    _productPageIndex = 0;
  } else {
    // The client page's search field follows (it shows _clientSearch).
    _clientSearch = search;
    _clientStatusFilter = status;
    _clientPageIndex = 0;
  }
  Q_EMIT listChanged(static_cast<int>(kind));
}

void PdvRegisterLists::setClientSearch(const std::string& text) {
  // Unchanged text returns early, so the field repeating the same search neither resets the page
  // nor redraws.
  if (text == _clientSearch) return;
  _clientSearch = text;
  _clientPageIndex = 0;
  Q_EMIT listChanged(static_cast<int>(PdvListKind::Client));
}

void PdvRegisterLists::startClientPick() {
  _clientPicking = true;
  _clientSearch.clear();
  _clientStatusFilter = "Todos";
  _clientPageIndex = 0;
}

int PdvRegisterLists::pageIndex(PdvListKind kind) const {
  return kind == PdvListKind::Product ? _productPageIndex : _clientPageIndex;
}

// The index is stored as given, without any range check, then announced.
void PdvRegisterLists::setPageIndex(PdvListKind kind, int index) {
  (kind == PdvListKind::Product ? _productPageIndex : _clientPageIndex) = index;
  Q_EMIT listChanged(static_cast<int>(kind));
}

// ---- cached reads ---------------------------------------------------------------------------

void PdvRegisterLists::ensureCache() {
  // _cacheStamp starts at -1, so the first call always drops the empty caches and records the
  // current counter.
  if (_cacheStamp == _context.refreshCounter()) return;
  _cacheStamp = _context.refreshCounter();
  _productRowsCache.reset();
  _clientRowsCache.reset();
}

// Returns one shared PdvListRead per kind and stamp. Every caller between two refreshes shares the
// same read object, and a new counter value gives a fresh one.
std::shared_ptr<PdvListRead> PdvRegisterLists::cachedRows(PdvListKind kind) {
  ensureCache();
  if (kind == PdvListKind::Product) {
    if (!_productRowsCache)
      _productRowsCache = std::make_shared<PdvListRead>([&store = _store] {
        // A ProductStore is built over the store reference inside the read function, so the cached
        // read holds no ProductStore of its own.
        return pdvProductListRows(ProductStore(store).packedProductsWithLocalClassification());
      });
    return _productRowsCache;
  }
  if (!_clientRowsCache)
    _clientRowsCache = std::make_shared<PdvListRead>(
        [&store = _store] { return pdvClientListRows(ProductStore(store).packedClients()); });
  return _clientRowsCache;
}

// ---- the table ------------------------------------------------------------------------------

namespace {

// The table of one list and the filtered rows it was last drawn from; the rows are
// filtered again only when a filter changed.
struct ListHolder {
  // Shared with the caller and read-only: the full rows of the list.
  std::shared_ptr<const PdvListRows> rows;
  // Positions in rows that passed the last filter, as the pdvFilter functions return them.
  std::vector<uint32_t> filtered;
  // The filter that produced filtered; empty until the first draw.
  std::optional<PdvProductFilter> productFilter;
  std::optional<PdvClientFilter> clientFilter;
};

// Two filters match only when every field matches.
bool sameFilter(const PdvProductFilter& a, const PdvProductFilter& b) {
  return a.search == b.search && a.status == b.status && a.stock == b.stock;
}
bool sameFilter(const PdvClientFilter& a, const PdvClientFilter& b) {
  return a.search == b.search && a.status == b.status && a.pickingForSale == b.pickingForSale;
}

}  // namespace

// Builds the paged table for one list and wires it to listChanged. The first draw happens before
// returning, and later draws come from this kind's signals.
QWidget* PdvRegisterLists::table(PdvListKind kind, std::shared_ptr<const PdvListRows> rows, PdvListTableParts parts) {
  // The table can outlive this object, so a page turn after its destruction does nothing.
  QPointer<PdvRegisterLists> self(this);
  parts.turnPage = [self, kind](int step) {
    // Adds the step to the stored index without bounds; setPageIndex then emits listChanged and
    // the table redraws.
    if (self) self->setPageIndex(kind, self->pageIndex(kind) + step);
  };
  const bool products = kind == PdvListKind::Product;
  parts.none = products ? QStringLiteral("Nenhum produto cadastrado.") : QStringLiteral("Nenhum cliente cadastrado.");
  parts.noneFiltered = products ? QStringLiteral("Nenhum produto encontrado para os filtros.")
                                : QStringLiteral("Nenhum cliente encontrado para os filtros.");
  auto* table = new PdvListTable(std::move(parts));
  // One holder is shared by every copy of redraw, so the cached filter result survives across
  // signals.
  auto holder = std::make_shared<ListHolder>();
  holder->rows = std::move(rows);
  auto redraw = [this, table, holder, kind] {
    if (kind == PdvListKind::Product) {
      const PdvProductFilter filter = productFilter();
      // A change of page or columns finds the same filter and reuses the filtered rows. Only a
      // filter change filters the full rows again.
      if (!holder->productFilter || !sameFilter(*holder->productFilter, filter)) {
        holder->filtered = pdvFilterProducts(*holder->rows, filter);
        holder->productFilter = filter;
      }
    } else {
      const PdvClientFilter filter = clientFilter();
      if (!holder->clientFilter || !sameFilter(*holder->clientFilter, filter)) {
        holder->filtered = pdvFilterClients(*holder->rows, filter);
        holder->clientFilter = filter;
      }
    }
    // Each draw uses the current page index and shown columns, so picking mode's forced "Telefone"
    // applies here.
    table->show(*holder->rows, holder->filtered, pageIndex(kind), shownColumns(kind));
  };
  redraw();
  // The table is the connection's context, so redraws stop once the table is gone.
  connect(this, &PdvRegisterLists::listChanged, table, [redraw, kind](int changed) {
    if (changed == static_cast<int>(kind)) redraw();
  });
  return table;
}

}  // namespace velmora
