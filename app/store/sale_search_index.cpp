#include "app/store/sale_search_index.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "app/common/json.h"
#include "app/store/local_store.h"

namespace velmora::sale_search {

namespace {

// A source table of the index. In the expressions "$." stands for the row.
struct Source {
  const char* kind;
  const char* table;
  const char* saleId;
  const char* term;
  const char* productId;  // an item's product (the search goes from products found to their sales)
  const char* columns;    // the columns the term, the sale id and the product read
};

// The phone or document as the search compares it: "-", ".", "/", " ", "(" and ")" removed.
#define VELMORA_STRIPPED(column)                                                                               \
  "replace(replace(replace(replace(replace(replace(COALESCE(" column ",''),'-',''),'.',''),'/',''),' ',''),'(',''),')'" \
  ",'')"

const Source kSources[] = {
    {"sale", "sales", "$.id", "CAST($.number AS TEXT)||' '||printf('%.2f',$.total_cents/100.0)", "NULL",
     "id, number, total_cents"},
    {"queue", "fiscal_queue", "$.sale_id", "COALESCE(CAST($.numero AS TEXT),'')||' '||COALESCE($.access_key,'')",
     "NULL", "id, sale_id, numero, access_key"},
    {"item", "sale_items", "$.sale_id", "COALESCE($.fiscal_name,'')", "$.product_id",
     "id, sale_id, fiscal_name, product_id"},
    {"client", "clients", "NULL",
     "COALESCE($.name,'')||' '||" VELMORA_STRIPPED("$.phone") "||' '||" VELMORA_STRIPPED("$.document"), "NULL",
     "id, name, phone, document"},
    {"product", "products", "NULL", "COALESCE($.name,'')||' '||COALESCE($.sku,'')||' '||COALESCE($.barcode,'')",
     "NULL", "id, name, sku, barcode"},
};

#undef VELMORA_STRIPPED

std::string on(std::string expression, const std::string& row) {
  for (size_t at = expression.find("$."); at != std::string::npos; at = expression.find("$.", at + row.size()))
    expression.replace(at, 1, row);
  return expression;
}

// The triggers that keep the index: the terms' own (they write the full-text index),
// and for each source table one on an update of a column its term reads and one on a
// delete, each leaving a marker.
std::vector<std::string> triggerNames() {
  std::vector<std::string> names{"sale_search_terms_ai", "sale_search_terms_ad", "sale_search_terms_au"};
  for (const Source& s : kSources)
    for (const char* when : {"_au", "_ad"}) names.push_back(std::string("sale_search_") + s.kind + when);
  return names;
}

// The search goes from the matching clients and operators to their sales (from the
// products through the items' terms, which carry them).
struct JoinIndex {
  const char* name;
  const char* sql;
};
const JoinIndex kJoinIndexes[] = {
    {"idx_sales_client", "CREATE INDEX IF NOT EXISTS idx_sales_client ON sales(client_id)"},
    {"idx_sales_operator", "CREATE INDEX IF NOT EXISTS idx_sales_operator ON sales(operator_id)"},
};

constexpr const char* kFilledKey = "sale_search.filled";
// Where the fill stands: "rows" while source rows join, "merge" once every source table
// was done. (Before the marks existed, "<kind> <rowid>": the last source row added.)
constexpr const char* kFillAtKey = "sale_search.fill_at";
constexpr const char* kRowsStage = "rows";
constexpr const char* kMergeStage = "merge";
constexpr int64_t kBeforeAll = std::numeric_limits<int64_t>::min();

void createIndex(sqlite::Executor& tx) {
  tx.exec(
      "CREATE TABLE IF NOT EXISTS sale_search_terms (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, ref TEXT NOT NULL, "
      "sale_id TEXT, term TEXT NOT NULL, UNIQUE(kind, ref))");
  tx.exec(
      "CREATE VIRTUAL TABLE IF NOT EXISTS sale_search_fts USING fts5(term, content='sale_search_terms', "
      "content_rowid='id', tokenize='trigram')");
  for (const JoinIndex& index : kJoinIndexes) tx.exec(index.sql);

  tx.exec(
      "CREATE TRIGGER IF NOT EXISTS sale_search_terms_ai AFTER INSERT ON sale_search_terms BEGIN "
      "INSERT INTO sale_search_fts(rowid, term) VALUES (new.id, new.term); END");
  tx.exec(
      "CREATE TRIGGER IF NOT EXISTS sale_search_terms_ad AFTER DELETE ON sale_search_terms BEGIN "
      "INSERT INTO sale_search_fts(sale_search_fts, rowid, term) VALUES ('delete', old.id, old.term); END");
  tx.exec(
      "CREATE TRIGGER IF NOT EXISTS sale_search_terms_au AFTER UPDATE ON sale_search_terms BEGIN "
      "INSERT INTO sale_search_fts(sale_search_fts, rowid, term) VALUES ('delete', old.id, old.term); "
      "INSERT INTO sale_search_fts(rowid, term) VALUES (new.id, new.term); END");
  // Each source row's term is removed before it is written again, so a row replaced
  // through INSERT OR REPLACE (whose delete fires no trigger) keeps one term.
  for (const Source& s : kSources) {
    const std::string name = std::string("sale_search_") + s.kind;
    const std::string kind = std::string("'") + s.kind + "'";
    const std::string insert = "INSERT INTO sale_search_terms(kind, ref, sale_id, term) VALUES (" + kind +
                               ", new.id, " + on(s.saleId, "new") + ", " + on(s.term, "new") + "); ";
    tx.exec("CREATE TRIGGER IF NOT EXISTS " + name + "_ai AFTER INSERT ON " + s.table +
            " WHEN new.id IS NOT NULL BEGIN DELETE FROM sale_search_terms WHERE kind=" + kind + " AND ref=new.id; " +
            insert + "END");
    tx.exec("CREATE TRIGGER IF NOT EXISTS " + name + "_au AFTER UPDATE OF " + s.columns + " ON " + s.table +
            " BEGIN DELETE FROM sale_search_terms WHERE kind=" + kind + " AND ref IN (old.id, new.id); " +
            "INSERT INTO sale_search_terms(kind, ref, sale_id, term) SELECT " + kind + ", new.id, " +
            on(s.saleId, "new") + ", " + on(s.term, "new") + " WHERE new.id IS NOT NULL; END");
    tx.exec("CREATE TRIGGER IF NOT EXISTS " + name + "_ad AFTER DELETE ON " + s.table +
            " BEGIN DELETE FROM sale_search_terms WHERE kind=" + kind + " AND ref=old.id; END");
  }
}

bool filled(sqlite::Executor& db) { return db.queryOne("SELECT 1 FROM settings WHERE key=?", {kFilledKey}).has_value(); }

int64_t totalChanges(sqlite::Executor& db) { return db.queryValue("SELECT total_changes()").get<int64_t>(); }

// The place of the fill as kept before the marks: the index of the source table and the
// last row added (the lowest possible before the first), or the end of the source tables.
struct Place {
  size_t source = 0;
  int64_t after = kBeforeAll;
};
constexpr size_t kSourceCount = sizeof(kSources) / sizeof(kSources[0]);

std::optional<Place> readPlace(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string text = value.get<std::string>();
  if (text == kMergeStage) return Place{kSourceCount};
  const size_t blank = text.find(' ');
  for (size_t i = 0; blank != std::string::npos && i < kSourceCount; ++i) {
    if (text.compare(0, blank, kSources[i].kind) != 0 || blank != std::char_traits<char>::length(kSources[i].kind))
      continue;
    Place place{i};
    const char* first = text.data() + blank + 1;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, place.after);
    if (error == std::errc() && end == last) return place;
  }
  return std::nullopt;
}

// The columns a term reads, "a, b" -> {"a", "b"}.
std::vector<std::string> columnsOf(const Source& s) {
  std::vector<std::string> out;
  const std::string text = s.columns;
  for (size_t start = 0; start < text.size();) {
    const size_t comma = std::min(text.find(',', start), text.size());
    out.push_back(text.substr(start, comma - start));
    start = comma + 1;
    while (start < text.size() && text[start] == ' ') ++start;
  }
  return out;
}

// The lowest rowid as SQL text (the literal -9223372036854775808 would be read as a real).
constexpr const char* kBeforeAllSql = "(-9223372036854775807-1)";

// The triggers that leave a marker for each row of `s` changed in a column its term
// reads, or deleted (a delete that leaves the table's highest rowid below the mark
// lowers the mark, since SQLite gives that rowid again).
void markChanges(sqlite::Executor& tx, const Source& s) {
  const std::string name = std::string("sale_search_") + s.kind;
  const std::string kind = std::string("'") + s.kind + "'";
  for (const char* when : {"_ai", "_au", "_ad"}) tx.exec("DROP TRIGGER IF EXISTS " + name + when);
  std::string changed;
  for (const std::string& column : columnsOf(s))
    changed += (changed.empty() ? "" : " OR ") + std::string("old.") + column + " IS NOT new." + column;
  const std::string top = std::string("COALESCE((SELECT max(rowid) FROM ") + s.table + ")," + kBeforeAllSql + ")";
  tx.exec("CREATE TRIGGER " + name + "_au AFTER UPDATE OF " + s.columns + " ON " + s.table + " WHEN " + changed +
          " BEGIN INSERT OR IGNORE INTO sale_search_dirty(kind, ref) SELECT " + kind +
          ", old.id WHERE old.id IS NOT NULL UNION SELECT " + kind + ", new.id WHERE new.id IS NOT NULL; END");
  tx.exec("CREATE TRIGGER " + name + "_ad AFTER DELETE ON " + s.table +
          " BEGIN INSERT OR IGNORE INTO sale_search_dirty(kind, ref) SELECT " + kind +
          ", old.id WHERE old.id IS NOT NULL; UPDATE sale_search_marks SET after=" + top + " WHERE kind=" + kind +
          " AND after>" + top + "; END");
}

// Step 2: a write of a source row no longer writes its term. The index keeps, for each
// source table, the last rowid brought in (`sale_search_marks`; a new row's rowid is
// above every stored one) and a marker for each row changed or deleted since
// (`sale_search_dirty`, written by small triggers on the columns the terms read and on
// deletes). `catchUp` brings both in after the writer's commit. A delete that leaves the
// table's highest rowid below the mark lowers the mark, since SQLite gives that rowid
// again.
void keepByMarks(sqlite::Executor& tx) {
  tx.exec("CREATE TABLE IF NOT EXISTS sale_search_marks (kind TEXT PRIMARY KEY, after INTEGER NOT NULL) WITHOUT ROWID");
  tx.exec(
      "CREATE TABLE IF NOT EXISTS sale_search_dirty (kind TEXT NOT NULL, ref TEXT NOT NULL, PRIMARY KEY(kind, ref)) "
      "WITHOUT ROWID");
  // Every row up to where the fill stood has its term, and so has every row written
  // through the triggers since they exist.
  const Json kept = tx.queryValue("SELECT value FROM settings WHERE key=?", {kFillAtKey});
  Place place;
  if (filled(tx))
    place = Place{kSourceCount};
  else if (!kept.is_null())
    place = readPlace(kept).value_or(Place{});
  for (size_t i = 0; i < kSourceCount; ++i) {
    const Source& s = kSources[i];
    Json after = kBeforeAll;
    if (i < place.source)
      after = tx.queryValue(std::string("SELECT COALESCE(max(rowid), ?) FROM ") + s.table, {kBeforeAll});
    else if (i == place.source)
      after = place.after;
    tx.run("INSERT OR REPLACE INTO sale_search_marks(kind, after) VALUES (?, ?)", {s.kind, after});
  }
  if (!kept.is_null() && place.source < kSourceCount)
    tx.run("UPDATE settings SET value=? WHERE key=?", {kRowsStage, kFillAtKey});

  for (const Source& s : kSources) markChanges(tx, s);
}

// Step 3: an item's term carries its product, so that the search goes from the products
// found to their sales through the index (`idx_sale_search_terms_product`, written by
// the catch-up) and a sale no longer writes an index of `sale_items` by product. The
// items' terms written before are written again by the fill, which goes on from the
// item mark set back (the other marks stay); until then the search reads the sales.
// Their texts do not change, so the full-text index is not touched: its trigger on the
// terms now fires on a changed text only.
void carryProducts(sqlite::Executor& tx) {
  tx.exec("ALTER TABLE sale_search_terms ADD COLUMN product_id TEXT");
  tx.exec(
      "CREATE INDEX IF NOT EXISTS idx_sale_search_terms_product ON sale_search_terms(product_id) "
      "WHERE product_id IS NOT NULL");
  tx.exec("DROP INDEX IF EXISTS idx_sale_items_product");
  tx.exec("DROP TRIGGER IF EXISTS sale_search_terms_au");
  tx.exec(
      "CREATE TRIGGER sale_search_terms_au AFTER UPDATE OF term ON sale_search_terms WHEN old.term IS NOT new.term "
      "BEGIN INSERT INTO sale_search_fts(sale_search_fts, rowid, term) VALUES ('delete', old.id, old.term); "
      "INSERT INTO sale_search_fts(rowid, term) VALUES (new.id, new.term); END");
  for (const Source& s : kSources)
    if (std::string(s.kind) == "item") markChanges(tx, s);
  const bool started = filled(tx) || !tx.queryValue("SELECT value FROM settings WHERE key=?", {kFillAtKey}).is_null();
  if (!started) return;
  tx.run("UPDATE sale_search_marks SET after=? WHERE kind='item'", {kBeforeAll});
  tx.run("DELETE FROM settings WHERE key=?", {kFilledKey});
  tx.run("INSERT OR REPLACE INTO settings(key, value) VALUES (?, ?)", {kFillAtKey, kRowsStage});
}

// The statement that writes the terms of the source rows `from` selects (over `r`):
// a new term, or the changed text of a kept one.
std::string writeTerms(const Source& s, const std::string& from) {
  return std::string("INSERT INTO sale_search_terms(kind, ref, sale_id, term, product_id) SELECT '") + s.kind +
         "', r.id, " + on(s.saleId, "r") + ", " + on(s.term, "r") + ", " + on(s.productId, "r") + " FROM " + s.table +
         " r WHERE " + from +
         " AND r.id IS NOT NULL ON CONFLICT(kind, ref) DO UPDATE SET sale_id=excluded.sale_id, term=excluded.term, "
         "product_id=excluded.product_id WHERE sale_id IS NOT excluded.sale_id OR term IS NOT excluded.term OR "
         "product_id IS NOT excluded.product_id";
}

// Up to `rows` rows changed or deleted since their term was written: their terms written
// again or removed. How many were taken.
int64_t takeChanged(sqlite::Executor& tx, int64_t rows) {
  int64_t taken = 0;
  for (const Source& s : kSources) {
    if (taken >= rows) break;
    char limit[24];
    const auto [end, error] = std::to_chars(limit, limit + sizeof(limit), rows - taken);
    const std::string some = std::string("SELECT ref FROM sale_search_dirty WHERE kind='") + s.kind +
                             "' ORDER BY ref LIMIT " + std::string(limit, end);
    const int64_t count = tx.queryValue("SELECT COUNT(*) FROM (" + some + ")").get<int64_t>();
    if (count == 0) continue;
    tx.run(writeTerms(s, "r.id IN (" + some + ")"));
    tx.run(std::string("DELETE FROM sale_search_terms WHERE kind='") + s.kind + "' AND ref IN (" + some +
           ") AND NOT EXISTS (SELECT 1 FROM " + s.table + " r WHERE r.id=sale_search_terms.ref)");
    tx.run(std::string("DELETE FROM sale_search_dirty WHERE kind='") + s.kind + "' AND ref IN (" + some + ")");
    taken += count;
  }
  return taken;
}

// Up to `rows` source rows above the marks: their terms written, the marks moved on.
int64_t takeNew(sqlite::Executor& tx, int64_t rows) {
  int64_t taken = 0;
  for (const Source& s : kSources) {
    if (taken >= rows) break;
    const std::string table = s.table;
    const Json mark = tx.queryValue("SELECT after FROM sale_search_marks WHERE kind=?", {s.kind});
    const int64_t after = mark.is_number_integer() ? mark.get<int64_t>() : kBeforeAll;
    const std::optional<Json> range = tx.queryOne(
        "SELECT max(rowid) AS last, COUNT(*) AS n FROM (SELECT rowid FROM " + table +
            " WHERE rowid > ? ORDER BY rowid LIMIT ?)",
        {after, rows - taken});
    if (!range || !(*range)["last"].is_number_integer()) continue;
    const int64_t last = (*range)["last"].get<int64_t>();
    tx.run(writeTerms(s, "r.rowid > ? AND r.rowid <= ?"), {after, last});
    tx.run("INSERT OR REPLACE INTO sale_search_marks(kind, after) VALUES (?, ?)", {s.kind, last});
    taken += (*range)["n"].get<int64_t>();
  }
  return taken;
}

// Up to `rows` changed rows and then new rows, on an open transaction.
int64_t take(sqlite::Executor& tx, int64_t rows) {
  rows = std::max<int64_t>(rows, 1);
  const int64_t changed = takeChanged(tx, rows);
  return changed + takeNew(tx, rows - changed);
}

// One read: whether any row is changed or above its table's mark.
const std::string& pendingSql() {
  static const std::string sql = [] {
    std::string text = "SELECT EXISTS (SELECT 1 FROM sale_search_dirty)";
    for (const Source& s : kSources)
      text += std::string(" OR EXISTS (SELECT 1 FROM ") + s.table +
              " WHERE rowid > (SELECT after FROM sale_search_marks WHERE kind='" + s.kind + "'))";
    return text;
  }();
  return sql;
}

// FTS5 merges segments on its own inside whatever transaction writes to the index
// (`automerge`), and a whole level's at once when the level holds `crisismerge` of them.
// Here only `mergeStep` merges, a bounded amount at a time, in the background job's steps:
// automerge stays off. Crisis merges are held off entirely while the stored rows join
// (each fill transaction writes a large segment); once the index is whole they only keep
// the small segments of the catch-ups from piling up when no job merges them.
void setMerges(sqlite::Executor& tx, bool filling) {
  tx.run("INSERT INTO sale_search_fts(sale_search_fts, rank) VALUES ('automerge', 0)");
  tx.run(std::string("INSERT INTO sale_search_fts(sale_search_fts, rank) VALUES ('crisismerge', ") +
         (filling ? "1999" : "64") + ")");
}

// A whole index of an earlier version merged under FTS5's own rules after the fill: now
// and then a catch-up's transaction merged its largest segments, for seconds (2.3 to 3.0 s
// on a copy of 100,000 sales), holding the connection the till sells through.
void mergeInSteps(sqlite::Executor& tx) {
  if (filled(tx)) setMerges(tx, false);
}

}  // namespace

