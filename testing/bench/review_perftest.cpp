// review_perftest: the fiscal review centre over a company file on disk of 100,000 sales
// (UUID v4 keys, 1 to 20 items each, the numbered requests with their signed XML; nothing
// runs ANALYZE) whose newest 2,000 requests it loads (offscreen): the page created, loaded
// and first painted (goal 300 ms), a keystroke in the search that filters and repaints
// (goal 16 ms), and how long the UI thread was blocked while the load ran (the load runs
// off the UI thread: the longest gap between two timer ticks during it). Reports p50, p95
// and worst as JSON with the machine's load.
//
//   QT_QPA_PLATFORM=offscreen build/bin/review_perftest
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/common/uuid.h"
#include "app/nfce/fiscal_review_page.h"
#include "app/nfce/fiscal_review_testing.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_storage.h"
#include "app/platform/app_services.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"
#include "app/store/operator_store.h"
#include "testkit/testkit.h"
#include "perf_report.h"

namespace {

using namespace velmora;
using Steady = std::chrono::steady_clock;

double since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// 100,000 sales in the review centre's ten states, in turn, each with 1 to 20 items of
// a catalogue of 500 products, its payment and its request; a numbered request carries
// its number, key and signed XML (about 1 KB per item).
void fill(sqlite::Database& db, const std::string& admin) {
  std::mt19937 random(7);
  std::vector<std::string> products;
  auto tx = std::make_unique<sqlite::Transaction>(db);
  for (int i = 0; i < 500; ++i) {
    products.push_back(newUuidV4());
    tx->run("INSERT INTO products(id, sku, name, price_cents, stock, ncm, cfop) VALUES (?, ?, ?, 1500, 100, "
            "'10063021', '5102')",
            {products.back(), "SKU" + std::to_string(i), "Produto " + std::to_string(i)});
  }
  const std::string cash = newUuidV4();
  tx->run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES (?, ?, ?, 0)",
          {cash, admin, "2026-03-11T08:00:00.000Z"});
  const auto& states = fiscal_review_testing::ReviewTill::tenStates();
  for (int n = 1; n <= 100000; ++n) {
    const std::string& state = states[static_cast<size_t>(n) % states.size()];
    const std::string id = newUuidV4();
    const int items = 1 + static_cast<int>(random() % 20);
    const int64_t total = 1500LL * items;
    const std::string at = "2026-03-11T09:00:00.000Z";
    tx->run("INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
            "VALUES (?, ?, ?, ?, ?, 'concluida', ?, ?)",
            {id, n, admin, cash, total, state, at});
    std::string xml = "<NFe><infNFe><ide><nNF>" + std::to_string(n) + "</nNF></ide>";
    for (int k = 0; k < items; ++k) {
      const std::string& product = products[random() % products.size()];
      tx->run("INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents, fiscal_name, "
              "fiscal_ncm, fiscal_cfop, fiscal_origin, fiscal_csosn, fiscal_pis, fiscal_cofins, fiscal_unit, "
              "snapshot_origin) VALUES (?, ?, ?, 1, 1500, 1500, 'Produto', '10063021', '5102', '0', '102', '49', "
              "'49', 'UN', 'sale')",
              {newUuidV4(), id, product});
      xml += "<det><prod>" + std::string(560, 'p') + "</prod><imposto>" + std::string(380, 'i') + "</imposto></det>";
    }
    xml += "</infNFe><Signature>" + std::string(1900, 's') + "</Signature></NFe>";
    tx->run("INSERT INTO payments(id, sale_id, method, amount_cents) VALUES (?, ?, 'dinheiro', ?)",
            {newUuidV4(), id, total});
    const bool numbered = state != states[0] && state != states[1] && state != states[2] && state != states[8];
    tx->run("INSERT INTO fiscal_queue(id, sale_id, state, attempts, updated_at, numero, serie, access_key, xml) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {newUuidV4(), id, state, numbered ? 1 : 0, at, numbered ? Json(n) : Json(), numbered ? Json(1) : Json(),
             numbered ? Json(fiscal_review_testing::accessKey(n)) : Json(), numbered ? Json(xml) : Json()});
    if (n % 10000 == 0) {
      tx->commit();
      tx.reset();
      tx = std::make_unique<sqlite::Transaction>(db);
    }
  }
  tx->commit();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  testkit::TempDir dir;
  AppServices::Parts parts;
  parts.clock = std::make_unique<ManualClock>(TimePoint(std::chrono::microseconds(1740837909123000)));
  parts.preferences = std::make_unique<platform::Preferences>(dir.path() / "preferences.ini");
  parts.secureStorage = std::make_unique<platform::MemorySecureStorage>();
  parts.store = [folder = dir.path() / "company"](const Clock& c) { return std::make_unique<LocalStore>(c, folder); };
  AppServices services(std::move(parts));
  LocalStore& store = services.store();
  OperatorStore(store).firstSetup("Ana Admin", "11222333000181", "Loja Teste", "admin", "segredo1", "sp");
  const std::string admin = OperatorStore(store).authenticate("admin", "segredo1").value()["id"].get<std::string>();
  const Json loadBefore = machineLoad();
  fill(store.database(), admin);
  store.database().checkpoint();

  std::vector<double> opening, keystroke, blocked;
  for (int run = 0; run < 7; ++run) {
    // The longest stretch without a timer tick while the page loads.
    double longestGap = 0;
    auto last = Steady::now();
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      longestGap = std::max(longestGap, since(last));
      last = Steady::now();
    });
    const auto start = Steady::now();
    FiscalReviewPage page(services, admin, true, true, {});
    page.resize(1366, 768);
    page.show();
    last = Steady::now();
    ticker.start();
    while (!(page.loaded() && !page.busy())) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    ticker.stop();
    page.list()->viewport()->repaint();
    opening.push_back(since(start));
    blocked.push_back(longestGap);
    if (page.rows().size() != 2000) std::cerr << "rows loaded: " << page.rows().size() << "\n";

    QLineEdit* search = page.findChild<QLineEdit*>();
    const char* keys = "12345";
    for (int k = 0; k < 5; ++k) {
      keystroke.push_back(timed([&] {
        QTest::keyClick(search, keys[k]);
        page.list()->viewport()->repaint();
      }));
      QTest::keyClick(search, Qt::Key_Backspace);
    }
  }
  std::cout << Json{{"rows_loaded", 2000},
                    {"store_sales", 100000},
                    {"file_mb", static_cast<double>(std::filesystem::file_size(store.database().file())) / 1e6},
                    {"load_before", loadBefore},
                    {"load_after", machineLoad()},
                    {"open_load_first_paint", summary(opening, 300)},
                    {"search_keystroke_repaint", summary(keystroke, 16)},
                    {"ui_thread_longest_block_during_load", summary(blocked, 16)}}
                   .dump(2)
            << "\n";
  return 0;
}
