#pragma once
// The review centre's list: the requests the page shows, in its order, one row each. The
// card delegate paints a row from the request itself (`at`); the model's text of a row
// is the card's title, for screen readers and the keyboard search.
#include <QAbstractListModel>
#include <QString>

#include <vector>

#include "app/nfce/fiscal_review_rules.h"

namespace velmora {

namespace fiscal_review {
// "Venda #<number> · R$ <total>".
QString cardTitle(const FiscalReviewRow& row);
}  // namespace fiscal_review

class FiscalReviewModel : public QAbstractListModel {
 public:
  explicit FiscalReviewModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // The rows shown from now on; they belong to the caller and outlive the next reset.
  void reset(std::vector<const FiscalReviewRow*> rows);
  // The row at `i`, or null outside the list.
  const FiscalReviewRow* at(int i) const;

 private:
  std::vector<const FiscalReviewRow*> _rows;
};

}  // namespace velmora
