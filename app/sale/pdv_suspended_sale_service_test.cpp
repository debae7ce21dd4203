// Held sales: holding with its checks and limits, reading back, the list, the pdvctl
// commands, and a resumed sale finished by a process killed at each statement.
#include "app/sale/pdv_suspended_sale_service.h"

#include <gtest/gtest.h>

#include "app/store/local_store.h"
#include "app/store/pdvctl_testing.h"
#include "app/store/cash_store.h"
#include "testkit/app_error_testing.h"

using namespace velmora;
using namespace velmora::store_testing;
using velmora::testkit::failure;

namespace {

using HeldCart = std::vector<std::pair<std::string, double>>;

// The fixture has two priced products and "avulso" with price 0, which only a typed price can
// fill, and a cash register opened by admin.
class HeldSales : public PdvctlStoreTest {
 protected:
  void SetUp() override {
    PdvctlStoreTest::SetUp();
    product("arroz", "Arroz 5kg", 2500, 1000);
    product("feijao", "Feijão", 899, 1000);
    product("avulso", "Item avulso", 0, 1000);
    CashStore(store()).openCash(admin, 0);
  }
  // The service keeps no state, so a fresh one per call works on the same store.
  PdvSuspendedSaleService service() { return PdvSuspendedSaleService(store()); }
  // Defaults: no client or seller, receipt only, pix, and admin as operator unless `op` is given.
  std::string hold(const HeldCart& cart, const std::optional<std::string>& id = std::nullopt, int64_t discount = 0,
                   int64_t freight = 0, const std::map<std::string, int64_t>& prices = {}, const std::string& op = "") {
    return service().hold(cart, std::nullopt, "", discount, id, freight, true, op.empty() ? admin : op, "pix",
                          std::nullopt, prices);
  }
  int64_t heldCount() { return value("SELECT COUNT(*) FROM suspended_sales").get<int64_t>(); }
  Json payloadOf(const std::string& id) {
    return Json::parse(value("SELECT payload FROM suspended_sales WHERE id=?", {id}).get<std::string>());
  }
};

}  // namespace

