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
  EXPECT_EQ(rows.value(3, 0).type, PackedRows::Value::Type::Null);
}

TEST(PackedRows, RecordsOfDifferentShapesKeepTheirFieldsAndOrder) {
  const std::vector<Json> records{
      Json{{"name", "Ana"}, {"active", 1}, {"flag", true}},
      Json{{"extra", Json{{"a", Json::array({1, 2})}}}, {"name", "Bia"}},
      Json{{"big", uint64_t{18446744073709551615u}}, {"small", uint64_t{7}}},
      Json::object(),
  };
  PackedRows rows;
  for (const Json& r : records) rows.append(r);
  ASSERT_EQ(rows.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(rows.at(i).dump(), records[i].dump()) << i;
  EXPECT_EQ(rows.value(0, rows.field("extra")).type, PackedRows::Value::Type::Null);
  EXPECT_EQ(rows.value(2, rows.field("small")).integer, 7);
  EXPECT_THROW(rows.append(Json::array()), AppError);

  rows.reorder({3, 1, 2, 0});
  EXPECT_EQ(rows.at(0), Json::object());
  EXPECT_EQ(rows.at(1).dump(), records[1].dump());
  EXPECT_EQ(rows.at(3).dump(), records[0].dump());
  EXPECT_THROW(rows.reorder({0, 1}), AppError);
  EXPECT_THROW(rows.reorder({0, 1, 2, 4}), AppError);
  EXPECT_EQ(rows.at(3).dump(), records[0].dump());
}

}  // namespace
