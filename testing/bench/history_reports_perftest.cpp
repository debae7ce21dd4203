// history_reports_perftest: the reports page's statements and the overview over a company
// file of 100,000 sales of 5 items (20 minutes apart, so a month holds about 2,200), each
// reports tab for one month and the overview's seven statements together, 30 runs each
// on the store's own handle as the screens' reads run them (goal: under 100 ms); the
// query plans of the sales tab's statements and of the overview's; then a "Vendas" table
// of 10,000 rows read and saved as the A4 PDF (goal: under 3 s) with the process's
// memory before and after, for 2,500, 5,000 and 10,000 rows (it should grow with the
// rows only). Prints a JSON report.
//
//   build/bin/history_reports_perftest [sales=100000]
#include <cstdio>
#include <iostream>
#include <random>
#include <string>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/common/uuid.h"
#include "app/history/pdv_overview_service.h"
#include "app/history/pdv_reports_service.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/sqlite_db.h"
#include "perf_report.h"
#include "testkit/testkit.h"

namespace {

using namespace velmora;

void fill(LocalStore& store, int sales) {
  std::mt19937_64 random(11);
  sqlite::Transaction tx(store.database());
  tx.run("INSERT INTO company(id, name, cnpj, uf) VALUES (1, 'Loja', '11222333000181', 'SP')");
  tx.run("INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES ('op', 'Ana Admin', 'ana', '-', "
         "'-', 'admin')");
  std::vector<std::string> products;
  for (int i = 0; i < 200; ++i) {
    products.push_back(newUuidV4());
    tx.run("INSERT INTO products(id, sku, name, price_cents, stock) VALUES (?, ?, ?, 1000, ?)",
           {products.back(), "SKU" + std::to_string(i), "Produto " + std::to_string(i), int64_t(i % 7) - 1});
  }
  for (int i = 0; i < 1000; ++i)
    tx.run("INSERT INTO clients(id, name, document) VALUES (?, ?, ?)",
           {newUuidV4(), "Cliente " + std::to_string(i), std::to_string(10000000000LL + i)});
  const TimePoint start = TimePoint(std::chrono::seconds(1577872800));  // 2020-01-01T10:00Z
  const std::vector<std::string> methods = {"dinheiro", "pix", "cartao_credito", "cartao_debito"};
  std::string cash;
  for (int n = 1; n <= sales; ++n) {
    const TimePoint at = start + std::chrono::minutes(20) * n;
    if (n % 36 == 1) {  // a session per 12 hours
      cash = newUuidV4();
      tx.run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents, closed_at, closing_cents) VALUES "
             "(?, 'op', ?, 0, ?, 1000)",
             {cash, isoUtc(at), n + 36 > sales ? Json() : Json(isoUtc(at + std::chrono::hours(12)))});
    }
    const std::string id = newUuidV4();
    tx.run("INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
           "VALUES (?, ?, 'op', ?, ?, ?, ?, ?)",
           {id, n, cash, 5000 + int64_t(random() % 20000), random() % 50 == 0 ? "cancelada" : "concluida",
            random() % 4 == 0 ? "recibo_nao_fiscal" : "autorizada", isoUtc(at)});
    for (int i = 0; i < 5; ++i)
      tx.run("INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents, fiscal_name) "
             "VALUES (?, ?, ?, 1, 1000, 1000, '')",
             {newUuidV4(), id, products[random() % products.size()]});
    tx.run("INSERT INTO payments(id, sale_id, method, amount_cents) VALUES (?, ?, ?, 5000)",
           {newUuidV4(), id, methods[random() % methods.size()]});
    if (random() % 4 != 0)
      tx.run("INSERT INTO fiscal_queue(id, sale_id, state, attempts, numero, serie, modelo, updated_at) "
             "VALUES (?, ?, ?, 1, ?, 1, '65', ?)",
             {newUuidV4(), id, random() % 20 == 0 ? "contingencia_pendente" : "autorizada", n, isoUtc(at)});
  }
  LocalStore::ensureSaleIndexes(tx);
  tx.commit();
  store.database().exec("ANALYZE");
}

