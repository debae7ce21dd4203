/*
 * Tests the title queue and the title send run against a store fixture and a fake ERP. They cover
 * the date rule, create's checks and audit row, the schema step on an older table, acknowledge's
 * once-only update, a run's order, filtering and stop on a bad answer, and the rule that keeps a
 * title with the company it was made under. A second fixture drives the same actions through the
 * pdvctl binary: a sender killed mid-run, and creates killed at each statement event. In both,
 * every title must keep exactly one matching audit row and be confirmed once.
 */
#include "app/finance/erp_finance_outbox_r14.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <set>

#include "app/common/uuid.h"
#include "app/erp/erp_testing.h"
#include "app/finance/erp_finance_routes.h"
#include "contract/child_process.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;

class ErpFinanceTitlesTest : public erp_testing::ErpStoreTest {
 protected:
  using Queue = ErpFinanceOutboxR14;
  static constexpr const char* kTitles = "/api/gestao/sorvane/v1/financeiro/lancamentos";

  // The link row alone (the queue reads the tenant from it; no ERP is asked).
  void linkRow(const std::string& tenant = "EMPRESA_01") {
    bridge()->linkInfo();
    store().database().run(
        "INSERT OR REPLACE INTO erp_link(id, tenant, terminal, mode) VALUES (1, ?, 'CX-01', 'preview')", {tenant});
  }
  std::string create(const std::string& kind = "pagar", const std::string& description = "Aluguel da loja",
                     int64_t cents = 1000) {
    return Queue::create(store(), cents, description, "2024-02-29", kind, admin);
  }
  // `count` pending titles written straight into the table, oldest first.
  void pendingRows(int count, const std::string& kind = "receber") {
    // _init runs first because the INSERT names `company`, which exists only after the schema
    // step.
    Queue::_init(store());
    sqlite::Transaction tx(store().database());
    for (int i = 0; i < count; ++i)
      tx.run(
          "INSERT INTO pdv_finance_outbox(id, kind, description, due_date, amount_cents, created_utc, updated_utc, "
          "company) VALUES (?, ?, 'Conta antiga', '2024-03-01', 100, ?, ?, 'EMPRESA_01')",
          {newUuidV4(), kind, "2024-01-01T00:00:00." + std::to_string(100000 + i) + "Z",
           "2024-01-01T00:00:00.000000Z"});
    tx.commit();
  }
  Json title(const std::string& id) {
    // A missing id yields an empty Json instead of an empty optional.
    return store().database().queryOne("SELECT * FROM pdv_finance_outbox WHERE id = ?", {id}).value_or(Json());
  }
  std::vector<Json> audit(const std::string& action) {
    return store().database().query("SELECT * FROM audit_log WHERE action = ? ORDER BY rowid", {action});
  }
  std::string tables() {
    std::string out;
    for (const char* table : {"pdv_finance_outbox", "audit_log"})
      if (store().database().queryOne("SELECT 1 FROM sqlite_master WHERE name = ?", {table}))
        out += Json(store().database().query(std::string("SELECT * FROM ") + table + " ORDER BY rowid")).dump();
    return out;
  }
  // The bodies of the title POSTs, in order.
  std::vector<Json> posted() { return fake->postedBodies(kTitles); }
  static Json scenario(const Json& titles = Json::object()) {
    Json s = erp_testing::linkScenario();
    s["finance_titles"] = titles;
    return s;
  }
  std::map<std::string, int64_t> send(const std::string& kind = "pagar") {
    return ErpFinanceRoutes(*bridge()).sendPendingFinancialTitles(kind, admin);
  }
};

TEST(ErpFinanceTitleDates, AreRealDaysOfThisCenturyWrittenInFull) {
  // These are a leap day and the two ends of the accepted range, 2000-01-01 and 2099-12-31.
  for (const char* good : {"2024-02-29", "2000-01-01", "2099-12-31", "2025-12-15"})
    EXPECT_TRUE(ErpFinanceOutboxR14::validDate(good)) << good;
  // The failures are: a non-leap 2023, years outside 2000–2099, a one-digit month, months 13 and
  // 00, 30 February, 31 April, a trailing time, a leading space, slashes, the empty string, and
  // fullwidth digits.
  for (const char* bad :
       {"2023-02-29", "1999-12-31", "2024-1-05", "2024-13-01", "2100-01-01", "2024-02-30", "2024-00-10", "2024-04-31",
        "2024-02-29T00:00", " 2024-02-29", "2024/02/29", "", "２０２４-02-29"})
    EXPECT_FALSE(ErpFinanceOutboxR14::validDate(bad)) << bad;
}

