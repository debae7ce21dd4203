// The sales history's list statement over a store of the test's own, its bound values,
// its period of Brasília days, the search, the filters and the paging; the issue
// predicates and the status colour as tables.
#include "app/history/sorvane_sales_history_service.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include "app/common/json_fields.h"
#include "app/common/text.h"
#include "app/history/history_testing.h"
#include "app/sale/pdv_sale_service.h"
#include "app/store/query_plan_testing.h"
#include "app/store/sale_search_index.h"
#include "app/store/store_testing.h"
#include "app/store/cash_store.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using history_testing::insertSale;
using history_testing::SaleSpec;
using std::chrono::year;

TimePoint at(const std::string& iso) {
  TimePoint t;
  EXPECT_TRUE(parseIsoUtc(iso, t)) << iso;
  return t;
}

class SalesHistoryTest : public store_testing::SalesStoreTest {
 protected:
  void SetUp() override {
    SalesStoreTest::SetUp();
    auto& db = store().database();
    db.run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents, closed_at) VALUES "
           "('cash-old', ?, '2026-01-01T10:00:00.000Z', 0, '2026-01-01T20:00:00.000Z')",
           {admin});
    product("p1", "Arroz Tipo 1", 1500, 100, Json{{"barcode", "7891234567895"}});
    db.run("INSERT INTO clients(id, name, document, phone) VALUES ('c1', 'Maria Souza', '123.456.789-09', '1198765432')");
  }
  void openCash() {
    store().database().run(
        "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('cash-1', ?, "
        "'2026-03-11T11:00:00.000Z', 0)",
        {admin});
  }
  std::string sale(SaleSpec s) {
    if (s.number == 0) s.number = ++_number;
    _number = std::max(_number, s.number);
    if (s.operatorId.empty()) s.operatorId = admin;
    return insertSale(store().database(), s);
  }
  std::vector<int64_t> numbers(const SorvaneSalesScope& scope, const SorvaneSalesFilter& filter) {
    std::vector<int64_t> out;
    for (const Json& row : SorvaneSalesHistoryService(store()).fetch(scope, filter))
      out.push_back(jsonFieldInteger(row, "number"));
    return out;
  }
  SorvaneSalesFilter search(const std::string& query) {
    SorvaneSalesFilter f;
    f.query = query;
    return f;
  }
  SorvaneSalesScope adminHistory() { return {admin, true, false}; }
  int64_t _number = 0;
};

TEST_F(SalesHistoryTest, EveryValueIsBoundInTheOrderOfTheConditions) {
  SorvaneSalesFilter f;
  f.query = "  (11) 9876-5432 ";
  f.status = "pendente";
  f.payment = "pix";
  f.period.emplace(year(2024) / 3 / 1, year(2024) / 3 / 15);
  f.page = 2;
  const auto st = SorvaneSalesHistoryService::statement({"op-1", false, false}, f);
  const std::string t = "(11) 9876-5432", d = "1198765432";
  // The state words of "pendente" are bound too, where their condition stands.
  const sqlite::Params expected = {"op-1", "2024-03-01T03:00:00.000Z", "2024-03-16T03:00:00.000Z",
                                   t, t, t, t, t, t, t, t, t, t, d, d,
                                   "concluida", "recibo_nao_fiscal", "autorizada", "cancelada", "pix", 101, 200};
  EXPECT_EQ(st.params, expected);
  EXPECT_EQ(st.sql.find("'concluida'"), std::string::npos) << st.sql;
  EXPECT_NE(st.sql.find("s.cash_id=(SELECT id FROM cash_sessions WHERE closed_at IS NULL ORDER BY opened_at DESC "
                        "LIMIT 1) AND s.operator_id=? AND s.created_at >= ? AND s.created_at < ? AND (instr("),
            std::string::npos)
      << st.sql;
  EXPECT_NE(st.sql.find(" ORDER BY s.number DESC,s.created_at DESC LIMIT ? OFFSET ?"), std::string::npos);
  // Typed text never reaches the statement itself.
  EXPECT_EQ(st.sql.find("9876"), std::string::npos);

  // A comma is no phone punctuation: the sixth value reads it as a decimal point.
  const auto comma = SorvaneSalesHistoryService::statement({"op-1", true, false}, search("9876,5"));
  EXPECT_EQ(comma.params, (sqlite::Params{"9876,5", "9876,5", "9876,5", "9876,5", "9876,5", "9876.5", "9876,5",
                                          "9876,5", "9876,5", "9876,5", 101, 0}));

  // Letters: neither the phone nor the document is tested.
  const auto letters = SorvaneSalesHistoryService::statement({"op-1", true, false}, search("maria 1198765432"));
  EXPECT_EQ(letters.sql.find("c.phone,''"), std::string::npos);
  EXPECT_EQ(letters.params.size(), 12u);
  EXPECT_EQ(letters.sql.find("cash_sessions"), std::string::npos);
}

TEST_F(SalesHistoryTest, PhoneLikeTextIsDigitsWithPunctuationOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"(11) 9876-5432", true}, {"+55 11 98765.4321", true}, {"123.456.789/0001-90", true}, {"12,50", false},
      {"()-", false},           {"maria 11", false},         {"1", true},                  {"11\t98", true}};
  for (const auto& [text, phone] : cases) EXPECT_EQ(SorvaneSalesHistoryService::phoneLike(text), phone) << text;
}

TEST_F(SalesHistoryTest, PeriodBoundsStartBrasiliaDaysAndRollOver) {
  const std::vector<std::tuple<std::chrono::year_month_day, std::chrono::year_month_day, std::string, std::string>>
      cases = {{year(2024) / 3 / 1, year(2024) / 3 / 15, "2024-03-01T03:00:00.000Z", "2024-03-16T03:00:00.000Z"},
               {year(2026) / 1 / 31, year(2026) / 1 / 31, "2026-01-31T03:00:00.000Z", "2026-02-01T03:00:00.000Z"},
               {year(2024) / 2 / 28, year(2024) / 2 / 29, "2024-02-28T03:00:00.000Z", "2024-03-01T03:00:00.000Z"},
               {year(2025) / 12 / 1, year(2025) / 12 / 31, "2025-12-01T03:00:00.000Z", "2026-01-01T03:00:00.000Z"}};
  for (const auto& [first, last, start, end] : cases)
    EXPECT_EQ(SorvaneSalesHistoryService::periodBounds(first, last), std::make_pair(start, end));

  sale({.number = 1, .createdAt = "2026-02-01T02:30:00.000Z", .cashId = "cash-old"});
  sale({.number = 2, .createdAt = "2026-02-01T04:30:00.000Z", .cashId = "cash-old"});
  sale({.number = 3, .createdAt = "2026-01-31T03:00:00.000Z", .cashId = "cash-old"});
  sale({.number = 4, .createdAt = "2026-01-31T02:59:59.999Z", .cashId = "cash-old"});
  SorvaneSalesFilter f;
  f.period.emplace(year(2026) / 1 / 31, year(2026) / 1 / 31);
  EXPECT_EQ(numbers(adminHistory(), f), (std::vector<int64_t>{3, 1}));
}

