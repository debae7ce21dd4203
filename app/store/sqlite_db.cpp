#include "app/store/sqlite_db.h"

#include "app/store/sqlite_vfs.h"

#include <sqlite3.h>

#include "app/common/name_order.h"
#include "app/platform/pdv_failure_log.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <thread>

namespace velmora::sqlite {

namespace {

// The result code an I/O error stands for when its system error says more:
//   - no room on the disk (ENOSPC, EDQUOT): SQLITE_FULL. SQLite reports a write the disk had
//     no room for as SQLITE_FULL, except one to the shared-memory index that a database in
//     WAL mode needs before its first read (32 KiB, made again at every start);
//   - a folder in the file's place (EISDIR): SQLITE_CANTOPEN. A read-write open says so;
//     a read-only one opens the folder and fails at its first read.
// Any other failure keeps its code.
int codeByCause(int code, int systemError) {
  if ((code & 0xff) != SQLITE_IOERR) return code;
  switch (systemError) {
    case ENOSPC:
    case EDQUOT:
      return SQLITE_FULL;
    case EISDIR:
      return SQLITE_CANTOPEN;
    default:
      return code;
  }
}

// Raises `code` with SQLite's `text`; a fault the operator reads in Portuguese also goes
// to the failure log in SQLite's words (and the system's, when they changed the code), for
// support. `systemError` is the connection's last system error (sqlite3_system_errno), 0
// when there is no connection.
[[noreturn]] void raise(int code, const std::string& text, const std::filesystem::path& file, int systemError = 0) {
  const int cause = codeByCause(code, systemError);
  Error error(cause, text);
  if (error.sqliteMessage() != error.what())
    platform::savePdvFailure("SQLite " + std::to_string(code) + ": " + text +
                                 (cause != code ? " [" + std::string(std::strerror(systemError)) + "]" : std::string()) +
                                 " (" + file.string() + ")",
                             platform::currentStackTrace(), platform::FailureSource::Platform);
  throw error;
}

int compareNameCollation(void*, int lengthA, const void* a, int lengthB, const void* b) {
  return compareNames(std::string_view(static_cast<const char*>(a), static_cast<size_t>(lengthA)),
                      std::string_view(static_cast<const char*>(b), static_cast<size_t>(lengthB)));
}

}  // namespace

Error::Error(int code, const std::string& message)
    : std::runtime_error([&] {
        std::string text = operatorText(code);
        return text.empty() ? message : text;
      }()),
      _code(code),
      _sqliteMessage(message) {}

std::string Error::operatorText(int code) {
  switch (code & 0xff) {
    case SQLITE_FULL:
      return "Disco cheio: não há espaço para gravar no banco de dados. Libere espaço e tente novamente.";
    case SQLITE_READONLY:
      return "Banco de dados somente leitura: verifique as permissões do arquivo e da pasta de dados.";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "Banco de dados em uso por outro programa. Aguarde e tente novamente.";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return "Banco de dados danificado ou arquivo que não é um banco de dados.";
    case SQLITE_IOERR:
      return "Falha de leitura ou gravação no disco do banco de dados.";
    case SQLITE_CANTOPEN:
      return "Não foi possível abrir o arquivo do banco de dados.";
    default:
      return {};
  }
}

bool Error::unreadableFile() const noexcept {
  switch (_code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      return true;
    default:
      return false;
  }
}

bool Error::readOnly() const noexcept { return (_code & 0xff) == SQLITE_READONLY; }

bool Error::damagedFile() const noexcept {
  const int primary = _code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool Error::busy() const noexcept {
  const int primary = _code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// ---- ConnectionLock ---------------------------------------------------------

void ConnectionLock::lock() {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock guard(_mutex);
  if (_depth > 0 && _owner == me) {
    ++_depth;
    return;
  }
  const uint64_t ticket = _next++;
  if (ticket != _serving) {
    _waiting.fetch_add(1, std::memory_order_relaxed);
    _turn.wait(guard, [&] { return _serving == ticket; });
    _waiting.fetch_sub(1, std::memory_order_relaxed);
  }
  _owner = me;
  _depth = 1;
}

bool ConnectionLock::try_lock() {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard guard(_mutex);
  if (_depth > 0 && _owner == me) {
    ++_depth;
    return true;
  }
  if (_next != _serving) return false;  // held, or others are waiting for it
  ++_next;
  _owner = me;
  _depth = 1;
  return true;
}

void ConnectionLock::unlock() {
  std::unique_lock guard(_mutex);
  if (--_depth > 0) return;
  _owner = std::thread::id();
  ++_serving;
  // A waiting thread counts itself under the mutex before it waits.
  const bool wake = _waiting.load(std::memory_order_relaxed) > 0;
  guard.unlock();
  if (wake) _turn.notify_all();
}

bool ConnectionLock::heldOnceHere() {
  std::lock_guard guard(_mutex);
  return _depth == 1 && _owner == std::this_thread::get_id();
}

// ---- Executor ---------------------------------------------------------------

void Executor::exec(const std::string& sql) {
  Database& db = database();
  auto guard = db.lock();
  char* message = nullptr;
  int rc = sqlite3_exec(db.raw(), sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    // The extended code says more than the primary one exec gives.
    const int extended = sqlite3_extended_errcode(db.raw());
    raise((extended & 0xff) == rc ? extended : rc, text, db.file(), sqlite3_system_errno(db.raw()));
  }
}

int64_t Executor::run(const std::string& sql, const Params& params) {
  Statement st(database(), sql);
  st.bindAll(params);
  while (st.step()) {
  }
  return database().changes();
}

std::vector<Json> Executor::query(const std::string& sql, const Params& params) {
  Statement st(database(), sql);
  st.bindAll(params);
  std::vector<Json> rows;
  while (st.step()) rows.push_back(st.row());
  return rows;
}

std::optional<Json> Executor::queryOne(const std::string& sql, const Params& params) {
  Statement st(database(), sql);
  st.bindAll(params);
  if (!st.step()) return std::nullopt;
  return st.row();
}

Json Executor::queryValue(const std::string& sql, const Params& params) {
  Statement st(database(), sql);
  st.bindAll(params);
  if (!st.step() || st.columnCount() == 0) return nullptr;
  return st.column(0);
}

// ---- Statement --------------------------------------------------------------

Statement::Statement(Database& db, const std::string& sql) : _db(db), _lock(db._mutex), _sql(sql) {
  _stmt = db.takeStatement(sql);
  if (_stmt) return;
  int rc = sqlite3_prepare_v2(db._db, sql.c_str(), static_cast<int>(sql.size()), &_stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(_stmt);
    _stmt = nullptr;
    db.fail(rc);
  }
}

Statement::~Statement() {
  if (_stmt) _db.giveBackStatement(std::move(_sql), _stmt);
}

void Statement::bind(int index, const Json& value) {
  int rc = SQLITE_OK;
  switch (value.type()) {
    case Json::value_t::null:
      rc = sqlite3_bind_null(_stmt, index);
      break;
    case Json::value_t::boolean:
      rc = sqlite3_bind_int(_stmt, index, value.get<bool>() ? 1 : 0);
      break;
    case Json::value_t::number_integer:
      rc = sqlite3_bind_int64(_stmt, index, value.get<int64_t>());
      break;
    case Json::value_t::number_unsigned: {
      auto u = value.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        throw Error(SQLITE_RANGE, "inteiro fora do intervalo do SQLite");
      rc = sqlite3_bind_int64(_stmt, index, static_cast<int64_t>(u));
      break;
    }
    case Json::value_t::number_float:
      rc = sqlite3_bind_double(_stmt, index, value.get<double>());
      break;
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      rc = sqlite3_bind_text64(_stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    case Json::value_t::binary: {
      const auto& b = value.get_binary();
      rc = sqlite3_bind_blob64(_stmt, index, b.data(), b.size(), SQLITE_TRANSIENT);
      break;
    }
    default:
      throw Error(SQLITE_MISMATCH, "parâmetro SQL de tipo não suportado");
  }
  if (rc != SQLITE_OK) _db.fail(rc);
}

void Statement::bindAll(const Params& params) {
  for (size_t i = 0; i < params.size(); ++i) bind(static_cast<int>(i + 1), params[i]);
}

void Statement::bindNull(int index) {
  if (int rc = sqlite3_bind_null(_stmt, index); rc != SQLITE_OK) _db.fail(rc);
}

void Statement::bindInt64(int index, int64_t value) {
  if (int rc = sqlite3_bind_int64(_stmt, index, value); rc != SQLITE_OK) _db.fail(rc);
}

void Statement::bindDouble(int index, double value) {
  if (int rc = sqlite3_bind_double(_stmt, index, value); rc != SQLITE_OK) _db.fail(rc);
}

void Statement::bindText(int index, std::string_view value) {
  // A null pointer would bind NULL: an empty view still binds the empty text.
  const char* data = value.data() ? value.data() : "";
  if (int rc = sqlite3_bind_text64(_stmt, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      rc != SQLITE_OK)
    _db.fail(rc);
}

bool Statement::step() {
  int rc = sqlite3_step(_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  _db.fail(rc);
}

int Statement::columnCount() const { return sqlite3_column_count(_stmt); }

Json Statement::column(int index) const {
  switch (sqlite3_column_type(_stmt, index)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(_stmt, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(_stmt, index);
    case SQLITE_TEXT: {
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, index));
      return std::string(p, static_cast<size_t>(sqlite3_column_bytes(_stmt, index)));
    }
    case SQLITE_BLOB: {
      auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(_stmt, index));
      int n = sqlite3_column_bytes(_stmt, index);
      return Json::binary(std::vector<uint8_t>(p, p + n));
    }
    default:
      return nullptr;
  }
}

Statement::Type Statement::columnType(int index) const {
  switch (sqlite3_column_type(_stmt, index)) {
    case SQLITE_INTEGER:
      return Type::Integer;
    case SQLITE_FLOAT:
      return Type::Real;
    case SQLITE_TEXT:
      return Type::Text;
    case SQLITE_BLOB:
      return Type::Blob;
    default:
      return Type::Null;
  }
}

std::string Statement::columnText(int index) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, index));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(_stmt, index))) : std::string();
}

