#include "app/ui/pdv_card_delegate.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "app/ui/pdv_design.h"

using namespace velmora::ui;

namespace {

// What the kit draws, on a white image of 200 x 60.
QImage drawn(const std::function<void(QPainter*)>& paint) {
  QImage image(200, 60, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  paint(&p);
  return image;
}

TEST(PdvCardDelegate, CardIsOutlinedInTheBrandColourOnlyWhenFocusedOrMarked) {
  const PdvPalette c = pdvColors();
  const QRect card(0, 0, 200, 60);
  for (bool outlined : {false, true}) {
    const QImage image = drawn([&](QPainter* p) { PdvCardDelegate::paintCard(p, card, outlined); });
    SCOPED_TRACE(outlined);
    // Mid-way along the top edge: the outline; in the middle: the surface.
    EXPECT_EQ(QColor(image.pixel(100, 0)).rgb(), (outlined ? c.brand : c.border).rgb());
    EXPECT_EQ(QColor(image.pixel(100, 30)).rgb(), c.surface.rgb());
  }
}

TEST(PdvCardDelegate, CheckBoxIsFilledAndTickedOnlyWhenOn) {
  const PdvPalette c = pdvColors();
  const QRectF box(10, 10, 20, 20);
  for (bool on : {false, true}) {
    const QImage image = drawn([&](QPainter* p) { PdvCardDelegate::paintCheck(p, box, on, c.text); });
    SCOPED_TRACE(on);
    int whiteInside = 0, brandInside = 0;
    for (int x = 13; x < 28; ++x)
      for (int y = 13; y < 28; ++y) {
        const QRgb px = image.pixel(x, y);
        whiteInside += px == QColor(Qt::white).rgb();
        brandInside += px == c.brand.rgb();
      }
    // Off: the box is empty (the white image shows through); on: brand fill with a white tick.
    EXPECT_EQ(brandInside > 0, on);
    EXPECT_GT(whiteInside, 0);
    if (on) {
      EXPECT_LT(whiteInside, 15 * 15 / 2);
    }
  }
}

TEST(PdvCardDelegate, LineTooLongIsCutToItsWidth) {
  const QString text = QStringLiteral("Venda #123 - R$ 1.234,56 · NFC-e AUTORIZADA");
  const QImage image = drawn([&](QPainter* p) {
    p->setFont(pdvFont(13));
    p->setPen(Qt::black);
    PdvCardDelegate::paintLine(p, QRect(0, 0, 120, 30), text);
  });
  int inside = 0, past = 0;
  for (int x = 0; x < 200; ++x)
    for (int y = 0; y < 30; ++y) (x < 120 ? inside : past) += image.pixel(x, y) != QColor(Qt::white).rgb();
  EXPECT_GT(inside, 0);
  EXPECT_EQ(past, 0);
}

// A stored name or message may hold line breaks; a card's one-line text shows each as one
// space and draws as that text does (QPainter keeps a broken text inside the line, its
// lines drawn over each other).
TEST(PdvCardDelegate, ALineBreakInALineShowsAsASpace) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"Maria da Silva", "Maria da Silva"},
      {"Maria\nda Silva", "Maria da Silva"},
      {"Maria\r\nda Silva", "Maria da Silva"},
      {"Maria\rda\n\nSilva", "Maria da  Silva"},
      {QString("Maria") + QChar(0x2028) + "da" + QChar(0x2029) + "Silva", "Maria da Silva"},
      {QString("a\vb\fc") + QChar(0x85) + "d\n", "a b c d "},
  };
  auto line = [](const QString& text) {
    return drawn([&](QPainter* p) {
      p->setFont(pdvFont(13));
      p->setPen(Qt::black);
      PdvCardDelegate::paintLine(p, QRect(0, 20, 200, 20), text);
    });
  };
  QImage blank(200, 60, QImage::Format_ARGB32);
  blank.fill(Qt::white);
  for (const auto& [stored, shown] : cases) {
    SCOPED_TRACE(stored.toStdString());
    EXPECT_EQ(PdvCardDelegate::oneLine(stored), shown);
    const QImage expected = line(shown);
    EXPECT_NE(expected, blank);
    EXPECT_EQ(line(stored), expected);
  }
  EXPECT_EQ(PdvCardDelegate::oneLine(""), "");
}

}  // namespace
