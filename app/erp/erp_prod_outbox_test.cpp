/*
 * Tests ErpProdOutbox against the store that the ErpOutboxTest fixture provides: fixed-width time
 * text, the cut-over, each event's payload, the sales left out, cancellation order, all-or-nothing
 * collect runs, the run bounds, cash closings, amount filtering, leases, mark transitions and the
 * ERP page queries. Almost every test first links the fixture's pair with `cutover()`, then
 * creates sales or closings through fixture helpers, and only then calls `collect()`. The
 * fixture's clock supplies every timestamp, which is why expected times such as 12:03:00.123000Z
 * can be written out exactly.
 */
#include "app/erp/erp_prod_outbox.h"

#include <gtest/gtest.h>

#include "app/erp/erp_testing.h"
#include "app/quotes/pdv_quote_service.h"
#include "app/store/cash_store.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using erp_testing::ErpOutboxTest;
using testkit::failure;

// Expected failure texts of `collect` for seller problems; several cases in the bad-sale test
// share each of them.
constexpr const char* kSellerInactive = "Vendedor da venda nao esta ativo. Corrija o vinculo antes de enviar ao ERP.";
constexpr const char* kSellerId =
    "Informe o ID do funcionario do ERP no cadastro deste vendedor antes da sincronizacao.";

// Adds helpers for linking, reading payloads and inserting sellers and converted quotes straight
// into the store.
class OutboxTest : public ErpOutboxTest {
 protected:
  // Must run before `collect`, which otherwise fails because no cut-over exists for the pair.
  void cutover() { ErpProdOutbox::cutover(store(), kTenant, kTerminal); }
  // The outbox keeps the payload as text, so it is parsed here to compare its structure.
  Json payload(const std::string& id) { return Json::parse(event(id)["payload"].get<std::string>()); }
  // Writes the ERP employee id exactly as given, padding included, so a test can check that the
  // payload trims it; `active` defaults to 1.
  void seller(const std::string& id, const std::string& erpId, int active = 1) {
    store().database().run(
        "INSERT INTO pdv_sellers(id, name, erp_employee_id, active, created_at) VALUES (?, ?, ?, ?, ?)",
        {id, "Vendedor " + id, erpId, active, isoUtc(manual.now())});
  }
  // `ensure()` creates the quotes table before the insert; each quote's number is the current
  // maximum plus one, so repeated calls never reuse a number.
  void quote(const std::string& id, const std::string& saleId, const std::string& payloadText) {
    PdvQuoteService(store()).ensure();
    store().database().run(
        "INSERT INTO pdv_quotes(id, number, company_cnpj, status, payload, created_at, updated_at, "
        "converted_sale_id) VALUES (?, (SELECT COALESCE(MAX(number), 0) + 1 FROM pdv_quotes), ?, 'convertido', ?, "
        "'x', 'x', ?)",
        {id, store_testing::kWindowCnpj, payloadText, saleId});
  }
};

// The fixed width is what lets `created_at` and lease columns be compared and ordered as text.
TEST_F(OutboxTest, TimesHaveOneFixedWidthFormWhoseTextOrderIsTimeOrder) {
  // This many microseconds is 2025-12-15T12:00:00Z, as the first expectation shows.
  const TimePoint base(std::chrono::microseconds(1765800000000000));
  EXPECT_EQ(ErpProdOutbox::utcText(base), "2025-12-15T12:00:00.000000Z");
  EXPECT_EQ(ErpProdOutbox::utcText(base + std::chrono::milliseconds(123)), "2025-12-15T12:00:00.123000Z");
  EXPECT_EQ(ErpProdOutbox::utcText(base + std::chrono::microseconds(123456)), "2025-12-15T12:00:00.123456Z");
  // isoUtc itself would put .123Z after .123456Z.
  const std::vector<std::chrono::microseconds> offsets{
      std::chrono::microseconds(0),      std::chrono::microseconds(1),      std::chrono::microseconds(123000),
      std::chrono::microseconds(123456), std::chrono::microseconds(124000), std::chrono::seconds(1)};
  // Each offset is later than the one before, so its text must also sort higher, e.g. .123000Z <
  // .123456Z < .124000Z; with three decimals, ".123Z" would sort after ".123456Z" because 'Z'
  // follows '4'.
  for (size_t i = 1; i < offsets.size(); ++i)
    EXPECT_LT(ErpProdOutbox::utcText(base + offsets[i - 1]), ErpProdOutbox::utcText(base + offsets[i])) << i;
}

