// The finance page's local titles and settlements as services: the money entry rule as a
// table, the settlement's start from a title row, and the actions against a company store
// in its folder and the fake ERP (what is stored, what is refused with nothing stored,
// what the sends post).
#include "app/finance/pdv_finance_local_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "app/common/failure_message.h"
#include "app/finance/erp_finance_baixa_outbox_r14.h"
#include "app/erp/erp_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;

// Both comma-decimal ("1.234,56") and point-decimal ("1234.5") texts read. Surrounding blanks are
// allowed, but an inner blank, a sign, a currency symbol, an exponent or hex is refused. One
// separator followed by three digits ("1.234", "1,005") is refused rather than read as grouping.
// Zero and a value too large are refused too. Example: "1.234,5" reads as 123450 cents.
TEST(FinanceMoneyEntry, ReadsTypedAmountsIntoCents) {
  // An empty `cents` means the text must be refused.
  const struct {
    const char* typed;
    std::optional<int64_t> cents;
  } cases[] = {
      {"1.234,56", 123456}, {"1234.5", 123450}, {" 10 ", 1000},      {"0,29", 29},        {"1,15", 115},
      {"1.234,5", 123450},  {".5", 50},         {"12,", 1200},       {"0,01", 1},         {"100000000000", 10000000000000},
      // more than two decimals, not positive, not a plain decimal
      {"1,005", {}},        {"1.234", {}},      {"1.005", {}},       {"0,001", {}},       {"0", {}},
      {"0,00", {}},         {"-5", {}},         {"abc", {}},         {"", {}},            {"inf", {}},
      {"nan", {}},          {"0x10", {}},       {"1e3", {}},         {"1.2.3", {}},       {"1,2,3", {}},
      {"R$ 10", {}},        {"1 000", {}},      {"+5", {}},          {"99999999999999999999999", {}},
  };
  for (const auto& c : cases) {
    const auto read = finance::readMoneyEntry(c.typed);
    // Both sides are std::optional, so a refusal compares as nullopt; the typed text is streamed
    // so a failing row names itself.
    EXPECT_EQ(read ? std::optional<int64_t>(read->cents) : std::nullopt, c.cents) << c.typed;
  }
}

// The page's lines for a failed action, built as the page builds them: each failure kind
// (and an exception of another type) reads as its Portuguese message, never behind a
// kind's prefix.
TEST(FinanceFailureLines, WrappedFailuresCarryTheMessageAlone) {
  // Every raiser throws this same text, and the expected line is each lead followed by exactly
  // this text.
  const std::string text = "Vincule o ERP para acessar o Financeiro.";
  // Four throw helpers and a plain std::runtime_error, so an exception of a foreign type is
  // covered too.
  const std::vector<std::function<void()>> raisers = {
      [&] { throwState(text); }, [&] { throwInput(text); }, [&] { throwArgument(text); },
      [&] { throwPlain(text); }, [&] { throw std::runtime_error(text); }};
  const struct {
    const char* lead;
    std::string (*wrap)(const std::string&);
  } lines[] = {{"Títulos não confirmados: ", finance::titlesFailedMessage},
               {"Baixa não preparada: ", finance::baixaFailedMessage},
               {"Baixas não confirmadas: ", finance::baixasFailedMessage}};
  for (const auto& line : lines) {
    for (size_t i = 0; i < raisers.size(); ++i) {
      std::string shown;
      try {
        raisers[i]();
      } catch (...) {
        // The message is taken from current_exception inside catch(...), as the page does. If a
        // raiser did not throw, `shown` stays empty and the check fails.
        shown = line.wrap(failureMessage(std::current_exception()));
      }
      EXPECT_EQ(shown, line.lead + text) << i;
    }
  }
}

