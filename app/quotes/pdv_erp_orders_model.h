#pragma once
// The official orders page's list: the cached order records of the last successful load
// (shared, never copied), one card per order. The card delegate paints a row from the
// record (`at`) and the roles below. Qt Core only.
#include <QAbstractListModel>

#include <memory>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class PdvErpOrdersModel : public QAbstractListModel {
 public:
  enum Role { SubtitleRole = Qt::UserRole + 1, TotalRole };

  explicit PdvErpOrdersModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  void setOrders(std::shared_ptr<const std::vector<Json>> orders);
  // The order at `i`, or null outside the list.
  const Json* at(int i) const;

  // "Pedido " and the code (the id when the record has none).
  static QString title(const Json& order);
  // "Status: <status> • Data: <date>".
  static QString subtitle(const Json& order);

 private:
  std::shared_ptr<const std::vector<Json>> _orders;
};

}  // namespace velmora