TEST_F(SalesHistoryTest, TheSearchFindsTotalsPhonesDocumentsAndItems) {
  sale({.number = 1, .cashId = "cash-old", .totalCents = 1250, .payments = {{"dinheiro", 1250}}});
  sale({.number = 2, .cashId = "cash-old", .totalCents = 99900, .clientId = "c1"});
  sale({.number = 3, .cashId = "cash-old", .totalCents = 500, .items = {{"p1", 1, 500, "FEIJAO PRETO"}}});
  const std::vector<std::pair<std::string, std::vector<int64_t>>> cases = {
      {"12,50", {1}},          {"12.5", {1}},       {"(11) 9876-5432", {2}}, {"11 98765 432", {2}},
      {"123.456.789-09", {2}}, {"maria", {2}},      {"MARIA", {2}},          {"ana admin", {3, 2, 1}},
      {"feijao", {3}},         {"arroz", {3, 2, 1}},   {"p1", {3, 2, 1}},       {"7891234567895", {3, 2, 1}},
      {"maria9876", {}},       {"x1198765432", {}}, {"   ", {3, 2, 1}}};
  for (const auto& [query, expected] : cases) EXPECT_EQ(numbers(adminHistory(), search(query)), expected) << query;
}

// The search index only narrows: over sales stored before it existed (filled as the
// background job would) and after (brought in by the search's catch-up), through edits of
// clients, products and requests, every search finds exactly the sales the full scan finds.
TEST_F(SalesHistoryTest, TheSearchIndexFindsTheSameSalesAsTheFullScan) {
  auto& db = store().database();
  product("p2", "Feijão Preto Camil", 899, 10, Json{{"barcode", "7896006711112"}});
  db.run("INSERT INTO clients(id, name, document, phone) VALUES ('c2', 'ÓTICA SUL LTDA', '11.222.333/0001-81', "
         "'(41) 3333-4444'), ('c3', 'José d''Ávila', '', '+55 11 91234-5678')");
  openCash();
  sale({.number = 1, .totalCents = 1250, .clientId = "c1", .items = {{"p1", 1, 1250, "ARROZ TIPO 1"}}});
  sale({.number = 2,
        .totalCents = 99990,
        .clientId = "c2",
        .items = {{"p2", 2, 99990, "FEIJÃO PRETO 1KG"}},
        .queue = Json{{"numero", 4321}, {"access_key", "35260311222333000181650010000043211000043210"}}});
  const std::string third = sale({.number = 3, .operatorId = cashier, .totalCents = 500, .clientId = "c3"});

  const SorvaneSalesScope scope = adminHistory();
  auto scanned = [&](const std::string& query) {
    const auto st = SorvaneSalesHistoryService::statement(scope, search(query));
    std::vector<int64_t> out;
    for (const Json& row : db.query(st.sql, st.params)) out.push_back(jsonFieldInteger(row, "number"));
    return out;
  };
  const std::vector<std::string> queries = {
      "maria", "MARIA", "souza", "ótica", "ÓTICA", "tica sul", "TICA SUL", "josé", "JOSÉ", "d'ávila", "ávila",
      "feijão", "FEIJÃO", "feijao", "preto 1kg", "arroz", "12,50", "12.50", "999,90", "(11) 9876-5432", "9876",
      "11.222.333/0001-81", "0001-81", "+55 11 91234", "4321", "3526031122", "ana admin", "caio", "7896006711112",
      "p2", "\"arroz\"", "arr\"oz", "arroz*", "a OR b", "NEAR(x y)", "%", "_x_", "ma", "12", "zzzz", "  caf  ",
      "lima", "lentilha", "5555", "café", "(21) 2222-3333"};
  // The panel's fetch, the index taken at once.
  auto found = [&](const SorvaneSalesFilter& f) {
    std::vector<int64_t> out;
    for (const Json& row : SorvaneSalesHistoryService(store(), std::chrono::milliseconds(0)).fetch(scope, f))
      out.push_back(jsonFieldInteger(row, "number"));
    return out;
  };
  auto compare = [&](const char* stage) {
    for (const std::string& query : queries) {
      EXPECT_EQ(SorvaneSalesHistoryService::indexedSearch(scope, search(query)).has_value(),
                text::trim(query).size() >= 3)
          << query;
      EXPECT_EQ(found(search(query)), scanned(query)) << stage << ": " << query;
    }
  };
  // The sales stored before the index existed join it, two per transaction here.
  store().ensure(sale_search::schema());
  sale_search::fill(db, 2);
  EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM sale_search_terms WHERE kind IN ('sale', 'item')"), 6);
  EXPECT_EQ(found(search("souza")), (std::vector<int64_t>{1}));
  compare("filled");
  EXPECT_EQ(found(search("tica sul")), (std::vector<int64_t>{2}));
  EXPECT_EQ(found(search("ótica")), (std::vector<int64_t>{}));  // lower() folds ASCII only
  EXPECT_EQ(found(search("FEIJÃO")), (std::vector<int64_t>{2}));
  EXPECT_EQ(found(search("4321")), (std::vector<int64_t>{2}));

  // Changes after it exists.
  sale({.number = 4, .totalCents = 2000, .clientId = "c1", .items = {{"p1", 1, 2000, "CAFÉ TORRADO"}},
        .queue = Json{{"numero", 77}}});
  db.run("UPDATE clients SET name = 'Mariana Souza Lima', phone = '(21) 2222-3333' WHERE id = 'c1'");
  db.run("UPDATE products SET name = 'Lentilha', barcode = '7890000000017' WHERE id = 'p2'");
  db.run("UPDATE fiscal_queue SET numero = 5555 WHERE numero = 4321");
  db.run("DELETE FROM sale_items WHERE sale_id = ?", {third});
  db.run("INSERT OR REPLACE INTO clients(id, name, document, phone) VALUES ('c3', 'Caio Lima', '', '')");
  EXPECT_TRUE(sale_search::pending(db));
  EXPECT_EQ(found(search("lima")), (std::vector<int64_t>{4, 3, 1}));
  EXPECT_FALSE(sale_search::pending(db));
  compare("kept");
  EXPECT_EQ(found(search("(21) 2222-3333")), (std::vector<int64_t>{4, 1}));
  EXPECT_EQ(found(search("1198765432")), (std::vector<int64_t>{}));
  EXPECT_EQ(found(search("lentilha")), (std::vector<int64_t>{2}));
  EXPECT_EQ(found(search("5555")), (std::vector<int64_t>{2}));
  EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM sale_search_terms WHERE kind = 'client' AND ref = 'c3'"), 1);
  db.exec("INSERT INTO sale_search_fts(sale_search_fts) VALUES ('integrity-check')");

  // With a trigger gone (a source table rebuilt by an upgrade) the index is not used.
  db.exec("DROP TRIGGER sale_search_client_au");
  EXPECT_FALSE(sale_search::intact(db));
  db.run("UPDATE clients SET name = 'Rita Prado' WHERE id = 'c2'");
  EXPECT_EQ(found(search("rita")), (std::vector<int64_t>{2}));
}

