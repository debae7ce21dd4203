/*
 * Checks how the store opens its SQLite database and what it refuses. A new folder gets the full
 * version-19 schema in WAL mode, and older versions are upgraded in one transaction that either
 * completes or leaves the old version. Newer, negative, foreign-company, unreadable and damaged
 * databases are refused with Portuguese messages and left byte-identical. Many cases start pdvctl
 * as a separate process, some killing it at random moments or running it on a nearly full tmpfs,
 * read-only mount or locked file. Fixtures compare hashes of the database file and its companion
 * files before and after each failure.
 */
#include "app/sale/pdv_sale_service.h"
#include "app/store/local_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/store/area_schema.h"
#include "app/store/pdvctl_testing.h"
#include "app/store/store_testing.h"
#include "app/store/cash_store.h"
#include "app/store/operator_store.h"
#include "testkit/app_error_testing.h"
#include "testkit/host_namespace.h"

using namespace velmora;
using namespace velmora::store_testing;
namespace fs = std::filesystem;

namespace {

// Every object of the schema with its SQL text, to compare two databases.
std::vector<Json> schemaOf(sqlite::Executor& db) {
  // Ordering by name makes two schemas compare equal whatever order their objects were created in.
  return db.query("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
}

// Only tables are collected, so the set says nothing about indexes or views.
std::set<std::string> tableNames(sqlite::Executor& db) {
  std::set<std::string> names;
  for (auto& r : db.query("SELECT name FROM sqlite_master WHERE type='table'"))
    names.insert(r["name"].get<std::string>());
  return names;
}

int columnCount(sqlite::Executor& db, const std::string& table) {
  // table_info returns one row per column. The table name is pasted into the text as given, so
  // callers pass the test's own literal names.
  return static_cast<int>(db.query("PRAGMA table_info(" + table + ")").size());
}

std::string journalMode(const fs::path& file) {
  // Opened read-only, so reading the journal mode does not write to the file.
  auto db = sqlite::Database::open(file, sqlite::Database::Mode::ReadOnly);
  return db->queryValue("PRAGMA journal_mode").get<std::string>();
}

// Fixture for the open tests, with a store in a company window.
class LocalStoreOpen : public StoreTest {};

}  // namespace

TEST_F(LocalStoreOpen, NewCompanyFolderGetsTheWholeSchemaAtVersion19) {
  auto& db = store().database();
  EXPECT_EQ(db.file(), dbFile());
  // A new folder is created directly at version 19, and the tests further down compare upgraded
  // files against this schema.
  EXPECT_EQ(db.queryValue("PRAGMA user_version"), 19);
  EXPECT_EQ(db.queryValue("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(db.queryValue("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(db.queryValue("PRAGMA synchronous"), 2);  // FULL
  // No company row exists yet, so the store reports itself as not installed.
  EXPECT_FALSE(store().installed());

  // The 26 tables with the number of columns each has at version 19.
  const std::vector<std::pair<std::string, int>> tables = {{"settings", 2},
                                                           {"company", 4},
                                                           {"operators", 7},
                                                           {"products", 17},
                                                           {"clients", 5},
                                                           {"cash_sessions", 8},
                                                           {"sales", 15},
                                                           {"sale_items", 17},
                                                           {"payments", 4},
                                                           {"stock_moves", 6},
                                                           {"fiscal_queue", 33},
                                                           {"audit_log", 5},
                                                           {"operator_permissions", 4},
                                                           {"imported_receipts", 15},
                                                           {"imported_receipt_items", 14},
                                                           {"imported_product_aliases", 3},
                                                           {"fiscal_settings", 7},
                                                           {"fiscal_audit", 5},
                                                           {"fiscal_attempt_log", 7},
                                                           {"fiscal_issuer_profile", 14},
                                                           {"imported_product_aliases_v7", 4},
                                                           {"fiscal_inutilizacoes", 16},
                                                           {"cash_movements", 7},
                                                           {"pdv_sellers", 6},
                                                           {"pdv_item_removal_audit", 8},
                                                           {"pdv_cash_corrections", 7}};
  // Both the column count of each table and the exact set of table names are checked, so an extra
  // table also fails the test.
  std::set<std::string> expected;
  for (auto& [table, columns] : tables) {
    expected.insert(table);
    EXPECT_EQ(columnCount(db, table), columns) << table;
  }
  EXPECT_EQ(tableNames(db), expected);
  for (const char* index :
       {"products_barcode", "idx_sales_seller_created", "idx_fiscal_queue_numero", "idx_fiscal_queue_chave",
        "ix_fiscal_queue_state", "ix_queue_signed_at", "idx_imported_receipts_number", "idx_imported_receipts_customer",
        "idx_imported_receipt_items_receipt", "idx_fiscal_audit_queue", "ix_fiscal_attempt_queue",
        "idx_cash_movements_cash", "ix_item_removal_at", "ix_cash_corrections_cash", "ix_imported_receipts_issued",
        "ix_sales_created_number", "ix_fiscal_queue_open", "ix_fiscal_queue_updated", "ix_cash_sessions_opened",
        "ix_audit_log_cancellations", "idx_sales_cash_number", "idx_sale_items_sale", "idx_payments_sale", "idx_cash_sessions_open"}) {
    // Among the names checked are the four indexes the sale and cash queries rely on.
    EXPECT_TRUE(db.queryOne("SELECT 1 FROM sqlite_master WHERE type='index' AND name=?", {index})) << index;
  }
  // The marker of the once-only migration, with nothing to lift in a new database.
  auto marker = db.queryValue("SELECT value FROM settings WHERE key='pdv_cashier_emit_default_upgrade_52720'");
  // The marker records zero lifted grants and a UTC timestamp with milliseconds, plus three more
  // digits when the time has microseconds, in the same format _now produces.
  EXPECT_TRUE(std::regex_match(marker.get<std::string>(),
                               std::regex(R"(ok;legacy_grants=0;at=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?Z)")))
      << marker;
}

TEST_F(LocalStoreOpen, ConstraintsRefuseWhatTheSchemaForbids) {
  auto& db = store().database();
  // A company, an operator, one session and five sales, so that the fiscal_queue rows below have
  // sales to refer to.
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
  // Each statement breaks one rule: a second company row, moving the only company's id, a login
  // that differs only in case, a movement kind or a zero amount the table refuses, a commission
  // above 10000 bps, a negative freight, and a session whose operator does not exist.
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
  const char* queue =
      "INSERT INTO fiscal_queue(id, sale_id, state, updated_at, ambiente, serie, numero, access_key) "
      "VALUES (?, ?, 'x', 't', 2, 1, ?, ?)";
  // Number 10 is taken with an empty access key.
  db.run(queue, {"q1", "s1", 10, ""});
  // Number 10 again is refused, even with a null key.
  EXPECT_THROW(db.run(queue, {"q2", "s2", 10, nullptr}), sqlite::Error);
  // A null number never clashes, and a second empty key is accepted as well, so empty keys are
  // left out of the uniqueness check.
  db.run(queue, {"q2", "s2", nullptr, ""});
  db.run(queue, {"q3", "s3", nullptr, std::string(44, '3')});
  // A second 44-character key equal to the first is refused, while a null key on the next line is
  // accepted.
  EXPECT_THROW(db.run(queue, {"q4", "s4", nullptr, std::string(44, '3')}), sqlite::Error);
  db.run(queue, {"q4", "s4", nullptr, nullptr});
  EXPECT_EQ(db.queryValue("SELECT count(*) FROM fiscal_queue"), 4);
}

TEST_F(LocalStoreOpen, OlderFixturesRunOnlyTheLaterUpgradesAndKeepTheirRows) {
  testkit::TempDir reference;
  // A database made directly at version 19 is the reference that every upgraded schema must match.
  auto fresh = makeDatabaseAt(reference / "fresh.db", 19);
  for (int version : {6, 12, 15, 16, 17, 18}) {
    SCOPED_TRACE(version);
    // The store is released before its folder is removed and rebuilt at the older version.
    reopen();
    fs::remove_all(folder());
    {
      auto old = makeDatabaseAt(dbFile(), version);
      // A row written before the upgrade must come through it.
      old->exec("INSERT INTO settings VALUES ('company_cfop', '5102')");
    }
    auto& db = store().database();
    EXPECT_EQ(db.queryValue("PRAGMA user_version"), 19);
    EXPECT_EQ(db.queryValue("SELECT value FROM settings WHERE key='company_cfop'"), "5102");
    // A step run twice would have failed on a duplicate column; the result is the
    // same schema as a database made at version 19.
    EXPECT_EQ(schemaOf(db), schemaOf(*fresh));
  }
}

TEST_F(LocalStoreOpen, Version6WithoutClientsSkipsOnlyThatColumn) {
  {
    auto old = makeDatabaseAt(dbFile(), 6);
    // Dropping clients checks that the upgrade's step on that table is skipped while every other
    // table still reaches version 19.
    old->exec("DROP TABLE clients");
  }
  auto& db = store().database();
  EXPECT_EQ(db.queryValue("PRAGMA user_version"), 19);
  // The missing table is not created again.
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
    // The open runs the upgrade, which fails when V16 tries to add a column that already exists.
    store().database();
    FAIL() << "open should fail";
  } catch (const sqlite::Error& e) {
    EXPECT_NE(std::string(e.what()).find("duplicate column name: freight_cents"), std::string::npos);
  }
  // The whole upgrade ran in one transaction, so the failure leaves the file at 15.
  EXPECT_EQ(userVersion(dbFile()), 15);
}

TEST_F(LocalStoreOpen, UpgradeFailingHalfwayThroughV14LeavesNoPartialChange) {
  {
    // A table that holds the name of V14's last index makes that statement fail after
    // V14 has already created two tables and one index.
    auto old = makeDatabaseAt(dbFile(), 13);
    // A table taking the index name makes CREATE INDEX fail with a name clash.
    old->exec("CREATE TABLE ix_cash_corrections_cash (x)");
  }
  EXPECT_THROW(store().database(), sqlite::Error);
  // The failed open is not kept: a second call runs the upgrade again and fails the same way.
  EXPECT_THROW(store().database(), sqlite::Error);  // not open: the next call tries again
  // Opened read-only, so checking the file cannot change it.
  auto db = sqlite::Database::open(dbFile(), sqlite::Database::Mode::ReadOnly);
  EXPECT_EQ(db->queryValue("PRAGMA user_version"), 13);
  // The tables and index V14 had already created are gone, so the steps before the failure were
  // rolled back too.
  for (const char* name : {"pdv_item_removal_audit", "ix_item_removal_at", "pdv_cash_corrections"})
    EXPECT_FALSE(db->queryOne("SELECT 1 FROM sqlite_master WHERE name=?", {name})) << name;
  EXPECT_EQ(columnCount(*db, "imported_receipts"), 14);  // V15 not reached either
}

TEST_F(LocalStoreOpen, NewerVersionIsRefusedAndLeftByteIdentical) {
  // A version no build of this program wrote (a newer one, or a negative one) is
  // refused the same way.
  for (const char* version : {"20", "-1"}) {
    SCOPED_TRACE(version);
    reopen();
    fs::remove_all(folder());
    {
      auto newer = makeDatabaseAt(dbFile(), 19);
      // Only the version is rewritten, so the refusal rests on user_version alone.
      newer->exec(std::string("PRAGMA user_version=") + version);
    }
    // The hash taken before the open proves the refused file is left byte for byte.
    const std::string before = testkit::sha256Hex(testkit::readFile(dbFile()));
    try {
      store().database();
      ADD_FAILURE() << "open should fail";
    } catch (const AppError& e) {
      // Both an unknown newer version and a negative one give a State error naming the version
      // found.
      EXPECT_EQ(e.kind(), AppError::Kind::State);
      EXPECT_EQ(e.message(), std::string("Versão SQLite incompatível: ") + version);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(testkit::sha256Hex(testkit::readFile(dbFile())), before);
    // No WAL file appears, so the refusal comes before the journal mode is switched.
    EXPECT_FALSE(fs::exists(folder() / "sorvane.db-wal"));
  }
}

TEST_F(LocalStoreOpen, DatabaseOfAnotherCompanyIsRefusedForTheLifeOfTheProcess) {
  {
    auto other = makeDatabaseAt(dbFile(), 16);
    // A version-16 file whose company has a different CNPJ from the window's.
    other->exec("INSERT INTO company VALUES (1, 'Outra', '99.888.777/0001-66', 'SP')");
  }
  const std::string message = "CNPJ divergente do perfil desta janela. Dados de outra empresa bloqueados.";
  // Three calls in a row, and each gives the same refusal.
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
  // Settings is still empty: the migration marker was never written.
  EXPECT_FALSE(db->queryOne("SELECT 1 FROM settings"));
}

TEST_F(LocalStoreOpen, OwnCompanyWrittenWithPunctuationOpens) {
  {
    auto own = makeDatabaseAt(dbFile(), 16);
    // The window's CNPJ written with dots, slash and dash is taken as the same company.
    own->exec("INSERT INTO company VALUES (1, 'Loja', '11.222.333/0001-81', 'SP')");
  }
  EXPECT_TRUE(store().installed());
}

TEST_F(LocalStoreOpen, CashierEmitDenialIsLiftedOnceUnlessSellingIsDeniedToo) {
  {
    auto old = makeDatabaseAt(dbFile(), 15);
    // Four operators are set up: an active cashier denied only emitting, an active cashier denied
    // emitting and selling, an inactive cashier, and an admin. The test shows that only the first
    // has the denial lifted.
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
  // The only lift is the active cashier whose selling is not denied, which is why the marker below
  // records legacy_grants=1.
  EXPECT_EQ(emitOf("a"), 1);
  EXPECT_EQ(emitOf("b"), 0);
  EXPECT_EQ(emitOf("c"), 0);
  EXPECT_EQ(emitOf("d"), 0);
  auto marker =
      store().database().queryValue("SELECT value FROM settings WHERE key='pdv_cashier_emit_default_upgrade_52720'");
  EXPECT_EQ(marker.get<std::string>().rfind("ok;legacy_grants=1;at=", 0), 0u) << marker;

  // A later open changes nothing, even when a denial is back.
  store().database().exec("UPDATE operator_permissions SET allowed=0 WHERE operator_id='a'");
  reopen();
  EXPECT_EQ(emitOf("a"), 0);
  EXPECT_EQ(
      store().database().queryValue("SELECT value FROM settings WHERE key='pdv_cashier_emit_default_upgrade_52720'"),
      marker);
}

TEST_F(LocalStoreOpen, CallersDuringTheFirstOpenShareThatOpen) {
  // Eight threads call database() at once. Every one gets the same handle, and settings holds only
  // the single marker row, so the open and its migration ran once.
  std::vector<std::thread> threads;
  std::vector<sqlite::Database*> handles(8, nullptr);
  for (size_t i = 0; i < handles.size(); ++i) threads.emplace_back([&, i] { handles[i] = &store().database(); });
  for (auto& t : threads) t.join();
  for (auto* h : handles) EXPECT_EQ(h, handles.front());
  EXPECT_EQ(handles.front()->queryValue("SELECT count(*) FROM settings"), 1);
}

TEST(LocalStoreNow, StoredTimeComesFromTheStoresClockWithMicrosecondsOnlyWhenNotZero) {
  using namespace std::chrono;
  // A whole-millisecond time gives three fraction digits. The next time, with a non-zero
  // microsecond part, gives six.
  ManualClock clock(TimePoint(microseconds(1740837909123000)));
  auto store = LocalStore::inMemory(clock);
  EXPECT_EQ(store->_now(), "2025-03-01T14:05:09.123Z");
  clock.set(TimePoint(microseconds(1740837909123456)));
  EXPECT_EQ(store->_now(), "2025-03-01T14:05:09.123456Z");
  // The once-only migration of the open is dated by it too.
  EXPECT_EQ(
      store->database().queryValue("SELECT value FROM settings WHERE key='pdv_cashier_emit_default_upgrade_52720'"),
      "ok;legacy_grants=0;at=2025-03-01T14:05:09.123456Z");
}

TEST(LocalStorePlaces, StoresOnTheirOwnDatabasesShareNothing) {
  PdvCompanyProfile::initialize({});  // the main window
  SystemClock clock;
  testkit::TempDir dir;
  // One store on a folder and two in memory, each with its own database.
  LocalStore onFolder(clock, dir / "loja");
  auto inMemory = LocalStore::inMemory(clock);
  auto other = LocalStore::inMemory(clock);

  EXPECT_EQ(onFolder.database().file(), dir / "loja" / "sorvane.db");
  EXPECT_EQ(onFolder.dataFolder(), dir / "loja");
  EXPECT_EQ(onFolder.database().queryValue("PRAGMA user_version"), 19);
  EXPECT_EQ(inMemory->database().queryValue("PRAGMA user_version"), 19);
  EXPECT_EQ(inMemory->database().queryValue("PRAGMA foreign_keys"), 1);

  OperatorStore(*inMemory).firstSetup("Ana", "11222333000181", "Loja", "ana", "secret1", "SP");
  EXPECT_TRUE(inMemory->installed());
  EXPECT_FALSE(other->installed());
  EXPECT_FALSE(onFolder.installed());
  AppError::Kind kind{};
  // An in-memory store has no data folder, and asking for one is a State error.
  EXPECT_EQ(testkit::failure([&] { inMemory->dataFolder(); }, &kind), "Banco em memória não tem pasta de dados.");
  EXPECT_EQ(kind, AppError::Kind::State);

  // A store made again on the same folder finds what the first one wrote.
  OperatorStore(onFolder).firstSetup("Bia", "11444777000161", "Outra", "bia", "secret2", "RJ");
  // A store made again on the same folder reads the company the first store set up.
  LocalStore again(clock, dir / "loja");
  EXPECT_EQ(again.company()["cnpj"], "11444777000161");
}

TEST_F(LocalStoreOpen, AFolderStoreInACompanyWindowKeepsTheCompanyCheck) {
  testkit::TempDir dir;
  {
    auto other = makeDatabaseAt(dir / "sorvane.db", 16);
    other->exec("INSERT INTO company VALUES (1, 'Outra', '99888777000166', 'SP')");
  }
  // Even a store built straight on a folder path refuses a company that is not the window's.
  LocalStore onFolder(clock, dir.path());
  EXPECT_EQ(testkit::failure([&] { onFolder.database(); }),
            "CNPJ divergente do perfil desta janela. Dados de outra empresa bloqueados.");
}

TEST_F(LocalStoreOpen, PdvctlOpenCreatesTheCompanyDatabaseAndReportsIt) {
  testkit::ProcessOptions options;
  // pdvctl is pointed at the test's application data folder through APPDATA.
  options.env["APPDATA"] = appData.path().string();
  auto r =
      testkit::runProcess(testkit::binDir() / "pdvctl", {std::string("--empresa=") + kWindowCnpj, "open"}, options);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  auto answer = Json::parse(r.out);
  EXPECT_EQ(answer["user_version"], 19);
  // A new database has no company yet, so company is null. The label is built from the window's
  // CNPJ.
  EXPECT_EQ(answer["company"], nullptr);
  EXPECT_EQ(answer["label"], std::string("Empresa ") + kWindowCnpj);
  EXPECT_EQ(userVersion(dbFile()), 19);
}

namespace {

// A sample area with two steps that count their runs; step 2 fails while `failing`.
struct CountingArea {
  // Runs of each step. They show which steps a later ensure runs again.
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
               // The column is added before the throw, so a failure leaves a change inside the
               // transaction that must be rolled back.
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
    // Step 2 fails after step 1 and after its own ALTER, and ensure passes the sqlite::Error on.
    EXPECT_THROW(store.ensure(schema), sqlite::Error);
    // Step 1 ran, then step 2 failed: the table and the version are both gone.
    EXPECT_FALSE(store.database().queryOne("SELECT 1 FROM sqlite_master WHERE name='amostra'"));
    EXPECT_EQ(schema.recordedVersion(store.database()), 0);

    area.failing = false;
    // The retry runs both steps again, because the failed attempt recorded no version.
    store.ensure(schema);  // the next call tries again
    // With version 2 recorded, the second call runs nothing, so each step count stays at 2: one
    // failed attempt and one success.
    store.ensure(schema);
    EXPECT_EQ(area.runs[0], 2);
    EXPECT_EQ(area.runs[1], 2);
    EXPECT_EQ(columnCount(store.database(), "amostra"), 2);
    // The recorded version is the number of steps run, kept in settings under the area's name.
    EXPECT_EQ(store.database().queryValue("SELECT value FROM settings WHERE key='area_schema.amostra'"), "2");
  }
  // Another store on the same database reads the version and runs nothing.
  LocalStore again(clock, dir.path());
  // A new store reads version 2 from the file and runs no step, even though it is a new object.
  again.ensure(area.schema());
  EXPECT_EQ(area.runs[0], 2);
  EXPECT_EQ(area.runs[1], 2);
}

// ---- a first start that ended early, and files that are not a database ----

namespace {

// The test process's own environment, copied into each child below.
extern "C" char** environ;

// The arguments of a complete first setup, reused by the kill loops and their retries.
const std::vector<std::string> kSetupArguments = {
    "setup", "admin_name=Ana", "cnpj=11222333000181", "company=Loja", "login=ana", "password=secret1", "uf=SP"};

// Starts pdvctl with APPDATA at `appData` and its output discarded; gives its process id.
pid_t startPdvctl(const fs::path& appData, const std::vector<std::string>& args) {
  // argv points into the strings vector, which must outlive the spawn call.
  std::vector<std::string> strings{(testkit::binDir() / "pdvctl").string()};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings{"APPDATA=" + appData.string()};
  // Every variable of the test's environment is passed on except APPDATA, which is replaced by the
  // test's folder.
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("APPDATA=", 0) != 0) envStrings.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard input, output and error all go to /dev/null, so nothing it prints can
  // block it.
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child is not waited for here. The caller has to reap it.
  if (rc != 0) throw std::runtime_error("pdvctl não iniciou");
  return pid;
}

testkit::ProcessResult runPdvctl(const fs::path& appData, const std::vector<std::string>& args) {
  testkit::ProcessOptions options;
  // Unlike startPdvctl, this runs the tool to completion and returns its exit code and output.
  options.env["APPDATA"] = appData.string();
  return testkit::runProcess(testkit::binDir() / "pdvctl", args, options);
}

std::string integrityOf(const fs::path& file) {
  auto db = sqlite::Database::open(file, sqlite::Database::Mode::ReadOnly);
  auto rows = db->query("PRAGMA integrity_check");
  // A sound file gives one row, "ok". Several rows, one per problem, are returned as a JSON list.
  return rows.size() == 1 ? rows.front().begin().value().get<std::string>() : Json(rows).dump();
}

// Kills a first setup of the window (`window` holds its company argument, if any) with
// SIGKILL at random moments, `runs` times numbered from `firstRun`, each in a new
// application data folder. After every kill the next start must open the company or offer
// first setup again (which then succeeds), and the database left must pass
// integrity_check. The kills of even runs fall in a plain open (the database being
// created), those of odd runs in a whole setup.
void killFirstSetupAtRandomMoments(const std::vector<std::string>& window, const fs::path& relativeDb, int firstRun,
                                   int runs) {
  using namespace std::chrono;
  // A fresh seed per call, shown in the trace so a failing run can be repeated.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Puts the window's arguments ahead of the command's own.
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), window.begin(), window.end());
    return args;
  };
  // How long an open and a whole setup take here, to spread the kills over them.
  auto timed = [&](const std::vector<std::string>& args) {
    testkit::TempDir appData;
    auto start = steady_clock::now();
    auto r = runPdvctl(appData.path(), with(args));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return duration_cast<microseconds>(steady_clock::now() - start).count();
  };
  // The open and the setup are timed once, and each kill delay is drawn within the measured time
  // of what it interrupts.
  const long long openTime = timed({"open"});
  const long long setupTime = timed(kSetupArguments);

  int companyKept = 0, setupAgain = 0, noFile = 0, emptyFile = 0, journalLeft = 0;
  for (int run = firstRun; run < firstRun + runs; ++run) {
    testkit::TempDir appData;
    const bool plainOpen = run % 2 == 0;
    // A random delay between 0 and the measured duration, so kills land anywhere in the work,
    // including before it starts.
    const long long delay = std::uniform_int_distribution<long long>(0, plainOpen ? openTime : setupTime)(random);
    SCOPED_TRACE("run " + std::to_string(run) + (plainOpen ? " open" : " setup") + ", killed after " +
                 std::to_string(delay) + " us");
    // Even runs interrupt a plain open, which creates the database. Odd runs interrupt a whole
    // setup.
    pid_t pid = startPdvctl(appData.path(), with(plainOpen ? std::vector<std::string>{"open"} : kSetupArguments));
    std::this_thread::sleep_for(microseconds(delay));
    ::kill(pid, SIGKILL);
    int status = 0;
    // waitpid is called again when a signal interrupts it, so the child is always reaped before
    // its files are inspected.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // What the kill left, for the summary.
    const fs::path file = appData.path() / relativeDb;
    std::error_code ec;
    // What the kill left is only counted for the printed summary. Any of these states is allowed.
    if (!fs::exists(file))
      ++noFile;
    else if (fs::file_size(file, ec) == 0)
      ++emptyFile;
    if (fs::exists(file.string() + "-journal")) ++journalLeft;

    // The next start must succeed whatever the kill left, either finding the company or offering
    // setup again.
    auto opened = runPdvctl(appData.path(), with({"open"}));
    ASSERT_EQ(opened.exitCode, 0) << opened.out << opened.err;
    // A null company means setup was cut short or never reached, and setup run again must then
    // succeed.
    if (Json::parse(opened.out)["company"].is_null()) {
      auto setup = runPdvctl(appData.path(), with(kSetupArguments));
      ASSERT_EQ(setup.exitCode, 0) << setup.out << setup.err;
      ++setupAgain;
    } else {
      ++companyKept;
    }
    // Both outcomes must leave a database that passes integrity_check.
    EXPECT_EQ(integrityOf(appData.path() / relativeDb), "ok");
  }
  std::printf(
      "[ crash loop ] %d kills (%d left no database, %d an empty one, %d a journal): %d left the company set "
      "up, %d started first setup again\n",
      runs, noFile, emptyFile, journalLeft, companyKept, setupAgain);
}

// Paths of the main window's database and a company window's database, relative to APPDATA.
const fs::path kMainDb = fs::path("Velmora") / "SorvaneERP" / "sorvane.db";
const fs::path kCompanyDb = fs::path("Velmora") / "SorvaneERP" / "empresas" / kWindowCnpj / "sorvane.db";

class LocalStoreMainOpen : public StoreTest {
 protected:
  // The fixture is built with an empty argument, as the main-window open tests use it.
  LocalStoreMainOpen() : StoreTest({}) {}
};

// A copy of `file` and its journal taken while `writer` holds an unfinished write whose
// pages already went to the file: what a process killed at that moment leaves behind.
void copyWithHotJournal(sqlite::Database& writer, const fs::path& file, const fs::path& to) {
  // The journal must exist, meaning the writer's pages have already reached the file.
  ASSERT_TRUE(fs::exists(fs::path(file.string() + "-journal")));
  fs::copy_file(file, to, fs::copy_options::overwrite_existing);
  fs::copy_file(file.string() + "-journal", to.string() + "-journal", fs::copy_options::overwrite_existing);
  // The writer's own file is restored by the rollback, while the copy keeps the hot journal.
  writer.exec("ROLLBACK");
}

}  // namespace

