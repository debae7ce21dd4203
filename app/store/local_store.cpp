#include "app/store/local_store.h"

#include <sqlite3.h>

#include <algorithm>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/uuid.h"
#include "app/store/area_schema.h"
#include "app/store/company_files.h"
#include "app/store/core_schema.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/pdv_production_bootstrap.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {
const char* kCashierEmitMarker = "pdv_cashier_emit_default_upgrade_52720";
const char* kMemory = ":memory:";
// The write-ahead log is checkpointed after this long without a commit once it holds
// this many frames (about 4 MB, SQLite's own automatic checkpoint size), or at once when
// it reaches the limit (about 16 MB) without such a pause.
constexpr std::chrono::milliseconds kCheckpointIdle{500};
constexpr int kCheckpointIdleFrames = 1000;
constexpr int kCheckpointMaxFrames = 4000;

// The connection's page cache, sized for the company file: an eighth of it, at least
// 16 MiB and at most 64 MiB (SQLite's default is 2 MiB).
//
// A sale writes its rows under random UUID keys, so each item, stock move, payment and
// queue row goes to a random leaf page of a primary-key index that grows with the history
// (about a million entries per table at 100,000 sales), and each product it sells is a
// random page of the catalogue. With the default cache nearly all of those pages are gone
// by the next sale and are read again, from the log or the file, one read call each. The
// cache is taken only as pages are used, so a small store stays small. Memory-mapped reads
// (PRAGMA mmap_size) stay off: measured on these sales they cost several times the read
// calls they save.
constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kCacheMin = 16 * kMiB;
constexpr int64_t kCacheMax = 64 * kMiB;

void sizePageCache(sqlite::Database& db, const fs::path& file, bool inMemory) {
  std::error_code error;
  const auto size = inMemory ? 0 : fs::file_size(file, error);
  const int64_t fileBytes = error ? 0 : static_cast<int64_t>(size);
  const int64_t cache = std::clamp(fileBytes / 8, kCacheMin, kCacheMax);
  db.exec("PRAGMA cache_size=" + std::to_string(-cache / 1024));
}

// The rows PRAGMA optimize's ANALYZE reads per index (SQLite suggests 100 to 1000).
constexpr int kAnalysisLimit = 400;

// A damaged or foreign file in the database's place; SQLite's own text follows.
const char* kUnreadable = "Não foi possível ler o banco de dados da empresa: ";
}  // namespace

LocalStore::LocalStore(const Clock& clock, Place place, fs::path folder)
    : _clock(clock), _place(place), _folder(std::move(folder)) {}

LocalStore::LocalStore(const Clock& clock) : LocalStore(clock, Place::Window, {}) {}

LocalStore::LocalStore(const Clock& clock, fs::path folder) : LocalStore(clock, Place::Folder, std::move(folder)) {}

std::unique_ptr<LocalStore> LocalStore::inMemory(const Clock& clock) {
  return std::unique_ptr<LocalStore>(new LocalStore(clock, Place::Memory, {}));
}

LocalStore::~LocalStore() { refreshPlannerStatistics(); }

void LocalStore::refreshPlannerStatistics() noexcept {
  sqlite::Database* db = nullptr;
  {
    std::lock_guard guard(_mutex);
    db = _db.get();
  }
  if (!db) return;
  try {
    auto lock = db->lock();
    if (sqlite3_db_readonly(db->raw(), "main") == 1) return;
    db->exec("PRAGMA optimize");
  } catch (...) {
  }
}

std::string LocalStore::_now() const { return isoUtc(_clock.now()); }

sqlite::Database& LocalStore::database() {
  std::promise<sqlite::Database*> promise;
  std::shared_future<sqlite::Database*> waiting;
  bool runsOpen = false;
  {
    std::lock_guard guard(_mutex);
    if (_db) return *_db;
    if (!_refused.empty()) throwState(_refused);
    if (!_opening.valid()) {
      _opening = promise.get_future().share();
      runsOpen = true;
    }
    waiting = _opening;
  }
  if (runsOpen) {
    try {
      auto db = openSequence();
      std::lock_guard guard(_mutex);
      _db = std::move(db);
      _opening = {};
      promise.set_value(_db.get());
    } catch (...) {
      {
        std::lock_guard guard(_mutex);
        _opening = {};
      }
      promise.set_exception(std::current_exception());
    }
  }
  return *waiting.get();
}

fs::path LocalStore::dataFolder() {
  const fs::path file = database().file();
  if (_place == Place::Memory) throwState("Banco em memória não tem pasta de dados.");
  return file.parent_path();
}

void LocalStore::ensure(const AreaSchema& schema) {
  {
    std::lock_guard guard(_mutex);
    if (_ensured.count(schema.name)) return;
  }
  sqlite::Transaction tx(database());
  schema.apply(tx);
  tx.commit();
  std::lock_guard guard(_mutex);
  _ensured.insert(schema.name);
}

std::unique_ptr<sqlite::Database> LocalStore::openSequence() {
  // 1. Data folder, private to this user with the store's files in it, and the check of
  // an existing database: every company's, before anything writes to it.
  fs::path file = kMemory;
  if (_place != Place::Memory) {
    _openStep = OpenStep::Verifying;
    struct Done {
      std::atomic<OpenStep>& step;
      ~Done() { step = OpenStep::None; }
    } done{_openStep};
    fs::path folder = _folder;
    if (_place == Place::Window && !PdvCompanyProfile::isolated()) {
      folder = PdvProductionBootstrap::directory(_clock);  // its database verified, or a legacy one moved in
    } else {
      if (_place == Place::Window) folder = PdvCompanyProfile::dataDirectory();
      PdvProductionBootstrap::verifyExisting(folder / "sorvane.db", false);
    }
    company_files::makePrivateFolder(folder);
    if (_place == Place::Window && PdvCompanyProfile::isolated()) company_files::tightenFolder(folder.parent_path());
    company_files::tightenStoreFiles(folder);
    file = folder / "sorvane.db";
  }
  try {
    return openFile(file);
  } catch (const sqlite::Error& e) {
    if (e.unreadableFile()) throwState(std::string(kUnreadable) + e.what());
    throw;
  }
}

