/*
 * Tests for the PDF layer. Each test builds a small document from the element factories (text,
 * rule, gap, table, barcodes, images, SVG) and checks it from outside. Checks search the raw
 * bytes, read the document back through printing_testing helpers (pages, sizes, text, fonts,
 * decoded barcodes), or render it with pdftoppm and sample pixels. singlePage lays a body on one
 * page; flow spreads it over as many pages as needed, with header and footer callbacks for each
 * page. Some tests need external tools and the Liberation font files at fixed paths.
 */
#include "app/printing/pdv_pdf_service.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "app/common/app_error.h"
#include "app/printing/printing_testing.h"

namespace velmora {
namespace {

using namespace pdf;
using printing_testing::readPdf;

// Fixed system paths. The embedding test expects these files to exist and load; its fallback half
// writes its own broken file and names a missing one.
const char* kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const char* kLiberationBold = "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf";

// A receipt-roll page of the given width whose height comes from the content. The margins follow
// the order width, height, top, bottom, left, right seen in the other page formats: a 72 pt third
// value puts the barcode 72 pt below the page top, so this gives 3 mm top and bottom, 3 mm left
// and 8 mm right.
PageFormat rollPage(double widthMm) { return {mm(widthMm), PageFormat::kContentHeight, mm(3), mm(3), mm(3), mm(8)}; }

// Each character becomes one byte. Accented Latin letters and typographic punctuation get their
// own byte. A character outside the code page becomes one '?', a four-byte emoji included. Tab and
// control characters become blanks. A broken UTF-8 sequence gives a single '?', and the byte after
// it is read again, as the '(' case shows.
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
  // 80 mm is 80 / 25.4 x 72 = 226.77 pt. The raw byte search checks how the number is spelt, not
  // just its value.
  const std::string bytes = singlePage(Theme::standard(), rollPage(80), body);
  EXPECT_NE(bytes.find("/MediaBox [ 0 0 226.77"), std::string::npos) << "page box in plain decimals";
  const auto pdf = readPdf(bytes);
  EXPECT_EQ(pdf.pages, 1);
  EXPECT_NEAR(pdf.width, 226.77, 0.01);
  // Two text lines (1.2 x size each), the rule with its space, the gap and 3 + 3 mm margins.
  EXPECT_NEAR(pdf.height, 12 + 9.6 + 8.7 + 20 + mm(6), 0.05);
  EXPECT_NE(pdf.text.find("RECIBO NÃO FISCAL"), std::string::npos) << pdf.text;
  EXPECT_NE(pdf.text.find("Situação: açúcar, pão e café — ÓTIMO"), std::string::npos) << pdf.text;
  // With Theme::standard the bold heading must come out in the standard Helvetica-Bold font, with
  // WinAnsi encoding, and the read-back text must still match the accented originals.
  EXPECT_NE(pdf.fonts.find("Helvetica-Bold"), std::string::npos);
  EXPECT_NE(pdf.fonts.find("WinAnsi"), std::string::npos) << pdf.fonts;
}

TEST(PdfDocument, WrapsAtBlanksAndCutsWordsWiderThanTheLine) {
  Writer writer(Theme::standard());
  const TextStyle style{10, false, {}};
  auto para = text("uma frase que precisa quebrar em varias linhas", style);
  // height(writer, width) lays the element out at the given width. At 1000 pt the sentence fits
  // one line of 1.2 x 10 = 12 pt.
  const double oneLine = para->height(writer, 1000);
  EXPECT_NEAR(oneLine, 12, 1e-9);
  const double narrow = para->height(writer, 60);
  EXPECT_GT(narrow, 3 * oneLine);
  // The same sentence with a cap of two lines. At 60 pt the later lines are dropped; at 1000 pt
  // the cap changes nothing.
  auto twoLines = paragraph({{"uma frase que precisa quebrar em varias linhas", style}}, Align::Left, 0, 0, 2);
  EXPECT_NEAR(twoLines->height(writer, 60), 2 * oneLine, 1e-9) << "lines after the second dropped";
  EXPECT_NEAR(twoLines->height(writer, 1000), oneLine, 1e-9);
  // Every line fits: a word wider than the line is cut into pieces.
  auto word = text("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", style);
  const double wordWidth = writer.textWidth("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", style);
  // A line just over a quarter of the word's width holds ten of its forty letters, so the word is
  // cut into exactly four 12 pt lines.
  EXPECT_NEAR(word->height(writer, wordWidth / 4 + 1), 4 * oneLine, 1e-9);

  const std::string bytes = singlePage(Theme::standard(), rollPage(58), {para, word});
  auto pdf = readPdf(bytes);
  // Wrapped and cut lines come back from the reader separated by line breaks, blanks or form
  // feeds. These are stripped so the sentence and the word can be searched whole.
  std::string joined;
  for (char c : pdf.text)
    if (c != '\n' && c != ' ' && c != '\f') joined += c;
  EXPECT_NE(joined.find("umafrasequeprecisaquebraremvariaslinhas"), std::string::npos) << pdf.text;
  EXPECT_NE(joined.find("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), std::string::npos);
}

TEST(PdfDocument, TrueTypeThemeEmbedsAndBrokenFilesFallBackToStandardFonts) {
  const std::vector<ElementPtr> body{text("Preço único", {8, false, {}}), text("TOTAL", {8, true, {}})};
  // With both TrueType files loadable, both faces are embedded and no standard font is left.
  auto embedded = readPdf(singlePage(Theme{kLiberation, kLiberationBold}, rollPage(80), body));
  EXPECT_NE(embedded.fonts.find("TrueType"), std::string::npos) << embedded.fonts;
  EXPECT_NE(embedded.fonts.find("LiberationSans"), std::string::npos) << embedded.fonts;
  EXPECT_EQ(embedded.fonts.find("Helvetica"), std::string::npos) << embedded.fonts;
  EXPECT_NE(embedded.text.find("Preço único"), std::string::npos) << embedded.text;

  testkit::TempDir dir;
  // 2000 bytes that do not form a font file.
  testkit::writeFile(dir / "broken.ttf", std::string(2000, 'x'));
  // The first theme has an unreadable regular face and a good bold face; the second has both files
  // missing. In both cases no TrueType font appears at all, so one bad file drops embedding for
  // the whole document.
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
  // The helper returns the decoded contents of every symbol. They are sorted here because their
  // order is not part of the check.
  auto codes = printing_testing::barcodes(bytes);
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<std::string>{"7891234567895", qr}));
  // Drawn as vectors: no image in the document.
  EXPECT_EQ(bytes.find("/Subtype /Image"), std::string::npos);
}

// A 400 x 200 red picture is later placed in a 90 x 37 box.
TEST(PdfDocument, ImagesAreScaledIntoTheirBoxAndCentred) {
  QImage red(400, 200, QImage::Format_ARGB32);
  red.fill(QColor(255, 0, 0));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(red.save(&buffer, "PNG"));
  Writer writer(Theme::standard());
  auto picture = image(std::string(png.constData(), png.size()), 90, 37);
  // The scale is min(90 / 400, 37 / 200) = 0.185, giving 74 x 37, so the height equals the box
  // height.
  EXPECT_NEAR(picture->height(writer, 200), 37, 1e-9) << "74 x 37 inside 90 x 37";
  // Bytes that do not decode as an image give an element with no height, not an error.
  EXPECT_EQ(image("not an image", 90, 37)->height(writer, 200), 0);

  // A 200 x 100 pt page with no margins. After the 10 pt gap the picture spans y 10 to 47, and
  // centred it spans x (200 - 74) / 2 = 63 to 137. At 72 dpi a pixel is a point, so (100, 28)
  // falls inside it.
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

// The rendered page as an image (pdftoppm at `dpi`).
QImage rendered(const std::string& bytes, int dpi) {
  const std::string png = printing_testing::renderPage(bytes, dpi);
  QImage image = QImage::fromData(QByteArray(png.data(), static_cast<qsizetype>(png.size())));
  // EXPECT rather than ASSERT, because gtest's ASSERT_* macros can only be used in functions
  // returning void.
  EXPECT_FALSE(image.isNull());
  return image;
}

// A pixel counts as a bar when its HSL lightness is below 128 of 255.
bool dark(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)).lightness() < 128; }

