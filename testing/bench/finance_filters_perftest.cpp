// finance_filters_perftest: the finance page's title filters over 5,000 titles (the ERP's
// records, with UUID v4 ids; the page keeps them in memory, no store), as every
// keystroke in the filter texts runs them: the search typed one letter at a time, each
// status, period and order, and a date range; over the rows packed once per load (what the
// page does) and over the plain rows (packing included). Goal: under 10 ms per call (p95
// and worst). Reports JSON.
//
//   build/bin/finance_filters_perftest
#include <iostream>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/common/uuid.h"
#include "app/finance/pdv_finance_filters.h"
#include "perf_report.h"

namespace {

using namespace velmora;

std::vector<Json> titles(int count) {
  static const char* const names[] = {"João da Silva", "Maria Souza", "Ação Comercial Ltda", "José Araújo",
                                      "Conceição Lima", "Ângela Prado"};
  static const char* const statuses[] = {"aberto", "pago", "parcial", "vencido", "cancelado", "Liquidação_Confirmada"};
  std::vector<Json> out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    char due[16];
    std::snprintf(due, sizeof due, "2026-%02d-%02d", 1 + i % 12, 1 + i % 28);
    Json row{{"id", newUuidV4()},
             {"codigo", "LAN-" + std::to_string(i)},
             {"descricao", "Venda a prazo número " + std::to_string(i) + " — parcela " + std::to_string(i % 6 + 1)},
             {"cliente_nome", names[i % 6]},
             {"referencia", "NF-" + std::to_string(5000 + i)},
             {"status", statuses[i % 6]},
             {"vencimento", i % 50 == 0 ? Json("2026-05") : Json(due)}};
    if (i % 3 == 0)
      row["valor"] = std::to_string(i) + ",50";
    else
      row["valor"] = 10.0 + i * 1.25;
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

int main() {
  Json report{{"program", "finance_filters_perftest"}, {"titles", 5000}, {"load_before", machineLoad()}};
  const std::vector<Json> rows = titles(5000);
  const ManualClock clock(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));

  std::vector<PdvFinanceFilterChoice> calls;
  const QString typed = QString::fromUtf8("joão silva");
  for (int n = 1; n <= typed.size(); ++n) {
    PdvFinanceFilterChoice c;
    c.search = typed.left(n);
    calls.push_back(c);
  }
  for (const char* status : {"todos", "abertos", "vencidos", "pagos", "parciais", "cancelados"})
    for (const char* order : {"vencimento_asc", "vencimento_desc", "maior_valor", "menor_valor", "codigo"}) {
      PdvFinanceFilterChoice c;
      c.status = status;
      c.order = order;
      calls.push_back(c);
    }
  for (const char* period : {"vencidos", "7dias", "30dias"}) {
    PdvFinanceFilterChoice c;
    c.period = period;
    calls.push_back(c);
  }
  PdvFinanceFilterChoice range;
  range.dueFrom = "2026-03-01";
  range.dueTo = "2026-09-30";
  range.search = "lan-1";
  calls.push_back(range);

  std::vector<double> packMs;
  PdvFinanceTitleRows packed;
  for (int i = 0; i < 5; ++i) packMs.push_back(timed([&] { packed = PdvFinanceTitleRows(rows); }));

  TimedSeries perKeystroke;
  size_t kept = 0;
  for (int round = 0; round < 5; ++round)
    for (const auto& c : calls) perKeystroke.add([&] { kept += PdvFinanceFilters::apply(packed, c, clock).size(); });

  TimedSeries plain;
  for (const auto& c : calls) plain.add([&] { kept += PdvFinanceFilters::apply(rows, c, clock).size(); });

  report["pack_once_per_load"] = summary(packMs, PerfGoal{});
  report["filter_and_sort_packed"] = summary(perKeystroke, 10.0);
  report["filter_and_sort_plain_rows"] = summary(plain.wallMs, PerfGoal{});
  report["rows_kept_total"] = kept;
  report["load_after"] = machineLoad();
  std::cout << report.dump(2) << std::endl;
  return 0;
}
