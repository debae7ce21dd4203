/*
 * Exercises CashStore against a real store built by the SalesStoreTest and StoreTest fixtures:
 * opening, movements, closing, an administrator's correction of a closed session, and the read
 * queries. Most refusals are checked three ways: the message from failure(), the error kind it
 * reports, and contents() taken before and after to show the database is unchanged. Sales go
 * through PdvSaleService so they land in the open session. Their status is then rewritten directly
 * in SQL to reach the cancelled cases.
 */
#include <gtest/gtest.h>

#include "app/common/app_error.h"
#include "app/sale/pdv_sale_service.h"
#include "app/store/local_store.h"
#include "app/store/store_testing.h"
#include "app/store/cash_store.h"
#include "app/store/operator_store.h"
#include "testkit/app_error_testing.h"

using namespace velmora;
using namespace velmora::store_testing;
using velmora::testkit::failure;

namespace {

// Adds helpers that make sales and movements in the open session and read back the newest cash
// session row.
class Cash : public SalesStoreTest {
 protected:
  void SetUp() override {
    SalesStoreTest::SetUp();
    // Product p is what every sale helper sells; the listing test shows that one unit of it totals
    // 1000 cents.
    product("p", "Produto", 1000, 1000);
  }
  // A sale of `cents` paid with `method` in the open session.
  std::string sale(int64_t cents, const std::string& method, const std::string& status = "concluida") {
    // The quantity is cents / 1000.0 so that, at 1000 cents a unit, the sale totals `cents`:
    // sale(2500, ...) sells 2.5 units. The returned sale number is then used to overwrite the
    // status, which lets a test produce a 'cancelada' sale directly.
    const int64_t number =
        PdvSaleService(store()).finalize(std::nullopt, 0, {{"p", cents / 1000.0}}, false, admin, method, std::nullopt);
    store().database().run("UPDATE sales SET status=? WHERE number=?", {status, number});
    return value("SELECT id FROM sales WHERE number=?", {number});
  }
  void move(int64_t cents, const std::string& kind, const std::string& op = "") {
    // An empty callback and a fixed reason long enough to pass the movement checks; the operator
    // defaults to the administrator.
    CashStore(store()).registerCashMovement(cents, kind, {}, op.empty() ? admin : op, "Motivo ok");
  }
  // Takes the newest row by rowid, open or closed, so it still reads the session right after
  // closeCash.
  Json session() { return store().database().queryOne("SELECT * FROM cash_sessions ORDER BY rowid DESC").value(); }
  // Parses the closing's per-method differences, not the counts that were entered.
  Json closedCounts() { return Json::parse(session()["close_difference_json"].get<std::string>()); }
};

}  // namespace

TEST_F(Cash, OpeningFloatMustBeFrom0To999999999CentsAndOnlyOneSessionOpens) {
  EXPECT_EQ(CashStore(store()).currentCash(), std::nullopt);
  // -1 and -10000 fall below the range, and 1,000,000,000 is one past its top.
  for (int64_t cents : {int64_t{-1}, int64_t{-10000}, int64_t{1000000000}}) {
    const std::string before = contents();
    // Seeded with State so that the Input check below proves failure() overwrote it.
    AppError::Kind kind = AppError::Kind::State;
    EXPECT_EQ(failure([&] { CashStore(store()).openCash(admin, cents); }, &kind), "Valor de abertura inválido.")
        << cents;
    EXPECT_EQ(kind, AppError::Kind::Input);
    EXPECT_EQ(contents(), before);
  }
  // The top of the range itself is accepted.
  CashStore(store()).openCash(admin, 999999999);
  auto current = CashStore(store()).currentCash().value();
  EXPECT_EQ(current["start_cents"], 999999999);
  EXPECT_EQ(current["operator_id"], admin);
  EXPECT_EQ(current["closed_at"], nullptr);
  const std::string before = contents();
  // A second opening is refused whoever asks, and nothing is written.
  EXPECT_EQ(failure([&] { CashStore(store()).openCash(cashier, 0); }), "Já existe caixa aberto.");
  EXPECT_EQ(contents(), before);
  // Closing with an empty count object is enough to let a new session open.
  CashStore(store()).closeCash(admin, 0, Json::object());
  EXPECT_EQ(CashStore(store()).currentCash(), std::nullopt);
  CashStore(store()).openCash(cashier, 0);  // a cashier may open
  EXPECT_EQ(CashStore(store()).currentCash().value()["operator_id"], cashier);
}

