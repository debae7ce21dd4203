/*
 * Tests the send run of ErpBridgeProduction against a fake ERP, the event job built on it, and the
 * pdvctl erp commands run as child processes, some killed mid-send or mid-collect. SendRunTest
 * remembers the journal length after linking so that requests() sees only later traffic. answers()
 * swaps in a fresh fake and resets that mark. Tests make sales, send, then check outbox rows,
 * posted bodies and returned counts.
 */
#include "app/erp/erp_background_sync_production.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <set>
#include <thread>

#include "app/erp/erp_live_telemetry_production.h"
#include "app/erp/erp_testing.h"
#include "app/shell/app_services.h"
#include "app/store/local_store.h"
#include "contract/child_process.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using erp_testing::ErpOutboxTest;
using erp_testing::linkScenario;
using testkit::failure;

// The last_error text expected when an answer is received but breaks the acknowledgement contract.
constexpr const char* kAck = "ACK ERP de recebimento não corresponde ao contrato.";
// POSTs go to this path; state queries add the encoded event id as one more segment.
constexpr const char* kEvents = "/api/gestao/sorvane/v1/eventos";

class SendRunTest : public ErpOutboxTest {
 protected:
  // The link scenario with the event answers `events` ({post, state}).
  static Json scenario(const Json& events = Json::object(), const std::string& profile = "receive_only") {
    // Starts from the link scenario and overrides only the event answers and the profile.
    Json s = linkScenario();
    s["events"] = events;
    s["profile"] = profile;
    return s;
  }
  // Each call makes a new bridge, as each job run does.
  std::map<std::string, int64_t> send(ErpTimeouts timeouts = {}) { return bridge(timeouts)->sendPending(); }
  static std::map<std::string, int64_t> counts(int64_t received, int64_t failed, int64_t conflicts) {
    return {{"received", received}, {"failed", failed}, {"conflicts", conflicts}};
  }
  // The journal's requests after the link (login, company, device, status).
  std::vector<Json> requests() {
    auto all = fake->journal();
    // The min keeps the start inside the journal if the mark exceeds its length.
    return std::vector<Json>(all.begin() + std::min<size_t>(_linkRequests, all.size()), all.end());
  }
  void linkWith(const Json& s) {
    link(s);
    // Everything the link produced (login, company, device, status) is excluded from requests().
    _linkRequests = fake->journal().size();
  }
  // A new fake with these answers for an already linked till.
  void answers(const Json& s) {
    startFake(s);
    // A fresh fake has an empty journal, so nothing needs to be skipped.
    _linkRequests = 0;
  }
  std::vector<std::string> postedIds() {
    std::vector<std::string> out;
    for (const Json& r : requests())
      if (r["method"] == "POST" && r["path"] == kEvents)
        out.push_back(Json::parse(r["body"].get<std::string>())["event_id"].get<std::string>());
    return out;
  }

 private:
  size_t _linkRequests = 0;
};

TEST_F(SendRunTest, NothingDueSendsNoRequestAndPilotManualPostsNothing) {
  startFake(scenario());
  // Without a link, send fails with this message and collect queues nothing.
  EXPECT_EQ(failure([&] { send(); }), "Vínculo ERP necessário.");
  EXPECT_EQ(bridge()->collect(), 0);
  EXPECT_TRUE(bridge()->outboxStats().empty());
  EXPECT_TRUE(fake->journal().empty());

  linkWith(scenario());
  EXPECT_EQ(send(), counts(0, 0, 0));
  // With nothing due, the run makes no request at all.
  EXPECT_TRUE(requests().empty());  // not even the status request

  // Under the pilot_manual profile, only the status request is made, the event stays pending and
  // live telemetry stays off.
  answers(scenario({}, "pilot_manual"));
  sale();
  EXPECT_EQ(send(), counts(0, 0, 0));
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/api/gestao/sorvane/v1/status");
  EXPECT_EQ(states(), (Json{{eventId("venda-1", "sale_created"), "pending"}}));
  EXPECT_FALSE(ErpLiveTelemetryProduction::enabled());
}

