/*
 * Turns sale rows, held as JSON objects, into card texts and serves them through a flat Qt list
 * model. The panel hands each fetched page to reset. Views read the title for the display and
 * accessible text roles, and the subtitle for the tooltip and accessible description roles. The
 * card delegate reads whole rows through at.
 */
#include "app/history/sorvane_sales_history_model.h"

#include "app/common/json_fields.h"
#include "app/common/money_text.h"
#include "app/common/pdv_br_date.h"
#include "app/common/text.h"
#include "app/store/fiscal_state.h"
#include "app/store/status_words.h"

namespace velmora {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

QString sales_history::cardTitle(const Json& row) {
  QString title = QStringLiteral("Venda #") + qs(jsonFieldText(row, "number")) + QStringLiteral(" - ") +
                  qs(reais(jsonFieldInteger(row, "total_cents")));
  // A cancelled sale shows CANCELADA even when its queue state is authorised; at most one suffix
  // is added.
  if (jsonFieldText(row, "status") == status_words::kSaleCancelled)
    title += QStringLiteral(" · CANCELADA");
  else if (jsonFieldText(row, "queue_state") == storedWord(FiscalState::Autorizada))
    title += QStringLiteral(" · NFC-e AUTORIZADA");
  return title;
}

QString sales_history::cardSubtitle(const Json& row) {
  const std::string client = jsonFieldText(row, "client_name");
  const Json& state = jsonField(row, "queue_state");
  // A client name made only of spaces counts as absent; a null queue state shows "SEM NFC-e", and
  // any other state shows as its stored text.
  return QStringLiteral("Cliente: ") +
         (text::trim(client).empty() ? QStringLiteral("Consumidor não identificado") : qs(client)) +
         QStringLiteral("\n") + qs(formatPdvDateTime(jsonField(row, "created_at"), true)) + QStringLiteral(" | ") +
         qs(jsonFieldText(row, "operator_name")) + QStringLiteral(" | ") +
         (state.is_null() ? QStringLiteral("SEM NFC-e") : qs(jsonText(state)));
}

int SorvaneSalesHistoryModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: every valid parent has zero children.
  return parent.isValid() ? 0 : int(_rows.size());
}

QVariant SorvaneSalesHistoryModel::data(const QModelIndex& index, int role) const {
  // A row past the end, as after a reset to fewer rows, gives an empty QVariant.
  if (!index.isValid() || index.row() >= int(_rows.size())) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return sales_history::cardTitle(_rows[index.row()]);
  if (role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole)
    return sales_history::cardSubtitle(_rows[index.row()]);
  return {};
}

void SorvaneSalesHistoryModel::reset(std::vector<Json> rows) {
  // Between begin and end reset, attached views drop every index into the old rows.
  beginResetModel();
  _rows = std::move(rows);
  endResetModel();
}

const Json* SorvaneSalesHistoryModel::at(int i) const {
  return i >= 0 && i < int(_rows.size()) ? &_rows[i] : nullptr;
}

void SorvaneSalesHistoryModel::repaintAll() {
  // Skipped when empty, since index(-1) would be invalid; otherwise one signal covers rows 0 to
  // size - 1.
  if (!_rows.empty()) Q_EMIT dataChanged(index(0), index(int(_rows.size()) - 1));
}

}  // namespace velmora