const AreaSchema& schema() {
  static const AreaSchema tables{"sale_search", {createIndex, keepByMarks, carryProducts, mergeInSteps}};
  return tables;
}

bool fillRows(sqlite::Database& db, int64_t rows) {
  sqlite::Transaction tx(db);
  if (filled(tx)) return false;
  const Json kept = tx.queryValue("SELECT value FROM settings WHERE key=?", {kFillAtKey});
  if (kept == kMergeStage) return false;
  if (kept.is_null()) {
    setMerges(tx, true);
    tx.run("INSERT OR REPLACE INTO settings(key, value) VALUES (?, ?)", {kFillAtKey, kRowsStage});
  }
  const bool took = take(tx, rows) > 0;
  if (!took) tx.run("INSERT OR REPLACE INTO settings(key, value) VALUES (?, ?)", {kFillAtKey, kMergeStage});
  tx.commit();
  return took;
}

bool pending(sqlite::Executor& db) { return db.queryValue(pendingSql()) == 1; }

bool catchUp(sqlite::Database& db, int64_t rows) {
  sqlite::Transaction tx(db);
  const int64_t taken = take(tx, rows);
  tx.commit();
  return taken >= std::max<int64_t>(rows, 1);
}

bool upToDate(LocalStore& store) {
  sqlite::Database& db = store.database();
  // A database without the index gets it from the background job, never from a search;
  // one of a later build's is read as it is.
  const int version = schema().recordedVersion(db);
  if (version == 0 || version > static_cast<int>(schema().steps.size())) return false;
  store.ensure(schema());
  if (!ready(db)) return false;
  if (!pending(db)) return true;
  while (catchUp(db, kCatchUpRows)) {
  }
  return true;
}

