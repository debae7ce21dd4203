#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/store/backup_testing.h"
#include "testkit/app_error_testing.h"
#include "app/store/local_store.h"
#include "app/store/pdv_backup_recovery.h"
#include "app/store/backup_store.h"

using namespace velmora;
using namespace velmora::backup_testing;
namespace fs = std::filesystem;

namespace {

TimePoint at(const std::string& iso) {
  TimePoint t;
  EXPECT_TRUE(parseIsoUtc(iso, t)) << iso;
  return t;
}

// The data folder lies under a name with a single quote, which the path binding of
// VACUUM INTO must carry as it is.
class LocalBackup : public BackupTest {
 protected:
  testkit::EnvGuard quotedAppData{"APPDATA", (appData.path() / "d'Ávila").string()};
};

}  // namespace

TEST_F(LocalBackup, TwoRunsOnOneUtcDayLeaveOnePrivateFileAndTheSecondOnlyVerifies) {
  testClock.set(at("2025-03-01T23:59:58.000Z"));  // 20:59 in Brasília: still the UTC day
  const fs::path first = BackupStore(store()).backupLocalData();
  EXPECT_EQ(first, backups() / "sorvane_2025-03-01.db");
  EXPECT_NE(first.string().find("d'Ávila"), std::string::npos);
  EXPECT_EQ(modeOf(backups()), 0700u);
  EXPECT_EQ(modeOf(first), 0600u);
  auto inspection = PdvBackupRecovery::inspect(first);
  EXPECT_EQ(inspection.cnpj, store_testing::kWindowCnpj);
  EXPECT_EQ(inspection.sales, 3);
  EXPECT_EQ(inspection.schema, 19);

  struct stat before {};
  ASSERT_EQ(::stat(first.c_str(), &before), 0);
  const std::string content = testkit::readFile(first);
  store().database().run("UPDATE sales SET total_cents = 999");  // the live data moves on
  EXPECT_EQ(BackupStore(store()).backupLocalData(), first);
  struct stat after {};
  ASSERT_EQ(::stat(first.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(testkit::readFile(first), content);
  EXPECT_EQ(namesIn(backups()), std::vector<std::string>{"sorvane_2025-03-01.db"});

  // The next UTC day gives a new file.
  testClock.advance(std::chrono::seconds(3));
  EXPECT_EQ(BackupStore(store()).backupLocalData(), backups() / "sorvane_2025-03-02.db");
}

TEST_F(LocalBackup, AnExistingFileOfTheDayIsVerifiedAgainAndKeptWhenItFails) {
  testClock.set(at("2025-03-01T12:00:00.000Z"));
  const fs::path target = backups() / "sorvane_2025-03-01.db";
  // Copies of the live database, changed afterwards.
  auto copyThen = [&](const std::string& change) {
    return [this, target, change] {
      store().database().run("VACUUM INTO ?", {target.string()});
      auto db = sqlite::Database::open(target, sqlite::Database::Mode::ReadWriteCreate);
      db->exec(change);
    };
  };
  auto noCompany = copyThen("PRAGMA foreign_keys=OFF; DELETE FROM company");
  auto corrupt = copyThen(
      "CREATE TABLE t(a); CREATE INDEX i ON t(a); INSERT INTO t VALUES (1), (2);"
      "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql='CREATE INDEX i ON t(a DESC)' WHERE name='i'");
  auto garbage = [&] { testkit::writeFile(target, std::string(4096, 'x')); };
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {noCompany, "Backup sem empresa valida."},
      {corrupt, "Backup SQLite nao passou na checagem de integridade."},
      {garbage, "Backup SQLite nao passou na checagem de integridade."},
  };
  for (const auto& [make, message] : cases) {
    fs::remove_all(backups());
    fs::create_directories(backups());
    make();
    const std::string content = testkit::readFile(target);
    EXPECT_EQ(testkit::failure([&] { BackupStore(store()).backupLocalData(); }), message);
    EXPECT_EQ(testkit::readFile(target), content) << message;
    EXPECT_EQ(namesIn(backups()), std::vector<std::string>{"sorvane_2025-03-01.db"}) << message;
  }
}

TEST_F(LocalBackup, RetentionKeepsTheFourteenNewestDatedNamesAndNothingElseIsTouched) {
  testClock.set(at("2025-03-01T12:00:00.000Z"));
  fs::create_directories(backups() / "pasta.db");
  for (int day = 1; day <= 15; ++day) {
    char name[32];
    std::snprintf(name, sizeof name, "sorvane_2025-02-%02d.db", day);
    testkit::writeFile(backups() / name, "antigo");
  }
  testkit::writeFile(backups() / "notes.txt", "notas");
  testkit::writeFile(backups() / "sorvane.db.rollback-v11.sqlite", "cópia de segurança");
  testkit::writeFile(backups() / "SORVANE_2024-01-01.DB", "outra grafia");
  BackupStore(store()).backupLocalData();

  std::vector<std::string> expected;
  for (int day = 3; day <= 15; ++day) {  // 2025-02-01 and 02 are the two oldest of sixteen
    char name[32];
    std::snprintf(name, sizeof name, "sorvane_2025-02-%02d.db", day);
    expected.push_back(name);
  }
  expected.insert(expected.end(), {"SORVANE_2024-01-01.DB", "notes.txt", "pasta.db", "sorvane.db.rollback-v11.sqlite",
                                   "sorvane_2025-03-01.db"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesIn(backups()), expected);
}

// A copy that fails its checks never takes the day's name, and a temporary copy left
// by a killed process is cleared by the next run.
TEST_F(LocalBackup, AFailedCopyIsRemovedSoALaterRunTheSameDayMakesAGoodOne) {
  testClock.set(at("2025-03-01T12:00:00.000Z"));
  fs::create_directories(backups());
  testkit::writeFile(backups() / "sorvane_2025-02-28.db.tmp", "interrompido");
  testkit::writeFile(backups() / "sorvane_2025-03-01.db.tmp", "interrompido");
  testkit::writeFile(backups() / "leia.db.tmp", "de outra pessoa");
  store().database().exec("PRAGMA foreign_keys=OFF; DELETE FROM company; PRAGMA foreign_keys=ON");

  EXPECT_EQ(testkit::failure([&] { BackupStore(store()).backupLocalData(); }), "Backup sem empresa valida.");
  EXPECT_EQ(namesIn(backups()), std::vector<std::string>{"leia.db.tmp"});

  store().database().run("INSERT INTO company VALUES (1, 'Loja', ?, 'SP')", {store_testing::kWindowCnpj});
  const fs::path made = BackupStore(store()).backupLocalData();
  EXPECT_EQ(made, backups() / "sorvane_2025-03-01.db");
  EXPECT_EQ(PdvBackupRecovery::inspect(made).sales, 3);
  EXPECT_EQ(namesIn(backups()), (std::vector<std::string>{"leia.db.tmp", "sorvane_2025-03-01.db"}));
}

// Runs started together (the workspace's timer and an export) take turns on the
// temporary copy: each returns the day's file.
TEST_F(LocalBackup, RunsStartedTogetherTakeTurns) {
  addFiller(store().database(), 4);
  std::vector<std::string> outcomes(4);
  std::vector<fs::path> paths(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < outcomes.size(); ++i)
    threads.emplace_back(
        [&, i] { outcomes[i] = testkit::failure([&] { paths[i] = BackupStore(store()).backupLocalData(); }); });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i], "(ok)");
    EXPECT_EQ(paths[i], paths[0]);
  }
  EXPECT_EQ(namesIn(backups()).size(), 1u);
}

