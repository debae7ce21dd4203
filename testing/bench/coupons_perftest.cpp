// coupons_perftest: the coupon history tab (offscreen) over 2,500 own NFC-e and 2,500
// imported documents: the page shown with its list loaded and drawn (goal 300 ms), and ten
// fast keystrokes in the search, each handled and drawn (goal 50 ms a frame), the list
// ending with the last search's rows. Then the store's two reads over 100,000 own NFC-e
// and 100,000 imported documents, with and without a search (goal 100 ms), with their
// query plans, and the own read again behind 100,000 newer sales without a coupon.
// Reports the runs as JSON.
//
//   QT_QPA_PLATFORM=offscreen build/bin/coupons_perftest
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <iostream>
#include <memory>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/common/json_fields.h"
#include "app/history/coupon_history_model.h"
#include "app/history/coupon_history_rows.h"
#include "app/history/receipts_page.h"
#include "app/platform/app_services.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_storage.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/sqlite_db.h"
#include "app/ui/page_testing.h"
#include "app/store/cash_store.h"
#include "app/history/receipt_store.h"
#include "app/store/operator_store.h"
#include "perf_report.h"
#include "testkit/testkit.h"

namespace {

using namespace velmora;

// `own` own NFC-e and `imported` imported documents, written directly.
void fill(LocalStore& store, const std::string& admin, const std::string& cashId, int own, int imported) {
  // All rows for both kinds of document go in through one transaction that is committed at the
  // end.
  sqlite::Transaction tx(store.database());
  for (int i = 1; i <= own; ++i) {
    const std::string id = "s" + std::to_string(i);
    char at[32];
    // The timestamps cycle their month, day, hour and minute, so many rows share a time. For
    // example, i = 30 gives 2026-07-03T06:30, which makes the ordering's tie-breakers matter.
    std::snprintf(at, sizeof at, "2026-%02d-%02dT%02d:%02d:00.000Z", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
    tx.run("INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
           "VALUES (?, ?, ?, ?, ?, 'concluida', 'autorizada', ?)",
           {id, i, admin, cashId, 1000 + i, std::string(at)});
    char key[64];
    // The key is a fixed prefix followed by i padded to 17 digits. The own and imported prefixes
    // differ, so the two sets of keys never collide.
    std::snprintf(key, sizeof key, "352601112223330001816500100%017d", i);
    tx.run("INSERT INTO fiscal_queue(id, sale_id, state, attempts, modelo, numero, serie, protocolo, access_key, "
           "ambiente, updated_at) VALUES (?, ?, 'autorizada', 1, '65', ?, 1, '135260000000123', ?, 2, ?)",
           {"q" + id, id, i, std::string(key), std::string(at)});
  }
  for (int i = 1; i <= imported; ++i) {
    char at[32], key[64];
    std::snprintf(at, sizeof at, "2025-%02d-%02dT%02d:%02d:00-03:00", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
    std::snprintf(key, sizeof key, "352401112223330001816500100%017d", i);
    // Each imported row carries an XML of about 2 KB, so these rows are far wider than the own
    // ones.
    tx.run("INSERT INTO imported_receipts(id, access_key, model, number, series, issuer_document, issuer_name, "
           "issued_at, total_cents, status, protocol, xml, imported_by, imported_at) VALUES (?, ?, '65', ?, '1', "
           "'11222333000181', 'Loja', ?, 100, 'autorizada_na_origem', 'p', ?, ?, ?)",
           {"i" + std::to_string(i), std::string(key), i, std::string(at), "<nfeProc>" + std::string(2000, 'x') + "</nfeProc>",
            admin, std::string(at)});
  }
  tx.commit();
}

// Prefixes the SQL with `EXPLAIN QUERY PLAN` and keeps only each step's detail text for the
// report.
Json plan(LocalStore& store, const std::string& sql, const sqlite::Params& params) {
  Json out = Json::array();
  for (const Json& row : store.database().query("EXPLAIN QUERY PLAN " + sql, params)) out.push_back(row["detail"]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // The platform is forced to offscreen before `QApplication` exists, since it is chosen at
  // construction.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  testkit::TempDir dir;
  testkit::EnvGuard appData("APPDATA", dir.path().string());
  PdvCompanyProfile::initialize({});
  AppServices::Parts parts;
  parts.preferences = std::make_unique<platform::Preferences>(dir.path() / "preferences.ini");
  parts.secureStorage = std::make_unique<platform::MemorySecureStorage>();
  parts.store = [](const Clock& c) { return LocalStore::inMemory(c); };
  AppServices services(std::move(parts));
  LocalStore& store = services.store();
  OperatorStore(store).firstSetup("Ana Admin", "11222333000181", "Loja Teste", "admin", "segredo1", "SP");
  const std::string admin = OperatorStore(store).authenticate("admin", "segredo1").value()["id"].get<std::string>();
  // A cash session is opened so that the inserted sales have a `cash_id` to carry.
  CashStore(store).openCash(admin, 10000);
  const std::string cashId = CashStore(store).currentCash().value()["id"].get<std::string>();
  fill(store, admin, cashId, 2500, 2500);

  Json report = Json::object();
  std::vector<double> shown, keystrokes;
  bool lastSearchShown = true;
  for (int run = 0; run < 5; ++run) {
    ui::TestPageContext context(admin);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    window.resize(1366, 768);
    window.show();
    context.setDialogOwner(&window);
    ReceiptsPage* page = nullptr;
    ReceiptsPageOptions options;
    options.operatorId = admin;
    options.canImport = options.canExport = options.canCancelFiscal = options.canInvalidate = true;
    // The page time covers construction, joining the layout, waiting out the initial load and one
    // synchronous repaint of the whole window.
    shown.push_back(timed([&] {
      page = new ReceiptsPage(context, services, options);
      layout->addWidget(page);
      while (page->loading()) QCoreApplication::processEvents();
      window.repaint();
    }));
    // Ten fast keystrokes: each handled and drawn before the next.
    page->searchBox()->setFocus();
    const QString typed = QStringLiteral("1234567890");
    // Each keystroke is timed with its handling and an immediate repaint, but without waiting for
    // any reload it starts. That is why the frames stay separate from the load.
    for (QChar c : typed)
      keystrokes.push_back(timed([&] {
        QTest::keyClick(page->searchBox(), c.toLatin1());
        window.repaint();
      }));
    while (page->loading()) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Every row that has an access key must contain "1234567890" in its number or its key; a
    // single other row marks the run as still showing an older search. Rows without a key are not
    // checked.
    for (int i = 0; i < page->model()->rowCount(); ++i)
      if (!jsonFieldText(*page->model()->at(i), "access_key").empty() &&
          jsonFieldText(*page->model()->at(i), "number").find("1234567890") == std::string::npos &&
          jsonFieldText(*page->model()->at(i), "access_key").find("1234567890") == std::string::npos)
        lastSearchShown = false;
    delete page;
  }
  report["page_with_2500_own_and_2500_imported"] = summary(shown, 300);
  report["search_keystroke_frames"] = summary(keystrokes, 50);
  report["only_the_last_search_shown"] = lastSearchShown;

  // The reads at 100,000 of each.
  {
    // The queue rows, which point at sales through `sale_id`, are deleted before the sales.
    sqlite::Transaction tx(store.database());
    tx.run("DELETE FROM fiscal_queue");
    tx.run("DELETE FROM sales");
    tx.run("DELETE FROM imported_receipts");
    tx.commit();
  }
  fill(store, admin, cashId, 100000, 100000);
  std::vector<double> ownRead, page0, page20, search;
  for (int run = 0; run < 5; ++run) {
    ownRead.push_back(timed([&] { ReceiptStore(store).localFiscalReceipts(admin); }));
    page0.push_back(timed([&] { ReceiptStore(store).importedReceipts(0, admin, ""); }));
    // An offset of 50,000 is the 21st page of 2,500 rows, since 50,000 / 2,500 = 20 full pages
    // come before it.
    page20.push_back(timed([&] { ReceiptStore(store).importedReceipts(50000, admin, ""); }));
    search.push_back(timed([&] { ReceiptStore(store).importedReceipts(0, admin, "12345"); }));
  }
  report["own_nfce_of_100000"] = summary(ownRead, 100);
  // The own read's worst shape: 100,000 newer sales without a coupon walked before the first.
  {
    sqlite::Transaction tx(store.database());
    // These sales are dated 2027, so they are newer than every couponed sale. Their numbers start
    // at 200,001, above the first fill's range, and they get no queue row.
    for (int i = 1; i <= 100000; ++i)
      tx.run("INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
             "VALUES (?, ?, ?, ?, 100, 'concluida', 'recibo_nao_fiscal', '2027-01-01T00:00:00.000Z')",
             {"r" + std::to_string(i), 200000 + i, admin, cashId});
    tx.commit();
  }
  std::vector<double> ownBehindReceipts;
  for (int run = 0; run < 5; ++run)
    ownBehindReceipts.push_back(timed([&] { ReceiptStore(store).localFiscalReceipts(admin); }));
  report["own_nfce_behind_100000_newer_receipts"] = summary(ownBehindReceipts, 100);
  report["imported_page_1_of_100000"] = summary(page0, 100);
  report["imported_page_21_of_100000"] = summary(page20, 100);
  report["imported_search_of_100000"] = summary(search, 100);
  // The plans come from the SQL written here. LIMIT 2501 is one page of 2,500 plus one row, and
  // OFFSET 50000 matches the timed page 21.
  report["plan_imported_page"] = plan(
      store,
      "SELECT id FROM imported_receipts ORDER BY issued_at DESC, number DESC, access_key DESC LIMIT ? OFFSET ?",
      {2501, 50000});
  report["plan_imported_search"] = plan(
      store,
      "SELECT id FROM imported_receipts WHERE CAST(number AS TEXT) LIKE ? OR access_key LIKE ? OR status LIKE ? "
      "ORDER BY issued_at DESC, number DESC, access_key DESC LIMIT ? OFFSET ?",
      {"%1%", "%1%", "%1%", 2501, 0});
  // In SQLite a CROSS JOIN keeps the left table as the outer loop, so the plan walks sales in date
  // order and looks up each one's queue row. That is why the 100,000 newer sales without a coupon
  // are walked first.
  report["plan_own_nfce"] = plan(
      store,
      "SELECT q.id, q.sefaz_xmotivo, s.total_cents FROM sales s CROSS JOIN fiscal_queue q ON q.sale_id=s.id "
      "WHERE q.modelo='65' AND q.numero IS NOT NULL "
      "AND TRIM(COALESCE(q.protocolo, ''))<>'' AND q.state IN ('autorizada','cancelada','cancelamento_pendente_consulta') "
      "ORDER BY s.created_at DESC, s.number DESC LIMIT 2500",
      {});
  std::cout << report.dump(2) << std::endl;
  return 0;
}
