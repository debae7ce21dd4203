#pragma once
// Test helpers of the store area (tests only): database files at an older schema
// version, built by running the statements that version had, and a window set-up
// that points the application data folder at a temporary folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A fresh application data folder, a window (main or company) and a store that has
// not opened anything yet.
class StoreTest : public ::testing::Test {
 protected:
  explicit StoreTest(std::vector<std::string> arguments = {std::string("--empresa=") + kWindowCnpj})
      : _arguments(std::move(arguments)) {}

  void SetUp() override {
    LocalStore::resetForTesting();
    PdvCompanyProfile::initialize(_arguments);
  }
  void TearDown() override {
    LocalStore::resetForTesting();
    PdvCompanyProfile::initialize({});
  }
  LocalStore& store() { return LocalStore::instance(); }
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

}  // namespace velmora::store_testing
