/*
 * Tests of PdvQuoteThermalPdf in two groups: the roll page rules (fitting the roll into a printer
 * page, reading the MediaBox back, the size asked of the print dialog, the paper preference, page
 * counting), and the generated layout. The layout tests read the generated PDF through readPdf's
 * extracted text, fonts and size, and through the barcodes it holds. Doc holds a default one-item
 * quote on 80 mm paper; each test changes its fields before calling bytes() or text(). has()
 * compares text with line breaks and runs of blanks flattened.
 */
#include "app/printing/pdv_quote_thermal_pdf.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <charconv>
#include <cmath>

#include "app/printing/printing_testing.h"
#include "contract/base64.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using pdf::mm;
using pdf::PageFormat;
using Thermal = PdvQuoteThermalPdf;
using printing_testing::readPdf;

// Failures are compared as exact strings, so any change to a message in the generator must be made
// here too.
const char* kNoRoll = "Selecione uma impressora térmica com papel de 58 ou 80 mm no sistema.";
const char* kTooSmall = "Área imprimível insuficiente. Confira o papel configurado.";
const char* kTooLong = "Orçamento longo demais para o formato térmico do sistema. Utilize o formato A4.";

// Arguments are in mm and each is converted with mm() before comparing to the PageFormat field in
// points, field by field to 1e-9.
void expectFormat(const PageFormat& f, double w, double h, double top, double bottom, double left, double right) {
  EXPECT_NEAR(f.width, mm(w), 1e-9);
  EXPECT_NEAR(f.height, mm(h), 1e-9);
  EXPECT_NEAR(f.top, mm(top), 1e-9);
  EXPECT_NEAR(f.bottom, mm(bottom), 1e-9);
  EXPECT_NEAR(f.left, mm(left), 1e-9);
  EXPECT_NEAR(f.right, mm(right), 1e-9);
}

// Aggregate order is width, height, top, bottom, left, right, all converted from mm; margins
// default to 0.
PageFormat printerMm(double w, double h, double top = 0, double bottom = 0, double left = 0, double right = 0) {
  return {mm(w), mm(h), mm(top), mm(bottom), mm(left), mm(right)};
}

TEST(RollPage, FitPaperWithoutAndWithAPrinter) {
  // Without a printer the margins are 3 mm except the right, which is 8 mm on 58 mm paper and 12
  // mm on 80 mm paper.
  expectFormat(Thermal::fitPaper(58, std::nullopt, 150), 58, 150, 3, 3, 3, 8);
  expectFormat(Thermal::fitPaper(80, std::nullopt, 150), 80, 150, 3, 3, 3, 12);
  // A 72 mm printer page narrows the 80 mm roll to 72 mm; a printer right margin of 1 mm keeps 12,
  // one of 14 mm is expected to give 16.
  expectFormat(Thermal::fitPaper(80, printerMm(72, 297, 0, 0, 0, 1), 150), 72, 150, 3, 3, 3, 12);
  expectFormat(Thermal::fitPaper(80, printerMm(72, 297, 0, 0, 0, 14), 150), 72, 150, 3, 3, 3, 16);
  // The printer's top 5 and left 6 replace the 3 mm defaults; the expected bottom is 6 although
  // the printer gives 4.
  expectFormat(Thermal::fitPaper(80, printerMm(80, 297, 5, 4, 6, 0), 150), 80, 150, 5, 6, 6, 12);
  // 58 mm paper on the smallest roll page passes: 40 - 3 - 8 leaves 29 mm of printable width.
  expectFormat(Thermal::fitPaper(58, printerMm(40, 45), 150), 40, 150, 3, 3, 3, 8);  // 29 mm printable

  // Each row gives the paper, printer page and content height that must fail, and the expected
  // message.
  struct Refused {
    int paper;
    std::optional<PageFormat> printer;
    double height;
    std::string message;
  } refused[] = {
      {80, printerMm(210, 297), 150, kNoRoll},
      {80, printerMm(39.9, 297), 150, kNoRoll},
      {80, printerMm(100.1, 297), 150, kNoRoll},
      {80, printerMm(80, 44.9), 150, kNoRoll},
      {80, PageFormat{NAN, mm(297), 0, 0, 0, 0}, 150, kNoRoll},
      {80, PageFormat{mm(80), INFINITY, 0, 0, 0, 0}, 150, kNoRoll},
      {80, printerMm(40, 45), 150, kTooSmall},  // 40 - 3 - 12 = 25 mm
      {58, std::nullopt, 30, kTooSmall},        // 30 - 3 - 3 = 24 mm high
  };
  // testkit::failure runs the call and returns the thrown message.
  for (const auto& r : refused)
    EXPECT_EQ(testkit::failure([&] { Thermal::fitPaper(r.paper, r.printer, r.height); }), r.message) << r.paper;
  // 100 mm wide and 45 mm tall sit exactly on the roll limits, and 31 mm of content leaves 31 - 3
  // - 3 = 25 mm of height, one more than the refused 24; "(ok)" is what failure returns when
  // nothing throws.
  EXPECT_EQ(testkit::failure([] { Thermal::fitPaper(80, printerMm(100, 45), 31); }), "(ok)") << "bounds inclusive";
}

