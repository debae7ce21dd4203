// history_reports_perftest: the reports page's statements and the overview over a company
// file on disk of 100,000 sales of 5 items (20 minutes apart, so a month holds about
// 2,200; UUID v4 keys; three in four with an NFC-e request carrying its signed XML), each
// reports tab for one month, "Vendas" for a day without sales, and the overview's seven
// statements together, 30 runs each on the store's own handle as the screens' reads run
// them (goal: under 100 ms), twice: on the file as filled (no planner statistics, nothing
// runs ANALYZE) and after the statistics the store gathers itself when it closes; the
// query plans of every statement those pages ran; then a "Vendas" table of 10,000 rows
// read and saved as the A4 PDF (goal: under 3 s) with the process's memory before and
// after, for 2,500, 5,000 and 10,000 rows (it should grow with the rows only). Prints a
// JSON report with the machine's load.
//
// One sale in `cancel_every` (default 50) is cancelled, with its audit row as the store
// writes it; every other cancellation comes a day after its session closed (its audit row
// says so, with the sale's total and payments, for "Turnos"' column of cancellations after
// the closing). `cancel_every=2` gives a history of 50,000 cancellations. `only=<tab>` times
// that tab alone (the plans and the PDF are left out).
//
//   build/bin/history_reports_perftest [sales=100000] [cancel_every=50] [only=Turnos]
#include <cstdio>
#include <functional>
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
#include "app/store/query_plan_testing.h"
#include "app/store/sqlite_db.h"
#include "perf_report.h"
#include "testkit/testkit.h"

namespace {

using namespace velmora;

// A signed NFC-e of five items, about the size the till stores.
std::string signedXml(int n) {
  std::string xml = "<NFe><infNFe Id=\"NFe" + std::to_string(n) + "\"><ide><nNF>" + std::to_string(n) + "</nNF></ide>";
  for (int i = 1; i <= 5; ++i)
    xml += "<det nItem=\"" + std::to_string(i) +
           "\"><prod><cProd>SKU" + std::to_string(i) + "</cProd><xProd>Produto de teste " + std::to_string(n % 97) +
           "</xProd><NCM>22030000</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>10.00</vUnCom>"
           "<vProd>10.00</vProd></prod><imposto><ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS>"
           "<PIS><PISOutr><CST>49</CST></PISOutr></PIS><COFINS><COFINSOutr><CST>49</CST></COFINSOutr></COFINS>"
           "</imposto></det>";
  return xml + "<total/></infNFe><Signature>" + std::string(1400, 'A') + "</Signature></NFe>";
}

void fill(LocalStore& store, int sales, int cancelEvery) {
  std::mt19937_64 random(11);
  auto tx = std::make_unique<sqlite::Transaction>(store.database());
  tx->run("INSERT INTO company(id, name, cnpj, uf) VALUES (1, 'Loja', '11222333000181', 'SP')");
  tx->run("INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES ('op', 'Ana Admin', 'ana', '-', "
         "'-', 'admin')");
  std::vector<std::string> products;
  for (int i = 0; i < 200; ++i) {
    products.push_back(newUuidV4());
    tx->run("INSERT INTO products(id, sku, name, price_cents, stock) VALUES (?, ?, ?, 1000, ?)",
           {products.back(), "SKU" + std::to_string(i), "Produto " + std::to_string(i), int64_t(i % 7) - 1});
  }
  for (int i = 0; i < 1000; ++i)
    tx->run("INSERT INTO clients(id, name, document) VALUES (?, ?, ?)",
           {newUuidV4(), "Cliente " + std::to_string(i), std::to_string(10000000000LL + i)});
  const TimePoint start = TimePoint(std::chrono::seconds(1577872800));  // 2020-01-01T10:00Z
  const std::vector<std::string> methods = {"dinheiro", "pix", "cartao_credito", "cartao_debito"};
  std::string cash, cashClosedAt;
  int64_t cancellations = 0;
  for (int n = 1; n <= sales; ++n) {
    const TimePoint at = start + std::chrono::minutes(20) * n;
    if (n % 36 == 1) {  // a session per 12 hours
      cash = newUuidV4();
      cashClosedAt = n + 36 > sales ? "" : isoUtc(at + std::chrono::hours(12));
      tx->run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents, closed_at, closing_cents) VALUES "
             "(?, 'op', ?, 0, ?, 1000)",
             {cash, isoUtc(at), cashClosedAt.empty() ? Json() : Json(cashClosedAt)});
    }
    const std::string id = newUuidV4();
    const int64_t total = 5000 + int64_t(random() % 20000);
    const bool cancelled = random() % static_cast<uint64_t>(cancelEvery) == 0;
    tx->run("INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
            "VALUES (?, ?, 'op', ?, ?, ?, ?, ?)",
            {id, n, cash, total, cancelled ? "cancelada" : "concluida",
             random() % 4 == 0 ? "recibo_nao_fiscal" : "autorizada", isoUtc(at)});
    for (int i = 0; i < 5; ++i)
      tx->run("INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents, fiscal_name) "
             "VALUES (?, ?, ?, 1, 1000, 1000, '')",
             {newUuidV4(), id, products[random() % products.size()]});
    const std::string method = methods[random() % methods.size()];
    tx->run("INSERT INTO payments(id, sale_id, method, amount_cents) VALUES (?, ?, ?, 5000)", {newUuidV4(), id, method});
    // The cancellation's audit row, as the store writes it: within the session, or every
    // other one a day after the session closed.
    const bool afterClosing = cancelled && !cashClosedAt.empty() && ++cancellations % 2 == 0;
    if (cancelled)
      tx->run("INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES (?, 'op', "
              "'sale.cancel_non_fiscal', ?, ?)",
              {newUuidV4(),
               Json{{"sale_id", id},
                    {"cash_id", cash},
                    {"original_cash_closed_at", afterClosing ? Json(cashClosedAt) : Json()},
                    {"after_cash_closing", afterClosing},
                    {"sale_total_cents", total},
                    {"original_payments", {{method, 5000}}}}
                   .dump(),
               isoUtc(at + (afterClosing ? std::chrono::minutes(36 * 60) : std::chrono::minutes(5)))});
    if (random() % 4 != 0)
      tx->run("INSERT INTO fiscal_queue(id, sale_id, state, attempts, numero, serie, modelo, updated_at, xml, "
             "access_key) VALUES (?, ?, ?, 1, ?, 1, '65', ?, ?, ?)",
             {newUuidV4(), id, random() % 20 == 0 ? "contingencia_pendente" : "autorizada", n, isoUtc(at),
              signedXml(n), "35" + std::to_string(10000000000000000LL + n) + std::string(25, '0')});
    if (n % 10000 == 0) {  // commits along the way, as the till's sales do
      tx->commit();
      tx.reset();
      tx = std::make_unique<sqlite::Transaction>(store.database());
    }
  }
  tx->commit();
}

