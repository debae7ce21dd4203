#include "app/printing/pdv_pdf_blocks.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QImage>

#include "app/printing/printing_testing.h"

namespace velmora {
namespace {

TEST(PdfBox, FramesItsTitleAndLinesInsideAMarginWithRoundedCorners) {
  const pdf::TextStyle line{8, false, {}};
  auto framed = pdf::box("Pedido", {pdf::text("Número: 000007", line), pdf::text("Natureza: Venda", line)});
  pdf::Writer writer(pdf::Theme::standard());
  // 7 + title (9 x 1.2) + 2 + two lines (8 x 1.2 each) + 7.
  EXPECT_NEAR(framed->height(writer, 180), 7 + 10.8 + 2 + 19.2 + 7, 1e-9);
  const std::string bytes = pdf::singlePage(
      pdf::Theme::standard(), {200, pdf::PageFormat::kContentHeight, 10, 10, 10, 10}, {framed, pdf::gap(4)});
  const auto read = printing_testing::readPdf(bytes);
  EXPECT_NEAR(read.height, 46 + 4 + 20, 0.05);
  EXPECT_NE(read.text.find("Pedido\nNúmero: 000007\nNatureza: Venda"), std::string::npos) << read.text;
  // At 288 dpi (4 pixels a point) the frame runs along x = y = 10.35 pt: grey at the
  // middle of its top side, nothing at the square corner, which the curve cuts off.
  QImage page;
  const std::string png = printing_testing::renderPage(bytes, 288);
  ASSERT_TRUE(page.loadFromData(QByteArray(png.data(), static_cast<qsizetype>(png.size()))));
  const QColor side = page.pixelColor(400, 41), corner = page.pixelColor(41, 41), inside = page.pixelColor(100, 49);
  EXPECT_LT(side.red(), 230);
  EXPECT_EQ(side.red(), side.blue()) << "a grey";
  EXPECT_EQ(corner, QColor(Qt::white));
  EXPECT_EQ(inside, QColor(Qt::white));
}

}  // namespace
}  // namespace velmora