// 24 kills per window, in cases of kSetupKillsPerCase kills that run in parallel.
constexpr int kSetupKills = 24, kSetupKillsPerCase = 4;

// Parameterized by the number of the case's first kill.
class LocalStoreFirstStartKilled : public ::testing::TestWithParam<int> {};

TEST_P(LocalStoreFirstStartKilled, SetupInTheMainWindowOpensOrStartsOver) {
  // Runs are numbered from the parameter, so the even/odd split between opens and setups carries
  // on across cases.
  killFirstSetupAtRandomMoments({}, kMainDb, GetParam(), kSetupKillsPerCase);
}

TEST_P(LocalStoreFirstStartKilled, SetupInACompanyWindowOpensOrStartsOver) {
  killFirstSetupAtRandomMoments({std::string("--empresa=") + kWindowCnpj}, kCompanyDb, GetParam(),
                                kSetupKillsPerCase);
}

// Range(0, 24, 4) makes six cases of four kills each.
INSTANTIATE_TEST_SUITE_P(Runs, LocalStoreFirstStartKilled, ::testing::Range(0, kSetupKills, kSetupKillsPerCase));

TEST_F(LocalStoreOpen, JournalOfAKilledWriterIsRolledBackBeforeTheVersionIsRead) {
  // A set-up company database whose writer died in the middle of a large change.
  testkit::TempDir scratch;
  const fs::path source = scratch / "sorvane.db";
  {
    auto db = makeDatabaseAt(source, 16);
    db->exec("INSERT INTO company VALUES (1, 'Loja', '11222333000181', 'SP')");
    // A two-page cache forces the changed pages out to the file before any commit, leaving a hot
    // journal behind.
    db->exec("PRAGMA cache_size=2");
    db->exec("BEGIN");
    // A 400000-byte blob makes the change large enough to spill.
    db->exec("INSERT INTO settings(key, value) VALUES ('x', zeroblob(400000))");
    fs::create_directories(folder());
    copyWithHotJournal(*db, source, dbFile());
  }
  // The rolled-back file is a set-up company, so the journal was replayed before the version and
  // the company were read.
  EXPECT_TRUE(store().installed());
  EXPECT_EQ(store().company()["cnpj"], kWindowCnpj);
  // The uncommitted row is gone, and the next line checks that the journal file is gone too.
  EXPECT_FALSE(store().database().queryOne("SELECT 1 FROM settings WHERE key='x'"));
  EXPECT_FALSE(fs::exists(dbFile().string() + "-journal"));
  EXPECT_EQ(store().database().queryValue("PRAGMA integrity_check"), "ok");
}

