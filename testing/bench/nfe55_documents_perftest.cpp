// nfe55_documents_perftest: the NF-e 55 documents page over a ledger of 20,000 invoices
// (offscreen): the load (list read, every request decoded once, rows packed) off the UI
// thread until the first paint (goal 500 ms), how long the UI thread was blocked
// meanwhile, and a keystroke in the search that refilters and repaints (goal 16 ms, p95
// and worst). Prints JSON.
//
//   QT_QPA_PLATFORM=offscreen build/bin/nfe55_documents_perftest
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <iostream>
#include <memory>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/nfe55/pdv_nfe55_documents_model.h"
#include "app/nfe55/pdv_nfe55_documents_page.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "app/platform/app_services.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_storage.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"
#include "app/ui/page_testing.h"
#include "perf_report.h"
#include "testkit/testkit.h"

namespace {

using namespace velmora;
using Steady = std::chrono::steady_clock;

double since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

std::string padded(int64_t n, size_t width) {
  std::string s = std::to_string(n);
  while (s.size() < width) s.insert(s.begin(), '0');
  return s;
}

const char* const kStates[] = {"autorizada", "autorizada", "autorizada", "cancelada", "pendente_consulta",
                               "transmitindo", "erro_preparacao", "cancelamento_pendente_consulta"};
const char* const kNames[] = {"Maria da Silva", "João Pereira", "Mercado Azul Ltda", "Ana Souza", "Oficina Central ME"};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  testkit::TempDir dir;
  AppServices::Parts parts;
  parts.clock = std::make_unique<ManualClock>(TimePoint(std::chrono::microseconds(1769865000000000)));
  parts.preferences = std::make_unique<platform::Preferences>(dir.path() / "preferences.ini");
  parts.secureStorage = std::make_unique<platform::MemorySecureStorage>();
  parts.store = [](const Clock& c) { return LocalStore::inMemory(c); };
  AppServices services(std::move(parts));
  LocalStore& store = services.store();
  const std::string cnpj = "11222333000181";
  store.firstSetup("Ana Admin", cnpj, "Loja Teste", "admin", "segredo1", "sp");
  const std::string admin = store.authenticate("admin", "segredo1").value()["id"].get<std::string>();
  PdvNfe55IssueService(store).ensure();
  constexpr int kRows = 20000;
  {
    sqlite::Transaction tx(store.database());
    for (int i = 1; i <= kRows; ++i) {
      const std::string state = kStates[i % 8];
      const bool keyless = state == "erro_preparacao";
      const std::string key = keyless ? "" : "3526" + padded(i % 100, 2) + cnpj + "55001" + padded(i, 9) + "1" + padded(i, 8) + "0";
      const std::string doc = i % 3 == 0 ? padded(11444777000161LL + i, 14) : padded(52998224725LL + i, 11);
      const Json request{{"numero", i},
                         {"serie", 1},
                         {"destinatario", {{"nome", kNames[i % 5]}, {doc.size() == 14 ? "cnpj" : "cpf", doc}}},
                         {"valores", {{"total", 100.0 + i * 0.5}}},
                         {"duplicatas", Json::array({{{"numero", "001"}, {"vencimento", "2026-03-02"}, {"valor", 100.0 + i * 0.5}}})},
                         {"pagamentos", Json::array({{{"tipo", i % 2 ? "15" : "01"}, {"indicador", "1"}}})}};
      tx.run("INSERT INTO pdv_nfe55_ledger(company_cnpj, origin, quote_id, revision, ambiente, serie, numero, state, "
             "request_json, access_key, protocolo, last_error, updated_at) VALUES (?, 'local', ?, 'r', 'producao', 1, "
             "?, ?, ?, ?, ?, ?, ?)",
             {cnpj, "q-" + std::to_string(i), i, state, request.dump(), key, keyless ? "" : "1352600" + padded(i, 8),
              keyless ? "Certificado vencido" : "", "2026-01-31T13:" + padded(i / 1000 % 60, 2) + ":00.000Z"});
    }
    tx.commit();
  }

  std::vector<double> opening, blocked, keystroke;
  for (int run = 0; run < 7; ++run) {
    ui::TestPageContext context(admin, {"fiscal.emit"});
    double longestGap = 0;
    auto last = Steady::now();
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      longestGap = std::max(longestGap, since(last));
      last = Steady::now();
    });
    const auto start = Steady::now();
    PdvNfe55DocumentsPage page(context, services, admin, true);
    page.resize(1366, 768);
    page.show();
    last = Steady::now();
    ticker.start();
    while (!(page.loads() > 0 && !page.busy())) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    ticker.stop();
    page.list()->viewport()->repaint();
    opening.push_back(since(start));
    blocked.push_back(longestGap);
    if (page.model().loaded() != kRows) std::cerr << "rows loaded: " << page.model().loaded() << "\n";

    auto* search = page.findChild<QLineEdit*>("pdvNfe55DocumentsSearch");
    const char* typed = "maria 1";  // narrows letter by letter, then the blank and a digit
    for (const char* k = typed; *k; ++k)
      keystroke.push_back(timed([&] {
        QTest::keyClick(search, *k);
        page.list()->viewport()->repaint();
      }));
    for (const char* k = typed; *k; ++k)
      keystroke.push_back(timed([&] {
        QTest::keyClick(search, Qt::Key_Backspace);
        page.list()->viewport()->repaint();
      }));
  }
  std::cout << Json{{"ledger_rows", kRows},
                    {"open_load_first_paint", summary(opening, 500)},
                    {"ui_thread_longest_block_during_load", summary(blocked, 16)},
                    {"search_keystroke_repaint", summary(keystroke, 16)}}
                   .dump(2)
            << "\n";
  return 0;
}
