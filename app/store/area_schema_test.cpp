/*
 * Checks AreaSchema against an in-memory database. Each of the three steps logs its number in the
 * ran table, so the tests see exactly which steps ran and in what order, and record() plants a
 * version under the area's key beforehand.
 */
#include "app/store/area_schema.h"

#include <gtest/gtest.h>

#include "app/common/app_error.h"
#include "testkit/app_error_testing.h"

using namespace velmora;
using velmora::testkit::failure;

namespace {

// A database with only the settings table of the core schema, and a three-step area
// that writes each step's number into a log table as it runs.
class AreaSchemaTest : public ::testing::Test {
 protected:
  AreaSchemaTest() {
    db->exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    db->exec("CREATE TABLE ran (step INTEGER)");
  }
  AreaSchema area(const std::string& name = "vendas_extra") {
    auto step = [](int n) { return AreaSchema::statements({"INSERT INTO ran VALUES (" + std::to_string(n) + ")"}); };
    return {name, {step(1), step(2), step(3)}};
  }
  std::vector<int> ran() {
    std::vector<int> steps;
    for (auto& r : db->query("SELECT step FROM ran ORDER BY rowid")) steps.push_back(r["step"].get<int>());
    return steps;
  }
  void record(const std::string& version) {
    db->run("INSERT OR REPLACE INTO settings VALUES ('area_schema.vendas_extra', ?)", {version});
  }
  std::unique_ptr<sqlite::Database> db = sqlite::Database::open(":memory:", sqlite::Database::Mode::ReadWriteCreate);
};

}  // namespace

TEST_F(AreaSchemaTest, RunsOnlyTheStepsAboveTheRecordedVersionAndRecordsTheLast) {
  struct Case {
    std::string recorded;  // empty: none
    std::vector<int> ran;
  };
  // An empty recorded text means no row at all, which reads as version 0 and runs all three steps;
  // a recorded 3 runs none.
  const Case cases[] = {{"", {1, 2, 3}}, {"1", {2, 3}}, {"2", {3}}, {"3", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    // Both tables are cleared for each case, so every case starts from its own recorded version
    // and an empty log.
    db->exec("DELETE FROM ran; DELETE FROM settings");
    if (!c.recorded.empty()) record(c.recorded);
    EXPECT_EQ(area().recordedVersion(*db), c.recorded.empty() ? 0 : std::stoi(c.recorded));
    area().apply(*db);
    EXPECT_EQ(ran(), c.ran);
    EXPECT_EQ(area().recordedVersion(*db), 3);
    EXPECT_EQ(db->queryValue("SELECT value FROM settings WHERE key='area_schema.vendas_extra'"), "3");
  }
}

TEST_F(AreaSchemaTest, ANewerOrUnreadableVersionIsRefusedAndNothingRuns) {
  // Here the empty text is stored as a row, so it counts as an unreadable version rather than
  // none; 4 is above the three steps.
  for (const char* recorded : {"4", "x", "-1", "2.5", ""}) {
    SCOPED_TRACE(recorded);
    record(recorded);
    AppError::Kind kind{};
    EXPECT_EQ(failure([&] { area().apply(*db); }, &kind),
              std::string("Versão SQLite incompatível: vendas_extra ") + recorded);
    EXPECT_EQ(kind, AppError::Kind::State);
    EXPECT_TRUE(ran().empty());
  }
}

TEST_F(AreaSchemaTest, TheAreaNameMustBeAPlainIdentifier) {
  for (const char* name : {"", "Vendas", "vendas-extra", "vendas.extra", "vendas extra"}) {
    SCOPED_TRACE(name);
    AppError::Kind kind{};
    // The name is checked before the database is read, so no step runs for any of these names.
    EXPECT_EQ(failure([&] { area(name).apply(*db); }, &kind), std::string("Nome de área inválido: ") + name);
    EXPECT_EQ(kind, AppError::Kind::Argument);
  }
  EXPECT_TRUE(ran().empty());
}