TEST_F(LocalStoreMainOpen, CreationCutShortByAKillIsSetUpAgain) {
  // The first open's creation, killed after its pages reached the file.
  testkit::TempDir scratch;
  const fs::path source = scratch / "sorvane.db";
  {
    // An exclusive transaction creates the schema and a large filler, so the pages reach the file
    // before any commit.
    auto db = sqlite::Database::open(source, sqlite::Database::Mode::ReadWriteCreate);
    db->exec("PRAGMA cache_size=2");
    db->exec("BEGIN EXCLUSIVE");
    for (const auto& s : core_schema::schemaStatements()) db->exec(s);
    db->exec("CREATE TABLE filler(b); INSERT INTO filler VALUES (zeroblob(400000))");
    fs::create_directories(folder());
    copyWithHotJournal(*db, source, dbFile());
  }
  // The copied file is not empty, so the store has to deal with partly written pages, not a
  // missing file.
  ASSERT_GT(fs::file_size(dbFile()), 0u);
  // After the rollback there is no company, so the store creates the database again at version 19
  // and the filler is absent.
  EXPECT_FALSE(store().installed());
  EXPECT_EQ(store().database().queryValue("PRAGMA user_version"), 19);
  EXPECT_FALSE(store().database().queryOne("SELECT 1 FROM sqlite_master WHERE name='filler'"));
}

