/*
 * Holds a shared pointer to the packed rows plus a vector of the row indices that pass the chip
 * and search filter. rowCount is that vector's size, and at maps a list position through it.
 * setRows and setFilter both reset the whole model. data serves the card title as display and
 * accessible text, and the status and date lines as the accessible description.
 */
#include "app/history/coupon_history_model.h"

namespace velmora {

int CouponHistoryModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent has no children.
  return parent.isValid() ? 0 : int(_shown.size());
}

QVariant CouponHistoryModel::data(const QModelIndex& index, int role) const {
  const Json* row = index.isValid() ? at(index.row()) : nullptr;
  if (!row) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
    return QString::fromStdString(coupon_history::cardTitle(*row));
  if (role == Qt::AccessibleDescriptionRole)
    return QString::fromStdString(coupon_history::cardStatusLine(*row) + "\n" + coupon_history::cardDateLine(*row));
  return {};
}

void CouponHistoryModel::setRows(std::shared_ptr<const coupon_history::Rows> rows, const std::string& chip,
                                 const std::string& search) {
  beginResetModel();
  _rows = std::move(rows);
  _shown = _rows ? coupon_history::filter(*_rows, chip, search) : std::vector<uint32_t>{};
  endResetModel();
}

void CouponHistoryModel::setFilter(const std::string& chip, const std::string& search) {
  beginResetModel();
  _shown = _rows ? coupon_history::filter(*_rows, chip, search) : std::vector<uint32_t>{};
  endResetModel();
}

void CouponHistoryModel::repaintAll() {
  // With nothing shown there is no last index, so no signal is emitted.
  if (!_shown.empty()) Q_EMIT dataChanged(index(0), index(int(_shown.size()) - 1));
}

const Json* CouponHistoryModel::at(int i) const {
  // With `_shown` = {3}, at(0) is `rows[3]`; a negative or too-large i, or no rows at all, gives
  // null.
  return _rows && i >= 0 && i < int(_shown.size()) ? &_rows->rows[_shown[size_t(i)]] : nullptr;
}

}  // namespace velmora
