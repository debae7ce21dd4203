/*
 * Draws the application's line icons with QPainter at run time instead of loading image files.
 * Each family function (start screens, frame, sidebar menu, lists, registers, sale glyphs, banner,
 * headers) hands a switch over its kind to pdvDrawnIcon or pdvGridPixmap, and both reach
 * pdvPaintOnGrid. There the grid coordinates are scaled onto the target square, with a
 * round-capped pen and no brush unless a case sets one. Several kinds reuse another family's
 * drawing. List and register icons pass through keptIcon, whose per-family static hash is the only
 * state shared between calls, so those two families draw each kind, colour and size once.
 */
#include "app/ui/pdv_icons.h"

#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <functional>

namespace velmora::ui {

// ---- The painter ----------------------------------------------------------------

QPen pdvIconPen(const QColor& color, double width) {
  // Round caps and joins soften short strokes and polyline corners. The width is in grid units,
  // because Qt pens are non-cosmetic by default and so scale with the transform that
  // pdvPaintOnGrid sets.
  return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Runs draw with the painter mapped so that the square from 0 to grid on each axis fills box. The
// box may sit anywhere in the caller's painter, which is how the banner paints inline.
void pdvPaintOnGrid(QPainter& g, const QRectF& box, const QPen& pen, const std::function<void(QPainter&)>& draw,
                    double grid) {
  // save and restore bracket every change below, so the caller's transform, pen, brush and hints
  // are back as they were when this returns, even if the draw callback changed the pen or brush.
  g.save();
  g.setRenderHint(QPainter::Antialiasing);
  g.translate(box.topLeft());
  // The scale is the box size over grid, applied after the translate so that the grid origin lands
  // on the box's top left. pdvGlyph passes the size itself as grid, which gives a scale of 1 and
  // plain pixel coordinates.
  g.scale(box.width() / grid, box.height() / grid);
  g.setPen(pen);
  // With no brush, every ellipse, rect and polygon in the families is an outline. The few filled
  // shapes set a brush themselves inside draw.
  g.setBrush(Qt::NoBrush);
  draw(g);
  g.restore();
}

// Produces a square pixmap whose logical size is size and whose physical size is size times dpr.
// The drawing is made in logical units, so the same callback serves every ratio.
QPixmap pdvGridPixmap(int size, double dpr, const QPen& pen, const std::function<void(QPainter&)>& draw, double grid) {
  // Example: size 16 at dpr 2 gives a 32 by 32 pixel buffer. After setDevicePixelRatio, Qt treats
  // it as 16 by 16, so painting the 16-unit box covers all 32 pixels at double detail.
  QPixmap pm(QSize(size, size) * dpr);
  pm.setDevicePixelRatio(dpr);
  // A newly built pixmap holds undefined content, so it is cleared to transparent before drawing.
  // Anything the callback leaves untouched stays see-through.
  pm.fill(Qt::transparent);
  QPainter g(&pm);
  pdvPaintOnGrid(g, QRectF(0, 0, size, size), pen, draw, grid);
  // Ending the painter here flushes every stroke into the pixmap before it is returned.
  g.end();
  return pm;
}

// Bundles a 1x and a 2x rendering of one drawing, so QIcon can hand out the sharper one on
// high-density screens. The grid argument takes pdvGridPixmap's default here.
QIcon pdvDrawnIcon(const QColor& color, int size, const std::function<void(QPainter&)>& draw) {
  QIcon icon;
  // Each pass calls draw anew, so a callback must draw the same thing every time and must not rely
  // on state left by the previous pass.
  for (double dpr : {1.0, 2.0}) icon.addPixmap(pdvGridPixmap(size, dpr, pdvIconPen(color), draw));
  return icon;
}

namespace {

// Draws a vertical arrow on the centre line x = 12, running from y0 to y1. Its head is at y0 when
// up is true and at y1 otherwise.
void arrow(QPainter& g, bool up, double y0, double y1) {
  g.drawLine(QPointF(12, y0), QPointF(12, y1));
  const double tip = up ? y0 : y1;
  // The sign of d points the head's arms back along the shaft. For Upload, arrow(g, true, 4, 15)
  // puts the tip at (12, 4) with arms down to y 8. Pointing down, the tip is at 15 with arms up to
  // y 11.
  const double d = up ? 4 : -4;
  g.drawPolyline(QPolygonF({QPointF(8, tip + d), QPointF(12, tip), QPointF(16, tip + d)}));
}

// Draws a head of radius r at (x, y) over shoulders whose size follows r. One routine therefore
// gives the larger and smaller figures of Clients and the badge figure of Staff.
void person(QPainter& g, double x, double y, double r) {
  g.drawEllipse(QPointF(x, y), r, r);
  QPainterPath body;
  // The shoulders span 2.2 r to each side and reach 3.3 r below the head's centre. For Clients,
  // person(g, 9, 8, 3.2) ends its shoulders at y 18.56, between x 1.96 and 16.04.
  body.moveTo(x - 2.2 * r, y + 3.3 * r);
  body.cubicTo(x - 2.2 * r, y + 1.4 * r, x + 2.2 * r, y + 1.4 * r, x + 2.2 * r, y + 3.3 * r);
  g.drawPath(body);
}

// A page outline whose top right corner is cut from (14, 3) down to (18, 7), giving the folded
// corner of the document-style icons.
void document(QPainter& g) {
  QPainterPath page;
  page.moveTo(6, 3);
  page.lineTo(14, 3);
  page.lineTo(18, 7);
  page.lineTo(18, 21);
  page.lineTo(6, 21);
  page.closeSubpath();
  g.drawPath(page);
}

}  // namespace

// ---- The start screens and the design elements ------------------------------------

QIcon pdvIcon(PdvIconKind kind, const QColor& color, int size) {
  // kind is captured by value, so the one lambda serves both the 1x and 2x passes made by
  // pdvDrawnIcon.
  return pdvDrawnIcon(color, size, [kind](QPainter& g) {
    // This local person has a fixed head radius of 3.5 and only shifts sideways by dx. Inside this
    // lambda it hides the shared person routine of the anonymous namespace.
    auto person = [&](double dx) {
      g.drawEllipse(QPointF(9 + dx, 8), 3.5, 3.5);
      QPainterPath body;
      body.moveTo(2.5 + dx, 20);
      body.cubicTo(2.5 + dx, 14.5, 15.5 + dx, 14.5, 15.5 + dx, 20);
      g.drawPath(body);
    };
    switch (kind) {
      case PdvIconKind::Person:
        // The figure spans x 2.5 to 15.5 and is centred at 9, so shifting it by 3 centres it at 12
        // on the grid. PersonAdd leaves it unshifted so that its plus sign fits at x 16 to 22.
        g.translate(3, 0);
        person(0);
        break;
      case PdvIconKind::PersonOff:
        g.translate(3, 0);
        person(0);
        // The slash is drawn in the shifted frame, so it runs from x 2 to 22 in grid terms and
        // reaches past the figure on both sides.
        g.drawLine(QPointF(-1, 3), QPointF(19, 21));
        break;
      case PdvIconKind::Refresh: {
        // A circle open at the upper right, run clockwise to its head at the top.
        g.drawArc(QRectF(4, 4, 16, 16), 20 * 16, -290 * 16);
        // The arrow head sits on the arc's end at the top of the circle, (12, 4). It opens to the
        // left, so it points right, the way a clockwise run travels at that spot.
        g.drawPolyline(QPolygonF({QPointF(9.5, 1.5), QPointF(12.5, 4), QPointF(9.5, 6.5)}));
        break;
      }
      case PdvIconKind::PersonAdd:
        person(0);
        g.drawLine(QPointF(19, 7), QPointF(19, 13));
        g.drawLine(QPointF(16, 10), QPointF(22, 10));
        break;
      case PdvIconKind::Login:
        g.drawPolyline(QPolygonF({QPointF(14, 4), QPointF(19, 4), QPointF(19, 20), QPointF(14, 20)}));
        g.drawLine(QPointF(4, 12), QPointF(14, 12));
        g.drawPolyline(QPolygonF({QPointF(10, 8), QPointF(14, 12), QPointF(10, 16)}));
        break;
      case PdvIconKind::Logout:
        g.drawPolyline(QPolygonF({QPointF(10, 4), QPointF(5, 4), QPointF(5, 20), QPointF(10, 20)}));
        g.drawLine(QPointF(10, 12), QPointF(20, 12));
        g.drawPolyline(QPolygonF({QPointF(16, 8), QPointF(20, 12), QPointF(16, 16)}));
        break;
      case PdvIconKind::Lock:
        g.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
        // Arc angles are in sixteenths of a degree. The range 0 through 180 is the upper half of
        // an ellipse centred at (12, 10), ending at (8, 10) and (16, 10). The two short lines
        // carry its legs down to the body's top at y 11.
        g.drawArc(QRectF(8, 4, 8, 12), 0, 180 * 16);
        g.drawLine(QPointF(8, 10), QPointF(8, 11));
        g.drawLine(QPointF(16, 10), QPointF(16, 11));
        break;
      case PdvIconKind::Eye:
      case PdvIconKind::EyeOff: {
        QPainterPath eye;
        eye.moveTo(2, 12);
        eye.quadTo(12, 2, 22, 12);
        eye.quadTo(12, 22, 2, 12);
        g.drawPath(eye);
        g.drawEllipse(QPointF(12, 12), 3, 3);
        // Eye and EyeOff share the outline and the pupil. Only the hidden variant adds the
        // diagonal.
        if (kind == PdvIconKind::EyeOff) g.drawLine(QPointF(4, 4), QPointF(20, 20));
        break;
      }
      case PdvIconKind::Building:
        g.drawRect(QRectF(5, 3, 14, 18));
        // Two columns of three window dots. With round caps, drawPoint leaves a dot as wide as the
        // pen.
        for (double y : {7.0, 11.0, 15.0})
          for (double x : {9.0, 15.0}) g.drawPoint(QPointF(x, y));
        g.drawLine(QPointF(11, 21), QPointF(11, 18));
        g.drawLine(QPointF(13, 21), QPointF(13, 18));
        break;
      case PdvIconKind::Info:
        g.drawEllipse(QPointF(12, 12), 9, 9);
        // Info puts its dot above the stem and Error puts it below. The two share the circle and
        // differ only in where the stem and dot sit.
        g.drawLine(QPointF(12, 11), QPointF(12, 16.5));
        g.drawPoint(QPointF(12, 7.5));
        break;
      case PdvIconKind::Error:
        g.drawEllipse(QPointF(12, 12), 9, 9);
        g.drawLine(QPointF(12, 7), QPointF(12, 13));
        g.drawPoint(QPointF(12, 16.5));
        break;
      case PdvIconKind::Shield: {
        QPainterPath shield;
        shield.moveTo(12, 3);
        shield.lineTo(19, 6);
        // The two curves meet at the point (12, 21), and the path closes back to (12, 3). This
        // gives a symmetric shield, with a check drawn inside it.
        shield.cubicTo(19, 13, 16, 18, 12, 21);
        shield.cubicTo(8, 18, 5, 13, 5, 6);
        shield.closeSubpath();
        g.drawPath(shield);
        g.drawPolyline(QPolygonF({QPointF(9, 12), QPointF(11, 14), QPointF(15, 10)}));
        break;
      }
      case PdvIconKind::Keyboard:
        g.drawRoundedRect(QRectF(2, 6, 20, 12), 2, 2);
        for (double x : {6.0, 10.0, 14.0, 18.0}) g.drawPoint(QPointF(x, 10));
        g.drawLine(QPointF(8, 14), QPointF(16, 14));
        break;
      case PdvIconKind::Support:
        // The upper half of a circle forms the headband, with an ear cup hanging from each end at
        // y 12.
        g.drawArc(QRectF(4, 4, 16, 16), 0, 180 * 16);
        g.drawRoundedRect(QRectF(3, 12, 4, 6), 1.5, 1.5);
        g.drawRoundedRect(QRectF(17, 12, 4, 6), 1.5, 1.5);
        break;
      case PdvIconKind::Check:
        g.drawPolyline(QPolygonF({QPointF(5, 12), QPointF(10, 17), QPointF(19, 7)}));
        break;
    }
  });
}

QLabel* pdvIconLabel(PdvIconKind kind, const QColor& color, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(pdvIcon(kind, color, size).pixmap(size, size));
  label->setFixedSize(size, size);
  return label;
}

// ---- The workspace frame and its sidebar ----------------------------------------

QIcon pdvFrameIcon(PdvFrameIcon kind, const QColor& color, int size) {
  return pdvDrawnIcon(color, size, [kind](QPainter& g) {
    switch (kind) {
      case PdvFrameIcon::Sun:
        g.drawEllipse(QPointF(12, 12), 4, 4);
        // Eight rays at 45-degree steps, each running from radius 7 to 9.5. This leaves a gap of 3
        // between the rays and the disc of radius 4.
        for (int i = 0; i < 8; ++i) {
          const double a = i * M_PI / 4;
          g.drawLine(QPointF(12 + 7 * std::cos(a), 12 + 7 * std::sin(a)),
                     QPointF(12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a)));
        }
        break;
      case PdvFrameIcon::Moon: {
        QPainterPath moon;
        moon.addEllipse(QPointF(12, 12), 8.5, 8.5);
        QPainterPath bite;
        bite.addEllipse(QPointF(17, 8), 7, 7);
        // The crescent is the full disc minus a disc offset to the upper right. Its outline is one
        // closed path, with no inner stroke where the two discs overlap.
        g.drawPath(moon.subtracted(bite));
        break;
      }
      case PdvFrameIcon::Upload:
        arrow(g, true, 4, 15);
        // The tray is open at the top: it rises from y 20 only to y 16, just below the shaft's end
        // at 15.
        g.drawPolyline(QPolygonF({QPointF(4, 16), QPointF(4, 20), QPointF(20, 20), QPointF(20, 16)}));
        break;
      case PdvFrameIcon::Download:
        arrow(g, false, 4, 15);
        g.drawPolyline(QPolygonF({QPointF(4, 16), QPointF(4, 20), QPointF(20, 20), QPointF(20, 16)}));
        break;
      case PdvFrameIcon::Camera:
        g.drawRoundedRect(QRectF(3, 7, 18, 13), 2, 2);
        g.drawPolyline(QPolygonF({QPointF(8, 7), QPointF(9.5, 4), QPointF(14.5, 4), QPointF(16, 7)}));
        g.drawEllipse(QPointF(12, 13.5), 3.5, 3.5);
        break;
      case PdvFrameIcon::Save:
        g.drawRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
        g.drawRect(QRectF(8, 4, 8, 5));
        g.drawRect(QRectF(7, 13, 10, 7));
        break;
      case PdvFrameIcon::FoldUp:
        g.drawPolyline(QPolygonF({QPointF(7, 14), QPointF(12, 9), QPointF(17, 14)}));
        break;
      case PdvFrameIcon::FoldDown:
        g.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)}));
        break;
      case PdvFrameIcon::Search:
        g.drawEllipse(QPointF(10.5, 10.5), 6, 6);
        g.drawLine(QPointF(15, 15), QPointF(20, 20));
        break;
      case PdvFrameIcon::Blocked:
        g.drawEllipse(QPointF(12, 12), 8.5, 8.5);
        g.drawLine(QPointF(6, 6), QPointF(18, 18));
        break;
      case PdvFrameIcon::CheckCircle:
        g.drawEllipse(QPointF(12, 12), 9, 9);
        g.drawPolyline(QPolygonF({QPointF(8, 12), QPointF(11, 15), QPointF(16, 9)}));
        break;
      case PdvFrameIcon::Megaphone:
        // With no brush set, drawPolygon gives the horn an outline only, closing the last point
        // back to the first.
        g.drawPolygon(QPolygonF(
            {QPointF(4, 10), QPointF(9, 10), QPointF(19, 5), QPointF(19, 19), QPointF(9, 14), QPointF(4, 14)}));
        g.drawPolyline(QPolygonF({QPointF(7, 14), QPointF(9, 20), QPointF(12, 20), QPointF(11, 15)}));
        break;
      case PdvFrameIcon::Gear:
        g.drawEllipse(QPointF(12, 12), 3, 3);
        g.drawEllipse(QPointF(12, 12), 6.5, 6.5);
        // Eight teeth at 45-degree steps, running from the outer ring at radius 6.5 out to 9,
        // around a hub of radius 3.
        for (int i = 0; i < 8; ++i) {
          const double a = i * 3.14159265358979 / 4;
          g.drawLine(QPointF(12 + 6.5 * std::cos(a), 12 + 6.5 * std::sin(a)),
                     QPointF(12 + 9 * std::cos(a), 12 + 9 * std::sin(a)));
        }
        break;
    }
  });
}

