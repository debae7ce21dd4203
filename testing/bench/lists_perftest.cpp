// lists_perftest: the product and client tabs of the workspace over 50,000 products
// (each with a brand, a category and a supplier) and 50,000 clients, with UUID v4 keys, in
// a company file on disk that nothing runs ANALYZE on, offscreen: the
// product tab shown with its first page after a fresh read (goal 1 s), and a client-search
// keystroke, a product filter, a page turn and a column change each redrawn (goal 16 ms
// each, judged by p95 and worst: the change, its events handled and the table painted
// once) without a store read, each by wall time and by the UI thread's CPU time; the
// memory the cached rows take (goal 100 MiB); the process's memory (resident and peak)
// after six tab cycles, each a fresh read of both lists and timed, with the allocator set
// up as the host sets it and, from further runs of this program, with two arenas and with
// glibc's default arenas; and the query plan of the classified product list. Prints JSON
// with the machine's load at the start and the end.
//
//   QT_QPA_PLATFORM=offscreen build/bin/lists_perftest
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <malloc.h>
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "app/common/background_job.h"
#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/common/uuid.h"
#include "app/platform/malloc_arenas.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_storage.h"
#include "app/registers/pdv_aux_cadastros_store.h"
#include "app/registers/pdv_register_lists.h"
#include "app/registers/pdv_register_pages.h"
#include "app/store/pdv_product_links.h"
#include "app/platform/app_services.h"
#include "app/shell/app_workspace.h"
#include "app/ui/pdv_list_view.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/sqlite_db.h"
#include "app/store/product_store.h"
#include "app/store/operator_store.h"
#include "testkit/testkit.h"
#include "perf_report.h"

