/*
 * Paints each chooser row as two text lines. The style first draws the row's background and
 * selection with the text blanked. Then the display text is drawn in demi-bold, and the
 * DocumentRole text in the normal font below it. Both lines sit inside a box inset 10 points at
 * the sides and 6 at the top and bottom. sizeHint reserves exactly that room.
 */
#include "app/nfe55/pdv_nfe55_client_row_delegate.h"

#include <QPainter>
#include <QStyle>
#include <QWidget>

#include "app/nfe55/pdv_nfe55_client_chooser_model.h"
#include "app/ui/pdv_card_delegate.h"
#include "app/ui/pdv_design.h"

namespace velmora {

// Two font lines plus 14: the 6-point insets above and below, plus 2 to spare. A 16-pixel font
// gives rows 46 high. Width 0 leaves the width to the view.
QSize PdvNfe55ClientRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const QFontMetrics m(option.font);
  return {0, m.height() * 2 + 14};
}

void PdvNfe55ClientRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
  QStyleOptionViewItem plain = option;
  initStyleOption(&plain, index);
  // The text is cleared so the style paints only the background, focus and selection, and the name
  // is not drawn twice.
  plain.text.clear();
  option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &plain, painter, option.widget);
  // Both lines are placed against this inset box, so the two heights here and in sizeHint must
  // change together.
  const QRect box = option.rect.adjusted(10, 6, -10, -6);
  const QFontMetrics m(option.font);
  const auto colors = ui::pdvColors();
  painter->save();
  QFont bold = option.font;
  bold.setWeight(QFont::DemiBold);
  painter->setFont(bold);
  const bool selected = option.state & QStyle::State_Selected;
  painter->setPen(selected ? option.palette.color(QPalette::HighlightedText) : colors.text);
  ui::PdvCardDelegate::paintLine(painter, QRect(box.left(), box.top(), box.width(), m.height()),
                                 index.data(Qt::DisplayRole).toString());
  painter->setFont(option.font);
  painter->setPen(selected ? option.palette.color(QPalette::HighlightedText) : colors.mutedText);
  painter->drawText(QRect(box.left(), box.top() + m.height(), box.width(), m.height()),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    index.data(PdvNfe55ClientChooserModel::DocumentRole).toString());
  painter->restore();
}

}  // namespace velmora