QIcon pdvMenuIcon(PdvMenuIcon kind, const QColor& color, int size) {
  return pdvDrawnIcon(color, size, [kind](QPainter& g) {
    using I = PdvMenuIcon;
    switch (kind) {
      case I::Overview:
        // Four rounded squares of side 7 at x and y 4 and 13, forming a 2-by-2 grid with a gap of
        // 2.
        for (double x : {4.0, 13.0})
          for (double y : {4.0, 13.0}) g.drawRoundedRect(QRectF(x, y, 7, 7), 1.5, 1.5);
        break;
      case I::Sell:
        g.drawPolyline(QPolygonF(
            {QPointF(2, 4), QPointF(5, 4), QPointF(7.5, 15), QPointF(18, 15), QPointF(20, 7), QPointF(6, 7)}));
        g.drawEllipse(QPointF(9, 19), 1.5, 1.5);
        g.drawEllipse(QPointF(17, 19), 1.5, 1.5);
        break;
      case I::Cash:
        g.drawRoundedRect(QRectF(2, 6, 20, 12), 2, 2);
        g.drawEllipse(QPointF(12, 12), 3, 3);
        break;
      case I::History:
        // A span of -330 runs clockwise from 200 degrees and leaves a 30-degree gap. The hands go
        // up from the centre and out to the lower right.
        g.drawArc(QRectF(3, 3, 18, 18), 200 * 16, -330 * 16);
        g.drawPolyline(QPolygonF({QPointF(12, 7), QPointF(12, 12), QPointF(15.5, 14)}));
        g.drawPolyline(QPolygonF({QPointF(2.5, 6), QPointF(3.5, 10), QPointF(7.5, 9)}));
        break;
      case I::Reports:
        g.drawLine(QPointF(4, 20), QPointF(20, 20));
        g.drawLine(QPointF(7, 20), QPointF(7, 12));
        g.drawLine(QPointF(12, 20), QPointF(12, 5));
        g.drawLine(QPointF(17, 20), QPointF(17, 9));
        break;
      case I::Registers:
        g.drawRoundedRect(QRectF(4, 3, 16, 18), 2, 2);
        for (double y : {8.0, 12.0, 16.0}) g.drawLine(QPointF(8, y), QPointF(16, y));
        break;
      case I::Products: {
        QPainterPath box;
        box.moveTo(12, 3);
        box.lineTo(20, 7);
        box.lineTo(20, 17);
        box.lineTo(12, 21);
        box.lineTo(4, 17);
        box.lineTo(4, 7);
        box.closeSubpath();
        g.drawPath(box);
        g.drawPolyline(QPolygonF({QPointF(4, 7), QPointF(12, 11), QPointF(20, 7)}));
        g.drawLine(QPointF(12, 11), QPointF(12, 21));
        break;
      }
      case I::Clients:
        // Two figures from the shared person routine; the second is smaller and further right,
        // overlapping the first's outline.
        person(g, 9, 8, 3.2);
        person(g, 17, 9, 2.4);
        break;
      case I::Staff:
        g.drawRoundedRect(QRectF(4, 5, 16, 15), 2, 2);
        person(g, 12, 10, 2.4);
        break;
      case I::Suppliers:
        g.drawRect(QRectF(3, 10, 18, 10));
        g.drawPolyline(QPolygonF({QPointF(3, 10), QPointF(8, 5), QPointF(16, 5), QPointF(21, 10)}));
        g.drawRect(QRectF(10, 14, 4, 6));
        break;
      case I::Carriers:
        g.drawRect(QRectF(2, 7, 12, 9));
        g.drawPolyline(
            QPolygonF({QPointF(14, 10), QPointF(18, 10), QPointF(21, 13), QPointF(21, 16), QPointF(14, 16)}));
        g.drawEllipse(QPointF(6.5, 18), 2, 2);
        g.drawEllipse(QPointF(17, 18), 2, 2);
        break;
      case I::Categories:
        g.drawPolyline(QPolygonF(
            {QPointF(3, 12), QPointF(12, 3), QPointF(21, 3), QPointF(21, 12), QPointF(12, 21), QPointF(3, 12)}));
        g.drawEllipse(QPointF(16.5, 7.5), 1.5, 1.5);
        break;
      case I::FiscalQueue:
        g.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        // Five bars at uneven spacing inside a frame, read as a bar code.
        for (double x : {7.0, 9.5, 13.0, 15.0, 17.5}) g.drawLine(QPointF(x, 8), QPointF(x, 16));
        break;
      case I::Receipts:
        // The bottom edge zigzags between y 19 and 21, and the polyline returns to (5, 3) to close
        // the strip.
        g.drawPolyline(QPolygonF({QPointF(5, 3), QPointF(5, 21), QPointF(8, 19), QPointF(11, 21), QPointF(14, 19),
                                  QPointF(17, 21), QPointF(19, 19), QPointF(19, 3), QPointF(5, 3)}));
        g.drawLine(QPointF(9, 8), QPointF(15, 8));
        g.drawLine(QPointF(9, 12), QPointF(15, 12));
        break;
      case I::Nfe55:
        document(g);
        g.drawLine(QPointF(9, 12), QPointF(15, 12));
        g.drawLine(QPointF(9, 16), QPointF(15, 16));
        break;
      case I::FiscalSettings:
        g.drawEllipse(QPointF(12, 12), 3, 3);
        // Six spokes at 60-degree steps, running from radius 6 to 9. They are joined by the ring
        // of radius 6 drawn after them.
        for (int i = 0; i < 6; ++i) {
          const double a = i * M_PI / 3;
          g.drawLine(QPointF(12 + 6 * std::cos(a), 12 + 6 * std::sin(a)),
                     QPointF(12 + 9 * std::cos(a), 12 + 9 * std::sin(a)));
        }
        g.drawEllipse(QPointF(12, 12), 6, 6);
        break;
      case I::Orders:
        g.drawRoundedRect(QRectF(5, 4, 14, 17), 2, 2);
        g.drawRect(QRectF(9, 2.5, 6, 3));
        g.drawPolyline(QPolygonF({QPointF(8.5, 13), QPointF(11, 15.5), QPointF(15.5, 10.5)}));
        break;
      case I::Payable:
        g.drawRoundedRect(QRectF(3, 6, 18, 12), 2, 2);
        // Payable and Receivable share the note outline and differ only in the direction of the
        // arrow inside it.
        arrow(g, true, 8, 16);
        break;
      case I::Receivable:
        g.drawRoundedRect(QRectF(3, 6, 18, 12), 2, 2);
        arrow(g, false, 8, 16);
        break;
      case I::Banks:
        g.drawPolyline(QPolygonF({QPointF(3, 9), QPointF(12, 3), QPointF(21, 9), QPointF(3, 9)}));
        for (double x : {6.0, 10.0, 14.0, 18.0}) g.drawLine(QPointF(x, 11), QPointF(x, 17));
        g.drawLine(QPointF(3, 20), QPointF(21, 20));
        break;
      case I::BankSlips:
        // A slip: the payee and amount line over its bar code.
        g.drawRoundedRect(QRectF(2, 5, 20, 14), 2, 2);
        g.drawLine(QPointF(5.5, 9), QPointF(11.5, 9));
        g.drawLine(QPointF(15, 9), QPointF(18.5, 9));
        for (double x : {5.5, 8.5, 12.0, 15.0, 18.5}) g.drawLine(QPointF(x, 12.5), QPointF(x, 15.5));
        break;
      case I::Whatsapp: {
        QPainterPath bubble;
        bubble.addEllipse(QPointF(12.5, 11), 8.5, 8);
        g.drawPath(bubble);
        g.drawPolyline(QPolygonF({QPointF(6.5, 16.5), QPointF(4, 21), QPointF(9, 18.7)}));
        break;
      }
      case I::Erp:
        g.drawEllipse(QPointF(6, 12), 3, 3);
        g.drawEllipse(QPointF(18, 6), 3, 3);
        g.drawEllipse(QPointF(18, 18), 3, 3);
        // Each line starts and ends about 3 units from the centres it links, that is, on the
        // circles' rims, so the links do not run into the nodes.
        g.drawLine(QPointF(8.7, 10.6), QPointF(15.3, 7.4));
        g.drawLine(QPointF(8.7, 13.4), QPointF(15.3, 16.6));
        break;
      case I::Updates:
        // Positive spans run counter-clockwise, so 300 degrees from the top ends at 30 degrees,
        // leaving a gap in the upper right. The corner mark sits at the arc's start, (12, 4).
        g.drawArc(QRectF(4, 4, 16, 16), 90 * 16, 300 * 16);
        g.drawPolyline(QPolygonF({QPointF(12, 1), QPointF(12, 4), QPointF(15, 4)}));
        arrow(g, false, 8, 15);
        break;
    }
  });
}