// Only sales after the link are queued, each once, and the payload's key order is fixed.
TEST_F(OutboxTest, ASaleAfterTheCutoverIsQueuedOnceWithItsPayloadInOrder) {
  // This first sale becomes the cut-over: `cutover_rowid` is 1, so `collect` only examines sales
  // with a larger row number.
  sale();  // before the link: never sent
  cutover();
  EXPECT_EQ(store().database().queryValue("SELECT cutover_rowid FROM erp_prod_activation"), 1);
  EXPECT_EQ(store().database().queryValue("SELECT started_at FROM erp_prod_activation"), "2025-12-15T12:00:00.123000Z");

  store().database().run("INSERT INTO clients(id, name, document) VALUES ('c1', 'Maria', '123.456.789-09')");
  // The padded id shows up trimmed as "FUNC_0001" in the payload.
  seller("s1", "  FUNC_0001 ");
  const std::string plain = sale();
  // The one sale with a client, a seller and freight, so every optional part of the payload is
  // filled.
  const std::string full = sale({{"client_id", "c1"}, {"seller_id", "s1"}, {"freight_cents", 250}});
  store().database().run(
      "INSERT INTO fiscal_queue(id, sale_id, state, access_key, ambiente, numero, serie, protocolo, updated_at) "
      "VALUES ('fq1', ?, 'autorizada', '35251211222333000181650030000001001000001001', 2, 100, 3, '135250000000001', "
      "'x')",
      {full});
  // A client row that is gone gives a null customer.
  store().database().exec("PRAGMA foreign_keys=OFF");
  // Foreign keys are switched off only long enough to store a client id that has no row.
  const std::string ghost = sale({{"client_id", "c-gone"}});
  store().database().exec("PRAGMA foreign_keys=ON");

  // Three sales follow the cut-over; the second run adds nothing because each already has its
  // "sale_created" event.
  EXPECT_EQ(collect(), 3);
  EXPECT_EQ(collect(), 0);
  EXPECT_EQ(states(), (Json{{eventId(plain, "sale_created"), "pending"},
                            {eventId(full, "sale_created"), "pending"},
                            {eventId(ghost, "sale_created"), "pending"}}));
  // Event ids take the form tenant:terminal:sale id:kind; `plain` was the second sale made, hence
  // venda-2.
  EXPECT_EQ(eventId(plain, "sale_created"), "EMPRESA_01:CX-01:venda-2:sale_created");

  const Json row = event(eventId(full, "sale_created"));
  EXPECT_EQ(row["tenant"], "EMPRESA_01");
  EXPECT_EQ(row["sale_id"], full);
  EXPECT_EQ(row["attempts"], 0);
  EXPECT_EQ(row["last_error"], "");
  // A newly queued event has no next attempt time and no remote id yet.
  EXPECT_TRUE(row["next_attempt_at"].is_null());
  EXPECT_TRUE(row["remote_id"].is_null());
  // The sale's `created_at` keeps the sales table's three-decimal form, while outbox columns use
  // `utcText`; `quantity` is a double and the cancellation fields of the fiscal entry are null.
  const Json expected = {{"company", "EMPRESA_01"},
                         {"terminal", "CX-01"},
                         {"event_id", "EMPRESA_01:CX-01:venda-3:sale_created"},
                         {"kind", "sale_created"},
                         {"sale",
                          {{"id", "venda-3"},
                           {"number", 3},
                           {"seller_id", "FUNC_0001"},
                           {"status", "concluida"},
                           {"total_cents", 1000},
                           {"discount_cents", 0},
                           {"freight_cents", 250},
                           {"created_at", "2025-12-15T12:00:00.123Z"}}},
                         {"customer", {{"document", "123.456.789-09"}, {"name", "Maria"}}},
                         {"items", Json::array({{{"sku", "SKU-1"},
                                                 {"barcode", "7891000100103"},
                                                 {"name", "Café torrado"},
                                                 {"quantity", 2.0},
                                                 {"unit_cents", 500},
                                                 {"total_cents", 1000}}})},
                         {"payments", Json::array({{{"method", "dinheiro"}, {"amount_cents", 1000}}})},
                         {"fiscal", Json::array({{{"state", "autorizada"},
                                                  {"access_key", "35251211222333000181650030000001001000001001"},
                                                  {"ambiente", 2},
                                                  {"modelo", "65"},
                                                  {"numero", 100},
                                                  {"serie", 3},
                                                  {"protocolo", "135250000000001"},
                                                  {"protocolo_cancelamento", nullptr},
                                                  {"cancelamento_xml_retorno", nullptr}}})}};
  // Comparing dumps makes key order part of the check, which plain Json equality would ignore.
  EXPECT_EQ(payload(eventId(full, "sale_created")).dump(), expected.dump());  // key order included

  // Without freight the key is absent rather than zero, a missing seller gives "", and no client
  // gives a null customer.
  const Json simple = payload(eventId(plain, "sale_created"));
  EXPECT_FALSE(simple["sale"].contains("freight_cents"));
  EXPECT_EQ(simple["sale"]["seller_id"], "");
  EXPECT_TRUE(simple["customer"].is_null());
  EXPECT_TRUE(simple["fiscal"].empty());
  EXPECT_TRUE(payload(eventId(ghost, "sale_created"))["customer"].is_null());
}

