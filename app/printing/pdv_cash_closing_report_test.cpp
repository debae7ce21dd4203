// The cash closing report: sessions closed by the store's own closing, sales cancelled
// after it, custom methods and stored differences.
#include <gtest/gtest.h>

#include "app/common/pdv_payment_methods.h"
#include "app/printing/pdv_print_actions.h"
#include "app/printing/pdv_print_port.h"
#include "app/printing/danfe_testing.h"
#include "app/printing/printing_testing.h"
#include "app/sale/pdv_sale_service.h"
#include "app/store/store_testing.h"
#include "app/store/cash_store.h"
#include "app/store/sale_cancellation_store.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using danfe_testing::layoutText;
using printing_testing::readPdf;
using testkit::failure;

bool cashIncludes(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

class CashClosingReportTest : public store_testing::SalesStoreTest {
 protected:
  void SetUp() override {
    SalesStoreTest::SetUp();
    product("cafe", "Café", 5000, 100);
    store().database().run(
        "INSERT INTO operator_permissions(operator_id, permission, allowed, updated_at) VALUES "
        "(?, 'sales.cancel', 1, '2025-01-01T00:00:00.000Z')",
        {cashier});
    // Opens a session with a 1000-cent starting fund; its id is used by every report in the
    // fixture.
    CashStore(store()).openCash(cashier, 1000);
    cashId = CashStore(store()).currentCash().value()["id"].get<std::string>();
  }
  std::string sell(const std::string& method) {
    // Each sale is one unit of the 5000-cent product, paid with the given method.
    const int64_t number =
        PdvSaleService(store()).finalize(std::nullopt, 0, {{"cafe", 1}}, false, cashier, method, std::nullopt);
    return value("SELECT id FROM sales WHERE number=?", {number}).get<std::string>();
  }
  PdvPrintActions::ClosedCashData data() {
    // A sink with no printer is enough because these helpers only read data or build the PDF; they
    // never print.
    PdvPrintSink sink(std::nullopt);
    return PdvPrintActions(store(), sink).closedCashData(cashId);
  }
  std::string report() {
    PdvPrintSink sink(std::nullopt);
    PdvPrintActions actions(store(), sink);
    return PdvPrintActions::closedCashPdf(actions.closedCashData(cashId), std::nullopt);
  }
  std::string cashId;
};

TEST_F(CashClosingReportTest, ClosedSessionWithoutSalesListsTheFourMethodsOn251mm) {
  // Before closing, the session exists but is still open, and an unknown id fails the same way.
  EXPECT_EQ(failure([&] { report(); }), "O caixa precisa estar fechado para imprimir o fechamento.");
  EXPECT_EQ(failure([&] {
              PdvPrintSink sink(std::nullopt);
              PdvPrintActions(store(), sink).closedCash("nenhum");
            }),
            "O caixa precisa estar fechado para imprimir o fechamento.");
  // Cash is counted at 1200 cents against a 1000-cent fund and no sales. The report is expected to
  // show R$ 2,00 as the difference.
  CashStore(store()).closeCash(admin, 1200, Json{{"dinheiro", 1200}});
  // A 58 mm paper setting fixes the page width. The height is 24*4+155 = 251 mm.
  setting("company_paper_mm", "58");

  const std::string bytes = report();
  const auto check = readPdf(bytes);
  EXPECT_NEAR(check.width, pdf::mm(58), 0.01);
  EXPECT_NEAR(check.height, pdf::mm(251), 0.01);
  const std::string text = layoutText(bytes);
  for (const char* piece :
       {"FECHAMENTO DE CAIXA", "CONTROLE INTERNO - NAO FISCAL", "Operador: Caio Caixa", "Fundo inicial R$ 10,00",
        "TOTAL AO FECHAR R$ 0,00",
        "DINHEIRO Recebido ao fechar R$ 0,00 Contado R$ 12,00 "
        "Diferenca R$ 2,00",
        "PIX Recebido ao fechar R$ 0,00 Contado R$ 0,00", "CREDITO", "DEBITO", "DIFERENCA TOTAL R$ 2,00"})
    EXPECT_TRUE(cashIncludes(text, piece)) << piece << "\n" << text;
  EXPECT_FALSE(cashIncludes(text, "Estornos"));
  EXPECT_TRUE(cashIncludes(check.fonts, "Helvetica")) << check.fonts;
}

TEST_F(CashClosingReportTest, CancellationAfterClosingAndACustomMethodGrowThePage) {
  const std::string custom = PdvPaymentMethods::create("Vale Loja", "12");
  sell("dinheiro");
  const std::string pix = sell("pix");
  // The custom method is counted at zero, so it enters the labels only through the counted map and
  // becomes the fifth label.
  CashStore(store()).closeCash(admin, 0, Json{{"dinheiro", 6000}, {"pix", 5000}, {custom, 0}});
  // Cancelling the pix sale after closing takes it out of received and the summary. The report
  // adds it back, giving 2 sales and R$ 100,00.
  SaleCancellationStore(store()).cancelNonFiscalSale(admin, "Cliente devolveu depois do fechamento", pix);

  const auto d = data();
  ASSERT_EQ(d.labels.size(), 5u);
  EXPECT_EQ(d.labels[4], (std::pair<std::string, std::string>{custom, "Vale Loja"}));
  const std::string bytes = report();
  const auto check = readPdf(bytes);
  // Five method blocks plus the cancellation lines: 24*5+155+22 = 297 mm.
  EXPECT_NEAR(check.height, pdf::mm(24 * 5 + 155 + 22), 0.01);
  const std::string text = layoutText(bytes);
  for (const char* piece : {"Qtd. vendas no fechamento 2", "TOTAL AO FECHAR R$ 100,00", "Estornos apos fechar R$ 50,00",
                            "Total liquido atual R$ 50,00", "Ajuste comercial posterior. Reembolso nao automatico.",
                            "PIX Recebido ao fechar R$ 50,00 Contado R$ 50,00", "Vale Loja Recebido ao fechar R$ 0,00"})
    EXPECT_TRUE(cashIncludes(text, piece)) << piece << "\n" << text;

  // Printing: the fitted job asks for the first build's page plus feed and lays the same
  // values out again for the printer's page, reading nothing more.
  PdvPrintSink sink(pdf::PageFormat{pdf::mm(72), pdf::mm(3000), 0, 0, 0, pdf::mm(1)});
  ASSERT_TRUE(PdvPrintActions(store(), sink).closedCash(cashId));
  ASSERT_EQ(sink.printed().size(), 1u);
  EXPECT_EQ(sink.printed()[0].name, "Fechamento de caixa");
  // The requested height is the first build's height grown by 8%: 297*1.08 = 320.76 mm.
  EXPECT_NEAR(pdf::toMm(sink.printed()[0].requested.height), (24 * 5 + 155 + 22) * 1.08, 0.01);
  const auto printed = readPdf(sink.printed()[0].bytes);
  EXPECT_NEAR(printed.width, pdf::mm(72), 0.01);
  const pdf::PageFormat printerPage{pdf::mm(72), pdf::mm(3000), 0, 0, 0, pdf::mm(1)};
  // The text matches a fresh layout for the printer's page, so the job's closure reproduces the
  // same report.
  EXPECT_EQ(layoutText(sink.printed()[0].bytes), layoutText(PdvPrintActions::closedCashPdf(data(), printerPage)));
  EXPECT_EQ(sink.printed()[0].printer.width, printerPage.width);
  PdvPrintSink cancelled(std::nullopt);
  // A sink with no printer acts as a cancelled dialog, so closedCash returns false.
  EXPECT_FALSE(PdvPrintActions(store(), cancelled).closedCash(cashId));
  // An A4 printer page is refused with the thermal paper message.
  PdvPrintSink a4(pdf::PageFormat{pdf::mm(210), pdf::mm(297), 0, 0, 0, 0});
  EXPECT_EQ(failure([&] { PdvPrintActions(store(), a4).closedCash(cashId); }),
            "Selecione uma impressora térmica com papel de 58 ou 80 mm no sistema.");
}

TEST_F(CashClosingReportTest, StoredMapsAreReadLeniently) {
  CashStore(store()).closeCash(admin, 0, Json{{"dinheiro", 0}});
  struct Case {
    Json details, difference;
    const char* total;
  };
  // Case one: blank details, and a difference of 150-200+0 = -50 gives R$ -0,50. Case two: text
  // that is not JSON and an array both give empty maps, so R$ 0,00. Case three: 10.9 is cut to 10
  // and "x" adds nothing, so R$ 0,10.
  for (const Case& c :
       {Case{"", Json{{"dinheiro", 150}, {"pix", -200}, {"cartao_debito", 0}}.dump(), "R$ -0,50"},
        Case{"não é json", "[1,2]", "R$ 0,00"}, Case{"{}", Json{{"pix", 10.9}, {"dinheiro", "x"}}.dump(), "R$ 0,10"}}) {
    store().database().run("UPDATE cash_sessions SET close_details_json=?, close_difference_json=? WHERE id=?",
                           {c.details, c.difference, cashId});
    const std::string text = layoutText(report());
    EXPECT_TRUE(cashIncludes(text, std::string("DIFERENCA TOTAL ") + c.total)) << text;
    // In every case cash shows zero received and counted, whether its key is absent or its value
    // cannot be read.
    EXPECT_TRUE(cashIncludes(text, "DINHEIRO Recebido ao fechar R$ 0,00 Contado R$ 0,00")) << text;
  }
}

}  // namespace
}  // namespace velmora