// The background fill of a database from before the index: a step only after two
// seconds without another write (ten before an index over the stored rows), the place
// reached kept for the next start, and the search reading the sales as they are until
// the index is whole.
TEST_F(SalesHistoryTest, TheIndexFillsWhileTheTillIsIdleAndServesOnlyOnceWhole) {
  using namespace std::chrono_literals;
  auto& db = store().database();
  openCash();
  for (int n = 1; n <= 3; ++n) sale({.number = n, .clientId = "c1"});
  ManualClock clock(at("2026-03-11T12:00:00Z"));
  const sale_search::Filler::Pace pace{.step = 40ms, .idle = 2s, .idleLong = 10s, .firstRows = 1, .firstPages = 16};
  auto saleTerms = [&] { return db.queryValue("SELECT COUNT(*) FROM sale_search_terms WHERE kind = 'sale'"); };
  auto maria = [&] {
    std::vector<int64_t> out;
    for (const Json& row : SorvaneSalesHistoryService(store(), 0ms).fetch(adminHistory(), search("maria")))
      out.push_back(jsonFieldInteger(row, "number"));
    return out;
  };
  auto indexes = [&] { return db.queryValue("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index'").get<int64_t>(); };
  const int64_t initial = indexes();
  {
    sale_search::Filler filler(store(), clock, pace);
    EXPECT_FALSE(filler.tick());
    clock.advance(1s);
    sale({.number = 4, .clientId = "c1"});  // the till sells
    EXPECT_FALSE(filler.tick());
    clock.advance(9900ms);
    EXPECT_FALSE(filler.tick());
    EXPECT_EQ(indexes(), initial);  // an index over the stored rows waits for 10 s without a write
    clock.advance(200ms);
    EXPECT_FALSE(filler.tick());
    EXPECT_EQ(indexes(), initial + 1);
    EXPECT_FALSE(filler.step());
    EXPECT_EQ(indexes(), initial + 2);  // one per step
    EXPECT_EQ(sale_search::schema().recordedVersion(db), 0);
    // Then the tables and one row, once 2 s have passed without a write.
    sale({.number = 5, .clientId = "c1"});
    EXPECT_FALSE(filler.tick());
    clock.advance(1900ms);
    EXPECT_FALSE(filler.tick());
    EXPECT_EQ(sale_search::schema().recordedVersion(db), 0);
    clock.advance(200ms);
    EXPECT_FALSE(filler.tick());
    EXPECT_EQ(sale_search::schema().recordedVersion(db), 4);
    EXPECT_EQ(saleTerms(), 1);  // one row per step at first
  }
  // Half filled: the search does not use the index.
  EXPECT_FALSE(sale_search::ready(db));
  EXPECT_EQ(maria(), (std::vector<int64_t>{5, 4, 3, 2, 1}));
  // A new start goes on from the second sale (starting over would add nothing new).
  sale_search::Filler filler(store(), clock, pace);
  EXPECT_FALSE(filler.step());
  EXPECT_EQ(saleTerms(), 2);
  sale({.number = 6, .clientId = "c1"});  // above the mark: the fill reaches it too
  int steps = 0;
  while (!filler.step() && ++steps < 100) {
  }
  EXPECT_LT(steps, 100);
  EXPECT_TRUE(filler.tick());
  EXPECT_TRUE(sale_search::ready(db));
  EXPECT_EQ(saleTerms(), 6);
  EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM settings WHERE key = 'sale_search.fill_at'"), 0);
  db.exec("INSERT INTO sale_search_fts(sale_search_fts) VALUES ('integrity-check')");
  EXPECT_EQ(maria(), (std::vector<int64_t>{6, 5, 4, 3, 2, 1}));
}

// Once the index is whole, a catch-up only adds its rows: the segments it writes are
// merged by the job's own steps, a bounded amount at a time, when no row is pending (a
// catch-up that merged the largest segments under FTS5's rules held the connection for
// seconds). An index made whole by an earlier build is switched over by the upgrade.
TEST_F(SalesHistoryTest, CatchUpsLeaveTheMergesToTheJobsSteps) {
  using namespace std::chrono_literals;
  openCash();
  for (bool former : {false, true}) {
    SCOPED_TRACE(former ? "whole under an earlier build" : "whole");
    sale({.clientId = "c1"});
    store().ensure(sale_search::schema());
    sale_search::fill(store().database());
    if (former) {
      auto& db = store().database();
      db.exec("INSERT INTO sale_search_fts(sale_search_fts, rank) VALUES ('automerge', 4)");
      db.exec("INSERT INTO sale_search_fts(sale_search_fts, rank) VALUES ('crisismerge', 16)");
      db.run("UPDATE settings SET value='3' WHERE key=?", {sale_search::schema().versionKey()});
      reopen();
    }
    auto& db = store().database();
    ManualClock clock(at("2026-03-11T12:00:00Z"));
    sale_search::Filler filler(store(), clock, {.firstPages = 16});
    // Four catch-ups of a sale each, three of them by searches, then one of 4,000 new
    // products: five segments, the last one large enough that FTS5's own rules would
    // merge inside its transaction.
    for (int i = 0; i < 5; ++i) {
      if (i < 4) {
        sale({.clientId = "c1"});
      } else {
        sqlite::Transaction tx(db);
        for (int k = 0; k < 4000; ++k) {
          const std::string code = std::to_string(former) + "-" + std::to_string(k);
          tx.run("INSERT INTO products(id, sku, name, price_cents, stock) VALUES (?, ?, ?, 100, 1)",
                 {"bulk-" + code, "B" + code, "Produto de catálogo extenso número " + code});
        }
        tx.commit();
      }
      if (i == 0)
        EXPECT_TRUE(filler.step());
      else
        SorvaneSalesHistoryService(store(), 0ms).fetch(adminHistory(), search("maria"));
      EXPECT_FALSE(sale_search::pending(db));
      EXPECT_FALSE(filler.lastStep().merge);
    }
    EXPECT_EQ(sale_search::schema().recordedVersion(db), 4);
    EXPECT_TRUE(filler.step());
    EXPECT_TRUE(filler.lastStep().merge);
    EXPECT_EQ(filler.lastStep().amount, 16);
    for (int steps = 0; filler.step() && filler.lastStep().merge && steps < 20; ++steps) {
    }
    EXPECT_FALSE(filler.lastStep().merge);
    db.exec("INSERT INTO sale_search_fts(sale_search_fts) VALUES ('integrity-check')");
    EXPECT_EQ(SorvaneSalesHistoryService(store(), 0ms).fetch(adminHistory(), search("maria")).size(),
              static_cast<size_t>(_number));
  }
}