bool mergeStep(sqlite::Database& db, int64_t pages) {
  sqlite::Transaction tx(db);
  const int64_t before = totalChanges(tx);
  tx.run("INSERT INTO sale_search_fts(sale_search_fts, rank) VALUES ('merge', ?)", {std::max<int64_t>(pages, 1)});
  // A merge that found no level with enough segments changes fewer than two rows.
  const bool merged = totalChanges(tx) - before >= 2;
  tx.commit();
  return merged;
}

void finishFill(sqlite::Database& db) {
  sqlite::Transaction tx(db);
  if (filled(tx)) return;
  setMerges(tx, false);
  tx.run("DELETE FROM settings WHERE key=?", {kFillAtKey});
  tx.run("INSERT OR IGNORE INTO settings(key, value) VALUES (?, '1')", {kFilledKey});
  tx.commit();
}

void fill(sqlite::Database& db, int64_t rowsPerTransaction) {
  if (filled(db)) return;
  // The log is folded in after each step: left to grow, it would be folded in all at
  // once by some later commit (a sale's), which then waits for seconds.
  while (fillRows(db, rowsPerTransaction)) db.checkpoint();
  while (mergeStep(db, 500)) db.checkpoint();
  finishFill(db);
}

bool ready(sqlite::Executor& db) {
  return filled(db) && schema().recordedVersion(db) == static_cast<int>(schema().steps.size()) && intact(db);
}

