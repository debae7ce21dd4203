/*
 * Draws and handles the cart's rows. Each row carries its product id in Qt::UserRole. paint looks
 * up the product, quantity and price on the owning screen, while editorEvent and helpEvent map a
 * point to one of the rectangles from buttons(). All three call buttons() on the same row
 * rectangle, so what is drawn, clicked and explained lines up.
 */
#include "app/sale/pdv_cart_delegate.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolTip>

#include "app/common/money.h"
#include "app/sale/pdv_sale_cart.h"
#include "app/sale/pdv_sale_catalog.h"
#include "app/sale/pdv_sale_screen.h"
#include "app/ui/pdv_design.h"

namespace velmora::sale_ui {

using ui::pdvColors;
using ui::pdvFont;
using ui::PdvPalette;

namespace {

QString cartLineText(const std::string& s) { return QString::fromStdString(s); }
QColor cartLineAlpha(QColor c, int a) {
  c.setAlpha(a);
  return c;
}

}  // namespace

PdvCartDelegate::PdvCartDelegate(PdvSaleScreen* screen) : QStyledItemDelegate(screen), _screen(screen) {}

// Worked on a row QRect(0,0,300,66): the inset gives left 8, top 5, right 291 and bottom 60, so
// bottomY is 34. Remove spans x 266–291 at the top. Decrease (8–35), quantity (40–101) and
// increase (106–133) sit along the bottom with 4-pixel gaps.
std::array<QRect, 4> PdvCartDelegate::buttons(const QRect& line) {
  const QRect r = line.adjusted(8, 5, -8, -5);
  const int bottomY = r.bottom() - 26;
  std::array<QRect, 4> out;
  out[0] = QRect(r.right() - 25, r.top(), 26, 24);
  out[1] = QRect(r.left(), bottomY, 28, 26);
  out[2] = QRect(r.left() + 32, bottomY, 62, 26);
  out[3] = QRect(r.left() + 98, bottomY, 28, 26);
  return out;
}

void PdvCartDelegate::paint(QPainter* g, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const std::string id = index.data(Qt::UserRole).toString().toStdString();
  const PdvCatalogProduct* p = _screen->catalog().byId(id);
  // A row whose product is not in the catalog is left unpainted.
  if (!p) return;
  const PdvPalette c = pdvColors();
  const double quantity = _screen->qty(id);
  const bool canSell = _screen->fields().canSell;
  g->save();
  g->setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(option.rect).adjusted(1, 2, -1, -2);
  // The most recently added product's row gets a translucent brand border and fill.
  const bool last = _screen->_lastAddedId && *_screen->_lastAddedId == id;
  g->setPen(QPen(last ? cartLineAlpha(c.brand, 160) : c.border, 1));
  g->setBrush(last ? cartLineAlpha(c.brand, 22) : c.field);
  g->drawRoundedRect(box, 9, 9);
  const auto b = buttons(option.rect);
  // Name, cut to the room left of the remove button.
  g->setPen(c.text);
  g->setFont(pdvFont(12.5, 700));
  // In the 300-pixel example the name gets 266 − 0 − 16 = 250 pixels, ending 8 pixels before the
  // remove button.
  const int nameWidth = b[0].left() - option.rect.left() - 16;
  g->drawText(QRect(option.rect.left() + 8, option.rect.top() + 6, nameWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
              g->fontMetrics().elidedText(cartLineText(p->name), Qt::ElideRight, nameWidth));
  auto button = [&](const QRect& r, const QString& text, bool enabled, const QColor& ink) {
    g->setPen(QPen(enabled ? cartLineAlpha(ink, 150) : cartLineAlpha(c.mutedText, 90), 1));
    g->setBrush(Qt::NoBrush);
    g->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    g->setPen(enabled ? ink : cartLineAlpha(c.mutedText, 120));
    g->drawText(r, Qt::AlignCenter, text);
  };
  g->setFont(pdvFont(15, 700));
  button(b[0], QStringLiteral("×"), true, c.errorText);
  button(b[1], QStringLiteral("−"), true, c.text);
  // Remove and decrease are always drawn enabled; increase and the quantity are greyed when the
  // screen's fields say it can't sell.
  button(b[3], QStringLiteral("+"), canSell, c.text);
  g->setFont(pdvFont(12.5, 700));
  button(b[2], cartLineText(pdvQuantityText(quantity)), canSell, c.text);
  g->setPen(c.positive);
  g->setFont(pdvFont(13.5, 800));
  // The total fills from 8 pixels right of increase to 8 pixels before the row's edge: x 141 with
  // width 150 in the example.
  const QRect totalBox(b[3].right() + 8, b[3].top(), option.rect.right() - 8 - b[3].right() - 8, b[3].height());
  g->drawText(totalBox, Qt::AlignRight | Qt::AlignVCenter, reaisLabel(pdvLineCents(_screen->unitCents(*p), quantity)));
  // The line the keyboard is on.
  if (option.state & QStyle::State_HasFocus) {
    g->setPen(QPen(c.brand, 2));
    g->setBrush(Qt::NoBrush);
    g->drawRoundedRect(box.adjusted(1, 1, -1, -1), 8, 8);
  }
  g->restore();
}

bool PdvCartDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
  // Only a left-button release acts; anything else returns false, so the view handles it normally.
  if (event->type() != QEvent::MouseButtonRelease) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  const std::string id = index.data(Qt::UserRole).toString().toStdString();
  const auto b = buttons(option.rect);
  const QPoint at = mouse->position().toPoint();
  QPointer<PdvSaleScreen> screen(_screen);
  // Returning true consumes the click; a point between buttons falls through to false.
  if (b[0].contains(at)) {
    screen->removeLine(id);
    return true;
  }
  if (b[1].contains(at)) {
    screen->decrement(id, screen->thenSearch());
    return true;
  }
  if (b[2].contains(at)) {
    screen->editQuantity(id);
    return true;
  }
  if (b[3].contains(at)) {
    screen->increment(id);
    return true;
  }
  return false;
}

bool PdvCartDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index) {
  const auto b = buttons(option.rect);
  // Indexed like buttons(): remove, decrease, quantity, increase.
  static const char* tips[] = {"Remover do carrinho", "Diminuir", "Clique para digitar a quantidade total",
                               "Aumentar"};
  for (int i = 0; i < 4; ++i)
    if (b[i].contains(event->pos())) {
      QToolTip::showText(event->globalPos(), QString::fromUtf8(tips[i]), view);
      return true;
    }
  // Outside every button the default tooltip handling applies.
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}

}  // namespace velmora::sale_ui
