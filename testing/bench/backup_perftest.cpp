// backup_perftest: the day's verified backup (backupLocalData) and its export (saveIn)
// on company databases of about 20, 200 and 600 MB, filled the way the app fills them:
// 50,000 products and sales of 1 to 20 items with random UUID v4 ids for sales, items,
// stock moves, payments, queue rows and audit rows, and each sale's authorised XML in the
// queue. For each size it reports:
// - the time of the backup, the export and the export again, and the process's peak
//   resident memory (counted from the end of the fill) before and after them;
// - real sales (PdvSaleService::finalize of 20 distinct products paid with a split,
//   commit and its fdatasync included) about every 100 ms with nothing else running:
//   the baseline;
// - the same sales during the backup, the first one started 200 ms into it, and during
//   the export. Each sale's extra wait is its time minus the baseline's median; the
//   goal (under 50 ms extra) is judged by p95 and worst. Sales during the backup are
//   also split by what the backup was doing when they started: making the copy (its
//   temporary file still growing) or verifying and syncing it;
// - for comparison, the same sales during the copy as it was made before (VACUUM INTO
//   on the store's handle, which holds every sale until it ends).
// Each size runs in a process of its own, so its peak is its own.
//
//   build/bin/backup_perftest            every size
//   build/bin/backup_perftest <MB>       one size, in this process
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/common/uuid.h"
#include "app/sale/pdv_sale_service.h"
#include "app/sale/pdv_split_payment.h"
#include "app/store/local_store.h"
#include "app/store/pdv_backup_export.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/cash_store.h"
#include "app/store/backup_store.h"
#include "perf_report.h"
#include "testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using Clock = std::chrono::steady_clock;

constexpr const char* kCnpj = "11222333000181";
constexpr const char* kOperator = "op1";
constexpr int kProducts = 50000;
constexpr int kSaleItems = 20;
constexpr int kBaselineSales = 60;
constexpr auto kSaleSpacing = std::chrono::milliseconds(100);
constexpr auto kFirstSaleAfter = std::chrono::milliseconds(200);
constexpr double kExtraGoalMs = 50;