// With the index whole, a sale writes neither terms nor markers: its transaction is the
// sale's own. The next search brings in the sale and every later change that moves a
// result (a product or client renamed, a request authorised, the newest sale deleted and
// its rowid given again); a cancellation shows at once. Left alone, the background job
// brings them in once the till has been idle.
TEST_F(SalesHistoryTest, ASaleWritesOnlyTheSaleAndTheNextSearchFindsItAndEveryChange) {
  using namespace std::chrono_literals;
  auto& db = store().database();
  store().ensure(sale_search::schema());
  sale_search::fill(db);
  product("p2", "Feijão Carioca", 899, 10, Json{{"barcode", "7896006711112"}});
  CashStore(store()).openCash(admin, 0);
  auto count = [&](const std::string& table) { return db.queryValue("SELECT COUNT(*) FROM " + table); };
  const Json terms = count("sale_search_terms"), markers = count("sale_search_dirty");
  const int64_t first =
      PdvSaleService(store()).finalize("c1", 0, {{"p1", 1}, {"p2", 2}}, false, admin, "dinheiro", std::nullopt);
  EXPECT_EQ(count("sale_search_terms"), terms);
  EXPECT_EQ(count("sale_search_dirty"), markers);  // the stock taken is no searched column
  EXPECT_TRUE(sale_search::pending(db));

  auto found = [&](const std::string& query, const std::string& status = "todos") {
    SorvaneSalesFilter f = search(query);
    f.status = status;
    std::vector<int64_t> out;
    for (const Json& row : SorvaneSalesHistoryService(store(), 0ms).fetch(adminHistory(), f))
      out.push_back(jsonFieldInteger(row, "number"));
    return out;
  };
  const std::vector<int64_t> sold{first}, none;
  EXPECT_EQ(found("7896006711112"), sold);  // by the product's barcode, through the item's term
  EXPECT_FALSE(sale_search::pending(db));
  EXPECT_EQ(found("carioca"), sold);
  EXPECT_FALSE(sale_search::pending(db));
  const std::string saleId = db.queryValue("SELECT id FROM sales WHERE number=?", {first}).get<std::string>();
  db.run("INSERT INTO fiscal_queue(id, sale_id, state, attempts, updated_at) VALUES ('q1', ?, "
         "'aguardando_preparacao', 0, '2026-03-11T12:00:00.000Z')",
         {saleId});

  struct Change {
    std::string sql, query, status;
    std::vector<int64_t> expected;
  };
  const std::vector<Change> changes = {
      {"UPDATE products SET name='Lentilha Rosa' WHERE id='p2'", "lentilha rosa", "todos", sold},
      {"UPDATE clients SET name='Rita Prado', phone='(21) 2222-3333' WHERE id='c1'", "rita", "todos", sold},
      {"UPDATE clients SET name='Rita Prado', phone='(21) 2222-3333' WHERE id='c1'", "2222-3333", "todos", sold},
      {"UPDATE clients SET name='Clara Nunes' WHERE id='c1'", "rita", "todos", none},
      {"UPDATE fiscal_queue SET numero=8642, access_key='35260311222333000181650010000086421000086420', "
       "state='autorizada' WHERE id='q1'",
       "8642", "autorizada", sold},
      {"UPDATE sales SET status='cancelada' WHERE id='" + saleId + "'", "clara", "cancelada", sold},
      {"UPDATE sales SET status='cancelada' WHERE id='" + saleId + "'", "clara", "concluida", none},
  };
  for (const Change& c : changes) {
    db.run(c.sql);
    EXPECT_EQ(found(c.query, c.status), c.expected) << c.sql << " / " << c.query;
  }

  // The newest sale deleted: SQLite gives its rowids to the next one.
  _number = first;
  const std::string gone = sale({.cashId = "cash-old", .items = {{"p1", 1, 1500, "MANJERICÃO FRESCO"}}});
  EXPECT_EQ(found("manjeric"), (std::vector<int64_t>{_number}));
  const Json rowid = db.queryValue("SELECT rowid FROM sales WHERE id=?", {gone});
  db.run("DELETE FROM payments WHERE sale_id=?", {gone});
  db.run("DELETE FROM sale_items WHERE sale_id=?", {gone});
  db.run("DELETE FROM sales WHERE id=?", {gone});
  const std::string next = sale({.cashId = "cash-old", .items = {{"p1", 1, 1500, "ALECRIM"}}});
  ASSERT_EQ(db.queryValue("SELECT rowid FROM sales WHERE id=?", {next}), rowid);
  EXPECT_EQ(found("alecrim"), (std::vector<int64_t>{_number}));
  EXPECT_EQ(found("manjeric"), none);
  EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM sale_search_terms WHERE ref=? OR sale_id=?", {gone, gone}), 0);
  db.exec("INSERT INTO sale_search_fts(sale_search_fts) VALUES ('integrity-check')");

  // The background job: nothing while the till writes, the catch-up after 2 s of quiet.
  ManualClock clock(at("2026-03-11T12:00:00Z"));
  sale_search::Filler filler(store(), clock, {.idle = 2s});
  EXPECT_FALSE(filler.tick());
  const int64_t third =
      PdvSaleService(store()).finalize(std::nullopt, 0, {{"p2", 1}}, false, admin, "pix", std::nullopt);
  clock.advance(1s);
  EXPECT_FALSE(filler.tick());
  clock.advance(1500ms);
  EXPECT_FALSE(filler.tick());
  EXPECT_TRUE(sale_search::pending(db));
  clock.advance(600ms);
  EXPECT_TRUE(filler.tick());
  EXPECT_FALSE(sale_search::pending(db));
  EXPECT_EQ(found("lentilha"), (std::vector<int64_t>{third, first}));
}

