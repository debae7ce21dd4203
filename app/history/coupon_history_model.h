#pragma once
// The coupon history's list model: the rows of the last finished read (shared, never
// copied) and the index of those the chip and the search let through. Changing the chip
// or the search only rebuilds the index; a new read replaces both. The card delegate
// paints a row from the row itself (`at`); the model's text of a row is its card title.
#include <QAbstractListModel>

#include <memory>
#include <string>
#include <vector>

#include "app/history/coupon_history_rows.h"

namespace velmora {

class CouponHistoryModel : public QAbstractListModel {
 public:
  explicit CouponHistoryModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // The rows of a finished read, filtered by `chip` and `search`.
  void setRows(std::shared_ptr<const coupon_history::Rows> rows, const std::string& chip, const std::string& search);
  // The same rows filtered again.
  void setFilter(const std::string& chip, const std::string& search);
  // Every card painted again (busy changed).
  void repaintAll();

  // The shown row at `i`, or null outside the list.
  const Json* at(int i) const;
  const coupon_history::Rows* rows() const { return _rows.get(); }
  bool hasMore() const { return _rows && _rows->hasMore; }

 private:
  std::shared_ptr<const coupon_history::Rows> _rows;
  std::vector<uint32_t> _shown;
};

}  // namespace velmora
