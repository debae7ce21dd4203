// The cash vouchers: the page, the fonts, the lines in order, Brasília time and the job
// name, read back from the PDF with poppler-utils.
#include "app/printing/pdv_cash_voucher_service.h"

#include <gtest/gtest.h>

#include "app/printing/pdv_print_port.h"
#include "app/printing/printing_testing.h"
#include "app/store/store_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using printing_testing::readPdf;

// Builds on the sales store fixture, so store() has a company row that each test renames before
// printing.
class CashVoucherTest : public store_testing::SalesStoreTest {
 protected:
  Json session() {
    // With start_cents 0 the opening amount prints as R$ 0,00. The opened_at instant is in UTC and
    // shows three hours earlier, on the previous day, in Brasília time.
    return Json{{"id", "cash-42"}, {"opened_at", "2026-01-05T02:30:00.000Z"}, {"start_cents", 0}};
  }
  // Lines of the text in order, blanks trimmed, empty lines dropped.
  static std::vector<std::string> voucherLines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // The loop uses <= so the text after the last newline is still read; a trailing newline yields
    // one empty final line, which is then dropped.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\f')) line.pop_back();
      while (!line.empty() && (line.front() == ' ' || line.front() == '\f')) line.erase(0, 1);
      if (!line.empty()) out.push_back(line);
      start = end + 1;
    }
    return out;
  }
};

TEST_F(CashVoucherTest, OpeningReportIsOneFixedPageInHelveticaWithItsLinesInOrder) {
  store().database().run("UPDATE company SET name='Açaí Bom'");
  // The two sinks report very different pages, a 58 mm roll and an A4 sheet with 10 pt margins,
  // and the voucher must come out the same on both.
  PdvPrintSink roll(pdf::PageFormat{pdf::mm(58), pdf::mm(300), 0, 0, 0, 0});
  PdvPrintSink a4(pdf::PageFormat{pdf::mm(210), pdf::mm(297), 10, 10, 10, 10});
  EXPECT_TRUE(PdvCashVoucherService(store(), roll).printOpening(session()));
  EXPECT_TRUE(PdvCashVoucherService(store(), a4).printOpening(session()));
  ASSERT_EQ(roll.printed().size(), 1u);
  const auto job = roll.printed()[0];
  EXPECT_EQ(job.name, "RELATORIO_DE_ABERTURA_DE_CAIXA_cash-42");
  // These are 80 mm and 125 mm in points (mm × 72 / 25.4); the left margin of 2.5 mm is 7.09 pt.
  EXPECT_NEAR(job.requested.width, 226.77, 0.01);
  EXPECT_NEAR(job.requested.height, 354.33, 0.01);
  EXPECT_NEAR(job.requested.left, 7.09, 0.01);
  EXPECT_EQ(job.bytes, a4.printed()[0].bytes);  // whatever the printer reports

  const auto pdf = readPdf(job.bytes);
  EXPECT_EQ(pdf.pages, 1);
  EXPECT_NEAR(pdf.width, 226.77, 0.01);
  EXPECT_NEAR(pdf.height, 354.33, 0.01);
  EXPECT_NE(pdf.fonts.find("Helvetica "), std::string::npos) << pdf.fonts;
  EXPECT_NE(pdf.fonts.find("Helvetica-Bold"), std::string::npos) << pdf.fonts;
  // The font listing marks embedded fonts with yes, so its absence means only the standard fonts
  // are referenced.
  EXPECT_EQ(pdf.fonts.find(" yes "), std::string::npos) << pdf.fonts;  // nothing embedded
  EXPECT_EQ(voucherLines(pdf.text), (std::vector<std::string>{"AÇAÍ BOM", "RELATORIO DE ABERTURA DE CAIXA",
                                                              "Caixa: cash-42", "Data/hora: 04/01/2026 23:30:00",
                                                              "R$ 0,00", "MOTIVO:", "Fundo inicial de troco",
                                                              "Registro: cash-42", std::string(32, '_'),
                                                              "Assinatura do operador",
                                                              "COMPROVANTE NAO FISCAL - HORARIO DE BRASILIA"}));
}