TEST_F(SendRunTest, AnswersAreCheckedAndClassed) {
  linkWith(scenario());
  struct Case {
    const char* name;
    Json events;
    std::string state;
    std::string error;  // the start of last_error
    Json remote;        // remote_id
    bool asked;         // a state request followed the POST
    std::map<std::string, int64_t> counts;
  };
  const Json fail500 = {{"status", 500}, {"message", "Indisponível"}};
  // Each case answers one POST (and, after a 500, the state query) and gives the row state,
  // last_error prefix, remote_id, whether a GET followed, and the counts.
  const std::vector<Case> cases = {
      {"recebido", {{"post", {{"state", "recebido"}}}}, "received", "", "", false, counts(1, 0, 0)},
      {"aplicado",
       {{"post", {{"state", "aplicado"}, {"remote_id", "VEN-1"}}}},
       "applied",
       "",
       "VEN-1",
       false,
       counts(1, 0, 0)},
      {"aplicado without remote id",
       {{"post", {{"state", "aplicado"}, {"remote_id", ""}}}},
       "retry",
       kAck,
       "",
       false,
       counts(0, 1, 0)},
      {"cancelado for a sale",
       {{"post", {{"state", "cancelado"}, {"remote_id", "VEN-1"}}}},
       "retry",
       kAck,
       "",
       false,
       counts(0, 1, 0)},
      {"another event id",
       {{"post", {{"event_id", "EMPRESA_01:CX-01:outra:sale_created"}}}},
       "retry",
       kAck,
       "",
       false,
       counts(0, 1, 0)},
      {"commercial write", {{"post", {{"commercial_write", true}}}}, "retry", kAck, "", false, counts(0, 1, 0)},
      {"no state",
       {{"post", {{"json", {{"event_id", "?"}, {"commercial_write", false}}}}}},
       "retry",
       kAck,
       "",
       false,
       counts(0, 1, 0)},
      {"400",
       {{"post", {{"status", 400}, {"message", "Payload inválido"}}}},
       "conflict",
       "ERP HTTP 400: Payload inválido",
       "",
       false,
       counts(0, 1, 1)},
      {"409",
       {{"post", {{"status", 409}, {"message", "Divergente"}}}},
       "conflict",
       "ERP HTTP 409: Divergente",
       "",
       false,
       counts(0, 1, 1)},
      {"403",
       {{"post", {{"status", 403}}}},
       "auth_blocked",
       "ERP HTTP 403: Falha simulada.",
       "",
       false,
       counts(0, 1, 0)},
      {"500 then 404", {{"post", fail500}}, "retry", "ERP HTTP 404: Evento não encontrado.", "", true, counts(0, 1, 0)},
      {"500 then recebido",
       {{"post", fail500}, {"state", {{"state", "recebido"}}}},
       "received",
       "",
       "",
       true,
       counts(1, 0, 0)},
      {"500 then aplicado",
       {{"post", fail500}, {"state", {{"state", "aplicado"}, {"remote_id", "VEN-9"}}}},
       "applied",
       "",
       "VEN-9",
       true,
       counts(1, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers(scenario(c.events));
    // A new sale per case gives exactly one new due event, with the earlier rows not yet due.
    const std::string id = eventId(sale(), "sale_created");
    EXPECT_EQ(send(), c.counts);
    const Json row = event(id);
    EXPECT_EQ(row["state"], c.state);
    EXPECT_EQ(row["attempts"], 1);
    EXPECT_TRUE(row["last_error"].get<std::string>().starts_with(c.error)) << row["last_error"];
    if (c.error.empty()) {
      EXPECT_EQ(row["last_error"], "");
    }
    EXPECT_EQ(row["remote_id"], c.remote);
    const auto sent = requests();
    // The status request, the POST and, only after a 500, the state GET.
    ASSERT_EQ(sent.size(), c.asked ? 3u : 2u);  // status, POST[, state]
    EXPECT_EQ(sent[1]["method"], "POST");
    // The posted body is the stored payload, compared as JSON.
    EXPECT_EQ(Json::parse(sent[1]["body"].get<std::string>()), Json::parse(row["payload"].get<std::string>()));
    if (c.asked) {
      EXPECT_EQ(sent[2]["method"], "GET");
      // One segment, the colons encoded.
      EXPECT_EQ(sent[2]["path"], std::string(kEvents) + "/EMPRESA_01%3ACX-01%3A" + row["sale_id"].get<std::string>() +
                                     "%3Asale_created");
      EXPECT_EQ(sent[2]["query"], (Json{{"empresa", "EMPRESA_01"}, {"terminal", "CX-01"}}));
    }
    if (c.state == "retry") {
      // After a first failure the next attempt is 30 s away, retryDelay(1).
      EXPECT_EQ(row["next_attempt_at"], ErpProdOutbox::utcText(manual.now() + std::chrono::seconds(30)));
    }
  }
  // Final and refused events are never sent again, retries only when due.
  answers(scenario());
  // Right away nothing is due: finals and refusals are never retried, and retries are not yet due.
  EXPECT_EQ(send(), counts(0, 0, 0));
  EXPECT_TRUE(requests().empty());
  manual.advance(std::chrono::seconds(30));
  // The six retried events are: aplicado without remote id, cancelado for a sale, another event
  // id, commercial write, no state and 500 then 404. Received totals 8: recebido, 500 then
  // recebido and these six.
  EXPECT_EQ(send(), counts(6, 0, 0));  // the six "retry" events
  EXPECT_EQ(ErpProdOutbox::stats(store(), kTenant, kTerminal),
            (std::map<std::string, int64_t>{{"applied", 2}, {"auth_blocked", 1}, {"conflict", 2}, {"received", 8}}));
}

TEST_F(SendRunTest, ACancellationIsFinalOnlyWithItsOwnWord) {
  linkWith(scenario());
  const std::string id = sale();
  EXPECT_EQ(send(), counts(1, 0, 0));
  store().database().run("UPDATE sales SET status = 'cancelada' WHERE id = ?", {id});
  answers(scenario({{"post", {{"state", "aplicado"}, {"remote_id", "VEN-1"}}}}));
  // Only the sale_cancelled event is due; an "aplicado" answer to it is a contract failure.
  EXPECT_EQ(send(), counts(0, 1, 0));
  EXPECT_EQ(event(eventId(id, "sale_cancelled"))["last_error"], kAck);
  manual.advance(std::chrono::seconds(30));
  answers(scenario({{"post", {{"state", "cancelado"}, {"remote_id", "CANC-1"}}}}));
  EXPECT_EQ(send(), counts(1, 0, 0));
  EXPECT_EQ(event(eventId(id, "sale_cancelled"))["state"], "cancelled");
  EXPECT_EQ(event(eventId(id, "sale_cancelled"))["remote_id"], "CANC-1");
  // Two attempts: the refused one and the accepted one.
  EXPECT_EQ(event(eventId(id, "sale_cancelled"))["attempts"], 2);
}

TEST_F(SendRunTest, AHeldPostIsSettledByTheStateRequest) {
  linkWith(scenario({{"post", {{"hold_ms", 5000}}}}));
  const std::string id = eventId(sale(), "sale_created");
  ErpTimeouts shortWait;
  // The 400 ms head wait is shorter than the 5000 ms hold, so the POST times out and a state query
  // decides the event.
  shortWait.head = std::chrono::milliseconds(400);
  EXPECT_EQ(send(shortWait), counts(1, 0, 0));
  EXPECT_EQ(event(id)["state"], "received");
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2]["path"], std::string(kEvents) + "/EMPRESA_01%3ACX-01%3Avenda-1%3Asale_created");
}

