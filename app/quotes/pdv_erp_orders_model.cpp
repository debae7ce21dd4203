/*
 * Serves the page's cached order records to a list view as one row per record, read straight from
 * a shared vector that `setOrders` swaps in whole. `data` builds every text on demand from the
 * record: the display role is the title, `SubtitleRole` the status and date line, `TotalRole` the
 * money text, and the accessible text joins all three. `title` and `subtitle` are static so other
 * code can build the same texts without a model.
 */
#include "app/quotes/pdv_erp_orders_model.h"

#include "app/common/json_fields.h"
#include "app/quotes/erp_quote_texts.h"

namespace velmora {

QString PdvErpOrdersModel::title(const Json& order) {
  std::string code = jsonFieldText(order, "code");
  if (code.empty()) code = jsonFieldText(order, "id");
  return QStringLiteral("Pedido ") + QString::fromStdString(code);
}

QString PdvErpOrdersModel::subtitle(const Json& order) {
  return QStringLiteral("Status: ") + QString::fromStdString(jsonFieldText(order, "status")) +
         QStringLiteral(" • Data: ") + erp_quote_text::date(jsonField(order, "date"));
}

int PdvErpOrdersModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent has no children, and before the first `setOrders` there are no
  // rows.
  return parent.isValid() || !_orders ? 0 : static_cast<int>(_orders->size());
}

QVariant PdvErpOrdersModel::data(const QModelIndex& index, int role) const {
  // `at` checks the row against the current vector, so an index that outlived a reset yields an
  // empty QVariant.
  const Json* order = index.isValid() ? at(index.row()) : nullptr;
  if (!order) return {};
  switch (role) {
    case Qt::DisplayRole:
      return title(*order);
    case Qt::AccessibleTextRole:
      // Screen readers get the whole card in one string, as in "Pedido P-1, Status: aberto • Data:
      // …, R$ 15,00".
      return title(*order) + QStringLiteral(", ") + subtitle(*order) + QStringLiteral(", ") +
             erp_quote_text::money(jsonField(*order, "total_cents"));
    case SubtitleRole:
      return subtitle(*order);
    case TotalRole:
      return erp_quote_text::money(jsonField(*order, "total_cents"));
    default:
      return {};
  }
}

void PdvErpOrdersModel::setOrders(std::shared_ptr<const std::vector<Json>> orders) {
  // The pointer changes only between the reset calls, so attached views drop their old rows and
  // indexes before the vector they pointed into can be released.
  beginResetModel();
  _orders = std::move(orders);
  endResetModel();
}

const Json* PdvErpOrdersModel::at(int i) const {
  if (!_orders || i < 0 || static_cast<size_t>(i) >= _orders->size()) return nullptr;
  return &(*_orders)[static_cast<size_t>(i)];
}

}  // namespace velmora
