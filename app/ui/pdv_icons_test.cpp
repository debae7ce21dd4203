/*
 * Runs every drawn icon family through the same loops by describing each family as a kind count,
 * the ratios it is made at and a callable that yields one kind's pixmap, so a family is added by
 * one table entry. Tests then check the pixmap's pixel and logical sizes, that something is
 * painted and some background stays transparent, that kinds of one family differ, and that solid
 * pixels take the asked colour. Separate tests cover the list icons' cache, painting a banner icon
 * into a box of a live painter, and the icon label's fixed size.
 */
#include "app/ui/pdv_icons.h"

#include <QImage>
#include <QLabel>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace velmora::ui;

namespace {

// One family of drawn icons: how many kinds it has, the device pixel ratios it is made at,
// and a kind drawn in a colour at a size, as the pixmap at one ratio.
struct Family {
  const char* name;
  int kinds;
  std::vector<double> ratios;
  std::function<QPixmap(int kind, const QColor& color, int size, double dpr)> draw;
};

// Adapts an icon maker to the family callable by asking the icon for its pixmap at the logical
// size and the asked ratio, so size 22 at 2x comes back 44 x 44 pixels.
std::function<QPixmap(int, const QColor&, int, double)> fromIcon(std::function<QIcon(int, const QColor&, int)> make) {
  return [make](int kind, const QColor& color, int size, double dpr) {
    return make(kind, color, size).pixmap(QSize(size, size), dpr);
  };
}

std::vector<Family> families() {
  return {
      {"start", 16, {1, 2}, fromIcon([](int k, const QColor& c, int s) { return pdvIcon(PdvIconKind(k), c, s); })},
      {"frame", 13, {1, 2}, fromIcon([](int k, const QColor& c, int s) {
         return pdvFrameIcon(PdvFrameIcon(k), c, s);
       })},
      {"menu", 24, {1, 2}, fromIcon([](int k, const QColor& c, int s) { return pdvMenuIcon(PdvMenuIcon(k), c, s); })},
      {"list", 8, {1, 2}, fromIcon([](int k, const QColor& c, int s) { return pdvListIcon(PdvListIcon(k), c, s); })},
      {"register", 13, {1, 2}, fromIcon([](int k, const QColor& c, int s) {
         return pdvRegisterIcon(PdvRegisterIcon(k), c, s);
       })},
      {"glyph", 26, {2}, fromIcon([](int k, const QColor& c, int s) { return pdvGlyph(PdvGlyph(k), c, s); })},
      {"open in new", 1, {2}, fromIcon([](int, const QColor& c, int s) { return pdvOpenInNewIcon(c, s); })},
      {"banner", 4, {2}, [](int k, const QColor& c, int s, double) { return pdvBannerIcon(PdvBannerIcon(k), c, s); }},
      {"header", 3, {1}, [](int k, const QColor& c, int s, double) { return pdvHeaderIcon(PdvHeaderIcon(k), c, s); }},
  };
}

QImage pixels(const QPixmap& pm) { return pm.toImage().convertToFormat(QImage::Format_ARGB32); }

// Any pixel with nonzero alpha counts, so antialiased edge pixels are included.
int paintedCount(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > 0;
  return n;
}

// Whether the icon is drawn in `color`: every pixel at least three quarters opaque is that colour
// (give or take the rounding of its edge), and there is one.
bool drawnIn(const QImage& img, const QColor& color) {
  int solid = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor p = QColor::fromRgba(img.pixel(x, y));
      if (p.alpha() < 192) continue;
      ++solid;
      if (std::abs(p.red() - color.red()) > 2 || std::abs(p.green() - color.green()) > 2 ||
          std::abs(p.blue() - color.blue()) > 2)
        return false;
    }
  // False when no pixel reaches the opacity bar, so an empty or only faintly drawn icon fails the
  // colour test.
  return solid > 0;
}

TEST(PdvIcons, EveryKindDrawsSomethingAtEachSizeAndRatioItIsMadeAt) {
  for (const Family& f : families())
    for (int k = 0; k < f.kinds; ++k)
      for (int size : {16, 22, 40})
        for (double dpr : f.ratios) {
          SCOPED_TRACE(::testing::Message() << f.name << " kind " << k << " size " << size << " at " << dpr << "x");
          const QPixmap pm = f.draw(k, QColor("#1178F9"), size, dpr);
          // ASSERT rather than EXPECT: a wrong size returns from the whole test body, ending all
          // remaining loops, not just this case.
          ASSERT_EQ(pm.size(), QSize(size, size) * dpr);
          EXPECT_EQ(pm.deviceIndependentSize(), QSizeF(size, size));
          const int painted = paintedCount(pixels(pm));
          EXPECT_GT(painted, 0);
          // Fewer painted pixels than the pixmap holds means at least one pixel stayed fully
          // transparent, so no family fills its square.
          EXPECT_LT(painted, pm.width() * pm.height()) << "the background stays transparent";
        }
}

