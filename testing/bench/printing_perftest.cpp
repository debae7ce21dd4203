// printing_perftest: the two printing paths with a size bound: a receipt of a 300-line
// sale built twice for one fitted print (goal: under 100 ms) and a roll report of 5,000
// rows (goal: under 1 s). Reports p50, p95, p99 and worst of several runs as JSON.
//
//   build/bin/printing_perftest
#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/printing/pdv_print_port.h"
#include "app/printing/pdv_thermal_service.h"
#include "app/store/local_store.h"
#include "perf_report.h"

namespace {

using namespace velmora;

// Calls f once per run with no warm-up call, so the first, cold run counts like the rest; every
// timing goes into ms, and summary gets them all with the goal in milliseconds.
template <typename F>
Json timeRuns(int runs, double goalMs, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) ms.push_back(timed(f));
  return summary(std::move(ms), goalMs);
}

}  // namespace

int main() {
  SystemClock clock;
  auto store = LocalStore::inMemory(clock);
  auto& db = store->database();
  // The fewest rows a receipt needs: a company, an admin operator, a cash session, sale s1 (30000
  // cents, non-fiscal receipt) and one pix payment of the same amount.
  db.exec(
      "INSERT INTO company VALUES (1, 'Padaria Pão Doce', '11222333000181', 'SP');"
      "INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES ('op1', 'Ana', 'ana', 's', 'h', "
      "'admin');"
      "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('c1', 'op1', 't', 0);"
      "INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
      "VALUES ('s1', 1, 'op1', 'c1', 30000, 'concluida', 'recibo_nao_fiscal', '2026-01-05T10:00:00Z');"
      "INSERT INTO payments(id, sale_id, method, amount_cents) VALUES ('p1', 's1', 'pix', 30000)");
  // Each of the 300 products is sold once as a sale_items row of quantity 1.5 at 100 cents, which
  // gives 150 cents a line and 300 receipt lines.
  for (int i = 0; i < 300; ++i) {
    const std::string id = "prod" + std::to_string(i);
    db.run("INSERT INTO products(id, sku, name, price_cents) VALUES (?, ?, ?, 100)",
           {id, "SKU" + std::to_string(i), "Produto de teste número " + std::to_string(i)});
    db.run(
        "INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents) "
        "VALUES (?, 's1', ?, 1.5, 100, 150)",
        {"item" + std::to_string(i), id});
  }
  // Every print goes to this sink, through a page format built from 80 mm and 3276 mm lengths.
  PdvPrintSink sink(pdf::PageFormat{pdf::mm(80), pdf::mm(3276), 0, 0, pdf::mm(1), pdf::mm(1)});
  PdvThermalService service(*store, sink);

  // The rows are built before any timing, so the report runs measure only printReport; i % 17
  // gives quantities from "0 un" to "16 un".
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 5000; ++i)
    rows.push_back({"Produto " + std::to_string(i), std::to_string(i % 17) + " un", "R$ 12,34", "Caixa 1"});

  Json out;
  // Fifteen receipt runs against a 100 ms goal and five report runs against a 1000 ms goal, both
  // at width 80.
  out["receipt_300_lines_fitted_print"] = timeRuns(15, 100, [&] { service.printReceipt("s1", 80); });
  out["roll_report_5000_rows"] = timeRuns(5, 1000, [&] {
    service.printReport({"Produto", "Quantidade", "Valor", "Caixa"}, 80, rows, "Vendas");
  });
  std::cout << out.dump(2) << std::endl;
  return 0;
}
