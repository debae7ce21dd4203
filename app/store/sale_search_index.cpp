#include "app/store/sale_search_index.h"

#include <algorithm>
#include <limits>

#include "app/common/json.h"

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

constexpr const char* kFilledKey = "sale_search.filled";

void createIndex(sqlite::Executor& tx) {
  tx.exec(
      "CREATE TABLE IF NOT EXISTS sale_search_terms (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, ref TEXT NOT NULL, "
      "sale_id TEXT, term TEXT NOT NULL, UNIQUE(kind, ref))");
  tx.exec(
      "CREATE VIRTUAL TABLE IF NOT EXISTS sale_search_fts USING fts5(term, content='sale_search_terms', "
      "content_rowid='id', tokenize='trigram')");
  // The search goes from the matching clients, operators and products to their sales.
  tx.exec("CREATE INDEX IF NOT EXISTS idx_sale_items_product ON sale_items(product_id)");
  tx.exec("CREATE INDEX IF NOT EXISTS idx_sales_client ON sales(client_id)");
  tx.exec("CREATE INDEX IF NOT EXISTS idx_sales_operator ON sales(operator_id)");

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

size_t characters(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

const AreaSchema& schema() {
  static const AreaSchema tables{"sale_search", {createIndex}};
  return tables;
}

void fill(sqlite::Database& db, int64_t rowsPerTransaction) {
  if (db.queryOne("SELECT 1 FROM settings WHERE key=?", {kFilledKey})) return;
  // While the stored rows join, the index's segments are not merged: a merge would fall
  // inside one of these transactions, or a sale's, and the large ones take seconds. They
  // are merged afterwards, a bounded amount of work per transaction.
  db.run("INSERT INTO sale_search_fts(sale_search_fts, rank) VALUES ('automerge', 0)");
  db.run("INSERT INTO sale_search_fts(sale_search_fts, rank) VALUES ('crisismerge', 1999)");
  for (const Source& s : kSources) {
    const std::string table = s.table;
    int64_t after = std::numeric_limits<int64_t>::min();
    for (;;) {
      sqlite::Transaction tx(db);
      const Json last = tx.queryValue(
          "SELECT max(rowid) FROM (SELECT rowid FROM " + table + " WHERE rowid > ? ORDER BY rowid LIMIT ?)",
          {after, rowsPerTransaction});
      if (!last.is_number_integer()) break;
      // A row written since the triggers exist already has its term.
      tx.run(std::string("INSERT OR IGNORE INTO sale_search_terms(kind, ref, sale_id, term) SELECT '") + s.kind +
                 "', r.id, " + on(s.saleId, "r") + ", " + on(s.term, "r") + " FROM " + table +
                 " r WHERE r.rowid > ? AND r.rowid <= ? AND r.id IS NOT NULL",
             {after, last});
      tx.commit();
      after = last.get<int64_t>();
      // The log is folded in after each step: left to grow, it would be folded in all at
      // once by some later commit (a sale's), which then waits for seconds.
      db.checkpoint();
    }
  }
  // About 2 MB of merged pages per step, until no level holds enough segments to merge
  // (a step that did nothing changes fewer than two rows).
  for (;;) {
    sqlite::Transaction tx(db);
    const int64_t before = tx.queryValue("SELECT total_changes()").get<int64_t>();
    tx.run("INSERT INTO sale_search_fts(sale_search_fts, rank) VALUES ('merge', 500)");
    const int64_t done = tx.queryValue("SELECT total_changes()").get<int64_t>() - before;
    tx.commit();
    db.checkpoint();
    if (done < 2) break;
  }
  sqlite::Transaction tx(db);
  tx.run("INSERT INTO sale_search_fts(sale_search_fts, rank) VALUES ('automerge', 4)");
  tx.run("INSERT INTO sale_search_fts(sale_search_fts, rank) VALUES ('crisismerge', 16)");
  tx.run("INSERT OR IGNORE INTO settings(key, value) VALUES (?, '1')", {kFilledKey});
  tx.commit();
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
  std::vector<std::string> phrases;
  for (const std::string& text : texts) {
    if (characters(text) < 3) return std::nullopt;
    std::string phrase = "\"";
    for (char c : text) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    phrase += "\"";
    if (std::find(phrases.begin(), phrases.end(), phrase) == phrases.end()) phrases.push_back(phrase);
  }
  if (phrases.empty()) return std::nullopt;
  std::string query;
  for (const std::string& phrase : phrases) query += (query.empty() ? "" : " OR ") + phrase;
  return query;
}

}  // namespace velmora::sale_search