// Only two entries are usable: the numeric id and acc_caixa01. The others carry a false flag,
// "true" as text, no flag, or an empty id.
TEST(FinanceBaixaStart, TitleBalanceAndUsableAccounts) {
  const Json accounts = Json::array({{{"id", "acc_inativa"}, {"nome", "Inativa"}, {"ativo", false}},
                                     {{"id", "acc_texto"}, {"nome", "Texto"}, {"ativo", "true"}},
                                     {{"id", "acc_sem_flag"}, {"nome", "Sem flag"}},
                                     {{"id", ""}, {"nome", "Sem id"}, {"ativo", true}},
                                     {{"id", 12345678}, {"ativo", true}},
                                     {{"id", "acc_caixa01"}, {"nome", "Caixa loja"}, {"ativo", true}}});
  const Json finance{{"accounts", accounts}};
  // An empty message means a target is expected. The refused rows cover a balance that is fully
  // paid, overpaid, a missing valor, a valor "100" as text, and a title with no valor_pago at all.
  const struct {
    Json title;
    const char* message;
    double balance;
  } cases[] = {
      {{{"id", "tit_00000001"}, {"valor", 100}, {"valor_pago", 100}}, "Título sem saldo a baixar.", 0},
      {{{"id", "tit_00000001"}, {"valor", 100}, {"valor_pago", 120}}, "Título sem saldo a baixar.", 0},
      {{{"id", "tit_00000001"}, {"valor_pago", 0}}, "Título sem saldo a baixar.", 0},
      {{{"id", "tit_00000001"}, {"valor", "100"}, {"valor_pago", 0}}, "Título sem saldo a baixar.", 0},
      {{{"id", "tit_00000001"}, {"valor", 100}}, "Título sem saldo a baixar.", 0},
      {{{"id", "tit_00000001"}, {"valor", 0.3}, {"valor_pago", 0.1}}, "", 0.3 - 0.1},
  };
  for (const auto& c : cases) {
    const finance::BaixaStart start = finance::baixaStart(c.title, &finance);
    EXPECT_EQ(start.message, c.message) << c.title.dump();
    // Refused rows stop here; only the row with an empty message checks the target.
    if (*c.message) continue;
    ASSERT_TRUE(start.target);
    EXPECT_EQ(start.target->titleId, "tit_00000001");
    // The expected balance is the raw double 0.3 - 0.1, so the balance is kept without rounding.
    EXPECT_DOUBLE_EQ(start.target->balance, c.balance);
    // Only `ativo` exactly true with an id; a number id as its text; no name: "Conta financeira".
    ASSERT_EQ(start.target->accounts.size(), 2u);
    // The accounts keep the snapshot's order, so the numeric id 12345678 comes before acc_caixa01.
    EXPECT_EQ(start.target->accounts[0].id, "12345678");
    EXPECT_EQ(start.target->accounts[0].name, "Conta financeira");
    EXPECT_EQ(start.target->accounts[1].id, "acc_caixa01");
    EXPECT_EQ(start.target->accounts[1].name, "Caixa loja");
  }
  // Only the three unusable accounts, so no account is left to offer.
  const Json none{{"accounts", Json::array({accounts[0], accounts[1], accounts[2]})}};
  const Json open{{"id", "tit_00000001"}, {"valor", 10}, {"valor_pago", 0}};
  EXPECT_EQ(finance::baixaStart(open, &none).message, "Nenhuma conta financeira ativa no ERP.");
  // A null finance snapshot gives the same refusal as a snapshot with no usable account.
  EXPECT_EQ(finance::baixaStart(open, nullptr).message, "Nenhuma conta financeira ativa no ERP.");
}

// Helpers over ErpStoreTest's store, fake ERP and bridge; the tests call link() or connect the
// bridge before any action.
class FinanceLocalActionsTest : public erp_testing::ErpStoreTest {
 protected:
  static constexpr const char* kTitles = "/api/gestao/sorvane/v1/financeiro/lancamentos";

  std::vector<Json> rows(const char* table) {
    // Ordered by created_utc, then id, so the index of a row follows the order of creation.
    return store().database().query(std::string("SELECT * FROM ") + table + " ORDER BY created_utc, id");
  }
  std::vector<Json> audit(const std::string& action) {
    // Ordered by rowid, so the audit rows come back in insertion order.
    return store().database().query("SELECT * FROM audit_log WHERE action = ? ORDER BY rowid", {action});
  }
  size_t posts(const std::string& path) {
    size_t n = 0;
    // The comparison adds 0 or 1, counting only POST entries on exactly this path.
    for (const Json& r : fake->journal()) n += r["method"] == "POST" && r["path"] == path;
    return n;
  }
  std::string title(const std::string& amount, const std::string& desc = "Aluguel da loja",
                    const std::string& kind = "receber") {
    // The date is fixed, the kind defaults to receber, and the new title's id is returned.
    return finance::createLocalTitle(store(), {amount, desc, "2026-05-10", kind}, admin);
  }
  finance::BaixaTarget target(double balance = 100.5) {
    // The default balance of 100.5 is the ceiling that the settlement amounts are checked against.
    return {"tit_00000001", balance, {{"acc_conta01", "Conta"}}};
  }
  std::string baixa(const std::string& value, const std::string& date = "2026-05-10",
                    const std::string& op = std::string()) {
    // An empty operator means the admin.
    return finance::createBaixa(store(), *bridge(), op.empty() ? admin : op, target(), {"acc_conta01", value, date});
  }
};