Statement::Column Statement::columnAt(int index) const {
  // The statement holds the connection's lock for its whole life, so reading the column's
  // value object directly (without SQLite's own lock on every call) is safe here.
  sqlite3_value* v = sqlite3_column_value(_stmt, index);
  Column c;
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      c.type = Type::Integer;
      c.integer = sqlite3_value_int64(v);
      break;
    case SQLITE_FLOAT:
      c.type = Type::Real;
      c.real = sqlite3_value_double(v);
      break;
    case SQLITE_TEXT: {
      c.type = Type::Text;
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      if (p) c.bytes = std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v)));
      break;
    }
    case SQLITE_BLOB: {
      c.type = Type::Blob;
      const void* p = sqlite3_value_blob(v);
      if (p) c.bytes = std::string_view(static_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v)));
      break;
    }
    default:
      break;
  }
  return c;
}

std::string Statement::columnName(int index) const {
  const char* name = sqlite3_column_name(_stmt, index);
  return name ? name : "";
}

int64_t Statement::columnInt64(int index) const { return sqlite3_column_int64(_stmt, index); }

double Statement::columnDouble(int index) const { return sqlite3_column_double(_stmt, index); }

Json Statement::row() const {
  Json r = Json::object();
  for (int i = 0; i < columnCount(); ++i) r[sqlite3_column_name(_stmt, i)] = column(i);
  return r;
}

