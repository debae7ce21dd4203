// The reports page's tables: the sales with their totals, the documents with their
// filters, the plain tabs, the period bounds, the titles, and the PDF and roll outputs.
#include "app/history/pdv_reports_service.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <ctime>
#include <functional>

#include "app/common/pdv_payment_methods.h"
#include "app/common/uuid.h"
#include "app/history/history_testing.h"
#include "app/history/pdv_overview_service.h"
#include "app/history/sorvane_sales_history_service.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "app/printing/printing_testing.h"
#include "app/store/core_schema.h"
#include "app/store/query_plan_testing.h"
#include "app/store/sale_search_index.h"
#include "app/store/store_testing.h"
#include "testkit/app_error_testing.h"
#include "testkit/testkit.h"

namespace velmora {
namespace {

using history_testing::insertSale;
using history_testing::SaleSpec;
using std::chrono::year;
using Rows = std::vector<std::vector<std::string>>;

// Fixture over the sales store with two cash sessions and one product, so that the plain tabs have
// rows without any sale. Each test adds its own sales through `sale`. Selections come from `on`,
// which always covers 10 and 11 March.
class ReportsTest : public store_testing::SalesStoreTest {
 protected:
  void SetUp() override {
    SalesStoreTest::SetUp();
    // cash-1 is still open (NULL closing time and amount) and cash-2 is closed. The Caixa tab
    // later shows them newest first, with "-" for the missing closing time and "R$ 0,00" for the
    // missing closing amount. The start amounts of 1000 and 0 cents show as R$ 10,00 and R$ 0,00.
    store().database().run(
        "INSERT INTO cash_sessions(id, operator_id, opened_at, closed_at, start_cents, closing_cents) VALUES "
        "('cash-1', ?, '2026-03-10T11:00:00.000Z', NULL, 1000, NULL), "
        "('cash-2', ?, '2026-03-11T11:00:00.000Z', '2026-03-11T20:00:00.000Z', 0, 2500)",
        {admin, cashier});
    // Price 1550 cents and stock 4 come back in the Produtos row as "R$ 15,50" and "4".
    product("p1", "Arroz", 1550, 4);
  }
  std::string sale(SaleSpec s) {
    // A spec with no operator is stored under `admin`, so callers only name an operator when it
    // matters.
    if (s.operatorId.empty()) s.operatorId = admin;
    return insertSale(store().database(), s);
  }
  // 10 to 11 March 2026 (São Paulo days).
  PdvReportsSelection on(const std::string& tab) {
    PdvReportsSelection s;
    s.tab = tab;
    s.start = year(2026) / 3 / 10;
    s.end = year(2026) / 3 / 11;
    s.month = year(2026) / 3;
    return s;
  }
  // A fresh service is built for each call. It holds only the store reference, so nothing carries
  // over between fetches.
  PdvReportTable fetch(const PdvReportsSelection& s) { return PdvReportsService(store()).fetch(s); }
  // Uses `at`, so a row shorter than `i + 1` throws instead of reading past its end.
  static std::vector<std::string> column(const PdvReportTable& t, size_t i) {
    std::vector<std::string> out;
    for (const auto& row : t.rows) out.push_back(row.at(i));
    return out;
  }
};

// With no sales the table is just the total row. Its last cell depends on the status filter:
// Concluídas repeats the filter, Canceladas says no valid sale, and Todas names the net total
// without cancelled sales.
TEST_F(ReportsTest, SalesOfAnEmptyPeriodHoldOnlyTheTotalRow) {
  for (const auto& [status, word] : std::vector<std::pair<std::string, std::string>>{
           {"Concluídas", "Concluídas"}, {"Canceladas", "Nenhuma venda válida"},
           {"Todas", "Total líquido (sem canceladas)"}}) {
    PdvReportsSelection s = on("Vendas");
    s.statusFilter = status;
    const PdvReportTable t = fetch(s);
    EXPECT_EQ(t.headers, (std::vector<std::string>{"Nº Venda", "Data", "Valor", "Pagamento", "Situação"}));
    EXPECT_EQ(t.rows, (Rows{{"TOTAL DE VENDAS", "0 vendas", "R$ 0,00", "-", word}}));
  }
}

TEST_F(ReportsTest, SalesWithTheirPaymentsTotalsAndFilters) {
  // The custom method's stored key is not a label. The report decodes it back to "Vale loja", both
  // in the sale row and in its per-method total.
  const std::string custom = PdvPaymentMethods::create("Vale loja", PdvPaymentMethods::classifications().front().code);
  // 03:00Z on the 10th is local midnight in São Paulo (UTC-3). This sale is therefore the first
  // instant of the period and prints as "10/03/2026 00:00:00".
  sale({.number = 1, .createdAt = "2026-03-10T03:00:00.000Z", .cashId = "cash-1", .totalCents = 3000,
        .payments = {{"dinheiro", 1000}, {"pix", 2000}}});
  sale({.number = 2, .createdAt = "2026-03-11T15:00:00.000Z", .cashId = "cash-2", .totalCents = 700,
        .payments = {{custom, 700}}});
  sale({.number = 3, .createdAt = "2026-03-11T16:00:00.000Z", .cashId = "cash-2", .totalCents = 900,
        .status = "cancelada", .payments = {{"cartao_credito", 900}}});
  // A sale without payments gets an empty payment cell and adds no per-method row.
  sale({.number = 4, .createdAt = "2026-03-11T17:00:00.000Z", .cashId = "cash-2", .totalCents = 50, .payments = {}});
  // Outside the period: 02:59:59 UTC on the 10th is still the 9th in São Paulo, and
  // 03:00 UTC on the 12th is the 12th.
  sale({.number = 5, .createdAt = "2026-03-10T02:59:59.999Z", .totalCents = 11});
  sale({.number = 6, .createdAt = "2026-03-12T03:00:00.000Z", .totalCents = 13});

  PdvReportsSelection s = on("Vendas");
  PdvReportTable t = fetch(s);
  // Sales 1, 2 and 4 are concluded and inside the period. Then come one total row and one row for
  // each method paid: Vale loja, Dinheiro and PIX. The cancelled sale 3 and the out-of-period
  // sales 5 and 6 are left out.
  ASSERT_EQ(t.rows.size(), 3u + 1 + 3);
  // The per-method rows in the order of the stored keys (a custom key sorts first).
  EXPECT_EQ(column(t, 0), (std::vector<std::string>{"4", "2", "1", "TOTAL DE VENDAS", "TOTAL - Vale loja",
                                                    "TOTAL - Dinheiro", "TOTAL - PIX"}));
  EXPECT_EQ(t.rows[2][1], "10/03/2026 00:00:00");
  // Two methods are joined with a comma as their stored keys. Their order is not fixed, so either
  // order is accepted.
  EXPECT_TRUE(t.rows[2][3] == "dinheiro,pix" || t.rows[2][3] == "pix,dinheiro") << t.rows[2][3];
  EXPECT_EQ(t.rows[1][3], "Vale loja");
  EXPECT_EQ(t.rows[0][3], "");
  // 3000 + 700 + 50 cents = 3750, so the total shows "3 vendas" and "R$ 37,50".
  EXPECT_EQ(t.rows[3], (std::vector<std::string>{"TOTAL DE VENDAS", "3 vendas", "R$ 37,50", "-", "Concluídas"}));
  // A per-method row carries its label in the first and fourth cells: the 1000 cents paid in
  // dinheiro show as R$ 10,00.
  EXPECT_EQ(t.rows[5], (std::vector<std::string>{"TOTAL - Dinheiro", "", "R$ 10,00", "Dinheiro", ""}));

  // Todas lists the cancelled sale but counts it nowhere.
  s.statusFilter = "Todas";
  // The list now runs 4, 3, 2, 1 with the total at index 4. The count still says 3 sales, so the
  // cancelled sale is listed but not counted. That gives 4 + 1 + 3 = 8 rows.
  t = fetch(s);
  EXPECT_EQ(column(t, 0).at(1), "3");
  EXPECT_EQ(t.rows[1][4], "cancelada");
  EXPECT_EQ(t.rows[4][1], "3 vendas");
  EXPECT_EQ(t.rows.size(), 4u + 1 + 3);

  // Canceladas: the cancelled sale, a total of nothing, no per-method rows.
  s.statusFilter = "Canceladas";
  // 16:00Z is 13:00 local time. The card payment is labelled, and the total counts nothing because
  // no concluded sale is selected.
  t = fetch(s);
  EXPECT_EQ(t.rows, (Rows{{"3", "11/03/2026 13:00:00", "R$ 9,00", "Cartão de crédito", "cancelada"},
                          {"TOTAL DE VENDAS", "0 vendas", "R$ 0,00", "-", "Nenhuma venda válida"}}));

  // A cash session limits all three statements.
  s.statusFilter = "Concluídas";
  // Only sale 1 belongs to cash-1. The listing, the total and the per-method rows all narrow to
  // it: R$ 30,00 paid in Dinheiro and PIX.
  s.cashId = "cash-1";
  t = fetch(s);
  EXPECT_EQ(column(t, 0), (std::vector<std::string>{"1", "TOTAL DE VENDAS", "TOTAL - Dinheiro", "TOTAL - PIX"}));
  EXPECT_EQ(t.rows[1][2], "R$ 30,00");
}

// The listing stops at the 500 newest sales, numbers 502 down to 3. The total row right after them
// still counts all 502 sales at 100 cents each, which is R$ 502,00.
TEST_F(ReportsTest, MoreThan500SalesListTheNewestWhileTheTotalsCoverAll) {
  auto& db = store().database();
  // Wrapping the 502 inserts in one transaction commits them once instead of once per insert.
  db.run("BEGIN");
  for (int n = 1; n <= 502; ++n) sale({.number = n, .createdAt = "2026-03-11T12:00:00.000Z", .totalCents = 100});
  db.run("COMMIT");
  const PdvReportTable t = fetch(on("Vendas"));
  ASSERT_EQ(t.rows.size(), 502u);
  EXPECT_EQ(t.rows.front()[0], "502");
  EXPECT_EQ(t.rows[499][0], "3");
  EXPECT_EQ(t.rows[500], (std::vector<std::string>{"TOTAL DE VENDAS", "502 vendas", "R$ 502,00", "-", "Concluídas"}));
}

// The documents come from three sources, in this order: the till's sales (newest number first),
// the fiscal queue's NFC-e, and the imported receipts (newest issue time first). Sale 4 falls
// before the period. Import i3 has the non-time text 'ontem' and appears in no expected list.
TEST_F(ReportsTest, DocumentsFromTheThreeSourcesWithTheirFilters) {
  const std::string at = "2026-03-11T12:00:00.000Z";
  sale({.number = 1, .createdAt = at, .totalCents = 100});  // receipt
  sale({.number = 2, .createdAt = at, .totalCents = 200, .fiscalStatus = "autorizada",
        .queue = Json{{"modelo", "65"}, {"state", "autorizada"}, {"numero", 77}}});
  sale({.number = 3, .createdAt = at, .totalCents = 300, .status = "cancelada", .fiscalStatus = "pendente",
        .queue = Json{{"modelo", "65"}, {"state", "cancelada"}}});
  sale({.number = 4, .createdAt = "2026-03-01T12:00:00.000Z", .totalCents = 400, .fiscalStatus = "autorizada",
        .queue = Json{{"modelo", "65"}, {"state", "autorizada"}, {"numero", 70}}});  // before the period
  auto& db = store().database();
  db.run("INSERT INTO imported_receipts(id, access_key, model, number, series, issuer_document, issuer_name, "
         "issued_at, total_cents, status, protocol, xml, imported_by, imported_at) VALUES "
         "('i1', 'k1', '65', 901, '1', '1', 'Loja', '2026-03-11T10:00:00.000Z', 990, 'autorizada', 'p', '', 'x', 'y'), "
         "('i2', 'k2', '55', 902, '1', '1', 'Loja', '2026-03-11T09:00:00.000Z', 880, 'autorizada', 'p', '', 'x', 'y'), "
         "('i3', 'k3', '65', 903, '1', '1', 'Loja', 'ontem', 770, 'autorizada', 'p', '', 'x', 'y')");
  // Reduces each row to its type, number and status cells, so a whole filter result fits in one
  // comparison.
  const auto types = [&](const std::string& documents, const std::string& status) {
    PdvReportsSelection s = on("Documentos");
    s.documentFilter = documents;
    s.statusFilter = status;
    std::vector<std::string> out;
    for (const auto& row : fetch(s).rows) out.push_back(row[0] + " " + row[1] + " " + row[4]);
    return out;
  };
  // Sales 2 and 3 appear twice: once as fiscal-pending sale rows and once as queue rows. The
  // cancelled NFC-e has no queue number, so its row names the sale instead. An imported model 55
  // is labelled "NF-e importada" and a model 65 "Cupom autorizado".
  EXPECT_EQ(types("Todos", "Todas"),
            (std::vector<std::string>{"Fiscal pendente 3 pendente · VENDA CANCELADA", "Fiscal pendente 2 autorizada",
                                      "Recibo 1 recibo_nao_fiscal", "NFC-e CANCELADA (PDV) Venda #3 cancelada · VENDA CANCELADA",
                                      "NFC-e PDV 77 autorizada", "Cupom autorizado 901 autorizada",
                                      "NF-e importada 902 autorizada"}));
  EXPECT_EQ(types("Recibos", "Todas"), (std::vector<std::string>{"Recibo 1 recibo_nao_fiscal"}));
  // Pendentes keeps only the sale rows with a fiscal status. Concluídas then drops the cancelled
  // sale 3, which leaves sale 2 alone.
  EXPECT_EQ(types("Pendentes", "Concluídas"), (std::vector<std::string>{"Fiscal pendente 2 autorizada"}));
  EXPECT_EQ(types("Cupons", "Canceladas"),
            (std::vector<std::string>{"NFC-e CANCELADA (PDV) Venda #3 cancelada · VENDA CANCELADA"}));
  // Cupons with Concluídas keeps the authorised NFC-e from the queue and both imported receipts.
  // It drops every sale row.
  EXPECT_EQ(types("Cupons", "Concluídas"),
            (std::vector<std::string>{"NFC-e PDV 77 autorizada", "Cupom autorizado 901 autorizada",
                                      "NF-e importada 902 autorizada"}));
}

TEST_F(ReportsTest, PlainTabsShowStoredTextAndMoney) {
  // An inactive product with negative stock is still listed. In Estoque it sorts before p1: -2
  // comes before 4.
  product("p2", "Feijao", 800, -2, Json{{"active", 0}});
  store().database().run("INSERT INTO clients(id, name) VALUES ('c1', 'Bia')");
  sale({.number = 9, .createdAt = "2026-03-11T12:00:00.000Z",
        .queue = Json{{"modelo", "65"}, {"state", "pendente"}, {"serie", "1"}}});
  // Pins the queue row's time so that the Fiscal row can be compared. The tab shows the stored
  // text as it is, not reformatted.
  store().database().run("UPDATE fiscal_queue SET updated_at='2026-03-11T12:30:00.000Z'");

  const std::vector<std::pair<std::string, Rows>> cases = {
      {"Produtos", {{"p1", "Arroz", "R$ 15,50", "4"}, {"p2", "Feijao", "R$ 8,00", "-2"}}},
      {"Estoque", {{"p2", "Feijao", "-2"}, {"p1", "Arroz", "4"}}},
      {"Clientes", {{"Bia", ""}}},
      {"Caixa",
       {{"2026-03-11T11:00:00.000Z", "2026-03-11T20:00:00.000Z", "R$ 0,00", "R$ 25,00"},
        {"2026-03-10T11:00:00.000Z", "-", "R$ 10,00", "R$ 0,00"}}},
      {"Fiscal", {{"9", "pendente", "65", "1", "-", "2026-03-11T12:30:00.000Z"}}}};
  // The Fiscal row reads: sale number, state, model, series, "-" for the missing number, and
  // update time.
  for (const auto& [tab, rows] : cases) EXPECT_EQ(fetch(on(tab)).rows, rows) << tab;

  // Turnos: the shift table of the sessions opened in the period, or the selected one.
  PdvReportsSelection s = on("Turnos");
  // Both sessions were opened in the period. Choosing cash-2 narrows the shift table to that one
  // row.
  EXPECT_EQ(fetch(s).rows.size(), 2u);
  EXPECT_EQ(fetch(s).headers.size(), 13u);
  s.cashId = "cash-2";
  EXPECT_EQ(fetch(s).rows.size(), 1u);

  s = on("Clientes");
  s.tab = "Segredos";
  // An unknown tab is refused, and the message names the word given.
  EXPECT_EQ(testkit::failure([&] { fetch(s); }), "Relatório desconhecido: Segredos.");
  s = on("Vendas");
  // A status word that is not in the list is refused as unknown before any statement runs. This
  // holds even when the text looks like SQL.
  s.statusFilter = "' OR 1=1 --";
  EXPECT_EQ(testkit::failure([&] { fetch(s); }), "Situação desconhecida: ' OR 1=1 --.");
}

TEST_F(ReportsTest, MonthlyRowPeriodBoundsAndTitles) {
  sale({.number = 1, .createdAt = "2026-03-11T12:00:00.000Z", .totalCents = 1234});
  PdvReportsSelection s = on("Resumo mensal");
  // The monthly row covers the whole selected month, not the start and end days: 1 to 31 March.
  // 1234 cents shows as R$ 12,34.
  EXPECT_EQ(fetch(s).rows, (Rows{{"01/03/2026 a 31/03/2026", "Todas as vendas", "R$ 12,34"}}));
  EXPECT_EQ(PdvReportsService::exportTitle(s), "Relatório de Resumo mensal - 01/03/2026 a 31/03/2026 - Todas as vendas");
  EXPECT_EQ(PdvReportsService::thermalTitle(s), "Resumo mensal - 01/03/2026 a 31/03/2026 - Todas as vendas");
  s.fiscalOnly = true;
  // Fiscal-only sums only NFC-e sales. The one sale has no fiscal request, so the total is R$ 0,00
  // and the label changes.
  EXPECT_EQ(fetch(s).rows, (Rows{{"01/03/2026 a 31/03/2026", "Somente cupom fiscal (NFC-e)", "R$ 0,00"}}));
  EXPECT_EQ(PdvReportsService::thermalTitle(s), "Resumo mensal - 01/03/2026 a 31/03/2026 - Somente NFC-e");

  s = on("Documentos");
  // For Documentos the title holds the status filter first, then the document filter.
  EXPECT_EQ(PdvReportsService::exportTitle(s), "Relatório de Documentos - Concluídas - Todos");
  s.tab = "Turnos";
  s.cashId = "cash-1";
  // Once a session is chosen, the PDF title says "turno selecionado" and the roll title is just
  // the tab.
  EXPECT_EQ(PdvReportsService::exportTitle(s), "Relatório de Turnos - turno selecionado");
  EXPECT_EQ(PdvReportsService::thermalTitle(s), "Turnos");
  EXPECT_EQ(PdvReportsService::fmt(year(2026) / 3 / 5), "05/03/2026");

  // One day from local midnight to the next; São Paulo is UTC-3, Tokyo UTC+9.
  EXPECT_EQ(PdvReportsService::periodBounds(year(2026) / 3 / 10, year(2026) / 3 / 10),
            std::make_pair(std::string("2026-03-10T03:00:00.000Z"), std::string("2026-03-11T03:00:00.000Z")));
  {
    // Sets TZ and calls tzset so the C library rereads the zone. The tzset after the block brings
    // back the fixture's São Paulo zone once the guard has restored TZ. Tokyo midnight on the 10th
    // is 15:00Z on the 9th. The day after the 31st begins at 15:00Z on the 31st.
    testkit::EnvGuard tz("TZ", "Asia/Tokyo");
    ::tzset();
    EXPECT_EQ(PdvReportsService::periodBounds(year(2026) / 3 / 10, year(2026) / 3 / 31),
              std::make_pair(std::string("2026-03-09T15:00:00.000Z"), std::string("2026-03-31T15:00:00.000Z")));
  }
  ::tzset();
}

TEST_F(ReportsTest, ThePdfAndTheRoll) {
  testkit::TempDir dir;
  PdvReportsSelection s = on("Vendas");
  s.statusFilter = "Canceladas";
  std::string proposed;
  const PdvReportsService reports(store());
  // The chooser records the suggested file name and answers with a path in the temporary folder.
  const auto saved = reports.exportPdf(s, [&](const SaveFileRequest& r) {
    proposed = r.suggestedName;
    return std::optional<std::filesystem::path>(dir / "vendas.pdf");
  });
  ASSERT_TRUE(saved);
  // The name is "relatorio_" followed by the lowercased PDF title, with each space made an
  // underscore.
  EXPECT_EQ(proposed, "relatorio_relatório_de_vendas_-_canceladas.pdf");
  const std::string text = printing_testing::readPdf(testkit::readFile(*saved)).text;
  EXPECT_EQ(text.rfind("PDV VELMORA", 0), 0u) << text;
  // The Canceladas table of an empty period still holds its total row. Export is allowed, and that
  // row's text reaches the PDF.
  EXPECT_NE(text.find("Nenhuma venda válida"), std::string::npos) << text;

  // A cancelled save writes nothing; an empty tab is refused before the dialog.
  int asked = 0;
  const SaveFileChooser cancel = [&](const SaveFileRequest&) {
    ++asked;
    return std::optional<std::filesystem::path>();
  };
  // The cancelled dialog yields no path, and `asked` becomes 1.
  EXPECT_FALSE(reports.exportPdf(s, cancel));
  store().database().run("DELETE FROM products");
  // With no products the Produtos table is empty, so export fails with its text before the chooser
  // is asked. `asked` stays at 1.
  EXPECT_EQ(testkit::failure([&] { reports.exportPdf(on("Produtos"), cancel); }), "Nenhum registro para exportar.");
  EXPECT_EQ(asked, 1);

  // The roll: the company's paper as a whole number of millimetres, else 80.
  const std::vector<std::pair<std::optional<std::string>, int>> papers = {
      {std::nullopt, 80}, {"58", 58}, {"76", 76}, {"58.5", 80}, {"abc", 80}};
  // A missing setting, a decimal and a non-number all give 80 mm. Only whole numbers such as 58
  // and 76 are used as the paper width.
  for (const auto& [paper, width] : papers) {
    if (paper)
      setting("company_paper_mm", *paper);
    else
      store().database().run("DELETE FROM settings WHERE key='company_paper_mm'");
    // The sink records each page format requested. The 80 × 260 mm format with zero margins is the
    // format it offers.
    PdvPrintSink sink(pdf::PageFormat{pdf::mm(80), pdf::mm(260), 0, 0, 0, 0});
    ASSERT_TRUE(reports.printThermal(s, sink));
    EXPECT_NEAR(sink.asked().at(0).requested.width, pdf::mm(width), 0.01) << paper.value_or("(none)");
  }
  PdvPrintSink sink(pdf::PageFormat{pdf::mm(80), pdf::mm(260), 0, 0, 0, 0});
  // No client exists in this fixture, so the roll is refused with its text before any page is
  // requested.
  EXPECT_EQ(testkit::failure([&] { reports.printThermal(on("Clientes"), sink); }), "Nenhum registro nesse período.");
  EXPECT_TRUE(sink.asked().empty());
}

// ---- the plans of the pages' reads ----

// A company file as the till leaves it, filled without ANALYZE: 3,000 sales 20 minutes
// apart from 1 January 2026 (one session per 36 sales, two payments on every fifth sale,
// a fiscal request for three in four), 300 imported documents and 400 NF-e 55 invoices.
class PagePlans : public store_testing::SalesStoreTest {
 protected:
  // At 20 minutes apart, 3000 sales span 60,000 minutes, or about 41.7 days. The file therefore
  // runs from 1 January into about 12 February, and the February period covers only part of it.
  static constexpr int kSales = 3000;
  const TimePoint first = TimePoint(std::chrono::seconds(1767268800));  // 2026-01-01T12:00Z