// Only a fragment holding a page object and the given box, enough for the byte scanners under
// test; it is not a complete PDF.
std::string boxed(const std::string& box) { return "%PDF-1.3\n1 0 obj << /Type /Page " + box + " >> endobj"; }

// A PDF number as a PDF writer puts it: point decimal, whatever the C library's locale.
std::string pdfNumber(double value) {
  char buffer[64];
  // std::to_chars ignores the C locale, so the number always uses a point; fixed format with six
  // decimals.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  // On a conversion error the number is empty, which leaves a box the reader refuses.
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

TEST(RollPage, SizeReadBackAndSizeAskedOfTheDialog) {
  // Builds a page of the given mm size and returns what would be asked of the print dialog.
  auto asked = [](double wMm, double hMm) {
    return Thermal::requestedPrintFormat(
        boxed("/MediaBox [ 0 0 " + pdfNumber(mm(wMm)) + " " + pdfNumber(mm(hMm)) + " ]"));
  };
  // The expected heights 108 and 540 are 8 percent above 100 and 500 mm.
  EXPECT_NEAR(pdf::toMm(asked(80, 100).height), 108, 1e-4);
  EXPECT_NEAR(pdf::toMm(asked(80, 500).height), 540, 1e-4);
  // 3200 mm plus the feed would pass the cap, so the request stops at exactly 3276 mm.
  EXPECT_NEAR(pdf::toMm(asked(58, 3200).height), 3276, 1e-9);
  // A4 is wider than 100 mm, so it is asked for as it is.
  EXPECT_NEAR(pdf::toMm(asked(210, 297).height), 297, 1e-4) << "A4 asked for unchanged";
  EXPECT_NEAR(pdf::toMm(asked(210, 297).width), 210, 1e-4);

  // The reader accepts no blank after /MediaBox, "0.0" and "0.00" as zero and a newline between
  // numbers; only the first box is read, and the width in points is kept exactly.
  const PageFormat f = Thermal::printFormat(boxed("/MediaBox[0.0 0.00\n164.41 500]") + "/MediaBox [0 0 1 1]");
  EXPECT_EQ(f.width, 164.41);
  EXPECT_EQ(f.height, 500);
  EXPECT_EQ(f.left + f.right + f.top + f.bottom, 0);
  // The first box has origin 0 1, so it does not match and the second box supplies the width.
  EXPECT_EQ(Thermal::printFormat(boxed("/MediaBox [0 1 2 3] /MediaBox [0 0 20 30]")).width, 20)
      << "the first box of the pattern";

  // No box, or a negative width that does not match, cannot be checked; a zero width or height is
  // invalid dimensions; a malformed number is quoted in its message.
  const std::pair<std::string, std::string> refused[] = {
      {"%PDF-1.4 nothing here", "Não foi possível conferir o tamanho do PDF."},
      {boxed("/MediaBox [0 0 -5 100]"), "Não foi possível conferir o tamanho do PDF."},
      {boxed("/MediaBox [0 0 0 100]"), "Dimensões do orçamento inválidas."},
      {boxed("/MediaBox [0 0 100 0.000]"), "Dimensões do orçamento inválidas."},
      {boxed("/MediaBox [0 0 1.2.3 100]"), "Número inválido no tamanho do PDF: 1.2.3"},
  };
  for (const auto& [bytes, message] : refused)
    EXPECT_EQ(testkit::failure([&] { Thermal::requestedPrintFormat(bytes); }), message) << bytes;
}

TEST(RollPage, QuotePaperAndPageCount) {
  // Only the exact strings "58" and "80" select a roll; a missing key, "a4" and "80 " with a
  // trailing blank all give 0, the A4 choice.
  const std::pair<Json, int> cases[] = {{Json::object(), 0},
                                        {Json{{"company_quote_paper_format", "a4"}}, 0},
                                        {Json{{"company_quote_paper_format", "58"}}, 58},
                                        {Json{{"company_quote_paper_format", "80"}}, 80},
                                        {Json{{"company_quote_paper_format", "80 "}}, 0}};
  for (const auto& [prefs, paper] : cases) EXPECT_EQ(Thermal::selectedPaper(prefs), paper) << prefs.dump();
  // "/Type /Page" is counted with a blank, no blank or a newline before /Page, while /Pages and
  // /PageLabel are not counted, giving 2.
  EXPECT_EQ(Thermal::pageCount("/Type /Pages /Kids [] /Type/Page /Type\n/Page>> /Type /PageLabel"), 2);
}

// ---- the layout

Json item(const std::string& name, Json quantity, int64_t unit, int64_t total, Json extra = Json::object()) {
  // Each item has the same sku; entries of `extra` are added or overwrite the defaults.
  Json i = {{"sku", "P1"}, {"name", name}, {"quantity", quantity}, {"unit_cents", unit}, {"total_cents", total}};
  for (auto& [k, v] : extra.items()) i[k] = v;
  return i;
}

// The default quote: one item whose gross equals its total, a record in status "aberto", no client
// and no printer page.
struct Doc {
  Json company = {{"name", "Loja Exemplo"}, {"cnpj", "11222333000181"}, {"uf", "SP"}};
  Json details = {
      {"items", Json::array({item("Café torrado", 2.0, 1500, 3000)})}, {"gross_cents", 3000}, {"total_cents", 3000}};
  Json issuer = {
      {"ie", "123456"}, {"address_street", "Rua das Flores"}, {"address_number", "12"}, {"municipality", "Campinas"}};
  int paper = 80;
  Json preferences = Json::object();
  std::optional<PageFormat> printer;
  Json record = {{"number", 42}, {"status", "aberto"}, {"created_at", "2024-03-05T12:00:00"}};
  Json client = Json::object();
  bool receipt = false;

  std::string bytes() const {
    return Thermal::generate(company, details, issuer, paper, preferences, printer, record, client, receipt);
  }
  // Text as extracted from the generated bytes.
  std::string text() const { return readPdf(bytes()).text; }
};

// Whether the text holds `piece`, line breaks read as blanks and runs of blanks as one
// (pdftotext's reading of a wrapped line or of two blanks).
bool has(const std::string& text, const std::string& piece) {
  // Both sides are flattened, so a piece written with two blanks, as "P1  Café torrado", still
  // matches.
  auto flat = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      // Form feeds separate pages in the extracted text and are read as blanks like line breaks.
      const char d = (c == '\n' || c == '\f') ? ' ' : c;
      if (d == ' ' && !out.empty() && out.back() == ' ') continue;
      out += d;
    }
    return out;
  };
  return flat(text).find(flat(piece)) != std::string::npos;
}