// Only a quote whose payload names this tenant and a non-empty ERP order id suppresses the sale's
// event.
TEST_F(OutboxTest, SalesBornFromThisTenantsErpOrdersAreNeverQueued) {
  cutover();
  // The order marker: ERP source, this tenant and an order id; each case below changes at most one
  // of these.
  const Json erpOrder = {{"source", "erp"}, {"erp_tenant", "EMPRESA_01"}, {"erp_order_id", "PED_000000001"}};
  auto with = [&](const char* key, const Json& value) {
    Json changed = erpOrder;
    changed[key] = value;
    return changed.dump();
  };
  struct Case {
    const char* name;
    std::string payload;
    bool queued;
  };
  // Payloads that are not JSON, or are a list, count as local sales and are queued.
  const std::vector<Case> cases = {
      {"order of this tenant", erpOrder.dump(), false},
      {"order of another tenant", with("erp_tenant", "OUTRA_EMPRESA"), true},
      {"quote without order", with("erp_order_id", ""), true},
      {"local quote", Json{{"items", Json::array()}}.dump(), true},
      {"not JSON", "{quebrado", true},
      {"a list", "[1,2]", true},
  };
  int n = 0;
  // Each case adds exactly one sale, so a run adds either 1 event or 0.
  for (const Case& c : cases) {
    const std::string id = sale();
    quote("q" + std::to_string(++n), id, c.payload);
    EXPECT_EQ(collect(), c.queued ? 1 : 0) << c.name;
    EXPECT_EQ(event(eventId(id, "sale_created")).is_null(), !c.queued) << c.name;
  }
}

