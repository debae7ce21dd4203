#pragma once
// The card lists' delegate: one card per row of a fixed height, painted on the view. What
// every card list paints alike is here: the card's rounded frame (the brand outline when
// focused or marked, the border colour otherwise, on the surface colour), the leading check
// box, a text line cut to its width, the frames of the button strip on the right
// (pdv_card_buttons.h places them) and their tooltips. A list's own delegate derives from
// it and paints its rows with these, keeping what is its own (icons, colours, lines).
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>

#include <utility>
#include <vector>

class QAbstractItemView;
class QColor;
class QHelpEvent;
class QPainter;

namespace velmora::ui {

// Where the check mark of a ticked box runs, from the box's corners: it starts `left` in
// from the left at mid height, goes down to (`bottomX` in from the left, `bottomY` up from
// the bottom) and up to (`right` in from the right, `top` down from the top).
struct PdvCardTick {
  qreal left = 4, bottomX = 8, bottomY = 5, right = 4, top = 5;
};

class PdvCardDelegate : public QStyledItemDelegate {
 public:
  PdvCardDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), _height(height) {}

  // Every card is as wide as the view and `height` tall.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return {option.rect.width(), _height};
  }
  int cardHeight() const { return _height; }

  // Whether the view paints the row as its focused one.
  static bool focused(const QStyleOptionViewItem& option);
  // Whether the pointer is over the row.
  static bool hovered(const QStyleOptionViewItem& option);

  // The card's frame and fill: outlined 2 px in the brand colour when `outlined`, else
  // 1 px in the border colour, filled with the surface colour, corners of `radius`.
  // Returns the rectangle drawn (half a pixel inside `card`). The painter keeps the pen and
  // brush set here.
  static QRectF paintCard(QPainter* p, const QRect& card, bool outlined, qreal radius = 10);

  // A check box of `box` (already inside its cell) with a `pen` outline of 2 px and corners
  // of 4 px, filled with the brand colour and ticked in white when `on`.
  static void paintCheck(QPainter* p, const QRectF& box, bool on, const QColor& pen, const PdvCardTick& tick = {});

  // The frame of one button of the strip: 1 px in the border colour (or `pen`), corners of
  // 8 px, not filled. The painter keeps the pen.
  static void paintButtonFrame(QPainter* p, const QRect& button);
  static void paintButtonFrame(QPainter* p, const QRect& button, const QColor& pen);

  // `text` on one line of `line`, left-aligned and vertically centred, cut with an ellipsis
  // to the line's width in the painter's font; a line break in it shows as a space
  // (oneLine), never as a second line drawn over the next one.
  static void paintLine(QPainter* p, const QRect& line, const QString& text);
  // `text` with each line break (CR LF, CR, LF, vertical tab, form feed, NEL, and the
  // Unicode line and paragraph separators) as one space: a stored name or message shown
  // on one line.
  static QString oneLine(const QString& text);

  // The tooltip of the button under a tooltip event, from the (rectangle, tooltip) pairs
  // of the card's strip; over no button, any tooltip shown is hidden. The event is taken.
  static bool showButtonTip(QHelpEvent* event, QAbstractItemView* view,
                            const std::vector<std::pair<QRect, QString>>& tips);

 private:
  int _height;
};

}  // namespace velmora::ui
