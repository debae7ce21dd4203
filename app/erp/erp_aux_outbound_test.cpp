/*
 * Drives the pass of ErpCatalogRoutes against a fake ERP whose upsert answers are scripted per
 * call through the scenario's aux_upsert entry. Each test then checks the posted bodies taken from
 * the fake's journal, the outbox row count and the link table. Registers are created and edited
 * through the registers store, so every change is queued as in normal use. The cases cover
 * coalesced edits, an edit racing a held answer, refused answers and permissions, and what the
 * listing hides or refuses, including the 500-row limit. They also cover link conflicts in
 * acknowledge and a process killed mid-post.
 */
#include "app/erp/erp_aux_outbound.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "app/common/uuid.h"
#include "app/erp/erp_catalog_routes.h"
#include "app/erp/erp_testing.h"
#include "app/registers/pdv_aux_cadastros_store.h"
#include "app/store/local_store.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using erp_testing::ErpStoreTest;
using erp_testing::linkScenario;
using testkit::failure;

constexpr const char* kUpsertPath = "/api/gestao/sorvane/v1/cadastros-auxiliares/upsert";

class ErpAuxOutboundTest : public erp_testing::ErpPdvctlTest {
 protected:
  // The first call links the terminal with the scenario; later calls, with a fake already running,
  // hand the new scenario to startFake, so each case scripts its own answers.
  void linkWith(const Json& upsert = Json::object()) {
    Json s = linkScenario();
    s["aux_upsert"] = upsert;
    if (!fake)
      link(s);
    else
      startFake(s);
  }
  // Creates or edits a register through the registers store (which queues the change)
  // and returns its id.
  std::string save(const std::string& kind, const std::string& name, const std::string& id = "",
                   const std::string& phone = "") {
    PdvAuxCadastroInput input;
    input.kind = kind;
    if (!id.empty()) input.id = id;
    input.name = name;
    input.phone = phone;
    input.operatorId = admin;
    PdvAuxCadastrosStore(store()).save(input);
    // The id is found by kind and name, so names must be unique within a kind in each test.
    return store()
        .database()
        .queryValue("SELECT id FROM pdv_aux_cadastros WHERE kind = ? AND name = ?", {kind, name})
        .get<std::string>();
  }
  std::vector<Json> upserts() {
    std::vector<Json> out;
    for (const Json& r : fake->journal())
      if (r["path"] == kUpsertPath) out.push_back(Json::parse(r["body"].get<std::string>()));
    return out;
  }
  // Counts every outbox row, including the brand and orphan rows that the listing hides.
  Json queued() { return store().database().queryValue("SELECT COUNT(*) FROM pdv_aux_outbox"); }
  std::optional<Json> linkOf(const std::string& localId) {
    return store().database().queryOne("SELECT * FROM erp_aux_catalog_links WHERE local_id = ?", {localId});
  }
  using Result = std::map<std::string, int64_t>;
};

TEST_F(ErpAuxOutboundTest, AChangeIsSentOnceWithItsLatestTextsAndLinked) {
  linkWith();
  const std::string id = save("suppliers", "Fornecedor A", "", "41 1111-1111");
  // The second save replaces the queue row, so only one post goes out, carrying the second phone.
  save("suppliers", "Fornecedor A", id, "41 2222-2222");  // edited again before the pass
  EXPECT_EQ(ErpCatalogRoutes(*bridge()).sendPendingAuxiliaryCatalog(admin),
            (Result{{"sent", 1}, {"superseded", 0}, {"remaining", 0}}));
  auto bodies = upserts();
  ASSERT_EQ(bodies.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : bodies[0].items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"company", "terminal", "kind", "local_id", "erp_id", "erp_updated", "record"}));
  EXPECT_EQ(bodies[0]["erp_id"], "");
  EXPECT_EQ(bodies[0]["erp_updated"], "");
  EXPECT_EQ(bodies[0]["record"], (Json{{"name", "Fornecedor A"},
                                       {"document", ""},
                                       {"phone", "41 2222-2222"},
                                       {"email", ""},
                                       {"notes", ""},
                                       {"active", true}}));
  const auto link = linkOf(id);
  ASSERT_TRUE(link);
  EXPECT_EQ((*link)["tenant"], "EMPRESA_01");
  // v1 is the fake's version in its first answer; the second answer below sets v2.
  EXPECT_EQ((*link)["remote_updated"], "v1");
  EXPECT_EQ(queued(), 0);

  // The next change of the linked register carries its ERP id and version.
  PdvAuxCadastrosStore(store()).setActive("suppliers", id, false, admin);
  EXPECT_EQ(ErpCatalogRoutes(*bridge()).sendPendingAuxiliaryCatalog(admin).at("sent"), 1);
  bodies = upserts();
  EXPECT_EQ(bodies.back()["erp_id"], (*link)["erp_id"]);
  EXPECT_EQ(bodies.back()["erp_updated"], "v1");
  EXPECT_EQ(bodies.back()["record"]["active"], false);
  EXPECT_EQ((*linkOf(id))["remote_updated"], "v2");
}

