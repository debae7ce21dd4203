// pdvctl's `history` actions of the reports page, the monthly summary, the closed cash
// list with its correction and the overview, run as a child process on the test's store.
#include <gtest/gtest.h>

#include "app/common/clock.h"
#include "app/history/history_testing.h"
#include "app/printing/printing_testing.h"
#include "app/store/pdvctl_testing.h"

namespace velmora {
namespace {

using history_testing::insertSale;
using history_testing::SaleSpec;
using store_testing::kWindowCnpj;

// Each test starts with product p1 and one closed session, cash-1, whose counted amounts are
// dinheiro 1000 and pix 500 cents and whose difference is -200 cents on dinheiro. cash-1 is also
// SaleSpec's default cashId, so every sale written through sale() lands in it.
class ReportsCtl : public store_testing::PdvctlStoreTest {
 protected:
  void SetUp() override {
    PdvctlStoreTest::SetUp();
    product("p1", "Arroz", 1500, 10);
    store().database().run(
        "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents, closed_at, closing_cents, "
        "close_details_json, close_difference_json) VALUES ('cash-1', ?, '2024-02-10T11:00:00.000Z', 0, "
        "'2024-02-10T21:00:00.000Z', 1000, '{\"dinheiro\":1000,\"pix\":500}', '{\"dinheiro\":-200,\"pix\":0}')",
        {cashier});
  }
  // pdvctl under the local zone `zone`.
  Json runIn(const std::string& zone, std::vector<std::string> args, int status = 0) {
    reopen();
    // The company option goes in front of the action's arguments. `args` is taken by value, so the
    // caller's list is left as it was.
    args.insert(args.begin(), std::string("--empresa=") + kWindowCnpj);
    testkit::ProcessOptions options;
    options.env["APPDATA"] = appData.path().string();
    // TZ only sets the child's local zone. The monthly test runs under two zones to show that the
    // month boundary does not follow it.
    options.env["TZ"] = zone;
    const auto r = testkit::runProcess(testkit::binDir() / "pdvctl", args, options);
    // On a wrong exit status, the child's stdout and stderr are printed with the failure.
    EXPECT_EQ(r.exitCode, status) << r.out << r.err;
    // With `false` as the third argument, output that does not parse becomes a discarded value
    // instead of an exception, so the status check above still reports.
    return Json::parse(r.out, nullptr, false);
  }
  std::string sale(SaleSpec s) {
    // Every sale written here belongs to the administrator, whatever operator the spec names.
    s.operatorId = admin;
    return insertSale(store().database(), s);
  }
};

TEST_F(ReportsCtl, ReportTablesAndTheirPdf) {
  testkit::TempDir dir;
  const std::string out = (dir / "vendas.pdf").string();
  // An empty January 2030 still gives a total row of zero sales, and the PDF is written to `out`.
  Json answer = run({"history", "action=report", "actor=" + admin, "tab=Vendas", "status=Canceladas",
                     "from=2030-01-01", "to=2030-01-31", "out=" + out});
  EXPECT_EQ(answer["rows"], Json::parse(R"([["TOTAL DE VENDAS","0 vendas","R$ 0,00","-","Nenhuma venda válida"]])"));
  // The proposed name is built from the report's title and its status filter, lower-cased, with
  // spaces turned into underscores.
  EXPECT_EQ(answer["proposed"], "relatorio_relatório_de_vendas_-_canceladas.pdf");
  EXPECT_EQ(answer["saved"], out);
  // An rfind at position 0 is a starts-with check on the PDF's text.
  EXPECT_EQ(printing_testing::readPdf(testkit::readFile(out)).text.rfind("PDV VELMORA", 0), 0u);

  store().database().run("DELETE FROM sale_items");
  store().database().run("DELETE FROM products");
  // With no products and no sale items, the Produtos tab has nothing to export. The action exits
  // with status 1 and must not create the file.
  answer = run({"history", "action=report", "actor=" + admin, "tab=Produtos", "out=" + (dir / "p.pdf").string()}, 1);
  EXPECT_EQ(answer["error"], "Nenhum registro para exportar.");
  EXPECT_FALSE(std::filesystem::exists(dir / "p.pdf"));

  // The documents filter is checked against the known types. A value carrying extra SQL is refused
  // by name and never reaches a query.
  answer = run({"history", "action=report", "actor=" + admin, "tab=Documentos", "documents=Todos;DROP"}, 1);
  EXPECT_EQ(answer["error"], "Tipo de documento desconhecido: Todos;DROP.");
  // The reports tab is for operators holding sales.history.
  store().database().run(
      "INSERT INTO operator_permissions(operator_id, permission, allowed, updated_at) VALUES (?, 'sales.history', 0, "
      "'2025-01-01')",
      {cashier});
  // The permission row above denies sales.history to the cashier, so even the Clientes tab is
  // refused.
  answer = run({"history", "action=report", "actor=" + cashier, "tab=Clientes"}, 1);
  EXPECT_EQ(answer["error"], "Acesso negado: Consultar vendas e relatórios.");
}

// A sale at 02:59:59 UTC on 1 March is February's in Brasília, whatever the zone.
TEST_F(ReportsCtl, MonthlyTotalsAreBrasiliasUnderAnyZone) {
  // 02:59:59Z is 23:59:59 on 29 February in Brasília (UTC-3), so this sale is February's. Sale 2
  // has a cancelled model 65 fiscal request and stays out of the total, which leaves 1000.
  sale({.number = 1, .createdAt = "2024-03-01T02:59:59.000Z", .totalCents = 1000});
  sale({.number = 2, .createdAt = "2024-02-15T12:00:00.000Z", .totalCents = 20,
        .queue = Json{{"modelo", "65"}, {"state", "cancelada"}}});
  // In Asia/Tokyo (UTC+9), sale 1 is 11:59:59 on 1 March local time, yet it must still count for
  // February.
  for (const char* zone : {"UTC", "Asia/Tokyo"}) {
    SCOPED_TRACE(zone);
    Json answer = runIn(zone, {"history", "action=monthly", "actor=" + admin, "month=2024-02"});
    EXPECT_EQ(answer["total_cents"], 1000);
    // 2024 is a leap year, so February's period ends on the 29th.
    EXPECT_EQ(answer["period"], "01/02/2024 a 29/02/2024");
    // Under either zone, March gets nothing from sale 1.
    EXPECT_EQ(runIn(zone, {"history", "action=monthly", "actor=" + admin, "month=2024-03"})["total_cents"], 0);
  }
  // A month number outside 1 to 12 exits with status 1 and names the bad value.
  EXPECT_EQ(run({"history", "action=monthly", "actor=" + admin, "month=2024-13"}, 1)["error"],
            "Mês inválido em month: 2024-13");
}

TEST_F(ReportsCtl, AnAdministratorCorrectsAClosingAndOthersAreRefused) {
  // Here the listing is asked for without an actor.
  Json listed = run({"history", "action=closed-cash"});
  ASSERT_EQ(listed["rows"].size(), 1u);
  // The stored -200 cents on dinheiro is shown in reais with a comma.
  EXPECT_EQ(listed["rows"][0]["difference"], "R$ -2,00");
  EXPECT_EQ(listed["rows"][0]["operator_name"], "Caio Caixa");

  // A snapshot of the sessions, the corrections and the correction audit rows. Each refused
  // attempt must leave all three exactly as they were.
  const auto state = [&] {
    return Json(rows("SELECT * FROM cash_sessions")).dump() + Json(rows("SELECT * FROM pdv_cash_corrections")).dump() +
           Json(rows("SELECT * FROM audit_log WHERE action='cash.closing_corrected'")).dump();
  };
  const std::string before = state();
  struct Refusal {
    std::string actor, amounts, reason, error;
  };
  // The amounts follow the closing's keys, dinheiro then pix, and "12,5" reads as R$ 12,50. The
  // refused cases are: a 4-character reason, below the 5 minimum; a negative amount; a
  // non-administrator actor; and one amount for two payment methods.
  const std::vector<Refusal> refusals = {
      {admin, R"(["12,5","5,00"])", "abcd", "Informe valores validos e motivo de 5 a 250 caracteres."},
      {admin, R"(["12,5","-5"])", "Recontagem", "Valor invalido."},
      {cashier, R"(["12,5","5,00"])", "Recontagem", "Somente administrador ativo pode corrigir fechamento."},
      {admin, R"(["12,5"])", "Recontagem", "amounts deve ter um texto por forma de pagamento do fechamento."}};
  for (const Refusal& r : refusals) {
    const Json answer = run({"history", "action=correct-cash", "actor=" + r.actor, "cash=cash-1",
                             "amounts=" + r.amounts, "reason=" + r.reason},
                            1);
    EXPECT_EQ(answer["error"], r.error) << r.amounts << " " << r.reason;
    EXPECT_EQ(state(), before);
  }

  run({"history", "action=correct-cash", "actor=" + admin, "cash=cash-1", R"(amounts=["12,5","5,00"])",
       "reason=Recontagem do cofre"});
  // closing_cents follows the corrected dinheiro amount: 1000 becomes 1250.
  EXPECT_EQ(value("SELECT closing_cents FROM cash_sessions WHERE id='cash-1'"), 1250);
  EXPECT_EQ(value("SELECT COUNT(*) FROM pdv_cash_corrections"), 1);
  EXPECT_EQ(value("SELECT COUNT(*) FROM audit_log WHERE action='cash.closing_corrected'"), 1);
  // 2,50 more counted cash: the difference moves from -2,00 to +0,50.
  EXPECT_EQ(run({"history", "action=closed-cash"})["rows"][0]["difference"], "R$ 0,50");
}

TEST_F(ReportsCtl, OverviewFigures) {
  // The sales are stamped now so that they fall inside the overview's current period.
  const std::string now = isoUtc(Clock::system().now());
  sale({.number = 1, .createdAt = now, .totalCents = 700});
  // The cancelled sale appears among the recent sales but not in the sales count or the total: 1
  // sale, R$ 7,00, 2 recent.
  sale({.number = 2, .createdAt = now, .totalCents = 900, .status = "cancelada"});
  const Json answer = run({"history", "action=overview", "actor=" + admin});
  EXPECT_EQ(answer["sales"], 1);
  EXPECT_EQ(answer["total"], "R$ 7,00");
  EXPECT_EQ(answer["recent"].size(), 2u);
  // cash-1 is the only session and it is closed, so cash reports false.
  EXPECT_EQ(answer["cash"], false);
  EXPECT_EQ(answer["products"], 1);
}

}  // namespace
}  // namespace velmora
