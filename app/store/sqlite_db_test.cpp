#include "app/store/sqlite_db.h"

#include <gtest/gtest.h>

#include <atomic>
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

TEST(SqliteDb, QuoteLiteralDoublesSingleQuotes) {
  EXPECT_EQ(sqlite::quoteLiteral("/tmp/d'agua/x.db"), "'/tmp/d''agua/x.db'");
}
