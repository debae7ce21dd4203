/*
 * Shows the slips of a CNAB snapshot as a flat Qt list model. setSnapshot swaps the whole slip
 * list inside a model reset, so views drop every old row at once. rowCount gives the slip count
 * for the root and 0 under any row, which keeps the list one level deep. data builds each row's
 * two texts from the slip's fields.
 */
#include "app/finance/pdv_finance_boleto_model.h"

#include "app/common/json_fields.h"
#include "app/finance/pdv_finance_page_rules.h"

namespace velmora {

PdvFinanceBoletoModel::PdvFinanceBoletoModel(QObject* parent) : QAbstractListModel(parent) {}

void PdvFinanceBoletoModel::setSnapshot(const Json* cnab) {
  beginResetModel();
  // finance::rows picks the slip entries under "boletos"; the model test shows that non-object
  // entries are dropped and that a non-list value gives no rows.
  _slips = finance::rows(cnab, "boletos");
  endResetModel();
}

int PdvFinanceBoletoModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_slips.size());
}

QVariant PdvFinanceBoletoModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const Json& slip = _slips[static_cast<size_t>(index.row())];
  if (role == Qt::DisplayRole) return QStringLiteral("Boleto ") + finance::label(jsonField(slip, "nosso_numero"));
  if (role == DetailRole)
    return finance::money(jsonField(slip, "valor")) + QString::fromUtf8(" • ") +
           finance::label(jsonField(slip, "status")) + QStringLiteral("\nVencimento: ") +
           finance::label(jsonField(slip, "vencimento"));
  return {};
}

}  // namespace velmora
