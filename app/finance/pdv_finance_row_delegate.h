#pragma once
#include <QStyledItemDelegate>

namespace velmora {

// Rows of one height whose widget the view makes only when the row comes into view; the
// delegate draws nothing beneath it.
class PdvFinanceRowDelegate : public QStyledItemDelegate {
 public:
  PdvFinanceRowDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), _height(height) {}
  void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {100, _height}; }

 private:
  int _height;
};

}  // namespace velmora
