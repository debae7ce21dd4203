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
  const char* columns;  // the columns the term and the sale id read
};

// The phone or document as the search compares it: "-", ".", "/", " ", "(" and ")" removed.
#define VELMORA_STRIPPED(column)                                                                               \
  "replace(replace(replace(replace(replace(replace(COALESCE(" column ",''),'-',''),'.',''),'/',''),' ',''),'(',''),')'" \
  ",'')"

const Source kSources[] = {
    {"sale", "sales", "$.id", "CAST($.number AS TEXT)||' '||printf('%.2f',$.total_cents/100.0)", "id, number, total_cents"},
    {"queue", "fiscal_queue", "$.sale_id", "COALESCE(CAST($.numero AS TEXT),'')||' '||COALESCE($.access_key,'')",
     "id, sale_id, numero, access_key"},
    {"item", "sale_items", "$.sale_id", "COALESCE($.fiscal_name,'')", "id, sale_id, fiscal_name"},
    {"client", "clients", "NULL",
     "COALESCE($.name,'')||' '||" VELMORA_STRIPPED("$.phone") "||' '||" VELMORA_STRIPPED("$.document"),
     "id, name, phone, document"},
    {"product", "products", "NULL", "COALESCE($.name,'')||' '||COALESCE($.sku,'')||' '||COALESCE($.barcode,'')",
     "id, name, sku, barcode"},
};

#undef VELMORA_STRIPPED

std::string on(std::string expression, const std::string& row) {
  for (size_t at = expression.find("$."); at != std::string::npos; at = expression.find("$.", at + row.size()))
    expression.replace(at, 1, row);
  return expression;
}

// The triggers' names, in the order they are made.
std::vector<std::string> triggerNames() {
  std::vector<std::string> names{"sale_search_terms_ai", "sale_search_terms_ad", "sale_search_terms_au"};
  for (const Source& s : kSources)
    for (const char* when : {"_ai", "_au", "_ad"}) names.push_back(std::string("sale_search_") + s.kind + when);
  return names;
}

// The search goes from the matching clients, operators and products to their sales.
struct JoinIndex {
  const char* name;
  const char* sql;
};
const JoinIndex kJoinIndexes[] = {
    {"idx_sale_items_product", "CREATE INDEX IF NOT EXISTS idx_sale_items_product ON sale_items(product_id)"},
    {"idx_sales_client", "CREATE INDEX IF NOT EXISTS idx_sales_client ON sales(client_id)"},
    {"idx_sales_operator", "CREATE INDEX IF NOT EXISTS idx_sales_operator ON sales(operator_id)"},
};

constexpr const char* kFilledKey = "sale_search.filled";
// Where the fill stands: "<kind> <rowid>" (the last source row added) or "merge" once
// every source table is done.
constexpr const char* kFillAtKey = "sale_search.fill_at";
constexpr const char* kMergeStage = "merge";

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

}  // namespace

const AreaSchema& schema() {
  static const AreaSchema tables{"sale_search", {createIndex}};
  return tables;
}

namespace {

bool filled(sqlite::Executor& db) { return db.queryOne("SELECT 1 FROM settings WHERE key=?", {kFilledKey}).has_value(); }

int64_t totalChanges(sqlite::Executor& db) { return db.queryValue("SELECT total_changes()").get<int64_t>(); }

// The place of the fill as kept: the index of the source table and the last row added
// (the lowest possible before the first), or the end of the source tables.
struct Place {
  size_t source = 0;
  int64_t after = std::numeric_limits<int64_t>::min();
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

std::string placeText(const Place& place) {
  if (place.source >= kSourceCount) return kMergeStage;
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof(digits), place.after);
  return std::string(kSources[place.source].kind) + " " + std::string(digits, end);
}

void holdMerges(sqlite::Executor& tx, bool held) {
  tx.run(std::string("INSERT INTO sale_search_fts(sale_search_fts, rank) VALUES ('automerge', ") + (held ? "0" : "4") +
         ")");
  tx.run(std::string("INSERT INTO sale_search_fts(sale_search_fts, rank) VALUES ('crisismerge', ") +
         (held ? "1999" : "16") + ")");
}

}  // namespace