TEST_F(ErpAuxOutboundTest, AnEditMadeWhileTheAnswerIsOnItsWayStaysQueued) {
  // The fake holds its answer to the first upsert for 3 s, leaving time for the edit below.
  linkWith({{"calls", {{"1", {{"hold_ms", 3000}}}}}});
  const std::string id = save("carriers", "Transportadora");
  std::map<std::string, int64_t> result;
  std::thread pass([&] { result = ErpCatalogRoutes(*bridge()).sendPendingAuxiliaryCatalog(admin); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits until the post has reached the fake, so the edit lands while the answer is held.
  while (upserts().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // This edit gives the queue row a new queue_id, so the pending acknowledgement finds no match
  // and writes nothing.
  save("carriers", "Transportadora", id, "11 9999-0000");
  pass.join();
  EXPECT_EQ(result, (Result{{"sent", 0}, {"superseded", 1}, {"remaining", 1}}));
  EXPECT_FALSE(linkOf(id));
  EXPECT_EQ(ErpCatalogRoutes(*bridge()).sendPendingAuxiliaryCatalog(admin),
            (Result{{"sent", 1}, {"superseded", 0}, {"remaining", 0}}));
  EXPECT_EQ(upserts().back()["record"]["phone"], "11 9999-0000");
  EXPECT_TRUE(linkOf(id));
}

TEST_F(ErpAuxOutboundTest, ARefusedAnswerStopsThePassAndKeepsTheChangeQueued) {
  struct Case {
    const char* name;
    Json change;
    const char* message;
  };
  const char* refused = "Resposta de gravação auxiliar não autenticada.";
  // Each change edits the fake's first answer by removing or merging fields. The first six fail
  // the answer check in the route; the last two pass it but are refused by acknowledge, whose id
  // and version checks give another message.
  const Case cases[] = {
      {"stock_write missing", {{"remove", {"stock_write"}}}, refused},
      {"stock_write true", {{"merge", {{"stock_write", true}}}}, refused},
      {"finance_write missing", {{"remove", {"finance_write"}}}, refused},
      {"other contract", {{"merge", {{"contract", "x"}}}}, refused},
      {"other local id", {{"merge", {{"local_id", "outro"}}}}, refused},
      {"erp_id a number", {{"merge", {{"erp_id", 12345678}}}}, refused},
      {"erp_id short", {{"merge", {{"erp_id", "AB"}}}}, "Confirmação ERP inválida."},
      {"empty version", {{"merge", {{"erp_updated", ""}}}}, "Confirmação ERP inválida."},
  };
  const std::string id = save("categories", "Bebidas");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rescripts the fake; the same queued category is posted each time and stays queued
    // and unlinked after the throw.
    linkWith({{"calls", {{"1", c.change}}}});
    EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).sendPendingAuxiliaryCatalog(admin); }), c.message);
    EXPECT_EQ(queued(), 1);
    EXPECT_FALSE(linkOf(id));
  }
  // A cashier's pass posts, but its confirmation is refused and the change stays queued.
  linkWith();
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).sendPendingAuxiliaryCatalog(cashier); }),
            "Acesso negado: Alterar configurações fiscais e gerais.");
  EXPECT_EQ(queued(), 1);
  EXPECT_EQ(ErpCatalogRoutes(*bridge()).sendPendingAuxiliaryCatalog(admin).at("sent"), 1);
}

