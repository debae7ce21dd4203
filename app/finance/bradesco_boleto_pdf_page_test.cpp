/*
 * Checks the Bradesco slip PDF end to end. Each test builds a slip from one worked example,
 * renders it, and reads the result back through the printing test helpers for page size, extracted
 * text, fonts and decoded barcodes. One test covers the registered example and one the
 * unregistered warning. One table of cases covers the derived texts, another covers the order and
 * kind of refusals, and a last test checks the logo shipped beside the program. Each table case
 * starts again from a fresh copy of the example and changes only the fields it names.
 */
#include <gtest/gtest.h>

#include <regex>

#include "app/common/app_error.h"
#include "app/finance/bradesco_boleto_pdf_service.h"
#include "app/printing/printing_testing.h"

namespace velmora {
namespace {

using namespace std::chrono;
using printing_testing::count;

// This is the example's code. It has the prefix 2379, check digit 7, and factor 1016, which is 16
// days after the restart day. Then come the value 0000015050 and the free field 1234 09
// 00000000123 0012345 0.
const std::string kBradescoSlipBarcode = "23797101600000150501234090000000012300123450";
// lineOf builds this line from that code. The groups 237912340, 9000000001 and 2300123450 get
// _mod10 digits 5, 9 and 1, followed by the code's check digit 7 and its factor and value.
const std::string kBradescoSlipLine = "23791.23405 90000.000019 23001.234501 7 10160000015050";
// This must match the page's warning text word for word, because a test compares it at the end of
// the page.
const std::string kBradescoSlipWarning =
    "DOCUMENTO PARA HOMOLOGACAO / REGISTRO AINDA NAO CONFIRMADO PELO BANCO. NAO DISPONIBILIZAR PARA PAGAMENTO.";

// The codes' worked example (agency 1234, wallet 09, nosso número 123, account 12345,
// 15,050 cents, due 10 March 2025) as a slip.
BradescoBoleto bradescoSlipExample() {
  BradescoBoleto b;
  b.aceite = "N";
  b.agencia = "1234";
  b.beneficiario = "Padaria Pão Quente Ltda";
  b.carteira = "09";
  b.valorCentavos = 15050;
  b.cnpjBeneficiario = "12.345.678/0001-95";
  b.conta = "12345";
  b.digitoConta = "6";
  b.cpfCnpjPagador = "123.456.789-09";
  b.dataDocumento = 2025y / February / 20d;
  b.enderecoBeneficiario = "Rua das Flores, 100, Centro, Curitiba, PR";
  b.enderecoPagador = "Av. Brasil, 2000, Jardim América, São Paulo, SP";
  b.especie = "DM";
  b.instrucoes = "";
  b.nossoNumero = "123";
  // The value is ten characters long, so lastCharacters keeps it whole.
  b.numeroDocumento = "NF000123-1";
  b.pagador = "João da Silva";
  // The example is registered, so no warning is expected on its page.
  b.registrado = true;
  b.vencimento = 2025y / March / 10d;
  return b;
}

// Blanks folded, so texts that pdftotext spreads over columns still read in order.
std::string foldedSlipText(const std::string& text) { return std::regex_replace(text, std::regex(R"(\s+)"), " "); }

TEST(BradescoBoletoPdf, TheExampleSlipIsOneA4PageWithItsCodesAndStandardFonts) {
  const std::string bytes = BradescoBoletoPdfService::gerarBoleto(bradescoSlipExample());
  const auto pdf = printing_testing::readPdf(bytes);
  EXPECT_EQ(pdf.pages, 1);
  EXPECT_NEAR(pdf.width, 595.28, 0.005);
  EXPECT_NEAR(pdf.height, 841.89, 0.005);

  // layoutText gives the page text in layout order. The checks below search it as plain
  // substrings.
  const std::string text = printing_testing::layoutText(bytes);
  for (const std::string& expected :
       {std::string("RECIBO DO PAGADOR"), std::string("FICHA DE COMPENSACAO"), kBradescoSlipLine, std::string("09 / 00000000123-9"),
        std::string("1234/0012345-6"), std::string("Padaria Pão Quente Ltda - 12.345.678/0001-95"),
        std::string("João da Silva - 123.456.789-09"), std::string("São Paulo"), std::string("CORTE AQUI"),
        std::string("Pagavel preferencialmente na rede Bradesco ou Bradesco Expresso")})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  // The amount appears in three cells and each date in two, so the counts catch a cell that goes
  // missing or is doubled.
  EXPECT_EQ(count(text, "R$ 150,50"), 3) << "Valor do Documento, (=) Valor do Documento, (=) Valor Cobrado";
  EXPECT_EQ(count(text, "10/03/2025"), 2) << "Vencimento twice";
  EXPECT_EQ(count(text, "20/02/2025"), 2) << "Data do Documento and Data Processamento";
  // The barcode is drawn only as bars, so the raw 44 digits must not appear in the extracted text.
  EXPECT_EQ(text.find(kBradescoSlipBarcode), std::string::npos) << "no digits under the bars";
  EXPECT_EQ(text.find("HOMOLOGACAO"), std::string::npos) << "registered: no warning";

  // Decoding the bars must give exactly one Interleaved 2 of 5 code, and it must equal the
  // expected 44 digits.
  EXPECT_EQ(printing_testing::barcodes(bytes, true), std::vector<std::string>{"I2/5:" + kBradescoSlipBarcode});

  // Helvetica and Helvetica-Bold in WinAnsi, not embedded (the "emb" column reads "no").
  EXPECT_TRUE(std::regex_search(pdf.fonts, std::regex(R"(Helvetica\s+Type 1\s+WinAnsi\s+no)"))) << pdf.fonts;
  EXPECT_TRUE(std::regex_search(pdf.fonts, std::regex(R"(Helvetica-Bold\s+Type 1\s+WinAnsi\s+no)"))) << pdf.fonts;
}

TEST(BradescoBoletoPdf, NotRegisteredEndsThePageWithTheWarning) {
  BradescoBoleto b = bradescoSlipExample();
  b.registrado = false;
  // Whitespace is folded to single spaces, so the warning box, which spreads over several lines,
  // reads as one run.
  const std::string text = foldedSlipText(printing_testing::layoutText(BradescoBoletoPdfService::gerarBoleto(b)));
  // The spaces on both sides make the warning match only as whole words at the very end of the
  // text.
  const std::string last = " " + kBradescoSlipWarning + " ";
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
  // The warning must occur only once on the page.
  EXPECT_EQ(count(text, "HOMOLOGACAO"), 1);
}

TEST(BradescoBoletoPdf, DerivedTexts) {
  // Each case changes the example and lists the texts that must appear and those that must not. A
  // shown text listed more than once requires that many occurrences.
  struct Case {
    const char* name;
    std::function<void(BradescoBoleto&)> change;
    std::vector<std::string> shown, absent;
  } cases[] = {
      {"empty wallet and nosso número are zeros",
       [](BradescoBoleto& b) { b.carteira = "", b.nossoNumero = ""; },
       {"00 / 00000000000-0"},
       {}},
      {"blank instructions print the default",
       [](BradescoBoleto& b) { b.instrucoes = "  \t"; },
       {"Apos o vencimento, consultar as condicoes de pagamento com o beneficiario."},
       {}},
      {"instructions as supplied",
       [](BradescoBoleto& b) { b.instrucoes = "Não receber após 30 dias. Multa de 2%."; },
       {"Não receber após 30 dias. Multa de 2%."},
       {"Apos o vencimento"}},
      {"a document number of 12 characters shows its last 10",
       [](BradescoBoleto& b) { b.numeroDocumento = "AB1234567890"; },
       {"1234567890"},
       {"AB1234567890", "B1234567890"}},
      {"one of 10 whole",
       [](BradescoBoleto& b) { b.numeroDocumento = "Nº12345678"; },
       {"Nº12345678"},
       {}},
      {"thousands grouped in the three amount cells",
       [](BradescoBoleto& b) { b.valorCentavos = 100000; },
       {"R$ 1.000,00", "R$ 1.000,00", "R$ 1.000,00"},
       {"R$ 1000,00"}},
      {"a wallet written 9 and an agency 12-34",
       [](BradescoBoleto& b) { b.carteira = "9", b.agencia = "12-34"; },
       {"09 / 00000000123-9", "1234/0012345-6", kBradescoSlipLine},
       {}},
  };
  for (const auto& c : cases) {
    BradescoBoleto b = bradescoSlipExample();
    c.change(b);
    const std::string text = printing_testing::layoutText(BradescoBoletoPdfService::gerarBoleto(b));
    std::map<std::string, int> wanted;
    // Repeated entries add up, so the three "R$ 1.000,00" entries require at least three
    // occurrences.
    for (const auto& s : c.shown) ++wanted[s];
    for (const auto& [s, n] : wanted) EXPECT_GE(count(text, s), n) << c.name << ": " << s << "\n" << text;
    // A space is put in front, so an absent text is counted only where it starts after a space
    // rather than anywhere inside a longer run.
    for (const auto& s : c.absent) EXPECT_EQ(count(text, " " + s), 0) << c.name << ": " << s;
  }
  // moeda groups thousands with dots, uses a comma before the cents and pads the cents, so 5 cents
  // reads "R$ 0,05".
  EXPECT_EQ(BradescoBoletoPdfService::moeda(123456789), "R$ 1.234.567,89");
  EXPECT_EQ(BradescoBoletoPdfService::moeda(5), "R$ 0,05");
}

// Each case expects an AppError of a given kind whose message starts with the given prefix. The
// cases that pass a missing logo together with bad data show that the data checks run before the
// logo is read.
TEST(BradescoBoletoPdf, RefusalsComeInOrderBeforeAnythingIsDrawn) {
  testkit::TempDir dir;
  testkit::writeFile(dir / "not.svg", "<html><body>logo</body></html>");
  testkit::writeFile(dir / "broken.svg", "<svg viewBox='0 0 1 1'><path d='M0 0'");
  // This file is never created, so reading it fails with a State error.
  const auto missing = dir / "missing.svg";
  struct Case {
    const char* name;
    std::function<void(BradescoBoleto&)> change;
    std::filesystem::path logo;
    AppError::Kind kind;
    std::string message;  // a prefix of the message
  } cases[] = {
      {"blank payer name", [](BradescoBoleto& b) { b.pagador = " \n "; }, {}, AppError::Kind::Argument,
       "Preencha beneficiario, pagador, CPF/CNPJ, endereco e numero do documento."},
      {"blank beneficiary CNPJ before a bad payer document",
       [](BradescoBoleto& b) { b.cnpjBeneficiario = "", b.cpfCnpjPagador = "1"; }, {}, AppError::Kind::Argument,
       "Preencha beneficiario"},
      {"blank document number", [](BradescoBoleto& b) { b.numeroDocumento = "  "; }, {}, AppError::Kind::Argument,
       "Preencha beneficiario"},
      {"payer CPF of 12 digits, before the logo", [](BradescoBoleto& b) { b.cpfCnpjPagador = "123.456.789-012"; },
       missing, AppError::Kind::Argument, "CPF/CNPJ do pagador invalido."},
      {"payer CNPJ of 13 digits", [](BradescoBoleto& b) { b.cpfCnpjPagador = "1234567890123"; }, {},
       AppError::Kind::Argument, "CPF/CNPJ do pagador invalido."},
      {"empty agency", [](BradescoBoleto& b) { b.agencia = "-"; }, {}, AppError::Kind::Argument,
       "Dados bancarios incompletos para o boleto Bradesco."},
      {"empty account, before the logo", [](BradescoBoleto& b) { b.conta = ""; }, missing, AppError::Kind::Argument,
       "Dados bancarios incompletos para o boleto Bradesco."},
      {"value 0", [](BradescoBoleto& b) { b.valorCentavos = 0; }, {}, AppError::Kind::Argument,
       "Dados bancarios incompletos para o boleto Bradesco."},
      {"due date past the factor range", [](BradescoBoleto& b) { b.vencimento = 2049y / October / 14d; }, {},
       AppError::Kind::Argument, "Fator de vencimento fora da faixa permitida."},
      {"logo file missing", [](BradescoBoleto&) {}, missing, AppError::Kind::State,
       "Não foi possível ler o arquivo " + missing.string() + "."},
      {"logo not SVG", [](BradescoBoleto&) {}, dir / "not.svg", AppError::Kind::Input,
       "SVG inválido: o elemento raiz não é <svg>."},
      {"logo not well-formed", [](BradescoBoleto&) {}, dir / "broken.svg", AppError::Kind::Input, "XML inválido: "},
  };
  for (const auto& c : cases) {
    BradescoBoleto b = bradescoSlipExample();
    c.change(b);
    std::string bytes;
    try {
      // An empty logo path means the shipped logo is used. Any other path is passed to the
      // two-argument form.
      bytes = c.logo.empty() ? BradescoBoletoPdfService::gerarBoleto(b)
                             : BradescoBoletoPdfService::gerarBoleto(b, c.logo);
      // This line is reached only when gerarBoleto returns instead of throwing.
      ADD_FAILURE() << c.name << ": no refusal";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name;
      EXPECT_EQ(e.message().substr(0, c.message.size()), c.message) << c.name << ": " << e.message();
    }
    // When the call throws, the assignment never happens, so `bytes` stays empty.
    EXPECT_TRUE(bytes.empty()) << c.name;
  }
}

// The logo must exist next to the test executable and must parse into more than three shapes.
TEST(BradescoBoletoPdf, TheShippedLogoIsBesideTheProgram) {
  EXPECT_TRUE(std::filesystem::is_regular_file(BradescoBoletoPdfService::logoFile()))
      << BradescoBoletoPdfService::logoFile();
  const auto logo = pdf::SvgPicture::readFile(BradescoBoletoPdfService::logoFile());
  EXPECT_GT(logo.shapes().size(), 3u);
}

}  // namespace
}  // namespace velmora
