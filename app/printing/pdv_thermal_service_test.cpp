/*
 * Checks the thermal service by writing sales straight into the database through the fixture and
 * reading the PDF back through the printing helpers: its text, page size and barcodes. Print flows
 * go through a PdvPrintSink made with an optional printer page. With no page it acts as a
 * cancelled dialog: the job is recorded as asked and nothing is printed. With a page, that page is
 * the chosen printer's. A custom port cancels the sale while the dialog is open, to show that the
 * printed bytes come from a second read. The last test runs the pdvctl binary end to end.
 */
#include "app/printing/pdv_thermal_service.h"

#include <gtest/gtest.h>

#include "app/printing/pdv_print_actions.h"
#include "app/printing/pdv_print_port.h"
#include "app/printing/pdv_quote_thermal_pdf.h"
#include "app/printing/printing_testing.h"
#include "app/sale/pdv_sale_service.h"
#include "app/store/store_testing.h"
#include "app/store/cash_store.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using pdf::mm;
using pdf::PageFormat;
using printing_testing::readPdf;

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The width and height are given in mm and converted to points; the other four fields are zero.
PageFormat printerPage(double wMm, double hMm) { return {mm(wMm), mm(hMm), 0, 0, 0, 0}; }

// SetUp adds two products, a cash session 'cx' that every sale() points at, and the issuer profile
// whose IE and address the receipt header prints.
class ThermalTest : public store_testing::SalesStoreTest {
 protected:
  void SetUp() override {
    SalesStoreTest::SetUp();
    product("cafe", "Café torrado", 1500, 100);
    product("acucar", "Açúcar", 400, 100);
    auto& db = store().database();
    db.run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('cx', ?, ?, 0)",
           {cashier, "2024-03-05T12:00:00Z"});
    db.run(
        "INSERT INTO fiscal_issuer_profile(id, ie, crt, municipality_code, municipality, address_street, "
        "address_number, address_district, address_zip, qr_url, consulta_url, certificate_path, updated_at) "
        "VALUES (1, '123456789', '1', '3509502', 'Campinas', 'Rua A', '10', 'Centro', '13000000', '', '', '', '')");
  }

  // A sale written as the sale recording leaves it, with one line per item.
  void sale(const std::string& id, int64_t number, int64_t total, int64_t discount = 0, int64_t freight = 0,
            const std::string& status = "concluida",
            const std::vector<std::pair<std::string, double>>& items = {{"cafe", 2}, {"acucar", 1.5}}) {
    auto& db = store().database();
    // The seller name is stored with spaces around it; receipts and details show it trimmed
    // ("Bia"). Each item line costs 100 cents whatever the product's price, which is why receipts
    // read "2 x R$ 1,00".
    db.run(
        "INSERT INTO sales(id, number, operator_id, cash_id, client_id, total_cents, discount_cents, freight_cents, "
        "seller_name, status, fiscal_status, created_at) VALUES (?, ?, ?, 'cx', NULL, ?, ?, ?, ' Bia ', ?, "
        "'recibo_nao_fiscal', '2024-03-05T15:04:05Z')",
        {id, number, cashier, total, discount, freight, status});
    // Numbers the item ids "<sale>-0", "<sale>-1", … so that tests can update a given line by its
    // id.
    int line = 0;
    for (const auto& [productId, quantity] : items) {
      db.run(
          "INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents) VALUES (?, ?, ?, ?, 100, "
          "100)",
          {id + "-" + std::to_string(line++), id, productId, quantity});
    }
    // A single pix payment of the whole total, so a plain receipt shows no cash received and no
    // change.
    db.run("INSERT INTO payments(id, sale_id, method, amount_cents) VALUES (?, ?, 'pix', ?)", {id + "-p", id, total});
  }
  // Stores the company roll width that PdvPrintActions reads through _paper().
  void paper(const std::string& value) { setting("company_paper_mm", value); }
};