TEST(PdvIcons, KindsOfAFamilyLookDifferent) {
  for (const Family& f : families()) {
    std::vector<QImage> seen;
    for (int k = 0; k < f.kinds; ++k) {
      // `ratios.back()` is the last ratio listed, 2 for families made at 1x and 2x; each new kind
      // is compared with every earlier one, so 26 glyphs make 325 comparisons.
      const QImage img = pixels(f.draw(k, Qt::black, 24, f.ratios.back()));
      for (size_t other = 0; other < seen.size(); ++other)
        EXPECT_NE(img, seen[other]) << f.name << " kinds " << other << " and " << k << " draw the same picture";
      seen.push_back(img);
    }
  }
}

TEST(PdvIcons, DrawnInTheColourAskedFor) {
  for (const QColor& color : {QColor("#1CEB84"), QColor("#C0303E"), QColor(Qt::white)})
    for (const Family& f : families())
      for (int k = 0; k < f.kinds; ++k) {
        SCOPED_TRACE(::testing::Message() << f.name << " kind " << k << " in " << color.name().toStdString());
        EXPECT_TRUE(drawnIn(pixels(f.draw(k, color, 40, f.ratios.back())), color));
      }
}

TEST(PdvIcons, ListIconsAreDrawnOncePerKindColourAndSize) {
  const QIcon first = pdvListIcon(PdvListIcon::Edit, Qt::red, 18);
  // Equal cache keys show the second call handed back the kept icon; each of colour, size and kind
  // alone must give a different one.
  EXPECT_EQ(pdvListIcon(PdvListIcon::Edit, Qt::red, 18).cacheKey(), first.cacheKey());
  EXPECT_NE(pdvListIcon(PdvListIcon::Edit, Qt::blue, 18).cacheKey(), first.cacheKey());
  EXPECT_NE(pdvListIcon(PdvListIcon::Edit, Qt::red, 20).cacheKey(), first.cacheKey());
  EXPECT_NE(pdvListIcon(PdvListIcon::Tag, Qt::red, 18).cacheKey(), first.cacheKey());
}

// The banner's tile paints its icon into a box of a painter it goes on using.
TEST(PdvIcons, PaintingIntoABoxStaysInsideItAndLeavesThePainterAsItWas) {
  QImage img(60, 60, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter g(&img);
  const QPen pen(Qt::green, 3);
  g.setPen(pen);
  g.setBrush(Qt::yellow);
  g.translate(4, 4);
  const QRectF box(10, 12, 30, 30);
  pdvPaintBannerIcon(g, PdvBannerIcon::Globe, box, Qt::black);
  // The routine must restore pen, brush and transform, and leave antialiasing off as it was before
  // the call, though it draws antialiased.
  EXPECT_EQ(g.pen(), pen);
  EXPECT_EQ(g.brush(), QBrush(Qt::yellow));
  EXPECT_EQ(g.transform(), QTransform::fromTranslate(4, 4));
  EXPECT_FALSE(g.testRenderHint(QPainter::Antialiasing));
  g.end();

  // The box moved by the painter's own translation of 4, 4, i.e. 14, 16 to 44, 46 in image pixels;
  // toAlignedRect takes in pixels the box only partly covers.
  const QRect inside = box.translated(4, 4).toAlignedRect();
  int in = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      if (qAlpha(img.pixel(x, y)) == 0) continue;
      EXPECT_TRUE(inside.contains(x, y)) << "painted at " << x << "," << y;
      ++in;
    }
  EXPECT_GT(in, 0);
}

TEST(PdvIcons, IconLabelShowsTheIconAtItsSize) {
  std::unique_ptr<QLabel> label(pdvIconLabel(PdvIconKind::Lock, Qt::black, 21));
  EXPECT_EQ(label->size(), QSize(21, 21));
  // Equal minimum and maximum sizes mean layouts cannot stretch or shrink the label.
  EXPECT_EQ(label->minimumSize(), label->maximumSize());
  EXPECT_GT(paintedCount(pixels(label->pixmap())), 0);
}

}  // namespace
