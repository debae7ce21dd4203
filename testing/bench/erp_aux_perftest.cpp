// erp_aux_perftest: the ERP auxiliary registers import and outbound pass on the app's own
// database file, against the fake ERP on 127.0.0.1 (it answers at once).
//
//  - import: 20 pages of 100 suppliers, carriers and categories each (6,000 ERP records)
//    against 6,000 local registers (random v4 ids), per kind 1,000 already linked to
//    their ERP record, 500 unlinked with the ERP record's name and document (adopted;
//    categories: conflicts), 500 of the till's own; ERP records 1,501 to 2,000 are new.
//    Then the same import again, everything linked (goal for each: under 3 s).
//  - outbound: 500 queued changes (registers of the three kinds, linked and not) posted
//    one by one and acknowledged (goal: under 3 s).
//
// Every transaction on the store's handle is timed from its BEGIN to the end of its
// COMMIT or ROLLBACK (an SQLite trace on the handle), and a probe thread writes a row
// on the same handle every 2 ms and times how long each write waits: that is how long
// the till could not record a sale. Each repetition starts from a new company folder.
//
//   build/bin/erp_aux_perftest [repetitions=5]
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/common/clock.h"
#include "app/common/uuid.h"
#include "app/erp/erp_aux_catalog_sync_production.h"
#include "app/erp/erp_aux_outbound.h"
#include "app/erp/erp_catalog_routes.h"
#include "app/erp/erp_testing.h"
#include "app/registers/pdv_aux_cadastros_store.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/operator_store.h"
#include "perf_report.h"
#include "testkit/testkit.h"