// The plans of every statement `open` runs, printed on stderr.
void printPlans(LocalStore& store, const std::string& what, const std::function<void()>& open) {
  for (const std::string& sql : query_plan_testing::selectsRun(store.database(), open)) {
    std::fprintf(stderr, "EXPLAIN QUERY PLAN (%s): %.160s\n", what.c_str(), sql.c_str());
    for (const std::string& line : query_plan_testing::planOf(store.database(), sql))
      std::fprintf(stderr, "  %s\n", line.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int sales = 100000, cancelEvery = 50;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("sales=", 0) == 0) sales = std::stoi(arg.substr(6));
    if (arg.rfind("cancel_every=", 0) == 0) cancelEvery = std::max(1, std::stoi(arg.substr(13)));
    if (arg.rfind("only=", 0) == 0) only = arg.substr(5);
  }
  testkit::TempDir dir;
  testkit::EnvGuard appData("APPDATA", dir.path().string());
  testkit::EnvGuard tz("TZ", "America/Sao_Paulo");
  ::tzset();
  PdvCompanyProfile::initialize({});
  SystemClock systemClock;
  LocalStore store(systemClock);
  const Json loadBefore = machineLoad();
  const double fillMs = timed([&] { fill(store, sales, cancelEvery); });
  // The last month of the file, and "now" in it for the overview.
  const TimePoint last = TimePoint(std::chrono::seconds(1577872800)) + std::chrono::minutes(20) * sales;
  const auto lastDay = localCalendarDay(last);
  ManualClock clock(last);

  PdvReportsSelection month;
  month.start = lastDay.year() / lastDay.month() / 1;
  month.end = lastDay;
  month.month = lastDay.year() / lastDay.month();

  PdvReportsService reports(store);
  Json report{{"sales", sales},
              {"items_per_sale", 5},
              {"cancelled_sales",
               store.database().queryValue("SELECT count(*) FROM audit_log WHERE action='sale.cancel_non_fiscal'")},
              {"fill_s", fillMs / 1000},
              {"load_before", loadBefore}};
  // Each tab for the month ("Todas"), "Vendas" for the day after the last sale, and the
  // overview, 30 runs each.
  std::vector<std::pair<std::string, std::function<size_t()>>> pages;
  for (const std::string& tab : PdvReportsService::tabs()) {
    if (!only.empty() && tab != only) continue;
    PdvReportsSelection s = month;
    s.tab = tab;
    s.statusFilter = "Todas";
    pages.emplace_back(tab, [&reports, s] { return reports.fetch(s).rows.size(); });
  }
  if (only.empty()) {
    PdvReportsSelection s = month;
    s.start = s.end = localCalendarDay(last + std::chrono::hours(24));
    pages.emplace_back("Vendas, a day without sales", [&reports, s] { return reports.fetch(s).rows.size(); });
    pages.emplace_back("overview_seven_statements", [&] {
      PdvOverviewService(store, clock).load();
      return size_t{0};
    });
  }
  auto measure = [&] {
    Json out = Json::object();
    for (const auto& [name, open] : pages) {
      size_t rows = 0;
      TimedSeries ms;  // wall time and the reading thread's CPU time
      for (int run = 0; run < 30; ++run) ms.add([&] { rows = open(); });
      Json r = summary(ms, 100);
      r["rows"] = rows;
      out[name] = r;
    }
    return out;
  };
  if (!only.empty()) {
    report["only"] = only;
    report["no_statistics"] = measure();
    store.refreshPlannerStatistics();
    report["store_statistics"] = measure();
    report["load_after"] = machineLoad();
    std::cout << report.dump(2) << std::endl;
    return 0;
  }
  for (const auto& [name, open] : pages) printPlans(store, name + ", no statistics", [&] { open(); });
  report["no_statistics"] = measure();
  // What the store leaves when it closes: PRAGMA optimize under its analysis limit.
  report["statistics_refresh_ms"] = timed([&] { store.refreshPlannerStatistics(); });
  for (const auto& [name, open] : pages) printPlans(store, name + ", store statistics", [&] { open(); });
  report["store_statistics"] = measure();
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
