/*
 * Implements the card delegate's shared painting helpers. Each one is static and reads its colours
 * from pdvColors at call time, so a theme switch shows on the next paint without the delegate
 * being told. paintCard and paintButtonFrame draw half a pixel inside their rectangle so that a 1
 * px pen falls on whole pixels. paintLine runs the text through oneLine before eliding it, so a
 * stored text with line breaks still fits on one line.
 */
#include "app/ui/pdv_card_delegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

#include "app/ui/pdv_design.h"

namespace velmora::ui {

bool PdvCardDelegate::focused(const QStyleOptionViewItem& option) { return option.state & QStyle::State_HasFocus; }

bool PdvCardDelegate::hovered(const QStyleOptionViewItem& option) { return option.state & QStyle::State_MouseOver; }

QRectF PdvCardDelegate::paintCard(QPainter* p, const QRect& card, bool outlined, qreal radius) {
  const PdvPalette c = pdvColors();
  p->setPen(QPen(outlined ? c.brand : c.border, outlined ? 2 : 1));
  p->setBrush(c.surface);
  // The rectangle is inset by half a pixel so the antialiased stroke covers whole pixels instead
  // of blurring across two. For a 200 x 60 card, the frame runs from (0.5, 0.5) to (199.5, 59.5).
  const QRectF drawn = QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5);
  p->drawRoundedRect(drawn, radius, radius);
  return drawn;
}

void PdvCardDelegate::paintCheck(QPainter* p, const QRectF& box, bool on, const QColor& pen, const PdvCardTick& tick) {
  const PdvPalette c = pdvColors();
  p->setPen(QPen(pen, 2));
  p->setBrush(on ? c.brand : Qt::transparent);
  p->drawRoundedRect(box, 4, 4);
  // When off, only the outline is drawn over a transparent fill, so whatever lies behind the box
  // shows through.
  if (!on) return;
  p->setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath mark;
  mark.moveTo(box.left() + tick.left, box.center().y());
  mark.lineTo(box.left() + tick.bottomX, box.bottom() - tick.bottomY);
  mark.lineTo(box.right() - tick.right, box.top() + tick.top);
  p->drawPath(mark);
}

void PdvCardDelegate::paintButtonFrame(QPainter* p, const QRect& button) {
  paintButtonFrame(p, button, pdvColors().border);
}

void PdvCardDelegate::paintButtonFrame(QPainter* p, const QRect& button, const QColor& pen) {
  p->setPen(QPen(pen, 1));
  p->setBrush(Qt::NoBrush);
  p->drawRoundedRect(QRectF(button).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

namespace {

bool breaksLine(QChar c) {
  switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x0085:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

}  // namespace

QString PdvCardDelegate::oneLine(const QString& text) {
  // Text with no break at all is returned unchanged, without building a new string.
  if (std::none_of(text.begin(), text.end(), breaksLine)) return text;
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!breaksLine(text[i])) {
      out += text[i];
      continue;
    }
    // CR followed by LF counts as one break. "a\r\nb" becomes "a b", while two LFs in a row each
    // give their own space ("da\n\nSilva" keeps two).
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    out += u' ';
  }
  return out;
}

void PdvCardDelegate::paintLine(QPainter* p, const QRect& line, const QString& text) {
  // Breaks become spaces before eliding, so the width measured is that of the single line actually
  // drawn.
  p->drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
              QFontMetrics(p->font()).elidedText(oneLine(text), Qt::ElideRight, line.width()));
}

bool PdvCardDelegate::showButtonTip(QHelpEvent* event, QAbstractItemView* view,
                                    const std::vector<std::pair<QRect, QString>>& tips) {
  for (const auto& [rect, tip] : tips)
    if (rect.contains(event->pos())) {
      QToolTip::showText(event->globalPos(), tip, view);
      return true;
    }
  // Over no button the tip is hidden, but the event is still reported as handled.
  QToolTip::hideText();
  return true;
}

}  // namespace velmora::ui