TEST_F(ThermalTest, ReceiptOfASaleReadsBackWithItsQrCode) {
  sale("s123", 123, 4590);
  store().database().run("UPDATE sale_items SET fiscal_name='CAFE TORRADO 500G' WHERE id='s123-0'");
  store().database().run("UPDATE sale_items SET fiscal_name='   ' WHERE id='s123-1'");
  PdvPrintSink sink(std::nullopt);
  const std::string bytes = PdvThermalService(store(), sink).buildReceipt("s123", 58);
  const auto pdf = readPdf(bytes);
  EXPECT_EQ(pdf.pages, 1);
  // A 58 mm roll in points: 58 / 25.4 × 72 ≈ 164.41.
  EXPECT_NEAR(pdf.width, 164.41, 0.005);
  for (const char* piece : {"Loja", "CNPJ: 11.222.333/0001-81", "IE: 123456789", "Rua A - 10 - Centro - Campinas - SP",
                            "RECIBO NÃO FISCAL", "Venda: 000123", "SEM VALOR FISCAL", "NÃO SUBSTITUI DOCUMENTO FISCAL",
                            "Operador: Caio Caixa", "Vendedor: Bia", "cafe CAFE TORRADO 500G", "acucar Açúcar",
                            "2 x R$ 1,00", "1,5 x R$ 1,00", "PIX", "R$ 45,90", "CONSUMIDOR FINAL"})
    EXPECT_TRUE(contains(pdf.text, piece)) << piece << "\n" << pdf.text;
  // With no discount and no freight, gross equals the total of 4590, so no Subtotal line is
  // printed.
  EXPECT_FALSE(contains(pdf.text, "Subtotal")) << "gross equals total";
  EXPECT_FALSE(contains(pdf.text, "Dinheiro recebido"));
  EXPECT_FALSE(contains(pdf.text, "Troco"));
  EXPECT_EQ(printing_testing::barcodes(bytes),
            std::vector<std::string>{"VELMORA RECIBO NAO FISCAL|VENDA=123|TOTAL=4590"});
  EXPECT_TRUE(sink.asked().empty()) << "building prints nothing";
}

TEST_F(ThermalTest, ReceiptDetailsOfDiscountFreightAndSplitPayments) {
  sale("s1", 1, 10000, 500, 1000);
  PdvPrintSink sink(std::nullopt);
  PdvThermalService service(store(), sink);
  const Json details = service.receiptDetails("s1");
  // Gross is total plus discount minus freight: 10000 + 500 − 1000 = 9500, printed as the "R$
  // 95,00" subtotal.
  EXPECT_EQ(details["gross_cents"], 9500);
  EXPECT_EQ(details["receipt_qr"], "VELMORA RECIBO NAO FISCAL|VENDA=1|TOTAL=10000");
  EXPECT_EQ(details["seller_name"], "Bia");
  EXPECT_FALSE(details.contains("tendered_cash_cents"));
  const std::string text = readPdf(service.buildReceipt("s1", 80)).text;
  EXPECT_TRUE(contains(text, "Subtotal")) << text;
  EXPECT_TRUE(contains(text, "R$ 95,00"));

  // A split payment as the sale recording stores it; a newer record with a broken map is
  // not the sale's, an older one is superseded.
  store().database().run("UPDATE cash_sessions SET closed_at='2024-03-05T20:00:00Z', closing_cents=0");
  CashStore(store()).openCash(cashier, 0);
  PdvSaleService::SaleOptions options;
  // The sale totals 2 × 1500 + 400 = 3400. Of that, 1000 is pix and 2400 is cash. The receipt
  // shows 3000 as cash received and 600 as change, since 3000 − 600 = 2400.
  options.splitPayment = SalePaymentSplit{{{"pix", 1000}, {"dinheiro", 2400}}, 3000, 600, 3400};
  const int64_t number = PdvSaleService(store()).finalize(std::nullopt, 0, {{"cafe", 2}, {"acucar", 1}}, false, cashier,
                                                          "dinheiro", std::nullopt, options);
  const std::string saleId =
      store().database().queryValue("SELECT id FROM sales WHERE number=?", {number}).get<std::string>();
  // An older audit record for the same sale, with other cash and change values; the receipt still
  // prints 30,00 and 6,00.
  store().database().run(
      "INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES ('a0', NULL, "
      "'sale.payment_split', ?, '2000-01-01T00:00:00Z')",
      {Json{{"sale_id", saleId}, {"tendered_cash_cents", 1}, {"change_cents", 1}}.dump()});
  const std::string split = readPdf(service.buildReceipt(saleId, 80)).text;
  for (const char* piece : {"Dinheiro recebido", "R$ 30,00", "Troco", "R$ 6,00", "PIX", "R$ 10,00", "R$ 24,00"})
    EXPECT_TRUE(contains(split, piece)) << piece << "\n" << split;
}

