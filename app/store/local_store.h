#pragma once
// LocalStore: the data-access object of one window.
//
// It owns the company's database file sorvane.db, opens it at first use (creating it
// or bringing it up to schema version 18), and then hands the same handle to every
// subsystem for its own life. The app makes one store per process (AppServices, built
// by appMain; pdvctl builds its own); tests make one per test on a temporary folder or
// in memory. It keeps storage: the handle, the clock, the company row and preferences,
// the permission check every area runs, and the sale recording. Each area's typed
// operations live in a small class built over the store, in the area's file:
// OperatorStore, ProductStore, CashStore, BackupStore, SaleCancellationStore and
// ItemRemovalStore here (app/store/<area>_store.h), SellerStore in app/registers and
// ReceiptStore in app/history; `OperatorStore(store).authenticate(...)`. Subsystems
// run their own statements on `database()`; an area's own tables are made and upgraded
// through `ensure` (app/store/area_schema.h).
//
// Conventions every writer follows: text ids are new UUID v4; times are `_now()`
// (UTC, milliseconds, microseconds when not zero, Z) from the store's clock; money is
// integer cents; multi-step writes run in one sqlite::Transaction with the acting
// operator's `requirePermission` first inside it. Failures are AppError (input, state or
// argument) with the operator's message; SQLite's own failures are sqlite::Error.
//
// Every operation is synchronous; screens call them through runInBackground.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/store/packed_rows.h"
#include "app/store/sqlite_db.h"

namespace velmora {

class Clock;
struct AreaSchema;

struct PermissionInfo {
  const char* code;
  const char* label;
  bool cashierDefault;  // held by a "caixa" operator without a row for it
};

class LocalStore {
 public:
  // The window's store: sorvane.db in the window's data folder, that is the company
  // window's own folder or the main company's folder as PdvProductionBootstrap prepares
  // it at the first open. In either window an existing database is verified at the first
  // open before anything writes to it (PdvProductionBootstrap::verifyExisting), and a
  // refused one is not written. PdvCompanyProfile must be initialised first.
  explicit LocalStore(const Clock& clock);
  // A store on `folder`/sorvane.db (the folder is made at the first open), with the
  // same open sequence (the check included) and the same company check as the window's
  // store.
  LocalStore(const Clock& clock, std::filesystem::path folder);
  // A store whose database lives in memory and goes with the object (tests).
  static std::unique_ptr<LocalStore> inMemory(const Clock& clock);
  // Brings the planner's statistics up to date and closes the handle. Nothing may be using
  // the store any more.
  ~LocalStore();
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  const Clock& clock() const { return _clock; }

  // ---- handle and open sequence ----
  // The database handle; the first call runs the open sequence (callers that ask
  // meanwhile wait for that same open). Never close it.
  sqlite::Database& database();
  // The planner's statistics brought up to date the way SQLite recommends for a
  // long-lived connection: PRAGMA optimize, which analyses only the tables this connection
  // used whose statistics are missing or far off, each ANALYZE bounded by the
  // connection's analysis limit (a few hundred rows per index, milliseconds at any size).
  // Run when the store closes and after a large import; nothing when the database was
  // never opened or is read-only, and a failure is left unreported (the statements are
  // shaped to use their indexes with any statistics or none).
  void refreshPlannerStatistics() noexcept;
  // What the first open is doing while it runs, for the start screen: in every window an
  // existing database is first verified whole (PdvProductionBootstrap::verifyExisting), a
  // minute or more for a large company. Safe to ask from any thread.
  enum class OpenStep { None, Verifying };
  OpenStep openStep() const { return _openStep.load(); }
  // True when first setup stored the company row.
  bool installed();
  // The current time as stored: 2025-03-01T14:05:09.123Z / .123456Z.
  std::string _now() const;
  // The folder of sorvane.db (opens the database first). A state error for a store
  // in memory, which has no folder.
  std::filesystem::path dataFolder();
  // True for a store made by `inMemory`: no file, so no folder and no backup.
  bool isInMemory() const { return _place == Place::Memory; }
  // An area's own tables (app/store/area_schema.h): the first call for `schema` on this
  // store brings them up to date in one transaction; later calls return at once. Call
  // it before the operation's own transaction.
  void ensure(const AreaSchema& schema);

  // ---- permissions (permission_rules.cpp) ----
  // The 32 permission codes in their fixed order.
  static const std::vector<PermissionInfo>& permissionTable();
  // Fails unless the operator is active and holds `code`. Pass the running transaction
  // as `inTransaction` so the check sees (and waits for) nothing else.
  void requirePermission(const std::string& operatorId, const std::string& code,
                         sqlite::Executor* inTransaction = nullptr);
  // The till's persistent identifier (made once).
  std::string deviceId();

  // ---- company row and company preferences ----
  // {id, name, cnpj, uf}; a state error before first setup.
  Json company();
  // Every settings row whose key is like company_%, as {key: value}.
  Json companyPreferences();
  // Validates then writes the given keys (a Json object of key to text) in one transaction.
  void saveCompanyPreferences(const std::string& actingOperatorId, const Json& values);

  // ---- sale recording ----
  // The sale's rules run in the sale service (app/sale/pdv_sale_service.h) over a
  // SaleWriteTransaction (app/store/sale_write_transaction.h) on this store.

  // Indexes the sale and cash queries need (sales by session, items and payments by
  // sale), created when missing at the first sale or cash operation of the process;
  // not part of the schema version.
  static void ensureSaleIndexes(sqlite::Executor& db);
  // database(), with the sale indexes ensured once per handle (the sale, cash and
  // cancellation writes use it).
  sqlite::Database& saleDatabase();

 private:
  enum class Place { Window, Folder, Memory };
  LocalStore(const Clock& clock, Place place, std::filesystem::path folder);
  std::unique_ptr<sqlite::Database> openSequence();
  std::unique_ptr<sqlite::Database> openFile(const std::filesystem::path& file);
  void runCashierEmitMigration(sqlite::Database& db);

  const Clock& _clock;
  const Place _place;
  const std::filesystem::path _folder;  // Place::Folder only
  std::mutex _mutex;
  std::unique_ptr<sqlite::Database> _db;
  std::shared_future<sqlite::Database*> _opening;
  std::string _refused;            // the company mismatch message, once refused
  std::set<std::string> _ensured;  // areas whose tables are up to date

  std::atomic<OpenStep> _openStep{OpenStep::None};
  std::atomic<bool> _saleIndexesReady{false};  // saleDatabase(): indexes ensured on this handle
};

}  // namespace velmora