// A database whose index the former triggers kept goes on from where it stood: every
// row the fill had reached, and every row of a table the fill had passed, counts as in.
TEST_F(SalesHistoryTest, TheMarksStartWhereTheFormerFillStood) {
  auto& db = store().database();
  openCash();
  sale({.number = 1, .clientId = "c1"});
  sale({.number = 2, .clientId = "c1", .items = {{"p1", 1, 700, "A"}, {"p1", 1, 800, "B"}}});
  {
    sqlite::Transaction tx(db);
    AreaSchema{"sale_search", {sale_search::schema().steps.at(0)}}.apply(tx);
    tx.commit();
  }
  const Json none = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string filled, fillAt;
    std::vector<Json> marks;  // sale, queue, item, client, product
    Json fillAtAfter;
  };
  const std::vector<Case> cases = {
      {"1", "", {2, none, 3, 1, 1}, nullptr},
      {"", "merge", {2, none, 3, 1, 1}, "merge"},
      {"", "item 1", {2, none, 1, none, none}, "rows"},
      {"", "client 9", {2, none, 3, 9, none}, "rows"},
      {"", "", {none, none, none, none, none}, nullptr},
      {"", "item x", {none, none, none, none, none}, "rows"},
  };
  for (const Case& c : cases) {
    sqlite::Transaction tx(db);  // rolled back after each case
    if (!c.filled.empty()) tx.run("INSERT INTO settings(key, value) VALUES ('sale_search.filled', ?)", {c.filled});
    if (!c.fillAt.empty()) tx.run("INSERT INTO settings(key, value) VALUES ('sale_search.fill_at', ?)", {c.fillAt});
    sale_search::schema().steps.at(1)(tx);
    std::vector<Json> marks;
    for (const char* kind : {"sale", "queue", "item", "client", "product"})
      marks.push_back(tx.queryValue("SELECT after FROM sale_search_marks WHERE kind=?", {kind}));
    EXPECT_EQ(marks, c.marks) << c.filled << c.fillAt;
    EXPECT_EQ(tx.queryValue("SELECT value FROM settings WHERE key='sale_search.fill_at'"), c.fillAtAfter) << c.fillAt;
    EXPECT_TRUE(sale_search::intact(tx));
    EXPECT_EQ(tx.queryValue("SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name GLOB '*_ai'"), 1);
  }
}

// A database of the build before the items' terms carried their products, its index
// whole, merging, halfway or not begun: the upgrade drops the items' index by product and
// sets the item mark back (the other marks stay), the search reads the sales meanwhile,
// and the fill, stopped after any of its transactions and started again, gives every
// item's term its product, after which the search goes from a product's code to its sales.
TEST_F(SalesHistoryTest, TheUpgradeDropsTheItemsIndexByProductAndTheFillGivesTheTermsTheirProducts) {
  product("p2", "Feijão Carioca", 899, 10, Json{{"barcode", "7896006711112"}});
  openCash();
  {
    auto& db = store().database();
    sqlite::Transaction tx(db);
    AreaSchema{"sale_search", {sale_search::schema().steps.at(0)}}.apply(tx);
    tx.exec("CREATE INDEX idx_sale_items_product ON sale_items(product_id)");
    tx.exec("UPDATE products SET name=name; UPDATE clients SET name=name");  // their terms
    tx.commit();
  }
  // The former triggers write the terms.
  sale({.number = 1, .items = {{"p1", 1, 700, "ARROZ"}, {"p2", 1, 800, "FEIJAO"}}});
  sale({.number = 2, .items = {{"p2", 2, 1600, "FEIJAO"}}});
  sale({.number = 3});
  const std::filesystem::path former = appData.path() / "former.db";
  reopen();
  std::filesystem::copy_file(dbFile(), former);

  const Json none = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string filled, fillAt;
    int stopAfter;  // transactions of the fill before the program stops
    Json saleMark, fillAtAfter;
  };
  const std::vector<Case> cases = {
      {"1", "", 0, 3, "rows"},
      {"1", "", 2, 3, "rows"},
      {"", "merge", 1, 3, "rows"},
      {"", "item 1", 3, 3, "rows"},
      {"", "", 1, none, nullptr},
  };
  const std::vector<int64_t> both{2, 1};
  // The panel's fetch, the index taken at once when it may be.
  auto found = [&](const std::string& query) {
    std::vector<int64_t> out;
    for (const Json& row : SorvaneSalesHistoryService(store(), std::chrono::milliseconds(0)).fetch(adminHistory(), search(query)))
      out.push_back(jsonFieldInteger(row, "number"));
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filled + c.fillAt + " / " + std::to_string(c.stopAfter));
    reopen();
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(dbFile().string() + suffix);
    std::filesystem::copy_file(former, dbFile(), std::filesystem::copy_options::overwrite_existing);
    auto& db = store().database();
    {
      sqlite::Transaction tx(db);
      if (!c.filled.empty()) tx.run("INSERT INTO settings(key, value) VALUES ('sale_search.filled', ?)", {c.filled});
      if (!c.fillAt.empty()) tx.run("INSERT INTO settings(key, value) VALUES ('sale_search.fill_at', ?)", {c.fillAt});
      AreaSchema{"sale_search", {sale_search::schema().steps.at(0), sale_search::schema().steps.at(1)}}.apply(tx);
      tx.commit();
    }
    store().ensure(sale_search::schema());
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM sqlite_master WHERE name='idx_sale_items_product'"), 0);
    EXPECT_EQ(db.queryValue("SELECT after FROM sale_search_marks WHERE kind='item'"), none);
    EXPECT_EQ(db.queryValue("SELECT after FROM sale_search_marks WHERE kind='sale'"), c.saleMark);
    EXPECT_EQ(db.queryValue("SELECT value FROM settings WHERE key='sale_search.fill_at'"), c.fillAtAfter);
    EXPECT_FALSE(sale_search::ready(db));
    EXPECT_EQ(found("7896006711112"), both);

    for (int i = 0; i < c.stopAfter; ++i) sale_search::fillRows(db, 1);
    reopen();
    sale_search::fill(store().database(), 1);
    auto& again = store().database();
    EXPECT_TRUE(sale_search::ready(again));
    EXPECT_EQ(again.queryValue("SELECT COUNT(*) FROM sale_search_terms t JOIN sale_items i ON i.id=t.ref "
                               "WHERE t.kind='item' AND t.product_id=i.product_id"),
              4);
    EXPECT_EQ(again.queryValue("SELECT COUNT(*) FROM sale_search_terms WHERE product_id IS NOT NULL"), 4);
    again.exec("INSERT INTO sale_search_fts(sale_search_fts) VALUES ('integrity-check')");
    const auto reads = query_plan_testing::selectsRun(again, [&] { found("7896006711112"); });
    EXPECT_TRUE(std::any_of(reads.begin(), reads.end(), [](const std::string& sql) {
      return sql.find("FROM sale_search_terms INDEXED BY idx_sale_search_terms_product") != std::string::npos;
    }));
    for (const auto& [query, expected] : std::vector<std::pair<std::string, std::vector<int64_t>>>{
             {"7896006711112", both}, {"7891234567895", {3, 1}}, {"feijao", both}, {"carioca", both}})
      EXPECT_EQ(found(query), expected) << query;
  }

  // The background job applies the upgrade (it reads the whole terms table) only after
  // the longer pause of the till.
  using namespace std::chrono_literals;
  reopen();
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(dbFile().string() + suffix);
  std::filesystem::copy_file(former, dbFile(), std::filesystem::copy_options::overwrite_existing);
  auto& db = store().database();
  {
    sqlite::Transaction tx(db);
    tx.run("INSERT INTO settings(key, value) VALUES ('sale_search.filled', '1')");
    AreaSchema{"sale_search", {sale_search::schema().steps.at(0), sale_search::schema().steps.at(1)}}.apply(tx);
    tx.commit();
  }
  ManualClock clock(at("2026-03-11T12:00:00Z"));
  sale_search::Filler filler(store(), clock, {.idle = 2s, .idleLong = 10s});
  EXPECT_FALSE(filler.tick());
  clock.advance(9s);
  EXPECT_FALSE(filler.tick());
  EXPECT_EQ(sale_search::schema().recordedVersion(db), 2);
  clock.advance(2s);
  EXPECT_FALSE(filler.tick());
  EXPECT_EQ(sale_search::schema().recordedVersion(db), 4);
  EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM sqlite_master WHERE name='idx_sale_items_product'"), 0);
}

