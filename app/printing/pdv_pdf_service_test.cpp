#include "app/printing/pdv_pdf_service.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "app/printing/printing_testing.h"

namespace velmora {
namespace {

using namespace pdf;
using printing_testing::readPdf;

const char* kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const char* kLiberationBold = "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf";

PageFormat rollPage(double widthMm) { return {mm(widthMm), PageFormat::kContentHeight, mm(3), mm(3), mm(3), mm(8)}; }

TEST(PdfText, WinAnsiCarriesPortugueseAndMarksTheRest) {
  struct Case {
    std::string utf8, expected;
  } cases[] = {
      {"ação", "a\xE7\xE3o"},
      {"ÁÉÍÓÚ âêô ü Ç", "\xC1\xC9\xCD\xD3\xDA \xE2\xEA\xF4 \xFC \xC7"},
      {"R$ 10 — “ok” • €", "R$ 10 \x97 \x93ok\x94 \x95 \x80"},
      {"日本", "??"},
      {"a\tb\x01", "a b "},
      {"bad \xC3", "bad ?"},
      {"bad \xC3(x", "bad ?(x"},
      {"\xF0\x9F\x98\x80!", "?!"},
  };
  for (const auto& c : cases) EXPECT_EQ(toWinAnsi(c.utf8), c.expected) << c.utf8;
}

TEST(PdfDocument, ContentHeightPageWithAccentedTextReadsBack) {
  std::vector<ElementPtr> body{text("RECIBO NÃO FISCAL", {10, true, {}}, Align::Center),
                               text("Situação: açúcar, pão e café — ÓTIMO", {8, false, {}}), rule(0.7, 4, 4), gap(20)};
  const std::string bytes = singlePage(Theme::standard(), rollPage(80), body);
  EXPECT_NE(bytes.find("/MediaBox [ 0 0 226.77"), std::string::npos) << "page box in plain decimals";
  const auto pdf = readPdf(bytes);
  EXPECT_EQ(pdf.pages, 1);
  EXPECT_NEAR(pdf.width, 226.77, 0.01);
  // Two text lines (1.2 x size each), the rule with its space, the gap and 3 + 3 mm margins.
  EXPECT_NEAR(pdf.height, 12 + 9.6 + 8.7 + 20 + mm(6), 0.05);
  EXPECT_NE(pdf.text.find("RECIBO NÃO FISCAL"), std::string::npos) << pdf.text;
  EXPECT_NE(pdf.text.find("Situação: açúcar, pão e café — ÓTIMO"), std::string::npos) << pdf.text;
  EXPECT_NE(pdf.fonts.find("Helvetica-Bold"), std::string::npos);
  EXPECT_NE(pdf.fonts.find("WinAnsi"), std::string::npos) << pdf.fonts;
}

TEST(PdfDocument, WrapsAtBlanksAndCutsWordsWiderThanTheLine) {
  Writer writer(Theme::standard());
  const TextStyle style{10, false, {}};
  auto para = text("uma frase que precisa quebrar em varias linhas", style);
  const double oneLine = para->height(writer, 1000);
  EXPECT_NEAR(oneLine, 12, 1e-9);
  const double narrow = para->height(writer, 60);
  EXPECT_GT(narrow, 3 * oneLine);
  // Every line fits: a word wider than the line is cut into pieces.
  auto word = text("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", style);
  const double wordWidth = writer.textWidth("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", style);
  EXPECT_NEAR(word->height(writer, wordWidth / 4 + 1), 4 * oneLine, 1e-9);

  const std::string bytes = singlePage(Theme::standard(), rollPage(58), {para, word});
  auto pdf = readPdf(bytes);
  std::string joined;
  for (char c : pdf.text)
    if (c != '\n' && c != ' ' && c != '\f') joined += c;
  EXPECT_NE(joined.find("umafrasequeprecisaquebraremvariaslinhas"), std::string::npos) << pdf.text;
  EXPECT_NE(joined.find("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), std::string::npos);
}

TEST(PdfDocument, TrueTypeThemeEmbedsAndBrokenFilesFallBackToStandardFonts) {
  const std::vector<ElementPtr> body{text("Preço único", {8, false, {}}), text("TOTAL", {8, true, {}})};
  auto embedded = readPdf(singlePage(Theme{kLiberation, kLiberationBold}, rollPage(80), body));
  EXPECT_NE(embedded.fonts.find("TrueType"), std::string::npos) << embedded.fonts;
  EXPECT_NE(embedded.fonts.find("LiberationSans"), std::string::npos) << embedded.fonts;
  EXPECT_EQ(embedded.fonts.find("Helvetica"), std::string::npos) << embedded.fonts;
  EXPECT_NE(embedded.text.find("Preço único"), std::string::npos) << embedded.text;

  testkit::TempDir dir;
  testkit::writeFile(dir / "broken.ttf", std::string(2000, 'x'));
  for (const Theme& theme : {Theme{(dir / "broken.ttf").string(), kLiberationBold},
                             Theme{(dir / "missing.ttf").string(), (dir / "missing.ttf").string()}}) {
    auto fallback = readPdf(singlePage(theme, rollPage(80), body));
    EXPECT_NE(fallback.fonts.find("Helvetica"), std::string::npos) << fallback.fonts;
    EXPECT_EQ(fallback.fonts.find("TrueType"), std::string::npos) << fallback.fonts;
    EXPECT_NE(fallback.text.find("Preço único"), std::string::npos);
  }
}

TEST(PdfDocument, QrCodeAndCode128AreReadableVectors) {
  const std::string qr = "VELMORA RECIBO NAO FISCAL|VENDA=7|TOTAL=100";
  std::vector<ElementPtr> body{qrCode(qr, 70), gap(20), code128("7891234567895", 150, 40), gap(10)};
  const std::string bytes = singlePage(Theme::standard(), rollPage(80), body);
  auto codes = printing_testing::barcodes(bytes);
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<std::string>{"7891234567895", qr}));
  // Drawn as vectors: no image in the document.
  EXPECT_EQ(bytes.find("/Subtype /Image"), std::string::npos);
}

TEST(PdfDocument, ImagesAreScaledIntoTheirBoxAndCentred) {
  QImage red(400, 200, QImage::Format_ARGB32);
  red.fill(QColor(255, 0, 0));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(red.save(&buffer, "PNG"));
  Writer writer(Theme::standard());
  auto picture = image(std::string(png.constData(), png.size()), 90, 37);
  EXPECT_NEAR(picture->height(writer, 200), 37, 1e-9) << "74 x 37 inside 90 x 37";
  EXPECT_EQ(image("not an image", 90, 37)->height(writer, 200), 0);

  const PageFormat page{200, 100, 0, 0, 0, 0};
  const std::string bytes = singlePage(Theme::standard(), page, {gap(10), picture});
  testkit::TempDir dir;
  testkit::writeFile(dir / "p.pdf", bytes);
  printing_testing::runTool("pdftoppm",
                            {"-r", "72", "-png", "-singlefile", (dir / "p.pdf").string(), (dir / "p").string()});
  QImage shot((dir / "p.png").c_str());
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(QColor(shot.pixel(100, 28)).red(), 250);  // centre of the picture
  EXPECT_LT(QColor(shot.pixel(100, 28)).green(), 30);
  EXPECT_EQ(QColor(shot.pixel(60, 28)).green(), 255);  // left of it: white (box is 74 wide, from 63)
  EXPECT_EQ(QColor(shot.pixel(100, 5)).green(), 255);  // the gap above
}

TEST(PdfFlow, TablesBreakBetweenRowsRepeatTheHeadingAndPagesKnowTheirCount) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 120; ++i) rows.push_back({"PA", "Produto " + std::to_string(i), "UN", "1.0"});
  auto items = table({35, 0, 56, 38}, {"Tipo", "Item", "Un.", "Qtd."}, rows);
  const PageFormat a4{595.28, 841.89, 19, 24, 20, 20};
  auto header = [](int, int) { return std::vector<ElementPtr>{text("Pedido de Venda", {11, true, {}}), gap(7)}; };
  auto footer = [](int page, int count) {
    return std::vector<ElementPtr>{text("Página " + std::to_string(page) + " de " + std::to_string(count),
                                        {7, false, Color::gray(0x757575)}, Align::Right)};
  };
  const std::string bytes = flow(Theme::standard(), a4, {text("Início", {8, false, {}}), items}, header, footer);
  auto pdf = readPdf(bytes);
  ASSERT_GE(pdf.pages, 3);
  EXPECT_EQ(printing_testing::count(pdf.text, "Pedido de Venda"), pdf.pages);
  EXPECT_EQ(printing_testing::count(pdf.text, "Qtd."), pdf.pages) << "the heading row on every page";
  const std::string last = "Página " + std::to_string(pdf.pages) + " de " + std::to_string(pdf.pages);
  EXPECT_NE(pdf.text.find("Página 1 de " + std::to_string(pdf.pages)), std::string::npos);
  EXPECT_NE(pdf.text.find(last), std::string::npos);
  for (int i : {1, 60, 120}) EXPECT_NE(pdf.text.find("Produto " + std::to_string(i) + "\n"), std::string::npos) << i;
  for (const auto& size : printing_testing::pageSizes(bytes)) EXPECT_EQ(size, "595.28 x 841.89");
}

}  // namespace
}  // namespace velmora
