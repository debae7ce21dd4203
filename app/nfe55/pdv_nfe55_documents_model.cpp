/*
 * Keeps one shared, read-only load of rows plus a vector of indices into its cards for the rows
 * that pass the state filter and search, in load order. setRows swaps the load and refilters
 * inside a model reset. setFilter stores the new terms and resets only when the index list
 * actually changes. Every view row goes through `at`, which maps a view row to its card.
 */
#include "app/nfe55/pdv_nfe55_documents_model.h"

namespace velmora {

QString nfe55_documents::cardTitle(const Nfe55DocumentCard& card) {
  return QString::fromUtf8("NF-e 55 | Nº ") + QString::fromStdString(card.numero) + QStringLiteral(" | Serie ") +
         QString::fromStdString(card.serie);
}

int PdvNfe55DocumentsModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: only the invalid root has rows.
  return parent.isValid() ? 0 : static_cast<int>(_shown.size());
}

QVariant PdvNfe55DocumentsModel::data(const QModelIndex& index, int role) const {
  const Nfe55DocumentCard* card = index.isValid() ? at(index.row()) : nullptr;
  if (!card) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return nfe55_documents::cardTitle(*card);
  return {};
}

void PdvNfe55DocumentsModel::setRows(std::shared_ptr<const Nfe55DocumentRows> rows) {
  beginResetModel();
  _rows = std::move(rows);
  // A null load shows nothing, and the state and search terms are kept for the next load.
  _shown = _rows ? nfe55_documents::filter(*_rows, _state, _search) : std::vector<uint32_t>{};
  endResetModel();
}

void PdvNfe55DocumentsModel::setFilter(std::string state, std::string search) {
  _state = std::move(state);
  _search = std::move(search);
  refilter();
}

void PdvNfe55DocumentsModel::refilter() {
  std::vector<uint32_t> next = _rows ? nfe55_documents::filter(*_rows, _state, _search) : std::vector<uint32_t>{};
  // An unchanged index list emits no reset, so attached views are left as they are.
  if (next == _shown) return;
  beginResetModel();
  _shown = std::move(next);
  endResetModel();
}

const Nfe55DocumentCard* PdvNfe55DocumentsModel::at(int i) const {
  if (!_rows || i < 0 || i >= static_cast<int>(_shown.size())) return nullptr;
  // _shown holds indices into _rows->cards. For example, view row 1 with _shown {0, 3} returns
  // cards[3].
  return &_rows->cards[_shown[static_cast<size_t>(i)]];
}

void PdvNfe55DocumentsModel::repaintAll() {
  // Emits dataChanged only for the rows shown, which is enough to repaint them. On an empty list
  // it emits nothing, because index(-1) would be invalid.
  if (!_shown.empty()) Q_EMIT dataChanged(index(0), index(static_cast<int>(_shown.size()) - 1));
}

}  // namespace velmora
