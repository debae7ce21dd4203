// AppWorkspaceState: the list machinery the product and client tabs share: the visible
// columns and their stored choice, the filters and their dialog, the cached reads and
// the paged table.
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <mutex>

#include "app/common/background.h"
#include "app/platform/preferences.h"
#include "app/platform/app_services.h"
#include "app/shell/app_workspace.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_list_view.h"
#include "app/store/local_store.h"

namespace velmora::shell {

using namespace ui;

namespace {

// Converts a standard string for Qt; QString::fromStdString reads the bytes as UTF-8.
QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Replaces the product-form and labels-page callbacks. productActions and productPage read them
// when they build their buttons, so a change only reaches buttons built afterwards.
// _openProductForm and printLabels check them again each time they are called.
void AppWorkspaceState::setRegisterEntryPoints(PdvRegisterEntryPoints points) {
  _registerEntryPoints = std::move(points);
  Q_EMIT registerEntryPointsChanged();
}

// ---- columns ------------------------------------------------------------------------------

void AppWorkspaceState::_restoreListColumns() {
  // Carries both lists' stored column sets back from the single background task, so both sets
  // reach the UI thread together.
  struct Stored {
    PdvColumnSet products, clients;
  };
  // A failed read reaches the failure log; the defaults stay.
  runInBackground(
      this,
      [&prefs = _services.preferences()] {
        return Stored{pdvReadColumns(prefs, PdvListKind::Product), pdvReadColumns(prefs, PdvListKind::Client)};
      },
      [this](Stored stored) {
        // A choice the operator made meanwhile wins.
        if (!_productColumnsChosen) _visibleProductColumns = std::move(stored.products);
        if (!_clientColumnsChosen) _visibleClientColumns = std::move(stored.clients);
        // Both kinds are announced, so every table, column menu and filter button of each list
        // redraws with the restored set.
        Q_EMIT listChanged(static_cast<int>(PdvListKind::Product));
        Q_EMIT listChanged(static_cast<int>(PdvListKind::Client));
      });
}

const PdvColumnSet& AppWorkspaceState::visibleColumns(PdvListKind kind) const {
  return kind == PdvListKind::Product ? _visibleProductColumns : _visibleClientColumns;
}

std::vector<std::string> AppWorkspaceState::shownColumns(PdvListKind kind) const {
  // While a client is being picked for a sale, the client columns are computed with Telefone
  // passed in as well. onPickClient sets this flag and setSaleClient clears it; the operator's
  // chosen set itself is untouched.
  if (kind == PdvListKind::Client && _clientPicking)
    return pdvShownColumns(kind, _visibleClientColumns, std::string("Telefone"));
  return pdvShownColumns(kind, visibleColumns(kind));
}

void AppWorkspaceState::toggleListColumn(PdvListKind kind, const std::string& title) {
  PdvColumnSet& set = kind == PdvListKind::Product ? _visibleProductColumns : _visibleClientColumns;
  // pdvToggleColumn answers false when it refuses the change; then nothing is marked chosen,
  // announced or written. Marking the list as chosen keeps a slower _restoreListColumns result
  // from overwriting this choice.
  if (!pdvToggleColumn(set, title)) return;
  (kind == PdvListKind::Product ? _productColumnsChosen : _clientColumnsChosen) = true;
  Q_EMIT listChanged(static_cast<int>(kind));
  // The write is queued after the redraw and takes the set as it is at this moment.
  _persistColumns(kind);
}

namespace {

// The column writes of one workspace: they may run side by side on the pool, so each
// writes under the lock and only when no newer choice was written already.
struct ColumnWrites {
  // Each background write holds this lock while it compares and stores, so two writes never
  // interleave.
  std::mutex mutex;
  // Versions handed out per list kind, indexed by the kind's integer value. They are bumped only
  // on the UI thread, in _persistColumns.
  int issued[2] = {0, 0};
  // The newest version already stored for each kind; a write holding an older version skips.
  int written[2] = {0, 0};
};

// Creates the shared state on first use and keeps it in the workspace's type-erased slot; later
// calls return the same object.
ColumnWrites& columnWrites(std::shared_ptr<void>& slot) {
  if (!slot) slot = std::make_shared<ColumnWrites>();
  return *static_cast<ColumnWrites*>(slot.get());
}

}  // namespace

void AppWorkspaceState::_persistColumns(PdvListKind kind) {
  // Not awaited; a failure is not shown on the page (it reaches the failure log) and the
  // choice stays in force for this workspace.
  columnWrites(_columnWrites);
  // The task holds its own owner of the counters, so they outlive every queued write.
  auto writes = std::static_pointer_cast<ColumnWrites>(_columnWrites);
  const int k = static_cast<int>(kind);
  // The version is taken on the UI thread, so each toggle of a kind gets a higher number than the
  // one before. The set is copied into the task when it is queued, so a later toggle cannot change
  // what this task writes.
  const int version = ++writes->issued[k];
  runInBackground(
      this,
      [&prefs = _services.preferences(), kind, k, version, writes, set = visibleColumns(kind)] {
        std::lock_guard lock(writes->mutex);
        // Example: two toggles issue versions 1 and 2. If task 2 takes the lock first, it stores
        // and sets written to 2; task 1 then finds 2 > 1 and leaves the newer choice in place.
        if (writes->written[k] > version) return;
        pdvWriteColumns(prefs, kind, set);
        writes->written[k] = version;
      },
      [] {});
}

// Builds an unparented tool button whose instant popup lists every title of the kind as a
// checkable entry; the caller places the button.
QWidget* AppWorkspaceState::columnPicker(PdvListKind kind) {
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
  // The menu is parented to the button, so the menu and its connections are destroyed with it.
  auto* menu = new QMenu(button);
  menu->setObjectName("pdvColumnMenu");
  menu->setStyleSheet(QStringLiteral("QMenu{background:%1;color:%2;border:1px solid %3;padding:6px;}"
                                     "QMenu::item{padding:6px 18px 6px 8px;border-radius:6px;}"
                                     "QMenu::item:selected{background:%4;}")
                          .arg(p.field.name(), p.text.name(), p.border.name(), p.surface.name()));
  // The ticks follow the set (a refused choice keeps its tick).
  auto tick = [this, menu, kind] {
    // Matches each entry's text against the set's titles, so an entry's text must stay the title
    // it was built from.
    const PdvColumnSet& set = visibleColumns(kind);
    for (QAction* entry : menu->actions())
      entry->setChecked(std::find(set.begin(), set.end(), entry->text().toStdString()) != set.end());
  };
  for (const std::string& title : pdvListTitles(kind)) {
    QAction* entry = menu->addAction(qs(title));
    entry->setCheckable(true);
    // Qt flips the check itself before this runs; tick() then sets the check again from the set.
    connect(entry, &QAction::triggered, this, [this, kind, title, tick] {
      toggleListColumn(kind, title);
      tick();
    });
  }
  tick();
  // Retakes the ticks when the set changes from elsewhere, such as when the stored columns arrive.
  // The menu is the receiver, so the connection ends when the menu is destroyed.
  connect(this, &AppWorkspaceState::listChanged, menu, [tick, kind](int changed) {
    if (changed == static_cast<int>(kind)) tick();
  });
  button->setMenu(menu);
  return button;
}

// ---- filters ------------------------------------------------------------------------------

PdvProductFilter AppWorkspaceState::productFilter() const {
  return {_productSearch, _productStatusFilter, _productStockFilter};
}

// Carries _clientPicking, so entering or leaving the picker counts as a filter change for the
// filtered rows that listTable keeps.
PdvClientFilter AppWorkspaceState::clientFilter() const { return {_clientSearch, _clientStatusFilter, _clientPicking}; }

QWidget* AppWorkspaceState::listFilterButton(PdvListKind kind) {
  auto* button = new QPushButton;
  button->setObjectName(kind == PdvListKind::Product ? "pdvProductFilters" : "pdvClientFilters");
  setPdvRole(button, "text");
  button->setCursor(Qt::PointingHandCursor);
  button->setIconSize(QSize(18, 18));
  button->setMinimumHeight(40);
  auto show = [this, button, kind] {
    // any() of the current filter picks both the button text and whether the icon is filled.
    const bool any = kind == PdvListKind::Product ? productFilter().any() : clientFilter().any();
    button->setText(any ? QStringLiteral("Filtros ativos") : QStringLiteral("Filtros"));
    button->setIcon(pdvListIcon(any ? PdvListIcon::FilterFilled : PdvListIcon::Filter, pdvColors().brand, 18));
  };
  show();
  // Relabels on each listChanged of its kind; the button is the receiver, so the connection ends
  // when the button is destroyed.
  connect(this, &AppWorkspaceState::listChanged, button, [show, kind](int changed) {
    if (changed == static_cast<int>(kind)) show();
  });
  connect(button, &QPushButton::clicked, this, [this, kind] { openListFilters(kind); });
  return button;
}

void AppWorkspaceState::openListFilters(PdvListKind kind) {
  PdvListFilterValues current;
  if (kind == PdvListKind::Product) {
    current = {_productSearch, _productStatusFilter, _productStockFilter};
  } else {
    // The client list has no stock filter, so stock keeps its default value.
    current.search = _clientSearch;
    current.status = _clientStatusFilter;
  }
  auto* dialog = new PdvListFilterDialog(kind, current, dialogOwner());
  // Filters change only when the dialog produced a result; closing it without one leaves the
  // filters as they were.
  connect(dialog, &QDialog::finished, this, [this, dialog, kind](int) {
    if (const auto& result = dialog->result()) applyListFilters(kind, result->search, result->status, result->stock);
  });
  dialog->adjustSize();
  dialog->open();
  // open() shows the dialog window-modal and returns at once, so focus can be set right after it.
  dialog->searchField()->setFocus();
}

void AppWorkspaceState::applyListFilters(PdvListKind kind, const std::string& search, const std::string& status,
                                         const std::string& stock) {
  if (kind == PdvListKind::Product) {
    _productSearch = search;
    _productStatusFilter = status;
    _productStockFilter = stock;
    // Any new filter returns to the first page, since the old index may lie past the end of the
    // narrower result.
    _productPageIndex = 0;
  } else {
    // The client page's search field follows (it shows _clientSearch).
    _clientSearch = search;
    // For clients the stock argument is ignored.
    _clientStatusFilter = status;
    _clientPageIndex = 0;
  }
  Q_EMIT listChanged(static_cast<int>(kind));
}

void AppWorkspaceState::setClientSearch(const std::string& text) {
  // Unchanged text is a no-op, so an echo of the field's own value neither resets the page nor
  // redraws.
  if (text == _clientSearch) return;
  _clientSearch = text;
  _clientPageIndex = 0;
  Q_EMIT listChanged(static_cast<int>(PdvListKind::Client));
}

int AppWorkspaceState::pageIndex(PdvListKind kind) const {
  return kind == PdvListKind::Product ? _productPageIndex : _clientPageIndex;
}

// Stores the index as given and redraws; the table's turnPage sends the current index plus its
// step.
void AppWorkspaceState::setPageIndex(PdvListKind kind, int index) {
  (kind == PdvListKind::Product ? _productPageIndex : _clientPageIndex) = index;
  Q_EMIT listChanged(static_cast<int>(kind));
}

// ---- cached reads ---------------------------------------------------------------------------

void AppWorkspaceState::_ensureCatalogCache() {
  // Both caches are tied to _refreshCounter. Once the counter has moved since the last fill, both
  // are dropped together and the next request reads afresh; within one refresh the same reads are
  // reused.
  if (_catalogCacheStamp == _refreshCounter) return;
  _catalogCacheStamp = _refreshCounter;
  _productRowsCache.reset();
  _clientRowsCache.reset();
}

std::shared_ptr<PdvListRead> AppWorkspaceState::_cachedProductRows() {
  _ensureCatalogCache();
  // The read is created lazily and shared, so every view asking within one refresh gets the same
  // PdvListRead. The store is captured by reference.
  if (!_productRowsCache)
    _productRowsCache = std::make_shared<PdvListRead>(
        [&store = _services.store()] { return pdvProductListRows(store.packedProductsWithLocalClassification()); });
  return _productRowsCache;
}

std::shared_ptr<PdvListRead> AppWorkspaceState::_cachedClientRows() {
  _ensureCatalogCache();
  if (!_clientRowsCache)
    _clientRowsCache = std::make_shared<PdvListRead>(
        [&store = _services.store()] { return pdvClientListRows(store.packedClients()); });
  return _clientRowsCache;
}

std::vector<uint32_t> AppWorkspaceState::_filteredProductRows(const PdvListRows& rows) const {
  return pdvFilterProducts(rows, productFilter());
}

std::vector<uint32_t> AppWorkspaceState::_filteredClientRows(const PdvListRows& rows) const {
  return pdvFilterClients(rows, clientFilter());
}

// ---- the table ------------------------------------------------------------------------------

namespace {

// The table of one list and the filtered rows it was last drawn from; the rows are
// filtered again only when a filter changed.
struct ListHolder {
  std::shared_ptr<const PdvListRows> rows;
  std::vector<uint32_t> filtered;
  // The filter the indices came from. It is empty before the first draw, so the first draw always
  // filters.
  std::optional<PdvProductFilter> productFilter;
  std::optional<PdvClientFilter> clientFilter;
};

// Compares the filters field by field; used only to decide whether the rows must be filtered
// again.
bool sameFilter(const PdvProductFilter& a, const PdvProductFilter& b) {
  return a.search == b.search && a.status == b.status && a.stock == b.stock;
}
bool sameFilter(const PdvClientFilter& a, const PdvClientFilter& b) {
  return a.search == b.search && a.status == b.status && a.pickingForSale == b.pickingForSale;
}

}  // namespace

QWidget* AppWorkspaceState::listTable(PdvListKind kind, std::shared_ptr<const PdvListRows> rows) {
  PdvListTableParts parts;
  const bool products = kind == PdvListKind::Product;
  parts.cell = products ? productCell : clientCell;
  // The callbacks handed to the table hold a QPointer, so once the workspace is gone the actions
  // yield nullptr and page turns are ignored.
  QPointer<AppWorkspaceState> self(this);
  parts.actions = [self, products](std::function<Json()> record) -> QWidget* {
    if (!self) return nullptr;
    return products ? self->productActions(std::move(record)) : self->clientActions(std::move(record));
  };
  parts.showActions = products ? showProductActions : showClientActions;
  parts.turnPage = [self, kind](int step) {
    if (self) self->setPageIndex(kind, self->pageIndex(kind) + step);
  };
  auto* table = new PdvListTable(std::move(parts));
  auto holder = std::make_shared<ListHolder>();
  holder->rows = std::move(rows);
  auto redraw = [this, table, holder, kind] {
    if (kind == PdvListKind::Product) {
      const PdvProductFilter filter = productFilter();
      // Example: a page turn leaves the filter equal, so only table->show runs, with the new page
      // index. A new search term filters the rows once, and later page turns reuse that result.
      if (!holder->productFilter || !sameFilter(*holder->productFilter, filter)) {
        holder->filtered = _filteredProductRows(*holder->rows);
        holder->productFilter = filter;
      }
    } else {
      const PdvClientFilter filter = clientFilter();
      if (!holder->clientFilter || !sameFilter(*holder->clientFilter, filter)) {
        holder->filtered = _filteredClientRows(*holder->rows);
        holder->clientFilter = filter;
      }
    }
    // Columns are read at each draw, so a toggle, or the picker's Telefone column, shows on the
    // next listChanged.
    table->show(*holder->rows, holder->filtered, pageIndex(kind), shownColumns(kind));
  };
  redraw();
  // The table is the receiver, so once the table is destroyed neither this connection nor the raw
  // this inside redraw is used again.
  connect(this, &AppWorkspaceState::listChanged, table, [redraw, kind](int changed) {
    if (changed == static_cast<int>(kind)) redraw();
  });
  return table;
}

}  // namespace velmora::shell