// Checks that a cancellation event is never queued ahead of, or without, the sale's "sale_created"
// event.
TEST_F(OutboxTest, CancellationsFollowTheirSaleCreatedEvent) {
  cutover();
  // Already cancelled when first examined, so it never gets a creation event and therefore never a
  // cancellation either.
  const std::string early = sale({{"status", "cancelada"}});  // cancelled before any run
  const std::string later = sale();
  const std::string nfce = sale();
  // A fiscal row in state "cancelada" makes the run add "nfce_cancelled" right after
  // "sale_created".
  store().database().run("INSERT INTO fiscal_queue(id, sale_id, state, updated_at) VALUES ('fq', ?, 'cancelada', 'x')",
                         {nfce});
  EXPECT_EQ(collect(), 3);  // later created; nfce created and nfce_cancelled in the same run
  EXPECT_EQ(states(), (Json{{eventId(later, "sale_created"), "pending"},
                            {eventId(nfce, "sale_created"), "pending"},
                            {eventId(nfce, "nfce_cancelled"), "pending"}}));
  // Queued in order: a sale's creation goes before its cancellation.
  EXPECT_LT(event(eventId(nfce, "sale_created"))["created_at"].get<std::string>(),
            event(eventId(nfce, "nfce_cancelled"))["created_at"].get<std::string>());

  // Both queued sales are now cancelled, so each gets a "sale_cancelled" event: 2 new, 5 in total.
  store().database().run("UPDATE sales SET status = 'cancelada' WHERE id IN (?, ?)", {later, nfce});
  EXPECT_EQ(collect(), 2);
  EXPECT_EQ(payload(eventId(later, "sale_cancelled"))["sale"]["status"], "cancelada");
  EXPECT_EQ(payload(eventId(later, "sale_cancelled"))["kind"], "sale_cancelled");
  EXPECT_EQ(collect(), 0);
  EXPECT_TRUE(event(eventId(early, "sale_created")).is_null());
  EXPECT_TRUE(event(eventId(early, "sale_cancelled")).is_null());
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM erp_prod_outbox"), 5);
}

// Any sale that cannot be built fails the whole run, including the good sales queued beside it.
TEST_F(OutboxTest, ABadSaleBlocksTheRunAndLeavesTheOutboxAsItWas) {
  EXPECT_EQ(failure([&] { collect(); }), "Corte inicial ERP não identificado.");
  cutover();
  const std::string queued = sale();
  seller("s-ok", "FUNC_0001");
  const std::string sellerLater = sale({{"seller_id", "s-ok"}});
  // Both are queued here; neither is examined again in later runs, as the later runs' count of 1
  // shows.
  ASSERT_EQ(collect(), 2);
  // A queued sale whose seller is deactivated later blocks nothing.
  store().database().run("UPDATE pdv_sellers SET active = 0 WHERE id = 's-ok'");
  seller("s-short", "abc");
  seller("s-off", "FUNC_0002", 0);
  // 33 letters is too long and "abc" too short for an ERP employee id.
  seller("s-long", std::string(33, 'A'));
  struct Case {
    const char* name;
    Json columns;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no items", {{"no_items", true}}, "Venda incompleta não pode entrar na fila ERP."},
      {"no payments", {{"no_payments", true}}, "Venda incompleta não pode entrar na fila ERP."},
      {"seller missing", {{"seller_id", "s-gone"}}, kSellerInactive},
      {"seller inactive", {{"seller_id", "s-off"}}, kSellerInactive},
      {"ERP id of three letters", {{"seller_id", "s-short"}}, kSellerId},
      {"ERP id too long", {{"seller_id", "s-long"}}, kSellerId},
  };
  // Each case adds one bad sale followed by one good one; the failure must leave the outbox
  // unchanged, and once the bad sale is cancelled (so it gets no event at all) the next run queues
  // only the good one.
  for (const Case& c : cases) {
    const std::string bad = sale(c.columns);
    const std::string after = sale();  // a later good sale is blocked too
    const std::string before = outboxContents();
    EXPECT_EQ(failure([&] { collect(); }), c.message) << c.name;
    EXPECT_EQ(outboxContents(), before) << c.name;
    store().database().run("UPDATE sales SET status = 'cancelada' WHERE id = ?", {bad});  // out of the way
    EXPECT_EQ(collect(), 1) << c.name;
  }
  // A product row that is gone.
  const std::string lost = sale();
  // Points an item at a product id that has no row.
  store().database().exec("PRAGMA foreign_keys=OFF");
  store().database().run("UPDATE sale_items SET product_id = 'p-gone' WHERE sale_id = ?", {lost});
  store().database().exec("PRAGMA foreign_keys=ON");
  EXPECT_EQ(failure([&] { collect(); }), "Produto de venda não localizado.");
  // Events queued before the failing run keep their state.
  EXPECT_EQ(event(eventId(queued, "sale_created"))["state"], "pending");
  EXPECT_EQ(event(eventId(sellerLater, "sale_created"))["state"], "pending");
}