class CashBeforeOpening : public StoreTest {};

// StoreTest has no open database yet, so a refused float must fail before the store creates the
// database file.
TEST_F(CashBeforeOpening, ARefusedOpeningFloatNeverTouchesTheDatabase) {
  EXPECT_EQ(failure([&] { CashStore(store()).openCash("x", -1); }), "Valor de abertura inválido.");
  EXPECT_FALSE(std::filesystem::exists(dbFile()));
}

TEST_F(Cash, MovementInputIsCheckedBeforeTheDatabase) {
  // A float of 100,000,000 cents leaves room for the 100-cent withdrawal among the accepted cases.
  CashStore(store()).openCash(admin, 100000000);
  const std::string invalid = "Movimentacao de caixa invalida.";
  struct Case {
    int64_t cents;
    std::string kind, reason, result;
  };
  // Limits traced by the cases: the amount runs from 1 to 100,000,000 cents, and the kind is
  // suprimento or sangria. The trimmed reason needs at least five characters, and the reason as
  // passed may have at most 200, so 201 raw characters fail even when 199 remain after trimming.
  // The last case is five characters but more bytes in UTF-8.
  const std::vector<Case> cases = {
      {100, "troco", "Motivo ok", invalid},
      {0, "suprimento", "Motivo ok", invalid},
      {100000001, "suprimento", "Motivo ok", invalid},
      {100, "suprimento", "  abcd  ", invalid},  // four characters once trimmed
      {100, "suprimento", std::string(201, 'x'), invalid},
      {100, "suprimento", " " + std::string(199, 'x') + " ", invalid},  // length counts as passed
      {100000000, "suprimento", "abcde", "(ok)"},
      {100, "sangria", std::string(200, 'x'), "(ok)"},
      {100, "suprimento", "ação!", "(ok)"},  // characters, not bytes
  };
  for (const auto& c : cases) {
    const std::string before = contents();
    AppError::Kind kind = AppError::Kind::State;
    EXPECT_EQ(failure([&] { CashStore(store()).registerCashMovement(c.cents, c.kind, {}, admin, c.reason); }, &kind),
              c.result)
        << c.cents << " " << c.kind << " " << c.reason;
    // Accepted cases do write a movement, so the kind and unchanged-database checks apply to
    // refusals only.
    if (c.result != "(ok)") {
      EXPECT_EQ(kind, AppError::Kind::Input);
      EXPECT_EQ(contents(), before);
    }
  }
}

TEST_F(Cash, AWithdrawalMayTakeExactlyTheCashAvailable) {
  // With no open session, a movement is refused.
  EXPECT_EQ(failure([&] { move(100, "suprimento"); }), "Abra o caixa para movimentar.");
  CashStore(store()).openCash(admin, 1000);
  // Cash sales add to the drawer; the pix sale and the cancelled cash sale do not.
  sale(2000, "dinheiro");
  sale(3000, "pix");
  sale(5000, "dinheiro", "cancelada");  // cancelled: its cash does not count
  move(500, "suprimento");
  move(700, "sangria");
  // Available: 1000 + 2000 + 500 - 700 = 2800.
  const std::string before = contents();
  // One cent over the available 2800 is refused and leaves the database as it was.
  EXPECT_EQ(failure([&] { move(2801, "sangria"); }), "Sangria maior que dinheiro disponivel no caixa.");
  EXPECT_EQ(contents(), before);
  // Taking exactly 2800 is allowed and leaves zero, after which even one cent is too much.
  move(2800, "sangria");
  EXPECT_EQ(failure([&] { move(1, "sangria"); }), "Sangria maior que dinheiro disponivel no caixa.");

  // Permissions: a cashier holds neither by default.
  EXPECT_EQ(failure([&] { move(1, "sangria", cashier); }), "Acesso negado: Registrar sangria.");
  // The refusal names the permission of the movement's kind. The sangria case shows that access is
  // checked before the available cash: one cent exceeds the empty drawer, yet the message is about
  // access.
  EXPECT_EQ(failure([&] { move(1, "suprimento", cashier); }), "Acesso negado: Registrar suprimento.");
}