  void SetUp() override {
    SalesStoreTest::SetUp();
    // Creates the NF-e 55 tables that the ledger inserts below need.
    PdvNfe55IssueService(store()).ensure();
    auto& db = store().database();
    sqlite::Transaction tx(db);
    for (int i = 0; i < 200; ++i)
      tx.run("INSERT INTO products(id, sku, name, price_cents, stock) VALUES (?, ?, ?, 1000, ?)",
             {newUuidV4(), "SKU" + std::to_string(i), "Produto " + std::to_string(i), i % 7 - 1});
    std::string cash;
    for (int n = 1; n <= kSales; ++n) {
      const TimePoint at = first + std::chrono::minutes(20) * n;
      // A new session starts at sale 1, 37, 73 and so on, which gives 84 sessions. Only the last
      // one, starting at sale 2989 where 2989 + 36 > 3000, is left open. Every other session
      // closes 12 hours after it opens.
      if (n % 36 == 1) {
        cash = newUuidV4();
        cashIds.push_back(cash);
        tx.run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents, closed_at, closing_cents) "
               "VALUES (?, ?, ?, 0, ?, 1000)",
               {cash, admin, isoUtc(at), n + 36 > kSales ? Json() : Json(isoUtc(at + std::chrono::hours(12)))});
      }
      const std::string id = newUuidV4();
      tx.run("INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
             "VALUES (?, ?, ?, ?, 5000, ?, ?, ?)",
             {id, n, admin, cash, n % 50 ? "concluida" : "cancelada", n % 4 ? "autorizada" : "recibo_nao_fiscal",
              isoUtc(at)});
      tx.run("INSERT INTO payments(id, sale_id, method, amount_cents) VALUES (?, ?, ?, 5000)",
             {newUuidV4(), id, n % 3 ? "dinheiro" : "pix"});
      if (n % 5 == 0)
        tx.run("INSERT INTO payments(id, sale_id, method, amount_cents) VALUES (?, ?, 'cartao_debito', 100)",
               {newUuidV4(), id});
      if (n % 4)
        tx.run("INSERT INTO fiscal_queue(id, sale_id, state, attempts, numero, serie, modelo, updated_at, xml) "
               "VALUES (?, ?, ?, 1, ?, 1, '65', ?, ?)",
               {newUuidV4(), id, n % 20 ? "autorizada" : "contingencia_pendente", n, isoUtc(at),
                std::string(3000, 'x')});
    }
    // The imports are 3 hours apart and the NF-e 55 rows 2 hours apart. They span 900 and 800
    // hours, so they also overlap February.
    for (int i = 1; i <= 300; ++i)
      tx.run("INSERT INTO imported_receipts(id, access_key, model, number, series, issuer_document, issuer_name, "
             "issued_at, total_cents, status, protocol, xml, imported_by, imported_at) VALUES (?, ?, '65', ?, '1', "
             "'1', 'Loja', ?, 100, 'autorizada', 'p', '<x/>', ?, ?)",
             {newUuidV4(), std::to_string(1000 + i), i, isoUtc(first + std::chrono::hours(3) * i), admin,
              isoUtc(first)});
    for (int i = 1; i <= 400; ++i)
      tx.run("INSERT INTO pdv_nfe55_ledger(company_cnpj, origin, quote_id, revision, ambiente, serie, numero, "
             "state, request_json, signed_xml, updated_at) VALUES (?, 'local', ?, 'r', 'producao', 1, ?, "
             "'autorizada', '{}', ?, ?)",
             {store_testing::kWindowCnpj, newUuidV4(), i, std::string(3000, 'x'),
              isoUtc(first + std::chrono::hours(2) * i)});
    tx.commit();
  }