// The process's peak resident memory since the fill, in kB.
long peakKilobytes() {
  return static_cast<long>(processMemory().value("peak_rss_mb", 0.0) * 1024);
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int64_t fileBytes(sqlite::Database& db) {
  return db.queryValue("PRAGMA page_count").get<int64_t>() * db.queryValue("PRAGMA page_size").get<int64_t>();
}

// The company's history, written in bulk until the file holds about `megabytes`. The
// rows carry what a sale and the fiscal queue write; ids are random v4 UUIDs, so
// every index takes its entries at random places, as in a shop's file.
class History {
 public:
  History(LocalStore& store, std::mt19937_64& random) : _store(store), _random(random) {}

  void fill(int megabytes) {
    auto& db = _store.database();
    const Json cacheBefore = db.queryValue("PRAGMA cache_size");
    db.exec("PRAGMA synchronous=OFF; PRAGMA cache_size=-262144");
    LocalStore::ensureSaleIndexes(db);
    addProducts(db);
    const int64_t target = static_cast<int64_t>(megabytes) << 20;
    while (fileBytes(db) < target) addSales(db, 1000);
    db.exec("PRAGMA cache_size=" + cacheBefore.dump() + "; PRAGMA synchronous=FULL");
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }

  const std::vector<std::string>& productIds() const { return _productIds; }
  int64_t priceOf(size_t index) const { return _prices[index]; }
  int64_t sales() const { return _number; }

 private:
  void addProducts(sqlite::Database& db) {
    sqlite::Transaction tx(db);
    std::uniform_int_distribution<int64_t> price(99, 49999);
    for (int i = 0; i < kProducts; ++i) {
      _productIds.push_back(newUuidV4());
      _prices.push_back(price(_random));
      tx.run(
          "INSERT INTO products(id, sku, name, barcode, price_cents, stock, ncm, cfop) "
          "VALUES (?, ?, ?, ?, ?, 1e9, '22030000', '5102')",
          {_productIds.back(), "SKU-" + std::to_string(100000 + i), "Produto de teste numero " + std::to_string(i),
           std::to_string(7890000000000LL + i), _prices.back()});
    }
    tx.commit();
  }

  // `count` sales in one transaction, each in the cash session of its day.
  void addSales(sqlite::Database& db, int count) {
    std::uniform_int_distribution<int> items(1, 20), product(0, kProducts - 1), split(0, 3);
    sqlite::Transaction tx(db);
    for (int n = 0; n < count; ++n) {
      if (_number % 300 == 0) {
        _cashId = newUuidV4();
        _day = dayText(_number / 300);
        tx.run(
            "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents, closed_at, closing_cents, "
            "close_details_json, close_difference_json) VALUES (?, ?, ?, 10000, ?, 0, '{}', '{}')",
            {_cashId, kOperator, _day + "T11:00:00.000Z", _day + "T22:00:00.000Z"});
      }
      ++_number;
      const std::string at = _day + "T" + clockText(_number % 300) + ".000Z";
      const std::string saleId = newUuidV4();
      const int lines = items(_random);
      int64_t total = 0;
      std::vector<size_t> chosen;
      for (int i = 0; i < lines; ++i) {
        chosen.push_back(static_cast<size_t>(product(_random)));
        total += _prices[chosen.back()];
      }
      tx.run(
          "INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
          "VALUES (?, ?, ?, ?, ?, 'concluida', 'autorizada', ?)",
          {saleId, _number, kOperator, _cashId, total, at});
      for (size_t p : chosen) {
        tx.run(
            "INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents, fiscal_name, "
            "fiscal_ncm, fiscal_cfop, fiscal_gtin, snapshot_origin, fiscal_origin, fiscal_csosn, fiscal_pis, "
            "fiscal_cofins, fiscal_unit) VALUES (?, ?, ?, 1, ?, ?, ?, '22030000', '5102', ?, 'sale', '0', '102', "
            "'49', '49', 'UN')",
            {newUuidV4(), saleId, _productIds[p], _prices[p], _prices[p],
             "Produto de teste numero " + std::to_string(p), std::to_string(7890000000000LL + p)});
        tx.run(
            "INSERT INTO stock_moves(id, product_id, sale_id, quantity, description, created_at) "
            "VALUES (?, ?, ?, -1, ?, ?)",
            {newUuidV4(), _productIds[p], saleId, "Venda #" + std::to_string(_number), at});
      }
      const char* payment = "INSERT INTO payments(id, sale_id, method, amount_cents) VALUES (?, ?, ?, ?)";
      if (split(_random) == 0) {
        tx.run(payment, {newUuidV4(), saleId, "pix", total / 2});
        tx.run(payment, {newUuidV4(), saleId, "dinheiro", total - total / 2});
        tx.run("INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES (?, ?, ?, ?, ?)",
               {newUuidV4(), kOperator, "sale.payment_split",
                Json{{"sale_id", saleId}, {"payment_cents", {{"pix", total / 2}, {"dinheiro", total - total / 2}}}}
                    .dump(),
                at});
      } else {
        tx.run(payment, {newUuidV4(), saleId, "cartao_debito", total});
      }
      // The authorised XML: about 3.5 KB of header, totals and signature, and 0.8 KB
      // per item.
      const std::string queueId = newUuidV4();
      tx.run(
          "INSERT INTO fiscal_queue(id, sale_id, state, xml, access_key, emission_mode, attempts, updated_at, "
          "serie, numero, ambiente, protocolo, issued_at, signed_at) VALUES (?, ?, 'autorizada', "
          "'<nfeProc>'||hex(randomblob(?))||'</nfeProc>', ?, 'normal', 1, ?, 1, ?, 1, ?, ?, ?)",
          {queueId, saleId, (3500 + 800 * lines) / 2, accessKey(), at, _number,
           "1352500" + std::to_string(10000000 + _number), at, at});
      for (const char* state : {"assinada", "autorizada"})
        tx.run("INSERT INTO fiscal_audit(id, queue_id, state, detail, created_at) VALUES (?, ?, ?, '', ?)",
               {newUuidV4(), queueId, state, at});
    }
    tx.commit();
  }

  std::string accessKey() {
    std::uniform_int_distribution<int> digit(0, 9);
    std::string key = "35250111222333000181650010";
    while (key.size() < 44) key += static_cast<char>('0' + digit(_random));
    return key;
  }
  static std::string dayText(int64_t day) {
    char text[16];
    std::snprintf(text, sizeof text, "2024-%02d-%02d", static_cast<int>(1 + day / 28 % 12),
                  static_cast<int>(1 + day % 28));
    return text;
  }
  static std::string clockText(int64_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(11 + n / 30), static_cast<int>(n * 2 % 60),
                  static_cast<int>(n * 7 % 60));
    return text;
  }

  LocalStore& _store;
  std::mt19937_64& _random;
  std::vector<std::string> _productIds;
  std::vector<int64_t> _prices;
  int64_t _number = 0;
  std::string _cashId, _day;
};