TEST(PdfBarcode, Interleaved2of5IsTheDigitsAloneStretchedToTheExactBox) {
  // 44 digits; interleaved 2 of 5 encodes digits in pairs, so the count must be even.
  const std::string digits = "23797101600000150501234090000000012300123450";
  // 351 x 66 pt with its left edge 72 pt (1 in) from the page's: at 100 dpi the bars run
  // from pixel 100 to 100 + 487.5 and from 100 down 91.7 pixels.
  const PageFormat page{595.28, 300, 72, 0, 72, 595.28 - 72 - 351};
  const std::string bytes = singlePage(Theme::standard(), page, {interleaved2of5(digits, 351, 66)});
  // With the flag set, each decoded value carries a symbology prefix, here I2/5:.
  EXPECT_EQ(printing_testing::barcodes(bytes, true), std::vector<std::string>{"I2/5:" + digits});
  EXPECT_EQ(readPdf(bytes).text.find("2379"), std::string::npos) << "no digits under the bars";

  const QImage shot = rendered(bytes, 100);
  // Bounding box of all dark pixels. It starts inverted, so the first dark pixel sets all four
  // sides.
  int left = shot.width(), right = -1, top = shot.height(), bottom = -1;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (dark(shot, x, y)) left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                            bottom = std::max(bottom, y);
  // 72 pt at 100 dpi is 100 px. The right edge is 100 + 487.5, and the bottom is 100 + 91.7.
  EXPECT_NEAR(left, 100, 1);
  EXPECT_NEAR(right, 587, 1);
  EXPECT_NEAR(top, 100, 1);
  EXPECT_NEAR(bottom, 191, 1);

  // Empty input, an odd digit count, a letter and a blank are all refused as Argument errors.
  for (const std::string bad : {"", "123", "12a4", "12 34"}) {
    try {
      interleaved2of5(bad, 100, 20);
      ADD_FAILURE() << bad;
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Argument) << bad;
    }
  }
}

