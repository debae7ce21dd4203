/*
 * Tests both VFSes by replacing the default VFS's positioned write system call, which our wrapped
 * files reach through the default file. WriteCalls counts those calls and can make them fail with
 * ENOSPC, then restores the original on destruction. The tests check the number of write calls per
 * commit and that each commit is visible to a separate plain connection at every synchronous
 * level. They also check that a failed write fails the commit and keeps the earlier rows, and that
 * a VACUUM INTO from a CopySource connection raises the paced sync count and yields a whole copy.
 */
#include "app/store/sqlite_vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <string>
#include <sys/types.h>

#include "app/store/sqlite_db.h"
#include "testkit/testkit.h"

using namespace velmora;

namespace {

// Counts (and can fail) the write calls the default VFS makes to the operating system.
struct WriteCalls {
  // Static because the replacement function is a plain function pointer with no room for state.
  static inline int count = 0;
  static inline bool failing = false;
  static inline sqlite3_syscall_ptr original = nullptr;
  static inline const char* name = nullptr;

  // Same signature as pwrite, so it can stand in for the original call.
  static ssize_t counted(int fd, const void* data, size_t size, off_t offset) {
    ++count;
    if (failing) {
      errno = ENOSPC;
      return -1;
    }
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(original)(fd, data, size, offset);
  }

  WriteCalls() {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    // The first of the two names the default VFS exposes is replaced; if neither exists, name
    // stays null and the tests assert on that.
    for (const char* call : {"pwrite64", "pwrite"}) {
      sqlite3_syscall_ptr current = vfs->xGetSystemCall(vfs, call);
      if (!current) continue;
      name = call;
      original = current;
      vfs->xSetSystemCall(vfs, call, reinterpret_cast<sqlite3_syscall_ptr>(&counted));
      break;
    }
    // Reset after the swap, so only writes made while this object lives are counted.
    count = 0;
    failing = false;
  }
  ~WriteCalls() {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    // Restores only when a call was actually replaced.
    if (name) vfs->xSetSystemCall(vfs, name, original);
  }
};

std::unique_ptr<sqlite::Database> openLog(const std::filesystem::path& file) {
  auto db = sqlite::Database::open(file, sqlite::Database::Mode::ReadWriteCreate);
  // With autocheckpoint off, a commit writes to the log alone and is not followed by a
  // checkpoint's writes.
  db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA wal_autocheckpoint=0");
  db->exec("CREATE TABLE IF NOT EXISTS t (k TEXT PRIMARY KEY, pad TEXT)");
  return db;
}

void insertRows(sqlite::Executor& db, int from, int count) {
  for (int i = from; i < from + count; ++i)
    db.run("INSERT INTO t VALUES (?, zeroblob(600))", {"k" + std::to_string(i)});
}

// Opens a separate read-only connection through the default VFS and returns -1 if the count query
// fails.
int64_t plainCount(const std::filesystem::path& file) {
  sqlite3* plain = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &plain, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(plain, "SELECT count(*) FROM t", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    n = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(plain);
  return n;
}

}  // namespace

TEST(SqliteVfs, ACommitReachesTheLogInAFewWriteCalls) {
  testkit::TempDir dir;
  auto db = openLog(dir / "t.db");
  insertRows(*db, 0, 1);
  // Created after the first insert, so creating the table and the log is not counted.
  WriteCalls calls;
  ASSERT_NE(calls.name, nullptr) << "the default VFS has no replaceable write call";
  {
    sqlite::Transaction tx(*db);
    insertRows(tx, 1, 300);  // about 50 pages of rows and keys
    tx.commit();
  }
  // Two calls per frame without gathering; a run of 64 KiB holds 15 frames.
  EXPECT_LE(calls.count, 8);
  EXPECT_EQ(db->queryValue("SELECT count(*) FROM t"), 301);
}

TEST(SqliteVfs, EveryCommitIsInTheFileForOtherConnections) {
  testkit::TempDir dir;
  auto db = openLog(dir / "t.db");
  // Without a sync at commit nothing but the commit frame hands the run over.
  for (const char* level : {"FULL", "NORMAL", "OFF"}) {
    SCOPED_TRACE(level);
    db->exec(std::string("PRAGMA synchronous=") + level);
    // Read through a separate connection, so it counts only what is already in the file.
    const int64_t before = plainCount(dir / "t.db");
    {
      sqlite::Transaction tx(*db);
      insertRows(tx, static_cast<int>(before), 40);
      tx.commit();
    }
    EXPECT_EQ(plainCount(dir / "t.db"), before + 40);
  }
  // A transaction larger than the page cache spills frames to the log and reads them
  // back before it commits.
  db->exec("PRAGMA cache_size=10");
  {
    sqlite::Transaction tx(*db);
    insertRows(tx, 1000, 2000);
    // 1 initial row plus 3 × 40 from the loop gives 121 rows; adding 2000 more gives 2120.
    EXPECT_EQ(tx.queryValue("SELECT count(*) FROM t"), 2120);
    tx.commit();
  }
  EXPECT_EQ(plainCount(dir / "t.db"), 2120);
  EXPECT_EQ(db->queryValue("PRAGMA integrity_check"), "ok");
}

TEST(SqliteVfs, AFailedHandOverFailsTheCommitAndKeepsTheLastOne) {
  testkit::TempDir dir;
  auto db = openLog(dir / "t.db");
  insertRows(*db, 0, 10);
  {
    WriteCalls calls;
    ASSERT_NE(calls.name, nullptr);
    // Every write now fails with ENOSPC, including the hand-over at commit.
    calls.failing = true;
    sqlite::Transaction tx(*db);
    insertRows(tx, 10, 200);
    EXPECT_THROW(tx.commit(), sqlite::Error);
  }
  // Closing the connection first, so the count comes only from the files on disk.
  db.reset();
  // Only the 10 rows committed before the failure remain.
  EXPECT_EQ(plainCount(dir / "t.db"), 10);
  db = openLog(dir / "t.db");
  // A new connection can commit again after the failed one.
  insertRows(*db, 10, 5);
  EXPECT_EQ(db->queryValue("SELECT count(*) FROM t"), 15);
  EXPECT_EQ(db->queryValue("PRAGMA integrity_check"), "ok");
}

TEST(SqliteVfs, APacedCopyIsWholeAndSyncsAsItGoes) {
  testkit::TempDir dir;
  auto db = openLog(dir / "t.db");
  {
    sqlite::Transaction tx(*db);
    insertRows(tx, 0, 20000);  // about 14 MiB
    tx.commit();
  }
  const int64_t before = sqlite::pacedCopySyncs();
  {
    auto source = sqlite::Database::open(dir / "t.db", sqlite::Database::Mode::CopySource);
    source->run("VACUUM INTO ?", {(dir / "copy.db").string()});
  }
  // About 14 MiB written in steps of 4 MiB means at least 3 paced syncs.
  EXPECT_GE(sqlite::pacedCopySyncs() - before, 3);
  EXPECT_EQ(plainCount(dir / "copy.db"), 20000);
  auto copy = sqlite::Database::open(dir / "copy.db", sqlite::Database::Mode::ReadOnly);
  EXPECT_EQ(copy->queryValue("PRAGMA integrity_check"), "ok");
  // The source connection itself writes nothing.
  EXPECT_THROW(sqlite::Database::open(dir / "t.db", sqlite::Database::Mode::CopySource)
                   ->run("INSERT INTO t VALUES ('x', 1)"),
               sqlite::Error);
}
