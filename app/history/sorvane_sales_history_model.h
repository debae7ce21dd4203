#pragma once
// The sales history panel's list: the rows of the shown page (at most 100), in the
// list's order. The card delegate paints a row from the row itself (`at`); the model's
// text of a row is its card title, for screen readers and the keyboard search; the
// selection changes only repaint the cards (`dataChanged`).
#include <QAbstractListModel>
#include <QString>

#include <vector>

#include "app/common/json.h"

namespace velmora {

namespace sales_history {
// "Venda #<number> - R$ <total>", then " · CANCELADA" or " · NFC-e AUTORIZADA".
QString cardTitle(const Json& row);
// "Cliente: <client or 'Consumidor não identificado'>", a line break, then the time
// with seconds, the operator's name and the queue state (or "SEM NFC-e") joined by " | ".
QString cardSubtitle(const Json& row);
}  // namespace sales_history

class SorvaneSalesHistoryModel : public QAbstractListModel {
 public:
  explicit SorvaneSalesHistoryModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // The rows shown from now on.
  void reset(std::vector<Json> rows);
  // The row at `i`, or null outside the list.
  const Json* at(int i) const;
  // Every card painted again (selection or busy changed).
  void repaintAll();

 private:
  std::vector<Json> _rows;
};

}  // namespace velmora