TEST_F(ThermalTest, PrintingThroughTheDialog) {
  sale("s123", 123, 4590);
  // A snapshot of the store, compared at the end to show that printing, refusals included, changes
  // nothing.
  const std::string before = contents();

  // The company roll is 80 mm and the printer page is 72 mm. The job asks for an 80 mm page, while
  // the printed bytes are laid out 72 mm wide.
  PdvPrintSink roll(printerPage(72, 297));
  ASSERT_TRUE(PdvThermalService(store(), roll).printReceipt("s123", 80));
  ASSERT_EQ(roll.printed().size(), 1u);
  const auto job = roll.printed()[0];
  EXPECT_EQ(job.name, "Recibo de venda - PDV VELMORA");
  // Built again without a printer format, to work out the page size the job should have asked the
  // dialog for.
  const std::string first = PdvThermalService(store(), roll).buildReceipt("s123", 80);
  const PageFormat asked = PdvQuoteThermalPdf::requestedPrintFormat(first);
  EXPECT_NEAR(job.requested.width, mm(80), 0.01);
  EXPECT_NEAR(job.requested.height, asked.height, 1e-9);
  const double firstHeight = PdvQuoteThermalPdf::printFormat(first).height;
  // The requested height is the built receipt's height plus 8%.
  EXPECT_NEAR(job.requested.height, firstHeight * 1.08, 0.01) << "8% of paper feed";
  const auto printed = readPdf(job.bytes);
  EXPECT_EQ(printed.pages, 1);
  EXPECT_NEAR(printed.width, mm(72), 0.005);
  EXPECT_TRUE(contains(printed.text, "Venda: 000123"));

  PdvPrintSink cancel(std::nullopt);
  EXPECT_EQ(testkit::failure([&] { EXPECT_FALSE(PdvThermalService(store(), cancel).printReceipt("s123", 80)); }),
            "(ok)");
  EXPECT_EQ(cancel.asked().size(), 1u);
  EXPECT_TRUE(cancel.printed().empty());

  // The A4 printer is refused after the dialog, so one job was asked. A 70 mm roll and an unknown
  // sale are refused before any dialog.
  struct Refusal {
    std::string sale;
    int paper;
    PageFormat printer;
    std::string message;
    size_t asked;
  } refusals[] = {
      {"s123", 80, printerPage(210, 297), "Selecione uma impressora térmica com papel de 58 ou 80 mm no sistema.", 1},
      {"s123", 70, printerPage(80, 297), "Bobina deve ser 58 ou 80 mm.", 0},
      {"nada", 80, printerPage(80, 297), "Venda não encontrada.", 0},
  };
  for (const auto& r : refusals) {
    PdvPrintSink sink(r.printer);
    EXPECT_EQ(testkit::failure([&] { PdvThermalService(store(), sink).printReceipt(r.sale, r.paper); }), r.message);
    EXPECT_TRUE(sink.printed().empty()) << r.message;
    EXPECT_EQ(sink.asked().size(), r.asked) << r.message;
  }

  // A receipt longer than the printer's page: the length in mm rounded up, the page down.
  const double height = PdvQuoteThermalPdf::printFormat(first).height;
  // A page 1.5 pt (about 0.53 mm) shorter than the receipt. Rounding the receipt up and the page
  // down makes the two lengths in the message differ even for a gap this small.
  PdvPrintSink shortPage(PageFormat{mm(80), height - 1.5, 0, 0, 0, 0});
  EXPECT_EQ(testkit::failure([&] { PdvThermalService(store(), shortPage).printReceipt("s123", 80); }),
            "O comprimento do orçamento (" + std::to_string(static_cast<int>(std::ceil(pdf::toMm(height)))) +
                " mm) excede o papel aceito pelo driver (" +
                std::to_string(static_cast<int>(std::floor(pdf::toMm(height - 1.5)))) +
                " mm). Configure bobina contínua ou comprimento personalizado na impressora e tente novamente.");
  EXPECT_TRUE(shortPage.printed().empty());
  EXPECT_EQ(contents(), before) << "printing writes nothing";
}

