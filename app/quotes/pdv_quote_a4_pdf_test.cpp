/*
 * Tests the A4 quote PDF from its outside: each test fills an A4Quote with records, calls
 * `generate` through `bytes()`, and reads the result back with the printing_testing helpers (page
 * size, text, fonts) and `pdfimages`. The tests cover pages, per-page header and footer, table
 * cells, totals and boxes, and the WINDIR font lookup. They also check the static text helpers
 * `situationLabel`, `quantityText` and `money`, and the argument errors for records of the wrong
 * shape.
 */
#include "app/quotes/pdv_quote_a4_pdf.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <filesystem>

#include "app/common/app_error.h"
#include "app/printing/printing_testing.h"
#include "contract/base64.h"
#include "testkit/testkit.h"

namespace velmora {
namespace {

using printing_testing::count;
using printing_testing::readPdf;

// The records of one A4 document, changed by each test.
struct A4Quote {
  // The company has a street but no municipality, so "Rua A - Campinas" in the first test takes
  // its city from the issuer record.
  Json company{{"name", "Loja Modelo"}, {"cnpj", "11222333000181"}, {"address_street", "Rua A"}};
  // The amounts are in cents, so 123450, 50 and 123400 must print as "R$ 1234,50", "R$ 0,50" and
  // "Total: R$ 1234,00". A freight of 0 must print "Frete: Sem frete" with no freight row, and the
  // padded notes must come out trimmed.
  Json details{{"items", Json::array()},
               {"client_name", "Bia Lima"},
               {"client_document", "12345678909"},
               {"gross_cents", 123450},
               {"discount_cents", 50},
               {"freight_cents", 0},
               {"total_cents", 123400},
               {"valid_until", "2025-03-11T12:00:00.000Z"},
               {"notes", "  entregar às 9h "}};
  Json issuer{{"ie", "123456"}, {"municipality", "Campinas"}, {"address_street", "Rua do Emissor"}};
  Json preferences{{"company_quote_phone", "(19) 3333-4444"}, {"company_quote_email", "vendas@loja.com"}};
  // Number 7 is expected zero-padded to "000007", and created_at gives the quote date 01/03/2025.
  Json header{{"number", 7}, {"status", "aberto"}, {"created_at", "2025-03-01T12:00:00.000Z"}};
  Json client = Json::object();