namespace {

using namespace velmora;
using Steady = std::chrono::steady_clock;

constexpr const char* kCnpj = "11222333000181";
constexpr const char* kTenant = "EMPRESA_01";
constexpr int kPerKind = 2000;

double msBetween(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Times every transaction of one handle, BEGIN to the end of COMMIT or ROLLBACK.
class TransactionTimer {
 public:
  explicit TransactionTimer(sqlite::Database& db) : _db(db) {
    auto lock = _db.lock();
    sqlite3_trace_v2(_db.raw(), SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, &TransactionTimer::trace, this);
  }
  ~TransactionTimer() {
    auto lock = _db.lock();
    sqlite3_trace_v2(_db.raw(), 0, nullptr, nullptr);
  }
  // The transactions ended since the last take, in milliseconds.
  std::vector<double> take() {
    std::lock_guard guard(_mutex);
    return std::exchange(_ended, {});
  }

 private:
  static int trace(unsigned type, void* self, void* statement, void* text) {
    auto* timer = static_cast<TransactionTimer*>(self);
    if (type == SQLITE_TRACE_STMT) {
      const char* sql = static_cast<const char*>(text);
      if (sql && std::string_view(sql).rfind("BEGIN", 0) == 0) timer->_begun = Steady::now();
    } else if (type == SQLITE_TRACE_PROFILE) {
      const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
      if (!sql) return 0;
      const std::string_view s(sql);
      if ((s.rfind("COMMIT", 0) == 0 || s.rfind("ROLLBACK", 0) == 0) && timer->_begun) {
        std::lock_guard guard(timer->_mutex);
        timer->_ended.push_back(msBetween(*timer->_begun, Steady::now()));
        timer->_begun.reset();
      }
    }
    return 0;
  }

  sqlite::Database& _db;
  std::optional<Steady::time_point> _begun;  // under the handle's lock
  std::mutex _mutex;
  std::vector<double> _ended;
};

// A write on the till's handle every 2 ms; the longest wait of one.
class WriteProbe {
 public:
  explicit WriteProbe(sqlite::Database& db) : _db(db) {
    _db.run("CREATE TABLE IF NOT EXISTS bench_probe (n INTEGER)");
    _thread = std::thread([this] {
      while (!_stop) {
        const auto start = Steady::now();
        _db.run("INSERT INTO bench_probe(n) VALUES (1)");
        const double ms = msBetween(start, Steady::now());
        double seen = _longest.load();
        while (ms > seen && !_longest.compare_exchange_weak(seen, ms)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~WriteProbe() { stop(); }
  double stop() {
    _stop = true;
    if (_thread.joinable()) _thread.join();
    return _longest.load();
  }

 private:
  sqlite::Database& _db;
  std::atomic<bool> _stop{false};
  std::atomic<double> _longest{0};
  std::thread _thread;
};

std::string numbered(const char* prefix, int n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%06d", prefix, n);
  return text;
}

const char* erpPrefix(const std::string& kind) {
  return kind == "suppliers" ? "FORNERP_" : kind == "carriers" ? "TRANSERP_" : "CATERP_";
}

// What the fake generates for ERP record n of a kind.
std::string erpName(const std::string& kind, int n) {
  return (kind == "categories" ? "Categoria ERP " : "Empresa ERP ") + std::to_string(n);
}
std::string erpDocument(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%014lld", 10000000000000LL + n);
  return text;
}

// One company folder with the till's first setup, linked to a fake ERP serving 2,000
// records of each kind.
class Company {
 public:
  Company()
      : _appData(std::make_unique<testkit::EnvGuard>("APPDATA", _dir.path().string())),
        _modes(std::make_unique<PdvIntegrationModes>(_flagsDir.path())) {
    PdvCompanyProfile::initialize({std::string("--empresa=") + kCnpj});
    _store = std::make_unique<LocalStore>(_clock);
    OperatorStore(*_store).firstSetup("Ana", kCnpj, "Loja", "ana", "secret1", "SP");
    admin = OperatorStore(*_store).authenticate("ana", "secret1").value()["id"].get<std::string>();
    testkit::writeFile(_modes->file(),
                       Json{{"schema", 1}, {"erp", true}, {"multicaixa", false}}.dump());
    _http.trustOnlyForTesting(testkit::sharedTestCerts().caCert);
    Json scenario = erp_testing::linkScenario();
    const Json generated{{"count", kPerKind}};
    scenario["aux"] = Json{{"suppliers", generated}, {"carriers", generated}, {"categories", generated}};
    _fake = std::make_unique<erp_testing::FakeErp>(scenario);
    _prefs.setString(platform::kErpServiceHostKey, _fake->address());
    bridge()->connect("gerente@loja", "segredo", kTenant, "CX-01");
  }
  ~Company() {
    _store.reset();
    PdvCompanyProfile::initialize({});
  }

  LocalStore& store() { return *_store; }
  std::unique_ptr<ErpBridgeProduction> bridge() {
    return std::make_unique<ErpBridgeProduction>(*_store, _secrets, _prefs, _http, *_modes);
  }

  // Per kind: 1,000 registers linked to ERP records 1..1,000, 500 unlinked with the name
  // and document of ERP records 1,001..1,500 and 500 of the till's own.
  void seedLocalRegisters() {
    sqlite::Database& db = PdvAuxCadastrosStore(*_store)._database();
    ErpAuxCatalogSyncProduction::_ensureLinks(db);
    sqlite::Transaction tx(db);
    const std::string now = _store->_now();
    for (const std::string& kind : ErpAuxCatalogSyncProduction::kinds()) {
      for (int n = 1; n <= kPerKind; ++n) {
        const std::string id = newUuidV4();
        const bool erpNamed = n <= 1500;
        const std::string name = erpNamed ? erpName(kind, n) : "Cadastro local " + kind + " " + std::to_string(n);
        const std::string document = kind != "categories" && erpNamed ? erpDocument(n) : "";
        tx.run(
            "INSERT INTO pdv_aux_cadastros (id, kind, name, document, phone, email, notes, active, created_at, "
            "updated_at) VALUES (?, ?, ?, ?, '41 3333-4444', 'contato@exemplo.com.br', '', 1, ?, ?)",
            {id, kind, name, document, now, now});
        if (n <= 1000)
          tx.run(
              "INSERT INTO erp_aux_catalog_links (tenant, kind, erp_id, local_id, updated_utc, remote_updated) "
              "VALUES (?, ?, ?, ?, ?, '2025-06-01T00:00:00Z')",
              {kTenant, kind, numbered(erpPrefix(kind), n), id, now});
      }
    }
    tx.commit();
  }

  // 500 queued changes: per kind, registers spread over linked, adopted and local ones.
  void queueChanges(int count) {
    sqlite::Database& db = store().database();
    const std::vector<Json> ids = db.query("SELECT id, kind FROM pdv_aux_cadastros ORDER BY random() LIMIT ?", {count});
    sqlite::Transaction tx(db);
    const std::string now = _store->_now();
    for (const Json& row : ids)
      tx.run(
          "INSERT INTO pdv_aux_outbox (queue_id, kind, local_id, local_updated, queued_utc) VALUES (?, ?, ?, ?, ?)",
          {newUuidV4(), row["kind"], row["id"], now, now});
    tx.commit();
  }

  std::string admin;

 private:
  testkit::TempDir _dir;
  std::unique_ptr<testkit::EnvGuard> _appData;
  testkit::TempDir _flagsDir;
  std::unique_ptr<PdvIntegrationModes> _modes;
  testkit::TempDir _prefsDir;
  platform::Preferences _prefs{_prefsDir / "preferences.ini"};
  platform::MemorySecureStorage _secrets;
  platform::HttpClientFactory _http;
  SystemClock _clock;
  std::unique_ptr<LocalStore> _store;
  std::unique_ptr<erp_testing::FakeErp> _fake;
};

struct Series {
  std::vector<double> totalMs, longestTxMs, probeWaitMs;
  Json last;
  void add(double total, const std::vector<double>& transactions, double probe, Json result) {
    totalMs.push_back(total);
    double longest = 0, all = 0;
    for (double t : transactions) longest = std::max(longest, t), all += t;
    longestTxMs.push_back(longest);
    probeWaitMs.push_back(probe);
    last = Json{{"result", std::move(result)}, {"transactions", transactions.size()}, {"transactions_total_ms", all}};
  }
  Json report() const {
    Json out = last;
    out["total"] = summary(totalMs, PerfGoal{3000, 3000});
    out["longest_transaction"] = summary(longestTxMs, PerfGoal{});
    out["longest_wait_of_a_till_write"] = summary(probeWaitMs, PerfGoal{});
    return out;
  }
};

// Runs f with the timer and the probe on the store's handle.
template <typename F>
void measured(Company& company, Series& series, F&& f) {
  sqlite::Database& db = company.store().database();
  TransactionTimer timer(db);
  timer.take();
  WriteProbe probe(db);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Json result;
  const double total = timed([&] { result = f(); });
  const double wait = probe.stop();
  std::vector<double> transactions = timer.take();
  series.add(total, transactions, wait, std::move(result));
}

Json asJson(const std::map<std::string, int64_t>& counters) {
  Json out = Json::object();
  for (const auto& [key, value] : counters) out[key] = value;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  Json report{{"repetitions", repetitions}, {"load_before", machineLoad()}};
  Series firstImport, secondImport, outbound;
  for (int r = 1; r <= repetitions; ++r) {
    Company company;
    company.seedLocalRegisters();
    measured(company, firstImport, [&] {
      return asJson(ErpCatalogRoutes(*company.bridge()).synchronizeAuxiliaryCatalog(company.admin, true));
    });
    measured(company, secondImport, [&] {
      return asJson(ErpCatalogRoutes(*company.bridge()).synchronizeAuxiliaryCatalog(company.admin, true));
    });
    company.queueChanges(500);
    measured(company, outbound,
             [&] { return asJson(ErpCatalogRoutes(*company.bridge()).sendPendingAuxiliaryCatalog(company.admin)); });
    std::fprintf(stderr, "run %d: import %.0f ms, again %.0f ms, outbound %.0f ms\n", r, firstImport.totalMs.back(),
                 secondImport.totalMs.back(), outbound.totalMs.back());
  }
  report["import_6000_against_6000"] = firstImport.report();
  report["import_again_all_linked"] = secondImport.report();
  report["outbound_500_changes"] = outbound.report();
  report["load_after"] = machineLoad();
  std::cout << report.dump(2) << std::endl;
  return 0;
}
