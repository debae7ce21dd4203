// sale_screen_perftest: the sale screen over 50,000 active products (offscreen): the tab
// shown with its products loaded (goal 1 s), a keystroke in the search that filters and
// repaints, a 13-digit code read plus Enter that adds the product, and an item added to a
// cart of 990 lines and repainted (goal 16 ms each). Then the workspace's own sale tab
// (open cash, the workspace's cart and callbacks): a cart filled to 990 lines by code
// reads, each Enter timed until the line is in the cart and the frame the window paints
// for it is done, reported by cart-length band (0-99 ... 900-989); beside it, the whole
// window repainted after each line. Every series prints p50, p95, p99 and worst, by
// wall time and (ui_thread_cpu) by the UI thread's CPU time; the machine's load is
// printed at the start and the end.
//
//   QT_QPA_PLATFORM=offscreen build/bin/sale_screen_perftest
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include "app/common/background_job.h"
#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_storage.h"
#include "app/sale/pdv_sale_screen.h"
#include "app/platform/app_services.h"
#include "app/sale/pdv_sale_session.h"
#include "app/sale/pdv_sale_tab.h"
#include "app/shell/app_workspace.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"
#include "app/store/cash_store.h"
#include "app/store/operator_store.h"
#include "testkit/testkit.h"
#include "perf_report.h"

namespace {

using namespace velmora;

// Counts the paint events of the widget it watches.
struct PaintCounter : QObject {
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

std::string code(int i) {
  std::string digits = std::to_string(7890000000000LL + i);
  return digits;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Json report = Json::object();
  report["load_at_start"] = machineLoad();
  testkit::TempDir dir;
  qputenv("APPDATA", (dir.path() / "appdata").string().c_str());
  PdvCompanyProfile::initialize({});
  AppServices::Parts parts;
  parts.clock = std::make_unique<ManualClock>(TimePoint(std::chrono::microseconds(1740837909123000)));
  parts.preferences = std::make_unique<platform::Preferences>(dir.path() / "preferences.ini");
  parts.secureStorage = std::make_unique<platform::MemorySecureStorage>();
  parts.store = [folder = dir.path() / "company"](const Clock& c) { return std::make_unique<LocalStore>(c, folder); };
  AppServices services(std::move(parts));
  LocalStore& store = services.store();
  OperatorStore(store).firstSetup("Ana Admin", "11222333000181", "Loja Teste", "admin", "segredo1", "sp");
  const std::string admin = OperatorStore(store).authenticate("admin", "segredo1").value()["id"].get<std::string>();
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

  TimedSeries keys;
  const QString typed = QStringLiteral("produto 4");
  for (int run = 0; run < 5; ++run) {
    screen->searchField()->clear();
    for (QChar c : typed)
      keys.add([&] {
        QTest::keyClick(screen->searchField(), c.toLatin1());
        screen->catalogView()->viewport()->repaint();
      });
  }
  report["keystroke_filter_and_repaint"] = summary(keys, 16);

  TimedSeries scans, scanKeys;
  for (int run = 0; run < 20; ++run) {
    screen->searchField()->clear();
    const QString digits = QString::fromStdString(code(run * 997));
    for (QChar c : digits)
      scanKeys.add([&] {
        QTest::keyClick(screen->searchField(), c.toLatin1());
        screen->catalogView()->viewport()->repaint();
      });
    scans.add([&] {
      QTest::keyClick(screen->searchField(), Qt::Key_Return);
      while (fields.cart.quantity("p" + std::to_string(run * 997)) < 1) QCoreApplication::processEvents();
      screen->repaint();
    });
  }
  report["scan_digit_keystroke"] = summary(scanKeys, 16);
  report["scan_enter_adds_and_repaints"] = summary(scans, 16);

  fields.cart.clear();
  for (int i = 0; i < 990; ++i) fields.cart.set("p" + std::to_string(i), 1);
  screen->setFields(fields);
  screen->repaint();
  TimedSeries adds;
  for (int run = 0; run < 20; ++run)
    adds.add([&] {
      screen->addProduct("p" + std::to_string(2000 + run));
      screen->repaint();
    });
  report["add_to_990_line_cart_and_repaint"] = summary(adds, 16);
  delete screen;

  // The workspace's sale tab: code read plus Enter, by the cart's length.
  CashStore(store).openCash(admin, 0);
  auto op = OperatorStore(store).authenticate("admin", "segredo1").value();
  auto* ws = new shell::AppWorkspace(services, op, [] {});
  ws->resize(1366, 768);
  ws->show();
  while (!ws->state().permissionsLoaded() || ws->state().backupJob()->busy()) QTest::qWait(5);
  ws->state().goMenu(4);
  auto saleScreen = [&] { return ws->page() ? ws->page()->findChild<sale_ui::PdvSaleScreen*>() : nullptr; };
  while (!saleScreen() || !saleScreen()->loaded()) QTest::qWait(1);
  sale_ui::PdvSaleScreen* tab = saleScreen();
  tab->searchField()->setFocus();
  QCoreApplication::processEvents();
  ws->repaint();
  constexpr int kLines = 990, kBand = 100;
  std::vector<TimedSeries> bands((kLines + kBand - 1) / kBand);
  TimedSeries wholeWindow;
  PaintCounter cartPaints;
  tab->cartView()->viewport()->installEventFilter(&cartPaints);
  int unpainted = 0;
  for (int line = 0; line < kLines; ++line) {
    // The scanner's digits (their keystrokes are timed above), then the timed Enter: the
    // line in the cart and the frame the window paints for it (what the change marked),
    // the cart painted here if that frame left it out.
    tab->searchField()->setText(QString::fromStdString(code(line * 37)));
    QCoreApplication::processEvents();
    bands[line / kBand].add([&] {
      cartPaints.count = 0;
      QTest::keyClick(tab->searchField(), Qt::Key_Return);
      while (ws->state().sale().session().cart().size() < static_cast<size_t>(line + 1)) QCoreApplication::processEvents();
      QCoreApplication::processEvents();
      if (cartPaints.count == 0) {
        ++unpainted;
        tab->cartView()->viewport()->repaint();
      }
    });
    // Every widget of the window painted again, apart: what a covered window shown
    // again costs at this cart length.
    wholeWindow.add([&] { ws->repaint(); });
  }
  Json byBand = Json::object();
  for (size_t b = 0; b < bands.size(); ++b) {
    char name[32];
    std::snprintf(name, sizeof name, "lines_%03d_%03d", static_cast<int>(b) * kBand,
                  std::min(kLines, static_cast<int>(b + 1) * kBand) - 1);
    byBand[name] = summary(bands[b], 16);
  }
  TimedSeries all;
  for (const auto& band : bands) all.append(band);
  byBand["all_bands"] = summary(all, 16);
  report["workspace_scan_enter_by_cart_length"] = byBand;
  report["workspace_scan_enter_cart_painted_here"] = unpainted;
  report["workspace_whole_window_repaint_990_lines"] = summary(wholeWindow, 16);
  delete ws;
  report["load_at_end"] = machineLoad();
  std::cout << report.dump(2) << std::endl;
  return 0;
}
