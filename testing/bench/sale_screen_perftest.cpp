// sale_screen_perftest: the sale screen over 50,000 active products (offscreen): the tab
// shown with its products loaded (goal 1 s), a keystroke in the search that filters and
// repaints, a 13-digit code read plus Enter that adds the product, and an item added to a
// cart of 990 lines and repainted (goal 16 ms each). Reports the best and the median of
// several runs as JSON.
//
//   QT_QPA_PLATFORM=offscreen build/bin/sale_screen_perftest
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QTableView>
#include <QTest>

#include <chrono>
#include <iostream>
#include <memory>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_storage.h"
#include "app/sale/pdv_sale_screen.h"
#include "app/shell/app_services.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"
#include "testkit/testkit.h"
#include "perf_report.h"

namespace {

using namespace velmora;

std::string code(int i) {
  std::string digits = std::to_string(7890000000000LL + i);
  return digits;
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
  {
    sqlite::Transaction tx(store.database());
    for (int i = 0; i < 50000; ++i)
      tx.run("INSERT INTO products(id, sku, name, barcode, price_cents, stock) VALUES (?,?,?,?,?,?)",
             {"p" + std::to_string(i), "SKU-" + std::to_string(i), "Produto número " + std::to_string(i) + " Ácido",
              code(i), 100 + i % 900, i % 7});
    tx.commit();
  }

  sale_ui::PdvSaleScreen* screen = nullptr;
  sale_ui::PdvSaleFields fields;
  fields.canSell = true;
  fields.onAdjustQuantity = [&](const std::string& id, double q, sale_ui::PdvDone done) {
    fields.cart.set(id, q);
    screen->setFields(fields);
    done();
  };
  Json report = Json::object();
  std::vector<double> opening;
  for (int run = 0; run < 3; ++run) {
    delete screen;
    fields.cart.clear();
    opening.push_back(timed([&] {
      screen = new sale_ui::PdvSaleScreen(services, fields);
      screen->resize(1366, 700);
      screen->show();
      while (!screen->loaded()) QTest::qWait(1);
      screen->repaint();
    }));
  }
  report["tab_shown_with_50000_products"] = summary(opening, 1000);

  std::vector<double> keys;
  const QString typed = QStringLiteral("produto 4");
  for (int run = 0; run < 5; ++run) {
    screen->searchField()->clear();
    for (QChar c : typed)
      keys.push_back(timed([&] {
        QTest::keyClick(screen->searchField(), c.toLatin1());
        screen->catalogView()->viewport()->repaint();
      }));
  }
  report["keystroke_filter_and_repaint"] = summary(keys, 16);

  std::vector<double> scans, scanKeys;
  for (int run = 0; run < 20; ++run) {
    screen->searchField()->clear();
    const QString digits = QString::fromStdString(code(run * 997));
    for (QChar c : digits)
      scanKeys.push_back(timed([&] {
        QTest::keyClick(screen->searchField(), c.toLatin1());
        screen->catalogView()->viewport()->repaint();
      }));
    scans.push_back(timed([&] {
      QTest::keyClick(screen->searchField(), Qt::Key_Return);
      while (fields.cart.quantity("p" + std::to_string(run * 997)) < 1) QCoreApplication::processEvents();
      screen->repaint();
    }));
  }
  report["scan_digit_keystroke"] = summary(scanKeys, 16);
  report["scan_enter_adds_and_repaints"] = summary(scans, 16);

  fields.cart.clear();
  for (int i = 0; i < 990; ++i) fields.cart.set("p" + std::to_string(i), 1);
  screen->setFields(fields);
  screen->repaint();
  std::vector<double> adds;
  for (int run = 0; run < 20; ++run)
    adds.push_back(timed([&] {
      screen->addProduct("p" + std::to_string(2000 + run));
      screen->repaint();
    }));
  report["add_to_990_line_cart_and_repaint"] = summary(adds, 16);
  delete screen;
  std::cout << report.dump(2) << std::endl;
  return 0;
}
