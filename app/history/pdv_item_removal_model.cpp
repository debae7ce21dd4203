/*
 * Table model over the audit's removal rows, one JSON object per row and two columns. All text
 * comes from PdvClosedCashService helpers: title and subtitle on two lines in column 0, quantities
 * right-aligned in column 1. reset replaces every row within a single model reset.
 */
#include "app/history/pdv_item_removal_model.h"

#include "app/history/pdv_closed_cash_service.h"

namespace velmora {

int PdvItemRemovalModel::rowCount(const QModelIndex& parent) const {
  // A valid parent has no children, which keeps the model flat as table views and Qt's model
  // tester expect.
  return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

int PdvItemRemovalModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant PdvItemRemovalModel::data(const QModelIndex& index, int role) const {
  // Invalid indexes, such as a row past the end, return an empty QVariant before the vector is
  // read.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  if (role == Qt::TextAlignmentRole && index.column() == 1)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  // Accessible text is the same as the displayed text; every other role is empty.
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
  const Json& row = _rows[static_cast<size_t>(index.row())];
  if (index.column() == 1) return QString::fromStdString(PdvClosedCashService::removalQuantities(row));
  // The newline puts the subtitle on a second line when the view wraps its text.
  return QString::fromStdString(PdvClosedCashService::removalTitle(row) + "\n" +
                                PdvClosedCashService::removalSubtitle(row));
}

void PdvItemRemovalModel::reset(std::vector<Json> rows) {
  // The begin/end pair makes views drop every old index before the vector is replaced.
  beginResetModel();
  _rows = std::move(rows);
  endResetModel();
}

}  // namespace velmora
