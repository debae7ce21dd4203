// Shelf label PDFs read back as a person would: pages and sizes (pdfinfo), texts
// (pdftotext), fonts (pdffonts), barcodes (pdftoppm at 300 dpi and zbarimg), and the
// measured ink of the barcode.
#include "app/registers/pdv_etiquetas_pdf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/printing/printing_testing.h"
#include "app/store/backup_testing.h"
#include "testkit/app_error_testing.h"
#include "testkit/testkit.h"

namespace velmora {
namespace {

namespace pt = printing_testing;

// Formats are looked up by label, so a label not listed fails through byLabel's argument error.
const EtiquetaFormato& format(const std::string& label) { return EtiquetaFormato::byLabel(label); }
const EtiquetaFormato& k50x30() { return format("50 x 30 mm (termica)"); }
const EtiquetaFormato& k40x30() { return format("40 x 30 mm (termica)"); }
const EtiquetaFormato& kA4() { return format("A4 - 24 etiquetas (3 colunas)"); }

// By default one copy at 1250 cents.
EtiquetaItem item(std::string name, std::string sku, std::string barcode, int64_t cents = 1250, int64_t qty = 1) {
  return {std::move(name), std::move(sku), std::move(barcode), cents, qty};
}

// Runs pdftotext on one page; with `bbox` the output is the word-box HTML that words() parses.
std::string textOfPage(const std::string& bytes, int page, bool bbox = false) {
  testkit::TempDir dir;
  testkit::writeFile(dir / "d.pdf", bytes);
  std::vector<std::string> args{"-enc", "UTF-8", "-f", std::to_string(page), "-l", std::to_string(page)};
  if (bbox) args.push_back("-bbox");
  args.push_back((dir / "d.pdf").string());
  args.push_back("-");
  return pt::runTool("pdftotext", args);
}

struct Word {
  std::string text;
  double xMin, yMin, xMax, yMax;
};
std::vector<Word> words(const std::string& bytes, int page) {
  std::vector<Word> out;
  const std::string html = textOfPage(bytes, page, true);
  // One match per word element: groups 1 to 4 are its box, group 5 its text.
  std::regex word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it)
    out.push_back({(*it)[5], pt::toolNumber((*it)[1]), pt::toolNumber((*it)[2]), pt::toolNumber((*it)[3]),
                   pt::toolNumber((*it)[4])});
  return out;
}
// After recording a failure it returns a shared empty Word, so a missing word fails the test
// without breaking the caller.
const Word& wordOf(const std::vector<Word>& all, const std::string& text) {
  for (const auto& w : all)
    if (w.text == text) return w;
  ADD_FAILURE() << "no word " << text;
  static Word none{};
  return none;
}

// The box of the dark pixels of page 1 rendered at 300 dpi in grey, in points.
struct Ink {
  // Starts inverted, so the first dark row found sets every side through min and max.
  double left = 1e9, top = 1e9, right = -1, bottom = -1;
};
Ink barcodeInk(const std::string& bytes) {
  testkit::TempDir dir;
  testkit::writeFile(dir / "d.pdf", bytes);
  // Grey at 300 dpi with antialiasing off, so bar pixels are fully dark and the threshold of 100
  // separates them.
  pt::runTool("pdftoppm", {"-r", "300", "-gray", "-aa", "no", "-aaVector", "no", "-f", "1", "-l", "1",
                           (dir / "d.pdf").string(), (dir / "p").string()});
  std::string file;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().extension() == ".pgm") file = e.path().string();
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  // Skips the single whitespace byte between the header and the pixel data.
  in.get();
  std::string pixels(static_cast<size_t>(w) * h, '\0');
  in.read(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  // The bars are the only rows whose dark pixels stretch over three quarters of the width.
  Ink ink;
  // One pixel at 300 dpi is 72/300 = 0.24 point.
  const double px = 72.0 / 300;
  for (int y = 0; y < h; ++y) {
    int dark = 0, first = -1, last = -1;
    for (int x = 0; x < w; ++x)
      if (static_cast<unsigned char>(pixels[static_cast<size_t>(y) * w + x]) < 100) {
        ++dark;
        if (first < 0) first = x;
        last = x;
      }
    // A row counts only if its dark span covers three quarters of the width: about 472 pixels for
    // a 40 mm label, so at least 354.
    if (dark == 0 || (last - first) * 4 < w * 3) continue;
    ink.top = std::min(ink.top, y * px), ink.bottom = std::max(ink.bottom, (y + 1) * px);
    ink.left = std::min(ink.left, first * px), ink.right = std::max(ink.right, (last + 1) * px);
  }
  return ink;
}

// The barcode wins over the sku; an empty or 36-character barcode falls back to the sku, while 35
// characters are kept. Accents are dropped ("CAFÉ-01" gives "CAF-01"). " ÇÃ " cleans to blanks, so
// the sku "  ab\tc " loses its tab and trims to "abc". Control bytes alone leave "X".
TEST(EtiquetasCodes, GtinElseSkuInPrintableAscii) {
  struct Case {
    std::string sku, barcode, code;
  } cases[] = {
      {"SKU-1", "7891000315507", "7891000315507"},
      {"SKU-1", "", "SKU-1"},
      {"SKU-1", std::string(36, '7'), "SKU-1"},
      {"SKU-1", std::string(35, '7'), std::string(35, '7')},
      {"CAFÉ-01", "", "CAF-01"},
      {"  ab\tc ", " ÇÃ ", "abc"},
      {"X", "\x01\x7f", "X"},
  };
  for (const auto& c : cases) EXPECT_EQ(PdvEtiquetasPdf::codigoBarras(item("P", c.sku, c.barcode)), c.code) << c.sku;
  // Neither source works: the sku cleans to nothing and the barcode is 36 characters.
  EXPECT_EQ(testkit::failure([] { PdvEtiquetasPdf::codigoBarras(item("Água", "ÁÉ", std::string(36, '1'))); }),
            "Produto Água: sem GTIN ou codigo interno imprimivel.");
  // No thousands separator: 123456 cents gives "R$ 1234,56"; 5 cents keeps two decimals.
  EXPECT_EQ(PdvEtiquetasPdf::priceText(123456), "R$ 1234,56");
  EXPECT_EQ(PdvEtiquetasPdf::priceText(0), "R$ 0,00");
  EXPECT_EQ(PdvEtiquetasPdf::priceText(5), "R$ 0,05");
}

// An empty list comes first; a zero or negative quantity is refused even beside a valid one; 500 +
// 1 is over the limit; the code is checked only after quantities pass, so the last case reports
// the quantity.
TEST(EtiquetasPdf, RefusalsComeInOrderAndBuildNothing) {
  const std::string batch = "O lote deve conter de 1 a 500 etiquetas.";
  struct Case {
    std::vector<EtiquetaItem> items;
    std::string error;
  } cases[] = {
      {{}, "Selecione pelo menos um produto."},
      {{item("A", "A", "", 1, 3), item("B", "B", "", 1, 0)}, batch},
      {{item("A", "A", "", 1, -1), item("B", "B", "", 1, 5)}, batch},
      {{item("A", "A", "", 1, 500), item("B", "B", "", 1, 1)}, batch},
      {{item("A", "A", "", 1, 2), item("Sem código", "", "ÇÇ", 1, 1)},
       "Produto Sem código: sem GTIN ou codigo interno imprimivel."},
      {{item("Sem código", "", "", 1, 0)}, batch},
  };
  for (const auto& c : cases) EXPECT_EQ(testkit::failure([&] { PdvEtiquetasPdf::gerar(c.items, k50x30()); }), c.error);
}

TEST(EtiquetasPdf, LabelPrinterPagesAreTheLabelAndCopiesFollowEachOther) {
  // Two copies of Café and one of Leite make three 50 x 30 mm pages, each 141.73 x 85.04 points,
  // the copies identical and adjacent.
  const std::string bytes =
      PdvEtiquetasPdf::gerar({item("Café", "C1", "7891000315507", 990, 2), item("Leite", "L1", "", 0, 1)}, k50x30());
  EXPECT_EQ(pt::pageSizes(bytes), (std::vector<std::string>{"141.73 x 85.04", "141.73 x 85.04", "141.73 x 85.04"}));
  EXPECT_NE(textOfPage(bytes, 1).find("Café"), std::string::npos);
  EXPECT_EQ(textOfPage(bytes, 1), textOfPage(bytes, 2));
  EXPECT_NE(textOfPage(bytes, 2).find("R$ 9,90"), std::string::npos);
  const std::string third = textOfPage(bytes, 3);
  EXPECT_NE(third.find("Leite"), std::string::npos);
  EXPECT_NE(third.find("R$ 0,00"), std::string::npos);
  EXPECT_EQ(pt::barcodes(bytes), std::vector<std::string>{"7891000315507"});
  // A 500-label batch is allowed, on 100 x 50 too.
  EXPECT_EQ(pt::readPdf(PdvEtiquetasPdf::gerar({item("X", "X1", "", 1, 500)}, format("100 x 50 mm (termica)"))).pages,
            500);
}

TEST(EtiquetasPdf, CodesFallBackToTheSkuInBarsAndText) {
  struct Case {
    std::string sku, barcode, decoded;
  } cases[] = {{"SKU-9", "", "SKU-9"}, {"SKU-9", std::string(36, '4'), "SKU-9"}, {"CAFÉ-01", "", "CAF-01"}};
  for (const auto& c : cases) {
    // Alone on an A4 sheet the bars get the quiet zone a reader wants around a short code.
    const std::string bytes = PdvEtiquetasPdf::gerar({item("Produto", c.sku, c.barcode)}, kA4());
    const std::string text = pt::readPdf(bytes).text;
    EXPECT_NE(text.find("\n" + c.decoded + "\n"), std::string::npos) << text;
  }
}

TEST(EtiquetasPdf, NameIsCutAfterTwoLinesAndEmptyNameHasItsText) {
  // A name far wider than two 50 mm lines keeps its first word and loses its last.
  const std::string longName = "Biscoito recheado sabor chocolate com morango pacote economico familia grande";
  const std::string text = textOfPage(PdvEtiquetasPdf::gerar({item(longName, "B1", "")}, k50x30()), 1);
  EXPECT_NE(text.find("Biscoito"), std::string::npos);
  EXPECT_EQ(text.find("grande"), std::string::npos) << text;
  const auto all = words(PdvEtiquetasPdf::gerar({item(longName, "B1", "")}, k50x30()), 1);
  // Lines are counted by distinct word tops above the price's "R$".
  std::set<double> lines;
  for (const auto& w : all)
    if (w.yMax < wordOf(all, "R$").yMin) lines.insert(w.yMin);
  EXPECT_EQ(lines.size(), 2u);
  // A name of blanks only trims to empty and gets the placeholder text.
  EXPECT_NE(textOfPage(PdvEtiquetasPdf::gerar({item("   ", "B1", "")}, k50x30()), 1).find("Produto sem descricao"),
            std::string::npos);
}

// 40 mm is under 50, so the small styles apply: text heights scale by 7/9, 12/15 and 6/8 against
// 50 x 30.
TEST(EtiquetasPdf, SmallFormatHasSmallerTextsAndBarcode) {
  const auto small = PdvEtiquetasPdf::gerar({item("Arroz", "A1", "7891000315507", 1599)}, k40x30());
  const auto regular = PdvEtiquetasPdf::gerar({item("Arroz", "A1", "7891000315507", 1599)}, k50x30());
  auto height = [](const std::string& bytes, const std::string& text) {
    const auto w = wordOf(words(bytes, 1), text);
    return w.yMax - w.yMin;
  };
  EXPECT_NEAR(height(small, "Arroz") / height(regular, "Arroz"), 7.0 / 9.0, 0.01);
  EXPECT_NEAR(height(small, "15,99") / height(regular, "15,99"), 12.0 / 15.0, 0.01);
  // The GTIN is usable, so the sku "A1" is not printed.
  EXPECT_EQ(textOfPage(small, 1).find("A1"), std::string::npos) << "the GTIN is printed, not the sku";
  EXPECT_NEAR(height(small, "7891000315507") / height(regular, "7891000315507"), 6.0 / 8.0, 0.01);

  const double px = 72.0 / 300;
  const Ink s = barcodeInk(small), r = barcodeInk(regular);
  // Bars are 7 mm or 10 mm tall and span the label width less 10 or 18 points: 40 mm is 113.39 pt,
  // so 103.39 pt wide; two pixels of tolerance.
  EXPECT_NEAR(s.bottom - s.top, 7 * 72 / 25.4, 2 * px);
  EXPECT_NEAR(r.bottom - r.top, 10 * 72 / 25.4, 2 * px);
  EXPECT_NEAR(s.right - s.left, 40 * 72 / 25.4 - 10, 2 * px);
  EXPECT_NEAR(r.right - r.left, 50 * 72 / 25.4 - 18, 2 * px);
  // The bars' centre sits at half the label width, 56.69 pt on 40 mm.
  EXPECT_NEAR((s.left + s.right) / 2, 40 * 72 / 25.4 / 2, 2 * px) << "centred";
}

// With WINDIR pointing to an empty folder, the standard Helvetica fonts are used and not embedded.
// With arial.ttf and arialbd.ttf in its Fonts folder, two TrueType fonts are embedded, only two
// lines although 30 labels use them.
TEST(EtiquetasPdf, FontsComeFromWindirElseStandardOnesAndAreEmbeddedOnce) {
  const std::filesystem::path liberation = "/usr/share/fonts/truetype/liberation2";
  testkit::TempDir windows, empty;
  std::filesystem::create_directories(windows / "Fonts");
  std::filesystem::copy_file(liberation / "LiberationSans-Regular.ttf", windows / "Fonts" / "arial.ttf");
  std::filesystem::copy_file(liberation / "LiberationSans-Bold.ttf", windows / "Fonts" / "arialbd.ttf");
  const std::vector<EtiquetaItem> items{item("Água", "A1", "", 100, 30)};
  auto fontLines = [](const std::string& fonts) {
    std::vector<std::string> lines;
    std::istringstream in(fonts);
    std::string line;
    int n = 0;
    // The first two lines of pdffonts output are its header.
    while (std::getline(in, line))
      if (++n > 2 && !line.empty()) lines.push_back(line);
    return lines;
  };
  {
    testkit::EnvGuard windir("WINDIR", empty.path().string());
    const auto fonts = fontLines(pt::readPdf(PdvEtiquetasPdf::gerar(items, kA4())).fonts);
    ASSERT_EQ(fonts.size(), 2u);
    EXPECT_TRUE(std::regex_search(fonts[0] + fonts[1], std::regex("Helvetica-Bold +Type 1 .* no ")));
    EXPECT_TRUE(std::regex_search(fonts[0] + fonts[1], std::regex("Helvetica +Type 1 .* no ")));
  }
  testkit::EnvGuard windir("WINDIR", windows.path().string());
  const auto check = pt::readPdf(PdvEtiquetasPdf::gerar(items, kA4()));
  const auto fonts = fontLines(check.fonts);
  ASSERT_EQ(fonts.size(), 2u) << check.fonts;
  for (const auto& line : fonts) EXPECT_TRUE(std::regex_search(line, std::regex("TrueType .* yes ")));
  EXPECT_NE(check.text.find("Água"), std::string::npos);
}

// Runs the command-line tool end to end: setup, login, two products created, then action=labels
// writing to a file.
TEST(EtiquetasPdfPdvctl, LabelsOfStoredProductsOnTheRollAndOnA4) {
  testkit::TempDir appData;
  auto pdvctl = [&](std::vector<std::string> args) { return backup_testing::pdvctl(appData.path(), std::move(args)); };
  ASSERT_EQ(pdvctl({"setup", "admin_name=Ana", std::string("cnpj=") + store_testing::kWindowCnpj, "company=Loja",
                    "login=ana", "password=secret1", "uf=SP"})["ok"],
            true);
  const std::string admin = pdvctl({"login", "login=ana", "password=secret1"})["operator"]["id"];
  auto create = [&](const std::string& sku, const std::string& name, const std::string& barcode) {
    auto answer = pdvctl({"products", "action=create", "actor=" + admin, "sku=" + sku, "name=" + name,
                          "price_cents=1250", "barcode=" + barcode});
    ASSERT_EQ(answer["ok"], true) << answer;
  };
  create("CAFÉ-01", "Café torrado", "");
  create("AR-1", "Arroz", "7891000315507");
  std::map<std::string, std::string> ids;
  const Json listed = pdvctl({"products"});
  for (const auto& row : listed["products"]) ids[row["sku"]] = row["id"];

  const auto out = appData / "labels.pdf";
  // Items are given as id:quantity, separated by commas.
  auto roll = pdvctl({"products", "action=labels", "items=" + ids["AR-1"] + ":3", "format=50 x 30 mm (termica)",
                      "out=" + out.string()});
  ASSERT_EQ(roll["ok"], true) << roll;
  const std::string rollBytes = testkit::readFile(out);
  EXPECT_EQ(pt::pageSizes(rollBytes), std::vector<std::string>(3, "141.73 x 85.04"));
  EXPECT_EQ(pt::barcodes(rollBytes), std::vector<std::string>{"7891000315507"});

  // 24 Arroz labels fill the first sheet exactly, so the coffee starts the second.
  auto sheet = pdvctl({"products", "action=labels", "items=" + ids["AR-1"] + ":24," + ids["CAFÉ-01"] + ":1",
                       "format=A4 - 24 etiquetas (3 colunas)", "out=" + out.string()});
  ASSERT_EQ(sheet["ok"], true) << sheet;
  const std::string a4 = testkit::readFile(out);
  EXPECT_EQ(pt::pageSizes(a4), std::vector<std::string>(2, "595.28 x 841.89"));
  // List order (by name): Arroz first, the coffee alone on the second sheet, in its first
  // cell (centred 201 mm row, 4 mm from the top).
  const auto second = words(a4, 2);
  ASSERT_FALSE(second.empty());
  // 201 mm is 569.76 pt, so the first column starts at (595.28 - 569.76) / 2 = 12.76 pt; the first
  // cell ends 4 + 35 = 39 mm from the top.
  const double mm = 72 / 25.4, left = (595.2756 - 201 * mm) / 2;
  for (const auto& w : second) {
    EXPECT_GE(w.xMin, left) << w.text;
    EXPECT_LE(w.xMax, left + 67 * mm) << w.text;
    EXPECT_GE(w.yMin, 4 * mm) << w.text;
    EXPECT_LE(w.yMax, 39 * mm) << w.text;
  }
  EXPECT_NE(wordOf(second, "CAF-01").text, "");
  EXPECT_EQ(pt::count(textOfPage(a4, 1), "Arroz"), 24);

  // 501 labels are refused, and the file written by the A4 run stays unchanged.
  auto refused = pdvctl({"products", "action=labels", "items=" + ids["AR-1"] + ":501", "out=" + out.string()});
  EXPECT_EQ(refused["error"], "O lote deve conter de 1 a 500 etiquetas.");
  EXPECT_EQ(testkit::readFile(out), a4) << "a refused batch writes no file";
}

}  // namespace
}  // namespace velmora
