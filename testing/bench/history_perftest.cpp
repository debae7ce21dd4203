// history_perftest: the sales history tab over 500 sales of the open cash session
// (offscreen): the tab shown with the legacy list open and drawn (goal 300 ms), and the
// list read and drawn again after a sale is cancelled (goal 300 ms). Reports the best and
// the median of several runs as JSON.
//
//   QT_QPA_PLATFORM=offscreen build/bin/history_perftest
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <iostream>
#include <memory>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_storage.h"
#include "app/platform/app_services.h"
#include "app/shell/app_workspace.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/sqlite_db.h"
#include "app/store/cash_store.h"
#include "app/store/sale_cancellation_store.h"
#include "app/store/operator_store.h"
#include "testkit/testkit.h"
#include "perf_report.h"

namespace {

using namespace velmora;

// The list now shown (a replaced one stays hidden until its deferred deletion).
QWidget* legacyList(shell::AppWorkspace& w) {
  if (!w.page()) return nullptr;
  for (QWidget* list : w.page()->findChildren<QWidget*>("pdvLegacyList"))
    if (list->isVisibleTo(w.page())) return list;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // The platform is forced to offscreen before the QApplication exists, because Qt picks its
  // platform plugin when the application is constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  testkit::TempDir dir;
  testkit::EnvGuard appData("APPDATA", dir.path().string());
  PdvCompanyProfile::initialize({});
  AppServices::Parts parts;
  parts.preferences = std::make_unique<platform::Preferences>(dir.path() / "preferences.ini");
  parts.secureStorage = std::make_unique<platform::MemorySecureStorage>();
  // Each workspace reads from an in-memory store built on the services' clock, so no company file
  // is written to disk.
  parts.store = [](const Clock& c) { return LocalStore::inMemory(c); };
  AppServices services(std::move(parts));
  LocalStore& store = services.store();
  OperatorStore(store).firstSetup("Ana Admin", "11222333000181", "Loja Teste", "admin", "segredo1", "SP");
  const Json op = OperatorStore(store).authenticate("admin", "segredo1").value();
  const std::string admin = op["id"].get<std::string>();
  // The seeded sales below need an open cash session, and this one is opened by the admin just
  // authenticated.
  CashStore(store).openCash(admin, 10000);
  const std::string cashId = CashStore(store).currentCash().value()["id"].get<std::string>();
  {
    sqlite::Transaction tx(store.database());
    tx.run("INSERT INTO clients(id, name) VALUES ('c-1', 'Maria da Silva')");
    // Every third sale is fiscal (3, 6, … 498 gives 166), and the rest are receipts; odd-numbered
    // sales get client c-1, even ones none.
    for (int i = 1; i <= 500; ++i) {
      const std::string id = "s" + std::to_string(i);
      const bool fiscal = i % 3 == 0;
      tx.run(
          "INSERT INTO sales(id, number, operator_id, cash_id, client_id, total_cents, status, fiscal_status, "
          "created_at) VALUES (?, ?, ?, ?, ?, ?, 'concluida', ?, ?)",
          {id, i, admin, cashId, i % 2 ? Json("c-1") : Json(), 1000 + i * 37,
           fiscal ? "autorizada" : "recibo_nao_fiscal", store._now()});
      // Only fiscal sales get an authorised fiscal queue row, numbered like the sale.
      if (fiscal)
        tx.run(
            "INSERT INTO fiscal_queue(id, sale_id, state, attempts, numero, serie, protocolo, updated_at) "
            "VALUES (?, ?, 'autorizada', 1, ?, 1, '135260000000123', ?)",
            {"q" + id, id, i, store._now()});
    }
    // All 500 sales are committed as one transaction before any workspace is built.
    tx.commit();
  }

  Json report = Json::object();
  std::vector<double> shown, reloads;
  // Each of the five runs builds a fresh workspace, so no run reuses a list drawn by an earlier
  // one.
  for (int run = 0; run < 5; ++run) {
    shell::AppWorkspace w(services, op, [] {});
    w.resize(1366, 768);
    w.show();
    while (!w.state().permissionsLoaded()) QTest::qWait(1);
    QTest::qWait(50);
    shown.push_back(timed([&] {
      w.state().goMenu(5);
      w.page()->findChild<QToolButton*>("pdvLegacyToggle")->click();
      while (!legacyList(w)) QCoreApplication::processEvents();
      w.repaint();
    }));
    // A receipt sale cancelled, then the list read and drawn again.
    const std::string id = "s" + std::to_string(500 - run * 3 - 1);
    // The ids run s499, s496, s493, s490, s487, all with remainder 1 mod 3, so each run cancels a
    // different receipt sale.
    SaleCancellationStore(store).cancelNonFiscalSale(admin, "Cancelamento de teste de desempenho", id);
    // A QPointer becomes null if the old list is deleted, so the wait below never compares against
    // a dangling pointer.
    QPointer<QWidget> before = legacyList(w);
    reloads.push_back(timed([&] {
      w.state().raiseRefresh();
      while (!legacyList(w) || legacyList(w) == before) QCoreApplication::processEvents();
      w.repaint();
    }));
  }
  report["history_tab_with_legacy_list_of_500"] = summary(shown, 300);
  report["reload_after_cancellation"] = summary(reloads, 300);
  std::cout << report.dump(2) << std::endl;
  return 0;
}
