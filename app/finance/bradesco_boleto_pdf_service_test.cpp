/*
 * Tests the Bradesco slip's check digits, due-date factor, barcode and digitable line, and checks
 * them against the Itaú service wherever the two share a rule. Each test is built from tables of
 * inputs, each paired with either the expected digits or the expected refusal message.
 * `testkit::failure` runs a call and returns the message it raised, and can also report the
 * AppError kind. When the call returns normally it gives "(ok)", as the `checkBankValues` cases
 * show. `kDue` is the shared due date behind the worked barcodes.
 */
#include "app/finance/bradesco_boleto_pdf_service.h"

#include <gtest/gtest.h>

#include "app/common/clock.h"
#include "app/finance/itau_boleto_pdf_service.h"
#include "testkit/app_error_testing.h"

namespace velmora::boleto_codes_test {

using namespace std::chrono;
using Bradesco = BradescoBoletoPdfService;
using Itau = ItauBoletoPdfService;

namespace {
// 10 March 2025 is 16 days after 22 February 2025, so its factor is 1000 + 16 = 1016, the "1016"
// seen in both worked barcodes.
const year_month_day kDue = 2025y / March / 10;
}

TEST(BoletoCodes, CheckDigits) {
  // From the right: 9x2=18 gives 9, 8x1=8, 7x2=14 gives 5, 6, 5x2=10 gives 1, 4, 3x2=6, 2, 1x2=2.
  // The sum is 43, and 10 - 3 = 7.
  EXPECT_EQ(Bradesco::_mod10("123456789"), 7);
  EXPECT_EQ(Bradesco::_mod10("0000000000"), 0);  // a multiple of 10 gives 0, never 10
  EXPECT_EQ(Bradesco::_mod10("7"), 5);           // 7 x 2 = 14 adds 1 + 4: 10 - 5
  // _mod11 never gives 0: d of 11, 10 or 1 gives 1.
  EXPECT_EQ(Bradesco::_mod11("0"), 1);  // remainder 0, d 11
  EXPECT_EQ(Bradesco::_mod11("6"), 1);  // 12: remainder 1, d 10
  EXPECT_EQ(Bradesco::_mod11("5"), 1);  // 10: remainder 10, d 1
  EXPECT_EQ(Bradesco::_mod11("1"), 9);  // 2: d 9
  EXPECT_EQ(Bradesco::_mod11("100000000"), 9);  // weight 2 again after 9: 2, d 9
  EXPECT_EQ(Bradesco::_mod11("10000000"), 2);   // weight 9: 9, d 2
  // The Itaú general digit agrees with Bradesco's on the same input.
  EXPECT_EQ(Itau::mod11("1"), 9);

  struct Case {
    const char *wallet, *nossoNumero, *digit;
  };
  // The wallet and the nosso número form 13 digits. For "19"/"00000000002" the non-zero terms are
  // 2x2 + 9x7 + 1x2 = 69. Since 69 mod 11 = 3, the digit is 11 - 3 = 8. A remainder of 1 gives "P"
  // and a remainder of 0 gives "0".
  const Case cases[] = {
      {"19", "00000000002", "8"},
      {"09", "123", "9"},
      {"9", "123", "9"},   // the wallet zero-filled
      {"0-9", "1.23", "9"},  // reduced to digits
      {"00", "0", "0"},    // remainder 0
      {"", "", "0"},       // empty inputs are all zeros
      {"00", "6", "P"},    // 6 x 2 = 12: remainder 1
      {"00", "5", "1"},    // 10: remainder 10
  };
  for (const Case& c : cases)
    EXPECT_EQ(Bradesco::dvNossoNumero(c.wallet, c.nossoNumero), c.digit) << c.wallet << "/" << c.nossoNumero;

  // A three-digit wallet or a twelve-digit nosso número overflows its zero-filled width and is
  // refused, not cut.
  for (auto [wallet, nossoNumero] : {std::pair{"123", "1"}, {"09", "123456789012"}})
    EXPECT_EQ(testkit::failure([&] { Bradesco::dvNossoNumero(wallet, nossoNumero); }),
              "Carteira ou Nosso Numero invalido.");
}

TEST(BoletoCodes, FactorRangesAndEdges) {
  struct Case {
    year_month_day due;
    int factor;  // 0: refused
  };
  // Each window runs from 1000 to 9999. The first, counted from 7 October 1997, opens on 3 July
  // 2000. The restart on 22 February 2025 ends on 13 October 2049, and the day after is refused.
  const Case cases[] = {
      {2000y / July / 2, 0},        {2000y / July / 3, 1000},    {2025y / February / 21, 9999},
      {2025y / February / 22, 1000}, {2025y / March / 10, 1016}, {2049y / October / 13, 9999},
      {2049y / October / 14, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Bradesco::data(c.due));
    if (c.factor) {
      EXPECT_EQ(Bradesco::fator(c.due), c.factor);
      // Inside the range the Itaú factor is the same number.
      EXPECT_EQ(Itau::factor(c.due), c.factor);
    } else {
      AppError::Kind kind{};
      EXPECT_EQ(testkit::failure([&] { Bradesco::fator(c.due); }, &kind),
                "Fator de vencimento fora da faixa permitida.");
      EXPECT_EQ(kind, AppError::Kind::Argument);
      // The Itaú service refuses the same days with its own message and with kind Input rather
      // than Argument.
      EXPECT_EQ(testkit::failure([&] { Itau::factor(c.due); }, &kind), "Fator de vencimento inválido.");
      EXPECT_EQ(kind, AppError::Kind::Input);
    }
  }
  // A due date late in the evening counts on its own calendar day, whatever the zone of
  // the computer; with a zone written, on its UTC day.
  EXPECT_EQ(Bradesco::fator(parseIso8601("2025-03-10T23:45:00")->date), 1016);
  // At -03:00, 23:45 on 10 March is 02:45 UTC on 11 March, so the factor is 1017.
  EXPECT_EQ(Bradesco::fator(parseIso8601("2025-03-10T23:45:00-03:00")->date), 1017);
  EXPECT_EQ(Bradesco::data(2025y / March / 1), "01/03/2025");
  // Letters, blanks, hyphens and slashes are all dropped.
  EXPECT_EQ(Bradesco::digitos("12-34 a/5"), "12345");
}

TEST(BoletoCodes, BradescoWorkedExampleAndRefusals) {
  const std::string barcode = Bradesco::barras("1234", "09", 15050, "12345", "123", kDue);
  // The barcode reads 237, 9, general digit 7, factor 1016, 0000015050 cents, then the free field:
  // agency 1234, wallet 09, nosso número 00000000123, account 0012345 without its digit, and 0.
  EXPECT_EQ(barcode, "23797101600000150501234090000000012300123450");
  // The first block is 2379 plus free-field digits 1-5 (12340), with modulo-10 digit 5. The second
  // block is free-field digits 6-15 with digit 9, and the third is digits 16-25 with digit 1.
  // These are followed by general digit 7 and then the factor and value.
  EXPECT_EQ(Bradesco::linha(barcode), "23791.23405 90000.000019 23001.234501 7 10160000015050");
  EXPECT_EQ(Bradesco::dvNossoNumero("09", "123"), "9");
  // Separators are dropped and short fields zero-filled.
  EXPECT_EQ(Bradesco::barras("12-34", "9", 15050, "12.345", "0123", kDue), barcode);
  // Positions 10 to 19 hold the value, and the largest value accepted fills all ten of them.
  EXPECT_EQ(Bradesco::barras("1234", "09", 9999999999LL, "12345", "123", kDue).substr(9, 10), "9999999999");

  const char* kIncomplete = "Dados bancarios incompletos para o boleto Bradesco.";
  struct Case {
    const char *agency, *wallet, *account, *nossoNumero;
    int64_t cents;
    year_month_day due;
    const char* message;
  };
  // Every refusal in this table is of kind Argument. An oversize field is refused even when the
  // date would be refused as well, because the fields are checked before the factor.
  const Case refused[] = {
      {"12345", "09", "12345", "123", 15050, kDue, kIncomplete},
      {"1234", "009", "12345", "123", 15050, kDue, kIncomplete},
      {"1234", "09", "12345", "123456789012", 15050, kDue, kIncomplete},
      {"1234", "09", "12345678", "123", 15050, kDue, kIncomplete},
      {"", "09", "12345", "123", 15050, kDue, kIncomplete},
      {"1234", "09", "12345", "", 15050, kDue, kIncomplete},
      {"1234", "09", "12345", "123", 0, kDue, kIncomplete},
      {"1234", "09", "12345", "123", -1, kDue, kIncomplete},
      {"1234", "09", "12345", "123", 10000000000LL, kDue, kIncomplete},
      // the fields come first, then the factor
      {"12345", "09", "12345", "123", 15050, 2049y / October / 14, kIncomplete},
      {"1234", "09", "12345", "123", 15050, 2049y / October / 14, "Fator de vencimento fora da faixa permitida."},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.agency) + "/" + c.wallet + "/" + c.account + "/" + c.nossoNumero + "/" +
                 std::to_string(c.cents));
    AppError::Kind kind{};
    EXPECT_EQ(testkit::failure([&] { Bradesco::barras(c.agency, c.wallet, c.cents, c.account, c.nossoNumero, c.due); },
                               &kind),
              c.message);
    EXPECT_EQ(kind, AppError::Kind::Argument);
  }
  // The refused inputs are 43 digits, 44 characters with one letter, 45 digits, and empty.
  for (const char* notBarcode : {"2379710160000015050123409000000001230012345", "2379710160000015050123409000000001230012345a",
                                 "237971016000001505012340900000000123001234500", ""})
    EXPECT_EQ(testkit::failure([&] { Bradesco::linha(notBarcode); }), "Codigo de barras deve ter 44 digitos.");
}