TEST_F(SendRunTest, FailuresBackOffUpTo32Minutes) {
  // The delay is 30 s for attempts 0 and 1, doubles from attempt 2 (60, 120, …) and is capped at
  // 1920 s (32 minutes) from attempt 7 on.
  const std::vector<std::pair<int64_t, int64_t>> delays = {{0, 30},  {1, 30},  {2, 60},   {3, 120},  {4, 240},
                                                           {5, 480}, {6, 960}, {7, 1920}, {8, 1920}, {50, 1920}};
  for (const auto& [attempt, seconds] : delays)
    EXPECT_EQ(ErpBridgeProduction::retryDelay(attempt).count(), seconds) << attempt;

  linkWith(scenario({{"post", {{"status", 500}}}}));
  const std::string id = eventId(sale(), "sale_created");
  ASSERT_EQ(bridge()->collect(), 1);
  // Forces five earlier attempts so this send is the sixth.
  store().database().run("UPDATE erp_prod_outbox SET state = 'retry', attempts = 5 WHERE event_id = ?", {id});
  EXPECT_EQ(send(), counts(0, 1, 0));
  EXPECT_EQ(event(id)["attempts"], 6);
  // Attempt 6 waits 960 s, i.e. 16 minutes.
  EXPECT_EQ(event(id)["next_attempt_at"], ErpProdOutbox::utcText(manual.now() + std::chrono::minutes(16)));
  manual.advance(std::chrono::minutes(16));
  EXPECT_EQ(send(), counts(0, 1, 0));
  EXPECT_EQ(event(id)["attempts"], 7);
  // Attempt 7 reaches the 1920 s cap.
  EXPECT_EQ(event(id)["next_attempt_at"], ErpProdOutbox::utcText(manual.now() + std::chrono::seconds(1920)));
}