  // A month of the file, and one of its days.
  PdvReportsSelection period(const std::string& tab) const {
    // February 1 to 28 with status Todas, so the reads cover both concluded and cancelled sales.
    PdvReportsSelection s;
    s.tab = tab;
    s.start = std::chrono::year(2026) / 2 / 1;
    s.end = std::chrono::year(2026) / 2 / 28;
    s.month = std::chrono::year(2026) / 2;
    s.statusFilter = "Todas";
    return s;
  }

  struct Page {
    std::string name;
    std::function<void()> open;
  };
  // What each page reads on opening: every reports tab (with a session and with the
  // fiscal-only summary too), the session list, the overview and the NF-e 55 list.
  std::vector<Page> pages() {
    std::vector<Page> out;
    for (const std::string& tab : PdvReportsService::tabs())
      out.push_back({tab, [this, tab] { PdvReportsService(store()).fetch(period(tab)); }});
    // A single day and a session from the middle of the list, so the read narrows by both the
    // period and `cash_id`.
    out.push_back({"Vendas de um dia de um turno", [this] {
                     PdvReportsSelection s = period("Vendas");
                     s.start = s.end = std::chrono::year(2026) / 2 / 10;
                     s.cashId = cashIds[cashIds.size() / 2];
                     PdvReportsService(store()).fetch(s);
                   }});
    out.push_back({"Resumo mensal somente NFC-e", [this] {
                     PdvReportsSelection s = period("Resumo mensal");
                     s.fiscalOnly = true;
                     PdvReportsService(store()).fetch(s);
                   }});
    out.push_back({"turnos do período", [this] { PdvReportsService(store()).shiftOptions(period("Turnos")); }});
    out.push_back({"visão geral", [this] {
                     // The overview's clock stands at the time of the last sale, so its reads of
                     // the recent days land on stored rows.
                     const ManualClock now(first + std::chrono::minutes(20) * kSales);
                     PdvOverviewService(store(), now).load();
                   }});
    out.push_back({"NF-e 55", [this] { PdvNfe55IssueService(store()).cardList(); }});
    return out;
  }

