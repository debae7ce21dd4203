/*
 * Paints each list row as a card inset from its cell, outlined when the page marks it or it has
 * focus. The total is measured first, so the title and subtitle are drawn only in the space left
 * to its left.
 */
#include "app/quotes/erp_card_delegate.h"

#include <QPainter>

#include "app/ui/pdv_design.h"

namespace velmora {

void ErpCardDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const ui::PdvPalette c = ui::pdvColors();
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  // Insets the card 2 px at the sides and 3 px at the top and bottom, which leaves a 6 px gap
  // between stacked cards.
  const QRect card = option.rect.adjusted(2, 3, -2, -3);
  paintCard(p, card, (_marked && _marked(index)) || focused(option));
  const QString total = index.data(Qt::UserRole + 2).toString();
  const QFont totalFont = ui::pdvFont(15, 700);
  const int totalWidth = QFontMetrics(totalFont).horizontalAdvance(total) + 4;
  // The text area stops 14 px short of the total, which sits 14 px inside the card's right edge.
  const QRect text = card.adjusted(14, 9, -(totalWidth + 28), -9);
  // The title takes the upper half; the subtitle takes the rest, one pixel more when the height is
  // odd.
  const int half = text.height() / 2;
  p->setPen(c.text);
  p->setFont(ui::pdvFont(15, 600));
  paintLine(p, QRect(text.left(), text.top(), text.width(), half), index.data().toString());
  p->setPen(c.mutedText);
  p->setFont(ui::pdvFont(13));
  paintLine(p, QRect(text.left(), text.top() + half, text.width(), text.height() - half),
            index.data(Qt::UserRole + 1).toString());
  p->setPen(c.text);
  p->setFont(totalFont);
  p->drawText(QRect(card.right() - totalWidth - 14, card.top(), totalWidth, card.height()),
              Qt::AlignRight | Qt::AlignVCenter, total);
  p->restore();
}

}  // namespace velmora