TEST(RollLayout, QuoteHeaderItemsAndTotals) {
  Doc doc;
  // The string entry is not an object and must be skipped without failing; the discount given as
  // the string "30" must still print as R$ 0,30.
  doc.details["items"] =
      Json::array({item("Café torrado", 2.0, 1500, 3000), item("Açúcar", 1.5, 400, 600),
                   item("Sal", 0.25, 200, 50, {{"discount_cents", "30"}}), item("Copo", 100, 10, 1000), "not an item"});
  // The notes are expected trimmed after "OBS:".
  doc.details["notes"] = "  entregar de manhã ";
  doc.details["valid_until"] = "2024-03-20";
  doc.details["seller_name"] = "Bia";
  // Gross 4650 differs from total 4620, so the Subtotal line is expected.
  doc.details["gross_cents"] = 4650;
  doc.details["discount_cents"] = 0;
  // An increase of "0" must print no Acréscimo line.
  doc.details["increase_cents"] = "0";
  doc.details["total_cents"] = 4620;
  // A deferred payment of "15" is expected as Boleto bancário; the second pass shows "14" as
  // Duplicata mercantil.
  doc.details["deferred_payment"] = "15";
  doc.details["installment_days"] = "30,60";
  doc.preferences = {{"company_quote_phone", "(19) 3333-4444"}, {"company_quote_email", "loja@exemplo.com"}};
  // An 11-digit document is expected formatted as a CPF; the city comes from the "cidade" key.
  doc.client = {{"name", "Maria"}, {"document", "12345678909"}, {"cidade", "Itu"}, {"uf", "SP"}, {"email", "m@x.br"}};
  const std::string text = doc.text();
  for (const char* piece : {"Loja Exemplo",
                            "CNPJ: 11.222.333/0001-81",
                            "IE: 123456",
                            "Rua das Flores - 12 - Campinas - SP",
                            "Tel.: (19) 3333-4444",
                            "loja@exemplo.com",
                            "Pedido: 000042",
                            "05/03/2024",
                            "Validade: 20/03/2024",
                            "Situação: aberto",
                            "Vendedor: Bia",
                            "Maria",
                            "CPF/CNPJ: 123.456.789-09",
                            "Itu - SP",
                            "E-mail: m@x.br",
                            "ORÇAMENTO",
                            "OBS: entregar de manhã",
                            "P1  Café torrado",
                            "2 x R$ 15,00",
                            "1,5 x R$ 4,00",
                            "0,25 x R$ 2,00",
                            "100 x R$ 0,10",
                            "Desconto",
                            "R$ 0,30",
                            "Subtotal",
                            "R$ 46,50",
                            "Desconto total",
                            "Frete / entrega",
                            "VALOR TOTAL",
                            "R$ 46,20",
                            "Pagamento: Boleto bancário",
                            "Prazos (dias): 30,60",
                            "ORÇAMENTO - SEM VALOR FISCAL"})
    EXPECT_TRUE(has(text, piece)) << piece << "\n" << text;
  // Receipt-only lines and the carrier line, absent from this quote, must not appear.
  for (const char* absent : {"Acréscimo", "RECIBO", "Operador", "FORMA DE PAGAMENTO", "Transportadora"})
    EXPECT_FALSE(has(text, absent)) << absent;

  doc.details["deferred_payment"] = "14";
  doc.details["increase_cents"] = 250;
  // Gross as the string "4620" equals the total 4620 as numbers, so no Subtotal is expected.
  doc.details["gross_cents"] = "4620";
  doc.details["carrier_name"] = "Transportes Rápidos";
  // A 14-digit client document is expected formatted as a CNPJ.
  doc.client = {{"name", "Empresa X"}, {"document", "11222333000181"}};
  const std::string second = doc.text();
  EXPECT_TRUE(has(second, "Pagamento: Duplicata mercantil"));
  EXPECT_TRUE(has(second, "Acréscimo")) << second;
  EXPECT_TRUE(has(second, "CPF/CNPJ: 11.222.333/0001-81"));
  EXPECT_TRUE(has(second, "Transportadora: Transportes Rápidos"));
  EXPECT_FALSE(has(second, "Subtotal")) << "gross equals total as numbers";

  doc.client = Json::object();
  doc.details.erase("deferred_payment");
  // With an empty client the name falls back to CONSUMIDOR FINAL and the document comes from
  // details; "123" is expected printed as given.
  doc.details["client_document"] = "123";
  const std::string third = doc.text();
  EXPECT_TRUE(has(third, "CONSUMIDOR FINAL"));
  EXPECT_TRUE(has(third, "CPF/CNPJ: 123 "));
  // Without deferred_payment no payment line is printed.
  EXPECT_FALSE(has(third, "Pagamento:"));
}

