// backup_perftest: the day's verified backup (backupLocalData) and its export (saveIn)
// on company databases of about 20 and 200 MB. For each size it reports the time of
// each step, the process's peak resident memory before and after them (getrusage), and
// how long a sale-sized write transaction started while the backup copies waits for
// the store's handle. Each size runs in a process of its own, so its peak is its own.
//
//   build/bin/backup_perftest            both sizes
//   build/bin/backup_perftest <MB>       one size, in this process
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/store/local_store.h"
#include "app/store/pdv_backup_export.h"
#include "app/store/pdv_company_profile.h"
#include "testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using Clock = std::chrono::steady_clock;

long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Json measure(int megabytes) {
  testkit::TempDir appData, destination;
  setenv("APPDATA", appData.path().c_str(), 1);
  PdvCompanyProfile::initialize({"--empresa=11222333000181"});
  velmora::SystemClock clock;
  LocalStore store(clock);
  auto& db = store.database();
  db.exec(
      "INSERT INTO company VALUES (1, 'Loja', '11222333000181', 'SP');"
      "INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES ('op1', 'Ana', 'ana', 's', 'h', "
      "'admin');"
      "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('c1', 'op1', 't', 0);"
      "CREATE TABLE bench_filler(id INTEGER PRIMARY KEY, data BLOB)");
  db.run(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "INSERT INTO bench_filler(data) SELECT randomblob(4000) FROM n",
      {megabytes * 256});
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const auto databaseBytes = fs::file_size(db.file());
  const long peakBefore = peakKilobytes();

  // A sale-sized write started once the copy has begun to write waits for the handle.
  const fs::path backups = store.dataFolder() / "backups";
  double saleWait = -1;
  std::thread sale([&] {
    auto copying = [&] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(backups, ec))
        if (e.path().filename().string().find(".db.tmp") != std::string::npos && fs::file_size(e.path(), ec) > 0)
          return true;
      return false;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!copying() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto start = Clock::now();
    sqlite::Transaction tx(db);
    tx.run(
        "INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
        "VALUES ('venda', 1, 'op1', 'c1', 1990, 'concluida', 'pendente', ?)",
        {store._now()});
    tx.commit();
    saleWait = secondsSince(start);
  });

  auto start = Clock::now();
  store.backupLocalData();
  const double backup = secondsSince(start);
  sale.join();
  const long peakAfterBackup = peakKilobytes();

  start = Clock::now();
  const auto exported = PdvBackupExport::saveIn(store, destination.path());
  const double exportFirst = secondsSince(start);
  start = Clock::now();
  PdvBackupExport::saveIn(store, destination.path());
  const double exportAgain = secondsSince(start);

  return Json{{"database_mb", static_cast<double>(databaseBytes) / (1 << 20)},
              {"backup_s", backup},
              {"sale_wait_during_copy_s", saleWait},
              {"export_s", exportFirst},
              {"export_again_s", exportAgain},
              {"copy_mb", static_cast<double>(fs::file_size(exported.copy)) / (1 << 20)},
              {"peak_rss_before_kb", peakBefore},
              {"peak_rss_after_backup_kb", peakAfterBackup},
              {"peak_rss_after_export_kb", peakKilobytes()}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    std::cout << measure(std::atoi(argv[1])).dump() << std::endl;
    return 0;
  }
  for (const char* size : {"20", "200"}) {
    testkit::ProcessOptions options;
    options.timeout = std::chrono::minutes(20);
    auto r = testkit::runProcess(fs::canonical("/proc/self/exe"), {size}, options);
    if (r.exitCode != 0) {
      std::cerr << "backup_perftest " << size << " failed: " << r.err << "\n";
      return 1;
    }
    std::cout << r.out;
  }
  return 0;
}