TEST(LocalStoreFirstStart, FileNeverSetUpIsCreatedAndOneHoldingAnythingAtVersion0IsRefused) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"empty file", [](const fs::path& f) { testkit::writeFile(f, ""); }, false},
      {"database without schema objects",
       [](const fs::path& f) {
         auto db = sqlite::Database::open(f, sqlite::Database::Mode::ReadWriteCreate);
         // Here there is a valid header but no objects, so it is still treated as never set up.
         db->exec("CREATE TABLE t(a); DROP TABLE t");  // page 1 written, nothing left in it
       },
       false},
      {"a table at version 0",
       [](const fs::path& f) {
         auto db = sqlite::Database::open(f, sqlite::Database::Mode::ReadWriteCreate);
         // Any schema object at version 0 marks a file this program did not write, so it is
         // refused.
         db->exec("CREATE TABLE notas(a)");
       },
       true},
      {"only a view at version 0",
       [](const fs::path& f) {
         auto db = sqlite::Database::open(f, sqlite::Database::Mode::ReadWriteCreate);
         db->exec("CREATE VIEW v AS SELECT 1");
       },
       true},
  };
  for (const std::vector<std::string>& window :
       {std::vector<std::string>{}, std::vector<std::string>{std::string("--empresa=") + kWindowCnpj}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (window.empty() ? " (main window)" : " (company window)"));
      testkit::TempDir appData;
      const fs::path file = appData.path() / (window.empty() ? kMainDb : kCompanyDb);
      fs::create_directories(file.parent_path());
      c.make(file);
      // The hash proves a refused file is left byte for byte.
      const std::string before = testkit::sha256Hex(testkit::readFile(file));
      std::vector<std::string> args = window;
      args.push_back("open");
      auto r = runPdvctl(appData.path(), args);
      if (c.refused) {
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(Json::parse(r.out)["error"], "Versão SQLite incompatível: 0");
        EXPECT_EQ(testkit::sha256Hex(testkit::readFile(file)), before);
      } else {
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(Json::parse(r.out)["user_version"], 19);
        EXPECT_EQ(Json::parse(r.out)["company"], nullptr);
      }
    }
  }
}