TEST(RollLayout, ReceiptPaymentsQrAndCancelledSale) {
  Doc doc;
  doc.receipt = true;
  // 58 mm is 164.41 pt, the width checked below.
  doc.paper = 58;
  // The timestamp ends in Z with time 15:04:05, and the receipt is expected to show 12:04.
  doc.record = {{"number", 1234567}, {"status", "concluida"}, {"created_at", "2024-03-05T15:04:05Z"}};
  doc.details["operator_name"] = "Caio";
  doc.details["payments"] = Json::array({{{"method", "dinheiro"}, {"amount_cents", 2000}},
                                         {{"method", "cartao_credito"}, {"amount_cents", 1000}},
                                         {{"method", "vale_xyz"}, {"amount_cents", 0}}});
  // A cash amount of 0 still shows the received line; with no change_cents there is no Troco line.
  doc.details["tendered_cash_cents"] = 0;
  // The QR payload must come back as the one and only barcode.
  doc.details["receipt_qr"] = "VELMORA RECIBO NAO FISCAL|VENDA=1234567|TOTAL=3000";
  const std::string bytes = doc.bytes();
  const auto pdf = readPdf(bytes);
  EXPECT_NEAR(pdf.width, 164.41, 0.01);
  for (const char* piece :
       {"Venda: 1234567", "05/03/2024 12:04", "Operador: Caio", "RECIBO NÃO FISCAL", "SEM VALOR FISCAL",
        "FORMA DE PAGAMENTO", "Dinheiro", "Cartão de crédito", "vale_xyz", "Dinheiro recebido",
        "QR DO COMPROVANTE - NÃO FISCAL", "Obrigado pela preferência!", "NÃO SUBSTITUI DOCUMENTO FISCAL"})
    EXPECT_TRUE(has(pdf.text, piece)) << piece << "\n" << pdf.text;
  EXPECT_FALSE(has(pdf.text, "Troco"));
  EXPECT_FALSE(has(pdf.text, "VENDA CANCELADA"));
  EXPECT_EQ(printing_testing::barcodes(bytes),
            std::vector<std::string>{"VELMORA RECIBO NAO FISCAL|VENDA=1234567|TOTAL=3000"});

  // Only the status changes; a cancelled sale relabels the payments and drops the QR and the
  // thanks line.
  doc.record["status"] = "cancelada";
  const std::string cancelled = doc.bytes();
  const auto c = readPdf(cancelled);
  EXPECT_TRUE(has(c.text, "VENDA CANCELADA"));
  EXPECT_TRUE(has(c.text, "PAGAMENTOS ORIGINAIS (VENDA CANCELADA)"));
  EXPECT_FALSE(has(c.text, "QR DO COMPROVANTE"));
  EXPECT_FALSE(has(c.text, "Obrigado"));
  EXPECT_TRUE(printing_testing::barcodes(cancelled).empty());
}

