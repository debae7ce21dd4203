#pragma once
// The query plans of the reads a piece of code runs, for the tests that hold the pages'
// statements to their indexes (tests only). Every SELECT the code starts on the
// connection is recorded through SQLite's statement trace, with its bound values written
// in, and its EXPLAIN QUERY PLAN is read back.
//
// A read of the history's tables is accepted when it finds its rows through an index
// (SEARCH), or when it passes over a partial index (only the rows its condition keeps).
// A SCAN of such a table is accepted otherwise only for a read the caller names as a
// newest-first walk (every row of the walk a candidate, the walk stopped by its LIMIT):
// it must follow an index in the statement's order, with no sort of its own. A Bloom
// filter is never accepted: building it reads the whole table.
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/store/sqlite_db.h"

namespace velmora::query_plan_testing {

// The tables that grow with the shop's history; a full pass over one of them is what a
// page must never do.
inline const std::set<std::string>& historyTables() {
  static const std::set<std::string> tables = {
      "sales",        "sale_items",        "payments",          "stock_moves",      "fiscal_queue",
      "fiscal_audit", "fiscal_attempt_log", "audit_log",        "cash_sessions",    "cash_movements",
      "imported_receipts", "imported_receipt_items", "pdv_nfe55_ledger", "pdv_nfe55_cards"};
  return tables;
}

// The SELECT statements `run` starts on `db`, bound values written in, each once, in
// the order first run.
inline std::vector<std::string> selectsRun(sqlite::Database& db, const std::function<void()>& run) {
  std::vector<std::string> seen;
  auto trace = [](unsigned, void* context, void* statement, void*) -> int {
    auto& list = *static_cast<std::vector<std::string>*>(context);
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    if (!sql) return 0;
    const std::string text(sql);
    sqlite3_free(sql);
    if (text.rfind("SELECT", 0) == 0 && std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
    return 0;
  };
  sqlite3_trace_v2(db.raw(), SQLITE_TRACE_STMT, trace, &seen);
  try {
    run();
  } catch (...) {
    sqlite3_trace_v2(db.raw(), 0, nullptr, nullptr);
    throw;
  }
  sqlite3_trace_v2(db.raw(), 0, nullptr, nullptr);
  return seen;
}

// The lines of EXPLAIN QUERY PLAN for `sql`, planned now: prepared afresh, not taken from
// the connection's cache (an EXPLAIN kept there keeps the plan of the schema it was
// prepared on).
// `outerOnly`: only the lines of the statement's own loops, not those of its subqueries.
inline std::vector<std::string> planOf(sqlite::Database& db, const std::string& sql, bool outerOnly = false) {
  auto lock = db.lock();
  std::vector<std::string> lines;
  sqlite3_stmt* statement = nullptr;
  const std::string explain = "EXPLAIN QUERY PLAN " + sql;
  if (sqlite3_prepare_v2(db.raw(), explain.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return {"cannot plan: " + std::string(sqlite3_errmsg(db.raw()))};
  }
  while (sqlite3_step(statement) == SQLITE_ROW)
    if (!outerOnly || sqlite3_column_int(statement, 1) == 0)
      lines.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)));
  sqlite3_finalize(statement);
  return lines;
}

// Whether `index` is a partial index (its rows a small, chosen part of the table).
inline bool partialIndex(sqlite::Database& db, const std::string& index) {
  const Json sql = db.queryValue("SELECT sql FROM sqlite_master WHERE type='index' AND name=?", {index});
  return sql.is_string() && sql.get<std::string>().find(" WHERE ") != std::string::npos;
}