// Sales of 20 distinct products paid half by PIX and half in cash, as a till rings them.
class Till {
 public:
  Till(LocalStore& store, const History& history, std::mt19937_64& random)
      : _store(store), _history(history), _random(random) {
    CashStore(_store).openCash(kOperator, 10000);
  }

  // The milliseconds one sale's finalize takes.
  double sell() {
    std::uniform_int_distribution<size_t> product(0, _history.productIds().size() - 1);
    std::vector<PdvSaleService::SaleLine> lines;
    std::vector<size_t> chosen;
    int64_t total = 0;
    while (chosen.size() < kSaleItems) {
      const size_t p = product(_random);
      if (std::find(chosen.begin(), chosen.end(), p) != chosen.end()) continue;
      chosen.push_back(p);
      lines.push_back({_history.productIds()[p], 1.0});
      total += _history.priceOf(p);
    }
    PdvSaleService::SaleOptions options;
    options.splitPayment = PdvSplitPaymentPlan::fromTendered({"dinheiro", "pix", "cartao_credito", "cartao_debito"},
                                                             total, {{"pix", total / 2}, {"dinheiro", total - total / 2 + 500}})
                               .forSale();
    return timed([&] {
      PdvSaleService(_store).finalize(std::nullopt, 0, lines, true, kOperator, "dinheiro", std::nullopt, options);
    });
  }

 private:
  LocalStore& _store;
  const History& _history;
  std::mt19937_64& _random;
};

// Sales about every 100 ms while `work` runs on a thread of its own, the first one
// `firstAfter` into it. For each sale: its milliseconds and what `probe` said when it
// started.
struct SaleDuring {
  double ms;
  int64_t probe;
};
template <typename Work, typename Probe>
std::vector<SaleDuring> salesDuring(Till& till, Work&& work, Probe&& probe, double& workSeconds) {
  std::atomic<bool> done{false};
  std::exception_ptr failure;
  const auto start = Clock::now();
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    workSeconds = secondsSince(start);
    done = true;
  });
  std::vector<SaleDuring> sales;
  auto next = start + kFirstSaleAfter;
  while (true) {
    std::this_thread::sleep_until(next);
    if (done) break;
    const int64_t seen = probe();
    sales.push_back({till.sell(), seen});
    next = std::max(next + kSaleSpacing, Clock::now());
  }
  worker.join();
  if (failure) std::rethrow_exception(failure);
  return sales;
}

std::vector<double> extraOver(const std::vector<double>& ms, double baselineMs) {
  std::vector<double> extra;
  for (double m : ms) extra.push_back(m - baselineMs);
  return extra;
}