void Statement::reset() {
  sqlite3_reset(_stmt);
  sqlite3_clear_bindings(_stmt);
}

// ---- Database ---------------------------------------------------------------

// The idle checkpoint worker. Every commit records the log's size and its time; the
// worker waits until a due log has had a quiet period, then checkpoints if it can take
// the connection at once.
struct Database::CheckpointWorker {
  Database& db;
  std::chrono::milliseconds idle;
  int idleFrames;
  int maxFrames;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  int frames = -1;  // frames in the log after the last commit; -1: not known yet
  std::chrono::steady_clock::time_point lastCommit = std::chrono::steady_clock::now();
  std::atomic<int64_t> runs{0};
  std::thread thread;

  CheckpointWorker(Database& owner, std::chrono::milliseconds quiet, int dueFrames, int limitFrames)
      : db(owner), idle(quiet), idleFrames(dueFrames), maxFrames(limitFrames) {
    thread = std::thread([this] { loop(); });
  }
  ~CheckpointWorker() {
    {
      std::lock_guard guard(mutex);
      stop = true;
    }
    wake.notify_all();
    thread.join();
  }

  bool due() const { return frames < 0 || frames >= idleFrames; }

  // Called by SQLite inside every commit, on the committing thread.
  void committed(int logFrames) {
    {
      std::lock_guard guard(mutex);
      frames = logFrames;
      lastCommit = std::chrono::steady_clock::now();
    }
    wake.notify_all();
  }

