/*
 * Keeps only the bank accounts of a finance snapshot and serves them as a flat Qt list.
 * setSnapshot resets the model and rebuilds `_accounts`, keeping the snapshot's order. data() maps
 * each role onto one stored account: its name, its id, its homologation mark, or the two-line text
 * built by detail().
 */
#include "app/finance/pdv_finance_account_model.h"

#include "app/common/json_fields.h"
#include "app/finance/pdv_finance_page_rules.h"

namespace velmora {

PdvFinanceAccountModel::PdvFinanceAccountModel(QObject* parent) : QAbstractListModel(parent) {}

void PdvFinanceAccountModel::setSnapshot(const Json* finance) {
  beginResetModel();
  _accounts.clear();
  // Entries that finance::isBankAccount rejects are dropped, so row numbers count bank accounts
  // only. Each kept entry is moved out of the sequence that finance::rows returned.
  for (Json& account : finance::rows(finance, "accounts"))
    if (finance::isBankAccount(account)) _accounts.push_back(std::move(account));
  endResetModel();
}

int PdvFinanceAccountModel::rowCount(const QModelIndex& parent) const {
  // A list has no children: any valid parent gets 0 rows.
  return parent.isValid() ? 0 : static_cast<int>(_accounts.size());
}

QVariant PdvFinanceAccountModel::data(const QModelIndex& index, int role) const {
  // An invalid index, an out-of-range row or an index with a parent gets an empty QVariant before
  // account() is reached. account() uses at(), which would throw on a bad row.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const Json& row = account(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return finance::label(jsonField(row, "nome"));
    case DetailRole:
      return detail(row);
    case IdRole:
      return finance::label(jsonField(row, "id"));
    case MarkedRole:
      return finance::accountMarked(row);
    default:
      return {};
  }
}

QString PdvFinanceAccountModel::detail(const Json& account) {
  // An empty bank code or CNAB layout reads "não configurado". The situation line depends only on
  // finance::accountMarked.
  auto orUnset = [](const QString& text) { return text.isEmpty() ? QString::fromUtf8("não configurado") : text; };
  return QStringLiteral("Banco: ") + orUnset(finance::label(jsonField(account, "banco_codigo"))) +
         QString::fromUtf8(" • CNAB: ") + orUnset(finance::label(jsonField(account, "boleto_layout_cnab"))) +
         QString::fromUtf8("\nSituação: ") +
         (finance::accountMarked(account) ? QString::fromUtf8("Homologação marcada")
                                          : QString::fromUtf8("Revisar configuração bancária"));
}

}  // namespace velmora
