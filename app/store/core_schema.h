#pragma once
// The core schema of sorvane.db: the statements that create a new database (schema
// version 1) and the upgrade steps V2 to V17. LocalStore runs them inside its open
// transaction; a failing statement fails its step and the whole open.
#include <string>
#include <vector>

#include "app/store/sqlite_db.h"

namespace velmora::core_schema {

constexpr int kVersion = 17;

// The schema-1 statements, in their order.
const std::vector<std::string>& schemaStatements();
// The statements of upgrade step `step` (2 to 17), in their order.
const std::vector<std::string>& upgradeStatements(int step);

// Runs upgrade step `step` on the open transaction. Step 7 runs each ALTER TABLE only
// when its table exists; every other statement runs unconditionally.
void runUpgrade(sqlite::Executor& tx, int step);
// A new database: the schema statements, then V2 to V17.
void create(sqlite::Executor& tx);
// An existing database at `version` (1 to 16): every step above it, ascending.
void upgradeFrom(sqlite::Executor& tx, int version);

}  // namespace velmora::core_schema