// The 20,000 bound counts only sales still missing events, not every sale after the cut-over.
TEST_F(OutboxTest, OnlySalesStillLackingEventsCountTowardsTheBound) {
  cutover();
  // 20,001 sales without events are one over the bound, so the run fails and changes nothing.
  sales(ErpProdOutbox::kMaxPendingSales + 1);
  const std::string before = outboxContents();
  EXPECT_EQ(failure([&] { collect(); }), "Excesso de vendas sem conciliação ERP.");
  EXPECT_EQ(outboxContents(), before);
  // Once 1,001 of them have their events, the others fit.
  {
    // Gives venda-1 to venda-1001 a creation event directly, leaving 19,000 sales under the bound.
    sqlite::Transaction tx(store().database());
    for (int i = 1; i <= 1001; ++i) {
      const std::string id = "venda-" + std::to_string(i);
      tx.run(
          "INSERT INTO erp_prod_outbox(event_id, tenant, terminal, sale_id, kind, payload, created_at) "
          "VALUES (?, ?, ?, ?, 'sale_created', '{}', 'x')",
          {eventId(id, "sale_created"), kTenant, kTerminal, id});
    }
    tx.commit();
  }
  // 20,001 - 1,001 = 19,000 = kMaxPendingSales - 1000.
  EXPECT_EQ(collect(), ErpProdOutbox::kMaxPendingSales - 1000);
  EXPECT_EQ(collect(), 0);
}

// Closing times are compared as instants, not as text; closings at or after the link are queued.
TEST_F(OutboxTest, ClosingsFromTheFirstLinkAreQueuedComparedAsTimes) {
  // The store writes three decimals, or six when the microseconds are not zero.
  auto closeAt = [&](int64_t micros) {
    manual.set(TimePoint(std::chrono::microseconds(micros)));
    CashStore(store()).openCash(admin, 1000);
    CashStore(store()).closeCash(admin, 0, Json{{"dinheiro", 1500}, {"pix", 200}});
    return store().database().queryValue("SELECT id FROM cash_sessions ORDER BY rowid DESC LIMIT 1");
  };
  // Closes the fixture's open session at the current clock, before the link, so it is not queued.
  store().database().run("UPDATE cash_sessions SET closed_at = ? WHERE id = 'cx-aberto'", {isoUtc(manual.now())});
  const int64_t link = 1765800000123456;
  // 456 µs before the link is stored as .123Z; as text that sorts after .123456Z, yet it must be
  // left out.
  closeAt(link - 456);  // .123Z: before the link, though its text sorts after .123456Z
  manual.set(TimePoint(std::chrono::microseconds(link)));
  cutover();
  EXPECT_EQ(store().database().queryValue("SELECT started_at FROM erp_prod_activation"), "2025-12-15T12:00:00.123456Z");
  // A closing exactly at the link is included.
  const Json same = closeAt(link);         // .123456Z
  const Json after = closeAt(link + 544);  // .124Z
  EXPECT_EQ(collect(), 2);
  // Ordered by queue time, the closing at the link comes first.
  const auto rows = store().database().query("SELECT sale_id, kind FROM erp_prod_outbox ORDER BY created_at");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["sale_id"], same);
  EXPECT_EQ(rows[1]["sale_id"], after);
  EXPECT_EQ(rows[0]["kind"], "cash_closed");

  const Json p = Json::parse(event(eventId(same.get<std::string>(), "cash_closed"))["payload"].get<std::string>());
  const auto cash = store().database().queryOne("SELECT * FROM cash_sessions WHERE id = ?", {same}).value();
  // Closings carry `total_cents` 0 and empty item, payment and fiscal lists; the cash difference
  // of 500 equals the 1,500 counted minus the 1,000 opening.
  const Json expected = {
      {"company", "EMPRESA_01"},
      {"terminal", "CX-01"},
      {"event_id", eventId(same.get<std::string>(), "cash_closed")},
      {"kind", "cash_closed"},
      {"sale", {{"id", same}, {"total_cents", 0}, {"created_at", "2025-12-15T12:00:00.123456Z"}}},
      {"items", Json::array()},
      {"payments", Json::array()},
      {"fiscal", Json::array()},
      {"closing",
       {{"cash_id", same},
        {"opened_at", cash["opened_at"]},
        {"closed_at", "2025-12-15T12:00:00.123456Z"},
        {"operator_id", admin},
        {"opening_cents", 1000},
        {"counted", {{"dinheiro", 1500}, {"pix", 200}}},
        {"differences", {{"dinheiro", 500}, {"pix", 200}, {"cartao_credito", 0}, {"cartao_debito", 0}}}}}};
  EXPECT_EQ(p.dump(), expected.dump());
  EXPECT_EQ(collect(), 0);
}

