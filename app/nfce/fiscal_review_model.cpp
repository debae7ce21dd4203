/*
 * Exposes a list of row pointers owned by the caller to a Qt view. The model stores only the
 * pointers; each row's display and accessible text is the card title, and at() gives the delegate
 * the row itself.
 */
#include "app/nfce/fiscal_review_model.h"

#include "app/common/money.h"
#include "app/common/money_text.h"

namespace velmora {

QString fiscal_review::cardTitle(const FiscalReviewRow& row) {
  return QStringLiteral("Venda #%1 · %2").arg(row.saleNumber).arg(reaisLabel(row.totalCents));
}

// A flat list: any valid parent has no children.
int FiscalReviewModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant FiscalReviewModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(_rows.size())) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return fiscal_review::cardTitle(*_rows[index.row()]);
  return {};
}

void FiscalReviewModel::reset(std::vector<const FiscalReviewRow*> rows) {
  beginResetModel();
  _rows = std::move(rows);
  endResetModel();
}

const FiscalReviewRow* FiscalReviewModel::at(int i) const {
  // Out-of-range indices give null, which the delegate checks before painting or handling events.
  return i >= 0 && i < int(_rows.size()) ? _rows[i] : nullptr;
}

}  // namespace velmora