TEST_F(HeldSales, HoldStoresThePayloadInOrderAndHoldingAgainUpdatesTheSameRow) {
  // The typed price for "arroz" is ignored because it has a stored price; only "avulso" gets an
  // override.
  const std::string id =
      service().hold({{"arroz", 2}, {"feijao", 0.333}, {"avulso", 1}}, "c-1", "Cliente Um", 100, std::nullopt, 250,
                     false, cashier, "cartao_debito", "v-1", {{"avulso", 1234}, {"arroz", 999}});
  const Json payload = payloadOf(id);
  // jq reads the keys in the order they were written.
  auto jq = testkit::runProcess("/usr/bin/jq", {"-c", "keys_unsorted"}, {.input = payload.dump()});
  EXPECT_EQ(jq.out,
            "[\"cart\",\"zero_price_overrides\",\"total_cents\",\"payment\",\"client_id\",\"client_name\","
            "\"seller_id\",\"discount_cents\",\"freight_cents\",\"non_fiscal\"]\n");
  // 2 x 25,00 + 0.333 x 8,99 (299.367 -> 299) + 12,34, plus freight, minus discount.
  EXPECT_EQ(payload["total_cents"], 5000 + 299 + 1234 + 250 - 100);
  EXPECT_EQ(payload["zero_price_overrides"], (Json{{"avulso", 1234}}));
  // Quantities are stored as doubles in cart order, not sorted by key.
  EXPECT_EQ(payload["cart"].dump(), R"({"arroz":2.0,"feijao":0.333,"avulso":1.0})");
  EXPECT_EQ(payload["client_id"], "c-1");
  EXPECT_EQ(payload["seller_id"], "v-1");
  EXPECT_EQ(payload["payment"], "cartao_debito");
  EXPECT_EQ(payload["non_fiscal"], false);
  const Json createdAt = value("SELECT created_at FROM suspended_sales WHERE id=?", {id});

  // A typed price of 0 for a product without a price adds nothing and is not stored.
  const std::string again = hold({{"avulso", 3}}, id, 0, 0, {{"avulso", 0}});
  EXPECT_EQ(again, id);
  EXPECT_EQ(heldCount(), 1);
  EXPECT_EQ(payloadOf(id)["total_cents"], 0);
  EXPECT_EQ(payloadOf(id)["zero_price_overrides"], Json::object());
  // Re-holding keeps created_at and replaces operator_id.
  EXPECT_EQ(value("SELECT created_at FROM suspended_sales WHERE id=?", {id}), createdAt);
  EXPECT_EQ(value("SELECT operator_id FROM suspended_sales WHERE id=?", {id}), admin);
  // Holding writes no stock moves and no sale.
  EXPECT_EQ(value("SELECT COUNT(*) FROM stock_moves"), 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM sales"), 0);
}

TEST_F(HeldSales, RefusalsLeaveTheTableAsItWas) {
  HeldCart tooMany;
  // 201 entries fail the size check before any product is looked up, even though none of these ids
  // exist.
  for (int i = 0; i < 201; ++i) tooMany.emplace_back("arroz" + std::to_string(i), 1);
  const auto input = AppError::Kind::Input, state = AppError::Kind::State;
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;
    AppError::Kind kind;
  };
  const std::vector<Case> cases = {
      {"empty cart", [&] { hold({}); }, "Informe de 1 a 200 itens antes de suspender a venda.", state},
      {"201 entries", [&] { hold(tooMany); }, "Informe de 1 a 200 itens antes de suspender a venda.", state},
      {"quantity 10000.5",
       [&] {
         hold({{"arroz", 10000.5}});
       },
       "Carrinho invalido para suspensao.", input},
      {"quantity 0",
       [&] {
         hold({{"arroz", 0}});
       },
       "Carrinho invalido para suspensao.", input},
      {"quantity NaN",
       [&] {
         hold({{"arroz", std::nan("")}});
       },
       "Carrinho invalido para suspensao.", input},
      {"empty product id",
       [&] {
         hold({{"", 1}});
       },
       "Carrinho invalido para suspensao.", input},
      {"negative freight",
       [&] {
         hold({{"arroz", 1}}, std::nullopt, 0, -1);
       },
       "Frete inválido.", input},
      {"freight too high",
       [&] {
         hold({{"arroz", 1}}, std::nullopt, 0, 1000000000);
       },
       "Frete inválido.", input},
      {"negative discount",
       [&] {
         hold({{"arroz", 1}}, std::nullopt, -1);
       },
       "Desconto invalido.", input},
      {"discount above the items",
       [&] {
         // One "arroz" is 2500 cents, so a discount of 2501 leaves a negative total.
         hold({{"arroz", 1}}, std::nullopt, 2501);
       },
       "Total inválido para suspender.", state},
      {"total too high",
       [&] {
         // 10000 × 2500 + 10000 × 899 = 33,990,000 cents plus 999,999,999 of freight exceeds
         // kMaxCents, although the freight alone is within its limit.
         hold({{"arroz", 10000}, {"feijao", 10000}}, std::nullopt, 0, 999999999);
       },
       "Total inválido para suspender.", state},
      {"unknown product",
       [&] {
         hold({{"nada", 1}});
       },
       "Produto indisponível para suspender a venda.", state},
      {"unknown held id",
       [&] {
         hold({{"arroz", 1}}, std::string("h-x"));
       },
       "Venda em espera não localizada.", state},
      {"operator without permission",
       [&] {
         // The permission message is not pinned here; only that it is non-empty and of State kind.
         hold({{"arroz", 1}}, std::nullopt, 0, 0, {}, "op-nobody");
       },
       "", state},
  };
  // The table is created before the snapshot, so the first refused call's table creation does not
  // show as a difference.
  service()._ensureTable();
  const std::string before = contents();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppError::Kind kind;
    const std::string message = failure(c.call, &kind);
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(kind, c.kind);
    // Every refusal must leave the database contents exactly as they were before it.
    EXPECT_EQ(contents(), before);
  }
  // Exactly 10,000 may be held; a discount equal to the items' total too.
  EXPECT_FALSE(hold({{"arroz", 10000}}).empty());
  EXPECT_FALSE(hold({{"arroz", 1}}, std::nullopt, 2500).empty());
}