// The tables of `sql` by the names its plan uses (an alias or the table's own name).
inline std::map<std::string, std::string> tablesByName(const std::string& sql) {
  static const std::set<std::string> keywords = {"WHERE", "ORDER", "GROUP", "LEFT", "JOIN",   "CROSS",
                                                 "INNER", "ON",    "LIMIT", "USING", "HAVING", "NATURAL"};
  static const std::regex from(R"(\b(?:FROM|JOIN)\s+([A-Za-z_][A-Za-z0-9_]*)(?:\s+(?:AS\s+)?([A-Za-z_][A-Za-z0-9_]*))?)",
                               std::regex::icase);
  std::map<std::string, std::string> out;
  for (auto it = std::sregex_iterator(sql.begin(), sql.end(), from); it != std::sregex_iterator(); ++it) {
    const std::string table = (*it)[1];
    out[table] = table;
    std::string alias = (*it)[2];
    std::string upper = alias;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (!alias.empty() && !keywords.count(upper)) out[alias] = table;
  }
  return out;
}

// The plan lines of `sql` that pass over a whole history table; none when every such
// table is searched. `newestFirst`: the statement is a newest-first walk (see above).
inline std::vector<std::string> fullPasses(sqlite::Database& db, const std::string& sql, bool newestFirst) {
  const std::vector<std::string> plan = planOf(db, sql);
  const auto names = tablesByName(sql);
  const bool sorts = std::any_of(plan.begin(), plan.end(), [](const std::string& line) {
    return line.find("USE TEMP B-TREE FOR ORDER BY") != std::string::npos;
  });
  std::vector<std::string> out;
  for (const std::string& line : plan) {
    const bool scan = line.rfind("SCAN ", 0) == 0, bloom = line.rfind("BLOOM FILTER ON ", 0) == 0;
    if (!scan && !bloom) continue;
    std::string name = line.substr(scan ? 5 : 16);
    name = name.substr(0, name.find(' '));
    const auto table = names.find(name);
    if (table == names.end() || !historyTables().count(table->second)) continue;
    const size_t index = line.find("INDEX ");
    const bool walk = scan && newestFirst && !sorts && line.find(" USING ") != std::string::npos &&
                      index != std::string::npos;
    // A partial index holds only the rows its condition keeps (the open sessions, say).
    const bool partial =
        scan && index != std::string::npos && partialIndex(db, line.substr(index + 6, line.find(' ', index + 6) - index - 6));
    if (!walk && !partial) out.push_back(line);
  }
  return out;
}

// What keeps `sql`, a long read (sqlite::LongRead), from walking its key's order row by
// row: its plan's sort for its ORDER BY, or a read of `alias` (the walked table's name in
// the plan) that is not through an index leading with `columns` (none: a virtual table in
// its own order, which its module gives). Empty when it walks that order, so each step of
// the statement finds the next row instead of the first step reading every row to sort
// them.
inline std::vector<std::string> keyOrderFaults(sqlite::Database& db, const std::string& sql, const std::string& alias,
                                               const std::vector<std::string>& columns) {
  std::vector<std::string> out;
  bool walked = false;
  for (const std::string& line : planOf(db, sql, true)) {
    if (line.find("USE TEMP B-TREE FOR ORDER BY") != std::string::npos) out.push_back(line);
    if (line.rfind("SCAN " + alias + " ", 0) != 0 && line.rfind("SEARCH " + alias + " ", 0) != 0 &&
        line != "SCAN " + alias)
      continue;
    const size_t at = line.find("INDEX ");
    std::vector<std::string> leading;
    if (columns.empty()) {
      if (line.rfind("SCAN " + alias + " VIRTUAL TABLE", 0) != 0) leading.push_back(line);
    } else if (at != std::string::npos) {
      const std::string index = line.substr(at + 6, line.find(' ', at + 6) - at - 6);
      for (const Json& key : db.query("SELECT name FROM pragma_index_info(?) ORDER BY seqno", {index}))
        if (leading.size() < columns.size()) leading.push_back(key["name"].is_string() ? key["name"].get<std::string>() : "");
    }
    if (leading == columns)
      walked = true;
    else
      out.push_back(line);
  }
  if (!walked && out.empty()) out.push_back("no read of " + alias);
  return out;
}

}  // namespace velmora::query_plan_testing
