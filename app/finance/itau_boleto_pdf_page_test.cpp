/*
 * Draws the example Itaú slip with a pinned clock and checks the resulting PDF: one A4 page, the
 * same texts on the payer's receipt and on the compensation slip, a single interleaved 2-of-5
 * barcode with no digits printed under it, and standard Helvetica fonts that are not embedded. The
 * amount is shown without a thousands separator. A table of single changes to the example shows
 * the order of the checks: the party data first, then the codes, then the comparison with the
 * bank's values by digits only, then whether the content fits on the page. Each case is either
 * drawn as one page or refused with a given kind and message, and never both.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/finance/itau_boleto_pdf_service.h"
#include "app/printing/printing_testing.h"

namespace velmora {
namespace {

using namespace std::chrono;
using printing_testing::count;

// These are the same barcode and line that the pdvctl codes test expects for the same data.
const std::string kItauSlipBarcode = "34198101600000150501090000012321234123451000";
const std::string kItauSlipLine = "34191.09008 00012.321238 41234.510000 8 10160000015050";

// The codes' worked example (agency 1234, account 12345-1, wallet 109, nosso número
// 00000123, 15,050 cents, due 10 March 2025) with the bank's own barcode and line.
ItauBoleto itauSlipExample() {
  ItauBoleto b;
  b.account = "12345";
  b.accountDac = "1";
  b.agency = "1234";
  b.bankBarcode = kItauSlipBarcode;
  b.bankLine = kItauSlipLine;
  b.beneficiaryName = "Comércio Ação Ltda";
  b.beneficiaryAddress = "Rua do Açúcar, 10, Centro, Recife, PE";
  b.beneficiaryDocument = "12.345.678/0001-95";
  b.valueCents = 15050;
  b.documentNumber = "000123/1";
  b.dueDate = 2025y / March / 10d;
  b.documentDate = 2025y / February / 20d;
  b.ourNumber = "00000123";
  b.payerName = "Maria Conceição";
  b.payerAddress = "Rua Um, 1, Boa Vista, Recife, PE, 50000-000";
  b.payerDocument = "123.456.789-09";
  b.wallet = "109";
  return b;
}

// 12 March 2025, 00:30 in Brasília (the tests run in America/Sao_Paulo): still the 11th
// in UTC, so the processing date shows the computer's local day.
ManualClock itauDrawingDay() { return ManualClock(TimePoint(sys_days(2025y / March / 12d) + 3h + 30min)); }

TEST(ItauBoletoPdf, TheExampleHasTheLineOnBothPartsAndOneBarcode) {
  auto clock = itauDrawingDay();
  const std::string bytes = ItauBoletoPdfService::generate(itauSlipExample(), clock);
  const auto pdf = printing_testing::readPdf(bytes);
  EXPECT_EQ(pdf.pages, 1);
  EXPECT_NEAR(pdf.width, 595.28, 0.005);
  EXPECT_NEAR(pdf.height, 841.89, 0.005);

  const std::string text = printing_testing::layoutText(bytes);
  // The digit line is printed on both parts, so it appears twice.
  EXPECT_EQ(count(text, kItauSlipLine), 2) << text;
  EXPECT_EQ(count(text, "ITAÚ"), 2);
  EXPECT_EQ(count(text, "341-7"), 2);
  EXPECT_LT(text.find("Recibo do pagador"), text.find("Ficha de compensação"));
  for (const std::string expected :
       {"109/00000123-2", "1234/12345-1", "R$ 150,50", "10/03/2025", "20/02/2025", "12/03/2025", "DM",
        "Pagável em qualquer banco até o vencimento", "Comércio Ação Ltda - 12.345.678/0001-95",
        "Rua do Açúcar, 10, Centro, Recife, PE", "Maria Conceição - 123.456.789-09",
        "Em caso de dúvida, contate o beneficiário.", "Autenticação mecânica", "Nº documento"})
    EXPECT_EQ(count(text, expected), 2) << expected << "\n" << text;
  // The barcode's digits never appear as text, only as bars.
  EXPECT_EQ(text.find(kItauSlipBarcode), std::string::npos) << "no digits under the bars";

  // The barcodes are read back from the bars and must give exactly one interleaved 2-of-5 code
  // equal to the computed barcode.
  EXPECT_EQ(printing_testing::barcodes(bytes, true), std::vector<std::string>{"I2/5:" + kItauSlipBarcode});
  // The "no" column says the standard Type 1 Helvetica fonts are not embedded.
  EXPECT_TRUE(std::regex_search(pdf.fonts, std::regex(R"(Helvetica\s+Type 1\s+WinAnsi\s+no)"))) << pdf.fonts;
  EXPECT_TRUE(std::regex_search(pdf.fonts, std::regex(R"(Helvetica-Bold\s+Type 1\s+WinAnsi\s+no)"))) << pdf.fonts;
}

TEST(ItauBoletoPdf, AmountHasNoThousandsSeparator) {
  // 123456789 cents is 1,234,567.89 reais, printed as "R$ 1234567,89" with no thousands separator.
  EXPECT_EQ(ItauBoletoPdfService::amount(123456789), "R$ 1234567,89");
  ItauBoleto b = itauSlipExample();
  // A new value changes the computed codes, so the bank's values are emptied to skip the
  // comparison, which would otherwise refuse them.
  b.valueCents = 100000, b.bankBarcode = "", b.bankLine = "";
  auto clock = itauDrawingDay();
  const std::string text = printing_testing::layoutText(ItauBoletoPdfService::generate(b, clock));
  EXPECT_EQ(count(text, "R$ 1000,00"), 2) << text;
}

// Wallet 112 with a bank line of "0" gives an Input error, not a State error, so the codes are
// checked before any comparison. A blank payer address with wallet 112 gives the party data
// message, so the data check comes first. Blanks and points in the bank's values are ignored when
// comparing.
TEST(ItauBoletoPdf, TheBanksValuesAreComparedByTheirDigits) {
  struct Case {
    const char* name;
    std::function<void(ItauBoleto&)> change;
    std::optional<AppError::Kind> kind;  // none: drawn
    std::string message;
  } cases[] = {
      {"both empty: drawn from the computed values", [](ItauBoleto& b) { b.bankBarcode = b.bankLine = ""; }, {}, ""},
      {"barcode in groups with blanks",
       [](ItauBoleto& b) { b.bankBarcode = "34198 10160 00001 50501 09000 00123 21234 12345 1000"; }, {}, ""},
      {"line without points", [](ItauBoleto& b) { b.bankLine = "34191090080001232123841234510000810160000015050"; },
       {}, ""},
      {"line off by one check digit",
       [](ItauBoleto& b) { b.bankLine = "34191.09008 00012.321238 41234.510001 8 10160000015050"; },
       AppError::Kind::State, "Dados retornados pelo banco divergem. Não imprimir."},
      {"barcode of another value",
       [](ItauBoleto& b) { b.bankBarcode = "34198101600000150511090000012321234123451000"; }, AppError::Kind::State,
       "Dados retornados pelo banco divergem. Não imprimir."},
      {"wallet 112 before any comparison",
       [](ItauBoleto& b) { b.wallet = "112", b.bankLine = "0"; }, AppError::Kind::Input,
       "Itaú: confira agência, conta, DAC, carteira 109/110 e Nosso Número de oito dígitos."},
      {"nosso número of 7 digits", [](ItauBoleto& b) { b.ourNumber = "0000123"; }, AppError::Kind::Input,
       "Itaú: confira agência, conta, DAC, carteira 109/110 e Nosso Número de oito dígitos."},
      {"account DAC that does not match", [](ItauBoleto& b) { b.accountDac = "2"; }, AppError::Kind::Input,
       "Itaú: confira agência, conta, DAC, carteira 109/110 e Nosso Número de oito dígitos."},
      {"beneficiary document of 13 digits, bank data sound",
       [](ItauBoleto& b) { b.beneficiaryDocument = "1234567890123"; }, AppError::Kind::Input,
       "Dados do beneficiário/pagador incompletos."},
      {"blank payer address before the codes", [](ItauBoleto& b) { b.payerAddress = " ", b.wallet = "112"; },
       AppError::Kind::Input, "Dados do beneficiário/pagador incompletos."},
      {"addresses too long for the page", [](ItauBoleto& b) { b.payerAddress = std::string(4000, 'x'); },
       AppError::Kind::Input, "Textos do boleto Itaú longos demais para uma página. Encurte nomes e endereços."},
      {"long addresses that still fit",
       [](ItauBoleto& b) { b.payerAddress = b.beneficiaryAddress = std::string(300, 'y'); }, {}, ""},
      {"due date past the factor range",
       [](ItauBoleto& b) { b.dueDate = 2049y / October / 14d, b.bankBarcode = b.bankLine = ""; },
       AppError::Kind::Input, "Fator de vencimento inválido."},
  };
  // The one manual clock is shared by all cases and never advanced, so every slip gets the same
  // processing date.
  auto clock = itauDrawingDay();
  for (const auto& c : cases) {
    ItauBoleto b = itauSlipExample();
    c.change(b);
    std::string bytes;
    try {
      bytes = ItauBoletoPdfService::generate(b, clock);
      EXPECT_FALSE(c.kind) << c.name << ": drawn";
    } catch (const AppError& e) {
      EXPECT_EQ(c.kind, e.kind()) << c.name;
      EXPECT_EQ(e.message(), c.message) << c.name;
    }
    // bytes stays empty exactly when the case expects a refusal, so no failing case returns a
    // partial PDF.
    EXPECT_EQ(bytes.empty(), c.kind.has_value()) << c.name;
    if (!c.kind) {
      EXPECT_EQ(printing_testing::readPdf(bytes).pages, 1) << c.name;
    }
  }
}

}  // namespace
}  // namespace velmora
