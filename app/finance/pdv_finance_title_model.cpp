/*
 * Serves the rows of one load through a list of shown positions, so filtering swaps indices and
 * never copies a title. setRows and setPacked replace the packed rows and empty the shown list.
 * show replaces only the shown list. Each of these resets the model, so attached views drop and
 * re-query every row.
 */
#include "app/finance/pdv_finance_title_model.h"

#include "app/common/json_fields.h"
#include "app/finance/pdv_finance_page_rules.h"

namespace velmora {

PdvFinanceTitleModel::PdvFinanceTitleModel(QObject* parent) : QAbstractListModel(parent) {}

void PdvFinanceTitleModel::setRows(const std::vector<Json>& rows) {
  setPacked(PdvFinanceTitleRows(rows));
}

void PdvFinanceTitleModel::setPacked(PdvFinanceTitleRows rows) {
  beginResetModel();
  _rows = std::move(rows);
  _shown.clear();
  endResetModel();
}

void PdvFinanceTitleModel::show(std::vector<size_t> positions) {
  beginResetModel();
  _shown = std::move(positions);
  endResetModel();
}

// A view row maps through _shown with at(), so a row outside the shown list throws instead of
// reading past it. The stored position then indexes _rows directly; show must only be given
// positions inside rows().
const Json& PdvFinanceTitleModel::title(int row) const { return _rows[_shown.at(static_cast<size_t>(row))].row; }

int PdvFinanceTitleModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_shown.size());
}

QVariant PdvFinanceTitleModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const Json& row = title(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return firstLine(row);
    case DetailRole:
      return secondLine(row);
    case IdRole:
      return finance::label(jsonField(row, "id"));
    default:
      return {};
  }
}

QString PdvFinanceTitleModel::firstLine(const Json& title) {
  QString codigo = finance::label(jsonField(title, "codigo"));
  // An absent or empty codigo reads "Lançamento". For example, a row holding only id and descricao
  // "Sem código" gives "Lançamento — Sem código".
  if (codigo.isEmpty()) codigo = QString::fromUtf8("Lançamento");
  return codigo + QString::fromUtf8(" — ") + finance::label(jsonField(title, "descricao"));
}

QString PdvFinanceTitleModel::secondLine(const Json& title) {
  return finance::money(jsonField(title, "valor")) + QString::fromUtf8(" • Valor pago: ") +
         finance::money(jsonField(title, "valor_pago")) + QStringLiteral("\nVencimento: ") +
         finance::label(jsonField(title, "vencimento")) + QString::fromUtf8(" • ") +
         finance::label(jsonField(title, "status"));
}

}  // namespace velmora
