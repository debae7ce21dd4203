/*
 * Implements the sale screen's two item models over data they do not own. The catalogue model
 * reads the catalogue and the visible positions through the Source callbacks on every call and
 * lays them out row by row in `_columns` tiles, so the screen must call `reset` whenever either
 * changes. The cart model keeps only product ids and, when handed new lines, chooses between an
 * insert signal and a full reset.
 */
#include "app/sale/pdv_sale_models.h"

#include <algorithm>

namespace velmora::sale_ui {

// ---- catalogue ------------------------------------------------------------------------------

PdvCatalogModel::PdvCatalogModel(Source source, QObject* parent)
    : QAbstractTableModel(parent), _source(std::move(source)) {}

void PdvCatalogModel::reset(int columns) {
  beginResetModel();
  // Clamped so the row arithmetic below never divides by zero or a negative count; a request for 0
  // columns becomes 1.
  _columns = std::max(1, columns);
  endResetModel();
}

int PdvCatalogModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  const int n = static_cast<int>(_source.visible().size());
  // Ceiling division: 5 visible products in 3 columns give (5 + 2) / 3 = 2 rows, the second with
  // one empty tile.
  return (n + _columns - 1) / _columns;
}

int PdvCatalogModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _columns; }

int PdvCatalogModel::product(const QModelIndex& index) const {
  // Row-major position in `_visible`: row 1, column 1 of a 3-wide grid is position 4.
  const size_t at = static_cast<size_t>(index.row()) * _columns + index.column();
  const auto& visible = _source.visible();
  // Invalid indexes and the empty tiles past the last product give -1, which `data` and `flags`
  // treat as nothing there.
  return index.isValid() && at < visible.size() ? visible[at] : -1;
}

QVariant PdvCatalogModel::data(const QModelIndex& index, int role) const {
  const int at = product(index);
  if (at < 0) return {};
  const PdvCatalogProduct& p = _source.catalog().products()[at];
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)
    return QString::fromStdString(p.name);
  if (role == Qt::UserRole) return QString::fromStdString(p.id);
  return {};
}

Qt::ItemFlags PdvCatalogModel::flags(const QModelIndex& index) const {
  return product(index) < 0 ? Qt::NoItemFlags : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---- cart -----------------------------------------------------------------------------------

void PdvCartModel::setLines(std::vector<std::string> ids) {
  // Identical lines emit no signal at all, so the view keeps its current index and scroll.
  if (ids == _ids) return;
  // Lines are only ever added at the end or changed in place, except for removals.
  if (ids.size() > _ids.size() && std::equal(_ids.begin(), _ids.end(), ids.begin())) {
    // Only the new tail is announced: going from 1 line to 3 inserts rows 1 to 2.
    beginInsertRows({}, static_cast<int>(_ids.size()), static_cast<int>(ids.size()) - 1);
    _ids = std::move(ids);
    endInsertRows();
    return;
  }
  // Any other change (a removal, a reordering, a shorter list) resets the model, which drops the
  // view's current index.
  beginResetModel();
  _ids = std::move(ids);
  endResetModel();
}

int PdvCartModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_ids.size());
}

QVariant PdvCartModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(_ids.size())) return {};
  if (role == Qt::UserRole || role == Qt::DisplayRole) return QString::fromStdString(_ids[index.row()]);
  return {};
}

int PdvCartModel::row(const std::string& id) const {
  auto it = std::find(_ids.begin(), _ids.end(), id);
  return it == _ids.end() ? -1 : static_cast<int>(it - _ids.begin());
}

}  // namespace velmora::sale_ui