std::unique_ptr<sqlite::Database> LocalStore::openFile(const fs::path& file) {
  auto db = sqlite::Database::open(file, sqlite::Database::Mode::ReadWriteCreate);
  // Until the handle is kept, dropping it must not fold a write-ahead log into a file
  // this open refuses.
  db->setCheckpointOnClose(false);
  // A new file is private before its first write; SQLite gives its journal, log and
  // shared memory the file's own mode.
  if (_place != Place::Memory) company_files::tightenFile(file);
  // Another process of the company (a second window's tool, pdvctl) may hold the write
  // lock for a moment: wait for it instead of failing at once.
  db->waitWhenBusy();

  // 2. Version guard, read on this connection: the read rolls back first a journal left
  // by a process that ended in the middle of a write (a read-only connection cannot).
  // A database from a newer schema, or with a version no build wrote (below 0), is only
  // read, never changed. At version 0 only a file without any schema object is new (an
  // empty file, or a first start that ended before its schema was stored); one that
  // holds anything is refused the same way.
  const int64_t stored = db->queryValue("PRAGMA user_version").get<int64_t>();
  if (stored > core_schema::kVersion || stored < 0) throwState("Versão SQLite incompatível: " + std::to_string(stored));
  if (stored == 0 && db->queryValue("SELECT count(*) FROM sqlite_master") != 0)
    throwState("Versão SQLite incompatível: 0");

  // 3. Create or upgrade in one exclusive transaction.
  {
    sqlite::Transaction tx(*db, sqlite::Transaction::Kind::Exclusive);
    int64_t version = tx.queryValue("PRAGMA user_version").get<int64_t>();
    if (version > core_schema::kVersion || version < 0)
      throwState("Versão SQLite incompatível: " + std::to_string(version));
    if (version == 0)
      core_schema::create(tx);
    else if (version < core_schema::kVersion)
      core_schema::upgradeFrom(tx, static_cast<int>(version));
    if (version != core_schema::kVersion) tx.exec("PRAGMA user_version=" + std::to_string(core_schema::kVersion));
    tx.commit();
  }

  // 4. A company window serves only its own company's data.
  if (PdvCompanyProfile::isolated()) {
    auto row = db->queryOne("SELECT cnpj FROM company LIMIT 1");
    if (row) {
      const Json& cnpj = (*row)["cnpj"];
      try {
        PdvCompanyProfile::assertCompany(cnpj.is_string() ? cnpj.get<std::string>() : cnpj.dump());
      } catch (const AppError& e) {
        std::lock_guard guard(_mutex);
        _refused = e.message();
        throw;
      }
    }
  }

  // 5. Connection settings.
  db->exec("PRAGMA foreign_keys=ON");
  db->exec("PRAGMA journal_mode=WAL");
  db->exec("PRAGMA synchronous=FULL");
  // Every ANALYZE on this connection (PRAGMA optimize's) reads a bounded sample of each
  // index, as SQLite recommends, instead of the whole history.
  db->exec("PRAGMA analysis_limit=" + std::to_string(kAnalysisLimit));
  sizePageCache(*db, file, _place == Place::Memory);

  // 6. Once-only migration of the cashier emission default.
  runCashierEmitMigration(*db);
  db->setCheckpointOnClose(true);

  // The log is checkpointed when the till is idle rather than inside a sale's commit.
  db->startIdleCheckpoints(kCheckpointIdle, kCheckpointIdleFrames, kCheckpointMaxFrames);
  return db;
}

// A denial of NFC-e emission that an active cashier carries from earlier versions is
// lifted once, unless that cashier is also denied selling.
void LocalStore::runCashierEmitMigration(sqlite::Database& db) {
  sqlite::Transaction tx(db);
  if (tx.queryOne("SELECT 1 FROM settings WHERE key=?", {kCashierEmitMarker})) return;
  const std::string now = _now();
  int64_t changed = tx.run(
      "UPDATE operator_permissions SET allowed=1, updated_at=? "
      "WHERE permission='fiscal.emit' AND allowed=0 "
      "AND operator_id IN (SELECT id FROM operators WHERE role='caixa' AND active=1) "
      "AND operator_id NOT IN (SELECT operator_id FROM operator_permissions "
      "WHERE permission='sales.create' AND allowed=0)",
      {now});
  tx.run("INSERT OR IGNORE INTO settings(key, value) VALUES(?, ?)",
         {kCashierEmitMarker, "ok;legacy_grants=" + std::to_string(changed) + ";at=" + now});
  tx.commit();
}

bool LocalStore::installed() { return database().queryOne("SELECT 1 FROM company LIMIT 1").has_value(); }

std::string LocalStore::deviceId() {
  auto& db = database();
  Json id = db.queryValue("SELECT value FROM settings WHERE key='device_id'");
  if (id.is_string()) return id.get<std::string>();
  db.run("INSERT OR IGNORE INTO settings(key, value) VALUES ('device_id', ?)", {newUuidV4()});
  return db.queryValue("SELECT value FROM settings WHERE key='device_id'").get<std::string>();
}

}  // namespace velmora