// A dialog during which the sale is cancelled at another till.
class CancellingPort final : public PdvPrintPort {
 public:
  explicit CancellingPort(LocalStore& store) : _store(store) {}
  // Cancels every sale while the dialog is open, then returns an 80 × 3000 mm page, long enough
  // for any receipt.
  std::optional<PdfPrintTarget> choose(const PdfPrintJob&) override {
    _store.database().run("UPDATE sales SET status='cancelada'");
    return PdfPrintTarget{PageFormat{mm(80), mm(3000), 0, 0, 0, 0}, {}, {}};
  }
  // Keeps the laid-out bytes the service sends, for the test to read.
  void send(const PdfPrintJob&, const PdfPrintTarget&, const std::string& laidOut) override { bytes = laidOut; }
  std::string bytes;

 private:
  LocalStore& _store;
};

// The printed text shows the cancelled sale, with no receipt QR, so the bytes sent were built
// after choose() ran.
TEST_F(ThermalTest, TheSecondBuildReadsTheSaleAgain) {
  sale("s9", 9, 1000);
  CancellingPort port(store());
  ASSERT_TRUE(PdvThermalService(store(), port).printReceipt("s9", 80));
  const std::string text = readPdf(port.bytes).text;
  EXPECT_TRUE(contains(text, "VENDA CANCELADA"));
  EXPECT_TRUE(contains(text, "PAGAMENTOS ORIGINAIS"));
  EXPECT_FALSE(contains(text, "QR DO COMPROVANTE"));
}

TEST_F(ThermalTest, PrintActionsUseTheCompanyRoll) {
  PdvPrintSink sink(printerPage(80, 3000));
  PdvPrintActions actions(store(), sink);
  // With no setting stored, the roll is 80 mm.
  EXPECT_EQ(actions._paper(), 80) << "missing";
  for (const auto& [value, expected] : std::vector<std::pair<std::string, int>>{
           {"80", 80}, {"57", 80}, {"abc", 80}, {"58", 58}, {"", 80}, {"58.0", 80}, {"0058", 58}}) {
    paper(value);
    EXPECT_EQ(actions._paper(), expected) << value;
  }
  paper("58");
  sale("s5", 5, 700);
  ASSERT_TRUE(actions.receipt("s5"));
  ASSERT_EQ(sink.printed().size(), 1u);
  // The 58 mm company roll printed on an 80 × 3000 mm page keeps its 58 mm width (164.41 pt).
  EXPECT_NEAR(readPdf(sink.printed()[0].bytes).width, 164.41, 0.005);
}

TEST_F(ThermalTest, RollReportFlowsOverFixedPagesInOneJob) {
  std::vector<std::vector<std::string>> rows;
  // Sixty rows. Row 0 gets a fourth cell with no header, and that cell is dropped. Row 1 keeps
  // only the name.
  for (int i = 1; i <= 60; ++i) rows.push_back({"Produto " + std::to_string(i), std::to_string(i) + " un", "R$ 1,00"});
  rows[0].push_back("EXTRA QUE SOBRA");
  rows[1] = {"Só o nome"};
  PdvPrintSink sink(printerPage(58, 297));  // a fixed job ignores the printer
  ASSERT_TRUE(
      PdvThermalService(store(), sink).printReport({"Produto", "Quantidade", "Valor"}, 80, rows, "vendas do dia"));
  ASSERT_EQ(sink.printed().size(), 1u);
  const auto job = sink.printed()[0];
  EXPECT_EQ(job.name, "Relatório térmico Velmora");
  // 80 mm is 226.77 pt; the fixed page is 260 mm, 737.01 pt, whatever the printer page.
  EXPECT_NEAR(job.requested.width, 226.77, 0.005);
  EXPECT_NEAR(job.requested.height, 737.01, 0.005);
  const auto pdf = readPdf(job.bytes);
  EXPECT_GE(pdf.pages, 2);
  for (const auto& size : printing_testing::pageSizes(job.bytes)) EXPECT_EQ(size, "226.77 x 737.01");
  for (const char* piece : {"Loja", "RELATORIO VENDAS DO DIA", "#1", "#60", "Produto 60", "Quantidade", "60 un",
                            "Total de registros: 60", "Só o nome"})
    EXPECT_TRUE(contains(pdf.text, piece)) << piece;
  EXPECT_FALSE(contains(pdf.text, "EXTRA QUE SOBRA"));
  // Each of the 60 rows labels its value with the header, except row 1, which has no value.
  EXPECT_EQ(printing_testing::count(pdf.text, "Valor"), 59) << "row 2 has one value only";
  EXPECT_TRUE(contains(pdf.fonts, "Helvetica"));

  PdvPrintSink empty(printerPage(80, 297));
  // No rows still gives one page, with a count of zero.
  PdvThermalService(store(), empty).printReport({"A"}, 58, {}, "vazio");
  const auto none = readPdf(empty.printed().at(0).bytes);
  EXPECT_EQ(none.pages, 1);
  EXPECT_TRUE(contains(none.text, "Total de registros: 0"));

  PdvPrintSink cancel(std::nullopt);
  // A cancelled dialog returns false for a report as well.
  EXPECT_FALSE(PdvThermalService(store(), cancel).printReport({"A"}, 80, rows, "x"));
}

