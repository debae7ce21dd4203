#include "app/quotes/erp_card_delegate.h"

#include <QPainter>

#include "app/ui/pdv_design.h"

namespace velmora {

QSize ErpCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width(), kHeight};
}

void ErpCardDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const ui::PdvPalette c = ui::pdvColors();
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const QRect card = option.rect.adjusted(2, 3, -2, -3);
  const bool marked = (_marked && _marked(index)) || (option.state & QStyle::State_HasFocus);
  p->setPen(QPen(marked ? c.brand : c.border, marked ? 2 : 1));
  p->setBrush(c.surface);
  p->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  const QString total = index.data(Qt::UserRole + 2).toString();
  const QFont totalFont = ui::pdvFont(15, 700);
  const int totalWidth = QFontMetrics(totalFont).horizontalAdvance(total) + 4;
  const QRect text = card.adjusted(14, 9, -(totalWidth + 28), -9);
  const int half = text.height() / 2;
  p->setPen(c.text);
  p->setFont(ui::pdvFont(15, 600));
  p->drawText(QRect(text.left(), text.top(), text.width(), half), Qt::AlignLeft | Qt::AlignVCenter,
              QFontMetrics(p->font()).elidedText(index.data().toString(), Qt::ElideRight, text.width()));
  p->setPen(c.mutedText);
  p->setFont(ui::pdvFont(13));
  p->drawText(QRect(text.left(), text.top() + half, text.width(), text.height() - half),
              Qt::AlignLeft | Qt::AlignVCenter,
              QFontMetrics(p->font()).elidedText(index.data(Qt::UserRole + 1).toString(), Qt::ElideRight,
                                                 text.width()));
  p->setPen(c.text);
  p->setFont(totalFont);
  p->drawText(QRect(card.right() - totalWidth - 14, card.top(), totalWidth, card.height()),
              Qt::AlignRight | Qt::AlignVCenter, total);
  p->restore();
}

}  // namespace velmora
