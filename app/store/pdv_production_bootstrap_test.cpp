/*
 * Exercises the start-up check and the one-time legacy move through the store's first open. Tests
 * plant legacy databases in the known places, or leftovers in the target folder, then open the
 * store and check what was copied, recorded or refused. tree() hashes every file under the
 * application data folder, so refusal cases can show nothing was written, and openFailure()
 * reports a refused open's message. The last tests call _verify directly on damaged, orphaned and
 * locked files.
 */
#include "app/store/pdv_production_bootstrap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>

#include "app/common/app_error.h"
#include "app/store/store_testing.h"

using namespace velmora;
using namespace velmora::store_testing;
namespace fs = std::filesystem;

namespace {

class MainWindowBootstrap : public StoreTest {
 protected:
  MainWindowBootstrap() : StoreTest({}) {}

  // The second legacy candidate; olderBuildFolder is the third.
  fs::path legacyFolder() const { return appData.path() / "Velmora" / "Sorvane"; }
  fs::path olderBuildFolder() const {
    return appData.path() / "com.example" / "velmora_sorvane" / "Velmora" / "Sorvane";
  }

  // A legacy database at version 11 with a company row (or none).
  static void makeLegacy(const fs::path& file, bool withCompany, int version = 11) {
    // The company row is what makes a candidate a source; without it, the file only blocks the
    // move.
    auto db = makeDatabaseAt(file, version);
    if (withCompany) db->exec("INSERT INTO company VALUES (1, 'Loja Antiga', '11222333000181', 'SP')");
  }

  // Every path under the application data folder with its content's hash.
  std::map<std::string, std::string> tree() const {
    // Directories map to "dir" and files to a hash of their content, so any file created, removed
    // or rewritten changes the map.
    std::map<std::string, std::string> files;
    for (auto& e : fs::recursive_directory_iterator(appData.path()))
      files[e.path().string()] = e.is_regular_file() ? testkit::sha256Hex(testkit::readFile(e.path())) : "dir";
    return files;
  }

  std::string openFailure() {
    try {
      store().database();
    } catch (const AppError& e) {
      return e.message();
    }
    return "(opened)";
  }
};

}  // namespace

TEST_F(MainWindowBootstrap, NewComputerStartsAnEmptyDatabase) {
  auto result =
      PdvProductionBootstrap::prepare(PdvProductionBootstrap::legacyCandidates(appData.path()), folder(), clock);
  // No candidate exists, so nothing is copied: the folder is made and no record is written.
  EXPECT_FALSE(result.created);
  EXPECT_EQ(result.location, dbFile());
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_EQ(store().database().file(), dbFile());
  EXPECT_FALSE(store().installed());
  EXPECT_FALSE(fs::exists(folder() / "migration_source.json"));
}

TEST_F(MainWindowBootstrap, OneLegacyDatabaseIsCopiedWithRollbackAndRecord) {
  // The legacy till died in WAL mode: committed rows are still only in its -wal.
  testkit::TempDir crashed;
  // writer stays open with automatic checkpoints off, so the inserted rows stay in sorvane.db-wal,
  // which is copied beside the main file; the snapshot must read them through it.
  auto writer = makeDatabaseAt(crashed / "sorvane.db", 11);
  writer->exec("PRAGMA journal_mode=WAL");
  writer->exec("PRAGMA wal_autocheckpoint=0");
  writer->exec("INSERT INTO company VALUES (1, 'Loja Antiga', '11222333000181', 'SP')");
  writer->exec("INSERT INTO settings VALUES ('only_in_wal', 'sim')");
  fs::create_directories(legacyFolder());
  fs::copy_file(crashed / "sorvane.db", legacyFolder() / "sorvane.db");
  fs::copy_file(crashed / "sorvane.db-wal", legacyFolder() / "sorvane.db-wal");
  const std::string legacyHash = testkit::sha256Hex(testkit::readFile(legacyFolder() / "sorvane.db"));

  // The store's clock dates the record of the move.
  ManualClock movedAt(TimePoint(std::chrono::microseconds(1740837909123456)));
  // Opening this store runs the move, and movedAt gives the record its timestamp.
  LocalStore moving(movedAt);
  auto& db = moving.database();
  EXPECT_EQ(db.queryValue("SELECT name FROM company"), "Loja Antiga");
  EXPECT_EQ(db.queryValue("SELECT value FROM settings WHERE key='only_in_wal'"), "sim");
  EXPECT_EQ(db.queryValue("PRAGMA user_version"), 19);
  EXPECT_EQ(testkit::sha256Hex(testkit::readFile(legacyFolder() / "sorvane.db")), legacyHash);
  std::set<std::string> targetFiles;
  for (auto& e : fs::directory_iterator(folder())) targetFiles.insert(e.path().filename().string());
  // The -wal and -shm belong to the open store; sorvane.db.preparando is gone because it was
  // renamed into place.
  EXPECT_EQ(targetFiles, (std::set<std::string>{"sorvane.db", "sorvane.db-wal", "sorvane.db-shm",
                                                "sorvane.db.rollback-v11.sqlite", "migration_source.json"}));

  const fs::path rollback = folder() / "sorvane.db.rollback-v11.sqlite";
  ASSERT_TRUE(fs::exists(rollback));
  EXPECT_EQ(userVersion(rollback), 11);
  auto manifest = Json::parse(testkit::readFile(folder() / "migration_source.json"));
  std::vector<std::string> keys;
  for (auto& [k, v] : manifest.items()) keys.push_back(k);
  // The record keeps its keys in the order prepare wrote them.
  EXPECT_EQ(keys, (std::vector<std::string>{"source_path", "snapshot_created_utc", "source_untouched",
                                            "old_version_rollback"}));
  EXPECT_EQ(manifest["source_path"], (legacyFolder() / "sorvane.db").string());
  EXPECT_EQ(manifest["snapshot_created_utc"], "2025-03-01T14:05:09.123456Z");
  EXPECT_EQ(manifest["source_untouched"], true);
  EXPECT_EQ(manifest["old_version_rollback"], rollback.string());

  // Later starts only verify the target, and now require its company row.
  db.exec("DELETE FROM company");
  // The record now exists, so the check requires a company row and the emptied table is refused at
  // the next open.
  EXPECT_EQ(openFailure(), "Banco de origem sem empresa cadastrada.");
}