QIcon pdvOpenInNewIcon(const QColor& color, int size) {
  // Unlike pdvDrawnIcon, this icon holds a single 2x pixmap, which QIcon scales down where a
  // smaller one is asked for.
  return QIcon(pdvGridPixmap(size, 2, pdvIconPen(color), [](QPainter& g) {
    g.drawPolyline(QPolygonF({QPointF(11, 5), QPointF(5, 5), QPointF(5, 19), QPointF(19, 19), QPointF(19, 13)}));
    g.drawLine(QPointF(11, 13), QPointF(20, 4));
    g.drawPolyline(QPolygonF({QPointF(14, 4), QPointF(20, 4), QPointF(20, 10)}));
  }));
}

// ---- Lists ----------------------------------------------------------------------

namespace {

// An icon of a family drawn by `draw` once per kind, colour and size and kept (one store
// per family): a page of rows asks for the same few.
template <typename Kind>
QIcon keptIcon(Kind kind, const QColor& color, int size, QIcon (*draw)(Kind, const QColor&, int)) {
  // There is one hash per Kind type, created on first use and kept for the rest of the program.
  // Entries are never removed, so it holds every kind, colour and size asked for so far.
  static QHash<QString, QIcon> drawn;
  // The key joins the kind's number, the colour's packed ARGB value and the size. For example,
  // kind 3 in opaque 0xFF112233 at size 16 gives "3/4279312947/16". Colours that differ only in
  // alpha get separate entries.
  const QString key = QStringLiteral("%1/%2/%3").arg(static_cast<int>(kind)).arg(color.rgba()).arg(size);
  auto it = drawn.find(key);
  // The icon is drawn only on a miss. insert returns an iterator to the new entry, so both paths
  // end with it valid.
  if (it == drawn.end()) it = drawn.insert(key, draw(kind, color, size));
  // QIcon is implicitly shared, so the returned copy and the stored one refer to the same pixmaps.
  return *it;
}

// The lists' own icons; the stock button shows the sidebar's product box.
QIcon drawListIcon(PdvListIcon kind, const QColor& color, int size) {
  // Stock returns here with the sidebar's Products drawing, which is why its case in the switch
  // below is empty.
  if (kind == PdvListIcon::Stock) return pdvMenuIcon(PdvMenuIcon::Products, color, size);
  return pdvDrawnIcon(color, size, [kind, color](QPainter& g) {
    switch (kind) {
      case PdvListIcon::Edit: {
        QPainterPath pencil;
        pencil.moveTo(4, 20);
        pencil.lineTo(5, 15.5);
        pencil.lineTo(15.5, 5);
        pencil.lineTo(19, 8.5);
        pencil.lineTo(8.5, 19);
        pencil.closeSubpath();
        g.drawPath(pencil);
        g.drawLine(QPointF(13, 7.5), QPointF(16.5, 11));
        break;
      }
      case PdvListIcon::Filter:
      case PdvListIcon::FilterFilled: {
        QPainterPath funnel;
        funnel.moveTo(3.5, 5);
        funnel.lineTo(20.5, 5);
        funnel.lineTo(14, 12.5);
        funnel.lineTo(14, 19.5);
        funnel.lineTo(10, 17.5);
        funnel.lineTo(10, 12.5);
        funnel.closeSubpath();
        // The filled variant sets the brush before drawPath, so the funnel's inside takes the icon
        // colour as well as its outline.
        if (kind == PdvListIcon::FilterFilled) g.setBrush(color);
        g.drawPath(funnel);
        break;
      }
      case PdvListIcon::Columns:
        g.drawRoundedRect(QRectF(3.5, 4.5, 17, 15), 2, 2);
        g.drawLine(QPointF(9.2, 4.5), QPointF(9.2, 19.5));
        g.drawLine(QPointF(14.8, 4.5), QPointF(14.8, 19.5));
        break;
      case PdvListIcon::Previous:
        g.drawPolyline(QPolygonF({QPointF(15, 5), QPointF(8, 12), QPointF(15, 19)}));
        break;
      case PdvListIcon::Next:
        g.drawPolyline(QPolygonF({QPointF(9, 5), QPointF(16, 12), QPointF(9, 19)}));
        break;
      case PdvListIcon::Stock:  // drawn by the sidebar's product icon
        break;
      case PdvListIcon::Tag: {
        QPainterPath tag;
        tag.moveTo(3.5, 3.5);
        tag.lineTo(12, 3.5);
        tag.lineTo(20.5, 12);
        tag.lineTo(12, 20.5);
        tag.lineTo(3.5, 12);
        tag.closeSubpath();
        g.drawPath(tag);
        // The brush is set after the outline has been drawn, so only the hole dot is filled.
        g.setBrush(color);
        g.drawEllipse(QPointF(8, 8), 1.3, 1.3);
        break;
      }
    }
  });
}

}  // namespace

