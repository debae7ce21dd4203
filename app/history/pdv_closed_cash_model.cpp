/*
 * A flat Qt table over the JSON rows of closed cash sessions. Rows and columns exist only under
 * the invalid root index. Only column 0 carries text: the title and subtitle joined by a newline,
 * for both the display and the accessible role. reset swaps the whole vector inside a model reset,
 * so views drop their indexes. at hands out pointers into that vector, and the next reset
 * invalidates them.
 */
#include "app/history/pdv_closed_cash_model.h"

#include "app/common/json_fields.h"
#include "app/common/pdv_br_date.h"
#include "app/history/pdv_closed_cash_service.h"

namespace velmora {

int PdvClosedCashModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

int PdvClosedCashModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QString PdvClosedCashModel::title(const Json& row) {
  return QStringLiteral("Fechamento: ") + QString::fromStdString(formatPdvDateTime(jsonField(row, "closed_at")));
}

QString PdvClosedCashModel::subtitle(const Json& row) {
  return QStringLiteral("Operador: ") + QString::fromStdString(jsonFieldText(row, "operator_name")) +
         QStringLiteral("  |  Diferença: ") +
         QString::fromStdString(PdvClosedCashService::difference(jsonField(row, "close_difference_json")));
}

QVariant PdvClosedCashModel::data(const QModelIndex& index, int role) const {
  // Column 1 returns an invalid value, so its cell stays empty.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid) || index.column() != 0) return {};
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
  const Json& row = _rows[static_cast<size_t>(index.row())];
  return title(row) + QLatin1Char('\n') + subtitle(row);
}

void PdvClosedCashModel::reset(std::vector<Json> rows) {
  beginResetModel();
  _rows = std::move(rows);
  endResetModel();
}

const Json* PdvClosedCashModel::at(int i) const {
  return i >= 0 && i < static_cast<int>(_rows.size()) ? &_rows[static_cast<size_t>(i)] : nullptr;
}

}  // namespace velmora