bool fillRows(sqlite::Database& db, int64_t rows) {
  sqlite::Transaction tx(db);
  if (filled(tx)) return false;
  const Json kept = tx.queryValue("SELECT value FROM settings WHERE key=?", {kFillAtKey});
  // A place that cannot be read starts over: a row already added is skipped.
  Place place = readPlace(kept).value_or(Place{});
  if (place.source >= kSourceCount) return false;
  if (kept.is_null()) holdMerges(tx, true);
  for (; place.source < kSourceCount; ++place.source, place.after = std::numeric_limits<int64_t>::min()) {
    const Source& s = kSources[place.source];
    const std::string table = s.table;
    const Json last = tx.queryValue(
        "SELECT max(rowid) FROM (SELECT rowid FROM " + table + " WHERE rowid > ? ORDER BY rowid LIMIT ?)",
        {place.after, std::max<int64_t>(rows, 1)});
    if (!last.is_number_integer()) continue;
    // A row written since the triggers exist already has its term.
    tx.run(std::string("INSERT OR IGNORE INTO sale_search_terms(kind, ref, sale_id, term) SELECT '") + s.kind +
               "', r.id, " + on(s.saleId, "r") + ", " + on(s.term, "r") + " FROM " + table +
               " r WHERE r.rowid > ? AND r.rowid <= ? AND r.id IS NOT NULL",
           {place.after, last});
    place.after = last.get<int64_t>();
    tx.run("INSERT OR REPLACE INTO settings(key, value) VALUES (?, ?)", {kFillAtKey, placeText(place)});
    tx.commit();
    return true;
  }
  tx.run("INSERT OR REPLACE INTO settings(key, value) VALUES (?, ?)", {kFillAtKey, placeText(place)});
  tx.commit();
  return false;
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
  holdMerges(tx, false);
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

bool ready(sqlite::Executor& db) { return filled(db) && intact(db); }

namespace {

// The first of the indexes the search joins through that a database without the index
// lacks.
const JoinIndex* missingJoinIndex(sqlite::Executor& db) {
  if (schema().recordedVersion(db) != 0) return nullptr;
  for (const JoinIndex& index : kJoinIndexes)
    if (!db.queryOne("SELECT 1 FROM sqlite_master WHERE type='index' AND name=?", {index.name})) return &index;
  return nullptr;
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
  if (_whole) return true;
  sqlite::Database& db = _store.database();
  // Waits here (on the job's thread, never the till's) while a transaction runs; it then
  // counts as a write.
  const int64_t changes = totalChanges(db);
  const SteadyPoint now = _clock.steadyNow();
  if (_changes != changes) {
    _changes = changes;
    _quietSince = now;
    return false;
  }
  const auto idle = missingJoinIndex(db) ? _pace.idleLong : _pace.idle;
  if (now - _quietSince < idle || (_pausedUntil && now < *_pausedUntil)) return false;
  bool whole = false;
  try {
    whole = step();
  } catch (...) {
    _pausedUntil = now + kAfterFailure;
    throw;
  }
  _changes = totalChanges(db);
  return whole;
}

bool Filler::step() {
  if (_whole) return true;
  sqlite::Database& db = _store.database();
  // The step and its checkpoint as one turn of the connection.
  auto connection = db.lock();
  using Ms = std::chrono::duration<double, std::milli>;
  const auto started = std::chrono::steady_clock::now();
  _last = Step{};
  // On a database without the index, its indexes over the stored sales and items come
  // first, one per step: each reads a whole table, and together they would hold the
  // connection several times as long.
  const JoinIndex* missing = missingJoinIndex(db);
  if (missing) {
    _last.joinIndex = true;
    sqlite::Transaction tx(db);
    tx.exec(missing->sql);
    tx.commit();
  } else {
    _store.ensure(schema());
    if (filled(db)) return _whole = true;
  }
  if (!missing && !_rowsDone && !_mergeNext) {
    _last.amount = _rows;
    if (fillRows(db, _rows))
      _mergeNext = true;
    else
      _rowsDone = true;
  }
  if (!missing && (_rowsDone || _mergeNext)) {
    _mergeNext = false;
    _last.merge = true;
    _last.amount = _pages;
    if (!mergeStep(db, _pages) && _rowsDone) {
      finishFill(db);
      _whole = true;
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
