// The products-sold reports: the grouping, the lines, the day bounds, the roll width and
// the printed roll read back with pdftotext.
#include "app/history/sorvane_product_report_service.h"

#include <gtest/gtest.h>

#include "app/history/history_testing.h"
#include "app/printing/printing_testing.h"
#include "app/store/store_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using history_testing::insertSale;
using history_testing::Item;
using history_testing::SaleSpec;
using std::chrono::year;

// Each test starts with two empty cash sessions, cash-1 and cash-2, and three products; queijo has
// an empty sku, so its lines print "S/COD".
class ProductReportTest : public store_testing::SalesStoreTest {
 protected:
  void SetUp() override {
    SalesStoreTest::SetUp();
    auto& db = store().database();
    db.run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('cash-1', ?, ?, 0), "
           "('cash-2', ?, ?, 0)",
           {admin, "2026-03-11T11:00:00.000Z", admin, "2026-03-11T11:00:00.000Z"});
    product("p1", "Arroz 5kg", 1500, 100);
    product("queijo", "Queijo minas", 5000, 100, Json{{"sku", ""}});
    product("cafe", "Cafe 500g", 1800, 100);
  }
  // Inserts one sale with the given items; by default it is a completed sale in cash-1 at 12:00
  // UTC on 2026-03-11.
  std::string sale(int64_t number, std::vector<Item> items, const std::string& cash = "cash-1",
                   const std::string& status = "concluida", const std::string& at = "2026-03-11T12:00:00.000Z") {
    SaleSpec s;
    s.number = number;
    s.operatorId = admin;
    s.cashId = cash;
    s.status = status;
    s.createdAt = at;
    s.items = std::move(items);
    return insertSale(store().database(), s);
  }
  SorvaneProductReportService service() { return SorvaneProductReportService(store()); }
};

TEST(ProductReportText, QuantitiesInTheShortestFormThatReadsBack) {
  // Whole values gain ".0"; the others keep the shortest text that reads back, even the long one
  // from 0.1 + 0.2.
  const std::vector<std::pair<double, std::string>> cases = {
      {3, "3.0"}, {0.5, "0.5"}, {1.25, "1.25"}, {2.0, "2.0"}, {0.1 + 0.2, "0.30000000000000004"}, {0, "0.0"},
      {1234567, "1234567.0"}};
  for (const auto& [quantity, text] : cases) EXPECT_EQ(SorvaneProductReportService::quantityText(quantity), text);
}

TEST(ProductReportText, ABrasiliaDayRunsFrom0300UtcFor24Hours) {
  using namespace std::chrono;
  // The leap day and the year end check that the end is the start plus 24 hours across month and
  // year changes.
  const std::vector<std::tuple<year_month_day, std::string, std::string>> cases = {
      {year(2024) / 3 / 1, "2024-03-01T03:00:00.000Z", "2024-03-02T03:00:00.000Z"},
      {year(2024) / 2 / 29, "2024-02-29T03:00:00.000Z", "2024-03-01T03:00:00.000Z"},
      {year(2025) / 12 / 31, "2025-12-31T03:00:00.000Z", "2026-01-01T03:00:00.000Z"}};
  for (const auto& [day, start, end] : cases) {
    const SorvaneDayBounds b = SorvaneProductReportService::brasiliaDayBounds(day);
    EXPECT_EQ(isoUtc(b.start), start);
    EXPECT_EQ(isoUtc(b.end), end);
  }
}

TEST_F(ProductReportTest, ACashSumsEachProductAndLeavesCancelledSalesOut) {
  // In cash-1, queijo sums 1.5 + 0.5 = 2.0 units and 900 + 350 = 1250 cents. The 4 units of sale 3
  // are cancelled and sale 4 is in cash-2, so neither counts.
  sale(1, {{"queijo", 1.5, 900, "Queijo minas kg"}, {"p1", 1, 1500, ""}});
  sale(2, {{"queijo", 0.5, 350, "Queijo minas kg"}, {"cafe", 2, 3600, "Cafe 500g"}});
  sale(3, {{"queijo", 4, 2400, "Queijo minas kg"}}, "cash-1", "cancelada");
  sale(4, {{"cafe", 9, 16200, "Cafe 500g"}}, "cash-2");
  // The same product sold under another fiscal name is a line of its own.
  sale(5, {{"cafe", 1, 1800, "CAFE MOIDO"}});
  sale(6, {{"cafe", 1, 900, "Óleo de Soja"}});
  // The p1 item of sale 1 has an empty fiscal name, so its line shows the product name "Arroz
  // 5kg".
  const auto report = service().cashReport("cash-1");
  EXPECT_EQ(report.title, "PRODUTOS VENDIDOS NO CAIXA");
  EXPECT_EQ(report.paper, 80);
  // The names' order of the description: case and accents do not count ("Cafe 500g"
  // before "CAFE MOIDO", "Óleo de Soja" before "Queijo").
  const std::vector<std::vector<std::string>> expected = {
      {"p1", "Arroz 5kg", "1.0", "R$ 15,00"},
      {"cafe", "Cafe 500g", "2.0", "R$ 36,00"},
      {"cafe", "CAFE MOIDO", "1.0", "R$ 18,00"},
      {"cafe", "Óleo de Soja", "1.0", "R$ 9,00"},
      {"S/COD", "Queijo minas kg", "2.0", "R$ 12,50"}};
  EXPECT_EQ(report.lines, expected);
}

