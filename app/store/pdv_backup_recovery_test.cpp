/*
 * Builds backup files in a temporary directory and checks the exact message `inspect` gives for
 * each, or "(ok)" when it passes. The databases span schema versions 14 to 20, with punctuated,
 * blank or absent CNPJs and one damaged index. The plain files are 500, 1,023 and 4,096 bytes, and
 * a directory is named like a database. The test also checks that inspection leaves every file's
 * bytes unchanged and resolves a relative path. It also checks that no journal or WAL file is left
 * beside the databases.
 */
#include "app/store/pdv_backup_recovery.h"

#include <gtest/gtest.h>

#include "app/common/app_error.h"
#include "app/store/backup_testing.h"
#include "testkit/app_error_testing.h"

using namespace velmora;
using namespace velmora::backup_testing;
namespace fs = std::filesystem;

namespace {

std::string inspectMessage(const fs::path& file) {
  // `failure` turns the thrown message into the returned text, or "(ok)" when nothing is thrown,
  // as the cases below expect.
  return testkit::failure([&] { PdvBackupRecovery::inspect(file); });
}

// A database file of `version` with the given company CNPJ (none: no company row) and sales.
void makeBackup(const fs::path& file, int version, std::optional<std::string> cnpj, int sales = 0) {
  // The tables are created and upgrade steps 2 through `version` are run, so the file carries that
  // version's tables before user_version is set. No company row is seeded when `cnpj` is empty,
  // which leaves `company` with zero rows.
  auto db = sqlite::Database::open(file, sqlite::Database::Mode::ReadWriteCreate);
  sqlite::Transaction tx(*db);
  for (const auto& s : core_schema::schemaStatements()) tx.exec(s);
  for (int step = 2; step <= version; ++step) core_schema::runUpgrade(tx, step);
  tx.exec("PRAGMA user_version=" + std::to_string(version));
  if (cnpj) seedCompany(tx, sales, *cnpj);
  tx.commit();
}

}  // namespace

TEST(PdvBackupRecovery, InspectionTellsASoundCompanyDatabaseFromEverythingElse) {
  testkit::TempDir dir;
  const std::string cnpj = store_testing::kWindowCnpj;
  makeBackup(dir / "v16.db", 16, cnpj, 4);
  makeBackup(dir / "v15.db", 15, cnpj);
  makeBackup(dir / "v14.db", 14, cnpj);
  makeBackup(dir / "v17.db", 17, cnpj);
  makeBackup(dir / "v18.db", 18, cnpj);
  makeBackup(dir / "v19.db", 19, cnpj);
  // This file is built at version 19 and only its user_version is raised to 20, so the version
  // number is the only thing that differs from a passing file.
  makeBackup(dir / "v20.db", 19, cnpj);
  sqlite::Database::open(dir / "v20.db", sqlite::Database::Mode::ReadWriteCreate)->exec("PRAGMA user_version=20");
  makeBackup(dir / "punctuated.db", 16, "11.222.333/0001-81");
  makeBackup(dir / "blank.db", 16, "");
  makeBackup(dir / "empty.db", 16, std::nullopt);
  makeBackup(dir / "corrupt.db", 16, cnpj);
  {
    auto db = sqlite::Database::open(dir / "corrupt.db", sqlite::Database::Mode::ReadWriteCreate);
    // The index is declared ascending in sqlite_master and then rewritten there as descending,
    // while its stored entries stay ascending. Because of this mismatch integrity_check no longer
    // answers "ok".
    db->exec(
        "CREATE TABLE t(a); CREATE INDEX i ON t(a); INSERT INTO t VALUES (1), (2);"
        "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql='CREATE INDEX i ON t(a DESC)' WHERE name='i'");
  }
  // 500 and 1,023 bytes fall below the 1,024-byte floor. The 4,096-byte file passes the size test,
  // but SQLite rejects it when opening.
  testkit::writeFile(dir / "small.db", std::string(500, 'x'));
  testkit::writeFile(dir / "floor.db", std::string(1023, 'x'));
  testkit::writeFile(dir / "garbage.db", std::string(4096, 'x'));
  fs::create_directories(dir / "folder.db");

  const std::string prefix = "Backup não passou na validação: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"small.db", "Arquivo de backup ausente ou incompleto."},
      {"floor.db", "Arquivo de backup ausente ou incompleto."},
      {"missing.db", "Arquivo de backup ausente ou incompleto."},
      {"folder.db", "Arquivo de backup ausente ou incompleto."},
      {"garbage.db", prefix + "Banco de dados danificado ou arquivo que não é um banco de dados."},
      {"corrupt.db", prefix + "Backup SQLite corrompido."},
      {"v14.db", prefix + "Versão de backup incompatível: 14."},
      {"v20.db", prefix + "Versão de backup incompatível: 20."},
      {"punctuated.db", prefix + "Empresa inválida no backup."},
      {"blank.db", prefix + "Empresa inválida no backup."},
      {"empty.db", prefix + "Empresa inválida no backup."},
      {"v15.db", "(ok)"},
      {"v16.db", "(ok)"},
      {"v17.db", "(ok)"},
      {"v18.db", "(ok)"},
      {"v19.db", "(ok)"},
  };
  for (const auto& [name, message] : cases) {
    const fs::path file = dir / name;
    // Each file's hash is taken before it is inspected and compared afterwards. The missing file
    // and the directory have no bytes to compare and are skipped.
    const std::string before = fs::is_regular_file(file) ? testkit::sha256Hex(testkit::readFile(file)) : "";
    EXPECT_EQ(inspectMessage(file), message) << name;
    if (!before.empty()) {
      EXPECT_EQ(testkit::sha256Hex(testkit::readFile(file)), before) << name;
    }
  }
  // The inspection result carries the CNPJ, the 4 seeded sales and the user_version read from the
  // file.
  auto sound = PdvBackupRecovery::inspect(dir / "v16.db");
  EXPECT_EQ(sound.cnpj, cnpj);
  EXPECT_EQ(sound.sales, 4);
  EXPECT_EQ(sound.schema, 16);
  EXPECT_EQ(PdvBackupRecovery::inspect(dir / "v15.db").schema, 15);
  // A relative path is read by its absolute path; nothing is left beside the files.
  {
    fs::path previous = fs::current_path();
    // Moving into the directory makes the bare name "v16.db" a relative path. The previous working
    // directory is restored afterwards, so the other tests are unaffected.
    fs::current_path(dir.path());
    EXPECT_EQ(PdvBackupRecovery::inspect("v16.db").sales, 4);
    fs::current_path(previous);
  }
  // A write through the read-only connection would leave a rollback or write-ahead file next to
  // the database, so any such name fails here.
  for (const auto& name : namesIn(dir.path())) {
    EXPECT_EQ(name.find("-journal"), std::string::npos) << name;
    EXPECT_EQ(name.find("-wal"), std::string::npos) << name;
  }
}
