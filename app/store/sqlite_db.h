#pragma once
// The app's one SQLite wrapper: a connection (`Database`), a prepared statement
// (`Statement`) and a scoped transaction (`Transaction`) that rolls back unless
// committed.
//
// One connection serves the whole process (LocalStore owns it). Every use of it
// takes the connection's lock: a statement holds it while it lives, a transaction
// from BEGIN to COMMIT or ROLLBACK. So one transaction runs at a time, and a
// statement issued outside a transaction waits until the running one ends. The lock
// is recursive, so statements run on a transaction's thread join that transaction, and
// threads get it in the order they asked for it. A long read (`readGivingWay`) lets a
// thread that waits for the connection go first, then goes on where it stopped.
//
// Prepared statements are kept per connection and reused: a Statement takes the
// prepared form of its SQL text from the connection's cache and gives it back, reset,
// when it ends.
//
// Rows come back as ordered Json objects keyed by column name: INTEGER -> integer,
// REAL -> number, TEXT -> string, NULL -> null, BLOB -> binary. Parameters are Json
// values (null, boolean as 0/1, integer, number, string, binary).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/common/json.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::sqlite {

// A failure reported by SQLite, with its result code. The faults of the disk and the file
// (full, read-only, in use by another program, damaged, unreadable or unopenable) read as
// the operator's Portuguese text (`operatorText`); any other failure keeps SQLite's own
// words. `sqliteMessage` is always SQLite's own text. A write the disk had no room for is
// SQLITE_FULL whichever file it was for (SQLite gives an I/O error for the shared-memory
// index of a WAL database), and a folder in the file's place SQLITE_CANTOPEN whatever the
// mode (a read-only open fails at its first read with an I/O error).
class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& message);
  int code() const noexcept { return _code; }
  const std::string& sqliteMessage() const noexcept { return _sqliteMessage; }
  // The Portuguese text for a result code (primary or extended), empty when SQLite's own
  // text stands.
  static std::string operatorText(int code);
  // True when the failure means the file cannot be read as a database at all: damaged
  // ("database disk image is malformed"), not a database, an I/O error, or no file
  // that can be opened (a folder in its place).
  bool unreadableFile() const noexcept;
  // True when SQLite found the file's content damaged or not a database at all
  // (SQLITE_CORRUPT, SQLITE_NOTADB), unlike a fault of the disk or the open.
  bool damagedFile() const noexcept;
  // True when SQLite may only read the file (SQLITE_READONLY): it, its folder or its mount
  // is read-only.
  bool readOnly() const noexcept;
  // True when another connection or process held a lock the statement needed for longer
  // than the connection waits (SQLITE_BUSY, SQLITE_LOCKED): nothing is wrong with the file.
  bool busy() const noexcept;

 private:
  int _code;
  std::string _sqliteMessage;
};

using Params = std::vector<Json>;
class Database;
class Statement;

// The connection's lock: recursive (a thread that holds it takes it again at once) and
// fair: threads that wait for it get it in the order they asked, so a thread that gives it
// up and asks again goes after those already waiting.
class ConnectionLock {
 public:
  void lock();
  void unlock();
  bool try_lock();
  // Threads waiting for the lock now.
  int waiting() const { return _waiting.load(std::memory_order_relaxed); }
  // Whether the calling thread holds the lock exactly once (no statement or transaction of
  // its own around the one holding it).
  bool heldOnceHere();

 private:
  std::mutex _mutex;
  std::condition_variable _turn;
  uint64_t _next = 0, _serving = 0;  // tickets: the next to hand out, the one that may hold the lock
  std::thread::id _owner;
  int _depth = 0;
  std::atomic<int> _waiting{0};
};

// A long read that gives the connection up while another thread waits for it. `sql`
// gives its rows in the order of a key no two rows share (its last `keyColumns` result
// columns, a row value compared as SQLite compares row values) and takes as its last
// parameters that key's bound: the rows after it come. `start` is the bound before the
// first row. For example, newest sale first:
//   SELECT ..., s.number FROM sales s WHERE ... AND s.number < ? ORDER BY s.number DESC
// with `start` {INT64_MAX}.
struct LongRead {
  std::string sql;
  Params params;  // the statement's own parameters, before the key's bound
  Params start;
  int keyColumns = 1;
  // The read stops unfinished at this time (nullopt: it goes on to the end).
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Runs statements on a connection; a Database and a Transaction are both executors,
// so an operation can be handed "the transaction's executor" or the plain handle.
class Executor {
 public:
  virtual ~Executor() = default;