  // The reads the pages give by design newest first without a period (every row of the
  // walk a candidate, the walk ended by the LIMIT): the till's NFC-e and the imported
  // documents of "Documentos", and the overview's newest sales.
  static bool newestFirst(const std::string& sql) {
    for (const char* end : {"ORDER BY s.number DESC LIMIT 1000", "FROM imported_receipts ORDER BY issued_at DESC LIMIT 500",
                            "ORDER BY s.number DESC LIMIT 6"})
      if (sql.size() >= std::strlen(end) && sql.compare(sql.size() - std::strlen(end), std::string::npos, end) == 0)
        return true;
    return false;
  }

  // "<page>: <statement>: <plan line>" for every read of `pages` that passes over a whole
  // history table.
  std::vector<std::string> fullPasses(const std::vector<Page>& pages, size_t* reads = nullptr) {
    // Records every SELECT that runs while a page opens, then asks the plan checker for each step
    // that passes over a whole history table. `reads` counts the statements seen.
    std::vector<std::string> out;
    for (const Page& page : pages) {
      const auto selects = query_plan_testing::selectsRun(store().database(), page.open);
      if (reads) *reads += selects.size();
      for (const std::string& sql : selects)
        for (const std::string& line : query_plan_testing::fullPasses(store().database(), sql, newestFirst(sql)))
          out.push_back(page.name + ": " + sql + ": " + line);
    }
    return out;
  }