// A drawing of 100 x 50 user units: a red bar across the top, a blue triangle with a
// curved side (relative commands), a green group square holding a hole (even-odd) and a
// shape without fill.
const char* kDrawing = R"(<?xml version="1.0"?>
<!-- test -->
<svg xmlns="http://www.w3.org/2000/svg" viewBox="-10 0 100 50">
  <title>teste</title>
  <rect x="-10" y="0" width="100" height="10" fill="#f00"/>
  <path fill="#0000FF" d="M-10 20 l30 0 c0 10, -10 20, -30 20 z"/>
  <g fill="#00C000" fill-rule="evenodd">
    <path d="M40 15 H80 V45 H40 Z M55 25 L65 25 L65 35 L55 35 Z"/>
  </g>
  <rect x="80" y="40" width="10" height="10" fill="none"/>
</svg>)";

TEST(PdfSvg, ReadsTheSubsetAndDrawsItFittedIntoItsBox) {
  const SvgPicture picture = SvgPicture::parse(kDrawing);
  // The size comes from the viewBox; the drawing has no width or height attributes.
  EXPECT_EQ(picture.width(), 100);
  EXPECT_EQ(picture.height(), 50);
  // Of the four rect and path elements, the fill="none" rect is dropped; the title is skipped.
  ASSERT_EQ(picture.shapes().size(), 3u) << "the unfilled rect draws nothing";
  EXPECT_TRUE(picture.shapes()[2].evenOdd) << "fill-rule inherited from the group";

  Writer writer(Theme::standard());
  // 200 x 100 pt box: scaled twice, as tall as the drawing; a wide box keeps proportions.
  EXPECT_NEAR(svg(picture, 200, 100)->height(writer, 400), 100, 1e-9);
  EXPECT_NEAR(svg(picture, 400, 100)->height(writer, 400), 100, 1e-9);

  // Page 300 x 100 pt, no margins, the drawing (200 x 100) at the right: user x maps to
  // 100 + 2 (x + 10) pt, y to 2 y pt. At 72 dpi a pixel is a point.
  const PageFormat page{300, 100, 0, 0, 0, 0};
  // Right-aligned in 300 pt, the 200 pt drawing starts at x 100. The viewBox minX of -10 is
  // subtracted before scaling, hence 100 + 2 (x + 10).
  const QImage shot = rendered(singlePage(Theme::standard(), page, {svg(picture, 400, 100, Align::Right)}), 72);
  auto colour = [&](double ux, double uy) { return QColor(shot.pixel(int(100 + 2 * (ux + 10)), int(2 * uy))); };
  EXPECT_EQ(QColor(shot.pixel(50, 10)), QColor(Qt::white)) << "left of the drawing";
  EXPECT_EQ(colour(40, 5).red(), 255);  // top bar
  EXPECT_LT(colour(40, 5).green(), 10);
  EXPECT_GT(colour(0, 25).blue(), 240);  // inside the curved triangle
  EXPECT_LT(colour(0, 25).red(), 10);
  EXPECT_EQ(colour(18, 38).blue(), 255) << "outside the curve, below the chord";
  EXPECT_GT(colour(45, 20).green(), 180);  // the square
  EXPECT_LT(colour(45, 20).red(), 10);
  // (60, 30) lies inside the inner square of the even-odd path, so it stays unpainted.
  EXPECT_EQ(colour(60, 30), QColor(Qt::white)) << "the hole";
  EXPECT_EQ(colour(85, 45), QColor(Qt::white)) << "fill none";
}