TEST_F(FinanceLocalActionsTest, ALocalTitleIsStoredOnlyWhenEveryValueHolds) {
  link();
  // The amount "1.234,56" must be stored as 123456 cents, pending, with one audit row.
  const std::string id = title("1.234,56");
  const auto stored = rows("pdv_finance_outbox");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["id"], id);
  EXPECT_EQ(stored[0]["kind"], "receber");
  EXPECT_EQ(stored[0]["amount_cents"], 123456);
  EXPECT_EQ(stored[0]["status"], "pending");
  ASSERT_EQ(audit("finance.pending_create").size(), 1u);
  EXPECT_EQ(audit("finance.pending_create")[0]["details"], "id=" + id + " kind=receber cents=123456");

  // The first four fail the amount rule itself. A short description, even when trimmed from "   Al
  // ", fails the title's data rule. "1000000000,01" reads as money but is still refused by the
  // title's own check with the data message.
  const struct {
    const char* amount;
    const char* desc;
    const char* message;
  } refused[] = {
      {"1,005", "Aluguel da loja", "Valor monetário inválido."},
      {"inf", "Aluguel da loja", "Valor monetário inválido."},
      {"0x10", "Aluguel da loja", "Valor monetário inválido."},
      {"0", "Aluguel da loja", "Valor monetário inválido."},
      {"10,00", "Al", "Dados financeiros inválidos."},
      {"10,00", "   Al   ", "Dados financeiros inválidos."},
      {"1000000000,01", "Aluguel da loja", "Dados financeiros inválidos."},
  };
  for (const auto& r : refused) {
    AppError::Kind kind{};
    // Each refusal must be an Input failure carrying exactly its message.
    EXPECT_EQ(failure([&] { title(r.amount, r.desc); }, &kind), r.message) << r.amount << " / " << r.desc;
    EXPECT_EQ(kind, AppError::Kind::Input);
  }
  AppError::Kind kind{};
  // A cashier is refused as a State failure and not as Input.
  EXPECT_EQ(failure([&] { finance::createLocalTitle(store(), {"10,00", "Aluguel", "2026-05-10", "receber"}, cashier); },
                    &kind),
            "Acesso negado: Alterar configurações fiscais e gerais.");
  EXPECT_EQ(kind, AppError::Kind::State);
  // The counts from the single accepted title are unchanged, so no refused attempt stored or
  // audited anything.
  EXPECT_EQ(rows("pdv_finance_outbox").size(), 1u);
  EXPECT_EQ(audit("finance.pending_create").size(), 1u);
}

TEST_F(FinanceLocalActionsTest, SendingTitlesConfirmsOnlyTheKindAndAWrongAnswerKeepsThemPending) {
  Json scenario = erp_testing::linkScenario();
  // The fake's first title answer is an empty object and its second names the contract "outro/v1";
  // the checks below show the first confirms and the second is refused.
  scenario["finance_titles"] = Json{{"answers", Json::array({Json::object(), {{"contract", "outro/v1"}}})}};
  link(scenario);
  title("10,00", "Primeira receita");
  title("20,00", "Conta de luz", "pagar");

  // Only the receivable is posted. "pendentes: 0" shows that the pending payable is not counted in
  // the receivable send.
  const auto sent = finance::sendTitles(*bridge(), "receber", admin);
  EXPECT_EQ(finance::titlesSentMessage(sent), "ERP confirmou 1 títulos; pendentes: 0");
  // A new receivable is added so that the second send has something to post.
  title("30,00", "Segunda receita");
  AppError::Kind kind{};
  EXPECT_EQ(failure([&] { finance::sendTitles(*bridge(), "receber", admin); }, &kind),
            "Confirmação financeira ERP inválida.");
  EXPECT_EQ(kind, AppError::Kind::State);
  std::map<std::string, std::string> status;
  for (const Json& row : rows("pdv_finance_outbox"))
    status[row["description"].get<std::string>()] = row["status"].get<std::string>() + "|" + row["erp_id"].get<std::string>();
  EXPECT_EQ(status["Primeira receita"].substr(0, 7), "synced|");
  // Synced with a non-empty ERP id.
  EXPECT_NE(status["Primeira receita"], "synced|");
  // The refused answer leaves the title pending with no ERP id.
  EXPECT_EQ(status["Segunda receita"], "pending|");
  EXPECT_EQ(status["Conta de luz"], "pending|");  // another kind: never posted
  // One post per send; the payable title adds none.
  EXPECT_EQ(posts(kTitles), 2u);
}