  std::vector<std::string> cashIds;
};

TEST_F(PagePlans, EveryReadOfThePagesSearchesTheHistoryWithAnyStatisticsOrNone) {
  auto& db = store().database();
  auto statistics = [&] { return value("SELECT count(*) FROM sqlite_master WHERE name='sqlite_stat1'") == 1; };
  // The first round runs on a file that has never been analysed.
  ASSERT_FALSE(statistics());
  size_t reads = 0;
  EXPECT_EQ(fullPasses(pages(), &reads), std::vector<std::string>{}) << "sem estatísticas";
  // At least 25 reads must have been checked, so an empty result cannot come from capturing
  // nothing.
  EXPECT_GE(reads, 25u);

  // The statistics the store gathers itself after the pages used the tables (a bounded
  // sample of each index), then a full ANALYZE.
  store().refreshPlannerStatistics();
  ASSERT_TRUE(statistics());
  // Gathering must have produced rows for both sales and fiscal_queue, or the second round would
  // test the same plans as the first.
  EXPECT_TRUE(value("SELECT count(*) FROM sqlite_stat1 WHERE tbl='sales'").get<int64_t>() > 0);
  EXPECT_TRUE(value("SELECT count(*) FROM sqlite_stat1 WHERE tbl='fiscal_queue'").get<int64_t>() > 0);
  EXPECT_EQ(fullPasses(pages()), std::vector<std::string>{}) << "estatísticas do PDV";
  db.exec("ANALYZE");
  EXPECT_EQ(fullPasses(pages()), std::vector<std::string>{}) << "ANALYZE completo";
}