QIcon pdvListIcon(PdvListIcon kind, const QColor& color, int size) {
  // Draws through drawListIcon on the first request for a given kind, colour and size, and returns
  // the kept icon on later requests.
  return keptIcon(kind, color, size, drawListIcon);
}

// ---- The registers home and the register pages -------------------------------------

namespace {

QIcon drawRegisterIcon(PdvRegisterIcon kind, const QColor& color, int size) {
  using R = PdvRegisterIcon;
  // Kinds that look the same as an icon of another family return that family's drawing. The list
  // kinds come from pdvListIcon, so they are also kept in its own store.
  switch (kind) {
    case R::InventoryBox:
      return pdvMenuIcon(PdvMenuIcon::Products, color, size);
    case R::People:
      return pdvMenuIcon(PdvMenuIcon::Clients, color, size);
    case R::Badge:
      return pdvMenuIcon(PdvMenuIcon::Staff, color, size);
    case R::Chevron:
      return pdvListIcon(PdvListIcon::Next, color, size);
    case R::Edit:
      return pdvListIcon(PdvListIcon::Edit, color, size);
    case R::Search:
      return pdvFrameIcon(PdvFrameIcon::Search, color, size);
    // Any other kind drops through to the drawings below.
    default:
      break;
  }
  // Kinds handled above never reach this lambda. A kind with no case in either switch gets an icon
  // of transparent pixmaps.
  return pdvDrawnIcon(color, size, [kind, color](QPainter& g) {
    switch (kind) {
      case R::DeliveryTruck:
        // A cargo box with a parcel mark, the cab in front, two wheels.
        g.drawRoundedRect(QRectF(2, 6, 12, 10), 1, 1);
        g.drawLine(QPointF(6, 6), QPointF(6, 9.5));
        g.drawLine(QPointF(10, 6), QPointF(10, 9.5));
        g.drawPolyline(QPolygonF(
            {QPointF(14, 9), QPointF(18, 9), QPointF(21.5, 12.5), QPointF(21.5, 16), QPointF(14, 16)}));
        g.drawEllipse(QPointF(6.5, 18), 2, 2);
        g.drawEllipse(QPointF(17, 18), 2, 2);
        break;
      case R::Lorry:
        // The tractor with its window facing left, a long trailer, three wheels.
        g.drawPolyline(QPolygonF(
            {QPointF(8, 16), QPointF(1.5, 16), QPointF(1.5, 11), QPointF(4, 7), QPointF(8, 7), QPointF(8, 16)}));
        g.drawLine(QPointF(3.5, 11), QPointF(8, 11));
        g.drawRect(QRectF(9.5, 5, 13, 11));
        g.drawEllipse(QPointF(5, 18.5), 1.8, 1.8);
        g.drawEllipse(QPointF(14, 18.5), 1.8, 1.8);
        g.drawEllipse(QPointF(19, 18.5), 1.8, 1.8);
        break;
      case R::Category: {
        // Three shapes: a triangle on top, a circle and a square under it.
        QPainterPath triangle;
        triangle.moveTo(12, 2.5);
        triangle.lineTo(17, 10.5);
        triangle.lineTo(7, 10.5);
        triangle.closeSubpath();
        g.drawPath(triangle);
        g.drawEllipse(QPointF(17.5, 17.5), 3.5, 3.5);
        g.drawRect(QRectF(3, 14, 7, 7));
        break;
      }
      case R::Plus:
        g.drawLine(QPointF(12, 5), QPointF(12, 19));
        g.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
      case R::SwitchOn:
        // The track with its knob filled on the right.
        g.drawRoundedRect(QRectF(2, 6.5, 20, 11), 5.5, 5.5);
        // The brush is set after the track, so only the knob is filled. The track's corner radius
        // of 5.5 is half its height of 11, which rounds its ends fully.
        g.setBrush(color);
        g.drawEllipse(QPointF(16.5, 12), 3, 3);
        break;
      case R::SwitchOff:
        g.drawRoundedRect(QRectF(2, 6.5, 20, 11), 5.5, 5.5);
        g.drawEllipse(QPointF(7.5, 12), 3, 3);
        break;
      case R::Refresh:
        // An almost whole circle with the arrow head at its open end.
        g.drawArc(QRectF(4.5, 4.5, 15, 15), 90 * 16, 270 * 16);
        g.drawPolyline(QPolygonF({QPointF(9.5, 1.8), QPointF(12.5, 4.5), QPointF(9.5, 7.2)}));
        break;
      default:
        break;
    }
  });
}

}  // namespace