TEST_F(CashVoucherTest, MovementVouchersCarryTheirKindAmountAndReason) {
  store().database().run("UPDATE company SET name=''");
  // This sink is built with std::nullopt and reports no page, so printOpening returns false and
  // nothing is stored.
  PdvPrintSink sink(std::nullopt);
  PdvPrintSink printer(pdf::PageFormat{pdf::mm(80), pdf::mm(200), 0, 0, 0, 0});
  EXPECT_FALSE(PdvCashVoucherService(store(), sink).printOpening(session()));  // a cancelled dialog
  EXPECT_TRUE(sink.printed().empty());

  PdvCashVoucherService vouchers(store(), printer);
  const Json withdrawal{{"id", "mov-1"},
                        {"kind", "sangria"},
                        {"amount_cents", 12345},
                        {"reason", "Depósito no cofre — €"},
                        {"created_at", "2026-03-01T15:04:05.000Z"}};
  ASSERT_TRUE(vouchers.printMovement(session(), withdrawal));
  EXPECT_EQ(printer.printed()[0].name, "COMPROVANTE_DE_SANGRIA_mov-1");
  auto lines = voucherLines(readPdf(printer.printed()[0].bytes).text);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "VELMORA PDV");  // a company without a name
  EXPECT_EQ(lines[1], "COMPROVANTE DE SANGRIA");
  // The instant 15:04:05 UTC minus three hours gives 12:04:05.
  EXPECT_EQ(lines[3], "Data/hora: 01/03/2026 12:04:05");
  // 12345 cents prints with a comma before the two decimal digits.
  EXPECT_EQ(lines[4], "R$ 123,45");
  EXPECT_EQ(lines[6], "Depósito no cofre — €");  // WinAnsi holds the dash and the euro

  // Without a reason the line under "MOTIVO:" stays empty.
  ASSERT_TRUE(vouchers.printMovement(session(), Json{{"id", "mov-2"}, {"kind", "suprimento"}, {"amount_cents", 500}}));
  EXPECT_EQ(printer.printed()[1].name, "COMPROVANTE_DE_SUPRIMENTO_mov-2");
  lines = voucherLines(readPdf(printer.printed()[1].bytes).text);
  // This movement has no created_at, so its time is null.
  EXPECT_EQ(lines[3], "Data/hora: Horario nao informado");
  EXPECT_EQ(lines[5], "MOTIVO:");
  // The blank reason line trims to nothing and is dropped, so the Registro line moves up to index
  // 6.
  EXPECT_EQ(lines[6], "Registro: mov-2");

  // The cases are an unknown kind, a null kind, and the right word in the wrong case.
  for (const Json& kind : {Json("ajuste"), Json(), Json("SANGRIA")}) {
    EXPECT_EQ(testkit::failure([&] {
                vouchers.printMovement(session(), Json{{"id", "m"}, {"kind", kind}, {"amount_cents", 1}});
              }),
              "Movimentacao nao reconhecida");
  }
  // Only the two earlier movement prints reached the printer; the refused kinds threw before _job.
  EXPECT_EQ(printer.asked().size(), 2u);  // nothing asked of the printer for them
}

TEST(CashVoucherTime, IsBrasiliaTimeThreeHoursBehindUtc) {
  struct Case {
    Json time;
    std::string expected;
  };
  // The cases cover a Z suffix, an explicit +02:00 offset (12:00 there is 10:00 UTC, so 07:00 in
  // Brasília), a time without an offset, and three forms of missing or unreadable input.
  const std::vector<Case> cases = {
      {"2026-01-05T02:30:00.000Z", "04/01/2026 23:30:00"},
      {"2026-01-05T09:07:03Z", "05/01/2026 06:07:03"},
      {"2026-01-05T12:00:00+02:00", "05/01/2026 07:00:00"},
      {"2026-01-05T02:30:00", "05/01/2026 02:30:00"},  // local time of the computer (UTC-3 in the tests)
      {Json(), "Horario nao informado"},
      {"", "Horario nao informado"},
      {"ontem", "Horario nao informado"},
  };
  for (const auto& c : cases) EXPECT_EQ(PdvCashVoucherService::brasiliaDateTime(c.time), c.expected) << c.time;
}

}  // namespace
}  // namespace velmora