namespace {

// The first of the indexes the search joins through that a database without the index
// lacks.
const JoinIndex* missingJoinIndex(sqlite::Executor& db) {
  if (schema().recordedVersion(db) != 0) return nullptr;
  for (const JoinIndex& index : kJoinIndexes)
    if (!db.queryOne("SELECT 1 FROM sqlite_master WHERE type='index' AND name=?", {index.name})) return &index;
  return nullptr;
}

// Whether a later step of the schema waits for the index: step 3 reads the whole terms
// table to index their products and frees the items' index by product (about 5 s at
// 100,000 sales on a loaded machine).
bool upgradeWaiting(sqlite::Executor& db) {
  const int version = schema().recordedVersion(db);
  return version > 0 && version < static_cast<int>(schema().steps.size());
}

}  // namespace

Filler::Filler(LocalStore& store, const Clock& clock, Pace pace)
    : _store(store),
      _clock(clock),
      _pace(pace),
      _rows(pace.firstRows),
      _pages(pace.firstPages),
      _quietSince(clock.steadyNow()) {}

bool Filler::tick() {
  sqlite::Database& db = _store.database();
  // Waits here (on the job's thread, never the till's) while a transaction runs; it then
  // counts as a write.
  const int64_t changes = totalChanges(db);
  const SteadyPoint now = _clock.steadyNow();
  if (_changes != changes) {
    _changes = changes;
    _quietSince = now;
    return _whole;
  }
  const auto idle = !_whole && (missingJoinIndex(db) || upgradeWaiting(db)) ? _pace.idleLong : _pace.idle;
  if (now - _quietSince < idle || (_pausedUntil && now < *_pausedUntil)) return _whole;
  try {
    step();
  } catch (...) {
    _pausedUntil = now + kAfterFailure;
    throw;
  }
  _changes = totalChanges(db);
  // A whole index looks for rows to bring in once per quiet interval, not on every turn.
  if (_whole) _quietSince = now;
  return _whole;
}