  // Runs one or more statements without parameters.
  void exec(const std::string& sql);
  // Runs one statement to its end; returns the number of rows it changed.
  int64_t run(const std::string& sql, const Params& params = {});
  // Every row of one statement.
  std::vector<Json> query(const std::string& sql, const Params& params = {});
  // The first row, if any.
  std::optional<Json> queryOne(const std::string& sql, const Params& params = {});
  // The first column of the first row; null when there is no row.
  Json queryValue(const std::string& sql, const Params& params = {});

  virtual Database& database() = 0;
};

class Statement {
 public:
  Statement(Database& db, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, const Json& value);  // index from 1
  void bindAll(const Params& params);
  // Typed binds, without building a Json value (index from 1); the text is copied.
  void bindNull(int index);
  void bindInt64(int index, int64_t value);
  void bindDouble(int index, double value);
  void bindText(int index, std::string_view value);
  // Advances; true while a row is available.
  bool step();
  Json row() const;
  Json column(int index) const;  // index from 0
  int columnCount() const;
  // Typed reads of the current row, without building a Json value (index from 0).
  enum class Type { Integer, Real, Text, Blob, Null };
  Type columnType(int index) const;
  std::string columnText(int index) const;  // as SQLite converts it; NULL gives ""
  // One column read at once: its type, its number, or its text or blob bytes (valid until
  // the next step or reset). For long scans: one call into SQLite per column.
  struct Column {
    Type type = Type::Null;
    int64_t integer = 0;
    double real = 0;
    std::string_view bytes;
  };
  Column columnAt(int index) const;
  std::string columnName(int index) const;
  int64_t columnInt64(int index) const;
  double columnDouble(int index) const;
  void reset();

 private:
  Database& _db;
  std::unique_lock<ConnectionLock> _lock;
  std::string _sql;
  sqlite3_stmt* _stmt = nullptr;
};

class Database : public Executor {
 public:
  // `CopySource` reads like ReadOnly; the files it writes (a VACUUM INTO's target) are
  // paced so that a large copy does not hold up the commits of other connections.
  enum class Mode { ReadWriteCreate, ReadOnly, ReadWrite, CopySource };

  // Opens (and with ReadWriteCreate creates) the file. Throws Error. A writing mode on a
  // file SQLite can only read (a read-only file, mount or folder) fails here with
  // SQLITE_READONLY rather than at the first write.
  static std::unique_ptr<Database> open(const std::filesystem::path& file, Mode mode);
  ~Database() override;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  Database& database() override { return *this; }
  const std::filesystem::path& file() const { return _file; }
  int64_t lastInsertRowId();
  int64_t changes();
  // How long a statement of the store's connections waits for a lock that another
  // connection or process holds (a second window, pdvctl, a backup's copy) before it fails
  // with SQLITE_BUSY.
  static constexpr std::chrono::milliseconds kBusyWait{10000};
  // Makes this connection wait up to `wait` for such a lock (SQLite's busy timeout).
  void waitWhenBusy(std::chrono::milliseconds wait = kBusyWait);
  // Whether closing the last connection folds the write-ahead log into the file (the
  // default). Off, a connection that only looked at a file leaves it as it found it.
  void setCheckpointOnClose(bool on);

  // Every row of one read, or none when it has not ended within `budget` (SQLite stops
  // it through a progress handler; nothing else is affected). For a read that has a
  // faster way when it would take long.
  std::optional<std::vector<Json>> queryWithin(std::chrono::steady_clock::duration budget, const std::string& sql,
                                               const Params& params = {});