TEST(RollLayout, FontsFollowWindir) {
  // The test needs these font files on the machine running it.
  const std::filesystem::path liberation = "/usr/share/fonts/truetype/liberation2";
  testkit::TempDir windows, empty;
  std::filesystem::create_directories(windows / "Fonts");
  // The copies carry the names the generator looks for under WINDIR\Fonts.
  std::filesystem::copy_file(liberation / "LiberationSans-Regular.ttf", windows / "Fonts" / "arial.ttf");
  std::filesystem::copy_file(liberation / "LiberationSans-Bold.ttf", windows / "Fonts" / "arialbd.ttf");
  Doc doc;
  {
    // EnvGuard sets WINDIR only for this block and restores it on scope exit.
    testkit::EnvGuard windir("WINDIR", windows.path().string());
    const auto fonts = readPdf(doc.bytes()).fonts;
    EXPECT_TRUE(has(fonts, "TrueType")) << fonts;
    // " yes " is the embedded column of the font listing.
    EXPECT_TRUE(has(fonts, " yes ")) << fonts;
    EXPECT_FALSE(has(fonts, "Helvetica")) << fonts;
  }
  // A WINDIR without fonts makes the generator fall back to standard Helvetica, which is not
  // embedded and must still extract accented text.
  testkit::EnvGuard windir("WINDIR", empty.path().string());
  const auto pdf = readPdf(doc.bytes());
  EXPECT_TRUE(has(pdf.fonts, "Helvetica")) << pdf.fonts;
  EXPECT_FALSE(has(pdf.fonts, "TrueType"));
  EXPECT_FALSE(has(pdf.fonts, " yes ")) << "standard fonts are not embedded";
  EXPECT_TRUE(has(pdf.text, "Café torrado"));
}

