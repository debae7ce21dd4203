#pragma once
// Test helpers of the store area (tests only): database files at an older schema
// version, built by running the statements that version had, a window set-up that
// points the application data folder at a temporary folder, and a store of the test's
// own on it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/store/core_schema.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/sqlite_db.h"
#include "app/store/cash_store.h"
#include "app/store/operator_store.h"
#include "contract/child_process.h"
#include "testkit/testkit.h"

namespace velmora::store_testing {

constexpr const char* kWindowCnpj = "11222333000181";

// A database file at `version` (1 to 18): the schema statements, then V2..V<version>.
inline std::unique_ptr<sqlite::Database> makeDatabaseAt(const std::filesystem::path& file, int version) {
  std::filesystem::create_directories(file.parent_path());
  auto db = sqlite::Database::open(file, sqlite::Database::Mode::ReadWriteCreate);
  for (const auto& s : core_schema::schemaStatements()) db->exec(s);
  for (int step = 2; step <= version; ++step) core_schema::runUpgrade(*db, step);
  db->exec("PRAGMA user_version=" + std::to_string(version));
  return db;
}

inline int64_t userVersion(const std::filesystem::path& file) {
  auto db = sqlite::Database::open(file, sqlite::Database::Mode::ReadOnly);
  return db->queryValue("PRAGMA user_version").get<int64_t>();
}

// True when a connection that does not wait finds `file` locked by another.
inline bool lockedByAnother(const std::filesystem::path& file) {
  try {
    auto db = sqlite::Database::open(file, sqlite::Database::Mode::ReadOnly);
    db->setCheckpointOnClose(false);
    db->queryValue("SELECT count(*) FROM sqlite_master");
    return false;
  } catch (const sqlite::Error& e) {
    return e.busy();
  }
}

// Another program busy with a database file: `pdvctl lock` holding its exclusive lock
// for `hold`. Built once the lock is held; the program is ended with the object.
class ForeignLock {
 public:
  ForeignLock(const std::filesystem::path& file, std::chrono::milliseconds hold)
      : _program((testkit::binDir() / "pdvctl").string(),
                 {"lock", "file=" + file.string(), "ms=" + std::to_string(hold.count())}) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!lockedByAnother(file)) {
      if (std::chrono::steady_clock::now() > giveUp) throw std::runtime_error("pdvctl lock: o arquivo não travou");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Waits for the program's end; its answer.
  contract::ChildResult finish() {
    return _program.finish(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  }

 private:
  contract::ChildProcess _program;
};

// A fresh application data folder and a window (main or company).
class WindowTest : public ::testing::Test {
 protected:
  explicit WindowTest(std::vector<std::string> arguments = {std::string("--empresa=") + kWindowCnpj})
      : _arguments(std::move(arguments)) {}

  void SetUp() override { PdvCompanyProfile::initialize(_arguments); }
  void TearDown() override { PdvCompanyProfile::initialize({}); }
  // The window's data folder.
  std::filesystem::path folder() const {
    return PdvCompanyProfile::isolated() ? PdvCompanyProfile::dataDirectory()
                                         : appData.path() / "Velmora" / "SorvaneERP";
  }
  std::filesystem::path dbFile() const { return folder() / "sorvane.db"; }

  testkit::TempDir appData;
  testkit::EnvGuard appDataEnv{"APPDATA", appData.path().string()};

 private:
  std::vector<std::string> _arguments;
};

// The clock a test installs with Clock::install (the system clock when none is), so a
// test may move its store's time mid-way.
class InstalledClock final : public Clock {
 public:
  TimePoint now() const override { return Clock::system().now(); }
  SteadyPoint steadyNow() const override { return Clock::system().steadyNow(); }
};

// ... and the window's store of this test, which opens nothing until first used.
class StoreTest : public WindowTest {
 protected:
  using WindowTest::WindowTest;

  // Safe to call from the test's threads.
  LocalStore& store() {
    std::lock_guard lock(_storeMutex);
    if (!_store) _store = std::make_unique<LocalStore>(storeClock());
    return *_store;
  }
  // Closes the store: the next store() opens the database again, as a new start of
  // the app would.
  void reopen() { _store.reset(); }
  // The clock the test's store reads; a fixture may hand it another.
  virtual const Clock& storeClock() { return clock; }

  InstalledClock clock;

 private:
  std::mutex _storeMutex;
  std::unique_ptr<LocalStore> _store;
};

// A company window set up through first setup, with its administrator (`admin`, login
// "ana", password "secret1") and a cashier (`cashier`, "caio", "caixa12").
class StaffedStoreTest : public StoreTest {
 protected:
  using StoreTest::StoreTest;

  void SetUp() override {
    StoreTest::SetUp();
    OperatorStore(store()).firstSetup("Ana", kWindowCnpj, "Loja", "ana", "secret1", "SP");
    admin = OperatorStore(store()).authenticate("ana", "secret1").value()["id"].get<std::string>();
    OperatorStore(store()).createOperator(admin, "caio", "Caio", "caixa12", "caixa");
    cashier = OperatorStore(store()).authenticate("caio", "caixa12").value()["id"].get<std::string>();
  }

  std::string admin, cashier;
};

// A company window with its company row, an administrator (`admin`) and a cashier
// (`cashier`) written directly (no password derivation), and helpers for products and
// table contents. For the sale, cash and seller tests.
class SalesStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto& db = store().database();
    db.run("INSERT INTO company(id, name, cnpj, uf) VALUES (1, 'Loja', ?, 'SP')", {kWindowCnpj});
    db.run(
        "INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES "
        "(?, 'Ana Admin', 'ana', '-', '-', 'admin'), (?, 'Caio Caixa', 'caio', '-', '-', 'caixa')",
        {admin, cashier});
  }