TEST_F(MainWindowBootstrap, RefusalsWriteNothing) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"two candidates with a company",
       [&] {
         // Both hold a company, so there are two sources and the move is refused before anything
         // is copied.
         makeLegacy(legacyFolder() / "sorvane.db", true);
         makeLegacy(olderBuildFolder() / "sorvane.db", true);
       },
       "Mais de um banco do PDV oficial localizado. Escolha manualmente a instalação de origem antes "
       "de continuar."},
      {"candidate without a company", [&] { makeLegacy(legacyFolder() / "sorvane.db", false); },
       "Banco oficial encontrado, mas sem cadastro íntegro. Migração automática bloqueada para evitar "
       "perda de dados."},
      {"leftover -wal without the database",
       [&] {
         makeLegacy(legacyFolder() / "sorvane.db", true);
         // A -wal with no database beside it is refused before any candidate is looked at.
         testkit::writeFile(folder() / "sorvane.db-wal", "");
       },
       "Perfil de produção em uso/incompleto; recuperação manual obrigatória."},
      {"rollback copy without the database",
       [&] {
         makeLegacy(legacyFolder() / "sorvane.db", true);
         // The source is valid, but a rollback copy present without a database stops the move.
         testkit::writeFile(folder() / "sorvane.db.rollback-v11.sqlite", "x");
       },
       "Backup de migração já existente sem banco ativo; revisão obrigatória."},
      {"interrupted snapshot",
       [&] {
         makeLegacy(legacyFolder() / "sorvane.db", true);
         testkit::writeFile(folder() / "sorvane.db.preparando", "x");
       },
       "Migração anterior interrompida; verificar backup antes de continuar."},
      {"legacy at version 20",
       [&] {
         makeLegacy(legacyFolder() / "sorvane.db", true, 19);
         // Made at 19, then raised to 20, past the newest version the check accepts.
         sqlite::Database::open(legacyFolder() / "sorvane.db", sqlite::Database::Mode::ReadWriteCreate)
             ->exec("PRAGMA user_version=20");
       },
       "Versão SQLite incompatível: 20"},
      // An empty target, or one at version 0 without any schema object, was never set
      // up and counts as absent; one at version 0 that holds anything is refused.
      {"target at version 0 holding a table",
       [&] { sqlite::Database::open(dbFile(), sqlite::Database::Mode::ReadWriteCreate)->exec("CREATE TABLE t(a)"); },
       "Versão SQLite incompatível: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(appData.path() / "Velmora");
    fs::remove_all(appData.path() / "com.example");
    fs::create_directories(folder());
    reopen();
    c.arrange();
    // Taken after arranging, so the comparison covers only what the refused open wrote.
    auto before = tree();
    EXPECT_EQ(openFailure(), c.message);
    EXPECT_EQ(tree(), before);
  }
}