TEST_F(ErpFinanceTitlesTest, CreateChecksEveryFieldThenQueuesWithItsAuditRowUnderTheLinkedCompany) {
  // Without a link row the tenant is empty, so an otherwise valid create by admin refuses.
  EXPECT_EQ(failure([&] { create(); }), "Vincule o terminal ao ERP.");
  linkRow();
  // The snapshot is taken after the link row is written, so each refused case is compared with it.
  const std::string empty = tables();
  struct Case {
    std::string kind, description, due;
    int64_t cents;
  };
  // Each case breaks one rule: an unknown kind, 2 characters after trimming, 351 characters, an
  // invalid UTF-8 byte, 2023-02-29, zero cents, negative cents, and one cent above
  // kMaxAmountCents.
  for (const Case& c : std::vector<Case>{{"despesa", "Aluguel", "2024-02-29", 1000},
                                         {"pagar", "  ab  ", "2024-02-29", 1000},
                                         {"pagar", std::string(351, 'x'), "2024-02-29", 1000},
                                         {"pagar", "Aluguel\xff", "2024-02-29", 1000},
                                         {"pagar", "Aluguel", "2023-02-29", 1000},
                                         {"pagar", "Aluguel", "2024-02-29", 0},
                                         {"pagar", "Aluguel", "2024-02-29", -5},
                                         {"pagar", "Aluguel", "2024-02-29", 100'000'000'001}}) {
    AppError::Kind kind{};
    EXPECT_EQ(failure([&] { Queue::create(store(), c.cents, c.description, c.due, c.kind, admin); }, &kind),
              "Dados financeiros inválidos.")
        << c.kind << " " << c.description.size() << " " << c.due << " " << c.cents;
    // The Input kind shows the refusal came from validation, not from a state check.
    EXPECT_EQ(kind, AppError::Kind::Input);
  }
  // The title is valid, so the cashier fails only at requirePermission, and the test compares
  // against that call's own message.
  EXPECT_EQ(failure([&] { Queue::create(store(), 1000, "abc", "2024-02-29", "pagar", cashier); }),
            failure([&] { store().requirePermission(cashier, "settings.manage"); }));
  EXPECT_EQ(tables(), empty);

  // The limits themselves pass; the description is kept trimmed.
  const std::string id = Queue::create(store(), 1000, "  abc ", "2024-02-29", "pagar", admin);
  // A 350-character description and exactly kMaxAmountCents both pass. "(ok)" is what the test
  // expects from a call that did not throw.
  EXPECT_EQ(failure([&] { create("receber", std::string(350, 'y'), 100'000'000'000); }), "(ok)");
  const Json row = title(id);
  EXPECT_EQ(row["kind"], "pagar");
  EXPECT_EQ(row["description"], "abc");
  EXPECT_EQ(row["due_date"], "2024-02-29");
  EXPECT_EQ(row["amount_cents"], 1000);
  EXPECT_EQ(row["status"], "pending");
  EXPECT_EQ(row["erp_id"], "");
  EXPECT_EQ(row["erp_code"], "");
  EXPECT_EQ(row["company"], "EMPRESA_01");
  EXPECT_EQ(row["created_utc"], row["updated_utc"]);
  const auto created = audit("finance.pending_create");
  // The two creates leave two audit rows, and created[0] belongs to the first.
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0]["details"], "id=" + id + " kind=pagar cents=1000");
  EXPECT_EQ(created[0]["operator_id"], admin);
  EXPECT_EQ(created[0]["occurred_at"], row["created_utc"]);
  EXPECT_EQ(Queue::all(store()).size(), 2u);
  // `all` is newest first, so the title created first sits at index 1.
  EXPECT_EQ(Queue::all(store())[1]["id"], id);  // newest first
}

TEST_F(ErpFinanceTitlesTest, TableOfAnEarlierInstallationGainsTheCompanyColumn) {
  // The table is built by hand without `company`. The `pending` call below runs _init, whose step
  // adds the column and gives the old row "".
  store().database().exec(
      "CREATE TABLE pdv_finance_outbox (id TEXT PRIMARY KEY, kind TEXT NOT NULL, description TEXT NOT NULL, "
      "due_date TEXT NOT NULL, amount_cents INTEGER NOT NULL, status TEXT NOT NULL DEFAULT 'pending', "
      "erp_id TEXT NOT NULL DEFAULT '', erp_code TEXT NOT NULL DEFAULT '', created_utc TEXT NOT NULL, "
      "updated_utc TEXT NOT NULL)");
  store().database().run(
      "INSERT INTO pdv_finance_outbox(id, kind, description, due_date, amount_cents, created_utc, updated_utc) "
      "VALUES ('antiga', 'pagar', 'Conta antiga', '2024-03-01', 100, '2024-01-01T00:00:00.000000Z', "
      "'2024-01-01T00:00:00.000000Z')");
  const auto rows = Queue::pending(store());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["company"], "");
}

TEST_F(ErpFinanceTitlesTest, AcknowledgeTurnsAPendingTitleSyncedOnce) {
  linkRow();
  const std::string id = create();
  // The cases are a 7-character erpId, an erpId with hyphens, a short localId, a 37-character
  // localId, and an uppercase UUID.
  for (const auto& [erpId, localId] :
       std::vector<std::pair<std::string, std::string>>{{"tit_erp", id},
                                                        {"tit-erp-000001", id},
                                                        {"tit_erp_000001", "abc"},
                                                        {"tit_erp_000001", id + "0"},
                                                        {"tit_erp_000001", "0F8E2D6C-1B3A-4C5D-9E7F-A1B2C3D4E5F6"}})
    EXPECT_EQ(failure([&] { Queue::acknowledge(store(), "LAN-1", localId, admin, erpId); }),
              "Identificação financeira inválida.")
        << erpId << " " << localId;
  EXPECT_EQ(failure([&] { Queue::acknowledge(store(), "LAN-1", id, cashier, "tit_erp_000001"); }),
            failure([&] { store().requirePermission(cashier, "settings.manage"); }));
  // The refusals above left the title pending.
  EXPECT_EQ(title(id)["status"], "pending");

  EXPECT_TRUE(Queue::acknowledge(store(), "LAN-1", id, admin, "tit_erp_000001"));
  // The second call finds no pending row and returns false. The row keeps LAN-1 and the first ERP
  // id, and only one confirmation audit row exists.
  EXPECT_FALSE(Queue::acknowledge(store(), "LAN-2", id, admin, "tit_erp_000002"));
  const Json row = title(id);
  EXPECT_EQ(row["status"], "synced");
  EXPECT_EQ(row["erp_id"], "tit_erp_000001");
  EXPECT_EQ(row["erp_code"], "LAN-1");
  const auto confirmed = audit("finance.erp_confirmed");
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0]["details"], "local=" + id + " erp=tit_erp_000001");
  EXPECT_EQ(confirmed[0]["occurred_at"], row["updated_utc"]);
  EXPECT_TRUE(Queue::pending(store()).empty());
}

TEST_F(ErpFinanceTitlesTest, ARunPostsThisKindOldestFirstAndStoresEachConfirmation) {
  link(scenario());
  const std::string a = create("pagar", "Aluguel", 1000);
  const std::string r = create("receber", "Venda a prazo", 5000);
  const std::string b = create("pagar", "Energia", 250);

  // The receber title r sits between a and b, but the filter drops it. "remaining" counts only
  // pagar rows of this tenant, so it is 0.
  EXPECT_EQ(send(), (std::map<std::string, int64_t>{{"sent", 2}, {"skipped", 0}, {"remaining", 0}}));
  const auto bodies = posted();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], (Json{{"company", "EMPRESA_01"},
                             {"terminal", "CX-01"},
                             {"local_id", a},
                             {"kind", "pagar"},
                             {"description", "Aluguel"},
                             {"due_date", "2024-02-29"},
                             {"amount_cents", 1000}}));
  EXPECT_EQ(bodies[1]["local_id"], b);
  for (const auto& [id, erpId] :
       std::vector<std::pair<std::string, std::string>>{{a, "tit_erp_000001"}, {b, "tit_erp_000002"}}) {
    const Json row = title(id);
    EXPECT_EQ(row["status"], "synced");
    EXPECT_EQ(row["erp_id"], erpId);
    // substr(8) removes "tit_erp_", so "tit_erp_000001" is expected with code "LAN-000001".
    EXPECT_EQ(row["erp_code"], "LAN-" + erpId.substr(8));
  }
  EXPECT_EQ(title(r)["status"], "pending");
  EXPECT_EQ(audit("finance.erp_confirmed").size(), 2u);
  // The receber run posts r. Another pagar run then finds nothing, so the fake has seen 3 posts in
  // all.
  EXPECT_EQ(send("receber"), (std::map<std::string, int64_t>{{"sent", 1}, {"skipped", 0}, {"remaining", 0}}));
  EXPECT_EQ(send(), (std::map<std::string, int64_t>{{"sent", 0}, {"skipped", 0}, {"remaining", 0}}));
  EXPECT_EQ(posted().size(), 3u);
}

