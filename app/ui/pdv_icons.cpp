#include "app/ui/pdv_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <functional>

namespace velmora::ui {

namespace {

QIcon drawn(const QColor& color, int size, const std::function<void(QPainter&)>& draw) {
  QIcon icon;
  for (double dpr : {1.0, 2.0}) {
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter g(&pm);
    g.setRenderHint(QPainter::Antialiasing);
    g.scale(size / 24.0, size / 24.0);
    QPen pen(color);
    pen.setWidthF(2.0);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    g.setPen(pen);
    g.setBrush(Qt::NoBrush);
    draw(g);
    g.end();
    icon.addPixmap(pm);
  }
  return icon;
}

void arrow(QPainter& g, bool up, double y0, double y1) {
  g.drawLine(QPointF(12, y0), QPointF(12, y1));
  const double tip = up ? y0 : y1;
  const double d = up ? 4 : -4;
  g.drawPolyline(QPolygonF({QPointF(8, tip + d), QPointF(12, tip), QPointF(16, tip + d)}));
}

void person(QPainter& g, double x, double y, double r) {
  g.drawEllipse(QPointF(x, y), r, r);
  QPainterPath body;
  body.moveTo(x - 2.2 * r, y + 3.3 * r);
  body.cubicTo(x - 2.2 * r, y + 1.4 * r, x + 2.2 * r, y + 1.4 * r, x + 2.2 * r, y + 3.3 * r);
  g.drawPath(body);
}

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

QIcon pdvDrawnIcon(const QColor& color, int size, const std::function<void(QPainter&)>& draw) {
  return drawn(color, size, draw);
}

QIcon pdvFrameIcon(PdvFrameIcon kind, const QColor& color, int size) {
  return drawn(color, size, [kind](QPainter& g) {
    switch (kind) {
      case PdvFrameIcon::Sun:
        g.drawEllipse(QPointF(12, 12), 4, 4);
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
        g.drawPath(moon.subtracted(bite));
        break;
      }
      case PdvFrameIcon::Upload:
        arrow(g, true, 4, 15);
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
        g.drawPolygon(QPolygonF(
            {QPointF(4, 10), QPointF(9, 10), QPointF(19, 5), QPointF(19, 19), QPointF(9, 14), QPointF(4, 14)}));
        g.drawPolyline(QPolygonF({QPointF(7, 14), QPointF(9, 20), QPointF(12, 20), QPointF(11, 15)}));
        break;
      case PdvFrameIcon::Gear:
        g.drawEllipse(QPointF(12, 12), 3, 3);
        g.drawEllipse(QPointF(12, 12), 6.5, 6.5);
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
  return drawn(color, size, [kind](QPainter& g) {
    using I = PdvMenuIcon;
    switch (kind) {
      case I::Overview:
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
        for (double x : {7.0, 9.5, 13.0, 15.0, 17.5}) g.drawLine(QPointF(x, 8), QPointF(x, 16));
        break;
      case I::Receipts:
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
        g.drawLine(QPointF(8.7, 10.6), QPointF(15.3, 7.4));
        g.drawLine(QPointF(8.7, 13.4), QPointF(15.3, 16.6));
        break;
      case I::Updates:
        g.drawArc(QRectF(4, 4, 16, 16), 90 * 16, 300 * 16);
        g.drawPolyline(QPolygonF({QPointF(12, 1), QPointF(12, 4), QPointF(15, 4)}));
        arrow(g, false, 8, 15);
        break;
    }
  });
}

}  // namespace velmora::ui