TEST_F(SalesHistoryTest, APageHolds100RowsAndA101stTellsOfAnOlderOne) {
  for (int i = 0; i < 101; ++i) sale({.cashId = "cash-old"});
  SorvaneSalesHistoryService service(store());
  SorvaneSalesFilter f;
  const auto first = service.fetch(adminHistory(), f);
  ASSERT_EQ(first.size(), 101u);
  EXPECT_EQ(jsonFieldInteger(first.front(), "number"), 101);
  f.page = 1;
  EXPECT_EQ(numbers(adminHistory(), f), (std::vector<int64_t>{1}));
  store().database().run("DELETE FROM payments WHERE sale_id=(SELECT id FROM sales WHERE number=1)");
  store().database().run("DELETE FROM sale_items WHERE sale_id=(SELECT id FROM sales WHERE number=1)");
  store().database().run("DELETE FROM sales WHERE number=1");
  f.page = 0;
  EXPECT_EQ(service.fetch(adminHistory(), f).size(), 100u);
  f.page = -1;
  EXPECT_EQ(testkit::failure([&] { service.fetch(adminHistory(), f); }), "Página inválida.");
}

// Through the index the candidates are tested a slice at a time in the page's order:
// pages that start and end inside a slice, candidates the text's own tests turn down
// (the index folds "Ã", lower() does not) and the page after the last match come out as
// the full reading gives them.
TEST_F(SalesHistoryTest, ASearchThroughTheIndexPagesLikeTheFullReading) {
  auto& db = store().database();
  {
    sqlite::Transaction tx(db);
    for (int i = 0; i < 420; ++i) {
      const char* name = i % 3 == 0 ? "FEIJÃO PRETO" : i % 3 == 1 ? "feijão carioca" : "ARROZ";
      _number = i + 1;
      insertSale(tx, {.number = _number, .operatorId = admin, .cashId = "cash-old", .items = {{"p1", 1, 1500, name}}});
    }
    tx.commit();
  }
  store().ensure(sale_search::schema());
  sale_search::fill(db, 1000);
  const SorvaneSalesScope scope = adminHistory();
  ASSERT_TRUE(SorvaneSalesHistoryService::indexedSearch(scope, search("feijão")));
  for (int64_t page = 0; page < 3; ++page) {
    SorvaneSalesFilter f = search("feijão");
    f.page = page;
    std::vector<int64_t> scanned;
    const auto st = SorvaneSalesHistoryService::statement(scope, f);
    for (const Json& row : db.query(st.sql, st.params)) scanned.push_back(jsonFieldInteger(row, "number"));
    std::vector<int64_t> found;
    for (const Json& row : SorvaneSalesHistoryService(store(), std::chrono::milliseconds(0)).fetch(scope, f))
      found.push_back(jsonFieldInteger(row, "number"));
    EXPECT_EQ(found, scanned) << "page " << page;
    EXPECT_EQ(found.size(), page == 0 ? 101u : page == 1 ? 40u : 0u);
    if (!found.empty()) EXPECT_EQ(found.front(), 419 - 300 * page);
  }
}

