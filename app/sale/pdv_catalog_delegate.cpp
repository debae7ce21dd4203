/*
 * Paints each catalogue tile by hand instead of through the style. For each tile it takes the
 * product's position from the model, reads the cart quantity and unit price from the sale screen,
 * and draws in this order: the rounded card, the picture or a placeholder glyph, the quantity
 * badge, the name, the code with the stock, and the price. Pictures come from PdvTilePictures,
 * whose ready callback repaints the view's viewport. The view is only learned during a paint that
 * needs a picture. The painter's state is saved and restored around the whole tile.
 */
#include "app/sale/pdv_catalog_delegate.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/common/money.h"
#include "app/common/text.h"
#include "app/sale/pdv_sale_models.h"
#include "app/sale/pdv_sale_screen.h"
#include "app/sale/pdv_tile_pictures.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_icons.h"

namespace velmora::sale_ui {

using ui::pdvColors;
using ui::pdvFont;
using ui::PdvPalette;
using Glyph = ui::PdvGlyph;

namespace {

QString saleTileText(const std::string& s) { return QString::fromStdString(s); }
QColor saleTileAlpha(QColor c, int a) {
  c.setAlpha(a);
  return c;
}

}  // namespace

PdvCatalogDelegate::PdvCatalogDelegate(PdvSaleScreen* screen)
    : QStyledItemDelegate(screen), _screen(screen), _pictures(new PdvTilePictures(this, [this] {
        if (_view) _view->viewport()->update();
      })) {}

void PdvCatalogDelegate::paint(QPainter* g, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = static_cast<const PdvCatalogModel*>(index.model());
  const int at = model->product(index);
  // A negative position means the row has no product, so the tile is left empty.
  if (at < 0) return;
  const PdvCatalogProduct& p = _screen->catalog().products()[at];
  const PdvPalette c = pdvColors();
  const double quantity = _screen->qty(p.id);
  g->save();
  g->setRenderHint(QPainter::Antialiasing);
  // Insetting by 4.5 keeps a gap between tiles and puts the 1 px antialiased border on pixel
  // centres of an integer rect.
  const QRectF box = QRectF(option.rect).adjusted(4.5, 4.5, -4.5, -4.5);
  const bool inCart = quantity > 0;
  const bool hovered = option.state & QStyle::State_MouseOver;
  QColor fill = c.surface;
  // Each channel is 85% surface and 15% brand. For example, a surface red of 1.0 and a brand red
  // of 0.2 give 0.88.
  if (inCart)
    fill = QColor::fromRgbF(c.surface.redF() * 0.85 + c.brand.redF() * 0.15,
                            c.surface.greenF() * 0.85 + c.brand.greenF() * 0.15,
                            c.surface.blueF() * 0.85 + c.brand.blueF() * 0.15);
  // The border is brand at 1.6 px when the product is in the cart, brand at alpha 140 under the
  // pointer, and the plain border colour otherwise.
  g->setPen(QPen(inCart ? c.brand : (hovered ? saleTileAlpha(c.brand, 140) : c.border), inCart ? 1.6 : 1));
  g->setBrush(fill);
  g->drawRoundedRect(box, 12, 12);
  const double pad = 9;
  const QRectF picture(box.left() + pad, box.top() + pad, 76, 66);
  bool failed = false;
  QPixmap pm;
  if (!text::trim(p.imagePath).empty() && QFileInfo::exists(saleTileText(p.imagePath))) {
    // Decoded off the UI thread; the tile repaints when it is ready.
    if (!_view) _view = qobject_cast<QAbstractItemView*>(const_cast<QWidget*>(option.widget));
    // While decoding is still running, this returns a null pixmap and the box glyph is drawn. If
    // decoding failed, `failed` is set and a close glyph in muted text is drawn instead.
    pm = _pictures->picture(saleTileText(p.imagePath), QSize(76, 66), &failed);
  }
  QPainterPath clip;
  clip.addRoundedRect(picture, 8, 8);
  g->fillPath(clip, saleTileAlpha(c.brand, 24));
  if (!pm.isNull()) {
    g->save();
    g->setClipPath(clip);
    g->drawPixmap(picture.topLeft(), pm);
    g->restore();
  } else {
    const QColor colour = failed ? c.mutedText : c.brand;
    // Drawn once per kind and colour, not once per tile and frame.
    const QString key = (failed ? QStringLiteral("x") : QStringLiteral("b")) + colour.name(QColor::HexArgb);
    auto icon = _placeholders.find(key);
    if (icon == _placeholders.end())
      icon = _placeholders.insert(key, ui::pdvGlyph(failed ? Glyph::Close : Glyph::Box, colour, 30));
    icon->paint(g, QRect(picture.center().toPoint() - QPoint(15, 15), QSize(30, 30)));
  }
  if (inCart) {
    // The quantity is rounded to the nearest integer, so 2.5 shows "3" and 0.4 shows "0" even
    // though the tile counts as in the cart.
    const QString badge = QString::number(std::llround(quantity));
    g->setFont(pdvFont(11, 800));
    // The badge is at least 22 px wide, so one digit gives a circle. It widens with the text plus
    // 10 px and overhangs the picture's corner by 8 px right and 6 px up.
    const double w = std::max(22.0, g->fontMetrics().horizontalAdvance(badge) + 10.0);
    const QRectF circle(picture.right() - w + 8, picture.top() - 6, w, 22);
    g->setPen(Qt::NoPen);
    g->setBrush(c.brand);
    g->drawRoundedRect(circle, 11, 11);
    g->setPen(Qt::white);
    g->drawText(circle, Qt::AlignCenter, badge);
  }
  // Under the picture: the name (two lines at most), the SKU with the stock, the price.
  const double textLeft = box.left() + pad;
  const double textWidth = box.width() - 2 * pad;
  const int64_t unit = _screen->unitCents(p);
  double y = picture.bottom() + 6;
  g->setPen(c.text);
  g->setFont(pdvFont(12.5, 700));
  const QFontMetrics nameMetrics = g->fontMetrics();
  {
    const QString name = saleTileText(p.name);
    const int width = static_cast<int>(textWidth);
    QString first = name, second;
    // When the name doesn't fit, the cut shrinks until the prefix fits and then moves back to the
    // last space after index 0. The rest is trimmed and elided onto a second line. If nothing
    // fits, the cut reaches 0, the first line is empty and everything goes to the second line.
    if (nameMetrics.horizontalAdvance(name) > width) {
      int cut = static_cast<int>(name.size());
      while (cut > 0 && nameMetrics.horizontalAdvance(name.left(cut)) > width) --cut;
      const int space = static_cast<int>(name.left(cut).lastIndexOf(' '));
      if (space > 0) cut = space;
      first = name.left(cut);
      second = nameMetrics.elidedText(name.mid(cut).trimmed(), Qt::ElideRight, width);
    }
    g->drawText(QRectF(textLeft, y, textWidth, nameMetrics.lineSpacing()), Qt::AlignLeft | Qt::AlignTop, first);
    if (!second.isEmpty())
      g->drawText(QRectF(textLeft, y + nameMetrics.lineSpacing(), textWidth, nameMetrics.lineSpacing()),
                  Qt::AlignLeft | Qt::AlignTop, second);
  }
  // Two name lines are always reserved, even for a one-line name, so the rows below line up across
  // tiles.
  y += nameMetrics.lineSpacing() * 2 + 1;
  g->setFont(pdvFont(11));
  const QFontMetrics small = g->fontMetrics();
  const QString stock = QStringLiteral("Est: ") + saleTileText(pdvStockText(p.stock));
  const int stockWidth = small.horizontalAdvance(stock);
  g->setPen(c.mutedText);
  // The code gets the width left after the stock text and a 6 px gap. The stock is then drawn
  // right-aligned over the full width.
  g->drawText(QRectF(textLeft, y, textWidth - stockWidth - 6, small.lineSpacing()), Qt::AlignLeft,
              small.elidedText(saleTileText(p.sku), Qt::ElideRight, static_cast<int>(textWidth - stockWidth - 6)));
  // Negative stock uses the error colour, positive stock uses the positive colour, and zero is
  // muted.
  g->setPen(p.stock < 0 ? c.errorText : (p.stock > 0 ? c.positive : c.mutedText));
  g->drawText(QRectF(textLeft, y, textWidth, small.lineSpacing()), Qt::AlignRight, stock);
  g->setPen(c.positive);
  // The price font grows 2 pt per size-factor step. The price sits at the bottom of the space
  // left, 2 px into the pad.
  g->setFont(pdvFont(14 + 2 * _screen->sizeFactor(), 800));
  g->drawText(QRectF(textLeft, y + small.lineSpacing(), textWidth, box.bottom() - pad + 2 - y - small.lineSpacing()),
              Qt::AlignLeft | Qt::AlignBottom,
              g->fontMetrics().elidedText(reaisLabel(unit), Qt::ElideRight, static_cast<int>(textWidth)));
  // The focus ring is drawn 1 px inside the border.
  if (option.state & QStyle::State_HasFocus) {
    g->setPen(QPen(c.brand, 2));
    g->setBrush(Qt::NoBrush);
    g->drawRoundedRect(box.adjusted(1, 1, -1, -1), 11, 11);
  }
  g->restore();
}

}  // namespace velmora::sale_ui