TEST_F(ErpAuxOutboundTest, TheListingSkipsBrandsAndRefusesWhatItCannotSend) {
  linkWith();
  auto& db = store().database();
  // Makes sure the link table exists before the raw SQL below touches it.
  ErpAuxOutboundR14::_db(store());
  // The registers store no longer queues brands, but a migrated database may still hold
  // such a row.
  const std::string brand = save("brands", "Marca X");
  // Positional values in the outbox's column order, with the queue id first.
  db.run("INSERT INTO pdv_aux_outbox VALUES ('q-brand', 'brands', ?, 'x', '2000-01-01T00:00:00Z')", {brand});
  // A queue row whose register is gone.
  db.run("INSERT INTO pdv_aux_outbox VALUES ('q-gone', 'suppliers', ?, 'x', '2000-01-01T00:00:00Z')", {newUuidV4()});
  // Both rows are hidden and neither throws, so the listing is empty.
  EXPECT_TRUE(ErpAuxOutboundR14::pending(store(), "EMPRESA_01").empty());
  const std::string id = save("suppliers", "Fornecedor");
  EXPECT_EQ(ErpCatalogRoutes(*bridge()).sendPendingAuxiliaryCatalog(admin),
            (Result{{"sent", 1}, {"superseded", 0}, {"remaining", 0}}));
  // After a successful pass the hidden rows are still there: only the supplier's row was confirmed
  // and deleted.
  EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM pdv_aux_outbox WHERE local_id = ?", {brand}), 1);
  EXPECT_EQ(queued(), 2);  // the brand and the orphan stay

  EXPECT_EQ(failure([&] { ErpAuxOutboundR14::pending(store(), "EMP"); }), "Empresa ERP inválida.");
  // A link of the register to another ERP company.
  save("suppliers", "Fornecedor", id, "1");
  // The re-save above queued a change, and the link is now moved to another company, so the
  // listing meets a foreign link.
  db.run("UPDATE erp_aux_catalog_links SET tenant = 'OUTRA_EMPRESA' WHERE local_id = ?", {id});
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).sendPendingAuxiliaryCatalog(admin); }),
            "Cadastro vinculado a outra empresa ERP.");
  db.run("DELETE FROM erp_aux_catalog_links");
  // A local id not shaped like a UUID, and a kind the ERP does not know.
  db.run("UPDATE pdv_aux_cadastros SET id = 'local-1' WHERE id = ?", {id});
  db.run("UPDATE pdv_aux_outbox SET local_id = 'local-1' WHERE local_id = ?", {id});
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).sendPendingAuxiliaryCatalog(admin); }),
            "ID de cadastro local inválido.");
  // units passes the query's brand filter but not the kind check.
  db.run("UPDATE pdv_aux_cadastros SET kind = 'units' WHERE id = 'local-1'");
  db.run("UPDATE pdv_aux_outbox SET kind = 'units' WHERE local_id = 'local-1'");
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).sendPendingAuxiliaryCatalog(admin); }),
            "Cadastro fora do escopo.");
  db.run("DELETE FROM pdv_aux_outbox WHERE local_id = 'local-1'");

  // 500 changes are listed; 501 are refused before any post.
  {
    // The 500 rows go in one transaction; the brand and orphan rows stay hidden, so exactly 500
    // are listed.
    sqlite::Transaction tx(db);
    for (int n = 0; n < 500; ++n) {
      const std::string local = newUuidV4();
      tx.run(
          "INSERT INTO pdv_aux_cadastros (id, kind, name, created_at, updated_at) VALUES (?, 'categories', ?, 'x', "
          "'x')",
          {local, "Categoria " + std::to_string(n)});
      tx.run("INSERT INTO pdv_aux_outbox VALUES (?, 'categories', ?, 'x', '2026-01-01T00:00:00Z')",
             {newUuidV4(), local});
    }
    tx.commit();
  }
  EXPECT_EQ(ErpAuxOutboundR14::pending(store(), "EMPRESA_01").size(), 500u);
  // One more queued change makes 501 rows, so the pass throws while listing and the journal gains
  // no post.
  save("categories", "A mais");
  const size_t posts = upserts().size();
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).sendPendingAuxiliaryCatalog(admin); }),
            "Fila de cadastros acima do limite.");
  EXPECT_EQ(upserts().size(), posts);
}

