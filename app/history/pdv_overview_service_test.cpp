// The overview's figures: today's sales since local midnight without the cancelled ones,
// the queue rows still to settle, the open cash session, the counts and the newest sales.
#include "app/history/pdv_overview_service.h"

#include <gtest/gtest.h>

#include "app/history/history_testing.h"
#include "app/store/store_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using history_testing::insertSale;
using history_testing::SaleSpec;

// SetUp adds a cash session that is already closed, so unless a test opens another, cash is false.
// It also adds p1 with stock 5.
class OverviewTest : public store_testing::SalesStoreTest {
 protected:
  void SetUp() override {
    SalesStoreTest::SetUp();
    store().database().run(
        "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents, closed_at) VALUES "
        "('cash-1', ?, '2026-03-11T11:00:00.000Z', 0, '2026-03-11T12:00:00.000Z')",
        {admin});
    product("p1", "Arroz", 100, 5);
  }
  std::string sale(SaleSpec s) {
    s.operatorId = admin;
    return insertSale(store().database(), s);
  }
  // Each call builds a new service over the same store and the fixed manual clock.
  PdvOverviewFigures load() { return PdvOverviewService(store(), now).load(); }
  // 11 March 2026, 15:00 in São Paulo.
  ManualClock now{[] {
    TimePoint t;
    parseIsoUtc("2026-03-11T18:00:00.000Z", t);
    return t;
  }()};
};

// Only p1 exists, so products is 1, and its stock of 5 keeps low at 0. The closed session leaves
// cash false and cashId unset.
TEST_F(OverviewTest, AnEmptyDayAndNoOpenCash) {
  const PdvOverviewFigures f = load();
  EXPECT_EQ(f.sales, 0);
  EXPECT_EQ(f.totalCents, 0);
  EXPECT_FALSE(f.cash);
  EXPECT_FALSE(f.cashId);
  EXPECT_EQ(f.products, 1);
  EXPECT_EQ(f.low, 0);
  EXPECT_TRUE(f.recent.empty());
}

// Today's sales, checked one by one: 1 falls before midnight and is out; 2 falls exactly at
// midnight and is in (>=); 3 is cancelled and out; 4 is in, because only a lower bound is checked;
// 5 and 6 are in. That makes 4 sales. The 1500 in the total comes from sale 6, which sets no
// total.
TEST_F(OverviewTest, TodaysFiguresQueueAndCounts) {
  // Local midnight of the 11th in São Paulo is 03:00 UTC.
  sale({.number = 1, .createdAt = "2026-03-11T02:59:59.999Z", .totalCents = 1});  // yesterday
  sale({.number = 2, .createdAt = "2026-03-11T03:00:00.000Z", .totalCents = 20,
        .queue = Json{{"state", "autorizada"}, {"numero", 55}}});
  sale({.number = 3, .createdAt = "2026-03-11T17:00:00.000Z", .totalCents = 300, .status = "cancelada",
        .queue = Json{{"state", "cancelada"}}});
  sale({.number = 4, .createdAt = "2026-03-12T10:00:00.000Z", .totalCents = 4000,  // a clock set back
        .queue = Json{{"state", "contingencia_pendente"}}});
  sale({.number = 5, .createdAt = "2026-03-11T17:30:00.000Z", .totalCents = 50000,
        .queue = Json{{"state", "rejeitada"}}});
  sale({.number = 6, .createdAt = "2026-03-11T17:40:00.000Z", .queue = Json{{"state", "pendente"}, {"queue_hidden", 1}}});
  // Seven queue states that must not count as pending. Their sales are dated the 10th, so they
  // touch neither today's figures nor the cancelled sale's place in the list.
  const char* finals[] = {"dispensada_recibo",
                          "retirada_fila",
                          "rejeitada_encerrada",
                          "retirada_fila_numerada",
                          "retirada_fila_consulta_217",
                          "retirada_fila_operador_sem_envio",
                          "retirada_fila_operador_pendencia_fiscal"};
  int64_t number = 10;
  // Numbers 10 to 16 are the highest, so they fill the six newest slots, from 16 down to 11.
  for (const char* state : finals)
    sale({.number = number++, .createdAt = "2026-03-10T12:00:00.000Z", .queue = Json{{"state", state}}});
  // p2 (stock 0) and p3 (stock -1) are low. p4 is inactive, so it is counted in products (4) but
  // not in low.
  product("p2", "Feijao", 100, 0);
  product("p3", "Sal", 100, -1);
  product("p4", "Acucar", 100, 0, Json{{"active", 0}});
  store().database().run("INSERT INTO clients(id, name) VALUES ('c1', 'Bia'), ('c2', 'Rui')");
  store().database().run(
      "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('cash-open', ?, ?, 0)",
      {cashier, "2026-03-11T13:00:00.000Z"});

  const PdvOverviewFigures f = load();
  EXPECT_EQ(f.sales, 4);
  EXPECT_EQ(f.totalCents, 20 + 4000 + 50000 + 1500);
  // autorizada, cancelada, the hidden pendente and the seven final states are not counted.
  EXPECT_EQ(f.pending, 2);  // contingencia_pendente and rejeitada
  EXPECT_TRUE(f.cash);
  EXPECT_EQ(f.cashId, "cash-open");
  EXPECT_EQ(f.products, 4);
  EXPECT_EQ(f.low, 2);
  EXPECT_EQ(f.clients, 2);
  ASSERT_EQ(f.recent.size(), 6u);
  std::vector<int64_t> numbers;
  for (const Json& r : f.recent) numbers.push_back(r["number"].get<int64_t>());
  EXPECT_EQ(numbers, (std::vector<int64_t>{16, 15, 14, 13, 12, 11}));

  // The cancelled sale is listed among the newest.
  for (const char* table : {"fiscal_queue", "payments", "sale_items"})
    store().database().run(std::string("DELETE FROM ") + table + " WHERE sale_id IN (SELECT id FROM sales WHERE number>=10)");
  store().database().run("DELETE FROM sales WHERE number>=10");
  const PdvOverviewFigures g = load();
  ASSERT_EQ(g.recent.size(), 6u);
  EXPECT_EQ(g.recent[3]["number"], 3);
  EXPECT_EQ(g.recent[3]["status"], "cancelada");
  EXPECT_EQ(g.recent[4]["nfce_number"], 55);
  EXPECT_EQ(g.recent[4]["fiscal_state"], "autorizada");

  // count refuses the injected name with an error instead of running it.
  EXPECT_NE(testkit::failure([&] { PdvOverviewService(store(), now).count("sales; DROP TABLE sales"); }), "(ok)");
}

}  // namespace
}  // namespace velmora