TEST_F(Cash, AMovementIsStoredWithItsAuditRowAndReportedAfterTheCommit) {
  CashStore(store()).openCash(admin, 0);
  // Opening with zero leaves a single session, whose id the movement must carry.
  const std::string cashId = session()["id"];
  Json reported;
  bool committedWhenReported = false;
  // The callback opens its own read-only connection. Finding the movement there shows the callback
  // ran after the transaction committed.
  CashStore(store()).registerCashMovement(
      1500, "suprimento",
      [&](const Json& movement) {
        reported = movement;
        // Another connection sees it only once it is committed.
        auto reader = sqlite::Database::open(dbFile(), sqlite::Database::Mode::ReadOnly);
        committedWhenReported =
            reader->queryOne("SELECT 1 FROM cash_movements WHERE id=?", {movement["id"]}).has_value();
      },
      admin, "  Troco inicial  ");
  EXPECT_TRUE(committedWhenReported);
  auto stored = rows("SELECT * FROM cash_movements").at(0);
  // The callback receives the full stored row.
  EXPECT_EQ(reported, stored);
  // The reason is stored trimmed.
  EXPECT_EQ(stored["reason"], "Troco inicial");
  EXPECT_EQ(stored["kind"], "suprimento");
  EXPECT_EQ(stored["cash_id"], cashId);
  auto audit = rows("SELECT operator_id, action, details, occurred_at FROM audit_log").at(0);
  EXPECT_EQ(audit["action"], "cash_suprimento");
  EXPECT_EQ(Json::parse(audit["details"].get<std::string>()),
            (Json{{"movement_id", stored["id"]}, {"cash_id", cashId}, {"amount_cents", 1500}}));
  // The audit row and the movement share one timestamp.
  EXPECT_EQ(audit["occurred_at"], stored["created_at"]);

  // A failing callback fails the operation; the movement stays.
  EXPECT_THROW(CashStore(store()).registerCashMovement(
                   200, "sangria", [](const Json&) { throw std::runtime_error("impressora"); }, admin, "Depósito"),
               std::runtime_error);
  // The callback's exception reaches the caller, yet both movements and the second audit row
  // remain, because the callback runs after the commit.
  EXPECT_EQ(value("SELECT count(*) FROM cash_movements"), 2);
  EXPECT_EQ(value("SELECT action FROM audit_log ORDER BY rowid DESC"), "cash_sangria");
}

TEST_F(Cash, ClosingStoresCountsAsPassedAndDifferencesByMethod) {
  // Configures five payment methods; the closing's differences list exactly these, in this order.
  setting("company_payment_methods", "dinheiro,pix,cartao_credito,cartao_debito,custom_10_56616c65");
  CashStore(store()).openCash(admin, 5000);
  sale(3000, "pix");
  sale(2000, "cartao_debito", "cancelada");
  sale(1000, "custom_10_56616c65");  // a custom method gets its own entry
  const std::string before = contents();
  // The permission refusal comes before any check of the counts.
  EXPECT_EQ(failure([&] { CashStore(store()).closeCash(cashier, 0, Json::object()); }), "Acesso negado: Fechar caixa.");
  AppError::Kind kind = AppError::Kind::State;
  EXPECT_EQ(failure(
                [&] {
                  // A negative count is an input error whatever the method.
                  CashStore(store()).closeCash(admin, 0, Json{{"pix", -1}});
                },
                &kind),
            "Valor informado não pode ser negativo.");
  EXPECT_EQ(kind, AppError::Kind::Input);
  EXPECT_EQ(contents(), before);

  // With a dinheiro entry present, the 99 passed as counted cash is ignored, and the unknown key
  // outro is kept in the stored details.
  const Json counted = {{"dinheiro", 0}, {"outro", 700}};
  CashStore(store()).closeCash(admin, 99, counted);
  auto closed = session();
  EXPECT_NE(closed["closed_at"], nullptr);
  // closing_cents comes from the dinheiro entry, which is 0 here.
  EXPECT_EQ(closed["closing_cents"], 0);
  EXPECT_EQ(closed["close_details_json"], R"({"dinheiro":0,"outro":700})");
  // Each difference is counted minus expected for one configured method: dinheiro 0 - 5000 float =
  // -5000, pix 0 - 3000, cartao_debito 0 because its sale is cancelled, the custom method 0 -
  // 1000. outro is not a configured method and gets no entry.
  EXPECT_EQ(closed["close_difference_json"],
            R"({"dinheiro":-5000,"pix":-3000,"cartao_credito":0,"cartao_debito":0,"custom_10_56616c65":-1000})");
  auto audit = rows("SELECT operator_id, action, details, occurred_at FROM audit_log").at(0);
  // The closing's audit row has empty details and the same time as closed_at.
  EXPECT_EQ(
      audit,
      (Json{
          {"operator_id", admin}, {"action", "close_cash"}, {"details", "{}"}, {"occurred_at", closed["closed_at"]}}));
  // Once the session is closed, there is no open session left to close.
  EXPECT_EQ(failure([&] { CashStore(store()).closeCash(admin, 0, Json::object()); }), "Não existe caixa aberto.");

  // Without a "dinheiro" entry the counted cash argument is the closing amount.
  CashStore(store()).openCash(admin, 0);
  // No dinheiro entry: 4321 becomes closing_cents, while the stored dinheiro difference is 0, so
  // the 4321 shows up in closing_cents only.
  CashStore(store()).closeCash(admin, 4321, Json{{"pix", 0}});
  EXPECT_EQ(session()["closing_cents"], 4321);
  EXPECT_EQ(closedCounts()["dinheiro"], 0);
}

