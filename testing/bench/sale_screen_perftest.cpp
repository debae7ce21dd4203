// sale_screen_perftest: the sale screen over 50,000 active products (offscreen). Every key
// goes in as the window system hands it over (QTest's key clicks on the window: each key
// stamped with the window system's time, the time the sale screen's scanner rule reads,
// and handled with the frame it asks for before the next). Measured: the tab shown with
// its products loaded (goal 1 s); a name typed by hand, a key every 150 ms, each key from
// its press until its tiles are filtered and painted; a scanner's whole read, 13 digits
// and Enter back to back, from the first key until the line is in the cart and the frame
// the window paints for it is done (goal 16 ms); an item added to a cart of 990 lines and
// repainted (goal 16 ms). Then the workspace's own sale tab (open cash, the workspace's
// cart and callbacks): a cart filled to 990 lines by whole reads, each timed the same way,
// reported by cart-length band (0-99 ... 900-989); beside it, the whole window repainted
// after each line. Every series prints p50, p95, p99 and worst, by wall time and
// (ui_thread_cpu) by the UI thread's CPU time; the machine's load is printed at the start
// and the end.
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
#include "app/ui/pdv_design.h"
#include "app/store/cash_store.h"
#include "app/store/operator_store.h"
#include "testkit/testkit.h"
#include "perf_report.h"

namespace {

using namespace velmora;

// Counts the paint events of the widgets it watches and keeps the time of the last.
struct PaintCounter : QObject {
  int count = 0;
  std::chrono::steady_clock::time_point last;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++count;
      last = std::chrono::steady_clock::now();
    }
    return false;
  }
};

std::string code(int i) {
  std::string digits = std::to_string(7890000000000LL + i);
  return digits;
}

// One key as the window system delivers it to `window` (to its focus widget), with the
// events it leaves handled: the frame it asks for is painted before the next key.
void key(QWidget* window, char c) { QTest::keyClick(window->windowHandle(), c); }
void enter(QWidget* window) { QTest::keyClick(window->windowHandle(), Qt::Key_Return); }

// A scanner's whole read, timed: its digits typed into `window` and Enter back to back,
// as fast as they are handled (well within the scanner rule's gap), then `settle` (until
// the line is in the cart and its frame painted). Beside the whole, its two parts: the
// digits alone, and Enter with what follows it.
struct ScannerReads {
  TimedSeries whole, digits, enterToPainted;
  template <typename Settle>
  void read(QWidget* window, const std::string& code, Settle&& settle) {
    const double cpu0 = threadCpuMs();
    const auto wall0 = std::chrono::steady_clock::now();
    for (char c : code) key(window, c);
    const double cpu1 = threadCpuMs();
    const auto wall1 = std::chrono::steady_clock::now();
    enter(window);
    settle();
    const double cpu2 = threadCpuMs();
    const auto wall2 = std::chrono::steady_clock::now();
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    whole.wallMs.push_back(ms(wall0, wall2));
    whole.cpuMs.push_back(cpu2 - cpu0);
    digits.wallMs.push_back(ms(wall0, wall1));
    digits.cpuMs.push_back(cpu1 - cpu0);
    enterToPainted.wallMs.push_back(ms(wall1, wall2));
    enterToPainted.cpuMs.push_back(cpu2 - cpu1);
  }
  void append(const ScannerReads& other) {
    whole.append(other.whole);
    digits.append(other.digits);
    enterToPainted.append(other.enterToPainted);
  }
  Json report() const {
    auto unjudged = [](const TimedSeries& series) {
      Json out = summary(series.wallMs, PerfGoal{});
      out["ui_thread_cpu"] = summary(series.cpuMs, PerfGoal{});
      return out;
    };
    Json out = summary(whole, 16);
    out["of_which_the_13_digits"] = unjudged(digits);
    out["of_which_enter_until_painted"] = unjudged(enterToPainted);
    return out;
  }
};

// A person's pause after a key: the events of the pause handled (the wait costs no CPU).
void personPause(std::chrono::steady_clock::time_point keyAt) {
  const auto until = keyAt + std::chrono::milliseconds(150);
  while (std::chrono::steady_clock::now() < until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    QTest::qWait(static_cast<int>(std::max<int64_t>(1, left.count())));
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The keyboard rules of the window, as the app installs them (where a read goes among them).
  ui::installPdvInputRules(app);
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

  // A name typed by hand: each key's UI-thread CPU over the person's pause after it (the
  // filter and the frames it asks for fall inside), and the wall time from the press to the
  // last paint of the search field or the catalogue.
  TimedSeries keys;
  PaintCounter catalogPaints;
  screen->catalogView()->viewport()->installEventFilter(&catalogPaints);
  screen->searchField()->installEventFilter(&catalogPaints);
  const std::string typed = "mero 42";  // of "Produto número 42...": all, then 11,111, then 1,111
  for (int run = 0; run < 5; ++run) {
    screen->searchField()->clear();
    QTest::qWait(200);
    for (char c : typed) {
      const auto at = std::chrono::steady_clock::now();
      const double cpu = threadCpuMs();
      key(screen, c);
      personPause(at);
      keys.cpuMs.push_back(threadCpuMs() - cpu);
      keys.wallMs.push_back(std::chrono::duration<double, std::milli>(catalogPaints.last - at).count());
    }
  }
  report["hand_key_until_filtered_and_painted"] = summary(keys, 16);
  screen->searchField()->clear();
  QTest::qWait(200);

  // A scanner's whole read into a short cart: 13 digits and Enter until the line is in the
  // cart and its frame painted.
  ScannerReads reads;
  PaintCounter cartPaints;
  screen->cartView()->viewport()->installEventFilter(&cartPaints);
  for (int run = 0; run < 20; ++run) {
    const std::string id = "p" + std::to_string(run * 997);
    QTest::qWait(100);  // the reads a second apart or so, as at a till
    cartPaints.count = 0;
    reads.read(screen, code(run * 997), [&] {
      while (fields.cart.quantity(id) < 1) QCoreApplication::processEvents();
      QCoreApplication::processEvents();
      if (cartPaints.count == 0) screen->cartView()->viewport()->repaint();
    });
  }
  report["scanner_whole_read_13_digits_and_enter"] = reads.report();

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
  std::vector<ScannerReads> bands((kLines + kBand - 1) / kBand);
  TimedSeries wholeWindow;
  PaintCounter tabCartPaints;
  tab->cartView()->viewport()->installEventFilter(&tabCartPaints);
  int unpainted = 0;
  for (int line = 0; line < kLines; ++line) {
    // The scanner's whole read: its 13 digits and Enter typed, the line in the cart and
    // the frame the window paints for it (what the change marked), the cart painted here if
    // that frame left it out.
    QTest::qWait(20);  // what the event loop does between one read and the next
    tabCartPaints.count = 0;
    bands[line / kBand].read(ws, code(line * 37), [&] {
      while (ws->state().sale().session().cart().size() < static_cast<size_t>(line + 1)) QCoreApplication::processEvents();
      QCoreApplication::processEvents();
      if (tabCartPaints.count == 0) {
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
    byBand[name] = summary(bands[b].whole, 16);
  }
  ScannerReads all;
  for (const auto& band : bands) all.append(band);
  byBand["all_bands"] = all.report();
  report["workspace_whole_read_by_cart_length"] = byBand;
  report["workspace_whole_read_cart_painted_here"] = unpainted;
  report["workspace_whole_window_repaint_990_lines"] = summary(wholeWindow, 16);
  delete ws;
  report["load_at_end"] = machineLoad();
  std::cout << report.dump(2) << std::endl;
  return 0;
}