  // A product; `columns` sets further columns (name -> value).
  void product(const std::string& id, const std::string& name, int64_t priceCents, double stock,
               const Json& columns = Json::object()) {
    auto& db = store().database();
    db.run("INSERT INTO products(id, sku, name, price_cents, stock) VALUES (?, ?, ?, ?, ?)",
           {id, id, name, priceCents, stock});
    for (auto& [column, value] : columns.items())
      db.run("UPDATE products SET " + column + "=? WHERE id=?", {value, id});
  }
  void setting(const std::string& key, const std::string& value) {
    store().database().run("INSERT OR REPLACE INTO settings(key, value) VALUES (?, ?)", {key, value});
  }
  Json value(const std::string& sql, const sqlite::Params& params = {}) {
    return store().database().queryValue(sql, params);
  }
  std::vector<Json> rows(const std::string& sql, const sqlite::Params& params = {}) {
    return store().database().query(sql, params);
  }
  // Everything a sale or a cash operation may write, as text, to show that a refused
  // operation left the database as it was.
  std::string contents() {
    std::string out;
    for (const char* table :
         {"sales", "sale_items", "payments", "stock_moves", "fiscal_queue", "audit_log", "cash_sessions",
          "cash_movements", "pdv_cash_corrections", "pdv_sellers", "settings", "suspended_sales", "pdv_quotes"}) {
      if (!store().database().queryOne("SELECT 1 FROM sqlite_master WHERE name=?", {table})) continue;
      out += std::string(table) + ":" + Json(rows(std::string("SELECT * FROM ") + table + " ORDER BY rowid")).dump() +
             "\n";
    }
    return out + "stock:" + Json(rows("SELECT id, stock FROM products ORDER BY id")).dump();
  }

  const std::string admin = "op-admin";
  const std::string cashier = "op-caixa";
};

// The sale tests' shelf: Arroz 5kg at 25.00 (10 in stock), Feijão at 8.99 (5) and an item
// registered without a price (100), with the administrator's cash session open at 0.
class ShelfStoreTest : public SalesStoreTest {
 protected:
  void SetUp() override {
    SalesStoreTest::SetUp();
    product("arroz", "Arroz 5kg", 2500, 10);
    product("feijao", "Feijão", 899, 5);
    product("avulso", "Item sem preço", 0, 100);
    CashStore(store()).openCash(admin, 0);
  }
};

}  // namespace velmora::store_testing
