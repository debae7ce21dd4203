/*
 * A list model that stores no data of its own: every call reads through the PdvEtiquetasRows
 * reference, and row r maps to products()[visible()[r]]. The owner must change visible() only
 * inside reset(). After changing a choice or a quantity, it must call rowChanged or
 * allRowsChanged.
 */
#include "app/registers/pdv_etiquetas_model.h"

namespace velmora {

PdvEtiquetasModel::PdvEtiquetasModel(const PdvEtiquetasRows& rows, QObject* parent)
    : QAbstractListModel(parent), _rows(rows) {}

int PdvEtiquetasModel::rowCount(const QModelIndex& parent) const {
  // A flat list: valid parents have no children.
  return parent.isValid() ? 0 : static_cast<int>(_rows.visible().size());
}

const PdvEtiquetaProduct& PdvEtiquetasModel::product(const QModelIndex& index) const {
  // Precondition: the row must lie within visible(). No bounds check is made.
  return _rows.products()[static_cast<size_t>(_rows.visible()[static_cast<size_t>(index.row())])];
}

QVariant PdvEtiquetasModel::data(const QModelIndex& index, int role) const {
  // An invalid index, or one from another model, yields an empty variant.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  const PdvEtiquetaProduct& p = product(index);
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return QString::fromStdString(p.name);
    case Qt::EditRole:
      return _rows.quantityText(p.id);
    case Qt::CheckStateRole:
      return _rows.selected(p.id) ? Qt::Checked : Qt::Unchecked;
    default:
      return {};
  }
}

Qt::ItemFlags PdvEtiquetasModel::flags(const QModelIndex& index) const {
  // The root is no item: no flags of its own.
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = QAbstractListModel::flags(index) | Qt::ItemIsUserCheckable;
  // Only a chosen product's quantity can be edited.
  if (_rows.selected(product(index).id)) f |= Qt::ItemIsEditable;
  return f;
}

// Views drop their indexes before `change` alters visible().
void PdvEtiquetasModel::reset(const std::function<void()>& change) {
  beginResetModel();
  change();
  endResetModel();
}

void PdvEtiquetasModel::rowChanged(const std::string& id) {
  // Only a visible row needs repainting.
  const auto& visible = _rows.visible();
  // Linear scan that signals the first match only. Nothing is emitted when the product is hidden.
  for (size_t row = 0; row < visible.size(); ++row)
    if (_rows.products()[static_cast<size_t>(visible[row])].id == id) {
      const QModelIndex i = index(static_cast<int>(row));
      Q_EMIT dataChanged(i, i);
      return;
    }
}

void PdvEtiquetasModel::allRowsChanged() {
  // Guard needed because index(-1) would be invalid.
  if (rowCount() == 0) return;
  Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

}  // namespace velmora