TEST_F(ProductReportTest, ABlankCashIdIsRefusedBeforeAnythingPrints) {
  sale(1, {{"p1", 1, 1500, ""}});
  // Empty, spaces only and a tab all trim to nothing.
  for (const std::string id : {"", "   ", "\t"}) {
    PdvPrintSink sink(pdf::PageFormat{pdf::mm(80), pdf::mm(260), 0, 0, 0, 0});
    EXPECT_EQ(testkit::failure([&] { service().printByCash(sink, id); }), "Caixa nao informado.");
    // An empty asked() means no print dialog was requested, so the refusal came before printing.
    EXPECT_TRUE(sink.asked().empty());
  }
  // A non-blank id is used as given, not trimmed.
  EXPECT_TRUE(service().cashReport(" cash-1").lines.empty());
  EXPECT_EQ(service().cashReport("cash-1").lines.size(), 1u);
}

TEST_F(ProductReportTest, TheDayReportHoldsOneBrasiliaDayLargestQuantityFirst) {
  // The day 2024-03-01 runs from 03:00Z that day to 03:00Z the next. Sales 1 and 2 fall inside;
  // sale 3 is a minute before the start, sale 4 is exactly at the exclusive end, and sale 5 is
  // cancelled.
  sale(1, {{"p1", 2, 3000, ""}}, "cash-1", "concluida", "2024-03-01T03:30:00.000Z");
  sale(2, {{"cafe", 2, 3600, ""}}, "cash-1", "concluida", "2024-03-02T02:59:59.999Z");
  sale(3, {{"queijo", 5, 100, ""}}, "cash-1", "concluida", "2024-03-01T02:59:00.000Z");
  sale(4, {{"queijo", 5, 100, ""}}, "cash-1", "concluida", "2024-03-02T03:00:00.000Z");
  sale(5, {{"p1", 7, 100, ""}}, "cash-1", "cancelada", "2024-03-01T12:00:00.000Z");
  const auto report = service().dayReport(year(2024) / 3 / 1);
  EXPECT_EQ(report.title, "PRODUTOS MAIS VENDIDOS DO DIA");
  // Equal quantities: the larger value first.
  const std::vector<std::vector<std::string>> expected = {{"cafe", "Cafe 500g", "2.0", "R$ 36,00"},
                                                          {"p1", "Arroz 5kg", "2.0", "R$ 30,00"}};
  // Both lines sum 2 units; the 3600 cents of cafe beat the 3000 cents of p1, so cafe comes first.
  EXPECT_EQ(report.lines, expected);
}

TEST_F(ProductReportTest, TheRollWidthComesFromTheCompanyPaper) {
  // Only whole numbers are taken: a missing row, an empty text, "abc" and "58.5" all give 80.
  const std::vector<std::pair<std::optional<std::string>, int>> cases = {
      {std::nullopt, 80}, {"58", 58}, {"80", 80}, {"abc", 80}, {"58.5", 80}, {"", 80}, {"76", 76}};
  for (const auto& [paper, width] : cases) {
    if (paper)
      setting("company_paper_mm", *paper);
    else
      store().database().run("DELETE FROM settings WHERE key='company_paper_mm'");
    // The check reads the width carried by the first print request, whatever page the sink is
    // built with.
    PdvPrintSink sink(pdf::PageFormat{pdf::mm(80), pdf::mm(260), 0, 0, 0, 0});
    // cash-1 has no sales in this test; an empty report still prints and asks for its width.
    ASSERT_TRUE(service().printByCash(sink, "cash-1"));
    EXPECT_NEAR(sink.asked().at(0).requested.width, pdf::mm(width), 0.01) << paper.value_or("(none)");
  }
}

TEST_F(ProductReportTest, ThePrintedRollShowsTheLines) {
  // Both queijo sales are in cash-1 under one fiscal name, so they merge into one line, hence
  // "Total de registros: 1".
  sale(1, {{"queijo", 1.5, 900, "Queijo minas kg"}});
  sale(2, {{"queijo", 0.5, 350, "Queijo minas kg"}});
  PdvPrintSink sink(pdf::PageFormat{pdf::mm(80), pdf::mm(260), 0, 0, 0, 0});
  ASSERT_TRUE(service().printByCash(sink, "cash-1"));
  ASSERT_EQ(sink.printed().size(), 1u);
  const std::string text = history_testing::pdfWords(sink.printed()[0].bytes);
  // Each piece is sought anywhere in the extracted words, so layout and line breaks do not matter.
  for (const char* piece : {"RELATORIO PRODUTOS VENDIDOS NO CAIXA", "CODIGO", "DESCRICAO", "QTE", "VALOR ITEM", "S/COD",
                            "2.0", "R$ 12,50", "Total de registros: 1"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;

  // A cash without sales prints an empty report; a cancelled dialog prints nothing.
  PdvPrintSink empty(pdf::PageFormat{pdf::mm(80), pdf::mm(260), 0, 0, 0, 0});
  ASSERT_TRUE(service().printByCash(empty, "cash-2"));
  EXPECT_NE(history_testing::pdfWords(empty.printed()[0].bytes).find("Total de registros: 0"), std::string::npos);
  // A sink built with no page format answers as a cancelled dialog.
  PdvPrintSink cancelled(std::nullopt);
  EXPECT_FALSE(service().printDay(cancelled, year(2026) / 3 / 11));
  EXPECT_TRUE(cancelled.printed().empty());
}

}  // namespace
}  // namespace velmora