TEST_F(ErpFinanceTitlesTest, AnAnswerThatIsNotExactlyThisTitlesConfirmationStopsTheRun) {
  link(scenario());
  Queue::_init(store());
  // Each answer breaks one item of the run's check: a true flag, a null flag, the string "false",
  // a numeric erp_id, a null codigo, another local_id, company, terminal, or contract version.
  for (const Json& broken : {Json{{"stock_changed", true}}, Json{{"payment_applied", nullptr}},
                             Json{{"bank_registered", "false"}}, Json{{"erp_id", 15}}, Json{{"codigo", nullptr}},
                             Json{{"local_id", "00000000-0000-0000-0000-000000000000"}}, Json{{"company", "OUTRA"}},
                             Json{{"terminal", "CX-02"}}, Json{{"contract", "velmora-pdv-financeiro-create/v0"}}}) {
    // The second title's answer is the broken one.
    startFake(scenario({{"answers", Json::array({Json::object(), broken})}}));
    // The table is emptied for each case, so the three titles below are the only pending ones and
    // are posted in creation order.
    store().database().run("DELETE FROM pdv_finance_outbox");
    const std::string first = create("pagar", "Primeiro");
    const std::string second = create("pagar", "Segundo");
    const std::string third = create("pagar", "Terceiro");
    EXPECT_EQ(failure([&] { send(); }), "Confirmação financeira ERP inválida.") << broken.dump();
    // The first title was acknowledged before the second answer was checked, so it stays synced.
    EXPECT_EQ(title(first)["status"], "synced");
    EXPECT_EQ(title(second)["status"], "pending");
    EXPECT_EQ(title(second)["erp_id"], "");
    EXPECT_EQ(title(third)["status"], "pending");
    // The run stopped at the second answer, so the third title was never posted.
    EXPECT_EQ(posted().size(), 2u);  // the third was never posted
  }
}