TEST(PrintingPdvctl, ReceiptAndReportFilesAndPrintingThroughTheSink) {
  testkit::TempDir appData, out;
  // Each run gets its own APPDATA directory, so the binary's store is kept apart from the
  // fixture's. TZ is fixed for the run.
  auto pdvctl = [&](std::vector<std::string> args) {
    testkit::ProcessOptions options;
    options.env["APPDATA"] = appData.path().string();
    options.env["TZ"] = "America/Sao_Paulo";
    auto r = testkit::runProcess(testkit::binDir() / "pdvctl", args, options);
    // Exit code 1 is accepted too, since refusals come back as JSON with an "error" field that the
    // test reads.
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.err;
    return Json::parse(r.out);
  };
  ASSERT_EQ(pdvctl({"setup", "admin_name=Ana", "cnpj=11222333000181", "company=Padaria Pão Doce", "login=ana",
                    "password=secret1", "uf=SP"})["ok"],
            true);
  const std::string admin = pdvctl({"login", "login=ana", "password=secret1"})["operator"]["id"];
  auto product =
      pdvctl({"products", "action=create", "actor=" + admin, "sku=CAF01", "name=Café", "price_cents=1590", "stock=10"});
  const std::string productId = product["products"][0]["id"];
  ASSERT_EQ(pdvctl({"cash", "action=open", "actor=" + admin, "amount=0"})["ok"], true);
  ASSERT_EQ(pdvctl({"sell", "actor=" + admin, "items=" + productId + ":2", "method=dinheiro"})["number"], 1);

  const auto receipt = out / "recibo.pdf";
  auto built = pdvctl({"printing", "action=receipt", "number=1", "paper=58", "out=" + receipt.string()});
  ASSERT_EQ(built["ok"], true) << built;
  const auto pdf = readPdf(testkit::readFile(receipt));
  EXPECT_NEAR(pdf.width, 164.41, 0.005);
  EXPECT_TRUE(contains(pdf.text, "Venda: 000001"));
  // Two units at 1590 cents: 3180, printed as R$ 31,80.
  EXPECT_TRUE(contains(pdf.text, "R$ 31,80"));

  const auto printed = out / "impresso.pdf";
  auto job = pdvctl({"printing", "action=print", "number=1", "printer=72x297", "out=" + printed.string()});
  EXPECT_EQ(job["printed"], true) << job;
  EXPECT_EQ(job["job"], "Recibo de venda - PDV VELMORA");
  EXPECT_NEAR(readPdf(testkit::readFile(printed)).width, mm(72), 0.005) << "company roll 80 on a 72 mm page";
  EXPECT_EQ(pdvctl({"printing", "action=print", "number=1", "printer=cancel"})["printed"], false);
  const auto refused = out / "recusado.pdf";
  EXPECT_EQ(pdvctl({"printing", "action=print", "number=1", "printer=210x297", "out=" + refused.string()})["error"],
            "Selecione uma impressora térmica com papel de 58 ou 80 mm no sistema.");
  // A refused job leaves no output file behind.
  EXPECT_FALSE(std::filesystem::exists(refused));
  EXPECT_EQ(pdvctl({"printing", "action=receipt", "number=99", "out=" + refused.string()})["error"],
            "Venda não encontrada.");
  EXPECT_FALSE(std::filesystem::exists(refused));

  const auto report = out / "relatorio.pdf";
  auto rep = pdvctl({"printing", "action=report", "title=caixa", "headers=Produto;Qtd", R"(rows=[["Café","2"]])",
                     "out=" + report.string()});
  // One row fits on one page.
  EXPECT_EQ(rep["pages"], 1) << rep;
  EXPECT_TRUE(contains(readPdf(testkit::readFile(report)).text, "RELATORIO CAIXA"));
}

}  // namespace
}  // namespace velmora