TEST(LocalStoreFirstStart, UnreadableDatabaseFileIsReportedInPortugueseAndLeftAsItWas) {
  testkit::TempDir scratch;
  // A set-up database, written out in full (no log beside it), to cut short.
  const fs::path whole = scratch / "whole.db";
  {
    auto db = makeDatabaseAt(whole, 16);
    db->exec("INSERT INTO company VALUES (1, 'Loja', '11222333000181', 'SP')");
  }
  // A whole version-16 database whose first half becomes the truncated case.
  const std::string wholeBytes = testkit::readFile(whole);
  std::string randomBytes(16384, '\0');
  std::mt19937 random(7);
  // A fixed seed gives the same 16384 bytes on every run.
  for (char& b : randomBytes) b = static_cast<char>(random());
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string message;
  };
  // Both windows check the file before their store opens it, with the same messages.
  const std::vector<Case> cases = {
      {"truncated", [&](const fs::path& f) { testkit::writeFile(f, wholeBytes.substr(0, wholeBytes.size() / 2)); },
       "Integridade SQLite inválida."},
      {"random bytes", [&](const fs::path& f) { testkit::writeFile(f, randomBytes); },
       "Integridade SQLite inválida."},
      {"folder", [](const fs::path& f) { fs::create_directory(f); },
       "Não foi possível abrir o arquivo do banco de dados."},
  };
  // A directory has no bytes to hash, so its fingerprint is just the word folder.
  auto fingerprint = [](const fs::path& f) {
    return fs::is_directory(f) ? std::string("folder") : testkit::sha256Hex(testkit::readFile(f));
  };
  for (const Case& c : cases) {
    for (bool companyWindow : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (companyWindow ? " (company window)" : " (main window)"));
      testkit::TempDir appData;
      const fs::path file = appData.path() / (companyWindow ? kCompanyDb : kMainDb);
      fs::create_directories(file.parent_path());
      c.make(file);
      const std::string before = fingerprint(file);
      std::vector<std::string> args;
      if (companyWindow) args.push_back(std::string("--empresa=") + kWindowCnpj);
      args.push_back("open");
      auto r = runPdvctl(appData.path(), args);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(Json::parse(r.out)["error"], c.message);
      EXPECT_EQ(fingerprint(file), before);
      // A refused open must not create a journal, WAL or shared-memory file beside the database.
      for (const char* companion : {"-journal", "-wal", "-shm"})
        EXPECT_FALSE(fs::exists(file.string() + companion)) << companion;
    }
  }
}

