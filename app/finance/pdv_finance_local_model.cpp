/*
 * Rebuilds the list on each setRows inside a model reset. Only object rows whose kind equals the
 * given kind are kept; all of them are counted in _total, and the first kMaxShown are kept in
 * queue order. data reads the kept row for each role through finance::label and reaisLabel.
 */
#include "app/finance/pdv_finance_local_model.h"

#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/money_text.h"
#include "app/finance/pdv_finance_page_rules.h"

namespace velmora {

PdvFinanceLocalModel::PdvFinanceLocalModel(QObject* parent) : QAbstractListModel(parent) {}

void PdvFinanceLocalModel::setRows(const std::vector<Json>& queue, const std::string& kind) {
  beginResetModel();
  _rows.clear();
  _total = 0;
  for (const Json& row : queue) {
    // The kind is compared as Json, so a missing or non-string kind never matches, and non-object
    // rows are skipped before they are read.
    if (!row.is_object() || jsonField(row, "kind") != Json(kind)) continue;
    // Counting comes first: with 151 matches, _total reaches 151 while only 100 rows are stored.
    if (++_total <= kMaxShown) _rows.push_back(row);
  }
  endResetModel();
}

int PdvFinanceLocalModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant PdvFinanceLocalModel::data(const QModelIndex& index, int role) const {
  // Rejects invalid, child or out-of-range indexes before the vector is indexed.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const Json& row = _rows[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return finance::label(jsonField(row, "description"));
    case DetailRole:
      return finance::label(jsonField(row, "status")) + QString::fromUtf8(" • ") +
             finance::label(jsonField(row, "due_date"));
    case AmountRole: {
      const Json& cents = jsonField(row, "amount_cents");
      // A missing or non-integer amount shows as zero, "R$ 0,00".
      return reaisLabel(cents.is_number_integer() ? cents.get<int64_t>() : 0);
    }
    default:
      return {};
  }
}

}  // namespace velmora