  // A long read (see LongRead): `row` sees each row in turn (false ends the read). Once
  // the read has held the connection `kGiveWayAfter` and another thread waits for it, the
  // statement ends, the waiting thread takes the connection (its whole transaction) and
  // the read goes on after the last row's key, each part one snapshot of the file; rows
  // given keep their place, so none comes twice or is passed over. Inside a statement or
  // transaction of the same thread it cannot give way and reads on. Returns false when the
  // deadline stopped it.
  bool readGivingWay(const LongRead& read, const std::function<bool(const Statement&)>& row);
  static constexpr std::chrono::microseconds kGiveWayAfter{2000};
  // How long a long read holds the connection before it gives way to a waiting thread
  // (tests give 0: at the first row a waiting thread is seen).
  void setGiveWayAfter(std::chrono::microseconds after) { _giveWayAfter = after; }
  // How many times long reads gave the connection up (for tests and measurements).
  int64_t givenWay() const { return _givenWay.load(); }
  // Threads waiting for the connection now.
  int waitingForConnection() const { return _mutex.waiting(); }

  // For the few uses the wrapper does not cover (for example the backup API): hold
  // the lock while using the raw connection.
  std::unique_lock<ConnectionLock> lock() { return std::unique_lock(_mutex); }
  sqlite3* raw() { return _db; }

  // Raises the connection's last failure as an Error. A fault of the disk or the file
  // is also written to the failure log with SQLite's own text and the file's path.
  [[noreturn]] void fail(int code);

  // Write-ahead log upkeep: SQLite's automatic checkpoint is switched off. A worker
  // thread runs a passive checkpoint once no commit has happened for `idle`, the
  // connection is free (a running transaction is never waited for; the worker tries
  // again after the next quiet period) and the log holds at least `idleFrames` frames
  // (a log found at start counts as due). A log that reaches `maxFrames` frames anyway
  // (commits without a pause) is checkpointed at once by the commit that grew it.
  //
  // Each checkpoint makes the next commit start the log over, which with
  // synchronous=FULL costs that commit one more sync; `idleFrames` spreads that cost.
  void startIdleCheckpoints(std::chrono::milliseconds idle, int idleFrames, int maxFrames);
  // What the worker does in a quiet period, run now: the checkpoint when it is due.
  // True when it ran.
  bool checkpointIfDue();
  // A passive checkpoint now, under the connection's lock.
  void checkpoint();
  // How many checkpoints the idle rule has run (for tests and measurements).
  int64_t idleCheckpoints() const;
  // Prepared statements currently kept for reuse.
  size_t cachedStatements();

 private:
  struct CheckpointWorker;
  static constexpr size_t kStatementCacheSize = 256;

  Database(sqlite3* db, std::filesystem::path file);
  static int walHook(void* worker, sqlite3* db, const char* name, int frames);
  sqlite3_stmt* takeStatement(const std::string& sql);
  void giveBackStatement(std::string sql, sqlite3_stmt* stmt);

  sqlite3* _db;
  std::filesystem::path _file;
  ConnectionLock _mutex;
  std::unordered_map<std::string, sqlite3_stmt*> _statements;  // under _mutex
  std::chrono::microseconds _giveWayAfter = kGiveWayAfter;
  std::atomic<int64_t> _givenWay{0};
  std::unique_ptr<CheckpointWorker> _checkpoints;
  friend class Statement;
};

// BEGIN at construction (DEFERRED, IMMEDIATE or EXCLUSIVE), COMMIT on commit(),
// ROLLBACK when destroyed uncommitted. Holds the connection's lock throughout.
class Transaction : public Executor {
 public:
  enum class Kind { Deferred, Immediate, Exclusive };

  explicit Transaction(Database& db, Kind kind = Kind::Immediate);
  ~Transaction() override;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();
  Database& database() override { return _db; }

 private:
  Database& _db;
  std::unique_lock<ConnectionLock> _lock;
  bool _open = false;
};

// A text for SQL that takes a path literally (VACUUM INTO): quoted with single
// quotes, an inner single quote doubled.
std::string quoteLiteral(const std::string& text);

// For a long read that must walk the order of `columns` (a LongRead's key, or what leads
// to it) under any planner statistics: " INDEXED BY <index>" for a whole index of `table`
// whose leading key columns are `columns` in that order with their stored order (BINARY),
// a unique one first, to follow the table's name or alias. With it the planner has that
// one way to the table, whose order is the statement's, so it never reads the rows it
// would select first and sorts them. Empty when the table has no such index (the planner
// chooses; the rows are the same).
std::string indexedBy(Executor& db, const std::string& table, const std::vector<std::string>& columns);

}  // namespace velmora::sqlite
