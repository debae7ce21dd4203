#pragma once
// The item removal audit's lines: column 0 "<product> - Retirado: <quantity>" over
// "<time> | <operator> | Motivo: <reason>", column 1 "<before> -> <after>". Qt Core only.
#include <QAbstractTableModel>

#include <vector>

#include "app/common/json.h"

namespace velmora {

class PdvItemRemovalModel : public QAbstractTableModel {
 public:
  explicit PdvItemRemovalModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  void reset(std::vector<Json> rows);

 private:
  std::vector<Json> _rows;
};

}  // namespace velmora