  std::string bytes() const {
    // 1'740'830'400 s is 2025-03-01 12:00 UTC, the same day as created_at, so page 1 shows
    // "01/03/2025" twice.
    return PdvQuoteA4Pdf::generate(company, details, issuer, preferences, header, client,
                                   TimePoint(std::chrono::seconds(1'740'830'400)));
  }
  // Adds `n` rows alternating integer 3 (even i) and real 2.0 (odd i), so both quantity forms
  // appear. Each row's total is fixed at 2100, so the document totals come from `details`, not
  // from the rows.
  void items(int n) {
    for (int i = 0; i < n; ++i)
      details["items"].push_back(Json{{"name", "Produto " + std::to_string(i + 1)},
                                      {"unit", "UN"},
                                      {"quantity", i % 2 ? Json(2.0) : Json(3)},
                                      {"unit_cents", 1050},
                                      {"total_cents", 2100}});
  }
};

// The text of each page (pdftotext separates pages by form feeds).
std::vector<std::string> pages(const std::string& text) {
  // pdftotext ends every page with a form feed, so one piece per form feed gives one piece per
  // page. Any text after the last one is dropped.
  std::vector<std::string> out;
  size_t start = 0;
  // Each search restarts just past the previous form feed.
  for (size_t ff = text.find('\f'); ff != std::string::npos; ff = text.find('\f', start)) {
    out.push_back(text.substr(start, ff - start));
    start = ff + 1;
  }
  return out;
}

// A solid image of the given size, base64-encoded because the logo preference holds text.
std::string pngLogo(int width, int height) {
  QImage logo(width, height, QImage::Format_RGB32);
  logo.fill(Qt::darkBlue);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  logo.save(&buffer, "PNG");
  return contract::base64Encode(std::string(png.constData(), static_cast<size_t>(png.size())));
}

// The image rows of `pdfimages -list` (after its two heading lines).
int imageCount(const std::string& bytes) {
  testkit::TempDir dir;
  testkit::writeFile(dir / "doc.pdf", bytes);
  const std::string list = printing_testing::runTool("pdfimages", {"-list", (dir / "doc.pdf").string()});
  // Each listed image is one line; the max keeps the result at 0 if the tool prints fewer than two
  // lines.
  return std::max(0, count(list, "\n") - 2);
}

// Sixty rows are enough to need a second A4 page, so the per-page checks below run at least twice.
TEST(QuoteA4Pdf, ALongQuoteFlowsOverA4PagesWithHeaderAndFooterOnEach) {
  A4Quote q;
  q.items(60);
  q.preferences["company_quote_logo_base64"] = pngLogo(240, 80);
  const std::string bytes = q.bytes();
  const auto pdf = readPdf(bytes);
  // A4 in PDF points (210 × 297 mm at 72 points per inch).
  EXPECT_NEAR(pdf.width, 595.28, 0.01);
  EXPECT_NEAR(pdf.height, 841.89, 0.01);
  ASSERT_GE(pdf.pages, 2);
  // One image per page proves the logo is drawn in each page's header, not only on the first.
  EXPECT_EQ(imageCount(bytes), pdf.pages) << "the logo heads every page";
  const auto texts = pages(pdf.text);
  ASSERT_EQ(static_cast<int>(texts.size()), pdf.pages);
  for (int p = 0; p < pdf.pages; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(count(texts[p], "Orçamento comercial — sem valor fiscal"), 1);
    EXPECT_EQ(count(texts[p], "Página " + std::to_string(p + 1) + " de " + std::to_string(pdf.pages)), 1);
    EXPECT_EQ(count(texts[p], "Pedido de Venda"), 1);
    EXPECT_EQ(count(texts[p], "Loja Modelo"), 1);
    EXPECT_EQ(count(texts[p], "01/03/2025"), p == 0 ? 2 : 1) << "print date, and the quote date on page 1";
  }
  const std::string& all = pdf.text;
  for (const char* piece :
       {"Número: 000007 | Situação: Orçamento | Data: 01/03/2025", "CNPJ: 11.222.333/0001-81 | IE: 123456",
        "Rua A - Campinas", "Tel.: (19) 3333-4444 | vendas@loja.com", "Validade: 11/03/2025",
        "Natureza: Venda de mercadoria | Consumidor final: Sim", "CNPJ/CPF: 123.456.789-09",
        "Produtos / Matérias-primas / Serviços", "Valor unit.", "Produto 60", "R$ 1234,50", "R$ 0,50",
        "Frete: Sem frete", "Financeiro", "Total: R$ 1234,00", "entregar às 9h", "Observações"})
    EXPECT_NE(all.find(piece), std::string::npos) << piece;
  // With freight 0 and no carrier, neither the freight row nor the carrier line may appear.
  EXPECT_EQ(all.find("Taxa de entrega / Frete"), std::string::npos);
  EXPECT_EQ(all.find("Transportadora"), std::string::npos);
}

TEST(QuoteA4Pdf, FontsFollowWindirAndAnUnreadableLogoIsLeftOut) {
  const std::filesystem::path liberation = "/usr/share/fonts/truetype/liberation2";
  testkit::TempDir windows, empty;
  std::filesystem::create_directories(windows / "Fonts");
  std::filesystem::copy_file(liberation / "LiberationSans-Regular.ttf", windows / "Fonts" / "arial.ttf");
  std::filesystem::copy_file(liberation / "LiberationSans-Bold.ttf", windows / "Fonts" / "arialbd.ttf");
  A4Quote q;
  q.items(3);
  q.preferences["company_quote_logo_base64"] = "isto não é base64!";
  q.details["items"][0]["name"] = "Chá 日本 verde";
  {
    testkit::EnvGuard windir("WINDIR", windows.path().string());
    const std::string bytes = q.bytes();
    const auto fonts = readPdf(bytes).fonts;
    EXPECT_NE(fonts.find("TrueType"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find(" yes "), std::string::npos) << fonts;
    EXPECT_EQ(imageCount(bytes), 0);
  }
  // The first guard has gone out of scope, so this one sets WINDIR to the directory with no fonts.
  testkit::EnvGuard windir("WINDIR", empty.path().string());
  const auto pdf = readPdf(q.bytes());
  EXPECT_NE(pdf.fonts.find("Helvetica"), std::string::npos) << pdf.fonts;
  EXPECT_EQ(pdf.fonts.find("TrueType"), std::string::npos) << pdf.fonts;
  EXPECT_NE(pdf.text.find("Chá ?? verde"), std::string::npos) << pdf.text;
}

// Covers the item fallbacks: description for name, tax_unit, an uppercased type, and "PA" shown
// for the type-less "Parafuso". A price given as text ("250.75" → "R$ 2,51") is accepted, and the
// non-object entry must be skipped. Freight 1500.0 must add the freight row and "Frete: R$ 15,00";
// increase 200 gives "Acréscimo R$ 2,00"; blank notes drop the Observações box. The client
// record's name, document and address replace the ones in details.
TEST(QuoteA4Pdf, TableCellsTotalsAndBoxesFollowTheDetails) {
  A4Quote q;
  q.details["items"] = Json::array({Json{{"type", "sv"}, {"description", "Instalação"}, {"tax_unit", "H"},
                                         {"quantity", 2.0}, {"unit_cents", "250.75"}, {"discount_cents", 5},
                                         {"total_cents", 496}},
                                    "não é item",
                                    Json{{"name", "Parafuso"}, {"quantity", 1.5}, {"unit_cents", 10}},
                                    Json{{"name", "Caixa"}, {"quantity", 3}}});
  q.details["freight_cents"] = 1500.0;
  q.details["increase_cents"] = 200;
  q.details["carrier_name"] = "Rápido Sul";
  q.details["notes"] = "   ";
  // A seven-digit text number is printed as it is ("1234567"), and "CANCELADO" must map to
  // "Cancelado".
  q.header = Json{{"number", "1234567"}, {"status", "CANCELADO"}};
  q.client = Json{{"name", "Cliente Fiscal"}, {"document", "11222333000181"}, {"logradouro", "Rua B"},
                  {"numero", "10"}, {"cidade", "Sumaré"}, {"telefone", "1999"}, {"e_mail", "c@x.com"}};
  // layoutText keeps the table's columns side by side, so cells such as " 3 " can be matched.
  const std::string text = printing_testing::layoutText(q.bytes());
  for (const char* piece :
       {"SV", "Instalação", "2.0", "R$ 2,51", "R$ 0,05", "R$ 4,96", "Parafuso", "1.5", "PA", "Caixa", " 3 ",
        "Número: 1234567 | Situação: Cancelado", "Cliente Fiscal", "CNPJ/CPF: 11.222.333/0001-81",
        "Rua B - 10 - Sumaré", "Tel.: 1999 | E-mail: c@x.com", "Taxa de entrega / Frete", "R$ 15,00",
        "Frete: R$ 15,00", "Transportadora: Rápido Sul", "Acréscimo", "R$ 2,00", "Desconto"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  EXPECT_EQ(text.find("não é item"), std::string::npos);
  EXPECT_EQ(text.find("Observações"), std::string::npos);
}

// Any status other than aberto or cancelado counts as converted, even the word "Orçamento".
TEST(QuoteA4Pdf, SituationQuantityAndMoneyTexts) {
  const std::pair<Json, std::string> situations[] = {{Json(), "Orçamento"},           {"aberto", "Orçamento"},
                                                     {"Cancelado", "Cancelado"},     {"CANCELADO", "Cancelado"},
                                                     {"convertido", "Convertido"},  {"pedido_faturado_nfe55", "Convertido"},
                                                     {"Orçamento", "Convertido"}};
  for (const auto& [status, label] : situations) EXPECT_EQ(PdvQuoteA4Pdf::situationLabel(status), label);
  // A whole real keeps its ".0" while an integer does not; text passes through unchanged, and null
  // gives an empty string.
  const std::pair<Json, std::string> quantities[] = {{2.0, "2.0"}, {3, "3"}, {1.5, "1.5"}, {0.333, "0.333"},
                                                     {Json(), ""}, {"4", "4"}};
  for (const auto& [quantity, shown] : quantities) EXPECT_EQ(PdvQuoteA4Pdf::quantityText(quantity), shown);
  // Numbers in machine form whatever the C library's locale (the suite runs under pt_BR too).
  const std::pair<Json, std::string> amounts[] = {{1234.5, "R$ 12,35"},  {"250.75", "R$ 2,51"}, {"250.5", "R$ 2,50"},
                                                  {123456, "R$ 1234,56"}, {"-5", "R$ -0,05"},  {Json(), "R$ 0,00"}};
  for (const auto& [value, shown] : amounts) EXPECT_EQ(PdvQuoteA4Pdf::money(value), shown) << value.dump();
}

// Items that are not a list, freight given as text, or a client that is not an object must each
// raise an Argument error. Missing items and freight must not.
TEST(QuoteA4Pdf, RefusesRecordsOfTheWrongShape) {
  A4Quote q;
  EXPECT_NO_THROW(q.bytes());
  // True only for an AppError of kind Argument. No throw gives false, and any other exception
  // escapes and fails the test.
  auto refused = [](A4Quote changed) {
    try {
      changed.bytes();
    } catch (const AppError& e) {
      return e.kind() == AppError::Kind::Argument;
    }
    return false;
  };
  A4Quote a = q;
  a.details["items"] = Json::object();
  EXPECT_TRUE(refused(a));
  A4Quote b = q;
  b.details["freight_cents"] = "10";
  EXPECT_TRUE(refused(b));
  A4Quote c = q;
  c.client = Json::array();
  EXPECT_TRUE(refused(c));
  A4Quote d = q;
  d.details.erase("items");
  d.details.erase("freight_cents");
  EXPECT_FALSE(refused(d));
}

}  // namespace
}  // namespace velmora