TEST_F(HeldSales, FiftyRowsRefuseANewHoldButNotTheResumedOne) {
  std::string first;
  for (int i = 0; i < 50; ++i) {
    // The limit counts every row, whichever operator held it.
    const std::string id = hold({{"arroz", 1}}, std::nullopt, 0, 0, {}, i % 2 ? cashier : admin);
    if (i == 0) first = id;
  }
  const std::string before = contents();
  EXPECT_EQ(failure([&] { hold({{"feijao", 1}}); }), "Limite de 50 vendas em espera atingido neste caixa.");
  EXPECT_EQ(contents(), before);
  // The resumed sale is updated in place even at 50 rows, so the count stays 50.
  EXPECT_EQ(hold({{"feijao", 2}}, first), first);
  EXPECT_EQ(heldCount(), 50);
  EXPECT_EQ(payloadOf(first)["cart"], (Json{{"feijao", 2.0}}));
}

TEST_F(HeldSales, ReadChecksThePayloadAndTheProducts) {
  const std::string id = hold({{"arroz", 1.5}, {"avulso", 2}}, std::nullopt, 0, 0, {{"avulso", 700}});
  Json sale = service().read(id);
  EXPECT_EQ(sale["cart"], (Json{{"arroz", 1.5}, {"avulso", 2.0}}));
  EXPECT_EQ(sale["zero_price_overrides"], (Json{{"avulso", 700}}));
  EXPECT_EQ(sale["payment"], "pix");

  // Payloads are written straight into the row to reach read's checks without going through hold.
  auto write = [&](const std::string& payload) {
    store().database().run("UPDATE suspended_sales SET payload=? WHERE id=?", {payload, id});
  };
  struct Case {
    const char* payload;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"not json", "Venda em espera invalida."},
      {"[1]", "Venda em espera invalida."},
      {R"({"cart":{}})", "Carrinho suspenso vazio/invalido."},
      {R"({"cart":[1]})", "Carrinho suspenso vazio/invalido."},
      {R"({"cart":{"arroz":"1"}})", "Quantidade suspensa invalida."},
      {R"({"cart":{"arroz":-1}})", "Quantidade suspensa invalida."},
      {R"({"cart":{"":1}})", "Quantidade suspensa invalida."},
      {R"({"cart":{"sumido":1}})",
       "Produto indisponível: sumido. A venda permanece em espera; reative o produto para retomar."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    write(c.payload);
    EXPECT_EQ(failure([&] { service().read(id); }), c.message);
  }
  // Typed prices only for cart products, as integers above 0.
  write(R"({"cart":{"arroz":2},"zero_price_overrides":{"arroz":5,"feijao":9,"x":1.5},"payment":"pix"})");
  EXPECT_EQ(service().read(id)["zero_price_overrides"], (Json{{"arroz", 5}}));
  write(R"({"cart":{"arroz":2},"zero_price_overrides":"?"})");
  EXPECT_EQ(service().read(id)["zero_price_overrides"], Json::object());
  // A deactivated product names itself; the row stays.
  store().database().run("UPDATE products SET active=0 WHERE id='arroz'");
  EXPECT_EQ(failure([&] { service().read(id); }),
            "Produto indisponível: Arroz 5kg. A venda permanece em espera; reative o produto para retomar.");
  EXPECT_EQ(heldCount(), 1);
  EXPECT_EQ(failure([&] { service().read("h-x"); }), "Venda em espera nao localizada.");
}

TEST_F(HeldSales, WaitingListsNewestFirstWithOperatorAndSummary) {
  service()._ensureTable();
  // 52 rows, one minute apart: row 50 has an unreadable payload and row 51 an unknown operator.
  for (int i = 0; i < 52; ++i) {
    char at[32];
    std::snprintf(at, sizeof at, "2026-03-01T10:%02d:00.000Z", i);
    store().database().run("INSERT INTO suspended_sales(id, created_at, operator_id, payload) VALUES (?, ?, ?, ?)",
                           {"h" + std::to_string(100 + i), std::string(at), i == 51 ? "op-gone" : admin,
                            i == 50 ? std::string("broken")
                                    : Json{{"cart", {{"arroz", 1}, {"feijao", 2}}},
                                           {"total_cents", 4298},
                                           {"client_name", "Bia"},
                                           {"non_fiscal", true}}
                                          .dump()});
  }
  const auto rows = service().waiting();
  // The limit of 50 drops the two oldest rows, h100 and h101, so the last one listed is h102.
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows[0]["id"], "h151");
  EXPECT_TRUE(rows[0]["operator_name"].is_null());
  EXPECT_EQ(rows[0]["item_count"], 2);
  EXPECT_EQ(rows[1]["id"], "h150");
  // The broken payload's row is listed without summary fields.
  EXPECT_FALSE(rows[1].contains("total_cents"));
  EXPECT_EQ(rows[2]["operator_name"], "Ana Admin");
  EXPECT_EQ(rows[2]["total_cents"], 4298);
  EXPECT_EQ(rows[2]["client_name"], "Bia");
  EXPECT_EQ(rows[2]["non_fiscal"], true);
  EXPECT_EQ(rows[49]["id"], "h102");
}