QIcon pdvRegisterIcon(PdvRegisterIcon kind, const QColor& color, int size) {
  // Works like pdvListIcon. The kinds taken from pdvListIcon end up kept both here and in the list
  // store.
  return keptIcon(kind, color, size, drawRegisterIcon);
}

// ---- The sale screens -----------------------------------------------------------

QIcon pdvGlyph(PdvGlyph kind, const QColor& color, int size) {
  // Unlike the other families, this one passes the size itself as the grid, so the scale is 1. The
  // lambda therefore works in pixels, placing each point as a fraction of s.
  const double s = size;
  // The pen grows with the size but never drops below 1.5. Size 22 gives a width of 2, while size
  // 16 gives 16 / 11 ≈ 1.45, which is raised to 1.5.
  const QPen pen = pdvIconPen(color, std::max(1.5, size / 11.0));
  return QIcon(pdvGridPixmap(
      size, 2, pen,
      [kind, color, s](QPainter& g) {
        // r and l turn fractions of the side into pixels. At size 20, r(0.15, 0.15, 0.5, 0.5) is
        // the square of side 10 starting at (3, 3).
        auto r = [s](double x, double y, double w, double h) { return QRectF(x * s, y * s, w * s, h * s); };
        auto l = [&g, s](double x1, double y1, double x2, double y2) {
          g.drawLine(QPointF(x1 * s, y1 * s), QPointF(x2 * s, y2 * s));
        };
        switch (kind) {
          case PdvGlyph::Search:
            g.drawEllipse(r(0.15, 0.15, 0.5, 0.5));
            l(0.58, 0.58, 0.85, 0.85);
            break;
          case PdvGlyph::Scanner:
            for (double x : {0.18, 0.3, 0.38, 0.52, 0.62, 0.8}) l(x, 0.22, x, 0.78);
            break;
          case PdvGlyph::Box:
            // Corner radii such as this 2 are not multiplied by s, so they stay 2 pixels at any
            // size.
            g.drawRoundedRect(r(0.15, 0.3, 0.7, 0.55), 2, 2);
            l(0.15, 0.3, 0.3, 0.15);
            l(0.3, 0.15, 0.7, 0.15);
            l(0.7, 0.15, 0.85, 0.3);
            l(0.5, 0.3, 0.5, 0.5);
            break;
          case PdvGlyph::Cart:
            l(0.1, 0.2, 0.25, 0.2);
            l(0.25, 0.2, 0.35, 0.65);
            l(0.35, 0.65, 0.8, 0.65);
            l(0.3, 0.35, 0.88, 0.35);
            l(0.88, 0.35, 0.8, 0.65);
            g.drawEllipse(r(0.33, 0.75, 0.1, 0.1));
            g.drawEllipse(r(0.7, 0.75, 0.1, 0.1));
            break;
          case PdvGlyph::Plus:
            l(0.5, 0.22, 0.5, 0.78);
            // Plus draws its vertical stroke, then falls through into Minus for the horizontal
            // stroke the two share.
            [[fallthrough]];
          case PdvGlyph::Minus:
            l(0.22, 0.5, 0.78, 0.5);
            break;
          case PdvGlyph::Close:
            l(0.27, 0.27, 0.73, 0.73);
            l(0.73, 0.27, 0.27, 0.73);
            break;
          case PdvGlyph::Cash:
            g.drawRoundedRect(r(0.1, 0.28, 0.8, 0.44), 2, 2);
            g.drawEllipse(r(0.4, 0.38, 0.2, 0.24));
            break;
          case PdvGlyph::Pix: {
            QPolygonF d;
            d << QPointF(0.5 * s, 0.12 * s) << QPointF(0.88 * s, 0.5 * s) << QPointF(0.5 * s, 0.88 * s)
              << QPointF(0.12 * s, 0.5 * s);
            g.drawPolygon(d);
            g.drawEllipse(r(0.42, 0.42, 0.16, 0.16));
            break;
          }
          case PdvGlyph::Card:
            g.drawRoundedRect(r(0.1, 0.25, 0.8, 0.52), 2, 2);
            l(0.1, 0.4, 0.9, 0.4);
            l(0.2, 0.62, 0.4, 0.62);
            break;
          case PdvGlyph::Client:
            g.drawEllipse(r(0.35, 0.12, 0.3, 0.3));
            g.drawArc(r(0.18, 0.5, 0.64, 0.6), 0, 180 * 16);
            break;
          case PdvGlyph::Pause:
            l(0.38, 0.25, 0.38, 0.75);
            l(0.62, 0.25, 0.62, 0.75);
            break;
          case PdvGlyph::Play: {
            QPolygonF t;
            t << QPointF(0.32 * s, 0.22 * s) << QPointF(0.78 * s, 0.5 * s) << QPointF(0.32 * s, 0.78 * s);
            g.drawPolygon(t);
            break;
          }
          case PdvGlyph::Menu:
            for (double y : {0.3, 0.5, 0.7}) g.drawPoint(QPointF(0.5 * s, y * s));
            // A round-capped pen turns each point into a dot of diameter s / 7, so at size 28 the
            // three dots are 4 pixels wide.
            g.setPen(QPen(color, s / 7, Qt::SolidLine, Qt::RoundCap));
            for (double y : {0.27, 0.5, 0.73}) g.drawPoint(QPointF(0.5 * s, y * s));
            break;
          case PdvGlyph::Check:
            l(0.2, 0.52, 0.42, 0.74);
            l(0.42, 0.74, 0.82, 0.28);
            break;
          case PdvGlyph::Split:
            l(0.5, 0.15, 0.5, 0.85);
            g.drawRoundedRect(r(0.1, 0.3, 0.3, 0.4), 2, 2);
            g.drawRoundedRect(r(0.6, 0.3, 0.3, 0.4), 2, 2);
            break;
          case PdvGlyph::Percent:
            g.drawEllipse(r(0.18, 0.18, 0.2, 0.2));
            g.drawEllipse(r(0.62, 0.62, 0.2, 0.2));
            l(0.78, 0.2, 0.22, 0.8);
            break;
          case PdvGlyph::Keyboard:
            g.drawRoundedRect(r(0.08, 0.28, 0.84, 0.46), 2, 2);
            l(0.28, 0.6, 0.72, 0.6);
            break;
          case PdvGlyph::Devices:
            g.drawRoundedRect(r(0.12, 0.2, 0.76, 0.42), 2, 2);
            l(0.3, 0.8, 0.7, 0.8);
            l(0.5, 0.62, 0.5, 0.8);
            break;
          case PdvGlyph::Quote:
            g.drawRoundedRect(r(0.22, 0.1, 0.56, 0.8), 2, 2);
            l(0.32, 0.35, 0.68, 0.35);
            l(0.32, 0.52, 0.68, 0.52);
            l(0.32, 0.69, 0.55, 0.69);
            break;
          case PdvGlyph::Copy:
            g.drawRoundedRect(r(0.32, 0.3, 0.5, 0.58), 2, 2);
            l(0.18, 0.7, 0.18, 0.16);
            l(0.18, 0.16, 0.62, 0.16);
            break;
          case PdvGlyph::Chat: {
            g.drawEllipse(r(0.14, 0.14, 0.72, 0.62));
            l(0.3, 0.7, 0.2, 0.88);
            l(0.2, 0.88, 0.44, 0.76);
            break;
          }
          case PdvGlyph::Message:
            g.drawRoundedRect(r(0.12, 0.18, 0.76, 0.52), 2, 2);
            l(0.3, 0.7, 0.3, 0.86);
            l(0.3, 0.86, 0.48, 0.7);
            l(0.26, 0.38, 0.74, 0.38);
            l(0.26, 0.52, 0.6, 0.52);
            break;
          case PdvGlyph::Printer:
            g.drawRect(r(0.28, 0.12, 0.44, 0.24));
            g.drawRoundedRect(r(0.1, 0.36, 0.8, 0.34), 2, 2);
            g.drawRect(r(0.28, 0.56, 0.44, 0.3));
            break;
          case PdvGlyph::Receipt:
            g.drawRect(r(0.22, 0.1, 0.56, 0.8));
            l(0.34, 0.32, 0.66, 0.32);
            l(0.34, 0.5, 0.66, 0.5);
            l(0.34, 0.68, 0.56, 0.68);
            break;
          case PdvGlyph::Upload:
            l(0.5, 0.18, 0.5, 0.66);
            l(0.3, 0.38, 0.5, 0.18);
            l(0.5, 0.18, 0.7, 0.38);
            l(0.18, 0.84, 0.82, 0.84);
            break;
        }
      },
      s));
}