// ---- text that is not UTF-8 --------------------------------------------------------

namespace {

class InvalidText : public PdvctlStoreTest {};

}  // namespace

TEST_F(InvalidText, IsRefusedBeforeAnyWriteWithTheDatabaseFileByteIdentical) {
  product("arroz", "Arroz", 2500, 10);
  CashStore(store()).openCash(admin, 0);
  // One sale made through the service gives the cancel case a real sale id.
  const int64_t number =
      PdvSaleService(store()).finalize(std::nullopt, 0, {{"arroz", 1}}, false, admin, "dinheiro", std::nullopt);
  const std::string sale = value("SELECT id FROM sales WHERE number=?", {number}).get<std::string>();
  const fs::path file = store().database().file();
  reopen();  // the log folded into the file

  // The fingerprint covers the WAL and journal files too, so a write held in either one would
  // change it.
  auto fingerprint = [&] {
    std::string out = testkit::sha256Hex(testkit::readFile(file));
    for (const char* companion : {"-wal", "-journal"})
      if (fs::exists(file.string() + companion)) out += std::string(" ") + companion + ":" +
                                                          testkit::sha256Hex(testkit::readFile(file.string() + companion));
    return out;
  };
  // Bytes that are not UTF-8: a lone continuation pair, an overlong "/", a cut "é".
  const std::string bad[] = {"\xff\xfe", "caf\xc0\xaf", "Caf\xc3"};
  struct Case {
    // Each command's field that takes the bad text, named in the refusal message.
    std::vector<std::string> args;  // the bad text replaces "@"
    std::string field;
  };
  const std::vector<Case> cases = {
      {{"setup", "admin_name=Ana", "cnpj=" + std::string(kWindowCnpj), "company=@", "login=ana", "password=secret1",
        "uf=SP"},
       "nome da empresa"},
      {{"operators", "action=create", "actor=" + admin, "login=@", "name=Bia", "password=123456", "role=caixa"},
       "usuário"},
      {{"operators", "action=create", "actor=" + admin, "login=bia", "name=@", "password=123456", "role=caixa"}, "nome"},
      {{"products", "action=create", "actor=" + admin, "sku=P1", "name=@", "price_cents=100"}, "nome"},
      {{"products", "action=edit", "actor=" + admin, "id=arroz", "sku=@", "name=Arroz", "price_cents=100"}, "código"},
      {{"stock", "action=adjust", "actor=" + admin, "product=arroz", "kind=entrada", "quantity=1", "reason=@ compra"},
       "motivo"},
      {{"sellers", "action=save", "actor=" + admin, "name=@", "bps=100"}, "nome do vendedor"},
      {{"registers", "kind=brands", "action=save", "actor=" + admin, "name=@"}, "nome"},
      {{"registers", "kind=suppliers", "action=save", "actor=" + admin, "name=Fornecedor", "notes=@"}, "observações"},
      {{"preferences", "actor=" + admin, "company_banner_name=@"}, "nome do anúncio"},
      {{"cash", "action=supply", "actor=" + admin, "amount=10,00", "reason=@ troco"}, "motivo"},
      {{"cancel", "action=sale", "actor=" + admin, "sale=" + sale, "reason=@ desistiu"}, "motivo"},
  };
  const std::string before = fingerprint();
  for (const auto& c : cases) {
    for (const std::string& text : bad) {
      std::vector<std::string> args = c.args;
      for (auto& a : args)
        if (auto at = a.find('@'); at != std::string::npos) a.replace(at, 1, text);
      SCOPED_TRACE(args[0] + " " + args[1] + " " + c.field);
      auto r = ctl(args);
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      const Json answer = Json::parse(r.out, nullptr, false);
      // The refusal names the field in Portuguese, so the operator knows which text to retype.
      EXPECT_EQ(answer.value("error", ""), "Texto inválido (UTF-8) em " + c.field + ".") << r.out;
      // After every refusal the file and its companions are still byte-identical, so the text was
      // checked before any write.
      EXPECT_EQ(fingerprint(), before);
    }
  }
  // Every list still reads.
  EXPECT_EQ(run({"operators"})["ok"], true);
  EXPECT_EQ(run({"products"})["ok"], true);
}

// ---- faults of the disk and the file -------------------------------------------------

namespace {

class DatabaseFaults : public PdvctlStoreTest {
 protected:
  void SetUp() override {
    PdvctlStoreTest::SetUp();
    // A stock of a million lets hundreds of sales run without running out.
    product("arroz", "Arroz", 250, 1000000);
    CashStore(store()).openCash(admin, 0);
    // Every case starts with sale number 1 already made, which is why later counts start at 1.
    sell();
  }
  int64_t sell() {
    return PdvSaleService(store()).finalize(std::nullopt, 0, {{"arroz", 1}}, false, admin, "dinheiro", std::nullopt);
  }
  // The failure SQLite raised, as the operator reads it, and with SQLite's own words.
  std::pair<std::string, std::string> failureOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const sqlite::Error& e) {
      return {e.what(), e.sqliteMessage()};
    }
    return {"(ok)", ""};
  }
  // The failure log sits under the application data folder. A missing log reads as empty text.
  std::string failureLog() {
    const fs::path log = appData.path() / "Velmora" / "pdv_falhas.log";
    return fs::exists(log) ? testkit::readFile(log) : std::string();
  }
};

}  // namespace