TEST_F(FinanceLocalActionsTest, ASettlementIsCheckedBeforeItIsQueued) {
  link();
  const struct {
    const char* value;
    const char* date;
    const char* message;
    AppError::Kind kind;
  } refused[] = {
      {"100,51", "2026-05-10", "Valor acima do saldo ou inválido.", AppError::Kind::Input},
      {"abc", "2026-05-10", "Valor acima do saldo ou inválido.", AppError::Kind::Input},
      {"0", "2026-05-10", "Valor acima do saldo ou inválido.", AppError::Kind::Input},
      {"50,00", "2025-02-30", "Dados de baixa financeira inválidos.", AppError::Kind::Input},
      {"50,00", "25-02-10", "Dados de baixa financeira inválidos.", AppError::Kind::Input},
  };
  for (const auto& r : refused) {
    AppError::Kind kind{};
    EXPECT_EQ(failure([&] { baixa(r.value, r.date); }, &kind), r.message) << r.value << " " << r.date;
    EXPECT_EQ(kind, r.kind);
  }
  // A cashier is refused before the settlement is queued.
  EXPECT_EQ(failure([&] { baixa("50,00", "2026-05-10", cashier); }),
            "Acesso negado: Alterar configurações fiscais e gerais.");
  // The account is not among the target's accounts.
  EXPECT_EQ(failure([&] {
              finance::createBaixa(store(), *bridge(), admin, target(), {"acc_outra01", "10,00", "2026-05-10"});
            }),
            "Conta financeira não disponível para baixa.");
  // After every refusal the outbox is still empty.
  EXPECT_TRUE(rows("pdv_finance_baixa_outbox").empty());

  // The whole balance; then a second one of the same title until the first is confirmed.
  const std::string first = baixa("100,50");
  AppError::Kind kind{};
  // A second settlement of the same title is a State refusal while the first is still pending.
  EXPECT_EQ(failure([&] { baixa("1,00"); }, &kind), "Este título já possui baixa pendente de envio.");
  EXPECT_EQ(kind, AppError::Kind::State);
  // Marking the first row synced directly in the table frees the title for another settlement.
  store().database().run("UPDATE pdv_finance_baixa_outbox SET status = 'synced' WHERE id = ?", {first});
  baixa("1,00");
  const auto queued = rows("pdv_finance_baixa_outbox");
  ASSERT_EQ(queued.size(), 2u);
  // "100,50" is stored as 10050 cents, with the linked company and the ids from the target.
  EXPECT_EQ(queued[0]["amount_cents"], 10050);
  EXPECT_EQ(queued[0]["company"], "EMPRESA_01");
  EXPECT_EQ(queued[0]["erp_account_id"], "acc_conta01");
  EXPECT_EQ(queued[0]["erp_title_id"], "tit_00000001");
  EXPECT_EQ(queued[1]["amount_cents"], 100);
}

TEST_F(FinanceLocalActionsTest, ABalanceWithFloatNoiseStillTakesItsWholeValue) {
  link();
  // The balance 0.19999999999999998 lies just under 0,20, and "0,20" must still be accepted as 20
  // cents.
  finance::BaixaTarget t = target(0.3 - 0.1);  // 0.19999999999999998
  finance::createBaixa(store(), *bridge(), admin, t, {"acc_conta01", "0,20", "2026-05-10"});
  EXPECT_EQ(rows("pdv_finance_baixa_outbox").at(0)["amount_cents"], 20);
}

TEST_F(FinanceLocalActionsTest, NoLinkAndTheSettlementRunRefusedByTheStatus) {
  // The fake is started without linking, so the first settlement is refused as not linked.
  startFake(erp_testing::linkScenario());
  EXPECT_EQ(failure([&] { baixa("10,00"); }), "Terminal não vinculado ao ERP.");
  // Connecting links the terminal, and the same settlement is then queued.
  bridge()->connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  baixa("10,00");
  AppError::Kind kind{};
  // The send is refused as a State failure before any POST to the settlement route, and the queued
  // row stays pending.
  EXPECT_EQ(failure([&] { finance::sendBaixas(store(), *bridge(), admin); }, &kind),
            "O ERP ainda não liberou a integração de baixas financeiras para esta empresa.");
  EXPECT_EQ(kind, AppError::Kind::State);
  EXPECT_EQ(posts("/api/gestao/sorvane/v1/financeiro/baixa"), 0u);
  EXPECT_EQ(ErpFinanceBaixaOutboxR14::pendingCount(store(), "EMPRESA_01"), 1);
}

}  // namespace
}  // namespace velmora
