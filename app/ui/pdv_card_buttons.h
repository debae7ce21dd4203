#pragma once
// The square icon buttons on a list card's right edge, as the card delegates draw and
// hit-test them: 34 px each, 4 px apart, 10 px from the card's right edge, centred on the
// card's height, in the order given.
#include <QRect>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace velmora::ui {

struct PdvCardButtonRow {
  std::vector<QRect> rects;  // one per button, left to right
  int textRight = 0;         // the text may run up to here (left of the first button's gap)
};

inline PdvCardButtonRow pdvCardButtonRow(const QRect& card, size_t count) {
  PdvCardButtonRow row;
  int right = card.right() - 10;
  row.rects.resize(count);
  for (size_t i = count; i-- > 0;) {
    row.rects[i] = QRect(right - 34 + 1, card.center().y() - 17, 34, 34);
    right -= 34 + 4;
  }
  row.textRight = right;
  return row;
}

// The text area of a card: from `gap` px right of its leading icon or check box, 8 px
// inside the card's top and bottom, up to 6 px before `textRight` (at least 40 px wide).
inline QRect pdvCardTextRect(const QRect& card, const QRect& leading, int textRight, int gap) {
  return QRect(leading.right() + gap, card.top() + 8, std::max(40, textRight - leading.right() - gap - 6),
               card.height() - 16);
}

}  // namespace velmora::ui
