#pragma once
// The recipient chooser's rows: two lines per client, the name, and the document below it
// in the muted colour (the highlighted text colour on the selected row).
#include <QStyledItemDelegate>

namespace velmora {

class PdvNfe55ClientRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace velmora