TEST_F(ErpFinanceTitlesTest, RefusalsBeforeAnyPost) {
  // Without a link the run stops at its link check.
  EXPECT_EQ(failure([&] { send(); }), "Vincule o terminal ao ERP.");
  link(scenario());
  create();
  startFake(scenario());
  // The kind is checked first, so a bad kind fails even with a link and a pending title.
  EXPECT_EQ(failure([&] { send("pagamento"); }), "Tipo financeiro inválido.");
  setFlags(false, true);
  EXPECT_EQ(failure([&] { send(); }), "Canal ERP indisponível.");
  setFlags(true, false);
  // None of these refusals reached the fake ERP.
  EXPECT_TRUE(fake->journal().empty());

  // Whoever may not confirm a title posts none.
  EXPECT_EQ(failure([&] { ErpFinanceRoutes(*bridge()).sendPendingFinancialTitles("pagar", cashier); }),
            failure([&] { store().requirePermission(cashier, "settings.manage"); }));
  // 251 pending titles of any kind refuse the whole queue.
  pendingRows(250);
  EXPECT_EQ(failure([&] { send(); }), "Fila financeira acima do limite seguro.");
  EXPECT_TRUE(posted().empty());
  // `all` caps at 500, so it still lists all 251.
  EXPECT_EQ(Queue::all(store()).size(), 251u);
}