TEST_F(Cash, AClosingThatLeavesCashBelowZeroIsRefused) {
  CashStore(store()).openCash(admin, 0);
  // While it counts, this 1000-cent cash sale funds the 1000 withdrawal below.
  const std::string cancelled = sale(1000, "dinheiro");
  move(1000, "sangria");
  // Cancelling the sale afterwards makes the expected cash 0 + 0 - 1000 = -1000, and the closing
  // is refused instead of being recorded.
  store().database().run("UPDATE sales SET status='cancelada' WHERE id=?", {cancelled});
  const std::string before = contents();
  EXPECT_EQ(failure([&] {
              CashStore(store()).closeCash(admin, 0, Json{{"dinheiro", 0}});
            }),
            "Movimentacao deixou o caixa em dinheiro negativo.");
  EXPECT_EQ(contents(), before);
}

TEST_F(Cash, AnAdministratorCorrectsAClosedSession) {
  CashStore(store()).openCash(admin, 10000);
  CashStore(store()).closeCash(admin, 0, Json{{"dinheiro", 9000}, {"pix", 0}});
  const std::string cashId = session()["id"];
  // The fixture's default methods give four entries; 9000 counted against the 10000 float gives
  // -1000.
  EXPECT_EQ(closedCounts(), (Json{{"dinheiro", -1000}, {"pix", 0}, {"cartao_credito", 0}, {"cartao_debito", 0}}));

  // The recount replaces the details and closing_cents and recomputes the differences against what
  // the closing expected.
  CashStore(store()).correctClosedCash(admin, cashId, Json{{"dinheiro", 10000}, {"pix", 0}},
                                       "  Nota esquecida na gaveta ");
  auto corrected = session();
  EXPECT_EQ(corrected["closing_cents"], 10000);
  EXPECT_EQ(corrected["close_details_json"], R"({"dinheiro":10000,"pix":0})");
  // After a correction, the difference object holds only the keys that were passed, not all four
  // configured methods.
  EXPECT_EQ(corrected["close_difference_json"], R"({"dinheiro":0,"pix":0})");
  auto correction = rows(
                        "SELECT cash_id, admin_id, original_counts_json, new_counts_json, reason, occurred_at "
                        "FROM pdv_cash_corrections")
                        .at(0);
  // The correction row keeps the counts from before and after, along with the trimmed reason.
  EXPECT_EQ(correction["original_counts_json"], R"({"dinheiro":9000,"pix":0})");
  EXPECT_EQ(correction["new_counts_json"], R"({"dinheiro":10000,"pix":0})");
  EXPECT_EQ(correction["reason"], "Nota esquecida na gaveta");
  EXPECT_EQ(correction["admin_id"], admin);
  auto audit =
      rows("SELECT operator_id, details, occurred_at FROM audit_log WHERE action='cash.closing_corrected'").at(0);
  EXPECT_EQ(Json::parse(audit["details"].get<std::string>()), (Json{{"cash_id", cashId},
                                                                    {"old", {{"dinheiro", 9000}, {"pix", 0}}},
                                                                    {"new", {{"dinheiro", 10000}, {"pix", 0}}},
                                                                    {"reason", "Nota esquecida na gaveta"}}));
  // The correction row and its audit row share one timestamp.
  EXPECT_EQ(audit["occurred_at"], correction["occurred_at"]);
  // closed_at still equals the original closing time; a correction does not move it.
  EXPECT_EQ(corrected["closed_at"], value("SELECT occurred_at FROM audit_log WHERE action='close_cash'"));

  // Again: the difference still measures against what was expected at closing.
  CashStore(store()).correctClosedCash(admin, cashId, Json{{"dinheiro", 9500}, {"pix", 200}}, "Segunda conferência");
  EXPECT_EQ(session()["close_difference_json"], R"({"dinheiro":-500,"pix":200})");
  // Each correction adds its own row.
  EXPECT_EQ(value("SELECT count(*) FROM pdv_cash_corrections"), 2);
}