  // With the connection's lock held.
  bool runIfDue() {
    {
      std::lock_guard guard(mutex);
      if (!due()) return false;
    }
    sqlite3_wal_checkpoint_v2(db._db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    std::lock_guard guard(mutex);
    frames = 0;
    ++runs;
    return true;
  }

  void loop() {
    std::unique_lock guard(mutex);
    while (!stop) {
      wake.wait(guard, [&] { return stop || due(); });
      if (stop) break;
      const auto quietFrom = lastCommit + idle;
      if (std::chrono::steady_clock::now() < quietFrom) {
        wake.wait_until(guard, quietFrom, [&] { return stop; });
        continue;  // a later commit moves the quiet time; look again
      }
      guard.unlock();
      bool ran = false;
      {
        std::unique_lock connection(db._mutex, std::try_to_lock);
        if (connection.owns_lock()) ran = runIfDue();
      }
      guard.lock();
      if (!ran) lastCommit = std::chrono::steady_clock::now();  // busy: wait for the next quiet period
    }
  }
};

int Database::walHook(void* context, sqlite3* db, const char*, int frames) {
  auto* worker = static_cast<CheckpointWorker*>(context);
  if (frames >= worker->maxFrames) {
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    frames = 0;
  }
  worker->committed(frames);
  return SQLITE_OK;
}

Database::Database(sqlite3* db, std::filesystem::path file) : _db(db), _file(std::move(file)) {}

std::unique_ptr<Database> Database::open(const std::filesystem::path& file, Mode mode) {
  int flags = SQLITE_OPEN_FULLMUTEX;
  switch (mode) {
    case Mode::ReadOnly:
    case Mode::CopySource:
      flags |= SQLITE_OPEN_READONLY;
      break;
    case Mode::ReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case Mode::ReadWriteCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.string().c_str(), &db, flags,
                           mode == Mode::CopySource ? pacedCopyVfsName() : logWritesVfsName());
  if (rc != SQLITE_OK) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int systemError = db ? sqlite3_system_errno(db) : 0;
    if (db) rc = sqlite3_extended_errcode(db);
    sqlite3_close_v2(db);
    raise(rc, text, file, systemError);
  }
  // SQLite falls back to reading a file it may not write; a writer must know now.
  if (mode != Mode::ReadOnly && mode != Mode::CopySource && sqlite3_db_readonly(db, "main") == 1) {
    sqlite3_close_v2(db);
    raise(SQLITE_READONLY, sqlite3_errstr(SQLITE_READONLY), file);
  }
  sqlite3_extended_result_codes(db, 1);
  // The names' order of every list, in SQL as in memory.
  rc = sqlite3_create_collation_v2(db, kNameCollation, SQLITE_UTF8, nullptr, compareNameCollation, nullptr);
  if (rc != SQLITE_OK) {
    const std::string text = sqlite3_errmsg(db);
    sqlite3_close_v2(db);
    raise(rc, text, file);
  }
  return std::unique_ptr<Database>(new Database(db, file));
}