bool Filler::step() {
  sqlite::Database& db = _store.database();
  if (_whole && pending(db)) {
    _last = Step{};
    catchUp(db, kCatchUpRows);
    return true;
  }
  // The step and its checkpoint as one turn of the connection.
  auto connection = db.lock();
  using Ms = std::chrono::duration<double, std::milli>;
  const auto started = std::chrono::steady_clock::now();
  _last = Step{};
  const JoinIndex* missing = nullptr;
  if (_whole) {
    // With no row to bring in, the step merges the segments the catch-ups wrote.
    if (!mergeStep(db, _pages)) return true;
    _last.merge = true;
    _last.amount = _pages;
  } else {
    // On a database without the index, its indexes over the stored sales and items come
    // first, one per step: each reads a whole table, and together they would hold the
    // connection several times as long.
    missing = missingJoinIndex(db);
    if (missing) {
      _last.joinIndex = true;
      sqlite::Transaction tx(db);
      tx.exec(missing->sql);
      tx.commit();
    } else {
      _store.ensure(schema());
      if (filled(db)) {
        _whole = true;
        return step();
      }
      if (!_rowsDone && !_mergeNext) {
        _last.amount = _rows;
        if (fillRows(db, _rows))
          _mergeNext = true;
        else
          _rowsDone = true;
      }
      if (_rowsDone || _mergeNext) {
        _mergeNext = false;
        _last.merge = true;
        _last.amount = _pages;
        if (!mergeStep(db, _pages) && _rowsDone) {
          finishFill(db);
          _whole = true;
        }
      }
    }
  }
  const auto committed = std::chrono::steady_clock::now();
  db.checkpoint();
  const auto ended = std::chrono::steady_clock::now();
  _last.transactionMs = Ms(committed - started).count();
  _last.checkpointMs = Ms(ended - committed).count();
  if (missing) return false;
  // The next step of the same kind is sized by this one's time, at most halved or
  // doubled at once.
  const double took = std::max(Ms(ended - started).count(), 1.0);
  const int64_t aimed = static_cast<int64_t>(static_cast<double>(_last.amount) * _pace.step.count() / took);
  const int64_t next = std::clamp(aimed, _last.amount / 2, _last.amount * 2);
  if (_last.merge)
    _pages = std::clamp<int64_t>(next, 16, 4000);
  else
    _rows = std::clamp<int64_t>(next, 20, 20000);
  return _whole;
}