// "Turnos" reads each session's cancellations after the closing through the index of the
// cancellation audit rows by session, with any statistics or none; without that index the
// same read passes over every cancellation of the history once per session.
TEST_F(PagePlans, TheShiftsTabReadsOnlyEachSessionsOwnCancellations) {
  auto& db = store().database();
  // Collects the plan lines of the Turnos tab's audit_log reads only.
  auto auditPlans = [&] {
    std::vector<std::string> lines;
    const auto selects =
        query_plan_testing::selectsRun(db, [&] { PdvReportsService(store()).fetch(period("Turnos")); });
    for (const std::string& sql : selects)
      if (sql.find("FROM audit_log") != std::string::npos)
        for (const std::string& line : query_plan_testing::planOf(db, sql)) lines.push_back(line);
    return lines;
  };
  // True only when there is at least one line and every line searches through the session index.
  // An empty plan never passes.
  auto bySession = [](const std::vector<std::string>& lines) {
    return !lines.empty() && std::all_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("SEARCH audit_log USING INDEX ix_audit_log_cancellation_cash (", 0) == 0;
    });
  };
  EXPECT_TRUE(bySession(auditPlans())) << "sem estatísticas";
  store().refreshPlannerStatistics();
  EXPECT_TRUE(bySession(auditPlans())) << "estatísticas do PDV";
  // The index's own CREATE text is saved before the drop and run again afterwards, so the index
  // comes back exactly as the schema made it.
  const std::string create =
      value("SELECT sql FROM sqlite_master WHERE name='ix_audit_log_cancellation_cash'").get<std::string>();
  db.exec("DROP INDEX ix_audit_log_cancellation_cash");
  const std::vector<std::string> without = auditPlans();
  EXPECT_FALSE(without.empty());
  EXPECT_FALSE(bySession(without));
  db.exec(create);
}