TEST_F(ErpFinanceTitlesTest, AfterARelinkTheEarlierCompanysTitlesStayPendingAndUnposted) {
  link(scenario());
  const std::string earlier = create("pagar", "Da primeira empresa");
  Json other = scenario();
  other["tenant"] = "EMPRESA_02";
  startFake(other);
  // Connecting under EMPRESA_02 changes the linked tenant, so the next title is stamped
  // EMPRESA_02.
  bridge()->connect("gerente@loja", "segredo", "EMPRESA_02", "CX-01");
  const std::string current = create("pagar", "Da segunda empresa");

  // Only the current company's title is posted. The earlier one is not in "remaining" because the
  // filter compares against the tenant linked now.
  EXPECT_EQ(send(), (std::map<std::string, int64_t>{{"sent", 1}, {"skipped", 0}, {"remaining", 0}}));
  const auto bodies = posted();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["local_id"], current);
  EXPECT_EQ(bodies[0]["company"], "EMPRESA_02");
  EXPECT_EQ(title(current)["status"], "synced");
  const Json kept = title(earlier);
  EXPECT_EQ(kept["status"], "pending");
  EXPECT_EQ(kept["company"], "EMPRESA_01");
  const auto waiting = Queue::pending(store());
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0]["id"], earlier);

  // Linked to the first company again, it goes there.
  startFake(scenario());
  bridge()->connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  // Linked to EMPRESA_01 again, the earlier title matches the filter and is posted.
  EXPECT_EQ(send()["sent"], 1);
  EXPECT_EQ(posted()[0]["local_id"], earlier);
}

// ---- through pdvctl, and crashes ----

class ErpFinanceRoutesPdvctlTest : public erp_testing::ErpPdvctlTestOf<ErpFinanceTitlesTest> {
 protected:
  // id -> status of every title.
  std::map<std::string, std::string> statuses() {
    std::map<std::string, std::string> out;
    for (const Json& row : store().database().query("SELECT id, status FROM pdv_finance_outbox"))
      out[row["id"].get<std::string>()] = row["status"].get<std::string>();
    return out;
  }
};

