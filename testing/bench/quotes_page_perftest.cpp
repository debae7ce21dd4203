// quotes_page_perftest: the quotes page over 5,000 local quotes and 10,000 cached ERP
// quotes: the opening (both reads finished, the cards laid out and the first frame painted)
// and each keystroke of a search (the filter over the packed cards, the list laid out again
// and painted). Goals: opening under 1 s; every keystroke under 16 ms (p95 and worst).
//
//   QT_QPA_PLATFORM=offscreen build/bin/quotes_page_perftest
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QTest>

#include <cstdio>
#include <string>
#include <vector>

#include "app/common/background.h"
#include "app/common/clock.h"
#include "app/platform/app_services.h"
#include "app/quotes/pdv_online_quote_store.h"
#include "app/quotes/pdv_quote_cards_model.h"
#include "app/quotes/pdv_quotes_page.h"
#include "app/shell/app_entry_points.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/store_testing.h"
#include "app/ui/pdv_design.h"
#include "app/store/operator_store.h"
#include "perf_report.h"
#include "testkit/testkit.h"

using namespace velmora;

namespace {

// The tenant given both to the ERP snapshot and to the erp_link row, so the two name the same
// tenant.
constexpr const char* kTenant = "EMPRESA_01";

// 5,000 local quotes of 5 lines, written as the store writes them (one transaction).
void localQuotes(LocalStore& store) {
  auto& db = store.database();
  // IF NOT EXISTS leaves an existing table alone, and the positional INSERT below then depends on
  // this column order.
  db.exec(
      "CREATE TABLE IF NOT EXISTS pdv_quotes (id TEXT PRIMARY KEY,number INTEGER NOT NULL UNIQUE,company_cnpj TEXT "
      "NOT NULL,status TEXT NOT NULL,payload TEXT NOT NULL,created_at TEXT NOT NULL,updated_at TEXT NOT "
      "NULL,converted_sale_id TEXT)");
  // n % 5 picks the status, so "aberto" comes from indexes 0 and 1: 2,000 open quotes and 1,000 of
  // each other status.
  const char* statuses[] = {"aberto", "aberto", "convertido", "cancelado", "pedido_faturado_nfe55"};
  sqlite::Transaction tx(db);
  for (int n = 1; n <= 5000; ++n) {
    Json items = Json::array();
    for (int i = 0; i < 5; ++i)
      items.push_back({{"product_id", "p" + std::to_string(i)},
                       {"name", "Produto " + std::to_string(i)},
                       {"sku", "SKU-" + std::to_string(i)},
                       {"unit", "UN"},
                       {"kind", "PA"},
                       {"quantity", 2},
                       {"unit_cents", 1000 + i},
                       {"total_cents", 2000 + 2 * i}});
    // The fields differ from quote to quote so a search narrows the list: n = 1 gives document
    // 10000007919 and total 10021 cents, and every third quote names a carrier.
    Json payload{{"items", items},
                 {"client_id", nullptr},
                 {"client_name", "Cliente " + std::to_string(n)},
                 {"client_document", std::to_string(10000000000LL + n * 7919LL)},
                 {"client_phone", "(11) 9" + std::to_string(10000000 + n)},
                 {"seller_id", nullptr},
                 {"carrier_id", ""},
                 {"carrier_name", n % 3 == 0 ? "Transportes Rápidos" : ""},
                 {"carrier_document", ""},
                 {"carrier_phone", ""},
                 {"discount_cents", 0},
                 {"gross_cents", 10020},
                 {"freight_cents", 0},
                 {"total_cents", 10020 + n},
                 {"notes", ""},
                 {"valid_until", "2026-04-01T12:00:00.000Z"}};
    tx.run(
        "INSERT INTO pdv_quotes VALUES (?, ?, ?, ?, ?, '2026-03-01T12:00:00.000Z', '2026-03-01T12:00:00.000Z', NULL)",
        {"q" + std::to_string(n), n, store_testing::kWindowCnpj, statuses[n % 5], payload.dump()});
  }
  tx.commit();
}

// 10,000 ERP quotes of 5 lines in the cache of the linked company.
void erpQuotes(LocalStore& store) {
  std::vector<Json> quotes;
  for (int n = 1; n <= 10000; ++n) {
    char id[32];
    // %06d gives ORCERP_000001 up to ORCERP_010000; odd n are "aprovado" and even n "aberto".
    std::snprintf(id, sizeof id, "ORCERP_%06d", n);
    Json items = Json::array();
    for (int i = 0; i < 5; ++i)
      items.push_back({{"id", "L" + std::to_string(i)},
                       {"kind", "produto"},
                       {"product_id", "PRODERP_000001"},
                       {"description", "Item " + std::to_string(i)},
                       {"product_code", "C" + std::to_string(i)},
                       {"unit", "UN"},
                       {"quantity", 1},
                       {"unit_value", 3.0},
                       {"discount", 0},
                       {"total", 3.0}});
    quotes.push_back({{"id", id},
                      {"code", "ORC-" + std::to_string(n)},
                      {"status", n % 2 ? "aprovado" : "aberto"},
                      {"source_collection", "orcamentos"},
                      {"client_name", "Empresa " + std::to_string(n)},
                      {"client_document", std::to_string(11222333000000LL + n)},
                      {"gross", 15.0},
                      {"discount", 0},
                      {"increase", 0},
                      {"total", 15.0},
                      {"items", items}});
  }
  VizArezavQuoteStore(store).applyFullSnapshot(quotes, kTenant);
  store.database().exec(
      "CREATE TABLE IF NOT EXISTS erp_link (id INTEGER PRIMARY KEY CHECK(id=1), tenant TEXT NOT NULL, "
      "terminal TEXT NOT NULL, mode TEXT NOT NULL DEFAULT 'preview')");
  // The CHECK keeps erp_link to the single row with id 1, so this insert fails if that row is
  // already there; mode takes its 'preview' default.
  store.database().run("INSERT INTO erp_link(id, tenant, terminal) VALUES (1, ?, 'CX-01')", {kTenant});
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  testkit::TempDir dir, flags;
  testkit::EnvGuard appData("APPDATA", dir.path().string());
  // The same CNPJ is used by the local quotes, by firstSetup and by the profile.
  PdvCompanyProfile::initialize({std::string("--empresa=") + store_testing::kWindowCnpj});
  AppServices::Parts parts;
  parts.preferences = std::make_unique<platform::Preferences>(dir / "preferences.ini");
  parts.secureStorage = std::make_unique<platform::MemorySecureStorage>();
  parts.store = [](const Clock& c) { return LocalStore::inMemory(c); };
  parts.integrationFolder = flags.path();  // no flags file: nothing is synchronised
  AppServices services(std::move(parts));
  // The first setup creates the admin operator, and its id from authenticate is what every page is
  // opened with.
  OperatorStore(services.store()).firstSetup("Ana", store_testing::kWindowCnpj, "Loja", "ana", "secret1", "SP");
  const std::string admin =
      OperatorStore(services.store()).authenticate("ana", "secret1").value()["id"].get<std::string>();
  localQuotes(services.store());
  erpQuotes(services.store());
  ui::applyPdvTheme(ui::buildPdvTheme(false));
  std::printf("%s\n", Json{{"load_at_start", machineLoad()}}.dump().c_str());

  std::vector<double> opening;
  TimedSeries keystrokes;
  const QString typed[] = {QStringLiteral("cliente 12"), QStringLiteral("529.982"), QStringLiteral("orc-99"),
                           QStringLiteral("r$ 10")};
  for (int run = 0; run < 5; ++run) {
    // The clock starts before the page is built, so the opening covers construction, both reads,
    // layout and painting.
    const auto start = std::chrono::steady_clock::now();
    auto* page = new PdvQuotesPage(services, admin, true, appQuoteEntryPoints(services));
    page->resize(1366, 768);
    page->show();
    // Events are handled, at most 5 ms per call, until both lists hold quotes; if either read
    // returns nothing, this loop never ends.
    while (page->localQuotes().empty() || page->erpQuotes().empty())
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    // The pending layout work is flushed, then repaint paints the viewport at once, so the first
    // frame is inside the timing.
    QApplication::processEvents();
    page->list()->viewport()->repaint();
    opening.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());

    auto* search = page->findChild<QLineEdit*>("quotesSearch");
    search->setFocus();
    // Clearing the field between queries happens outside the timing; every character is one
    // sample, so 10 + 7 + 6 + 5 = 28 keystrokes a run and 140 over five runs.
    for (const QString& query : typed) {
      search->clear();
      QApplication::processEvents();
      for (const QChar c : query)
        keystrokes.add([&] {
          // One sample is the key press, the events it causes (the filter and the new layout) and
          // a synchronous repaint.
          QTest::keyClicks(search, QString(c));
          QApplication::processEvents();
          page->list()->viewport()->repaint();
        });
    }
    // Background jobs left by the deleted page are waited for, so the next run's opening does not
    // overlap them.
    delete page;
    while (backgroundJobsPending() > 0) QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // Summaries use the stated goals: 1000 ms for opening and 16 ms per keystroke, next to the load
  // at the end and the process memory.
  std::printf("%s\n", Json{{"quotes_page", {{"local_quotes", 5000}, {"erp_quotes", 10000}}},
                           {"open_loaded_laid_out_painted", summary(opening, 1000)},
                           {"search_keystroke_refilter_repaint", summary(keystrokes, 16)},
                           {"load_at_end", machineLoad()},
                           {"memory", processMemory()}}
                          .dump(2)
                          .c_str());
  return 0;
}
