#pragma once
// The payable or receivable titles of the finance page as a list model: the rows of one
// load, packed once (PdvFinanceTitleRows), and the positions the filters let through in
// their order. Each entry's display text is its first line ("<codigo> — <descricao>"), the
// detail role its second ("R$ ... • Valor pago: R$ ...\nVencimento: ... • <status>").
#include <QAbstractListModel>

#include <vector>

#include "app/finance/pdv_finance_filters.h"

namespace velmora {

class PdvFinanceTitleModel : public QAbstractListModel {
 public:
  enum Role { DetailRole = Qt::UserRole + 1, IdRole };

  explicit PdvFinanceTitleModel(QObject* parent = nullptr);

  // A new load: every row packed, none shown until `show`.
  void setRows(const std::vector<Json>& rows);
  // The same with rows packed elsewhere (off the UI thread).
  void setPacked(PdvFinanceTitleRows rows);
  // The positions of the packed rows to show, in order (PdvFinanceFilters::apply).
  void show(std::vector<size_t> positions);
  const PdvFinanceTitleRows& rows() const { return _rows; }
  // The title shown at `row`.
  const Json& title(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  static QString firstLine(const Json& title);
  static QString secondLine(const Json& title);

 private:
  PdvFinanceTitleRows _rows;
  std::vector<size_t> _shown;
};

}  // namespace velmora