// The till keeps selling while the backup copies: sale-sized transactions commit on the
// store's handle while the copy's file is still growing, the copy is the sound snapshot
// of one moment, and once it returns no reader of it holds back a checkpoint.
TEST_F(LocalBackup, SalesCommitWhileTheCopyIsMade) {
  auto& db = store().database();
  db.run("INSERT INTO products(id, sku, name, price_cents, stock) VALUES ('p1', 'sku1', 'Produto', 199, 1e9)");
  addFiller(db, 64);
  db.checkpoint();
  const fs::path temporary = backups() / "sorvane_2025-03-01.db.tmp";

  std::atomic<bool> done{false};
  fs::path made;
  std::string outcome;
  std::thread backup([&] {
    outcome = testkit::failure([&] { made = BackupStore(store()).backupLocalData(); });
    done = true;
  });
  // Sizes of the copy's file seen right after each commit; 0 when it was not there.
  std::vector<uintmax_t> sizeAfterCommit;
  int number = 100;
  while (!done) {
    sqlite::Transaction tx(db);
    const std::string sale = "venda-" + std::to_string(++number);
    tx.run(
        "INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
        "VALUES (?, ?, 'op1', 'c1', 3980, 'concluida', 'pendente', 't')",
        {sale, number});
    for (int i = 0; i < 20; ++i)
      tx.run(
          "INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents) "
          "VALUES (?, ?, 'p1', 1, 199, 199)",
          {sale + "-" + std::to_string(i), sale});
    tx.run("INSERT INTO payments(id, sale_id, method, amount_cents) VALUES (?, ?, 'dinheiro', 3980)",
           {sale + "-p", sale});
    tx.commit();
    std::error_code ec;
    const uintmax_t size = fs::file_size(temporary, ec);
    sizeAfterCommit.push_back(ec ? 0 : size);
  }
  backup.join();
  ASSERT_EQ(outcome, "(ok)");

  const uintmax_t finalSize = fs::file_size(made);
  const auto duringCopy = std::count_if(sizeAfterCommit.begin(), sizeAfterCommit.end(),
                                        [&](uintmax_t size) { return size > 0 && size < finalSize; });
  EXPECT_GE(duringCopy, 1) << sizeAfterCommit.size() << " commits, copy of " << finalSize << " bytes";

  // A snapshot: three seeded sales and a whole number of the sales that followed.
  const auto copied = PdvBackupRecovery::inspect(made);
  EXPECT_GE(copied.sales, 3);
  EXPECT_LE(copied.sales, 3 + static_cast<int64_t>(sizeAfterCommit.size()));
  auto reader = sqlite::Database::open(made, sqlite::Database::Mode::ReadOnly);
  EXPECT_EQ(reader->queryValue("SELECT COUNT(*) FROM sale_items"), (copied.sales - 3) * 20);
  EXPECT_EQ(reader->queryValue("SELECT COUNT(*) FROM payments"), copied.sales - 3);
  EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM sales"), 3 + static_cast<int64_t>(sizeAfterCommit.size()));

  // The copy's connection is gone: a checkpoint folds in the whole log.
  const auto checkpoint = db.queryOne("PRAGMA wal_checkpoint(PASSIVE)");
  ASSERT_TRUE(checkpoint);
  EXPECT_EQ((*checkpoint)["busy"], 0);
  EXPECT_EQ((*checkpoint)["log"], (*checkpoint)["checkpointed"]);
}

