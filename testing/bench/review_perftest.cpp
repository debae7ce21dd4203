// review_perftest: the fiscal review centre over a store of 100,000 sales whose newest
// 2,000 requests it loads (offscreen): the page created, loaded and first painted (goal
// 300 ms), a keystroke in the search that filters and repaints (goal 16 ms), and how long
// the UI thread was blocked while the load ran (the load runs off the UI thread: the
// longest gap between two timer ticks during it). Reports best and median as JSON.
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
#include <iostream>
#include <memory>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/nfce/fiscal_review_page.h"
#include "app/nfce/fiscal_review_testing.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_storage.h"
#include "app/platform/app_services.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"
#include "testkit/testkit.h"
#include "perf_report.h"

namespace {

using namespace velmora;
using Steady = std::chrono::steady_clock;

double since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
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
  parts.store = [](const Clock& c) { return LocalStore::inMemory(c); };
  AppServices services(std::move(parts));
  LocalStore& store = services.store();
  store.firstSetup("Ana Admin", "11222333000181", "Loja Teste", "admin", "segredo1", "sp");
  const std::string admin = store.authenticate("admin", "segredo1").value()["id"].get<std::string>();
  {
    fiscal_review_testing::ReviewTill till;
    sqlite::Transaction tx(store.database());
    till.open(tx, admin);
    const auto& states = fiscal_review_testing::ReviewTill::tenStates();
    for (int i = 0; i < 100000; ++i) till.sale(tx, states[i % states.size()], Json::object(), 1000 + i % 5000);
    tx.commit();
  }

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
                    {"open_load_first_paint", summary(opening, 300)},
                    {"search_keystroke_repaint", summary(keystroke, 16)},
                    {"ui_thread_longest_block_during_load", summary(blocked, 16)}}
                   .dump(2)
            << "\n";
  return 0;
}
