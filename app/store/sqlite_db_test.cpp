#include "app/store/sqlite_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "testkit/testkit.h"

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// Whether thread `tid` of this process is asleep (waiting on a lock, for instance).
bool sleeping(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && stat.compare(close, 3, ") S") == 0;
}

}  // namespace

TEST(SqliteDb, TransactionRollsBackUnlessCommitted) {
  testkit::TempDir dir;
  auto db = sqlite::Database::open(dir / "t.db", sqlite::Database::Mode::ReadWriteCreate);
  db->exec("CREATE TABLE t (k TEXT PRIMARY KEY, v)");
  {
    sqlite::Transaction tx(*db);
    tx.run("INSERT INTO t VALUES (?, ?)", {"a", 1});
  }
  try {
    sqlite::Transaction tx(*db);
    tx.run("INSERT INTO t VALUES (?, ?)", {"b", 2});
    tx.run("INSERT INTO t VALUES (?, ?)", {"b", 3});  // fails: the first insert goes too
    tx.commit();
    FAIL();
  } catch (const sqlite::Error& e) {
    EXPECT_NE(std::string(e.what()).find("UNIQUE"), std::string::npos);
  }
  {
    sqlite::Transaction tx(*db);
    tx.run("INSERT INTO t VALUES (?, ?)", {"c", Json::binary({1, 2, 0})});
    tx.commit();
  }
  auto rows = db->query("SELECT k, v FROM t");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["k"], "c");
  EXPECT_EQ(rows[0]["v"], Json::binary({1, 2, 0}));
  EXPECT_EQ(db->queryValue("SELECT v FROM t WHERE k=?", {"nada"}), nullptr);
  EXPECT_THROW(db->query("SELECT * FROM missing"), sqlite::Error);
}

TEST(SqliteDb, OneTransactionAtATimeOnTheHandle) {
  testkit::TempDir dir;
  auto db = sqlite::Database::open(dir / "t.db", sqlite::Database::Mode::ReadWriteCreate);
  db->exec("CREATE TABLE t (n INTEGER)");
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
  auto writer = [&] {
    for (int i = 0; i < 20; ++i) {
      sqlite::Transaction tx(*db);
      if (inside.exchange(true)) ++overlaps;
      tx.run("INSERT INTO t VALUES (?)", {i});
      std::this_thread::sleep_for(1ms);
      inside = false;
      tx.commit();
    }
  };
  std::thread a(writer), b(writer);
  a.join();
  b.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(db->queryValue("SELECT count(*) FROM t"), 40);

  // A plain statement issued while a transaction runs waits for its end; had it run
  // inside that transaction, the rollback would have taken it away. The transaction
  // ends once the statement's thread is blocked (or, wrongly, done).
  std::atomic<bool> begun{false}, issuing{false}, issued{false};
  const pid_t issuer = ::gettid();
  std::thread rolledBack([&] {
    sqlite::Transaction tx(*db);
    begun = true;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!(issuing && sleeping(issuer)) && !issued && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
  });
  while (!begun) std::this_thread::yield();
  issuing = true;
  db->run("INSERT INTO t VALUES (-1)");
  issued = true;
  rolledBack.join();
  EXPECT_EQ(db->queryValue("SELECT count(*) FROM t WHERE n=-1"), 1);
}