// A company window of 40 sales and 16 MB of filler in a data folder of its own, which
// pdvctl children reach through APPDATA: a copy takes long enough to be caught running.
class LocalBackupCrash : public ::testing::Test {
 protected:
  LocalBackupCrash() {
    PdvCompanyProfile::initialize({std::string("--empresa=") + store_testing::kWindowCnpj});
    LocalStore seeding(clock);
    auto& db = seeding.database();
    seedCompany(db, 40);
    addFiller(db, 16);
    backups = seeding.dataFolder() / "backups";
  }
  ~LocalBackupCrash() override { PdvCompanyProfile::initialize({}); }

  // A temporary copy is in the folder: a run is copying, or a killed one left it.
  bool temporaryLeft() const {
    for (const auto& name : namesIn(backups))
      if (name.find(".db.tmp") != std::string::npos) return true;
    return false;
  }

  testkit::TempDir appData;
  testkit::EnvGuard appDataEnv{"APPDATA", appData.path().string()};
  SystemClock clock;
  fs::path backups;
};

TEST(LocalBackupInMemory, IsRefusedAndWritesNothingIntoTheCurrentFolder) {
  testkit::TempDir here;
  const fs::path previous = fs::current_path();
  fs::current_path(here.path());
  auto store = LocalStore::inMemory(Clock::system());
  AppError::Kind kind = AppError::Kind::Input;
  const std::string message = testkit::failure([&] { BackupStore(*store).backupLocalData(); }, &kind);
  fs::current_path(previous);
  EXPECT_EQ(message, "Banco em memória não tem cópia de segurança.");
  EXPECT_EQ(kind, AppError::Kind::State);
  EXPECT_TRUE(fs::is_empty(here.path()));
}

// pdvctl making the day's backup is killed at points spread over its run. The live
// database stays whole, no dated file is ever broken, and the next run the same day
// makes a good backup.
TEST_F(LocalBackupCrash, AKilledBackupNeverLeavesABrokenDatedFile) {
  auto datedFiles = [&] {
    std::vector<fs::path> found;
    for (const auto& name : namesIn(backups))
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".db") == 0) found.push_back(backups / name);
    return found;
  };

  // One whole run sets the span over which the kills are spread.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(pdvctl(appData.path(), {"backup"})["ok"], true);
  const auto whole = std::chrono::steady_clock::now() - start;
  for (const auto& f : datedFiles()) fs::remove(f);

  const int runs = 10;
  int killedDuringCopy = 0;
  for (int i = 0; i < runs; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    Child child(appData.path(), {"backup"});
    ASSERT_TRUE(child.started());
    if (i == 0) {
      // The moment the temporary copy appears.
      waitFor([&] { return temporaryLeft(); });
    } else {
      std::this_thread::sleep_for(whole * i / runs);
    }
    child.kill();
    if (temporaryLeft()) ++killedDuringCopy;
    for (const auto& f : datedFiles()) EXPECT_NO_THROW(PdvBackupRecovery::inspect(f)) << f;

    auto next = pdvctl(appData.path(), {"backup"});
    ASSERT_EQ(next["ok"], true) << next;
    EXPECT_EQ(PdvBackupRecovery::inspect(next["path"].get<std::string>()).sales, 40);
    EXPECT_FALSE(temporaryLeft());
    for (const auto& f : datedFiles()) fs::remove(f);
  }
  EXPECT_GE(killedDuringCopy, 1);

  LocalStore reopened(clock);
  auto& db = reopened.database();
  EXPECT_EQ(db.queryValue("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM sales"), 40);
}

// The app's timer and pdvctl may start the day's backup at once: a run in another
// process waits for the one in progress instead of taking its temporary copy for a
// killed run's leftover, and both return the one sound file of the day.
TEST_F(LocalBackupCrash, RunsInTwoProcessesTakeTurns) {
  Child first(appData.path(), {"backup"});
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(waitFor([&] { return temporaryLeft(); })) << "the first run never began its copy";
  const Json second = pdvctl(appData.path(), {"backup"});
  EXPECT_EQ(first.wait(), 0);
  ASSERT_EQ(second["ok"], true) << second;
  const auto names = namesIn(backups);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(backups / names[0], fs::path(second["path"].get<std::string>()));
  EXPECT_EQ(PdvBackupRecovery::inspect(backups / names[0]).sales, 40);
}
