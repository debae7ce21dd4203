/*
 * Tests the settlement queue on a store fixture. They cover the field and permission checks at
 * enqueue, the 250-per-company cap, `pending` refusing a list that grew past it, and the
 * settlement run ending with a refusal for every gateway state tried while leaving the queue as it
 * was. The fixture's `enqueue` fills fixed valid values, so each test varies only the field it
 * checks. `tables` snapshots both touched tables as JSON, so a refusal can be shown to have
 * written nothing.
 */
#include "app/finance/erp_finance_baixa_outbox_r14.h"

#include <gtest/gtest.h>

#include "app/erp/erp_testing.h"
#include "app/finance/erp_finance_routes.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;

class ErpFinanceBaixasTest : public erp_testing::ErpStoreTest {
 protected:
  using Queue = ErpFinanceBaixaOutboxR14;
  static constexpr const char* kCompany = "EMPRESA_01";

  std::string enqueue(const std::string& operatorId = "", const std::string& company = kCompany,
                      const std::string& title = "tit_erp_000001") {
    // An empty operatorId stands for admin, so most calls pass the permission check.
    return Queue::enqueue(store(), "conta_erp_0001", 2500, company, operatorId.empty() ? admin : operatorId,
                          "2024-02-29", title);
  }
  std::string tables() {
    std::string out;
    // A table that does not exist yet is skipped, so a snapshot taken before the first write still
    // compares with a later one.
    for (const char* table : {"pdv_finance_baixa_outbox", "audit_log"})
      if (store().database().queryOne("SELECT 1 FROM sqlite_master WHERE name = ?", {table}))
        out += Json(store().database().query(std::string("SELECT * FROM ") + table + " ORDER BY rowid")).dump();
    return out;
  }
};