TEST(SqliteDb, AReadWithinABudgetStopsWhenItRunsOut) {
  testkit::TempDir dir;
  auto db = sqlite::Database::open(dir / "t.db", sqlite::Database::Mode::ReadWriteCreate);
  const std::string count =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) SELECT max(i) AS top FROM n";
  const auto quick = db->queryWithin(5s, count, {1000});
  ASSERT_TRUE(quick);
  EXPECT_EQ((*quick)[0]["top"], 1000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(db->queryWithin(20ms, count, {int64_t{1} << 40}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The same statement runs to its end afterwards: the budget is gone with its read.
  EXPECT_EQ(db->queryValue(count, {200000}), 200000);
  // A failure of the read itself is no spent budget.
  EXPECT_THROW(db->queryWithin(5s, "SELECT * FROM nada"), sqlite::Error);
}

// A long read gives the connection up to a thread waiting for it, after the row it had
// given, and goes on from that row's key: the rows are those of one read made when it
// began (ties of the ordering column across every give-way, rows written meanwhile ahead of
// the read's place left out), and the waiting write ran in between, in its turn.
TEST(SqliteDb, ALongReadGivesWayToAWaitingWriteAndGoesOnAfterItsLastRow) {
  testkit::TempDir dir;
  auto db = sqlite::Database::open(dir / "t.db", sqlite::Database::Mode::ReadWriteCreate);
  db->setGiveWayAfter(0us);
  db->exec("CREATE TABLE t (day TEXT NOT NULL, v INTEGER)");
  // Ten days of four rows each: every give-way below falls inside or at the edge of a tie.
  for (int i = 0; i < 40; ++i)
    db->run("INSERT INTO t (day, v) VALUES (?, ?)", {"2026-01-" + std::to_string(10 + i / 4), i});
  const std::string newestFirst =
      "SELECT v, day, rowid AS k FROM t WHERE (day, rowid) < (?, ?) ORDER BY day DESC, rowid DESC";
  const std::vector<Json> oneRead = db->query(newestFirst, {"9999", INT64_MAX});
  ASSERT_EQ(oneRead.size(), 40u);

  struct Case {
    const char* name;
    std::vector<int> waitsAt;  // rows (0-based) after which a write waits for the connection
  };
  for (const Case& c : std::vector<Case>{{"no write", {}},
                                         {"first and last rows", {0, 39}},
                                         {"every row", [] {
                                            std::vector<int> all;
                                            for (int i = 0; i < 40; ++i) all.push_back(i);
                                            return all;
                                          }()}}) {
    SCOPED_TRACE(c.name);
    db->exec("DELETE FROM t WHERE day > '2026-01-99'");  // the rows an earlier case wrote
    const int64_t gaveWayBefore = db->givenWay();
    std::vector<std::string> events;  // written only while holding the connection
    std::vector<Json> rows;
    std::vector<std::thread> writers;
    const bool whole = db->readGivingWay({newestFirst, {}, {"9999", INT64_MAX}, 2}, [&](const sqlite::Statement& st) {
      const int n = static_cast<int>(rows.size());
      rows.push_back(st.row());
      events.push_back("row " + std::to_string(n));
      if (std::find(c.waitsAt.begin(), c.waitsAt.end(), n) != c.waitsAt.end()) {
        // A new row ahead of the read's place (the newest day), written in a transaction of
        // another thread that waits for the connection before this row's read goes on.
        writers.emplace_back([&, n] {
          sqlite::Transaction tx(*db);
          tx.run("INSERT INTO t (day, v) VALUES ('2026-01-99z', ?)", {1000 + n});
          events.push_back("write after " + std::to_string(n));
          tx.commit();
        });
        while (db->waitingForConnection() == 0) std::this_thread::yield();
      }
      return true;
    });
    for (std::thread& writer : writers) writer.join();
    EXPECT_TRUE(whole);
    ASSERT_EQ(rows.size(), oneRead.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]["v"], oneRead[i]["v"]) << i;
    // Each write ran right after the row it waited behind, before the next one was read.
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
      expected.push_back("row " + std::to_string(i));
      if (std::find(c.waitsAt.begin(), c.waitsAt.end(), i) != c.waitsAt.end() && i < 39)
        expected.push_back("write after " + std::to_string(i));
    }
    if (!c.waitsAt.empty() && c.waitsAt.back() == 39) expected.push_back("write after 39");
    EXPECT_EQ(events, expected);
    EXPECT_EQ(db->givenWay() - gaveWayBefore, static_cast<int64_t>(c.waitsAt.size()));
    EXPECT_EQ(db->queryValue("SELECT count(*) FROM t WHERE day > '2026-01-99'"),
              static_cast<int64_t>(c.waitsAt.size()));
  }

  // Inside a transaction of its own thread the read cannot give the connection up: it reads
  // on, and the waiting write comes after the transaction.
  std::vector<std::string> events;
  std::thread writer;
  {
    sqlite::Transaction tx(*db);
    db->readGivingWay({newestFirst, {}, {"9999", INT64_MAX}, 2}, [&](const sqlite::Statement&) {
      if (!writer.joinable()) {
        writer = std::thread([&] {
          sqlite::Transaction other(*db);
          events.push_back("write");
          other.commit();
        });
        while (db->waitingForConnection() == 0) std::this_thread::yield();
      }
      events.push_back("row");
      return true;
    });
    events.push_back("end");
    tx.commit();
  }
  writer.join();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "write");
  // A key that does not match the read's key columns is refused.
  EXPECT_THROW(db->readGivingWay({newestFirst, {}, {"9999"}, 2}, [](const sqlite::Statement&) { return true; }),
               sqlite::Error);
}