namespace {

using namespace velmora;
using namespace velmora::shell;
using namespace velmora::ui;

std::atomic<int> listReads{0};
int traced(unsigned, void*, void*, void* sql) {
  const std::string text = static_cast<const char*>(sql);
  if (text.find("FROM products p") != std::string::npos || text.find("FROM clients") != std::string::npos) ++listReads;
  return 0;
}

// Small blocks and the large ones malloc maps on their own.
struct PaintCounter : QObject {
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

size_t heapInUse() {
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void fill(LocalStore& store, const std::string& admin) {
  PdvAuxCadastrosStore registers(store);
  std::vector<std::string> brands, categories, suppliers;
  for (auto [kind, ids] : {std::pair{"brands", &brands}, {"categories", &categories}, {"suppliers", &suppliers}}) {
    for (int i = 0; i < 40; ++i)
      registers.save({.kind = kind, .name = std::string(kind) + " " + std::to_string(i), .operatorId = admin});
    for (auto& row : registers.list(kind)) ids->push_back(row["id"]);
  }
  auto& db = store.database();
  PdvProductLinks::ensure(db);
  sqlite::Transaction tx(db);
  sqlite::Statement product(db,
                            "INSERT INTO products(id, sku, name, barcode, price_cents, stock, ncm, cfop, tax_unit, "
                            "active) VALUES (?, ?, ?, ?, ?, ?, '22030000', '5102', 'UN', ?)");
  sqlite::Statement link(db,
                         "INSERT INTO pdv_product_links(product_id, brand_id, category_id, supplier_id, updated_at) "
                         "VALUES (?, ?, ?, ?, '2025-01-01T00:00:00.000Z')");
  sqlite::Statement client(db, "INSERT INTO clients(id, name, document, phone, active) VALUES (?, ?, ?, ?, ?)");
  for (int i = 0; i < 50000; ++i) {
    char barcode[64];
    const std::string id = newUuidV4();
    std::snprintf(barcode, sizeof barcode, "789%010d", i);
    const int key = (i * 7919) % 100003;
    product.bindAll({id, "SKU" + std::to_string(i),
                     "Produto " + std::to_string(key) + " sabor " + std::to_string(i % 17), barcode, 100 + i % 5000,
                     static_cast<double>(i % 13) - 2, i % 10 ? 1 : 0});
    while (product.step()) {
    }
    product.reset();
    link.bindAll({id, brands[i % brands.size()], categories[(i / 3) % categories.size()],
                  suppliers[(i / 7) % suppliers.size()]});
    while (link.step()) {
    }
    link.reset();
    char document[32], phone[32];
    const std::string cid = newUuidV4();
    std::snprintf(document, sizeof document, "%011d", 10000000 + i * 37);
    std::snprintf(phone, sizeof phone, "(11) 9%04d-%04d", i % 10000, (i * 13) % 10000);
    client.bindAll({cid, "Cliente " + std::to_string(key) + " da Silva", i % 3 ? document : "", phone, i % 20 ? 1 : 0});
    while (client.step()) {
    }
    client.reset();
  }
  tx.commit();
}

// The flag of the further runs: the tab cycles alone, with the arenas that follow it
// (0 for glibc's default).
constexpr const char* kArenasRun = "--memory-with-arenas";

// This program run again with kArenasRun `arenas`; its JSON answer (null when it failed).
Json memoryWithArenas(const char* self, int arenas) {
  const std::string command = std::string("'") + self + "' " + kArenasRun + " " + std::to_string(arenas);
  FILE* child = popen(command.c_str(), "r");
  if (!child) return nullptr;
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;) out.append(buffer, n);
  if (pclose(child) != 0) return nullptr;
  return Json::parse(out, nullptr, false);
}

}  // namespace

int main(int argc, char** argv) {
  const bool arenasRun = argc > 2 && std::strcmp(argv[1], kArenasRun) == 0;
  const int arenas = arenasRun ? std::atoi(argv[2]) : platform::kMallocArenas;
  Json report = Json::object();
  if (!arenasRun) {
    report["load_at_start"] = machineLoad();
    // The same tab cycles with glibc's defaults and with two arenas, then this run as the
    // host starts.
    report["process_memory_glibc_default_arenas"] = memoryWithArenas(argv[0], 0);
    report["process_memory_2_arenas"] = memoryWithArenas(argv[0], 2);
    platform::limitMallocArenas();
  } else if (arenas > 0) {
    mallopt(M_ARENA_MAX, arenas);
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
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
  fill(store, admin);

  // The plan of the classified list: every join by its key.
  {
    Json plan = Json::array();
    sqlite::Statement st(store.database(), std::string("EXPLAIN QUERY PLAN ") + PdvProductLinks::productsSql());
    while (st.step()) plan.push_back(st.row()["detail"]);
    report["classification_query_plan"] = plan;
  }

  // What the cached rows take.
  {
    malloc_trim(0);
    const size_t before = heapInUse();
    auto products = std::make_shared<const PdvListRows>(
        pdvProductListRows(ProductStore(store).packedProductsWithLocalClassification()));
    const size_t withProducts = heapInUse();
    auto clients = std::make_shared<const PdvListRows>(pdvClientListRows(ProductStore(store).packedClients()));
    const size_t withBoth = heapInUse();
    const double mib = 1024.0 * 1024.0;
    report["cached_rows_mib"] = {{"products_50000", (withProducts - before) / mib},
                                 {"clients_50000", (withBoth - withProducts) / mib},
                                 {"both", (withBoth - before) / mib},
                                 {"goal_mib", 100},
                                 {"within_goal", (withBoth - before) / mib < 100}};
  }

  sqlite3_trace_v2(store.database().raw(), SQLITE_TRACE_STMT, &traced, nullptr);
  auto op = OperatorStore(store).authenticate("admin", "segredo1").value();
  auto* ws = new AppWorkspace(services, op, [] {});
  ws->resize(1366, 768);
  ws->show();
  while (!ws->state().permissionsLoaded() || ws->state().backupJob()->busy()) QTest::qWait(5);
  auto table = [&] { return ws->page() ? ws->page()->findChild<PdvListTable*>() : nullptr; };

  // Six tab cycles, each after a change of the refresh counter (both lists read again on
  // the pool) and timed (what fewer arenas may cost), then the process's memory.
  std::vector<double> cycles;
  for (int cycle = 0; cycle < 6; ++cycle) {
    ws->state().goMenu(0);
    ws->state().raiseRefresh();
    QCoreApplication::processEvents();
    cycles.push_back(timed([&] {
      for (int tab : {1, 2}) {
        ws->state().goMenu(tab);
        while (!table()) QTest::qWait(1);
        QCoreApplication::processEvents();
        ws->repaint();
      }
    }));
  }
  ws->state().goMenu(0);
  QTest::qWait(50);
  Json memory = processMemory();
  memory["malloc_arenas"] = arenas > 0 ? Json(arenas) : Json("glibc default");
  memory["tab_cycles"] = 6;
  memory["tab_cycle"] = summary(cycles, 1000);
  if (arenasRun) {
    delete ws;
    std::cout << memory.dump() << std::endl;
    return 0;
  }
  report["process_memory_host_arenas"] = memory;

  // The product tab, each time after a change of the refresh counter (a fresh read).
  std::vector<double> opening;
  for (int run = 0; run < 3; ++run) {
    ws->state().goMenu(0);
    ws->state().raiseRefresh();
    QCoreApplication::processEvents();
    opening.push_back(timed([&] {
      ws->state().goMenu(1);
      while (!table()) QTest::qWait(1);
      QCoreApplication::processEvents();
      ws->repaint();
    }));
  }
  report["product_tab_first_page_50000"] = summary(opening, 1000);

  // A redraw: the change's events handled and the table painted once (by the events when
  // they paint it, else here).
  PaintCounter paints;
  int unpainted = 0;
  auto redraw = [&] {
    auto* t = table();
    if (t) t->view()->viewport()->installEventFilter(&paints);
    paints.count = 0;
    QCoreApplication::processEvents();
    if (t && paints.count == 0) {
      ++unpainted;
      t->view()->viewport()->repaint();
    }
  };
  const int readsBefore = listReads.load();
  TimedSeries filters, pages, columns;
  const std::vector<std::array<const char*, 3>> productFilters{{"", "Todos", "Com estoque"},
                                                               {"sabor 3", "Ativos", "Todos"},
                                                               {"brands 7", "Todos", "Estoque negativo"},
                                                               {"", "Inativos", "Sem estoque"},
                                                               {"", "Todos", "Todos"}};
  for (int run = 0; run < 4; ++run)
    for (const auto& f : productFilters)
      filters.add([&] {
        ws->state().registers().lists().applyFilters(PdvListKind::Product, f[0], f[1], f[2]);
        redraw();
      });
  for (int run = 0; run < 20; ++run)
    pages.add([&] {
      table()->nextButton()->click();
      redraw();
    });
  for (int run = 0; run < 20; ++run)
    columns.add([&] {
      ws->state().registers().lists().toggleColumn(PdvListKind::Product, run % 2 ? "Fornecedor" : "NCM");
      redraw();
    });
  report["product_filter_redraw"] = summary(filters, 16);
  report["product_page_redraw"] = summary(pages, 16);
  report["product_column_redraw"] = summary(columns, 16);

  const int readsAfterProductChanges = listReads.load();
  ws->state().goMenu(2);
  while (!table()) QTest::qWait(1);
  const int readsAfterClients = listReads.load();
  auto* search = ws->page()->findChild<QLineEdit*>("pdvClientSearch");
  search->setFocus();
  TimedSeries keys;
  for (const QString& typed : {QStringLiteral("cliente 4"), QStringLiteral("(11) 91234"), QStringLiteral("silva")}) {
    search->clear();
    redraw();
    for (QChar c : typed)
      keys.add([&] {
        QTest::keyClick(search, c.toLatin1());
        redraw();
      });
  }
  report["client_search_keystroke_redraw"] = summary(keys, 16);
  report["redraws_painted_here"] = unpainted;
  report["store_reads"] = {{"during_product_changes", readsAfterProductChanges - readsBefore},
                           {"client_list_opening", readsAfterClients - readsAfterProductChanges},
                           {"during_keystrokes", listReads.load() - readsAfterClients}};
  delete ws;
  report["load_at_end"] = machineLoad();
  std::cout << report.dump(2) << std::endl;
  return 0;
}