// A run takes at most 1,000 closings, by closing time; the rest wait for the next run.
TEST_F(OutboxTest, TheThousandAndFirstClosingIsQueuedByTheNextRun) {
  cutover();
  {
    sqlite::Transaction tx(store().database());
    // Closing times grow by one second per session, so caixa-1000 is the latest and is left over.
    for (int i = 0; i < ErpProdOutbox::kMaxClosings + 1; ++i)
      tx.run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents, closed_at) VALUES (?, ?, ?, 0, ?)",
             {"caixa-" + std::to_string(i), admin, isoUtc(manual.now()),
              isoUtc(manual.now() + std::chrono::seconds(i + 1))});
    tx.commit();
  }
  EXPECT_EQ(collect(), ErpProdOutbox::kMaxClosings);
  EXPECT_TRUE(event(eventId("caixa-1000", "cash_closed")).is_null());
  EXPECT_EQ(collect(), 1);
  EXPECT_FALSE(event(eventId("caixa-1000", "cash_closed")).is_null());
}

// Keeps only keys of 1–30 lowercase letters or underscores whose values are whole numbers within
// ±100,000,000,000.
TEST_F(OutboxTest, ClosingAmountsKeepOnlyNamedWholeValuesWithinTheLimit) {
  const Json kept = ErpProdOutbox::closingAmounts(Json{
      {"dinheiro", 100},
      {"cartao_credito", -100000000000},
      {"pix", 100000000001},
      {"Pix", 5},
      {"pix2", 5},
      {"real", 10.5},
      {"texto", "10"},
      {std::string(31, 'a'), 1},
      {"", 1}}.dump());
  // Dropped: 100,000,000,001 (over the limit), "Pix" (uppercase), "pix2" (digit), 10.5 (not
  // whole), "10" (text), a 31-character key and the empty key.
  EXPECT_EQ(kept.dump(), (Json{{"dinheiro", 100}, {"cartao_credito", -100000000000}}).dump());
  // Null, empty or unparsable text, a list and a non-text value all give an empty object.
  for (const Json& empty : {Json(), Json(""), Json("não é json"), Json("[1]"), Json(42)})
    EXPECT_EQ(ErpProdOutbox::closingAmounts(empty), Json::object()) << empty.dump();
}

