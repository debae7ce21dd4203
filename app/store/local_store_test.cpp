#include "app/store/local_store.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/store/area_schema.h"
#include "app/store/store_testing.h"
#include "testkit/app_error_testing.h"

using namespace velmora;
using namespace velmora::store_testing;
namespace fs = std::filesystem;

namespace {

// Every object of the schema with its SQL text, to compare two databases.
std::vector<Json> schemaOf(sqlite::Executor& db) {
  return db.query("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
}

std::set<std::string> tableNames(sqlite::Executor& db) {
  std::set<std::string> names;
  for (auto& r : db.query("SELECT name FROM sqlite_master WHERE type='table'"))
    names.insert(r["name"].get<std::string>());
  return names;
}

int columnCount(sqlite::Executor& db, const std::string& table) {
  return static_cast<int>(db.query("PRAGMA table_info(" + table + ")").size());
}

std::string journalMode(const fs::path& file) {
  auto db = sqlite::Database::open(file, sqlite::Database::Mode::ReadOnly);
  return db->queryValue("PRAGMA journal_mode").get<std::string>();
}

class LocalStoreOpen : public StoreTest {};

}  // namespace

TEST_F(LocalStoreOpen, NewCompanyFolderGetsTheWholeSchemaAtVersion16) {
  auto& db = store().database();
  EXPECT_EQ(db.file(), dbFile());
  EXPECT_EQ(db.queryValue("PRAGMA user_version"), 16);
  EXPECT_EQ(db.queryValue("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(db.queryValue("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(db.queryValue("PRAGMA synchronous"), 2);  // FULL
  EXPECT_FALSE(store().installed());

  // The 26 tables with the number of columns each has at version 16.
  const std::vector<std::pair<std::string, int>> tables = {
      {"settings", 2}, {"company", 4}, {"operators", 7}, {"products", 17}, {"clients", 5},
      {"cash_sessions", 8}, {"sales", 15}, {"sale_items", 17}, {"payments", 4},
      {"stock_moves", 6}, {"fiscal_queue", 33}, {"audit_log", 5}, {"operator_permissions", 4},
      {"imported_receipts", 15}, {"imported_receipt_items", 14}, {"imported_product_aliases", 3},
      {"fiscal_settings", 7}, {"fiscal_audit", 5}, {"fiscal_attempt_log", 7},
      {"fiscal_issuer_profile", 14}, {"imported_product_aliases_v7", 4},
      {"fiscal_inutilizacoes", 16}, {"cash_movements", 7}, {"pdv_sellers", 6},
      {"pdv_item_removal_audit", 8}, {"pdv_cash_corrections", 7}};
  std::set<std::string> expected;
  for (auto& [table, columns] : tables) {
    expected.insert(table);
    EXPECT_EQ(columnCount(db, table), columns) << table;
  }
  EXPECT_EQ(tableNames(db), expected);
  for (const char* index :
       {"products_barcode", "idx_sales_seller_created", "idx_fiscal_queue_numero",
        "idx_fiscal_queue_chave", "ix_fiscal_queue_state", "ix_queue_signed_at",
        "idx_imported_receipts_number", "idx_imported_receipts_customer",
        "idx_imported_receipt_items_receipt", "idx_fiscal_audit_queue", "ix_fiscal_attempt_queue",
        "idx_cash_movements_cash", "ix_item_removal_at", "ix_cash_corrections_cash"}) {
    EXPECT_TRUE(db.queryOne("SELECT 1 FROM sqlite_master WHERE type='index' AND name=?", {index}))
        << index;
  }
  // The marker of the once-only migration, with nothing to lift in a new database.
  auto marker = db.queryValue("SELECT value FROM settings WHERE key='pdv_cashier_emit_default_upgrade_52720'");
  EXPECT_TRUE(std::regex_match(marker.get<std::string>(),
                               std::regex(R"(ok;legacy_grants=0;at=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?Z)")))
      << marker;
}

TEST_F(LocalStoreOpen, ConstraintsRefuseWhatTheSchemaForbids) {
  auto& db = store().database();
  db.exec(
      "INSERT INTO company VALUES (1, 'Loja', '11222333000181', 'SP');"
      "INSERT INTO operators(id, name, login, salt, password_hash, role) "
      "VALUES ('op1', 'Ana', 'ana', 's', 'h', 'admin');"
      "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('c1', 'op1', 't', 0);"
      "INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
      "VALUES ('s1', 1, 'op1', 'c1', 100, 'concluida', 'pendente', 't'),"
      "       ('s2', 2, 'op1', 'c1', 100, 'concluida', 'pendente', 't'),"
      "       ('s3', 3, 'op1', 'c1', 100, 'concluida', 'pendente', 't'),"
      "       ('s4', 4, 'op1', 'c1', 100, 'concluida', 'pendente', 't'),"
      "       ('s5', 5, 'op1', 'c1', 100, 'concluida', 'pendente', 't');");
  const std::vector<std::string> refused = {
      "INSERT INTO company VALUES (1, 'Outra', '11222333000181', 'SP')",
      "UPDATE company SET id=2",
      "INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES ('op2', 'A', 'ANA', 's', 'h', 'caixa')",
      "INSERT INTO cash_movements VALUES ('m1', 'c1', 'op1', 'troco', 100, 'x', 't')",
      "INSERT INTO cash_movements VALUES ('m2', 'c1', 'op1', 'sangria', 0, 'x', 't')",
      "INSERT INTO pdv_sellers(id, name, commission_bps, created_at) VALUES ('v1', 'V', 10001, 't')",
      "UPDATE sales SET freight_cents=-1 WHERE id='s1'",
      "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('c2', 'nobody', 't', 0)",
  };
  for (const auto& sql : refused) EXPECT_THROW(db.exec(sql), sqlite::Error) << sql;

  // Fiscal numbers are unique per environment, model and series; no number, no limit.
  const char* queue = "INSERT INTO fiscal_queue(id, sale_id, state, updated_at, ambiente, serie, numero, access_key) "
                      "VALUES (?, ?, 'x', 't', 2, 1, ?, ?)";
  db.run(queue, {"q1", "s1", 10, ""});
  EXPECT_THROW(db.run(queue, {"q2", "s2", 10, nullptr}), sqlite::Error);
  db.run(queue, {"q2", "s2", nullptr, ""});
  db.run(queue, {"q3", "s3", nullptr, std::string(44, '3')});
  EXPECT_THROW(db.run(queue, {"q4", "s4", nullptr, std::string(44, '3')}), sqlite::Error);
  db.run(queue, {"q4", "s4", nullptr, nullptr});
  EXPECT_EQ(db.queryValue("SELECT count(*) FROM fiscal_queue"), 4);
}

TEST_F(LocalStoreOpen, OlderFixturesRunOnlyTheLaterUpgradesAndKeepTheirRows) {
  testkit::TempDir reference;
  auto fresh = makeDatabaseAt(reference / "fresh.db", 16);
  for (int version : {6, 12, 15}) {
    SCOPED_TRACE(version);
    reopen();
    fs::remove_all(folder());
    {
      auto old = makeDatabaseAt(dbFile(), version);
      old->exec("INSERT INTO settings VALUES ('company_cfop', '5102')");
    }
    auto& db = store().database();
    EXPECT_EQ(db.queryValue("PRAGMA user_version"), 16);
    EXPECT_EQ(db.queryValue("SELECT value FROM settings WHERE key='company_cfop'"), "5102");
    // A step run twice would have failed on a duplicate column; the result is the
    // same schema as a database made at version 16.
    EXPECT_EQ(schemaOf(db), schemaOf(*fresh));
  }
}

TEST_F(LocalStoreOpen, Version6WithoutClientsSkipsOnlyThatColumn) {
  {
    auto old = makeDatabaseAt(dbFile(), 6);
    old->exec("DROP TABLE clients");
  }
  auto& db = store().database();
  EXPECT_EQ(db.queryValue("PRAGMA user_version"), 16);
  EXPECT_FALSE(db.queryOne("SELECT 1 FROM sqlite_master WHERE name='clients'"));
  EXPECT_EQ(columnCount(db, "products"), 17);
  EXPECT_EQ(columnCount(db, "sales"), 15);
  EXPECT_EQ(columnCount(db, "cash_sessions"), 8);
}

TEST_F(LocalStoreOpen, FailedUpgradeKeepsTheOldVersionAndNoneOfItsChanges) {
  {
    // Version 15 that already has freight_cents: V16 meets a duplicate column.
    auto old = makeDatabaseAt(dbFile(), 15);
    old->exec("ALTER TABLE sales ADD COLUMN freight_cents INTEGER NOT NULL DEFAULT 0");
  }
  try {
    store().database();
    FAIL() << "open should fail";
  } catch (const sqlite::Error& e) {
    EXPECT_NE(std::string(e.what()).find("duplicate column name: freight_cents"), std::string::npos);
  }
  EXPECT_EQ(userVersion(dbFile()), 15);
}

TEST_F(LocalStoreOpen, UpgradeFailingHalfwayThroughV14LeavesNoPartialChange) {
  {
    // A table that holds the name of V14's last index makes that statement fail after
    // V14 has already created two tables and one index.
    auto old = makeDatabaseAt(dbFile(), 13);
    old->exec("CREATE TABLE ix_cash_corrections_cash (x)");
  }
  EXPECT_THROW(store().database(), sqlite::Error);
  EXPECT_THROW(store().database(), sqlite::Error);  // not open: the next call tries again
  auto db = sqlite::Database::open(dbFile(), sqlite::Database::Mode::ReadOnly);
  EXPECT_EQ(db->queryValue("PRAGMA user_version"), 13);
  for (const char* name : {"pdv_item_removal_audit", "ix_item_removal_at", "pdv_cash_corrections"})
    EXPECT_FALSE(db->queryOne("SELECT 1 FROM sqlite_master WHERE name=?", {name})) << name;
  EXPECT_EQ(columnCount(*db, "imported_receipts"), 14);  // V15 not reached either
}

TEST_F(LocalStoreOpen, NewerVersionIsRefusedAndLeftByteIdentical) {
  // A version no build of this program wrote (a newer one, or a negative one) is
  // refused the same way.
  for (const char* version : {"17", "-1"}) {
    SCOPED_TRACE(version);
    reopen();
    fs::remove_all(folder());
    {
      auto newer = makeDatabaseAt(dbFile(), 16);
      newer->exec(std::string("PRAGMA user_version=") + version);
    }
    const std::string before = testkit::sha256Hex(testkit::readFile(dbFile()));
    try {
      store().database();
      ADD_FAILURE() << "open should fail";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::State);
      EXPECT_EQ(e.message(), std::string("Versão SQLite incompatível: ") + version);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(testkit::sha256Hex(testkit::readFile(dbFile())), before);
    EXPECT_FALSE(fs::exists(folder() / "sorvane.db-wal"));
  }
}

TEST_F(LocalStoreOpen, DatabaseOfAnotherCompanyIsRefusedForTheLifeOfTheProcess) {
  {
    auto other = makeDatabaseAt(dbFile(), 16);
    other->exec("INSERT INTO company VALUES (1, 'Outra', '99.888.777/0001-66', 'SP')");
  }
  const std::string message = "CNPJ divergente do perfil desta janela. Dados de outra empresa bloqueados.";
  for (int call = 0; call < 3; ++call) {
    try {
      store().database();
      FAIL() << "open should fail";
    } catch (const AppError& e) {
      EXPECT_EQ(e.message(), message);
    }
  }
  // Nothing ran after the check: no WAL switch, no migration marker.
  EXPECT_EQ(journalMode(dbFile()), "delete");
  auto db = sqlite::Database::open(dbFile(), sqlite::Database::Mode::ReadOnly);
  EXPECT_FALSE(db->queryOne("SELECT 1 FROM settings"));
}

TEST_F(LocalStoreOpen, OwnCompanyWrittenWithPunctuationOpens) {
  {
    auto own = makeDatabaseAt(dbFile(), 16);
    own->exec("INSERT INTO company VALUES (1, 'Loja', '11.222.333/0001-81', 'SP')");
  }
  EXPECT_TRUE(store().installed());
}

TEST_F(LocalStoreOpen, CashierEmitDenialIsLiftedOnceUnlessSellingIsDeniedToo) {
  {
    auto old = makeDatabaseAt(dbFile(), 15);
    old->exec(
        "INSERT INTO operators(id, name, login, salt, password_hash, role, active) VALUES "
        "('a', 'A', 'a', 's', 'h', 'caixa', 1), ('b', 'B', 'b', 's', 'h', 'caixa', 1),"
        "('c', 'C', 'c', 's', 'h', 'caixa', 0), ('d', 'D', 'd', 's', 'h', 'admin', 1);"
        "INSERT INTO operator_permissions VALUES "
        "('a', 'fiscal.emit', 0, 'old'), ('b', 'fiscal.emit', 0, 'old'), ('b', 'sales.create', 0, 'old'),"
        "('c', 'fiscal.emit', 0, 'old'), ('d', 'fiscal.emit', 0, 'old');");
  }
  auto emitOf = [&](const char* id) {
    return store().database().queryValue(
        "SELECT allowed FROM operator_permissions WHERE operator_id=? AND permission='fiscal.emit'", {id});
  };
  EXPECT_EQ(emitOf("a"), 1);
  EXPECT_EQ(emitOf("b"), 0);
  EXPECT_EQ(emitOf("c"), 0);
  EXPECT_EQ(emitOf("d"), 0);
  auto marker = store().database().queryValue(
      "SELECT value FROM settings WHERE key='pdv_cashier_emit_default_upgrade_52720'");
  EXPECT_EQ(marker.get<std::string>().rfind("ok;legacy_grants=1;at=", 0), 0u) << marker;

  // A later open changes nothing, even when a denial is back.
  store().database().exec("UPDATE operator_permissions SET allowed=0 WHERE operator_id='a'");
  reopen();
  EXPECT_EQ(emitOf("a"), 0);
  EXPECT_EQ(store().database().queryValue("SELECT value FROM settings WHERE key='pdv_cashier_emit_default_upgrade_52720'"),
            marker);
}

TEST_F(LocalStoreOpen, CallersDuringTheFirstOpenShareThatOpen) {
  std::vector<std::thread> threads;
  std::vector<sqlite::Database*> handles(8, nullptr);
  for (size_t i = 0; i < handles.size(); ++i)
    threads.emplace_back([&, i] { handles[i] = &store().database(); });
  for (auto& t : threads) t.join();
  for (auto* h : handles) EXPECT_EQ(h, handles.front());
  EXPECT_EQ(handles.front()->queryValue("SELECT count(*) FROM settings"), 1);
}

TEST(LocalStoreNow, StoredTimeComesFromTheStoresClockWithMicrosecondsOnlyWhenNotZero) {
  using namespace std::chrono;
  ManualClock clock(TimePoint(microseconds(1740837909123000)));
  auto store = LocalStore::inMemory(clock);
  EXPECT_EQ(store->_now(), "2025-03-01T14:05:09.123Z");
  clock.set(TimePoint(microseconds(1740837909123456)));
  EXPECT_EQ(store->_now(), "2025-03-01T14:05:09.123456Z");
  // The once-only migration of the open is dated by it too.
  EXPECT_EQ(store->database().queryValue(
                "SELECT value FROM settings WHERE key='pdv_cashier_emit_default_upgrade_52720'"),
            "ok;legacy_grants=0;at=2025-03-01T14:05:09.123456Z");
}

TEST(LocalStorePlaces, StoresOnTheirOwnDatabasesShareNothing) {
  PdvCompanyProfile::initialize({});  // the main window
  SystemClock clock;
  testkit::TempDir dir;
  LocalStore onFolder(clock, dir / "loja");
  auto inMemory = LocalStore::inMemory(clock);
  auto other = LocalStore::inMemory(clock);

  EXPECT_EQ(onFolder.database().file(), dir / "loja" / "sorvane.db");
  EXPECT_EQ(onFolder.dataFolder(), dir / "loja");
  EXPECT_EQ(onFolder.database().queryValue("PRAGMA user_version"), 16);
  EXPECT_EQ(inMemory->database().queryValue("PRAGMA user_version"), 16);
  EXPECT_EQ(inMemory->database().queryValue("PRAGMA foreign_keys"), 1);

  inMemory->firstSetup("Ana", "11222333000181", "Loja", "ana", "secret1", "SP");
  EXPECT_TRUE(inMemory->installed());
  EXPECT_FALSE(other->installed());
  EXPECT_FALSE(onFolder.installed());
  AppError::Kind kind{};
  EXPECT_EQ(testkit::failure([&] { inMemory->dataFolder(); }, &kind), "Banco em memória não tem pasta de dados.");
  EXPECT_EQ(kind, AppError::Kind::State);

  // A store made again on the same folder finds what the first one wrote.
  onFolder.firstSetup("Bia", "11444777000161", "Outra", "bia", "secret2", "RJ");
  LocalStore again(clock, dir / "loja");
  EXPECT_EQ(again.company()["cnpj"], "11444777000161");
}

TEST_F(LocalStoreOpen, AFolderStoreInACompanyWindowKeepsTheCompanyCheck) {
  testkit::TempDir dir;
  {
    auto other = makeDatabaseAt(dir / "sorvane.db", 16);
    other->exec("INSERT INTO company VALUES (1, 'Outra', '99888777000166', 'SP')");
  }
  LocalStore onFolder(clock, dir.path());
  EXPECT_EQ(testkit::failure([&] { onFolder.database(); }),
            "CNPJ divergente do perfil desta janela. Dados de outra empresa bloqueados.");
}

TEST_F(LocalStoreOpen, PdvctlOpenCreatesTheCompanyDatabaseAndReportsIt) {
  testkit::ProcessOptions options;
  options.env["APPDATA"] = appData.path().string();
  auto r = testkit::runProcess(testkit::binDir() / "pdvctl",
                               {std::string("--empresa=") + kWindowCnpj, "open"}, options);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  auto answer = Json::parse(r.out);
  EXPECT_EQ(answer["user_version"], 16);
  EXPECT_EQ(answer["company"], nullptr);
  EXPECT_EQ(answer["label"], std::string("Empresa ") + kWindowCnpj);
  EXPECT_EQ(userVersion(dbFile()), 16);
}

namespace {

// A sample area with two steps that count their runs; step 2 fails while `failing`.
struct CountingArea {
  int runs[2] = {0, 0};
  bool failing = false;
  AreaSchema schema() {
    return {"amostra",
            {[this](sqlite::Executor& tx) {
               ++runs[0];
               tx.exec("CREATE TABLE IF NOT EXISTS amostra (id TEXT PRIMARY KEY)");
             },
             [this](sqlite::Executor& tx) {
               ++runs[1];
               tx.exec("ALTER TABLE amostra ADD COLUMN nota TEXT");
               if (failing) throw sqlite::Error(1, "falha de teste");
             }}};
  }
};

}  // namespace

TEST(LocalStoreEnsure, AnAreaIsBroughtUpToDateOncePerStoreAndAFailedStepLeavesNothing) {
  PdvCompanyProfile::initialize({});
  SystemClock clock;
  testkit::TempDir dir;
  CountingArea area;
  area.failing = true;
  {
    LocalStore store(clock, dir.path());
    const AreaSchema schema = area.schema();
    EXPECT_THROW(store.ensure(schema), sqlite::Error);
    // Step 1 ran, then step 2 failed: the table and the version are both gone.
    EXPECT_FALSE(store.database().queryOne("SELECT 1 FROM sqlite_master WHERE name='amostra'"));
    EXPECT_EQ(schema.recordedVersion(store.database()), 0);

    area.failing = false;
    store.ensure(schema);  // the next call tries again
    store.ensure(schema);
    EXPECT_EQ(area.runs[0], 2);
    EXPECT_EQ(area.runs[1], 2);
    EXPECT_EQ(columnCount(store.database(), "amostra"), 2);
    EXPECT_EQ(store.database().queryValue("SELECT value FROM settings WHERE key='area_schema.amostra'"), "2");
  }
  // Another store on the same database reads the version and runs nothing.
  LocalStore again(clock, dir.path());
  again.ensure(area.schema());
  EXPECT_EQ(area.runs[0], 2);
  EXPECT_EQ(area.runs[1], 2);
}
