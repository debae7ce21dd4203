/*
 * Checks PackedRows against rows read from a temporary SQLite table. Each record rebuilt as JSON
 * must equal the row the database's own query returns, and typed values must read back through
 * value(). reorder must move whole records, and it must throw AppError on an order of the wrong
 * length or with an index out of range, leaving the records as they were.
 */
#include "app/store/packed_rows.h"

#include <gtest/gtest.h>

#include "app/common/app_error.h"
#include "app/store/sqlite_db.h"
#include "testkit/testkit.h"

using namespace velmora;

namespace {

TEST(PackedRows, RowsOfAStatementComeBackAsTheirJsonRows) {
  testkit::TempDir dir;
  auto db = sqlite::Database::open(dir.path() / "t.db", sqlite::Database::Mode::ReadWriteCreate);
  db->exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)");
  // The first row mixes a large negative integer, a text with non-ASCII letters, quotes, a newline
  // and 300 more bytes, and a three-byte blob, so every value type and one long value get packed.
  db->run("INSERT INTO t VALUES (?, ?, ?, ?, NULL)",
          {int64_t{-9007199254740993}, 2.5, std::string("Açúcar \"fino\"\n") + std::string(300, 'x'),
           Json::binary({0, 1, 255})});
  db->run("INSERT INTO t VALUES (0, -0.125, '', X'', 'z')");
  db->run("INSERT INTO t VALUES (NULL, NULL, NULL, NULL, NULL)");
  const auto expected = db->query("SELECT * FROM t ORDER BY rowid");

  sqlite::Statement st(*db, "SELECT * FROM t ORDER BY rowid");
  const PackedRows rows = PackedRows::read(st);
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows.at(i), expected[i]) << i;
  const auto v = rows.value(0, rows.field("i"));
  EXPECT_EQ(v.type, PackedRows::Value::Type::Integer);
  EXPECT_EQ(v.integer, -9007199254740993);
  EXPECT_EQ(rows.value(1, rows.field("r")).number(), -0.125);
  EXPECT_EQ(rows.value(1, rows.field("n")).text, "z");
  EXPECT_EQ(rows.value(2, rows.field("s")).type, PackedRows::Value::Type::Null);
  // A field no row has, or a row past the end, reads as null.
  EXPECT_EQ(rows.field("nenhum"), -1);
  EXPECT_EQ(rows.value(0, -1).type, PackedRows::Value::Type::Null);
  // Row 3 is one past the last of the three records, so it must read as Null rather than fail.
  EXPECT_EQ(rows.value(3, 0).type, PackedRows::Value::Type::Null);
}

TEST(PackedRows, ReorderingMovesWholeRecordsAndRefusesABadOrder) {
  testkit::TempDir dir;
  auto db = sqlite::Database::open(dir.path() / "t.db", sqlite::Database::Mode::ReadWriteCreate);
  db->exec("CREATE TABLE t (n, s)");
  for (int i = 0; i < 4; ++i) db->run("INSERT INTO t VALUES (?, ?)", {i, std::string(i * 40, 'a' + i)});
  const auto expected = db->query("SELECT * FROM t ORDER BY rowid");
  sqlite::Statement st(*db, "SELECT * FROM t ORDER BY rowid");
  PackedRows rows = PackedRows::read(st);
  rows.reorder({3, 1, 2, 0});
  EXPECT_EQ(rows.at(0), expected[3]);
  EXPECT_EQ(rows.at(1), expected[1]);
  EXPECT_EQ(rows.at(3), expected[0]);
  EXPECT_THROW(rows.reorder({0, 1}), AppError);
  EXPECT_THROW(rows.reorder({0, 1, 2, 4}), AppError);
  EXPECT_EQ(rows.at(3), expected[0]);
}

}  // namespace