TEST_F(ErpFinanceRoutesPdvctlTest, EveryRouteAndQueueActionAnswersThroughPdvctl) {
  setFlags(true, true);
  linkThroughPdvctl(scenario());
  EXPECT_EQ(run({"action=shared-sales", "page=2"})["answer"]["items"][0]["id"], "venda_cx02_0001");
  EXPECT_EQ(fake->journal().back()["query"]["page"], "2");
  EXPECT_EQ(run({"action=shared-sales", "page=201"}, 1)["error"], "Pagina invalida.");
  EXPECT_EQ(run({"action=monitor"})["monitor"]["terminals"].size(), 2u);

  const std::string key = "35251211222333000181550010000000151123456789";
  EXPECT_EQ(run({"action=nfe55-sync", "key=" + key, "recipient=12345678909", "number=15", "series=1"})["ok"], true);
  const Json saved = Json::parse(fake->journal()[fake->journal().size() - 2]["body"].get<std::string>());
  EXPECT_EQ(saved["numero"], 15);
  EXPECT_EQ(saved["cliente"], "cli_0000000001");
  EXPECT_EQ(run({"action=nfe55-sync", "key=" + key, "recipient=123"}, 1)["error"], "Documento inválido.");

  EXPECT_EQ(run({"action=cnab", "op=snapshot"})["answer"]["contract"], "velmora-pdv-cnab/v1");
  EXPECT_EQ(run({"action=cnab", "op=action", "name=excluir"}, 1)["error"], "Ação financeira não autorizada.");
  EXPECT_EQ(run({"action=cnab", "op=action", "name=preparar", "field.lancamento=tit_erp_000001",
                 "field.integracao=integ_0001"})["answer"]["acao"],
            "preparar");
  EXPECT_EQ(run({"action=cnab", "op=action", "name=baixar", "field.terminal=CX-09"}, 1)["error"],
            "Escopo financeiro não pode ser alterado.");
  EXPECT_EQ(run({"action=cnab", "op=remittance", "id=REM_0000001"})["answer"]["arquivo_nome"],
            "REM_237_15122025_000001_CNAB400.rem");
  EXPECT_EQ(run({"action=cnab", "op=account", "local-id=0f8e2d6c-1b3a-4c5d-9e7f-a1b2c3d4e5f6",
                 R"(account={"nome": "Conta", "boleto_homologado": false})"})["answer"]["account_id"],
            "conta_erp_0001");
  EXPECT_EQ(run({"action=cnab", "op=account", "local-id=0f8e2d6c-1b3a-4c5d-9e7f-a1b2c3d4e5f6",
                 R"(account={"nome": "Conta", "boleto_homologado": true})"},
                1)["error"],
            "Não é permitido homologar carteiras pelo PDV.");

  // This is the same title create, made through pdvctl by admin. made["id"] is the new title's id.
  const Json made =
      run({"action=titles-create", "cents=1000", "description=abc", "due=2024-02-29", "kind=pagar", "actor=" + admin});
  EXPECT_EQ(
      run({"action=titles-create", "cents=1000", "description=abc", "due=2024-02-29", "kind=pagar", "actor=" + cashier},
          1)["error"],
      failure([&] { store().requirePermission(cashier, "settings.manage"); }));
  // The pdvctl answer is the run's three counts together with ok.
  EXPECT_EQ(run({"action=titles-send", "kind=pagar", "actor=" + admin}),
            (Json{{"ok", true}, {"remaining", 0}, {"sent", 1}, {"skipped", 0}}));
  const Json listed = run({"action=titles"})["titles"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], made["id"]);
  EXPECT_EQ(listed[0]["status"], "synced");

  // A settlement enqueued through pdvctl is counted, its send refuses, and it is still listed as
  // pending afterwards.
  EXPECT_TRUE(run({"action=settlements-enqueue", "account=conta_erp_0001", "cents=2500", "company=EMPRESA_01",
                   "paid-at=2024-02-29", "title=tit_erp_000001", "actor=" + admin})["id"]
                  .is_string());
  EXPECT_EQ(run({"action=settlements", "company=EMPRESA_01"})["count"], 1);
  EXPECT_EQ(run({"action=settlements-send", "actor=" + admin}, 1)["error"],
            "O ERP ainda não liberou a integração de baixas financeiras para esta empresa.");
  EXPECT_EQ(run({"action=settlements", "company=EMPRESA_01"})["pending"].size(), 1u);
}

TEST_F(ErpFinanceRoutesPdvctlTest, ARunKilledWhileTheErpHoldsTheThirdAnswerLosesNoTitleAndConfirmsEachOnce) {
  // The fake ERP holds its answer to the third call for two minutes, longer than the wait below,
  // so the sender is killed while that answer is outstanding.
  linkThroughPdvctl(scenario({{"hold_call", 3}, {"hold_ms", 120000}}));
  for (int i = 1; i <= 5; ++i) create("pagar", "Título " + std::to_string(i), 100 * i);
  std::vector<std::string> order;
  // `pending` is oldest first, which is the order the run posts in.
  for (const Json& row : Queue::pending(store())) order.push_back(row["id"].get<std::string>());
  ASSERT_EQ(order.size(), 5u);
  reopen();

  contract::ChildOptions options;
  options.environment["APPDATA"] = appData.path().string();
  contract::ChildProcess sender((testkit::binDir() / "pdvctl").string(),
                                arguments({"action=titles-send", "kind=pagar", "actor=" + admin}), options);
  ASSERT_TRUE(sender.started());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (posted().size() < 3 && std::chrono::steady_clock::now() < deadline) sender.readOutput(20);
  ASSERT_EQ(posted().size(), 3u);
  // The negative pid sends SIGKILL to the sender's whole process group.
  ASSERT_EQ(::kill(-sender.pid(), SIGKILL), 0);  // its whole process group
  EXPECT_EQ(sender.finish(std::chrono::steady_clock::now() + std::chrono::seconds(30)).signal, SIGKILL);

  auto expected = [&](int synced) {
    std::map<std::string, std::string> out;
    for (int i = 0; i < 5; ++i) out[order[i]] = i < synced ? "synced" : "pending";
    return out;
  };
  // Two titles were acknowledged before the kill. The third was posted, but its answer never
  // arrived, so it is still pending.
  EXPECT_EQ(statuses(), expected(2));
  EXPECT_EQ(audit("finance.erp_confirmed").size(), 2u);

  // The next run sends the three pending titles, including the third again, and a further run
  // finds nothing.
  EXPECT_EQ(run({"action=titles-send", "kind=pagar", "actor=" + admin}),
            (Json{{"ok", true}, {"remaining", 0}, {"sent", 3}, {"skipped", 0}}));
  EXPECT_EQ(run({"action=titles-send", "kind=pagar", "actor=" + admin})["sent"], 0);
  EXPECT_EQ(statuses(), expected(5));

  // The third went again under its own id; nothing was posted under another.
  std::vector<std::string> localIds;
  for (const Json& body : posted()) localIds.push_back(body["local_id"].get<std::string>());
  // The third title appears twice under its own local_id, once before the kill and once in the
  // next run.
  EXPECT_EQ(localIds, (std::vector<std::string>{order[0], order[1], order[2], order[2], order[3], order[4]}));
  // One confirmation each, with the ERP id of its own title.
  std::map<std::string, int> confirmations;
  for (const Json& row : audit("finance.erp_confirmed")) ++confirmations[row["details"].get<std::string>()];
  ASSERT_EQ(confirmations.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    const Json row = title(order[i]);
    // Each title ends with the ERP id numbered by its place, including the title posted twice, and
    // each has one confirmation row.
    EXPECT_EQ(row["erp_id"], "tit_erp_00000" + std::to_string(i + 1));
    EXPECT_EQ(confirmations["local=" + order[i] + " erp=" + row["erp_id"].get<std::string>()], 1);
  }
}

