#pragma once
// The closed cash list's lines: column 0 the closing ("Fechamento: <time>", then
// "Operador: <name>  |  Diferença: <difference>" on a second line), column 1 the place of
// the line's buttons. Qt Core only.
#include <QAbstractTableModel>

#include <vector>

#include "app/common/json.h"

namespace velmora {

class PdvClosedCashModel : public QAbstractTableModel {
 public:
  explicit PdvClosedCashModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  void reset(std::vector<Json> rows);
  // The session row at `i`, or null outside the list.
  const Json* at(int i) const;

  static QString title(const Json& row);
  static QString subtitle(const Json& row);

 private:
  std::vector<Json> _rows;
};

}  // namespace velmora