TEST_F(DatabaseFaults, ADiskFullIsToldInPortugueseLoggedInSqlitesWordsAndLosesNothing) {
  auto& db = store().database();
  // Limiting the database to its current number of pages stops growth, so sales fail once the free
  // pages run out.
  db.exec("PRAGMA max_page_count=" + db.queryValue("PRAGMA page_count").dump());
  int64_t sold = 1;
  std::pair<std::string, std::string> failed{"(ok)", ""};
  // At most 2000 sales, stopping at the first failure. sold counts the SetUp sale plus each
  // success.
  for (int i = 0; i < 2000 && failed.first == "(ok)"; ++i) {
    failed = failureOf([&] { sell(); });
    if (failed.first == "(ok)") ++sold;
  }
  EXPECT_EQ(failed.first, "Disco cheio: não há espaço para gravar no banco de dados. Libere espaço e tente novamente.");
  EXPECT_EQ(failed.second, "database or disk is full");
  EXPECT_NE(failureLog().find("database or disk is full"), std::string::npos) << failureLog();
  // Every sale is whole: the refused one left nothing, and with room again the next one goes in.
  EXPECT_EQ(value("SELECT count(*) FROM sales"), sold);
  EXPECT_EQ(value("SELECT count(*) FROM sale_items"), sold);
  EXPECT_EQ(value("SELECT count(*) FROM payments"), sold);
  // With the limit raised again, the next sale takes number sold + 1: the refused sale used no
  // number.
  db.exec("PRAGMA max_page_count=1073741823");
  EXPECT_EQ(sell(), sold + 1);
  EXPECT_EQ(value("PRAGMA integrity_check"), "ok");
}

TEST_F(DatabaseFaults, ADatabaseHeldByAnotherProgramIsToldInPortuguese) {
  auto other = sqlite::Database::open(dbFile(), sqlite::Database::Mode::ReadWrite);
  // The other connection's IMMEDIATE transaction holds the write lock, so the store's sale cannot
  // start writing.
  other->exec("BEGIN IMMEDIATE");
  store().database().waitWhenBusy(std::chrono::milliseconds(50));  // the store waits 10 s; the test need not
  const auto failed = failureOf([&] { sell(); });
  EXPECT_EQ(failed.first, "Banco de dados em uso por outro programa. Aguarde e tente novamente.");
  EXPECT_EQ(failed.second, "database is locked");
  EXPECT_NE(failureLog().find("database is locked"), std::string::npos) << failureLog();
  other->exec("ROLLBACK");
  // Number 2 follows the SetUp sale, so the refused sale used no number.
  EXPECT_EQ(sell(), 2);
}

TEST_F(DatabaseFaults, AReadOnlyDatabaseIsRefusedAtOpenInPortugueseAndLeftAsItWas) {
  const fs::path file = dbFile();
  // The reopen folds the log into the file, so the hash below covers all of the data.
  reopen();
  const std::string before = testkit::sha256Hex(testkit::readFile(file));
  const fs::path pdvctl = testkit::binDir() / "pdvctl";
  testkit::ProcessOptions options;
  options.env["APPDATA"] = appData.path().string();
  const std::vector<std::string> open = {std::string("--empresa=") + kWindowCnpj, "open"};
  testkit::ProcessResult r;
  // Under root, file modes do not stop writes, so the folder is made read-only by a mount instead.
  if (::geteuid() == 0) {
    // Root writes through any file mode: the data folder is mounted read-only instead, in
    // a mount namespace of pdvctl's own.
    std::vector<std::string> args = {"-m", "sh", "-c",
                                     "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && "
                                     "exec \"$@\"",
                                     folder().string(), pdvctl.string()};
    args.insert(args.end(), open.begin(), open.end());
    // In a new mount namespace the folder is bind-mounted onto itself and remounted read-only, and
    // then pdvctl is started with the open arguments.
    r = testkit::runProcess("/usr/bin/unshare", args, options);
  } else {
    fs::permissions(file, fs::perms::owner_read);
    fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
    r = testkit::runProcess(pdvctl, open, options);
    // Permissions are restored right after the run so later checks and the temporary folder's
    // cleanup can write again.
    fs::permissions(folder(), fs::perms::owner_all);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(Json::parse(r.out, nullptr, false).value("error", ""),
            "Banco de dados somente leitura: verifique as permissões do arquivo e da pasta de dados.")
      << r.out << r.err;
  // The log keeps SQLite's own words while the operator sees the Portuguese message.
  EXPECT_NE(failureLog().find("attempt to write a readonly database"), std::string::npos) << failureLog();
  EXPECT_EQ(testkit::sha256Hex(testkit::readFile(file)), before);
  // Writable again, it opens as before.
  EXPECT_EQ(run({"open"})["user_version"], 19);
}

// ---- the check of a company's database at every start --------------------------------

// A company window checks its database as the main window does: a damaged file is refused
// with the main window's message, by pdvctl and by the window's own open, and takes no sale.
TEST_F(DatabaseFaults, ADamagedCompanyDatabaseIsRefusedAsInTheMainWindowAndTakesNoSale) {
  store().database().exec("PRAGMA synchronous=OFF");  // only the history's filling
  // 299 more sales make 300, so the sale after the restore takes number 301.
  for (int i = 1; i < 300; ++i) sell();
  reopen();
  const fs::path file = dbFile();
  const fs::path mainFile = appData.path() / kMainDb;
  fs::create_directories(mainFile.parent_path());
  // With no WAL, the file alone holds every page that is damaged below.
  ASSERT_FALSE(fs::exists(file.string() + "-wal"));
  const std::string sound = testkit::readFile(file);
  // The page size is taken as 4096, and the assertion checks that the file is a whole number of
  // such pages.
  const size_t page = 4096;
  ASSERT_EQ(sound.size() % page, 0u);
  // A page in the middle of the file, away from the header on page 1.
  const size_t middle = sound.size() / page / 2;
  std::string randomPage(page, '\0');
  std::mt19937 random(11);
  for (char& b : randomPage) b = static_cast<char>(random());
  const std::vector<std::string> sale = {"sell", "actor=" + admin, "items=arroz:1", "method=dinheiro"};
  for (const auto& [damage, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"random bytes", randomPage}, {"zeros", std::string(page, '\0')}}) {
    SCOPED_TRACE("a page in the middle overwritten with " + damage);
    std::string damaged = sound;
    damaged.replace(middle * page, page, bytes);
    testkit::writeFile(file, damaged);
    // The main window's file gets the same damage, so both windows face the same bytes.
    testkit::writeFile(mainFile, damaged);
    std::string integrity;
    try {
      integrity = integrityOf(file);
    } catch (const sqlite::Error& e) {
      // The damage can be bad enough that integrity_check cannot run at all, and then SQLite's
      // error stands in for its answer.
      integrity = e.sqliteMessage();  // "database disk image is malformed"
    }
    ASSERT_NE(integrity, "ok");
    const std::string damagedHash = testkit::sha256Hex(damaged);
    // The same sale is tried through the fixture's ctl and through runPdvctl without --empresa,
    // and both are refused with the same message.
    for (const testkit::ProcessResult& r : {ctl(sale), runPdvctl(appData.path(), sale)}) {
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      EXPECT_EQ(Json::parse(r.out, nullptr, false).value("error", ""), "Integridade SQLite inválida.") << r.out;
    }
    EXPECT_EQ(testkit::failure([&] { store().database(); }), "Integridade SQLite inválida.");
    reopen();
    // Neither damaged file was written: the hashes match and any WAL left behind is empty.
    for (const fs::path& f : {file, mainFile}) {
      EXPECT_EQ(testkit::sha256Hex(testkit::readFile(f)), damagedHash) << f;
      const fs::path wal = f.string() + "-wal";
      EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << wal;
    }
  }
  // The sound file, put back, opens and sells on.
  testkit::writeFile(file, sound);
  EXPECT_EQ(sell(), 301);
}