TEST_F(HeldSales, PdvctlHoldsListsAndReads) {
  // "3,50" is read as 350 cents and "1,00" as 100, giving 5000 + 350 − 100.
  const Json held = run({"sale", "action=hold", "actor=" + admin, "items=arroz:2;avulso:1", "prices=avulso:3,50",
                         "client_name=Bia", "discount=1,00", "method=pix"});
  const std::string id = held["id"];
  const Json list = run({"sale", "action=held"});
  ASSERT_EQ(list["held"].size(), 1u);
  EXPECT_EQ(list["held"][0]["total_cents"], 5000 + 350 - 100);
  EXPECT_EQ(list["held"][0]["operator_name"], "Ana Admin");
  const Json read = run({"sale", "action=held-read", "id=" + id});
  EXPECT_EQ(read["sale"]["zero_price_overrides"], (Json{{"avulso", 350}}));
  EXPECT_EQ(run({"sale", "action=hold", "actor=" + admin, "items=arroz:10000.5"}, 1)["error"],
            "Carrinho invalido para suspensao.");
  // The sale that finishes it deletes the row.
  run({"sell", "actor=" + admin, "items=arroz:2;avulso:1", "prices=avulso:3,50", "held=" + id});
  EXPECT_EQ(run({"sale", "action=held"})["held"], Json::array());
  EXPECT_EQ(run({"sale", "action=held-read", "id=" + id}, 1)["error"], "Venda em espera nao localizada.");
}

// One case per block of the finishing's statement events.
class HeldSaleKilled : public HeldSales, public ::testing::WithParamInterface<KillBlock> {};

TEST_P(HeldSaleKilled, WhileFinishingKeepsBothOrNeither) {
  // Each case sells a product of its own, so its footprint is its own.
  std::map<std::string, std::string> productOf;
  // Each case sells a new product with a price of 150, so counting its sale_items and stock
  // concerns that case alone.
  auto prepare = [&] {
    const std::string p = "p" + std::to_string(productOf.size());
    product(p, "Produto " + p, 150, 10);
    const std::string id = hold({{p, 1}, {"feijao", 2}});
    productOf[id] = p;
    return id;
  };
  // The store is reopened before each run; crash_at passes the statement event at which the
  // process is killed.
  auto command = [&](const std::string& id, const std::string& crashAt) {
    std::vector<std::string> args = {"sell", "actor=" + admin, "items=" + productOf[id] + ":1;feijao:2", "held=" + id};
    if (!crashAt.empty()) args.push_back("crash_at=" + crashAt);
    reopen();
    return ctl(args);
  };
  // The footprint covers whether the held row remains, the sale lines of the case's product, and
  // its stock.
  auto footprint = [&](const std::string& id) {
    return Json{{"held", value("SELECT COUNT(*) FROM suspended_sales WHERE id=?", {id})},
                {"sales", value("SELECT COUNT(*) FROM sale_items WHERE product_id=?", {productOf[id]})},
                {"stock", value("SELECT stock FROM products WHERE id=?", {productOf[id]})}};
  };
  int finished = 0;
  // After each kill the check confirms that the database is intact and counts the runs whose
  // footprint changed, that is, where the sale went through.
  killAtEveryEvent(GetParam(), prepare, command, footprint,
                   [&](const std::string&, const Json& before, const Json& after, const Json&) {
                     EXPECT_EQ(Json(rows("PRAGMA integrity_check")), (Json{{{"integrity_check", "ok"}}}));
                     if (after != before) ++finished;
                   });
  // The last events come after the COMMIT: there the sale exists and its row is gone.
  if (GetParam().closing) {
    EXPECT_GE(finished, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, HeldSaleKilled, ::testing::ValuesIn(killBlocks(12, 4)),
                         [](const ::testing::TestParamInfo<KillBlock>& info) {
                           return killBlockName("finish", info.param);
                         });