void plan(LocalStore& store, const char* what, const std::string& sql, const sqlite::Params& params) {
  std::fprintf(stderr, "EXPLAIN QUERY PLAN (%s):\n", what);
  for (auto& row : store.database().query("EXPLAIN QUERY PLAN " + sql, params))
    std::fprintf(stderr, "  %s\n", row["detail"].get<std::string>().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int sales = 100000;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("sales=", 0) == 0) sales = std::stoi(std::string(argv[i]).substr(6));
  testkit::TempDir dir;
  testkit::EnvGuard appData("APPDATA", dir.path().string());
  testkit::EnvGuard tz("TZ", "America/Sao_Paulo");
  ::tzset();
  PdvCompanyProfile::initialize({});
  SystemClock systemClock;
  LocalStore store(systemClock);
  const Json loadBefore = machineLoad();
  const double fillMs = timed([&] { fill(store, sales); });
  // The last month of the file, and "now" in it for the overview.
  const TimePoint last = TimePoint(std::chrono::seconds(1577872800)) + std::chrono::minutes(20) * sales;
  const auto lastDay = localCalendarDay(last);
  ManualClock clock(last);

  PdvReportsSelection month;
  month.start = lastDay.year() / lastDay.month() / 1;
  month.end = lastDay;
  month.month = lastDay.year() / lastDay.month();
  const auto [from, to] = PdvReportsService::periodBounds(month.start, month.end);
  plan(store, "Vendas, the sales",
       "SELECT s.number,s.created_at,s.total_cents,s.status,COALESCE(GROUP_CONCAT(DISTINCT p.method),'') AS method "
       "FROM sales s LEFT JOIN payments p ON p.sale_id=s.id WHERE s.created_at>=? AND s.created_at<?  AND "
       "s.status='concluida' GROUP BY s.id ORDER BY s.number DESC LIMIT 500",
       {from, to});
  plan(store, "Vendas, the methods' totals",
       "SELECT p.method,COALESCE(SUM(p.amount_cents),0) AS total FROM payments p JOIN sales s ON s.id=p.sale_id "
       "WHERE s.created_at>=? AND s.created_at<? AND s.status!='cancelada' GROUP BY p.method ORDER BY p.method",
       {from, to});
  plan(store, "overview, today's sales",
       "SELECT COUNT(*) AS n,COALESCE(SUM(total_cents),0) AS total FROM sales WHERE created_at>=? AND "
       "status!='cancelada'",
       {from});
  plan(store, "overview, the queue",
       "SELECT COUNT(*) AS n FROM fiscal_queue WHERE queue_hidden=0 AND state NOT IN ('autorizada','cancelada')", {});

  PdvReportsService reports(store);
  Json report{{"sales", sales}, {"items_per_sale", 5}, {"fill_s", fillMs / 1000}, {"load_before", loadBefore}};
  Json tabs = Json::object();
  for (const std::string& tab : PdvReportsService::tabs()) {
    PdvReportsSelection s = month;
    s.tab = tab;
    s.statusFilter = "Todas";
    size_t rows = 0;
    std::vector<double> ms;
    for (int run = 0; run < 30; ++run) ms.push_back(timed([&] { rows = reports.fetch(s).rows.size(); }));
    Json r = summary(ms, 100);
    r["rows"] = rows;
    tabs[tab] = r;
  }
  report["reports_month"] = tabs;
  {
    std::vector<double> ms;
    for (int run = 0; run < 30; ++run) ms.push_back(timed([&] { PdvOverviewService(store, clock).load(); }));
    report["overview_seven_statements"] = summary(ms, 100);
  }
  // A "Vendas" table of N rows saved as the A4 PDF: the month's rows repeated.
  PdvReportsSelection s = month;
  const PdvReportTable base = reports.fetch(s);
  Json exports = Json::array();
  for (size_t rows : {2500u, 5000u, 10000u}) {
    PdvReportTable table{base.headers, {}};
    const Json before = processMemory();
    const double ms = timed([&] {
      const PdvReportTable read = reports.fetch(s);
      table.rows.reserve(rows);
      while (table.rows.size() < rows) table.rows.push_back(read.rows[table.rows.size() % read.rows.size()]);
      reports.exportPdf(table, "Relatório de Vendas - Concluídas",
                        [&](const SaveFileRequest&) { return std::optional<std::filesystem::path>(dir / "v.pdf"); });
    });
    exports.push_back({{"rows", rows},
                       {"ms", ms},
                       {"within_3s", ms < 3000},
                       {"pdf_bytes", std::filesystem::file_size(dir / "v.pdf")},
                       {"memory_before", before},
                       {"memory_after", processMemory()}});
  }
  report["vendas_pdf"] = exports;
  report["load_after"] = machineLoad();
  std::cout << report.dump(2) << std::endl;
  return 0;
}
