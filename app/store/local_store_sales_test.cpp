/*
 * Checks the sale and cash side of the store in three ways. First, EXPLAIN QUERY PLAN output shows
 * that the sale and cash queries are answered from indexes. Second, the pdvctl sell, cash and
 * sellers commands give their answers, and every refusal leaves contents() exactly as it was.
 * Third, a crash loop kills pdvctl's sale-loop at random points and then checks that the reopened
 * database holds only whole sales, sessions, movements and corrections. The killed case is
 * parameterized by the index of its first run, so the runs of one long loop are spread over cases
 * that can run in parallel.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>

#include "app/store/local_store.h"
#include "app/store/pdvctl_testing.h"
#include "app/store/store_testing.h"
#include "app/store/cash_store.h"
#include "testkit/app_error_testing.h"

extern char** environ;

using namespace velmora;
using namespace velmora::store_testing;

namespace {

// Fixture for the query-plan test, which reads plans through the fixture's rows helper.
class Sales : public ShelfStoreTest {};

}  // namespace

TEST_F(Sales, TheSaleAndCashQueriesUseIndexes) {
  // Joins the detail column of every plan row, one per line, so one substring search finds an
  // index name in whichever row of the plan holds it.
  auto plan = [&](const std::string& sql) {
    std::string text;
    for (auto& row : rows("EXPLAIN QUERY PLAN " + sql)) text += row["detail"].get<std::string>() + "\n";
    return text;
  };
  // The next number is read from an index alone, without touching the table rows.
  EXPECT_NE(plan("SELECT COALESCE(MAX(number),0)+1 FROM sales").find("COVERING INDEX"), std::string::npos);
  EXPECT_NE(plan("SELECT name, stock FROM products WHERE id='x' AND active=1").find("USING INDEX"), std::string::npos);
  // The cash_id equality is served by the first column of the composite index, and number, its
  // second column, is already in order under it.
  EXPECT_NE(plan("SELECT * FROM sales WHERE cash_id='x' ORDER BY number DESC LIMIT 500")
                .find("USING INDEX idx_sales_cash_number (cash_id=?)"),
            std::string::npos);
  EXPECT_NE(plan("SELECT * FROM sale_items WHERE sale_id='x'").find("idx_sale_items_sale"), std::string::npos);
  EXPECT_NE(plan("SELECT * FROM payments WHERE sale_id='x'").find("idx_payments_sale"), std::string::npos);
  // The open session, read inside every sale's transaction: only the open sessions'
  // index, already in order, however many closed sessions there are.
  for (const char* sql : {"SELECT id, opened_at FROM cash_sessions WHERE closed_at IS NULL ORDER BY opened_at DESC LIMIT 1",
                          "SELECT 1 FROM cash_sessions WHERE closed_at IS NULL LIMIT 1"}) {
    // The partial index holds only sessions with closed_at NULL, and both queries carry that same
    // condition, so SQLite can pick the index.
    const std::string text = plan(sql);
    EXPECT_NE(text.find("idx_cash_sessions_open"), std::string::npos) << sql << "\n" << text;
    // No TEMP B-TREE in the plan means the ORDER BY opened_at DESC is read from the index in
    // reverse, with no separate sort step.
    EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << text;
  }
}

// ---- pdvctl ---------------------------------------------------------------------

namespace {

// Fixture for the cases that drive the pdvctl command line against the test's store.
class SalesCtl : public PdvctlStoreTest {};

}  // namespace

// A product priced 10000 cents is paid with pix 60,00 and cash 50,00, which is 11000 tendered. The
// cash payment is recorded as only 4000, so the payments sum to the 10000 total. The audit row
// keeps the 5000 cash handed over and the 1000 change.
TEST_F(SalesCtl, SellsWithASplitAndRefusesAnExcessOfPixAndCard) {
  product("cem", "Produto de cem", 10000, 5);
  CashStore(store()).openCash(admin, 0);
  Json sold = run({"sell", "actor=" + admin, "items=cem:1", "split=pix:60,00;dinheiro:50,00"});
  EXPECT_EQ(sold, (Json{{"ok", true}, {"number", 1}}));
  EXPECT_EQ(Json(rows("SELECT method, amount_cents FROM payments ORDER BY rowid")),
            (Json{{{"method", "pix"}, {"amount_cents", 6000}}, {{"method", "dinheiro"}, {"amount_cents", 4000}}}));
  Json details =
      Json::parse(value("SELECT details FROM audit_log WHERE action='sale.payment_split'").get<std::string>());
  EXPECT_EQ(details["tendered_cash_cents"], 5000);
  EXPECT_EQ(details["change_cents"], 1000);

  // Snapshot of the store, so the refusal can be shown to write nothing.
  const std::string before = contents();
  // Pix 70,00 plus debit card 50,00 make 12000 of non-cash payment on a 10000 sale, and non-cash
  // payment gives no change, so the sale is refused.
  Json refused = run({"sell", "actor=" + admin, "items=cem:1", "split=pix:70,00;cartao_debito:50,00"}, 1);
  EXPECT_EQ(refused["error"], "PIX e cartão excedem a venda; ajuste os valores.");
  EXPECT_EQ(contents(), before);
}

TEST_F(SalesCtl, CashCommandsOpenMoveCloseAndCorrect) {
  const std::string before = contents();
  // A negative opening amount is refused before anything is written, as the unchanged contents()
  // on the next line shows.
  EXPECT_EQ(run({"cash", "action=open", "actor=" + admin, "amount=-100,00"}, 1)["error"],
            "Valor de abertura inválido.");
  EXPECT_EQ(contents(), before);
  Json opened = run({"cash", "action=open", "actor=" + admin, "amount=50,00"});
  EXPECT_EQ(opened["cash"]["start_cents"], 5000);
  // A second open is refused while one session is open, whatever its amount.
  EXPECT_EQ(run({"cash", "action=open", "actor=" + admin, "amount=1"}, 1)["error"], "Já existe caixa aberto.");
  Json moved = run({"cash", "action=withdraw", "actor=" + admin, "amount=50,00", "reason=Depósito banco"});
  EXPECT_EQ(moved["movement"]["amount_cents"], 5000);
  EXPECT_EQ(run({"cash", "action=supply", "actor=" + admin, "amount=0,01", "reason=abc"}, 1)["error"],
            "Movimentacao de caixa invalida.");
  // The session id is kept because once the session is closed the plain cash query no longer
  // returns it.
  const std::string cashId = opened["cash"]["id"];
  run({"cash", "action=close", "actor=" + admin, R"(counts={"dinheiro":100})"});
  // After the close there is no open session, so the cash field is null.
  EXPECT_EQ(run({"cash"})["cash"], nullptr);
  // A correction names the closed session explicitly. Opening with 50,00 and withdrawing 50,00
  // leaves the session's own cash at zero, and the stored difference read back is zero.
  run({"cash", "action=correct", "actor=" + admin, "cash=" + cashId, R"(counts={"dinheiro":0})", "reason=Conferência"});
  EXPECT_EQ(value("SELECT close_difference_json FROM cash_sessions"), R"({"dinheiro":0})");
}

// Amounts tens of thousands of digits long get the answer of their short form.
TEST_F(SalesCtl, LongAmountsGetTheAnswerOfTheirShortForm) {
  product("cem", "Produto de cem", 10000, 5);
  run({"cash", "action=open", "actor=" + admin, "amount=50,00"});
  // Thirty thousand digits of ones and of zeros test how parsing copes with very long amounts.
  const std::string ones(30000, '1'), zeros(30000, '0');
  // As 0,111: R$ 0,11.
  Json moved = run({"cash", "action=supply", "actor=" + admin, "amount=0," + ones, "reason=Troco extra"});
  EXPECT_EQ(moved["movement"]["amount_cents"], 11);
  const std::string before = contents();
  // A 1 followed by 30000 zeros is refused as an invalid amount in a supply, and the next line
  // shows the same digits are refused for exceeding the limit in a sale split: each command path
  // gives its own message.
  EXPECT_EQ(run({"cash", "action=supply", "actor=" + admin, "amount=1" + zeros, "reason=Troco extra"}, 1)["error"],
            "Valor monetário inválido.");
  EXPECT_EQ(run({"sell", "actor=" + admin, "items=cem:1", "split=dinheiro:1" + zeros + ";pix:10,00"}, 1)["error"],
            "Valor ultrapassa o limite do PDV.");
  // The long fraction that a supply accepts as 11 cents is refused inside a split.
  EXPECT_EQ(run({"sell", "actor=" + admin, "items=cem:1", "split=pix:0," + ones + ";dinheiro:100"}, 1)["error"],
            "Informe valor monetário válido.");
  EXPECT_EQ(contents(), before);
  // Leading zeros do not count.
  EXPECT_EQ(run({"sell", "actor=" + admin, "items=cem:1", "split=pix:" + zeros + "60,00;dinheiro:" + zeros + "40"}),
            (Json{{"ok", true}, {"number", 1}}));
  EXPECT_EQ(Json(rows("SELECT method, amount_cents FROM payments ORDER BY rowid")),
            (Json{{{"method", "pix"}, {"amount_cents", 6000}}, {{"method", "dinheiro"}, {"amount_cents", 4000}}}));
}

TEST_F(SalesCtl, SellersSwitchAndCommissionReport) {
  // Requiring a seller is refused while no active seller exists.
  EXPECT_EQ(run({"sellers", "action=require", "actor=" + admin, "required=true"}, 1)["error"],
            "Cadastre um vendedor ativo antes de exigir vendedor.");
  // The seller's commission is given in basis points: 250 bps is 2.5%.
  Json saved = run({"sellers", "action=save", "actor=" + admin, "name=Vera", "bps=250"});
  const std::string seller = saved["sellers"][0]["id"];
  EXPECT_EQ(run({"sellers", "action=require", "actor=" + admin, "required=true"})["required"], true);
  product("p", "Produto", 1999, 5);
  CashStore(store()).openCash(admin, 0);
  // With sellers required, a sale without one is refused.
  EXPECT_EQ(run({"sell", "actor=" + admin, "items=p:1"}, 1)["error"],
            "Selecione um vendedor antes de finalizar a venda.");
  run({"sell", "actor=" + admin, "items=p:1", "seller=" + seller, "method=pix", "fiscal=1"});
  Json report = run({"sellers", "action=report", "actor=" + admin})["report"];
  ASSERT_EQ(report.size(), 1u);
  // 1999 cents at 250 bps is 49.975 cents, and the report gives 50, so the commission is rounded
  // to the nearest cent, not truncated.
  EXPECT_EQ(report[0]["commission_cents"], 50);
  EXPECT_EQ(report[0]["seller_name"], "Vera");
  // A sale made with fiscal=1 shows up in the cash's sales list waiting in the fiscal queue.
  EXPECT_EQ(run({"cash", "action=sales"})["sales"][0]["queue_state"], "aguardando_preparacao");
}

// ---- crash safety ---------------------------------------------------------------


// The 40 runs are split over cases of kSaleLoopRunsPerCase runs, which run in parallel;
// each case starts on a new store and draws the kill points of its runs from the same
// sequence as a single loop would.
constexpr int kSaleLoopRuns = 40, kSaleLoopRunsPerCase = 10;

// Parameterized by the index of the case's first run: 0, 10, 20 or 30.
class SalesCtlKilled : public SalesCtl, public ::testing::WithParamInterface<int> {};

TEST_P(SalesCtlKilled, AtAnyPointTheStoreKeepsWholeSalesSessionsAndCorrections) {
  // The fractional stock of p2 is why the stock check further down compares with a tolerance.
  const std::map<std::string, double> initialStock = {{"p1", 100000}, {"p2", 250000.5}, {"p3", 7000}};
  product("p1", "Um", 250, initialStock.at("p1"));
  product("p2", "Dois", 199, initialStock.at("p2"));
  product("p3", "Três", 1000, initialStock.at("p3"));
  // These sets collect what every child printed over all runs of the case, and after each run they
  // are checked against the whole database, which lives on across the runs.
  std::set<int64_t> printedSales;
  std::set<std::string> printedMovements, printedClosings;
  // Only the last printed counts per cash are kept, since a later correction replaces an earlier
  // one.
  std::map<std::string, Json> printedCorrections;  // cash id -> last corrected counts
  // A fixed seed gives every case the same sequence, so run N draws the same kill point whichever
  // case runs it.
  std::mt19937 random(20250301);
  int killed = 0;

  // Runs start at 0 even in later cases, so that the random draws of the earlier runs are consumed
  // before the case's own runs begin.
  for (int run = 0; run < GetParam() + kSaleLoopRunsPerCase; ++run) {
    SCOPED_TRACE(run);
    // Every run draws its kill point, so each run keeps the point it has in one loop over
    // all runs; the runs of earlier cases are then skipped.
    const bool selfKill = run % 2 == 0;
    // Even runs ask the child to crash at its statement number 1 to 500. Odd runs draw nothing
    // here.
    const int crashAt = selfKill ? std::uniform_int_distribution<int>(1, 500)(random) : 0;
    // Drawn on every run, even when unused, so the random sequence stays aligned across runs.
    const int killAfter = std::uniform_int_distribution<int>(0, 12)(random);
    // Runs that belong to earlier cases stop here, after their draws.
    if (run < GetParam()) continue;
    // A new store handle reads whatever the previous child left behind.
    reopen();
    std::vector<std::string> args = {std::string("--empresa=") + kWindowCnpj,
                                     "sale-loop",
                                     "actor=" + admin,
                                     "admin=" + admin,
                                     "products=p1,p2,p3",
                                     "rounds=10"};
    // Half the runs die at a statement they count (inside a transaction, at its COMMIT
    // or between operations); the others are killed from here as soon as they have
    // printed a few lines, wherever they are then.
    if (selfKill) args.push_back("crash_at=" + std::to_string(crashAt));
    // Starts pdvctl's sale-loop as a child process whose output lines are read as they come.
    store_testing::PdvctlChild child(args);
    int lines = 0;
    // A draw of 0 kills the child before any of its lines is read.
    if (!selfKill && killAfter == 0) child.kill();
    while (auto line = child.line()) {
      // Parsed without throwing. A line cut short by the kill parses to something that is not an
      // object, and the assertion below catches it.
      Json said = Json::parse(*line, nullptr, false);
      ASSERT_TRUE(said.is_object()) << *line;
      const std::string op = said.value("op", "");
      if (op == "sale") printedSales.insert(said["number"].get<int64_t>());
      if (op == "supply" || op == "withdrawal") printedMovements.insert(said["movement"].get<std::string>());
      if (op == "close") printedClosings.insert(said["cash"].get<std::string>());
      if (op == "correct") printedCorrections[said["cash"].get<std::string>()] = said["counts"];
      // Counting lines only matters for runs killed from here, which stop the child after
      // killAfter printed lines.
      if (!selfKill && ++lines == killAfter) child.kill();
    }
    // Counts every run that ended by SIGKILL, whether killed from here or dead by its own
    // crash_at.
    if (child.wait() == SIGKILL) ++killed;

    // The store opens again and holds only whole operations.
    auto& db = store().database();
    ASSERT_EQ(Json(db.query("PRAGMA integrity_check")), (Json{{{"integrity_check", "ok"}}}));
    EXPECT_TRUE(db.query("PRAGMA foreign_key_check").empty());
    // A printed sale was committed before it was printed, so it must still be there after the
    // kill.
    for (int64_t number : printedSales) {
      auto sale = db.queryOne("SELECT id FROM sales WHERE number=?", {number});
      ASSERT_TRUE(sale) << "sale " << number;
    }
    // Counts sales that are not whole. That means a sale with no items, with no payments, with a
    // total that differs from its payments, with a number of stock moves that differs from its
    // items, or with a waiting fiscal status that does not match a fiscal_queue row.
    EXPECT_EQ(
        value(
            "SELECT count(*) FROM sales s WHERE NOT EXISTS (SELECT 1 FROM sale_items i WHERE i.sale_id=s.id) "
            "OR NOT EXISTS (SELECT 1 FROM payments p WHERE p.sale_id=s.id) "
            "OR total_cents <> (SELECT SUM(amount_cents) FROM payments p WHERE p.sale_id=s.id) "
            "OR (SELECT count(*) FROM sale_items i WHERE i.sale_id=s.id) <> "
            "   (SELECT count(*) FROM stock_moves m WHERE m.sale_id=s.id) "
            "OR (fiscal_status='aguardando_preparacao') <> EXISTS (SELECT 1 FROM fiscal_queue q WHERE q.sale_id=s.id)"),
        0);
    // Each payment-split audit row must point to a sale that exists, so the audit row and its sale
    // are written together or not at all.
    EXPECT_EQ(value("SELECT count(*) FROM audit_log a WHERE action='sale.payment_split' AND NOT EXISTS "
                    "(SELECT 1 FROM sales s WHERE s.id=json_extract(a.details, '$.sale_id'))"),
              0);
    // Stock minus the sum of all moves gives back the initial stock. So each stock change is
    // written with a signed move in the same transaction: a sale's move is negative.
    for (auto& row : db.query("SELECT p.id, p.stock - COALESCE((SELECT SUM(quantity) FROM stock_moves m "
                              "WHERE m.product_id=p.id), 0) AS initial FROM products p"))
      EXPECT_NEAR(row["initial"].get<double>(), initialStock.at(row["id"].get<std::string>()), 1e-6) << row["id"];
    // Numbers are unique and without gaps: a killed sale never used one.
    EXPECT_EQ(value("SELECT count(DISTINCT number) = count(*) AND COALESCE(MAX(number),0) = count(*) FROM sales"), 1);
    // Sessions: at most one open; each closed one has its counts and its audit row.
    EXPECT_LE(value("SELECT count(*) FROM cash_sessions WHERE closed_at IS NULL").get<int64_t>(), 1);
    // A closed session must have its closing amount and valid JSON for both its details and its
    // difference.
    EXPECT_EQ(value("SELECT count(*) FROM cash_sessions WHERE closed_at IS NOT NULL AND (closing_cents IS NULL "
                    "OR json_valid(close_details_json)=0 OR json_valid(close_difference_json)=0)"),
              0);
    // Each close writes exactly one close_cash audit row, so the two counts match.
    EXPECT_EQ(value("SELECT count(*) FROM cash_sessions WHERE closed_at IS NOT NULL"),
              value("SELECT count(*) FROM audit_log WHERE action='close_cash'"));
    for (const auto& cash : printedClosings)
      EXPECT_TRUE(db.queryOne("SELECT 1 FROM cash_sessions WHERE id=? AND closed_at IS NOT NULL", {cash})) << cash;
    // Movements and corrections: each with its audit row, the session's counts the last correction's.
    EXPECT_EQ(value("SELECT count(*) FROM cash_movements"),
              value("SELECT count(*) FROM audit_log WHERE action IN ('cash_suprimento', 'cash_sangria')"));
    // Each movement a child printed was committed and must exist.
    for (const auto& id : printedMovements)
      EXPECT_TRUE(db.queryOne("SELECT 1 FROM cash_movements WHERE id=?", {id})) << id;
    // Each correction row needs an audit row for the same cash whose new counts equal the row's
    // counts, compared as normalized JSON.
    EXPECT_EQ(value("SELECT count(*) FROM pdv_cash_corrections c WHERE NOT EXISTS (SELECT 1 FROM audit_log a "
                    "WHERE a.action='cash.closing_corrected' AND json_extract(a.details, '$.cash_id')=c.cash_id "
                    "AND json(json_extract(a.details, '$.new'))=json(c.new_counts_json))"),
              0);
    EXPECT_EQ(value("SELECT count(*) FROM pdv_cash_corrections"),
              value("SELECT count(*) FROM audit_log WHERE action='cash.closing_corrected'"));
    // For each cash, the last counts a child printed are the session's current details.
    for (const auto& [cash, counts] : printedCorrections)
      EXPECT_EQ(
          Json::parse(value("SELECT close_details_json FROM cash_sessions WHERE id=?", {cash}).get<std::string>()),
          counts);
    // In the database itself, a corrected session's details equal its latest correction, taken by
    // rowid.
    EXPECT_EQ(
        value("SELECT count(*) FROM cash_sessions s WHERE EXISTS (SELECT 1 FROM pdv_cash_corrections c "
              "WHERE c.cash_id=s.id) AND close_details_json <> (SELECT new_counts_json FROM pdv_cash_corrections c "
              "WHERE c.cash_id=s.id ORDER BY rowid DESC LIMIT 1)"),
        0);
    // A fatal assertion in one run stops the case, since later runs would build on a broken store.
    if (HasFatalFailure()) return;
  }
  // Most runs are killed, and the others' work is there to check.
  EXPECT_GT(killed, kSaleLoopRunsPerCase / 2);
  EXPECT_GT(printedSales.size(), static_cast<size_t>(kSaleLoopRunsPerCase / 2));
  EXPECT_FALSE(printedCorrections.empty());
  std::printf("[ sale loop ] runs %d to %d: %d killed, %zu sales, %zu corrections printed\n", GetParam(),
              GetParam() + kSaleLoopRunsPerCase - 1, killed, printedSales.size(), printedCorrections.size());
}

// Range(0, 40, 10) makes four cases, starting at runs 0, 10, 20 and 30.
INSTANTIATE_TEST_SUITE_P(Runs, SalesCtlKilled, ::testing::Range(0, kSaleLoopRuns, kSaleLoopRunsPerCase));