// A search the index cannot narrow (two letters) reads the sales one by one and gives the
// connection way to a waiting sale, going on after the last sale it read; a search through
// the index gives way in its walks to the candidates. Sales recorded meanwhile by the
// waiting thread (numbered above all, some of the client searched for) stay out, and every
// page, filter, period and scope comes out as one read of the list statement gives it, the
// pages' edges wherever the read gave way. A thread asks for the connection every few
// SQLite steps of a long read.
TEST_F(SalesHistoryTest, ASearchThatGivesWayToSalesReadsWhatOneReadGives) {
  auto& db = store().database();
  openCash();
  {
    sqlite::Transaction tx(db);
    for (int i = 1; i <= 330; ++i) {
      const char* name = i % 4 == 0 ? "SABÃO EM PÓ" : i % 4 == 1 ? "sabonete" : "ARROZ";
      // Five sales share their time (the list's order is the number's), 90 minutes after
      // the five before: 11 to 15 March.
      insertSale(tx, {.number = i,
                      .createdAt = isoUtc(at("2026-03-11T12:00:00.000Z") + std::chrono::minutes(i / 5 * 90)),
                      .operatorId = i % 3 == 0 ? cashier : admin,
                      .cashId = i > 250 ? "cash-1" : "cash-old",
                      .status = i % 7 == 0 ? "cancelada" : "concluida",
                      .clientId = i % 5 == 0 ? std::optional<std::string>("c1") : std::nullopt,
                      .items = {{"p1", 1, 1500, name}}});
    }
    tx.commit();
  }
  store().ensure(sale_search::schema());
  sale_search::fill(db);
  _number = 330;
  db.setGiveWayAfter(std::chrono::microseconds(0));
  struct Waiting {
    sqlite3* db;
    std::thread::id reader;
    int steps = 0;
    std::vector<std::thread> sales;
    std::function<void()> ask;
  } waiting{db.raw()};
  int64_t top = 1000;
  waiting.ask = [&] {
    waiting.sales.emplace_back([&, number = ++top] {
      sqlite::Transaction tx(db);
      insertSale(tx, {.number = number, .operatorId = admin, .clientId = "c1", .items = {{"p1", 1, 1500, "SABÃO NOVO"}}});
      tx.commit();
    });
    while (db.waitingForConnection() == 0) std::this_thread::yield();
  };
  sqlite3_progress_handler(
      db.raw(), 100,
      [](void* context) {
        auto* w = static_cast<Waiting*>(context);
        if (std::this_thread::get_id() != w->reader) return 0;
        // Only while a long read runs: a sale recorded before the search begins is one the
        // list holds.
        for (sqlite3_stmt* st = sqlite3_next_stmt(w->db, nullptr); st; st = sqlite3_next_stmt(w->db, st)) {
          const char* text = sqlite3_sql(st);
          const std::string_view sql = text ? text : "";
          if (sqlite3_stmt_busy(st) && (sql.find("AS history_key") != std::string::npos ||
                                        sql.find("rowid>?") != std::string::npos)) {
            if (++w->steps % 7 == 0) w->ask();
            break;
          }
        }
        return 0;
      },
      &waiting);
  struct Case {
    const char* query;
    SorvaneSalesScope scope;
    const char* status;
    int64_t page;
    int firstDay = 0, lastDay = 0;  // a period in March, when given
    bool index = false;  // through the search index at once
  };
  const int64_t gaveWayBefore = db.givenWay();
  for (const Case& c : std::vector<Case>{{"sa", adminHistory(), "todos", 0},
                                         {"sa", adminHistory(), "todos", 1},
                                         {"sa", adminHistory(), "todos", 2},
                                         {"PÓ", adminHistory(), "cancelada", 0},
                                         {"ab", {cashier, false, true}, "todos", 0},
                                         {"", adminHistory(), "concluida", 2},
                                         {"zq", adminHistory(), "todos", 0},
                                         {"sa", adminHistory(), "todos", 0, 12, 13},
                                         {"", {admin, true, true}, "todos", 0, 15, 15},
                                         {"ab", {cashier, false, true}, "concluida", 0, 15, 15},
                                         {"maria", adminHistory(), "todos", 0, 0, 0, true},
                                         {"sabonete", adminHistory(), "concluida", 0, 12, 13, true},
                                         {"souza", {cashier, false, true}, "todos", 0, 0, 0, true}}) {
    SorvaneSalesFilter f = search(c.query);
    f.status = c.status;
    f.page = c.page;
    if (c.firstDay)
      f.period = std::pair{std::chrono::year(2026) / 3 / c.firstDay, std::chrono::year(2026) / 3 / c.lastDay};
    SCOPED_TRACE(std::string(c.query) + " " + c.status + " page " + std::to_string(c.page) + " days " +
                 std::to_string(c.firstDay) + "-" + std::to_string(c.lastDay));
    const auto st = SorvaneSalesHistoryService::statement(c.scope, f);
    const std::vector<Json> oneRead = db.query(st.sql, st.params);
    waiting.reader = std::this_thread::get_id();
    const auto scanFirst = c.index ? std::chrono::milliseconds(0) : SorvaneSalesHistoryService::kScanFirst;
    const std::vector<Json> found = SorvaneSalesHistoryService(store(), scanFirst).fetch(c.scope, f);
    waiting.reader = {};
    for (std::thread& sale : waiting.sales) sale.join();
    waiting.sales.clear();
    EXPECT_EQ(found, oneRead);
    db.run("DELETE FROM payments WHERE sale_id IN (SELECT id FROM sales WHERE number > 1000)");
    db.run("DELETE FROM sale_items WHERE sale_id IN (SELECT id FROM sales WHERE number > 1000)");
    db.run("DELETE FROM sales WHERE number > 1000");
  }
  sqlite3_progress_handler(db.raw(), 0, nullptr, nullptr);
  EXPECT_GT(db.givenWay(), gaveWayBefore + 20);
}

TEST_F(SalesHistoryTest, WhoLooksDecidesCashAndOperator) {
  sale({.number = 1, .cashId = "cash-old"});
  SorvaneSalesFilter all;
  // No open cash: nothing for a cashier, nor on the cash page.
  EXPECT_TRUE(numbers({cashier, false, true}, all).empty());
  EXPECT_TRUE(numbers({admin, false, true}, all).empty());
  openCash();
  sale({.number = 2, .operatorId = cashier, .cashId = "cash-1"});
  sale({.number = 3, .cashId = "cash-1"});
  EXPECT_EQ(numbers({cashier, false, true}, all), (std::vector<int64_t>{2}));
  EXPECT_EQ(numbers({admin, false, true}, all), (std::vector<int64_t>{3}));
  EXPECT_EQ(numbers(adminHistory(), all), (std::vector<int64_t>{3, 2, 1}));
  // An administrator limited to the open cash sees every operator's sales of it.
  EXPECT_EQ(numbers({admin, true, true}, all), (std::vector<int64_t>{3, 2}));
}

