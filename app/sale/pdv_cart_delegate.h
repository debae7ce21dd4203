#pragma once
// The cart's lines: the product's name, its remove button, the quantity with its decrease
// and increase buttons and the line's total; the line last added is tinted, the focused one
// ringed. A click on a button runs it; each button has its tooltip.
#include <QRect>
#include <QStyledItemDelegate>

#include <array>

namespace velmora::sale_ui {

class PdvSaleScreen;

class PdvCartDelegate : public QStyledItemDelegate {
 public:
  static constexpr int kLineHeight = 66;
  explicit PdvCartDelegate(PdvSaleScreen* screen);

  // 0 remove, 1 decrease, 2 quantity, 3 increase.
  static std::array<QRect, 4> buttons(const QRect& line);

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {0, kLineHeight}; }
  void paint(QPainter* g, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 private:
  PdvSaleScreen* _screen;
};

}  // namespace velmora::sale_ui