// The clause names a whole index leading with the columns in their stored order, a unique
// one first; a partial index, one in another collation, one led by another column or an
// expression is passed over, and none found leaves the statement to the planner.
TEST(SqliteDb, TheIndexOfAWalkIsNamedOnlyWhenItLeadsWithTheKey) {
  testkit::TempDir dir;
  auto db = sqlite::Database::open(dir / "t.db", sqlite::Database::Mode::ReadWriteCreate);
  db->exec("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER NOT NULL UNIQUE, a TEXT, b TEXT);"
           "CREATE INDEX a_n ON t(a, n); CREATE INDEX n_plain ON t(n); CREATE INDEX b_partial ON t(b) WHERE b<>'';"
           "CREATE INDEX a0_nocase ON t(a COLLATE NOCASE); CREATE INDEX lower_b ON t(lower(b))");
  struct Case {
    std::vector<std::string> columns;
    std::string clause;
  };
  for (const Case& c : std::vector<Case>{{{"n"}, " INDEXED BY \"sqlite_autoindex_t_2\""},
                                         {{"id"}, " INDEXED BY \"sqlite_autoindex_t_1\""},
                                         {{"a", "n"}, " INDEXED BY \"a_n\""},
                                         {{"a"}, " INDEXED BY \"a_n\""},
                                         {{"n", "a"}, ""},
                                         {{"b"}, ""}}) {
    const std::string clause = sqlite::indexedBy(*db, "t", c.columns);
    EXPECT_EQ(clause, c.clause) << c.columns.front();
    EXPECT_NO_THROW(db->query("SELECT * FROM t" + clause + " WHERE " + c.columns.front() + " IS NOT NULL"));
  }
  EXPECT_EQ(sqlite::indexedBy(*db, "missing", {"n"}), "");
}

TEST(SqliteDb, QuoteLiteralDoublesSingleQuotes) {
  EXPECT_EQ(sqlite::quoteLiteral("/tmp/d'agua/x.db"), "'/tmp/d''agua/x.db'");
}

TEST(SqliteDb, PreparedStatementsAreReusedAndLeftIdle) {
  testkit::TempDir dir;
  auto db = sqlite::Database::open(dir / "t.db", sqlite::Database::Mode::ReadWriteCreate);
  db->exec("CREATE TABLE t (n INTEGER)");
  for (int i = 0; i < 10; ++i) db->run("INSERT INTO t VALUES (?)", {i});
  const size_t cached = db->cachedStatements();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(db->queryOne("SELECT n FROM t ORDER BY n")->at("n"), 0);
  EXPECT_EQ(db->cachedStatements(), cached + 1);

  // The same text in use twice at once: each gets its own statement.
  {
    sqlite::Statement outer(*db, "SELECT n FROM t WHERE n < ? ORDER BY n");
    outer.bind(1, 3);
    int rows = 0;
    while (outer.step()) {
      EXPECT_EQ(db->query("SELECT n FROM t WHERE n < ? ORDER BY n", {2}).size(), 2u);
      ++rows;
    }
    EXPECT_EQ(rows, 3);
  }
  // A statement left after its first row holds no read open: nothing of the
  // connection is still running.
  db->queryOne("SELECT n FROM t");
  for (sqlite3_stmt* s = sqlite3_next_stmt(db->raw(), nullptr); s; s = sqlite3_next_stmt(db->raw(), s))
    EXPECT_FALSE(sqlite3_stmt_busy(s)) << sqlite3_sql(s);
  // A kept statement follows a schema change.
  db->exec("ALTER TABLE t ADD COLUMN m TEXT DEFAULT 'x'");
  EXPECT_EQ(db->queryOne("SELECT * FROM t ORDER BY n")->size(), 2u);
  EXPECT_EQ(db->queryOne("SELECT n FROM t ORDER BY n")->at("n"), 0);
}