TEST_F(SalesHistoryTest, StatusAndPaymentFilters) {
  sale({.number = 1, .cashId = "cash-old"});
  sale({.number = 2, .cashId = "cash-old", .status = "cancelada"});
  sale({.number = 3, .cashId = "cash-old", .fiscalStatus = "autorizada", .queue = Json{{"state", "autorizada"}}});
  sale({.number = 4,
        .cashId = "cash-old",
        .fiscalStatus = "aguardando_preparacao",
        .payments = {{"pix", 700}, {"pix", 800}},
        .queue = Json::object()});
  sale({.number = 5, .cashId = "cash-old", .payments = {{"pix", 700}, {"cartao_debito", 800}}});
  const std::vector<std::tuple<std::string, std::string, std::vector<int64_t>>> cases = {
      {"todos", "todos", {5, 4, 3, 2, 1}}, {"concluida", "todos", {5, 4, 3, 1}}, {"autorizada", "todos", {3}},
      {"recibo", "todos", {5, 1}},         {"pendente", "todos", {4}},           {"cancelada", "todos", {2}},
      {"todos", "dividido", {5}},          {"todos", "pix", {5, 4}},             {"todos", "cartao_debito", {5}},
      {"recibo", "dinheiro", {1}}};
  for (const auto& [status, payment, expected] : cases) {
    SorvaneSalesFilter f;
    f.status = status;
    f.payment = payment;
    EXPECT_EQ(numbers(adminHistory(), f), expected) << status << " " << payment;
  }
  SorvaneSalesFilter bad;
  bad.status = "x' OR 1=1 --";
  EXPECT_NE(testkit::failure([&] { numbers(adminHistory(), bad); }), "(ok)");
  bad.status = "todos";
  bad.payment = "cheque";
  EXPECT_EQ(testkit::failure([&] { numbers(adminHistory(), bad); }), "Forma de pagamento desconhecida: cheque");
}

TEST(SalesHistoryRules, IssuePredicates) {
  const TimePoint now = at("2026-03-11T15:00:00.000Z");  // 12:00 in Brasília
  auto row = [](Json extra) {
    Json r{{"id", "s"}, {"status", "concluida"}, {"fiscal_status", "recibo_nao_fiscal"},
           {"created_at", "2026-03-11T03:00:00.000Z"}, {"queue_state", nullptr}, {"queue_attempts", nullptr},
           {"queue_hidden", nullptr}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
  };
  struct Case {
    const char* what;
    Json row;
    bool convertible, eligible;
  };
  const std::vector<Case> cases = {
      {"receipt of today", row({}), true, true},
      {"receipt dispensed today", row({{"queue_state", "dispensada_recibo"}, {"queue_attempts", 0}}), true, true},
      {"receipt of yesterday in Brasília", row({{"created_at", "2026-03-11T02:59:59.000Z"}}), false, false},
      {"unreadable time", row({{"created_at", "ontem"}}), false, false},
      {"hidden receipt", row({{"queue_state", "dispensada_recibo"}, {"queue_hidden", 1}}), false, false},
      {"cancelled", row({{"status", "cancelada"}}), false, false},
      {"never transmitted",
       row({{"fiscal_status", "aguardando_preparacao"}, {"queue_state", "aguardando_preparacao"}, {"queue_attempts", 0}}),
       false, true},
      {"contingency", row({{"fiscal_status", "x"}, {"queue_state", "contingencia_pendente"}}), false, true},
      {"unclear, tried", row({{"fiscal_status", "x"}, {"queue_state", "pendente_consulta"}, {"queue_attempts", 1}}),
       false, true},
      {"unclear, untried", row({{"fiscal_status", "x"}, {"queue_state", "pendente_consulta"}, {"queue_attempts", 0}}),
       false, false},
      {"tried, waiting", row({{"fiscal_status", "x"}, {"queue_state", "aguardando_conexao"}, {"queue_attempts", 1}}),
       false, false},
      {"in transmission", row({{"fiscal_status", "x"}, {"queue_state", "transmitindo"}, {"queue_attempts", 1}}), false,
       false},
      {"authorised", row({{"fiscal_status", "autorizada"}, {"queue_state", "autorizada"}}), false, false},
      {"hidden request",
       row({{"fiscal_status", "x"}, {"queue_state", "aguardando_preparacao"}, {"queue_hidden", 1}}), false, false},
      {"cancellation pending", row({{"fiscal_status", "x"}, {"queue_state", "cancelamento_pendente_consulta"}}), false,
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sorvaneConvertible(c.row, now, true, false), c.convertible) << c.what;
    EXPECT_EQ(sorvaneEligible(c.row, now, true, false), c.eligible) << c.what;
    // Without fiscal.emit, or while busy, nothing is.
    EXPECT_FALSE(sorvaneEligible(c.row, now, false, false)) << c.what;
    EXPECT_FALSE(sorvaneEligible(c.row, now, true, true)) << c.what;
    EXPECT_FALSE(sorvaneConvertible(c.row, now, true, true)) << c.what;
  }
}

// The computer's zone plays no part: the days are Brasília's.
TEST_F(SalesHistoryTest, TheDaysAreBrasiliasUnderAnyLocalZone) {
  sale({.number = 1, .createdAt = "2026-02-01T02:30:00.000Z", .cashId = "cash-old"});
  sale({.number = 2, .createdAt = "2026-02-01T04:30:00.000Z", .cashId = "cash-old"});
  const Json receipt{{"status", "concluida"}, {"fiscal_status", "recibo_nao_fiscal"},
                     {"created_at", "2026-02-01T02:30:00.000Z"}};
  for (const char* zone : {"UTC", "America/Sao_Paulo", "Asia/Tokyo"}) {
    SCOPED_TRACE(zone);
    testkit::EnvGuard tz("TZ", zone);
    ::tzset();
    SorvaneSalesFilter f;
    f.period.emplace(year(2026) / 1 / 31, year(2026) / 1 / 31);
    EXPECT_EQ(numbers(adminHistory(), f), (std::vector<int64_t>{1}));
    EXPECT_TRUE(sorvaneConvertible(receipt, at("2026-02-01T02:59:00.000Z"), true, false));
    EXPECT_FALSE(sorvaneConvertible(receipt, at("2026-02-01T03:00:00.000Z"), true, false));
  }
  ::tzset();
}

TEST(SalesHistoryRules, StatusColour) {
  EXPECT_EQ(PdvSaleHistoryStatus::color(Json{{"status", "cancelada"}, {"queue_state", "autorizada"}}), 0xFFEF5350u);
  EXPECT_EQ(PdvSaleHistoryStatus::color(Json{{"status", "concluida"}, {"queue_state", "autorizada"}}), 0xFF66BB6Au);
  EXPECT_EQ(PdvSaleHistoryStatus::color(Json{{"status", "concluida"}, {"queue_state", "contingencia_pendente"}}),
            std::nullopt);
  EXPECT_EQ(PdvSaleHistoryStatus::color(Json{{"status", "concluida"}, {"queue_state", nullptr}}), std::nullopt);
}

}  // namespace
}  // namespace velmora
