#pragma once
// The bank accounts of the finance page as a list model: the finance snapshot's accounts
// that are bank accounts (finance::isBankAccount), in the ERP's order. Display: `nome`;
// detail: "Banco: <código> • CNAB: <layout>\nSituação: <marca>"; MarkedRole: whether the
// account is marked homologated (the check icon, else the warning icon).
#include <QAbstractListModel>

#include <vector>

#include "app/common/json.h"

namespace velmora {

class PdvFinanceAccountModel : public QAbstractListModel {
 public:
  enum Role { DetailRole = Qt::UserRole + 1, IdRole, MarkedRole };

  explicit PdvFinanceAccountModel(QObject* parent = nullptr);

  // The accounts of a finance snapshot (none: empty).
  void setSnapshot(const Json* finance);
  const Json& account(int row) const { return _accounts.at(static_cast<size_t>(row)); }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  static QString detail(const Json& account);

 private:
  std::vector<Json> _accounts;
};

}  // namespace velmora