// ---- The partner banner ---------------------------------------------------------

namespace {

// Shared by the inline painter and the pixmap variant below, so the banner draws the same shapes
// either way.
void drawBannerIcon(QPainter& g, PdvBannerIcon kind) {
  switch (kind) {
    case PdvBannerIcon::ShopFront:
      // Awning, its scallops, the front with door and window.
      g.drawPolyline(QPolygonF({QPointF(3, 9), QPointF(4.5, 4), QPointF(19.5, 4), QPointF(21, 9)}));
      g.drawLine(QPointF(3, 9), QPointF(21, 9));
      // Each arc is the lower half of a 6-unit circle, starting at 180 degrees and sweeping
      // another 180. Three of them side by side cover x 3 to 21 under the awning.
      for (double x : {3.0, 9.0, 15.0}) g.drawArc(QRectF(x, 6, 6, 6), 180 * 16, 180 * 16);
      g.drawPolyline(QPolygonF({QPointF(5, 12), QPointF(5, 20), QPointF(19, 20), QPointF(19, 12)}));
      g.drawPolyline(QPolygonF({QPointF(8, 20), QPointF(8, 15), QPointF(11, 15), QPointF(11, 20)}));
      g.drawRect(QRectF(13.5, 14, 3, 3));
      break;
    case PdvBannerIcon::Phone: {
      QPainterPath p;
      p.moveTo(6, 3);
      p.lineTo(9.5, 3);
      p.lineTo(11, 7.5);
      p.lineTo(8.5, 9.5);
      // The path outlines a handset: straight edges along the two grips, joined by curves, ending
      // where it began at (6, 3).
      p.cubicTo(9.8, 12, 12, 14.2, 14.5, 15.5);
      p.lineTo(16.5, 13);
      p.lineTo(21, 14.5);
      p.lineTo(21, 18);
      p.cubicTo(21, 19.7, 19.7, 21, 18, 21);
      p.cubicTo(10, 20.5, 3.5, 14, 3, 6);
      p.cubicTo(3, 4.3, 4.3, 3, 6, 3);
      g.drawPath(p);
      break;
    }
    case PdvBannerIcon::Chat: {
      QPainterPath p;
      p.addRoundedRect(QRectF(3, 4, 18, 13), 3, 3);
      g.drawPath(p);
      g.drawPolyline(QPolygonF({QPointF(8, 17), QPointF(6, 21), QPointF(12, 17)}));
      for (double x : {8.0, 12.0, 16.0}) g.drawPoint(QPointF(x, 10.5));
      break;
    }
    case PdvBannerIcon::Globe:
      g.drawEllipse(QPointF(12, 12), 9, 9);
      // A narrow ellipse, 4 wide and 9 tall, forms the meridian, and the equator and two parallels
      // are drawn across it.
      g.drawEllipse(QPointF(12, 12), 4, 9);
      g.drawLine(QPointF(3, 12), QPointF(21, 12));
      g.drawLine(QPointF(4.5, 7.5), QPointF(19.5, 7.5));
      g.drawLine(QPointF(4.5, 16.5), QPointF(19.5, 16.5));
      break;
  }
}

}  // namespace

