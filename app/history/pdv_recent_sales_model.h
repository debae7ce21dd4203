#pragma once
// The overview's newest sales: column 0 "Venda #<number>" (and "  -  NFC-e nº <number>"
// when its request has one), column 1 the time, column 2 the total, column 3 the place of
// the print button. Cancelled sales are listed like the others. Qt Core only.
#include <QAbstractTableModel>

#include <vector>

#include "app/common/json.h"

namespace velmora {

class PdvRecentSalesModel : public QAbstractTableModel {
 public:
  explicit PdvRecentSalesModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  void reset(std::vector<Json> rows);
  const Json* at(int i) const;
  // Whether the sale reprints the DANFE NFC-e (its request is authorised).
  static bool fiscal(const Json& row);

 private:
  std::vector<Json> _rows;
};

}  // namespace velmora