TEST(BoletoCodes, ItauWorkedExampleAndRefusals) {
  EXPECT_EQ(Itau::nossoNumeroDac("1234", "12345", "109", "00000123"), 2);
  const std::string barcode = Itau::barcode("12345", "1", "1234", 15050, kDue, "00000123", "109");
  // The barcode reads 341, 9, general digit 8, factor 1016, the value, then wallet 109, nosso
  // número 00000123, its DAC 2, agency 1234, account 12345, account DAC 1, and 000.
  EXPECT_EQ(barcode, "34198101600000150501090000012321234123451000");
  EXPECT_EQ(Itau::line(barcode), "34191.09008 00012.321238 41234.510000 8 10160000015050");

  const char* kForm = "Itaú: confira agência, conta, DAC, carteira 109/110 e Nosso Número de oito dígitos.";
  struct Case {
    const char *account, *dac, *agency;
    int64_t cents;
    const char *nossoNumero, *wallet;
  };
  // All of these give one shared message of kind Input. Unlike Bradesco's `barras`, the Itaú
  // barcode does not drop separators, and it takes only wallets 109 and 110.
  const Case refused[] = {
      {"12345", "2", "1234", 15050, "00000123", "109"},   // DAC not modulo 10 of agency and account
      {"12-345", "1", "1234", 15050, "00000123", "109"},  // separators are not dropped
      {"12345", "1", "12.34", 15050, "00000123", "109"},
      {"12345", "1", "1234", 15050, "123", "109"},
      {"12345", "1", "1234", 15050, "00000123", "112"},
      {"12345", "1", "1234", 0, "00000123", "109"},
      {"12345", "1", "1234", 10000000000LL, "00000123", "109"},
      {"1234", "1", "1234", 15050, "00000123", "109"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.account) + "/" + c.dac + "/" + c.agency + "/" + c.nossoNumero + "/" + c.wallet);
    AppError::Kind kind{};
    EXPECT_EQ(testkit::failure([&] { Itau::barcode(c.account, c.dac, c.agency, c.cents, kDue, c.nossoNumero, c.wallet); },
                               &kind),
              kForm);
    EXPECT_EQ(kind, AppError::Kind::Input);
  }
  // Wallet 110 and the largest value are both accepted.
  EXPECT_EQ(Itau::barcode("12345", "1", "1234", 9999999999LL, kDue, "00000123", "110").substr(0, 3), "341");
  EXPECT_EQ(testkit::failure([&] { Itau::barcode("12345", "1", "1234", 15050, 2049y / October / 14, "00000123", "109"); }),
            "Fator de vencimento inválido.");

  // `line` checks the bank and the general digit; `linha` takes any 44 digits.
  std::string altered = barcode;
  // Index 4 is the general check digit, so flipping it leaves a barcode whose digit no longer
  // matches.
  altered[4] = altered[4] == '9' ? '8' : '9';
  const std::string bradesco = "23797101600000150501234090000000012300123450";
  for (const std::string& bad : {altered, bradesco, barcode.substr(0, 43), barcode + "0"})
    EXPECT_EQ(testkit::failure([&] { Itau::line(bad); }), "Código de barras Itaú inválido.") << bad;
  // `linha` does not check the bank or the digit, and still yields the 54-character line.
  EXPECT_EQ(Bradesco::linha(altered).size(), 54u);

  // The bank's values: digits compared, blanks and points ignored, empty not compared.
  const std::string line = Itau::line(barcode);
  // "3419 8101.6000" reduces to 12 digits, which do not equal the 44-digit barcode.
  EXPECT_EQ(testkit::failure([&] { Itau::checkBankValues(barcode, line, "3419 8101.6000", ""); }),
            "Dados retornados pelo banco divergem. Não imprimir.");
  EXPECT_EQ(testkit::failure([&] {
              // Once blanks and points are dropped, both of the bank's texts equal the computed
              // barcode and line.
              Itau::checkBankValues(barcode, line, "3419810160000015050109000001232 1234123451000",
                                    "34191090080001232123841234510000810160000015050");
            }),
            "(ok)");
  // Empty values from the bank are not compared, so nothing is refused.
  EXPECT_EQ(testkit::failure([&] { Itau::checkBankValues(barcode, line, "", ""); }), "(ok)");
  AppError::Kind kind{};
  // Only the last digit differs (51 against 50), and that alone refuses with kind State.
  EXPECT_EQ(testkit::failure([&] { Itau::checkBankValues(barcode, line, "", "34191.09008 00012.321238 41234.510000 8 10160000015051"); },
                             &kind),
            "Dados retornados pelo banco divergem. Não imprimir.");
  EXPECT_EQ(kind, AppError::Kind::State);
}

}  // namespace velmora::boleto_codes_test