TEST_F(SendRunTest, ACredentialRefusalStopsTheRunUntilTheSessionIsRenewed) {
  // Successive POSTs get 200, 409, 401, then the default answer.
  linkWith(scenario({{"post", Json::array({{{"status", 200}}, {{"status", 409}}, {{"status", 401}}, {}})}}));
  sales(4);
  // One received, two failed (conflict and auth block), one of them a conflict; the 401 ends the
  // run before the fourth POST.
  EXPECT_EQ(send(), counts(1, 2, 1));
  EXPECT_EQ(postedIds().size(), 3u);  // the fourth event was not tried
  EXPECT_EQ(states(), (Json{{eventId("venda-1", "sale_created"), "received"},
                            {eventId("venda-2", "sale_created"), "conflict"},
                            {eventId("venda-3", "sale_created"), "auth_blocked"},
                            {eventId("venda-4", "sale_created"), "pending"}}));
  // The fourth keeps its lease until it ends.
  EXPECT_EQ(send(), counts(0, 0, 0));
  // Still three posts: the untried fourth is held by its lease.
  EXPECT_EQ(postedIds().size(), 3u);
  EXPECT_EQ(ErpProdOutbox::conflicts(store(), kTenant, kTerminal).at(0)["last_error"], "ERP HTTP 409: Falha simulada.");

  // New credentials release the blocked event at once; the conflict stays.
  answers(scenario());
  // Renewing the session makes the auth_blocked event due now.
  bridge()->renewSession("gerente@loja", "segredo");
  EXPECT_EQ(event(eventId("venda-3", "sale_created"))["state"], "retry");
  EXPECT_EQ(event(eventId("venda-3", "sale_created"))["next_attempt_at"], ErpProdOutbox::utcText(manual.now()));
  answers(scenario());
  // Only venda-3 is posted; venda-4 is still leased.
  EXPECT_EQ(send(), counts(1, 0, 0));
  EXPECT_EQ(postedIds(), std::vector<std::string>{eventId("venda-3", "sale_created")});
  manual.advance(std::chrono::seconds(180));
  // After 180 s on the manual clock venda-4 goes too, making two posts on this fake.
  EXPECT_EQ(send(), counts(1, 0, 0));
  EXPECT_EQ(postedIds().size(), 2u);
  // A conflict is never retried.
  EXPECT_EQ(event(eventId("venda-2", "sale_created"))["state"], "conflict");
}