void pdvPaintBannerIcon(QPainter& g, PdvBannerIcon kind, const QRectF& box, const QColor& color) {
  // Paints straight into the caller's painter at box, with no pixmap in between, so it follows
  // that painter's own device and pixel ratio.
  pdvPaintOnGrid(g, box, pdvIconPen(color), [kind](QPainter& p) { drawBannerIcon(p, kind); });
}

QPixmap pdvBannerIcon(PdvBannerIcon kind, const QColor& color, int size) {
  // The pixmap variant renders at dpr 2 only.
  return pdvGridPixmap(size, 2, pdvIconPen(color), [kind](QPainter& p) { drawBannerIcon(p, kind); });
}

// ---- Register page headers --------------------------------------------------------

QPixmap pdvHeaderIcon(PdvHeaderIcon kind, const QColor& color, int size) {
  // Header icons render at dpr 1, each with its own pen width, and each case returns its pixmap
  // from inside the switch.
  switch (kind) {
    case PdvHeaderIcon::Qr:
      // QPen(color, 1.7) keeps Qt's default square caps and bevel joins, so the finder frames get
      // sharp corners, unlike the rounded pen used elsewhere.
      return pdvGridPixmap(size, 1, QPen(color, 1.7), [color](QPainter& p) {
        for (QPointF corner : {QPointF(3, 3), QPointF(14, 3), QPointF(3, 14)}) {
          p.drawRect(QRectF(corner, QSizeF(7, 7)));
          // fillRect ignores the pen and brush. The 2-unit square offset by 2.5 sits centred in
          // each 7-unit frame, since 2.5 + 1 = 3.5.
          p.fillRect(QRectF(corner + QPointF(2.5, 2.5), QSizeF(2, 2)), color);
        }
        for (QPointF dot : {QPointF(14, 14), QPointF(18, 14), QPointF(16, 17), QPointF(14, 19), QPointF(19, 19)})
          p.fillRect(QRectF(dot, QSizeF(2.2, 2.2)), color);
      });
    case PdvHeaderIcon::Box:
      return pdvGridPixmap(size, 1, pdvIconPen(color, 1.8), [](QPainter& p) {
        p.drawRoundedRect(QRectF(4, 9, 16, 11), 1.5, 1.5);
        p.drawRoundedRect(QRectF(2.5, 4.5, 19, 4.5), 1.2, 1.2);
        p.drawLine(QPointF(10, 13), QPointF(14, 13));
      });
    case PdvHeaderIcon::Picture:
      return pdvGridPixmap(size, 1, pdvIconPen(color, 1.6), [](QPainter& p) {
        p.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
        p.drawEllipse(QPointF(9, 10), 1.6, 1.6);
        p.drawPolyline(QPolygonF({QPointF(4, 18), QPointF(10, 13), QPointF(14, 16), QPointF(17, 13), QPointF(20, 16)}));
      });
  }
  // Reached only by a value outside the three kinds, and returns a null pixmap.
  return {};
}

}  // namespace velmora::ui
