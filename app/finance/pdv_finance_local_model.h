#pragma once
// The titles of the page's kind waiting in the local queue, as a list model: the first
// 100 in queue order (newest first). Display: `description`; detail: "<status> •
// <due_date>"; AmountRole: "R$ " and `amount_cents` / 100 with a decimal comma.
#include <QAbstractListModel>

#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class PdvFinanceLocalModel : public QAbstractListModel {
 public:
  enum Role { DetailRole = Qt::UserRole + 1, AmountRole };
  static constexpr size_t kMaxShown = 100;

  explicit PdvFinanceLocalModel(QObject* parent = nullptr);

  // The queue's rows; those of `kind` ("pagar" or "receber") are counted, 100 shown.
  void setRows(const std::vector<Json>& queue, const std::string& kind);
  // How many rows of the kind the queue holds.
  size_t total() const { return _total; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<Json> _rows;
  size_t _total = 0;
};

}  // namespace velmora