TEST_F(Cash, CorrectionRefusals) {
  CashStore(store()).openCash(admin, 1000);
  // Its stored counts have exactly one key, dinheiro, and a correction must match that key set.
  CashStore(store()).closeCash(admin, 0, Json{{"dinheiro", 1000}});
  const std::string closedId = session()["id"];
  // A new open session supplies an id that is not a closed session.
  CashStore(store()).openCash(admin, 0);
  const std::string openId = session()["id"];
  // A closed row inserted without the closing's count columns, so there are no stored counts to
  // compare against.
  store().database().run(
      "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents, closed_at, closing_cents) "
      "VALUES ('legacy', ?, 'x', 0, 'y', 0)",
      {admin});
  // A cashier holding every permission is still not an administrator.
  Json all = Json::object();
  // Every permission in the table goes to the cashier, so the refusal below can only come from the
  // role.
  for (const auto& p : LocalStore::permissionTable()) all[p.code] = true;
  OperatorStore(store()).setPermissions(admin, cashier, all);
  // An administrator whose active flag is 0.
  store().database().run(
      "INSERT INTO operators(id, name, login, salt, password_hash, role, active) "
      "VALUES ('op-old', 'Antigo', 'old', '-', '-', 'admin', 0)");
  // Corrections allow reasons of 5 to 250 characters, wider than the 200 allowed for movements.
  const std::string validInput = "Informe valores validos e motivo de 5 a 250 caracteres.";
  const Json ok = {{"dinheiro", 900}};
  struct Case {
    std::string name, adminId, cashId;
    Json counts;
    std::string reason, message;
  };
  // Each case changes one thing in an otherwise valid correction, so its message shows which check
  // catches it. The new counts must have the same key set as the stored ones, so both a missing
  // method and an extra one fail.
  const std::vector<Case> cases = {
      {"short reason", admin, closedId, ok, " abcd ", validInput},
      {"long reason", admin, closedId, ok, std::string(251, 'x'), validInput},
      {"no counts", admin, closedId, Json::object(), "Recontagem", validInput},
      {"negative count", admin, closedId, Json{{"dinheiro", -1}}, "Recontagem", validInput},
      {"not an administrator", cashier, closedId, ok, "Recontagem",
       "Somente administrador ativo pode corrigir fechamento."},
      {"blocked administrator", "op-old", closedId, ok, "Recontagem",
       "Somente administrador ativo pode corrigir fechamento."},
      {"open session", admin, openId, ok, "Recontagem", "Fechamento nao encontrado."},
      {"unknown session", admin, "nada", ok, "Recontagem", "Fechamento nao encontrado."},
      {"a method left out", admin, closedId, Json{{"pix", 0}}, "Recontagem",
       "Informe exatamente as formas de pagamento do fechamento original."},
      {"a method added", admin, closedId, Json{{"dinheiro", 900}, {"pix", 0}}, "Recontagem",
       "Informe exatamente as formas de pagamento do fechamento original."},
      {"stored counts unreadable", admin, "legacy", ok, "Recontagem",
       "Contagem do fechamento ilegível; correção não aplicada."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = contents();
    EXPECT_EQ(failure([&] { CashStore(store()).correctClosedCash(c.adminId, c.cashId, c.counts, c.reason); }),
              c.message);
    // Every refusal leaves the database exactly as it was.
    EXPECT_EQ(contents(), before);
  }
  // 250 characters is the accepted upper bound, and the recount takes effect.
  CashStore(store()).correctClosedCash(admin, closedId, ok, std::string(250, 'x'));
  EXPECT_EQ(value("SELECT closing_cents FROM cash_sessions WHERE id=?", {closedId}), 900);
}

TEST_F(Cash, OpenCashSalesListsTheOpenSessionsSalesWithNames) {
  // With no open session, the list is empty rather than an error.
  EXPECT_TRUE(CashStore(store()).openCashSales().empty());
  CashStore(store()).openCash(admin, 0);
  // Sale 1 belongs to a session that gets closed, so it never appears.
  sale(1000, "dinheiro");
  CashStore(store()).closeCash(admin, 0, Json::object());
  CashStore(store()).openCash(admin, 0);
  store().database().run("INSERT INTO clients(id, name) VALUES ('c-1', 'Maria')");
  // Sale 2 is made by the cashier for a client; its fiscal queue entry then gets a number, series
  // and protocol written directly.
  PdvSaleService(store()).finalize("c-1", 0, {{"p", 1}}, true, cashier, "pix", std::nullopt);
  store().database().run("UPDATE fiscal_queue SET numero=15, serie=1, protocolo='135250000000001'");
  // Sale 3 has no client and no fiscal queue entry, so those joined columns come back null.
  PdvSaleService(store()).finalize(std::nullopt, 0, {{"p", 2}}, false, admin, "dinheiro", std::nullopt);
  auto list = CashStore(store()).openCashSales();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["number"], 3);
  EXPECT_EQ(list[0]["operator_name"], "Ana Admin");
  EXPECT_EQ(list[0]["client_name"], nullptr);
  EXPECT_EQ(list[0]["queue_state"], nullptr);
  EXPECT_EQ(list[1]["number"], 2);
  EXPECT_EQ(list[1]["operator_name"], "Caio Caixa");
  EXPECT_EQ(list[1]["client_name"], "Maria");
  EXPECT_EQ(list[1]["nfce_number"], 15);
  EXPECT_EQ(list[1]["nfce_series"], 1);
  EXPECT_EQ(list[1]["queue_state"], "aguardando_preparacao");
  EXPECT_EQ(list[1]["nfce_protocol"], "135250000000001");
  EXPECT_EQ(list[1]["total_cents"], 1000);  // every column of the sale comes along

  // At most 500, newest first.
  const std::string cashId = session()["id"];
  sqlite::Transaction tx(store().database());
  // Sales 4 through 505 are inserted in one transaction, bringing the session to 504 sales.
  for (int n = 4; n <= 505; ++n)
    tx.run(
        "INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, "
        "created_at) VALUES (?, ?, ?, ?, 0, 'concluida', 'recibo_nao_fiscal', 'x')",
        {"s" + std::to_string(n), n, admin, cashId});
  tx.commit();
  list = CashStore(store()).openCashSales();
  // Only the newest 500 come back, 505 down to 6, which drops sales 2 through 5.
  EXPECT_EQ(list.size(), 500u);
  EXPECT_EQ(list.front()["number"], 505);
  EXPECT_EQ(list.back()["number"], 6);
}

TEST_F(Cash, SalesByNumberAndCashSessionReadOnlyTheRecordAsked) {
  CashStore(store()).openCash(admin, 0);
  const std::string first = sale(1000, "dinheiro");
  sale(2000, "dinheiro", "cancelada");
  // Number 1 matches one row, carrying only id and status.
  const auto rows = CashStore(store()).salesByNumber(1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], first);
  EXPECT_EQ(rows[0]["status"], "concluida");
  // A cancelled sale is still found by its number.
  EXPECT_EQ(CashStore(store()).salesByNumber(2).at(0)["status"], "cancelada");
  // An unused number gives an empty vector rather than an error.
  EXPECT_TRUE(CashStore(store()).salesByNumber(3).empty());
  const std::string cashId = CashStore(store()).currentCash().value()["id"];
  // cashSession finds the open session by its id; an unknown id gives nothing.
  EXPECT_EQ(CashStore(store()).cashSession(cashId).value()["id"], cashId);
  EXPECT_EQ(CashStore(store()).cashSession("nenhum"), std::nullopt);
}