namespace {
std::uintmax_t walSize(const std::filesystem::path& file) { return std::filesystem::file_size(file.string() + "-wal"); }
// From the shared wal-index (native byte order): frames in the log (header, byte 16)
// and frames already copied into the database (checkpoint info, byte 96).
std::pair<uint32_t, uint32_t> walFrames(const std::filesystem::path& file) {
  const std::string shm = testkit::readFile(file.string() + "-shm");
  uint32_t frames = 0, backfilled = 0;
  std::memcpy(&frames, shm.data() + 16, 4);
  std::memcpy(&backfilled, shm.data() + 96, 4);
  return {frames, backfilled};
}
// Waits (with a generous bound) until `done` holds.
bool waitFor(const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}
std::unique_ptr<sqlite::Database> walDatabase(const std::filesystem::path& file) {
  auto db = sqlite::Database::open(file, sqlite::Database::Mode::ReadWriteCreate);
  db->exec("PRAGMA journal_mode=WAL");
  db->exec("CREATE TABLE t (n INTEGER, pad TEXT)");
  return db;
}
void commits(sqlite::Database& db, int count) {
  for (int i = 0; i < count; ++i) db.run("INSERT INTO t VALUES (?, ?)", {i, std::string(3000, 'x')});
}
}  // namespace

TEST(SqliteDb, TheLogIsCheckpointedWhenIdleAndAtItsFrameLimitOnly) {
  testkit::TempDir dir;
  // Idle: every frame reaches the database once the commits pause.
  auto idle = walDatabase(dir / "idle.db");
  idle->startIdleCheckpoints(20ms, 1, 1000000);
  commits(*idle, 40);
  ASSERT_TRUE(waitFor([&] {
    auto [frames, backfilled] = walFrames(dir / "idle.db");
    return frames >= 40 && backfilled == frames;
  }));
  EXPECT_GE(idle->idleCheckpoints(), 1);

  // No pause: SQLite's automatic checkpoint (at 1000 frames) is off, so the log grows
  // past it.
  auto grow = walDatabase(dir / "grow.db");
  grow->exec("PRAGMA synchronous=OFF");
  grow->startIdleCheckpoints(std::chrono::hours(1), 1, 1000000);
  commits(*grow, 1200);
  EXPECT_GE(walFrames(dir / "grow.db").first, 1200u);
  EXPECT_EQ(walFrames(dir / "grow.db").second, 0u);

  // At the frame limit the commit checkpoints, and the log starts over.
  auto limited = walDatabase(dir / "limited.db");
  limited->startIdleCheckpoints(std::chrono::hours(1), 1, 20);
  commits(*limited, 200);
  const auto pageSize = limited->queryValue("PRAGMA page_size").get<int64_t>();
  EXPECT_LT(walSize(dir / "limited.db"), static_cast<std::uintmax_t>(30 * (pageSize + 24) + 32));
  EXPECT_EQ(limited->idleCheckpoints(), 0);
  EXPECT_EQ(limited->queryValue("SELECT count(*) FROM t"), 200);

  // A quiet period checkpoints only a log of at least the idle size.
  auto small = walDatabase(dir / "small.db");
  small->startIdleCheckpoints(std::chrono::hours(1), 30, 1000000);
  EXPECT_TRUE(small->checkpointIfDue());  // the log found at start
  commits(*small, 5);
  EXPECT_LT(walFrames(dir / "small.db").first, 30u);
  EXPECT_FALSE(small->checkpointIfDue());
  commits(*small, 40);
  EXPECT_TRUE(small->checkpointIfDue());
  auto [frames, backfilled] = walFrames(dir / "small.db");
  EXPECT_EQ(backfilled, frames);
}