bool intact(sqlite::Executor& db) {
  const std::vector<std::string> names = triggerNames();
  Json list = Json::array();
  for (const std::string& name : names) list.push_back(name);
  const Json found = db.queryValue(
      "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name IN (SELECT value FROM json_each(?))",
      {list.dump()});
  return found.is_number_integer() && found.get<int64_t>() == static_cast<int64_t>(names.size());
}

std::optional<std::string> itemsOfProduct(sqlite::Executor& db) {
  if (schema().recordedVersion(db) != static_cast<int>(schema().steps.size()) || !intact(db)) return std::nullopt;
  return "SELECT ref FROM sale_search_terms WHERE product_id=? UNION ALL SELECT ref FROM sale_search_dirty WHERE "
         "kind='item' UNION ALL SELECT id FROM sale_items WHERE rowid>(SELECT after FROM sale_search_marks WHERE "
         "kind='item')";
}

std::optional<std::string> matchAny(const std::vector<std::string>& texts) {
  std::vector<std::string> groups;
  for (const std::string& text : texts) {
    std::vector<size_t> starts;  // where each character begins
    for (size_t i = 0; i < text.size(); ++i)
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    const size_t n = starts.size();
    if (n < 3) return std::nullopt;
    std::vector<size_t> picks;
    for (size_t k = 0; k + 3 <= n; k += 3) picks.push_back(k);
    if (picks.back() != n - 3) picks.push_back(n - 3);
    std::string group;
    for (size_t k : picks) {
      const size_t end = k + 3 < n ? starts[k + 3] : text.size();
      std::string phrase = "\"";
      for (size_t i = starts[k]; i < end; ++i) phrase += text[i] == '"' ? std::string("\"\"") : std::string(1, text[i]);
      phrase += "\"";
      group += (group.empty() ? "" : " AND ") + phrase;
    }
    if (picks.size() > 1) group = "(" + group + ")";
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
  }
  if (groups.empty()) return std::nullopt;
  std::string query;
  for (const std::string& group : groups) query += (query.empty() ? "" : " OR ") + group;
  return query;
}

}  // namespace velmora::sale_search