// The oldest 20 due events are claimed, and 5 after them, each leased for 180 seconds.
TEST_F(OutboxTest, ClaimsLeaseDueEventsFor180Seconds) {
  cutover();
  sales(25);
  ASSERT_EQ(collect(), 25);
  const auto first = ErpProdOutbox::claimReady(store(), kTenant, kTerminal);
  ASSERT_EQ(first.size(), 20u);
  EXPECT_EQ(first[0]["event_id"], eventId("venda-1", "sale_created"));
  EXPECT_EQ(first[19]["event_id"], eventId("venda-20", "sale_created"));
  const auto second = ErpProdOutbox::claimReady(store(), kTenant, kTerminal);
  ASSERT_EQ(second.size(), 5u);
  EXPECT_EQ(second[0]["event_id"], eventId("venda-21", "sale_created"));
  // All 25 are leased now, so nothing is left to claim.
  EXPECT_TRUE(ErpProdOutbox::claimReady(store(), kTenant, kTerminal).empty());
  // ready ignores the leases.
  EXPECT_EQ(ErpProdOutbox::ready(store(), kTenant, kTerminal).size(), 20u);
  // The lease ends 180 s after the clock's start: 12:00:00.123 + 3 min.
  EXPECT_EQ(store().database().queryValue("SELECT MIN(lease_until) FROM erp_prod_send_leases"),
            "2025-12-15T12:03:00.123000Z");

  // At 179 s the leases still hold; at 180 s they have expired and the batch limit returns 20.
  manual.advance(std::chrono::seconds(179));
  EXPECT_TRUE(ErpProdOutbox::claimReady(store(), kTenant, kTerminal).empty());
  manual.advance(std::chrono::seconds(1));
  EXPECT_EQ(ErpProdOutbox::claimReady(store(), kTenant, kTerminal).size(), 20u);
  // An event due later is neither ready nor claimed.
  manual.advance(std::chrono::seconds(180));
  ErpProdOutbox::MarkOptions later;
  later.next = manual.now() + std::chrono::seconds(30);
  for (int i = 1; i <= 25; ++i)
    ErpProdOutbox::mark(store(), eventId("venda-" + std::to_string(i), "sale_created"), "retry", 1, later);
  EXPECT_TRUE(ErpProdOutbox::ready(store(), kTenant, kTerminal).empty());
  EXPECT_TRUE(ErpProdOutbox::claimReady(store(), kTenant, kTerminal).empty());
  manual.advance(std::chrono::seconds(30));
  // Due again after 30 s, and still limited to a batch of 20.
  EXPECT_EQ(ErpProdOutbox::claimReady(store(), kTenant, kTerminal).size(), 20u);
}