TEST_F(ErpFinanceRoutesPdvctlTest, ACreateKilledAnywhereLeavesATitleWithItsAuditRowOrNeither) {
  linkThroughPdvctl(scenario());
  // crash_at picks the statement event at which the create is killed. "1000000" lies past every
  // event, so that run completes.
  auto createArgs = [&](const std::string& crashAt) {
    return std::vector<std::string>{"action=titles-create", "cents=1000",     "description=abc",    "due=2024-02-29",
                                    "kind=pagar",           "actor=" + admin, "crash_at=" + crashAt};
  };
  // Titles and their audit rows, each title with exactly one row naming it.
  auto consistent = [&] {
    const auto titles = store().database().query("SELECT id FROM pdv_finance_outbox");
    const auto rows = audit("finance.pending_create");
    EXPECT_EQ(titles.size(), rows.size());
    std::set<std::string> named;
    for (const Json& row : rows) named.insert(row["details"].get<std::string>());
    for (const Json& t : titles)
      EXPECT_EQ(named.count("id=" + t["id"].get<std::string>() + " kind=pagar cents=1000"), 1u);
    return titles.size();
  };

  // The first create makes the table; a whole run of the next tells how many statement
  // events a create has.
  run(createArgs("1000000"));
  // The first create made the table, so this second full run reports the event count of an
  // ordinary create.
  const int64_t events = run(createArgs("1000000"))["events"].get<int64_t>();
  ASSERT_GT(events, 6);
  size_t made = consistent();
  ASSERT_EQ(made, 2u);

  int killed = 0;
  // A create is killed at each event in turn. After each kill the table must hold the same number
  // of titles or one more, each with its one audit row.
  for (int64_t at = 1; at <= events; ++at) {
    SCOPED_TRACE(at);
    if (ctl(createArgs(std::to_string(at))).signal == SIGKILL) ++killed;
    const size_t now = consistent();
    EXPECT_TRUE(now == made || now == made + 1) << now;
    made = now;
    // The loop stops at the first failure so later runs do not pile errors on top of it.
    if (HasFailure()) return;
  }
  // Every crash point was reached, since each run ended in SIGKILL.
  EXPECT_EQ(killed, events);
  // Killed once its commit had ended, a create leaves its title; before, nothing.
  EXPECT_GE(made, 3u);
  run(createArgs("1000000"));
  // A full run afterwards still adds exactly one consistent title.
  EXPECT_EQ(consistent(), made + 1);
}

}  // namespace
}  // namespace velmora