TEST_F(SendRunTest, APayloadThatDoesNotMatchItsRowIsAConflictAndNeverSent) {
  linkWith(scenario());
  const std::string id = eventId(sale(), "sale_created");
  ASSERT_EQ(bridge()->collect(), 1);
  Json tampered = Json::parse(event(id)["payload"].get<std::string>());
  tampered["company"] = "OUTRA_EMPRESA";
  // The stored payload now names another company than its row.
  store().database().run("UPDATE erp_prod_outbox SET payload = ? WHERE event_id = ?", {tampered.dump(), id});
  // The mismatch is caught locally: a conflict with no POST.
  EXPECT_EQ(send(), counts(0, 1, 1));
  EXPECT_EQ(event(id)["state"], "conflict");
  EXPECT_EQ(event(id)["last_error"], "Evento local inconsistente.");
  EXPECT_TRUE(postedIds().empty());
}

TEST_F(SendRunTest, TwoRunsStartedTogetherNeverPostTheSameEvent) {
  // A 20 ms hold per POST keeps the two runs overlapping.
  linkWith(scenario({{"post", {{"hold_ms", 20}}}}));
  sales(30);
  ASSERT_EQ(bridge()->collect(), 30);
  std::atomic<int> ready{0};
  auto run = [&] {
    auto client = bridge();
    // Both threads make their client first, then wait here so sendPending starts at nearly the
    // same time.
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    client->sendPending();
  };
  std::thread a(run), b(run);
  a.join();
  b.join();
  // Moves past any pending lease or retry so the two later sends finish what the racing runs left.
  manual.advance(std::chrono::seconds(180));
  send();
  send();
  const auto ids = postedIds();
  EXPECT_EQ(ids.size(), 30u);
  // A set as large as the list means no event id was posted twice.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(ErpProdOutbox::stats(store(), kTenant, kTerminal), (std::map<std::string, int64_t>{{"received", 30}}));
}

// ---- the event job ----

using EventJobTest = SendRunTest;

TEST_F(EventJobTest, ARunSendsThenPushesOnTheSameClientAndSwallowsFailures) {
  std::vector<ErpBridgeProduction*> pushedWith;
  ErpBridgeProduction* made = nullptr;
  // The push step throws after recording its client, to show failures stay inside the run.
  ErpBackgroundSyncProduction job(
      modes,
      [&] {
        auto client = bridge();
        made = client.get();
        return client;
      },
      [&](ErpBridgeProduction& client) {
        pushedWith.push_back(&client);
        throw AppError(AppError::Kind::State, "falha no envio de XML");
      });
  // Not linked: the send run fails, the push still runs, nothing escapes.
  startFake(scenario());
  // runOnce returns true although the unlinked send failed and the push threw.
  EXPECT_TRUE(job.runOnce());
  ASSERT_EQ(pushedWith.size(), 1u);
  // The push got the very client the maker made for this run.
  EXPECT_EQ(pushedWith[0], made);
  EXPECT_FALSE(job.busy());

  linkWith(scenario());
  sale();
  EXPECT_TRUE(job.runOnce());
  EXPECT_EQ(states(), (Json{{eventId("venda-1", "sale_created"), "received"}}));
  EXPECT_EQ(pushedWith.size(), 2u);

  setFlags(false, false);
  // With both flags off, the run is skipped and the push is not called.
  EXPECT_FALSE(job.runOnce());
  EXPECT_EQ(pushedWith.size(), 2u);
}

