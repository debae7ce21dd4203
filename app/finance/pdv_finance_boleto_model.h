#pragma once
// The bank slips of the finance page as a list model: every slip of the CNAB snapshot in
// the ERP's order. Display: "Boleto <nosso_numero>"; detail: "R$ ... • <status>\n
// Vencimento: <vencimento>".
#include <QAbstractListModel>

#include <vector>

#include "app/common/json.h"

namespace velmora {

class PdvFinanceBoletoModel : public QAbstractListModel {
 public:
  enum Role { DetailRole = Qt::UserRole + 1 };

  explicit PdvFinanceBoletoModel(QObject* parent = nullptr);

  // The slips of a CNAB snapshot (none: empty).
  void setSnapshot(const Json* cnab);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<Json> _slips;
};

}  // namespace velmora
