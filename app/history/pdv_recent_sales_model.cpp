/*
 * Shows the overview's recent-sale rows as a flat four-column table. reset swaps the whole vector
 * between beginResetModel and endResetModel. data formats one cell at a time from the row's JSON
 * fields. at hands callers the raw row, or null outside the range.
 */
#include "app/history/pdv_recent_sales_model.h"

#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/pdv_br_date.h"
#include "app/history/pdv_monthly_sales_report_service.h"
#include "app/store/fiscal_state.h"

namespace velmora {

int PdvRecentSalesModel::rowCount(const QModelIndex& parent) const {
  // A flat table: no index has children.
  return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

int PdvRecentSalesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

bool PdvRecentSalesModel::fiscal(const Json& row) {
  return fiscalStateFromWord(jsonFieldText(row, "fiscal_state")) == FiscalState::Autorizada;
}

QVariant PdvRecentSalesModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  // Only the total column is right-aligned.
  if (role == Qt::TextAlignmentRole && index.column() == 2)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  // Other roles, and column 3, give an empty QVariant; column 3 is where the print button goes.
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
  const Json& row = _rows[static_cast<size_t>(index.row())];
  switch (index.column()) {
    case 0: {
      std::string text = "Venda #" + jsonFieldText(row, "number");
      const std::string nfce = jsonFieldText(row, "nfce_number");
      // A null nfce_number gives empty text, so such a row reads just "Venda #1".
      if (!nfce.empty()) text += "  -  NFC-e nº " + nfce;
      return QString::fromStdString(text);
    }
    case 1:
      return QString::fromStdString(formatPdvDateTime(jsonField(row, "created_at")));
    case 2: {
      const Json& total = jsonField(row, "total_cents");
      // Integer cents go straight to Money. Any other number is rounded to cents first.
      return QString::fromStdString(jsonIsInteger(total) ? Money::fromJsonCents(total).text()
                                                         : Money::fromRoundedCents(jsonFieldNumber(row, "total_cents")).text());
    }
    default:
      return {};
  }
}

void PdvRecentSalesModel::reset(std::vector<Json> rows) {
  beginResetModel();
  _rows = std::move(rows);
  endResetModel();
}

const Json* PdvRecentSalesModel::at(int i) const {
  // Out of range gives null; for example, with two rows at(2) is null.
  return i >= 0 && i < static_cast<int>(_rows.size()) ? &_rows[static_cast<size_t>(i)] : nullptr;
}

}  // namespace velmora