// `mark` accepts only the listed states and moves, and a refused call leaves the queue unchanged.
TEST_F(OutboxTest, MarkAllowsOnlyTheQueueTransitions) {
  cutover();
  sale();
  ASSERT_EQ(collect(), 1);
  const std::string id = eventId("venda-1", "sale_created");
  ASSERT_EQ(ErpProdOutbox::claimReady(store(), kTenant, kTerminal).size(), 1u);
  auto mark = [&](const std::string& state, const std::string& remote = "") {
    ErpProdOutbox::MarkOptions o;
    o.remote = remote;
    ErpProdOutbox::mark(store(), id, state, 1, o);
  };

  // Refused input changes nothing, the lease included.
  const std::string before = outboxContents();
  // "pending" is not a state mark can set, and "aplicado" is no known state.
  EXPECT_EQ(failure([&] { mark("pending"); }), "Estado de confirmação não permitido.");
  EXPECT_EQ(failure([&] { mark("aplicado", "R1"); }), "Estado de confirmação não permitido.");
  // A remote reference of only spaces counts as missing for final states.
  EXPECT_EQ(failure([&] { mark("applied", "  "); }), "Confirmacao final sem referencia do ERP.");
  EXPECT_EQ(failure([&] { mark("cancelled"); }), "Confirmacao final sem referencia do ERP.");
  // An unknown event id is refused, and the message names that id.
  EXPECT_EQ(failure([&] { ErpProdOutbox::mark(store(), "EMPRESA_01:CX-01:nada:sale_created", "received", 1); }),
            "Transicao de fila recusada: EMPRESA_01:CX-01:nada:sale_created");
  EXPECT_EQ(outboxContents(), before);

  ErpProdOutbox::MarkOptions failed;
  // 600 characters are cut to kMaxErrorChars, 450.
  failed.error = std::string(600, 'e');
  failed.next = manual.now() + std::chrono::seconds(30);
  ErpProdOutbox::mark(store(), id, "retry", 1, failed);
  Json row = event(id);
  EXPECT_EQ(row["last_error"], std::string(450, 'e'));
  EXPECT_EQ(row["next_attempt_at"], "2025-12-15T12:00:30.123000Z");
  // `remote_id` is now "" rather than null, and the lease row is gone.
  EXPECT_EQ(row["remote_id"], "");
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM erp_prod_send_leases"), 0);

  // "retry" may move to "received"; from "received" only "applied" or "cancelled" are allowed.
  mark("received");
  EXPECT_EQ(failure([&] { mark("retry"); }), "Transicao de fila recusada: " + id);
  EXPECT_EQ(failure([&] { mark("conflict"); }), "Transicao de fila recusada: " + id);
  mark("applied", "ERP-77");
  row = event(id);
  EXPECT_EQ(row["state"], "applied");
  EXPECT_EQ(row["remote_id"], "ERP-77");
  // Reaching "applied" clears the error and the next attempt time.
  EXPECT_EQ(row["last_error"], "");
  EXPECT_TRUE(row["next_attempt_at"].is_null());
  // "applied" is final: no state, not even "applied" again, is accepted after it.
  for (const char* state : {"applied", "cancelled", "received", "retry"})
    EXPECT_EQ(failure([&] { mark(state, "ERP-78"); }), "Transicao de fila recusada: " + id) << state;
}

TEST_F(OutboxTest, StatsCountThePairsStatesAndConflictsAreListed) {
  cutover();
  sales(3);
  ASSERT_EQ(collect(), 3);
  ErpProdOutbox::MarkOptions refused;
  refused.error = "ERP HTTP 409: Evento divergente";
  ErpProdOutbox::mark(store(), eventId("venda-1", "sale_created"), "conflict", 1, refused);
  ErpProdOutbox::mark(store(), eventId("venda-2", "sale_created"), "auth_blocked", 1);
  EXPECT_EQ(ErpProdOutbox::stats(store(), kTenant, kTerminal),
            (std::map<std::string, int64_t>{{"auth_blocked", 1}, {"conflict", 1}, {"pending", 1}}));
  // The states of another terminal of the same tenant are counted separately; it has none.
  EXPECT_TRUE(ErpProdOutbox::stats(store(), kTenant, "CX-02").empty());
  const auto conflicts = ErpProdOutbox::conflicts(store(), kTenant, kTerminal);
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0]["event_id"], eventId("venda-1", "sale_created"));
  EXPECT_EQ(conflicts[0]["last_error"], "ERP HTTP 409: Evento divergente");

  // Advancing 5 s shows that the released event becomes due at the current time, 12:00:05.123000Z.
  manual.advance(std::chrono::seconds(5));
  EXPECT_EQ(ErpProdOutbox::releaseAuthBlocked(store(), kTenant, kTerminal), 1);
  const Json row = event(eventId("venda-2", "sale_created"));
  EXPECT_EQ(row["state"], "retry");
  EXPECT_EQ(row["next_attempt_at"], "2025-12-15T12:00:05.123000Z");
  // Only "auth_blocked" events are released; conflicts keep their state.
  EXPECT_EQ(event(eventId("venda-1", "sale_created"))["state"], "conflict");
}

}  // namespace
}  // namespace velmora