TEST(RollLayout, LogoIsDrawnWhenItDecodes) {
  // A 300 by 100 PNG encoded in memory and passed as base64 in the preferences.
  QImage logo(300, 100, QImage::Format_RGB32);
  logo.fill(Qt::darkGreen);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  logo.save(&buffer, "PNG");
  Doc doc;
  const double plain = readPdf(doc.bytes()).height;
  doc.preferences["company_quote_logo_base64"] = contract::base64Encode(std::string(png.constData(), png.size()));
  const std::string bytes = doc.bytes();
  EXPECT_TRUE(has(bytes, "/Subtype /Image"));
  // Scaled to 115 pt wide to keep its 3:1 ratio, the logo is 115/3 ≈ 38.33 pt tall, inside the 47
  // pt height, and the page grows by that much.
  EXPECT_NEAR(readPdf(bytes).height - plain, 115.0 / 3, 0.05) << "300 x 100 inside the 115 x 47 box";
}

TEST(RollLayout, LengthChecksAgainstThePrinterPageAndTheRollCap) {
  // About 300 mm of content.
  Doc doc;
  Json items = Json::array();
  double height = 0;
  // Items are added one at a time and the page height read back until the content reaches about
  // 298 mm.
  while (pdf::toMm(height) < 298) {
    items.push_back(item("Produto " + std::to_string(items.size()), 1, 100, 100));
    doc.details["items"] = items;
    height = Thermal::printFormat(doc.bytes()).height;
  }
  // Keeps the last step small so the heights below stay close to 300 mm.
  ASSERT_LT(pdf::toMm(height), 310);

  // On an 80 mm printer page without margins the page is the same as without a printer.
  doc.printer = PageFormat{mm(80), height - 0.4, 0, 0, 0, 0};
  EXPECT_EQ(testkit::failure([&] { doc.bytes(); }), "(ok)") << "up to 0.5 pt longer passes";
  doc.printer->height = height - 0.6;
  // The message rounds the content length up and the printer length down to whole mm.
  EXPECT_EQ(testkit::failure([&] { doc.bytes(); }),
            "O comprimento do orçamento (" + std::to_string(static_cast<int>(std::ceil(pdf::toMm(height)))) +
                " mm) excede o papel aceito pelo driver (" +
                std::to_string(static_cast<int>(std::floor(pdf::toMm(height - 0.6)))) +
                " mm). Configure bobina contínua ou comprimento personalizado na impressora e tente novamente.");
  // 297 mm of printer page is shorter than the content, so it is refused quoting 297.
  doc.printer = printerMm(80, 297);
  EXPECT_TRUE(has(testkit::failure([&] { doc.bytes(); }), "excede o papel aceito pelo driver (297 mm)"));

  doc.printer.reset();
  for (int count : {420, 700}) {  // beyond 3276 mm; and beyond the largest page a PDF may have
    Json many = Json::array();
    for (int i = 0; i < count; ++i) many.push_back(item("Produto " + std::to_string(i), 1, 100, 100));
    doc.details["items"] = many;
    // Both lengths give the same message as the cap at 3276 mm.
    EXPECT_EQ(testkit::failure([&] { doc.bytes(); }), kTooLong) << count;
  }
}

TEST(RollLayout, RefusalsOfPaperAndPrinter) {
  Doc doc;
  doc.paper = 70;
  AppError::Kind kind{};
  // A paper other than 58 or 80 fails as an argument error rather than a state error.
  EXPECT_EQ(testkit::failure([&] { doc.bytes(); }, &kind), "Bobina deve ser 58 ou 80 mm.");
  EXPECT_EQ(kind, AppError::Kind::Argument);
  doc.paper = 80;
  // An A4 printer page, even with margins, is no roll page.
  doc.printer = printerMm(210, 297, 5, 5, 5, 5);
  EXPECT_EQ(testkit::failure([&] { doc.bytes(); }), kNoRoll);
  doc.printer = printerMm(72, 297, 0, 0, 0, 1);
  // A 72 mm printer page makes the receipt page 72 mm wide.
  EXPECT_NEAR(readPdf(doc.bytes()).width, mm(72), 0.01);
}

}  // namespace
}  // namespace velmora
