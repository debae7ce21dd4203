#pragma once
// Test helpers of the store area (tests only): database files at an older schema
// version, built by running the statements that version had, a window set-up that
// points the application data folder at a temporary folder, and a store of the test's
// own on it.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/store/core_schema.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/sqlite_db.h"
#include "testkit/testkit.h"

namespace velmora::store_testing {

constexpr const char* kWindowCnpj = "11222333000181";

// A database file at `version` (1 to 16): the schema statements, then V2..V<version>.
inline std::unique_ptr<sqlite::Database> makeDatabaseAt(const std::filesystem::path& file,
                                                        int version) {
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

}  // namespace velmora::store_testing