TEST_F(ErpAuxOutboundTest, TheAcknowledgementKeepsOneLinkPerRegister) {
  ErpAuxOutboundR14::_db(store());
  auto& db = store().database();
  const std::string a = save("suppliers", "A"), b = save("suppliers", "B");
  auto queueOf = [&](const std::string& id) {
    return db.queryValue("SELECT queue_id FROM pdv_aux_outbox WHERE local_id = ?", {id}).get<std::string>();
  };
  EXPECT_TRUE(
      ErpAuxOutboundR14::acknowledge(store(), "EMPRESA_01", "FORN_0001", "suppliers", a, admin, queueOf(a), "v1"));
  // B answered with A's ERP id, and A answered with another one: conflicts, rolled back.
  EXPECT_EQ(failure([&] {
              ErpAuxOutboundR14::acknowledge(store(), "EMPRESA_01", "FORN_0001", "suppliers", b, admin, queueOf(b),
                                             "v1");
            }),
            "Conflito entre vínculos de empresas.");
  // Re-saving A gives it a new queue id; confirming it with a different ERP id meets A's existing
  // FORN_0001 link.
  save("suppliers", "A", a, "2");
  EXPECT_EQ(failure([&] {
              ErpAuxOutboundR14::acknowledge(store(), "EMPRESA_01", "FORN_0002", "suppliers", a, admin, queueOf(a),
                                             "v2");
            }),
            "Conflito entre vínculos de empresas.");
  // Both failures rolled back, so A and B are still queued.
  EXPECT_EQ(queued(), 2);
  // An old queue id: nothing written.
  EXPECT_FALSE(
      ErpAuxOutboundR14::acknowledge(store(), "EMPRESA_01", "FORN_0001", "suppliers", a, admin, "velho", "v3"));
  // The false return wrote nothing: A's version is still v1, not v3.
  EXPECT_EQ(db.queryValue("SELECT remote_updated FROM erp_aux_catalog_links WHERE local_id = ?", {a}), "v1");
  EXPECT_EQ(failure([&] {
              // brands is not an outbound kind, so the input check fails before the queue is
              // looked at.
              ErpAuxOutboundR14::acknowledge(store(), "EMPRESA_01", "FORN_0001", "brands", a, admin, queueOf(a), "v3");
            }),
            "Confirmação ERP inválida.");
}

TEST_F(ErpAuxOutboundTest, ASendKilledWhileTheAnswerIsHeldPostsTheSameChangeAgain) {
  Json s = linkScenario();
  // The answer is held for 120 s, far longer than the wait below, so the child is killed before
  // any confirmation.
  s["aux_upsert"] = Json{{"calls", {{"1", {{"hold_ms", 120000}}}}}};
  linkThroughPdvctl(s);
  reopen();
  const std::string id = save("suppliers", "Fornecedor");
  const Json queueId = store().database().queryValue("SELECT queue_id FROM pdv_aux_outbox");
  // The send runs in a child process, with the action and actor passed as arguments.
  auto child = start({"action=registers-send", "actor=" + admin});
  ASSERT_TRUE(child->started());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (upserts().empty() && std::chrono::steady_clock::now() < deadline) child->readOutput(20);
  ASSERT_EQ(upserts().size(), 1u);
  // A negative pid signals the child's whole process group.
  ASSERT_EQ(::kill(-child->pid(), SIGKILL), 0);
  EXPECT_EQ(child->finish(std::chrono::steady_clock::now() + std::chrono::seconds(30)).signal, SIGKILL);
  reopen();
  // Nothing was confirmed, so the queue row keeps its original queue_id.
  EXPECT_EQ(store().database().queryValue("SELECT queue_id FROM pdv_aux_outbox WHERE local_id = ?", {id}), queueId);

  EXPECT_EQ(run({"action=registers-send", "actor=" + admin})["counters"],
            (Json{{"remaining", 0}, {"sent", 1}, {"superseded", 0}}));
  const auto bodies = upserts();
  ASSERT_EQ(bodies.size(), 2u);
  // With no link written, the retry posts a body identical to the killed one, empty ERP id
  // included.
  EXPECT_EQ(bodies[1], bodies[0]);
  reopen();
  // After reopening, exactly one link exists for the register.
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM erp_aux_catalog_links WHERE local_id = ?", {id}), 1);
  EXPECT_EQ(queued(), 0);
}

}  // namespace
}  // namespace velmora