TEST_F(EventJobTest, ARunStartedWhileAnotherIsActiveReturnsAtOnce) {
  linkWith(scenario({{"post", {{"hold_ms", 1500}}}}));
  sale();
  // No push argument, so the shared fiscal XML push is used.
  ErpBackgroundSyncProduction job(modes, [this] { return bridge(); });
  std::thread first([&] { job.runOnce(); });
  // Wait (bounded) until the first run has posted and waits for its answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls until the held POST appears, giving up after 60 s.
  while (postedIds().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(postedIds().size(), 1u);
  EXPECT_TRUE(job.busy());
  const size_t before = fake->journal().size();
  // The second call returns at once, without any request.
  EXPECT_FALSE(job.runOnce());
  EXPECT_EQ(fake->journal().size(), before);
  first.join();
  EXPECT_FALSE(job.busy());
  EXPECT_EQ(states(), (Json{{eventId("venda-1", "sale_created"), "received"}}));
}

TEST_F(EventJobTest, StartReadsTheFlagsOnce) {
  setFlags(false, false);
  ErpBackgroundSyncProduction off(modes, [this] { return bridge(); });
  off.start();
  // With both flags off at start, no timer is made, and later flag changes make none.
  EXPECT_FALSE(off.started());
  setFlags(true, true);  // later changes of the file start nothing
  EXPECT_FALSE(off.started());

  // The services' own job, gated by the flags file of their parts.
  setFlags(false, true);
  AppServices::Parts parts;
  parts.store = [](const Clock& c) { return LocalStore::inMemory(c); };
  parts.secureStorage = std::make_unique<platform::MemorySecureStorage>();
  parts.preferences = std::make_unique<platform::Preferences>(prefsDir / "job.ini");
  parts.integrationFolder = flagsDir.path();
  AppServices services(std::move(parts));
  services.erpJob().start();
  EXPECT_TRUE(services.erpJob().started());
  services.erpJob().start();  // one timer only
  EXPECT_TRUE(services.erpJob().started());
  // Not busy yet: the first tick is 60 s after start.
  EXPECT_FALSE(services.erpJob().busy());  // the first tick comes after 60 s
}

// ---- pdvctl erp collect / send / outbox, and crashes ----

class EventPdvctlTest : public SendRunTest {
 protected:
  std::vector<std::string> arguments(std::vector<std::string> args) {
    // Every call gets the company, the "erp" command, the CA file and the flags folder around its
    // own arguments.
    args.insert(args.begin(), std::string("--empresa=") + store_testing::kWindowCnpj);
    args.insert(args.begin() + 1, "erp");
    args.push_back("ca=" + testkit::sharedTestCerts().caCert.string());
    args.push_back("flags-folder=" + flagsDir.path().string());
    return args;
  }
  Json run(std::vector<std::string> args, int status = 0, const std::string& input = "") {
    reopen();
    testkit::ProcessOptions options;
    options.env["APPDATA"] = appData.path().string();
    options.input = input;
    options.timeout = std::chrono::seconds(120);
    auto r = testkit::runProcess(testkit::binDir() / "pdvctl", arguments(std::move(args)), options);
    EXPECT_EQ(r.exitCode, status) << r.out << r.err;
    // Parses without throwing, so output that is not JSON does not abort the test.
    return Json::parse(r.out, nullptr, false);
  }
  testkit::ProcessResult crashRun(std::vector<std::string> args) {
    reopen();
    testkit::ProcessOptions options;
    options.env["APPDATA"] = appData.path().string();
    options.timeout = std::chrono::seconds(120);
    // No exit code is checked; callers look at the signal.
    return testkit::runProcess(testkit::binDir() / "pdvctl", arguments(std::move(args)), options);
  }
  // Links the till through pdvctl, as an operator would (the token goes to the
  // window's secure storage, where pdvctl finds it).
  void linkThroughPdvctl(const Json& s) {
    auto& erp = startFake(s);
    run({"action=address", "host=" + erp.address()});
    // The password goes in on standard input.
    run({"action=link", "tenant=EMPRESA_01", "terminal=CX-01", "login=gerente@loja"}, 0, "segredo\n");
  }
};

TEST_F(EventPdvctlTest, CollectSendAndOutboxThroughPdvctl) {
  linkThroughPdvctl(scenario());
  EXPECT_EQ(store().database().queryValue("SELECT cutover_rowid FROM erp_prod_activation"), 0);
  sale();
  sale();
  EXPECT_EQ(run({"action=collect"})["added"], 2);
  // A second collect queues nothing new.
  EXPECT_EQ(run({"action=collect"})["added"], 0);
  const Json outbox = run({"action=outbox"});
  ASSERT_EQ(outbox["events"].size(), 2u);
  EXPECT_EQ(outbox["events"][0]["event_id"], "EMPRESA_01:CX-01:venda-1:sale_created");
  EXPECT_EQ(outbox["stats"], (Json{{"pending", 2}}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : outbox["events"][0]["payload"].items()) keys.push_back(key);
  // The payload keys come in this fixed order.
  EXPECT_EQ(keys, (std::vector<std::string>{"company", "terminal", "event_id", "kind", "sale", "customer", "items",
                                            "payments", "fiscal"}));
  const Json sent = run({"action=send"});
  EXPECT_EQ(sent["received"], 2);
  EXPECT_EQ(sent["failed"], 0);
  EXPECT_EQ(run({"action=outbox"})["stats"], (Json{{"received", 2}}));
  setFlags(false, false);
  // With both flags off, collect queues nothing.
  EXPECT_EQ(run({"action=collect"})["added"], 0);
}

TEST_F(EventPdvctlTest, ASaleThroughPdvctlIsCollectedAndSentAsAfterTheSaleScreen) {
  linkThroughPdvctl(scenario());
  // pdvctl sells on the computer's clock: the till's session is today's.
  store().database().run("UPDATE cash_sessions SET opened_at = ? WHERE id = 'cx-aberto'",
                         {isoUtc(SystemClock().now())});
  std::vector<std::string> sell = arguments({"actor=" + admin, "items=p1:2", "method=dinheiro"});
  // Reuses the common arguments with the command slot changed from "erp" to "sell".
  sell[1] = "sell";
  reopen();
  testkit::ProcessOptions options;
  options.env["APPDATA"] = appData.path().string();
  options.timeout = std::chrono::seconds(120);
  const auto r = testkit::runProcess(testkit::binDir() / "pdvctl", sell, options);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Json::parse(r.out)["number"], 1);
  const std::string saleId = store().database().queryValue("SELECT id FROM sales WHERE number = 1").get<std::string>();
  // No collect or send was asked for: the sale's finish did both.
  const Json outbox = run({"action=outbox"});
  ASSERT_EQ(outbox["events"].size(), 1u);
  EXPECT_EQ(outbox["events"][0]["event_id"], eventId(saleId, "sale_created"));
  EXPECT_EQ(outbox["stats"], (Json{{"received", 1}}));
  // No collect or send was run, yet the event was posted.
  EXPECT_EQ(postedIds(), std::vector<std::string>{eventId(saleId, "sale_created")});
}

TEST_F(EventPdvctlTest, AnEventWhosePostDiedWithTheProcessIsPostedAgainUnderItsIdAndMarkedOnce) {
  // The first POST is held until the sender is gone; later ones are answered.
  linkThroughPdvctl(scenario({{"post", Json::array({{{"hold_ms", 120000}}, Json::object()})}}));
  const std::string id = eventId(sale(), "sale_created");
  reopen();
  contract::ChildOptions options;
  options.environment["APPDATA"] = appData.path().string();
  contract::ChildProcess sender((testkit::binDir() / "pdvctl").string(), arguments({"action=send"}), options);
  ASSERT_TRUE(sender.started());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (postedIds().empty() && std::chrono::steady_clock::now() < deadline) sender.readOutput(20);
  ASSERT_EQ(postedIds(), std::vector<std::string>{id});
  // Kills the sender while its POST is still held.
  ASSERT_EQ(::kill(sender.pid(), SIGKILL), 0);
  EXPECT_EQ(sender.finish(std::chrono::steady_clock::now() + std::chrono::seconds(30)).signal, SIGKILL);

  // Still pending under its lease: a restart now posts nothing.
  EXPECT_EQ(event(id)["state"], "pending");
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM erp_prod_send_leases"), 1);
  // The event is still leased, so a new send posts nothing.
  EXPECT_EQ(run({"action=send"})["received"], 0);
  EXPECT_EQ(postedIds().size(), 1u);

  // Once the lease has ended, the same event goes again, under the same id.
  store().database().run("UPDATE erp_prod_send_leases SET lease_until = '2000-01-01T00:00:00.000000Z'");
  EXPECT_EQ(run({"action=send"})["received"], 1);
  EXPECT_EQ(run({"action=send"})["received"], 0);
  // The same id is posted twice in all, the second send after the repost finding nothing.
  EXPECT_EQ(postedIds(), (std::vector<std::string>{id, id}));
  const auto posts = requests();
  std::vector<std::string> bodies;
  for (const Json& r : posts)
    if (r["method"] == "POST" && r["path"] == kEvents) bodies.push_back(r["body"].get<std::string>());
  ASSERT_EQ(bodies.size(), 2u);
  // The repost sends byte-identical bodies.
  EXPECT_EQ(bodies[0], bodies[1]);
  const Json row = event(id);
  EXPECT_EQ(row["state"], "received");
  // Only the completed attempt is counted.
  EXPECT_EQ(row["attempts"], 1);
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM erp_prod_outbox"), 1);
}

TEST_F(EventPdvctlTest, ACollectKilledAnywhereLeavesTheOutboxAsItWas) {
  linkThroughPdvctl(scenario());
  // A whole run over 5,000 sales tells how many statement events such a run has.
  sales(5000);
  // A crash point this high is never reached, so the whole run completes and reports its statement
  // count.
  const Json whole = run({"action=collect", "crash_at=1000000000"});
  ASSERT_EQ(whole["added"], 5000);
  const int64_t events = whole["events"].get<int64_t>();
  ASSERT_GT(events, 5000);

  // A second batch to collect under the crash points.
  sales(5000);  // venda-5001 .. venda-10000, not yet queued
  auto queuedOfSecondBatch = [&] {
    return store()
        .database()
        .queryValue("SELECT COUNT(*) FROM erp_prod_outbox WHERE CAST(substr(sale_id, 7) AS INTEGER) > 5000")
        .get<int64_t>();
  };
  int killed = 0;
  // Crash points at the first, second and last statements, and spread between them.
  for (const int64_t at : {int64_t{1}, int64_t{2}, int64_t{40}, events / 3, events / 2 + 1, events - 40, events - 3,
                           events - 2, events - 1}) {
    SCOPED_TRACE(at);
    const int64_t before = queuedOfSecondBatch();
    const auto r = crashRun({"action=collect", "crash_at=" + std::to_string(at)});
    // A run that passes its crash point without being killed is not counted.
    if (r.signal == SIGKILL) ++killed;
    const int64_t after = queuedOfSecondBatch();
    // All or nothing.
    EXPECT_TRUE(after == before || (before == 0 && after == 5000)) << after;
    if (HasFatalFailure()) return;
  }
  // At least five of the nine runs must really have been killed.
  EXPECT_GE(killed, 5);
  run({"action=collect"});
  // A normal collect then queues the whole second batch, and another adds nothing.
  EXPECT_EQ(queuedOfSecondBatch(), 5000);
  EXPECT_EQ(run({"action=collect"})["added"], 0);
  // One "sale_created" per sale, under its own id, and nothing else.
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM erp_prod_outbox"), 10000);
  // Every sale has exactly one sale_created row under its own id.
  EXPECT_EQ(store().database().queryValue(
                "SELECT COUNT(*) FROM sales s WHERE (SELECT COUNT(*) FROM erp_prod_outbox o WHERE o.sale_id = s.id "
                "AND o.kind = 'sale_created' AND o.event_id = 'EMPRESA_01:CX-01:' || s.id || ':sale_created') = 1"),
            10000);
}

}  // namespace
}  // namespace velmora