TEST(PdfSvg, MarkupOutsideTheSubsetIsRefusedWithTheReadersError) {
  const std::string head = R"x(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)x";
  struct Case {
    std::string markup, message;
  } cases[] = {
      {"<svg><rect", "XML inválido: "},
      {"not svg at all", "XML inválido: "},
      {R"x(<html viewBox="0 0 1 1"/>)x", "SVG inválido: o elemento raiz não é <svg>."},
      {head + R"x(<circle r="3"/></svg>)x", "SVG inválido: elemento <circle> não suportado."},
      {head + R"x(<g transform="scale(2)"/></svg>)x", "SVG inválido: atributo transform não suportado."},
      {head + R"x(<path d="M1 1 Q 2 2 3 3"/></svg>)x", "SVG inválido: caminho (d) ilegível na posição 6."},
      {head + R"x(<path d="L1 1"/></svg>)x", "SVG inválido: caminho (d) ilegível na posição 5."},
      {head + R"x(<path d="M1 1 L2"/></svg>)x", "SVG inválido: caminho (d) ilegível na posição 8."},
      {head + R"x(<rect width="0" height="1"/></svg>)x", "SVG inválido: width \"0\" inválido."},
      {head + R"x(<rect width="1" height="1" fill="url(#g)"/></svg>)x", "SVG inválido: cor \"url(#g)\" não suportada."},
      {R"x(<svg width="10"/>)x", "SVG inválido: <svg> sem height."},
      {R"x(<svg viewBox="0 0 10"/>)x", "SVG inválido: viewBox \"0 0 10\" inválido."},
      {"<svg viewBox='0 0 1 1'>" + std::string(1 << 20, ' ') + "</svg>", "SVG inválido: arquivo maior que 1 MiB."},
  };
  // Messages are compared by prefix, since XML faults carry the reader's own text after the
  // prefix. Path positions are one-based. In "M1 1 Q 2 2 3 3" the Q is the sixth character. "L1 1"
  // fails at 5 because a path must start with M and this is checked once the first segment has
  // been read. "M1 1 L2" fails at 8, past the end, where the missing y was looked for.
  for (const auto& c : cases) {
    try {
      SvgPicture::parse(c.markup);
      ADD_FAILURE() << c.markup;
    } catch (const AppError& e) {
      // Every markup fault is an Input error; an unreadable file is a State error.
      EXPECT_EQ(e.kind(), AppError::Kind::Input) << c.markup;
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << e.what();
    }
  }

  testkit::TempDir dir;
  // The inner catch inspects the error, then rethrows it so EXPECT_THROW still sees an AppError
  // leave the block.
  EXPECT_THROW(
      {
        try {
          SvgPicture::readFile(dir / "missing.svg");
        } catch (const AppError& e) {
          EXPECT_EQ(e.kind(), AppError::Kind::State);
          EXPECT_EQ(e.message(), "Não foi possível ler o arquivo " + (dir / "missing.svg").string() + ".");
          throw;
        }
      },
      AppError);
  testkit::writeFile(dir / "logo.svg", kDrawing);
  // The same drawing read from disk gives the same three shapes as parsing it directly.
  EXPECT_EQ(SvgPicture::readFile(dir / "logo.svg").shapes().size(), 3u);
}

TEST(PdfFlow, TablesBreakBetweenRowsRepeatTheHeadingAndPagesKnowTheirCount) {
  std::vector<std::vector<std::string>> rows;
  // 120 rows do not fit one A4 page, so the table has to break.
  for (int i = 1; i <= 120; ++i) rows.push_back({"PA", "Produto " + std::to_string(i), "UN", "1.0"});
  auto items = table({35, 0, 56, 38}, {"Tipo", "Item", "Un.", "Qtd."}, rows);
  const PageFormat a4{595.28, 841.89, 19, 24, 20, 20};
  // The header and footer callbacks receive the page number and the page count. The footer prints
  // both, so the total must be known when any footer is drawn.
  auto header = [](int, int) { return std::vector<ElementPtr>{text("Pedido de Venda", {11, true, {}}), gap(7)}; };
  auto footer = [](int page, int count) {
    return std::vector<ElementPtr>{text("Página " + std::to_string(page) + " de " + std::to_string(count),
                                        {7, false, Color::gray(0x757575)}, Align::Right)};
  };
  const std::string bytes = flow(Theme::standard(), a4, {text("Início", {8, false, {}}), items}, header, footer);
  auto pdf = readPdf(bytes);
  ASSERT_GE(pdf.pages, 3);
  // The header text and the table's heading row each appear exactly once per page.
  EXPECT_EQ(printing_testing::count(pdf.text, "Pedido de Venda"), pdf.pages);
  EXPECT_EQ(printing_testing::count(pdf.text, "Qtd."), pdf.pages) << "the heading row on every page";
  const std::string last = "Página " + std::to_string(pdf.pages) + " de " + std::to_string(pdf.pages);
  EXPECT_NE(pdf.text.find("Página 1 de " + std::to_string(pdf.pages)), std::string::npos);
  EXPECT_NE(pdf.text.find(last), std::string::npos);
  // The trailing newline stops "Produto 1" from matching inside "Produto 12" or "Produto 120".
  for (int i : {1, 60, 120}) EXPECT_NE(pdf.text.find("Produto " + std::to_string(i) + "\n"), std::string::npos) << i;
  // Every page keeps the given A4 size, unlike the content-height roll pages.
  for (const auto& size : printing_testing::pageSizes(bytes)) EXPECT_EQ(size, "595.28 x 841.89");
}

}  // namespace
}  // namespace velmora