void Database::waitWhenBusy(std::chrono::milliseconds wait) {
  auto guard = lock();
  sqlite3_busy_timeout(_db, static_cast<int>(wait.count()));
}

Database::~Database() {
  if (_checkpoints) {
    sqlite3_wal_hook(_db, nullptr, nullptr);
    _checkpoints.reset();
  }
  for (auto& [sql, stmt] : _statements) sqlite3_finalize(stmt);
  sqlite3_close_v2(_db);
}

sqlite3_stmt* Database::takeStatement(const std::string& sql) {
  auto it = _statements.find(sql);
  if (it == _statements.end()) return nullptr;
  sqlite3_stmt* stmt = it->second;
  _statements.erase(it);
  return stmt;
}

// The lock is still held by the returning Statement. A statement whose SQL is already
// cached (the same text was in use twice at once) or that finds the cache full ends.
void Database::giveBackStatement(std::string sql, sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (_statements.size() >= kStatementCacheSize || _statements.count(sql)) {
    sqlite3_finalize(stmt);
    return;
  }
  _statements.emplace(std::move(sql), stmt);
}

namespace {

// A deadline for the statements run on `db` while it lives (none: no deadline): SQLite's
// progress handler stops a statement (SQLITE_INTERRUPT) once it has passed. Made only while
// its owner holds the connection, so it stops no other thread's statement.
class StepDeadline {
 public:
  StepDeadline(sqlite3* db, std::optional<std::chrono::steady_clock::time_point> end)
      : _db(end ? db : nullptr), _end(end.value_or(std::chrono::steady_clock::time_point::max())) {
    if (_db)
      sqlite3_progress_handler(
          _db, 1000,
          [](void* data) {
            auto* self = static_cast<StepDeadline*>(data);
            self->_passed = self->_passed || std::chrono::steady_clock::now() >= self->_end;
            return self->_passed ? 1 : 0;
          },
          this);
  }
  ~StepDeadline() {
    if (_db) sqlite3_progress_handler(_db, 0, nullptr, nullptr);
  }
  StepDeadline(const StepDeadline&) = delete;
  StepDeadline& operator=(const StepDeadline&) = delete;
  // Whether `e` is this deadline stopping the statement.
  bool stopped(const Error& e) const { return _passed && (e.code() & 0xff) == SQLITE_INTERRUPT; }

 private:
  sqlite3* _db;
  std::chrono::steady_clock::time_point _end;
  bool _passed = false;
};

}  // namespace

std::optional<std::vector<Json>> Database::queryWithin(std::chrono::steady_clock::duration budget,
                                                      const std::string& sql, const Params& params) {
  const auto end = std::chrono::steady_clock::now() + budget;
  auto guard = lock();
  const StepDeadline deadline(_db, end);
  try {
    return query(sql, params);
  } catch (const Error& e) {
    if (deadline.stopped(e)) return std::nullopt;
    throw;
  }
}