// While another program holds a company's database the window's start waits for it as the
// main window's does, and the start screen says the database is being verified.
TEST_F(LocalStoreOpen, ACompanyDatabaseHeldByAnotherProgramIsWaitedForWhileTheStartSaysItIsChecked) {
  using namespace std::chrono_literals;
  OperatorStore(store()).firstSetup("Ana", kWindowCnpj, "Loja", "ana", "secret1", "SP");
  reopen();
  // Another process holds the database for the 1500 ms it is given, during the store's start.
  ForeignLock lock(dbFile(), 1500ms);
  LocalStore& starting = store();
  // installed() runs on another thread so this thread can watch the open's progress.
  auto installed = std::async(std::launch::async, [&] { return starting.installed(); });
  bool verifying = false;
  // The open step is polled every 2 ms until the start finishes, remembering whether Verifying was
  // ever seen.
  while (installed.wait_for(2ms) != std::future_status::ready)
    verifying = verifying || starting.openStep() == LocalStore::OpenStep::Verifying;
  EXPECT_TRUE(verifying);
  EXPECT_TRUE(installed.get());
  // Once the start is done the step goes back to None.
  EXPECT_EQ(starting.openStep(), LocalStore::OpenStep::None);
  EXPECT_EQ(lock.finish().exitCode, 0);
}

// A disk with no room for the shared-memory index of the log (32 KiB, made at every start)
// fails the check's first read with an I/O error; one with room for it fails the sale's
// first write. Both are a full disk in either window, never damage, and the database is
// left as it was: with the room back, it is sound and sells on. The window's folder is a
// small file system of its own, in a mount namespace of the test's.
TEST_F(DatabaseFaults, ANearlyFullDiskIsToldAsFullInEitherWindowNeverAsDamage) {
  // The sales already there from SetUp, so the final count can show exactly one sale was added.
  const int64_t soldBefore = value("SELECT count(*) FROM sales").get<int64_t>();
  reopen();
  // The file as it stood after the reopen, copied onto each small file system.
  const std::string sound = testkit::readFile(dbFile());
  const std::string soundHash = testkit::sha256Hex(sound);
  struct Case {
    bool companyWindow;
    int64_t freeBytes;
    std::string logged;  // SQLite's own words in the failure log
  };
  // 0 and 16 KiB of free room are less than the 32 KiB the log's index needs, so the first read
  // fails. 40 KiB leaves room for the index, so the sale's first write fails instead.
  const std::vector<Case> cases = {
      {true, 0, "disk I/O error"},
      {true, 16 * 1024, "disk I/O error"},
      {true, 40 * 1024, "database or disk is full"},
      {false, 0, "disk I/O error"},
      {false, 16 * 1024, "disk I/O error"},
      {false, 40 * 1024, "database or disk is full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.companyWindow ? "company" : "main") + " window, " + std::to_string(c.freeBytes) +
                 " bytes free");
    const fs::path log = appData.path() / "Velmora" / "pdv_falhas.log";
    // The log is removed so each case reads only its own failure.
    fs::remove(log);
    // The company window's folder or the main window's folder, whichever this case mounts over.
    const fs::path mounted = c.companyWindow ? folder() : (appData.path() / kMainDb).parent_path();
    fs::create_directories(mounted);
    std::vector<std::string> sale = {"sell", "actor=" + admin, "items=arroz:1", "method=dinheiro"};
    if (c.companyWindow) sale.insert(sale.begin(), std::string("--empresa=") + kWindowCnpj);
    testkit::ProcessOptions options;
    options.env["APPDATA"] = appData.path().string();

    testkit::HostNamespace ns({});
    {
      testkit::HostNamespace::Inside inside(ns);
      // The tmpfs gets the file's size plus 1 MiB, and the filler then uses up everything but the
      // case's free room.
      const std::string size = "size=" + std::to_string(sound.size() + 1024 * 1024);
      ASSERT_EQ(::mount("tmpfs", mounted.c_str(), "tmpfs", 0, size.c_str()), 0) << std::strerror(errno);
      testkit::writeFile(mounted / "sorvane.db", sound);
      struct statvfs disk {};
      ASSERT_EQ(::statvfs(mounted.c_str(), &disk), 0);
      // Available space minus the wanted free room. For the 40 KiB case, exactly 40960 bytes stay
      // free.
      const int64_t filler = static_cast<int64_t>(disk.f_bavail * disk.f_frsize) - c.freeBytes;
      ASSERT_GE(filler, 0);
      testkit::writeFile(mounted / "filler", std::string(static_cast<size_t>(filler), 'x'));
      ASSERT_EQ(::statvfs(mounted.c_str(), &disk), 0);
      // The free space must equal the case's value exactly, or the case would test a different
      // amount of room.
      ASSERT_EQ(static_cast<int64_t>(disk.f_bavail * disk.f_frsize), c.freeBytes);
    }
    auto refused = ns.run(testkit::binDir() / "pdvctl", sale, options);
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_EQ(Json::parse(refused.out, nullptr, false).value("error", ""),
              "Disco cheio: não há espaço para gravar no banco de dados. Libere espaço e tente novamente.")
        << refused.out;
    const std::string logged = fs::exists(log) ? testkit::readFile(log) : std::string();
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    {
      testkit::HostNamespace::Inside inside(ns);
      // The file is unchanged, so the full disk caused no damage.
      EXPECT_EQ(testkit::sha256Hex(testkit::readFile(mounted / "sorvane.db")), soundHash);
      // Removing the filler gives the room back for the sale below.
      fs::remove(mounted / "filler");
    }
    auto sold = ns.run(testkit::binDir() / "pdvctl", sale, options);
    EXPECT_EQ(sold.exitCode, 0) << sold.out << sold.err;
    {
      testkit::HostNamespace::Inside inside(ns);
      EXPECT_EQ(integrityOf(mounted / "sorvane.db"), "ok");
      auto db = sqlite::Database::open(mounted / "sorvane.db", sqlite::Database::Mode::ReadOnly);
      // Each case starts from the same copy, so the count is the sales before plus the one sale
      // that now succeeded.
      EXPECT_EQ(db->queryValue("SELECT count(*) FROM sales"), soldBefore + 1);
    }
  }
}
