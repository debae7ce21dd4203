// quotes_perftest: the local quotes' two size-bound paths: the A4 document of a quote of
// 200 items (the most a quote holds, several pages) with a logo, from PdvQuoteService::pdf
// (goal: under 300 ms), and the list of 5,000 quotes with their client data completed
// (goal: under 200 ms). Reports p50, p95, p99 and worst of several runs (wall and CPU time
// of the calling thread), the machine's load
// and the TrueType or standard fonts used, as JSON.
//
//   build/bin/quotes_perftest
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <iostream>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/printing/pdv_pdf_page_helpers.h"
#include "app/quotes/pdv_quote_service.h"
#include "app/store/local_store.h"
#include "contract/base64.h"
#include "perf_report.h"

namespace {

using namespace velmora;

// Wall time and the calling thread's CPU time of each run (on a loaded machine the wall
// time also holds the waits for a processor).
template <typename F>
Json timeRuns(int runs, double goalMs, F&& f) {
  TimedSeries series;
  f();  // the first run warms the statement cache and the fonts' files
  for (int i = 0; i < runs; ++i) series.add(f);
  return summary(series, goalMs);
}

std::string logoBase64() {
  QImage logo(600, 200, QImage::Format_ARGB32);
  logo.fill(QColor(20, 80, 160));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  logo.save(&buffer, "PNG");
  return contract::base64Encode(std::string(png.constData(), static_cast<size_t>(png.size())));
}

}  // namespace

int main() {
  SystemClock clock;
  auto store = LocalStore::inMemory(clock);
  auto& db = store->database();
  db.exec(
      "INSERT INTO company VALUES (1, 'Materiais de Construção Norte', '11222333000181', 'SP');"
      "INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES ('op1', 'Ana', 'ana', 's', 'h', "
      "'admin');");
  db.run("INSERT INTO settings(key, value) VALUES ('company_quote_logo_base64', ?)", {logoBase64()});
  db.run("INSERT INTO settings(key, value) VALUES ('company_quote_phone', '(11) 4002-8922')");
  PdvQuoteService quotes(*store);

  PdvQuoteSaveInput big;
  big.operatorId = "op1";
  big.validityDays = 15;
  big.notes = "Entrega na obra; descarregar pelo portão lateral.";
  for (int i = 0; i < 200; ++i) {
    const std::string id = "prod" + std::to_string(i);
    db.run("INSERT INTO products(id, sku, name, price_cents, tax_unit) VALUES (?, ?, ?, ?, 'UN')",
           {id, "SKU" + std::to_string(i), "Produto de construção número " + std::to_string(i) + " (lote A)",
            1000 + i});
    big.quantities.emplace_back(id, 1.5 + i % 3);
  }
  const std::string bigId = quotes.save(big)["id"];

  // 5,000 quotes of 5 items over 1,000 clients; some without a client name to complete.
  sqlite::Transaction tx(db);
  for (int c = 0; c < 1000; ++c)
    tx.run("INSERT INTO clients(id, name, document, phone) VALUES (?, ?, ?, ?)",
           {"c" + std::to_string(c), "Cliente " + std::to_string(c), std::to_string(10000000000LL + c), "1199"});
  for (int q = 0; q < 5000; ++q) {
    Json items = Json::array();
    for (int i = 0; i < 5; ++i)
      items.push_back(Json{{"product_id", "prod" + std::to_string(i)}, {"name", "Produto"}, {"sku", "SKU"},
                           {"unit", "UN"}, {"kind", "PA"}, {"quantity", 2.0}, {"unit_cents", 1000},
                           {"total_cents", 2000}});
    Json payload{{"items", items},
                 {"client_id", "c" + std::to_string(q % 1000)},
                 {"client_name", q % 3 ? "Cliente" : ""},
                 {"client_document", ""},
                 {"client_phone", ""},
                 {"total_cents", 10000}};
    tx.run(
        "INSERT INTO pdv_quotes (id, number, company_cnpj, status, payload, created_at, updated_at) "
        "VALUES (?, ?, '11222333000181', 'aberto', ?, '2026-01-05T10:00:00.000Z', '2026-01-05T10:00:00.000Z')",
        {"q" + std::to_string(q), q + 2, payload.dump()});
  }
  tx.commit();

  Json out;
  out["load_at_start"] = machineLoad();
  const std::string bytes = quotes.pdf(bigId);
  out["a4_200_items"] = {{"bytes", bytes.size()},
                         {"true_type_fonts", PdvPdfPageHelpers::theme().trueType()}};
  out["a4_200_items_with_logo"] = timeRuns(15, 300, [&] { quotes.pdf(bigId); });
  // The previous list is freed before each run, outside the time, as a page frees its
  // rows before it asks again.
  std::vector<Json> listed = quotes.list();
  TimedSeries lists;
  for (int i = 0; i < 15; ++i) {
    listed.clear();
    listed.shrink_to_fit();
    lists.add([&] { listed = quotes.list(); });
  }
  out["list_5000_quotes"] = summary(lists, 200);
  out["listed"] = listed.size();
  out["load_at_end"] = machineLoad();
  std::cout << out.dump(2) << std::endl;
  return 0;
}