TEST_F(ErpFinanceBaixasTest, EnqueueChecksEveryFieldAndThePermissionBeforeWriting) {
  struct Case {
    std::string account, company, date, title;
    int64_t cents;
  };
  // Each case breaks exactly one rule: hyphens in the account, a 7-character company, 2023-02-29
  // (not a real day), spaces in the title, zero cents, and one cent above kMaxAmountCents.
  const std::vector<Case> refused = {
      {"conta-erp-0001", kCompany, "2024-02-29", "tit_erp_000001", 2500},   // hyphens
      {"conta_erp_0001", "EMPRESA", "2024-02-29", "tit_erp_000001", 2500},  // 7 characters
      {"conta_erp_0001", kCompany, "2023-02-29", "tit_erp_000001", 2500},
      {"conta_erp_0001", kCompany, "2024-02-29", "tit erp 000001", 2500},
      {"conta_erp_0001", kCompany, "2024-02-29", "tit_erp_000001", 0},
      {"conta_erp_0001", kCompany, "2024-02-29", "tit_erp_000001", 100'000'000'001},
  };
  const std::string before = tables();
  for (const auto& c : refused)
    EXPECT_EQ(failure([&] { Queue::enqueue(store(), c.account, c.cents, c.company, admin, c.date, c.title); }),
              "Dados de baixa financeira inválidos.")
        << c.account << " " << c.company << " " << c.date << " " << c.title << " " << c.cents;
  // An unchanged snapshot shows that validation throws before either the queue row or the audit
  // row is written.
  EXPECT_EQ(tables(), before);
  // Ids of 8 characters and the smallest amount pass.
  EXPECT_EQ(failure([&] { Queue::enqueue(store(), "conta_01", 1, kCompany, admin, "2024-02-29", "tit_0001"); }),
            "(ok)");
  const std::string one = tables();
  // The cashier's refusal is compared with requirePermission's own message, not with a literal, so
  // the test follows whatever that call throws.
  EXPECT_EQ(failure([&] { enqueue(cashier); }),
            failure([&] { store().requirePermission(cashier, "settings.manage"); }));
  EXPECT_EQ(tables(), one);
  EXPECT_EQ(Queue::pendingCount(store(), kCompany), 1);

  const std::string id = enqueue();
  // The oldest-first list is read from its end, taking the last row as the one just enqueued.
  const Json row = Queue::pending(store(), kCompany).back();
  EXPECT_EQ(row["id"], id);
  EXPECT_EQ(row["erp_account_id"], "conta_erp_0001");
  EXPECT_EQ(row["amount_cents"], 2500);
  EXPECT_EQ(row["paid_at"], "2024-02-29");
  EXPECT_EQ(row["status"], "pending");
  EXPECT_EQ(row["baixa_id"], "");
  const auto audit = store().database().queryOne(
      "SELECT operator_id, details, occurred_at FROM audit_log WHERE action = 'finance.payment_pending' "
      "ORDER BY rowid DESC LIMIT 1");
  ASSERT_TRUE(audit);
  EXPECT_EQ((*audit)["details"], "company=EMPRESA_01 title=tit_erp_000001 cents=2500");
  EXPECT_EQ((*audit)["operator_id"], admin);
  // The two values are equal because enqueue uses a single `now` for the row and its audit entry.
  EXPECT_EQ((*audit)["occurred_at"], row["created_utc"]);

  EXPECT_EQ(failure([&] { Queue::pending(store(), "EMPRESA 01"); }), "Empresa inválida.");
  EXPECT_EQ(failure([&] { Queue::pendingCount(store(), ""); }), "Empresa inválida.");
}

TEST_F(ErpFinanceBaixasTest, TheQueueStopsTakingSettlementsAt250AndKeepsListingThem) {
  // The numbers from 100000 upwards give 250 distinct title ids of 14 characters each, all valid.
  for (int i = 0; i < Queue::kMaxPending; ++i) enqueue(admin, kCompany, "tit_erp_" + std::to_string(100000 + i));
  const std::string full = tables();
  EXPECT_EQ(failure([&] { enqueue(); }),
            "Limite de 250 baixas pendentes atingido para esta empresa. Nenhuma baixa nova foi registrada.");
  EXPECT_EQ(tables(), full);
  EXPECT_EQ(Queue::pending(store(), kCompany).size(), 250u);
  EXPECT_EQ(Queue::pendingCount(store(), kCompany), 250);
  // Another company's queue is its own.
  enqueue(admin, "EMPRESA_02");
  EXPECT_EQ(Queue::pendingCount(store(), "EMPRESA_02"), 1);

  // A queue that grew past the limit elsewhere is refused whole by `pending`.
  store().database().run(
      "INSERT INTO pdv_finance_baixa_outbox(id, company, erp_title_id, erp_account_id, amount_cents, paid_at, "
      "created_utc, updated_utc) VALUES ('extra', ?, 'tit_erp_extra', 'conta_erp_0001', 1, '2024-01-01', "
      "'2099-01-01T00:00:00.000000Z', '2099-01-01T00:00:00.000000Z')",
      {kCompany});
  EXPECT_EQ(failure([&] { Queue::pending(store(), kCompany); }), "Fila de baixas acima do limite.");
  EXPECT_EQ(Queue::pendingCount(store(), kCompany), 251);
}

TEST_F(ErpFinanceBaixasTest, TheSettlementRunAlwaysEndsWithItsRefusalAndPostsNothing) {
  // Before link() the run stops at its link check, ahead of any gateway call.
  EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).sendPendingFinancialPayments(admin); }),
            "Vincule o terminal ao ERP.");
  link();
  enqueue();
  // Under these flags the channel check is the first to refuse.
  setFlags(false, true);
  EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).sendPendingFinancialPayments(admin); }),
            "Canal ERP indisponível.");
  setFlags(true, false);
  // For each accepted profile the run gets through status and reaches its unconditional refusal.
  // The journal holds only the status call, so the queue was never posted.
  for (const char* profile : {"receive_only", "pilot_manual"}) {
    Json s = erp_testing::linkScenario();
    s["profile"] = profile;
    startFake(s);
    EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).sendPendingFinancialPayments(admin); }),
              "O ERP ainda não liberou a integração de baixas financeiras para esta empresa.");
    const auto journal = fake->journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["path"], "/api/gestao/sorvane/v1/status");
  }
  // A gateway that would let finance be written is no accepted profile at all.
  Json writing = erp_testing::linkScenario();
  // With finance_write true the status call itself refuses, so the run never reaches its final
  // throw. The count of 1 shows that nothing left the queue.
  writing["status"] = {{"finance_write", true}};
  startFake(writing);
  EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).sendPendingFinancialPayments(admin); }),
            "Gateway ERP não está exclusivamente em modo RECEBIMENTO SEGURO. Não ativar importação ou lançamento.");
  EXPECT_EQ(Queue::pendingCount(store(), kCompany), 1);
}

}  // namespace
}  // namespace velmora