bool Database::readGivingWay(const LongRead& read, const std::function<bool(const Statement&)>& row) {
  if (static_cast<int>(read.start.size()) != read.keyColumns || read.keyColumns < 1)
    throw Error(SQLITE_MISUSE, "leitura longa sem a chave das linhas");
  enum class Turn { Ended, Stopped, GaveWay };
  Params bound = read.start;
  // One turn: the statement from `bound` until it ends, the deadline passes or a waiting
  // thread is due the connection.
  auto turn = [&]() -> Turn {
    Statement st(*this, read.sql);
    const auto started = std::chrono::steady_clock::now();
    const bool mayGiveWay = _mutex.heldOnceHere();
    st.bindAll(read.params);
    for (size_t i = 0; i < bound.size(); ++i) st.bind(static_cast<int>(read.params.size() + i + 1), bound[i]);
    const StepDeadline deadline(_db, read.deadline);
    try {
      while (st.step()) {
        if (!row(st)) return Turn::Ended;
        if (mayGiveWay && _mutex.waiting() > 0 && std::chrono::steady_clock::now() - started >= _giveWayAfter) {
          const int columns = st.columnCount();
          for (int k = 0; k < read.keyColumns; ++k) bound[k] = st.column(columns - read.keyColumns + k);
          return Turn::GaveWay;
        }
      }
    } catch (const Error& e) {
      if (deadline.stopped(e)) return Turn::Stopped;
      throw;
    }
    return Turn::Ended;
  };
  for (;;) {
    if (read.deadline && std::chrono::steady_clock::now() >= *read.deadline) return false;
    // Ending a turn gives the statement back (reset: its snapshot ends) and the lock to the
    // thread that waits; the next turn asks for it again behind that thread.
    switch (turn()) {
      case Turn::Ended:
        return true;
      case Turn::Stopped:
        return false;
      case Turn::GaveWay:
        ++_givenWay;
        break;
    }
  }
}

size_t Database::cachedStatements() {
  auto guard = lock();
  return _statements.size();
}

void Database::startIdleCheckpoints(std::chrono::milliseconds idle, int idleFrames, int maxFrames) {
  auto guard = lock();
  if (_checkpoints) return;
  sqlite3_wal_autocheckpoint(_db, 0);
  _checkpoints = std::make_unique<CheckpointWorker>(*this, idle, idleFrames, maxFrames);
  sqlite3_wal_hook(_db, walHook, _checkpoints.get());
}

void Database::checkpoint() {
  auto guard = lock();
  int rc = sqlite3_wal_checkpoint_v2(_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc);
}

bool Database::checkpointIfDue() {
  auto guard = lock();
  return _checkpoints && _checkpoints->runIfDue();
}

int64_t Database::idleCheckpoints() const { return _checkpoints ? _checkpoints->runs.load() : 0; }

int64_t Database::lastInsertRowId() {
  auto guard = lock();
  return sqlite3_last_insert_rowid(_db);
}

int64_t Database::changes() {
  auto guard = lock();
  return sqlite3_changes64(_db);
}

void Database::setCheckpointOnClose(bool on) {
  auto guard = lock();
  sqlite3_db_config(_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, on ? 0 : 1, nullptr);
}

void Database::fail(int code) { raise(code, sqlite3_errmsg(_db), _file, sqlite3_system_errno(_db)); }

// ---- Transaction ------------------------------------------------------------

Transaction::Transaction(Database& db, Kind kind) : _db(db), _lock(db.lock()) {
  switch (kind) {
    case Kind::Deferred:
      db.run("BEGIN DEFERRED");
      break;
    case Kind::Immediate:
      db.run("BEGIN IMMEDIATE");
      break;
    case Kind::Exclusive:
      db.run("BEGIN EXCLUSIVE");
      break;
  }
  _open = true;
}

Transaction::~Transaction() {
  if (_open && !sqlite3_get_autocommit(_db.raw())) {
    sqlite3_exec(_db.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void Transaction::commit() {
  _db.run("COMMIT");
  _open = false;
}

std::string indexedBy(Executor& db, const std::string& table, const std::vector<std::string>& columns) {
  for (const Json& index : db.query("SELECT name FROM pragma_index_list(?) WHERE partial=0 ORDER BY \"unique\" DESC, name",
                                    {table})) {
    const std::string name = index["name"].get<std::string>();
    const std::vector<Json> keys =
        db.query("SELECT name, coll FROM pragma_index_xinfo(?) WHERE key=1 ORDER BY seqno", {name});
    bool leads = keys.size() >= columns.size();
    for (size_t i = 0; leads && i < columns.size(); ++i)
      leads = keys[i]["name"] == columns[i] && keys[i]["coll"] == "BINARY";
    if (leads) return " INDEXED BY \"" + name + "\"";
  }
  return "";
}

std::string quoteLiteral(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace velmora::sqlite