Json measure(int megabytes) {
  const Json loadAtStart = machineLoad();
  testkit::TempDir appData, destination;
  setenv("APPDATA", appData.path().c_str(), 1);
  PdvCompanyProfile::initialize({std::string("--empresa=") + kCnpj});
  velmora::SystemClock clock;
  LocalStore store(clock);
  auto& db = store.database();
  db.run("INSERT INTO company VALUES (1, 'Loja', ?, 'SP')", {kCnpj});
  db.run(
      "INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES (?, 'Ana', 'ana', 's', 'h', 'admin')",
      {kOperator});
  std::mt19937_64 random(megabytes);
  History history(store, random);
  const auto fillStart = Clock::now();
  history.fill(megabytes);
  const double fillSeconds = secondsSince(fillStart);
  const auto databaseBytes = fs::file_size(db.file());
  // The fill's large page cache is given back and the peak counted from here.
  db.exec("PRAGMA shrink_memory");
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  Till till(store, history, random);

  // The baseline: the same sales with nothing else running.
  for (int i = 0; i < 5; ++i) till.sell();  // warm the statements and the pages they touch
  std::vector<double> baseline;
  for (int i = 0; i < kBaselineSales; ++i) {
    baseline.push_back(till.sell());
    std::this_thread::sleep_for(kSaleSpacing);
  }
  std::vector<double> sortedBaseline = baseline;
  std::sort(sortedBaseline.begin(), sortedBaseline.end());
  const double baselineP50 = percentileOf(sortedBaseline, 0.5);
  const long peakBefore = peakKilobytes();

  // During the backup: what the backup was doing is read from its temporary copy's size
  // (0 before the copy starts; its final size once the copy is made).
  const fs::path backups = store.dataFolder() / "backups";
  auto temporarySize = [&]() -> int64_t {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(backups, ec))
      if (e.path().filename().string().find(".db.tmp") != std::string::npos) {
        const auto size = fs::file_size(e.path(), ec);
        return ec ? 0 : static_cast<int64_t>(size);
      }
    return -1;  // not there: before the copy or after the rename
  };
  double backupSeconds = 0;
  fs::path made;
  const auto duringBackup = salesDuring(
      till, [&] { made = BackupStore(store).backupLocalData(); }, temporarySize, backupSeconds);
  const long peakAfterBackup = peakKilobytes();
  const auto copyBytes = static_cast<int64_t>(fs::file_size(made));
  std::vector<double> all, copying, finishing;
  for (const auto& s : duringBackup) {
    all.push_back(s.ms);
    (s.probe >= 0 && s.probe < copyBytes ? copying : finishing).push_back(s.ms);
  }

  // For comparison, the copy as it was made before: VACUUM INTO on the store's handle,
  // which holds every sale until it ends.
  double heldSeconds = 0;
  const fs::path heldCopy = destination.path() / "held-copy.db";
  const auto duringHeldCopy = salesDuring(
      till, [&] { db.run("VACUUM INTO ?", {heldCopy.string()}); }, [] { return int64_t{0}; }, heldSeconds);
  fs::remove(heldCopy);
  std::vector<double> heldSales;
  for (const auto& s : duringHeldCopy) heldSales.push_back(s.ms);

  double exportSeconds = 0;
  PdvBackupExportResult exported;
  const auto duringExport = salesDuring(
      till, [&] { exported = PdvBackupExport::saveIn(store, destination.path()); }, [] { return int64_t{0}; },
      exportSeconds);
  std::vector<double> exportSales;
  for (const auto& s : duringExport) exportSales.push_back(s.ms);
  const double exportAgain = timed([&] { PdvBackupExport::saveIn(store, destination.path()); }) / 1000;

  return Json{{"database_mb", static_cast<double>(databaseBytes) / (1 << 20)},
              {"earlier_sales", history.sales()},
              {"fill_s", fillSeconds},
              {"backup_s", backupSeconds},
              {"export_s", exportSeconds},
              {"export_again_s", exportAgain},
              {"copy_mb", static_cast<double>(fs::file_size(exported.copy)) / (1 << 20)},
              {"sale_alone", summary(baseline, PerfGoal{})},
              {"sale_during_backup", summary(all, PerfGoal{})},
              {"first_sale_200ms_into_backup_ms", duringBackup.empty() ? Json(nullptr) : Json(duringBackup[0].ms)},
              {"extra_wait_during_backup", summary(extraOver(all, baselineP50), kExtraGoalMs)},
              {"extra_wait_while_copying", summary(extraOver(copying, baselineP50), kExtraGoalMs)},
              {"extra_wait_while_verifying_and_syncing", summary(extraOver(finishing, baselineP50), kExtraGoalMs)},
              {"extra_wait_during_export", summary(extraOver(exportSales, baselineP50), kExtraGoalMs)},
              {"before_copy_on_the_store_handle_s", heldSeconds},
              {"before_first_sale_200ms_into_copy_ms",
               duringHeldCopy.empty() ? Json(nullptr) : Json(duringHeldCopy[0].ms)},
              {"before_extra_wait_during_copy", summary(extraOver(heldSales, baselineP50), kExtraGoalMs)},
              {"peak_rss_before_kb", peakBefore},
              {"peak_rss_after_backup_kb", peakAfterBackup},
              {"peak_rss_after_export_kb", peakKilobytes()},
              {"load_at_start", loadAtStart},
              {"load_at_end", machineLoad()}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    std::cout << measure(std::atoi(argv[1])).dump() << std::endl;
    return 0;
  }
  for (const char* size : {"20", "200", "600"}) {
    testkit::ProcessOptions options;
    options.timeout = std::chrono::minutes(30);
    auto r = testkit::runProcess(fs::canonical("/proc/self/exe"), {size}, options);
    if (r.exitCode != 0) {
      std::cerr << "backup_perftest " << size << " failed: " << r.err << "\n";
      return 1;
    }
    std::cout << r.out;
  }
  return 0;
}