TEST_F(MainWindowBootstrap, TargetWithoutRecordNeedsNoCompanyYet) {
  // A target without migration_source.json is checked without requiring a company, so this one
  // passes and the legacy file is never consulted.
  makeDatabaseAt(dbFile(), 16);
  makeLegacy(legacyFolder() / "sorvane.db", true);  // ignored: the target exists
  EXPECT_FALSE(store().installed());
  EXPECT_FALSE(fs::exists(folder() / "migration_source.json"));
}

TEST_F(MainWindowBootstrap, VerificationRefusesBrokenDatabases) {
  testkit::TempDir dir;
  auto garbage = dir / "garbage.db";
  // 4096 bytes that are not a database.
  testkit::writeFile(garbage, std::string(4096, 'x'));
  // A real database whose table's pages were overwritten on the disk.
  auto damaged = dir / "damaged.db";
  {
    auto db = makeDatabaseAt(damaged, 16);
    db->exec("CREATE TABLE filler(n INTEGER PRIMARY KEY, t TEXT)");
    // 3000 rows of 100-character text make the file well over 40 pages, so the overwritten span
    // falls inside the table's pages.
    db->exec(
        "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 3000) "
        "INSERT INTO filler SELECT n, printf('%0100d', n) FROM k");
  }
  {
    std::string bytes = testkit::readFile(damaged);
    const size_t page = 4096;
    ASSERT_GT(bytes.size(), 40 * page);
    for (size_t i = bytes.size() - 20 * page; i < bytes.size() - 10 * page; ++i) bytes[i] = static_cast<char>(i * 7);
    testkit::writeFile(damaged, bytes);
  }
  auto orphan = dir / "orphan.db";
  {
    auto db = makeDatabaseAt(orphan, 16);
    // A payment whose sale does not exist fails only the foreign key check.
    db->exec("INSERT INTO payments VALUES ('p1', 'sem-venda', 'pix', 100)");
  }
  auto message = [](const fs::path& f) {
    try {
      PdvProductionBootstrap::_verify(f, false);
    } catch (const AppError& e) {
      return e.message();
    }
    return std::string("(ok)");
  };
  EXPECT_EQ(message(garbage), "Integridade SQLite inválida.");
  EXPECT_EQ(message(damaged), "Integridade SQLite inválida.");
  EXPECT_EQ(message(orphan), "Chaves estrangeiras inválidas.");
  EXPECT_FALSE(PdvProductionBootstrap::_hasCompany(garbage));
  // A missing file fails the read-only open, which _hasCompany turns into false.
  EXPECT_FALSE(PdvProductionBootstrap::_hasCompany(dir / "missing.db"));
}

// Another program (pdvctl, a backup, a window closing its log) holding the database's
// lock is waited for as the store's own connection waits; one that still holds it after
// that is told as such, never as damage, and leaves nothing that refuses a later start.
TEST_F(MainWindowBootstrap, ADatabaseHeldByAnotherProgramIsWaitedForNeverCalledDamaged) {
  using namespace std::chrono_literals;
  store().database();
  // The database gets a company, so the later start verifies an installed database.
  OperatorStore(store()).firstSetup("Ana", "11222333000181", "Loja", "ana", "secret1", "SP");
  reopen();
  const fs::path file = dbFile();
  auto message = [&](std::chrono::milliseconds wait) {
    try {
      PdvProductionBootstrap::_verify(file, false, wait);
    } catch (const AppError& e) {
      return e.message();
    }
    return std::string("(ok)");
  };

  {
    // Held for less than the wait: the main window's start waits and opens.
    ForeignLock lock(file, 1500ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(store().installed());
    // Over 500 ms elapsed shows the open waited on the lock rather than finding the file free.
    EXPECT_GT(std::chrono::steady_clock::now() - start, 500ms) << "the start did not meet the lock";
    EXPECT_EQ(lock.finish().exitCode, 0);
  }
  reopen();
  {
    // Held for longer than the wait.
    ForeignLock lock(file, 60000ms);
    // 300 ms is shorter than the lock, so _verify reports the in-use text rather than damage.
    EXPECT_EQ(message(300ms), "Banco de dados em uso por outro programa. Aguarde e tente novamente.");
  }
  // Once the other program is gone the same file passes and the store opens.
  EXPECT_EQ(message(sqlite::Database::kBusyWait), "(ok)");
  // The refused check left nothing that blocks the normal open.
  EXPECT_TRUE(store().installed());
  EXPECT_EQ(store().company()["name"], "Loja");
}