// The long reads that give the connection way to a sale (sqlite::Database::readGivingWay)
// walk their key's order, with any statistics or none: the sales history's list read with
// and without a text, a period or the open cash alone, the search index's walks to its
// candidates (the terms found, a client's, a product's and an operator's sales), the till's
// NFC-e of "Documentos" and the NF-e 55 list. A plan that read a period's sales by time and
// sorted them did all its work in the statement's first step, where the read cannot give
// way. The search's reads of a slice of candidates go by the sales' key.
TEST_F(PagePlans, EveryLongReadWalksItsKeysOrderWithAnyStatisticsOrNone) {
  auto& db = store().database();
  db.run("INSERT INTO clients(id, name) VALUES ('c1', 'Maria Teste')");
  // Every tenth sale gets the client, so the search for "maria" has a client's sales to find.
  db.run("UPDATE sales SET client_id='c1' WHERE number % 10 = 0");
  store().ensure(sale_search::schema());
  // The search tables must exist and be filled before the indexed reads below can run.
  sale_search::fill(db);
  SorvaneSalesFilter month;
  month.period = std::pair{year(2026) / 1 / 1, year(2026) / 1 / 31};
  auto text = [](SorvaneSalesFilter f, const char* query) {
    f.query = query;
    return f;
  };
  const SorvaneSalesScope everything{admin, true, false}, openCash{admin, true, true}, cashierOwn{cashier, false, true};
  struct Read {
    std::string name;
    std::string sql;
    std::string alias;
    std::vector<std::string> key;
  };
  // The statement of `run` that holds `marker`.
  auto ran = [&](const std::string& marker, const std::function<void()>& run) {
    for (const std::string& sql : query_plan_testing::selectsRun(db, run))
      if (sql.find(marker) != std::string::npos) return sql;
    ADD_FAILURE() << "nenhuma leitura com " << marker;
    return std::string();
  };
  auto reads = [&] {
    std::vector<Read> out;
    struct Listed {
      const char* name;
      SorvaneSalesScope scope;
      SorvaneSalesFilter filter;
    };
    for (const Listed& l : std::vector<Listed>{{"histórico zq", everything, text({}, "zq")},
                                               {"histórico zq no mês", everything, text(month, "zq")},
                                               {"histórico do mês", everything, month},
                                               {"caixa aberto", openCash, {}},
                                               {"caixa do operador zq no mês", cashierOwn, text(month, "zq")}}) {
      // When a read is limited to a cash session, by the open-cash flag or by a non-admin scope,
      // its key order is `cash_id` then `number`. Otherwise it is `number` alone.
      const bool cash = l.scope.openCashOnly || !l.scope.isAdmin;
      out.push_back({l.name,
                     ran("AS history_key", [&] { SorvaneSalesHistoryService(store()).fetch(l.scope, l.filter); }), "s",
                     cash ? std::vector<std::string>{"cash_id", "number"} : std::vector<std::string>{"number"}});
    }
    // Through the index at once: a client's, a product's and an operator's name.
    auto indexed = [&](const char* query, const std::string& marker) {
      return ran(marker, [&] { SorvaneSalesHistoryService(store(), {}).fetch(everything, text(month, query)); });
    };
    // The term lookup is checked with an empty key.
    out.push_back({"termos do índice", indexed("maria", "FROM sale_search_fts CROSS JOIN"), "sale_search_fts", {}});
    out.push_back({"vendas do cliente", indexed("maria", "INDEXED BY idx_sales_client"), "sales", {"client_id"}});
    out.push_back({"vendas do produto", indexed("produto 12", "INDEXED BY idx_sale_search_terms_product"),
                   "sale_search_terms", {"product_id"}});
    out.push_back({"vendas do operador", indexed("admin", "INDEXED BY idx_sales_operator"), "sales", {"operator_id"}});
    out.push_back({"Documentos: NFC-e do PDV",
                   ran("AS sale_number FROM sales s", [&] { PdvReportsService(store()).fetch(period("Documentos")); }),
                   "s", {"number"}});
    out.push_back({"NF-e 55", ran("LEFT JOIN pdv_nfe55_cards c", [&] { PdvNfe55IssueService(store()).cardList(); }), "l",
                   {"company_cnpj", "updated_at", "numero", "origin", "quote_id"}});
    return out;
  };
  auto faults = [&] {
    std::vector<std::string> out;
    for (const Read& read : reads())
      for (const std::string& line : query_plan_testing::keyOrderFaults(db, read.sql, read.alias, read.key))
        out.push_back(read.name + ": " + line);
    // The candidate-slice statements must reach the sales rows only by `id=?` lookups. Any other
    // SEARCH or SCAN on `s` is reported.
    const auto search = SorvaneSalesHistoryService::indexedSearch(cashierOwn, text(month, "maria"));
    for (const SorvaneSalesHistoryService::Statement* slice : {&search->kept, &search->tests})
      for (const std::string& line : query_plan_testing::planOf(db, slice->sql))
        if (line.rfind("SEARCH s ", 0) == 0 || line.rfind("SCAN s", 0) == 0)
          if (line.find("(id=?)") == std::string::npos) out.push_back("fatia de candidatos: " + line);
    return out;
  };
  // The same checks run with no statistics, with the store's own statistics, and after a full
  // ANALYZE.
  EXPECT_EQ(faults(), std::vector<std::string>{}) << "sem estatísticas";
  store().refreshPlannerStatistics();
  ASSERT_EQ(value("SELECT count(*) FROM sqlite_master WHERE name='sqlite_stat1'"), 1);
  EXPECT_EQ(faults(), std::vector<std::string>{}) << "estatísticas do PDV";
  db.exec("ANALYZE");
  EXPECT_EQ(faults(), std::vector<std::string>{}) << "ANALYZE completo";
}

