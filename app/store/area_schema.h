#pragma once
// The tables an area of the store keeps beyond the core schema, and their upgrades.
//
// The core schema (core_schema: schema version 18 in PRAGMA user_version) is one
// versioned unit that LocalStore creates and upgrades when it opens the database.
// An area that needs tables of its own keeps them beside its operations, in its
// store class's file (product_store.cpp, for one), as an AreaSchema: step 1 creates
// the tables, each later step takes them one version further. Every operation of the area first calls
// LocalStore::ensure(schema), before it opens its own transaction. The first call on a
// store runs the steps the database lacks in one transaction and records the area's
// version in `settings` (key "area_schema.<name>"); later calls on that store return at
// once. A step that fails rolls the whole call back, and the next call tries again.
//
// Rules for steps: step 1 uses CREATE TABLE / INDEX IF NOT EXISTS, since a database of
// an earlier installation may hold the table already; a released step is never changed,
// a change is a new step at the end. Each area tests its steps beside its
// operations' tests: a new database, and one at each older version.
#include <functional>
#include <string>
#include <vector>

#include "app/store/sqlite_db.h"

namespace velmora {

struct AreaSchema {
  using Step = std::function<void(sqlite::Executor&)>;

  // Lower-case letters, digits and underscores; unique among the areas.
  std::string name;
  // steps[0] makes version 1, steps[n - 1] version n.
  std::vector<Step> steps;

  // A step that runs `statements` in order.
  static Step statements(std::vector<std::string> statements);

  // "area_schema.<name>".
  std::string versionKey() const;
  // The version the database records for the area; 0 when none.
  int recordedVersion(sqlite::Executor& db) const;
  // On an open transaction: runs every step above the recorded version and records the
  // new one. A recorded version above the steps (a newer build's tables) or one that is
  // not a number is refused with a state error, and nothing is run.
  void apply(sqlite::Executor& tx) const;
};

}  // namespace velmora