TEST_F(PagePlans, WithoutTheirIndexesTheSamePagesAreCaughtPassingOverTheHistory) {
  // Each index is checked against the one page that depends on it, so a pass that turns up is tied
  // to that index.
  const std::vector<Page> all = pages();
  auto named = [&](const std::string& name) {
    for (const Page& page : all)
      if (page.name == name) return std::vector<Page>{page};
    ADD_FAILURE() << name;
    return std::vector<Page>{};
  };
  struct Case {
    const char* index;
    const char* page;
  };
  for (const Case& c : std::vector<Case>{{"ix_sales_created_number", "Vendas"},
                                         {"ix_sales_created_number", "visão geral"},
                                         {"ix_fiscal_queue_open", "visão geral"},
                                         {"ix_fiscal_queue_updated", "Fiscal"},
                                         {"ix_cash_sessions_opened", "Caixa"}}) {
    SCOPED_TRACE(std::string(c.index) + " / " + c.page);
    // The page must first be free of full passes. That way the pass found after the drop comes
    // from the missing index alone.
    ASSERT_EQ(fullPasses(named(c.page)), std::vector<std::string>{});
    const std::string create = value("SELECT sql FROM sqlite_master WHERE name=?", {c.index}).get<std::string>();
    store().database().exec(std::string("DROP INDEX ") + c.index);
    EXPECT_NE(fullPasses(named(c.page)), std::vector<std::string>{});
    // Recreates the index before the next case, so every case starts from the full schema.
    store().database().exec(create);
  }
}

}  // namespace
}  // namespace velmora
