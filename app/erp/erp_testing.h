#pragma once
// Test helpers only: the fake cloud ERP (testing/fake_erp) started as a child process on
// a free port of 127.0.0.1, and a staffed store fixture with the ERP client's parts:
// secure storage in memory, preferences in a temporary file holding the fake's address,
// an HTTP client factory that trusts only the test CA, and the integration flags file.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/common/json.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_prod_outbox.h"
#include "app/platform/erp_service_address.h"
#include "app/platform/http_client.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_storage.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/store/store_testing.h"
#include "app/store/fiscal_state.h"
#include "contract/child_process.h"
#include "testkit/test_certs.h"
#include "testkit/testkit.h"

namespace velmora::erp_testing {

class FakeErp {
 public:
  explicit FakeErp(const Json& scenario) : _certs(testkit::sharedTestCerts()) {
    testkit::writeFile(_dir / "scenario.json", scenario.dump());
    contract::ChildOptions options;
    options.separateErrors = false;
    _child = std::make_unique<contract::ChildProcess>(
        (testkit::binDir() / "fake_erp").string(),
        std::vector<std::string>{"--cert", _certs.serverCert.string(), "--key", _certs.serverKey.string(), "--scenario",
                                 (_dir / "scenario.json").string(), "--journal", journalFile().string(), "--ready-file",
                                 (_dir / "ready").string(), "--port", "0"},
        options);
    if (!_child->started()) throw std::runtime_error("fake_erp did not start");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(_dir / "ready")) {
      const bool alive = _child->readOutput(20);
      if (!alive || std::chrono::steady_clock::now() > deadline) {
        auto r = _child->finish(std::chrono::steady_clock::now() + std::chrono::seconds(5));
        throw std::runtime_error("fake_erp not ready: " + r.output);
      }
    }
    _port = std::stoi(testkit::readFile(_dir / "ready"));
  }

  int port() const { return _port; }
  // The ERP service address setting that reaches this fake.
  std::string address() const { return "127.0.0.1:" + std::to_string(_port); }
  const testkit::TestCerts& certs() const { return _certs; }
  std::filesystem::path journalFile() const { return _dir / "journal.jsonl"; }

  // Appends a hook for the fake's CNAB store, applied at its next CNAB request
  // (testing/fake_erp/README.md, "CNAB store"): {"boleto": id, "set": {...}} or
  // {"faults": {...}}.
  void control(const Json& hook) const {
    std::ofstream(_dir / "scenario.json.control", std::ios::app) << hook.dump() + "\n";
  }

  // Every request so far, in order: {method, path, target, query, headers, body}.
  std::vector<Json> journal() const {
    std::vector<Json> out;
    if (!std::filesystem::exists(journalFile())) return out;
    const std::string all = testkit::readFile(journalFile());
    size_t start = 0;
    while (start < all.size()) {
      const size_t end = all.find('\n', start);
      if (end == std::string::npos) break;  // a line still being written
      out.push_back(Json::parse(all.substr(start, end - start)));
      start = end + 1;
    }
    return out;
  }
  // The requests of `method` to `path`, in order.
  std::vector<Json> requests(const std::string& method, const std::string& path) const {
    std::vector<Json> out;
    for (const Json& entry : journal())
      if (entry["method"] == method && entry["path"] == path) out.push_back(entry);
    return out;
  }
  // The bodies posted to `path`, in order.
  std::vector<Json> postedBodies(const std::string& path) const {
    std::vector<Json> out;
    for (const Json& entry : requests("POST", path)) out.push_back(Json::parse(entry["body"].get<std::string>()));
    return out;
  }
  // The path of every request, in order.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const Json& entry : journal()) out.push_back(entry["path"].get<std::string>());
    return out;
  }

 private:
  testkit::TempDir _dir;
  testkit::TestCerts _certs;
  std::unique_ptr<contract::ChildProcess> _child;
  int _port = 0;
};

// The scenario the link tests start from: the fixture's company, a manager's login, the
// receive-only gateway and a device answer with series 3 from number 100; `extra` sets
// further keys of the scenario.
inline Json linkScenario(const Json& extra = Json::object()) {
  Json s{{"tenant", "EMPRESA_01"},
         {"identity", "gerente@loja"},
         {"password", "segredo"},
         {"token", "tok_Q9w8e7r6t5y4"},
         {"cnpj", "11.222.333/0001-81"},
         {"profile", "receive_only"},
         {"series", {{"serie_nfce", 3}, {"primeiro_numero", 100}}}};
  for (auto& [key, value] : extra.items()) s[key] = value;
  return s;
}

class ErpStoreTest : public store_testing::StaffedStoreTest {
 protected:
  void SetUp() override {
    StaffedStoreTest::SetUp();
    http.trustOnlyForTesting(testkit::sharedTestCerts().caCert);
    setFlags(true, false);
  }

  // A new file in place of the old one, as a text editor saves it: seen at the next
  // query even when its size and time equal the old one's.
  void setFlags(bool erp, bool multicaixa) {
    const std::filesystem::path next = flagsDir / "novo.json";
    testkit::writeFile(next, Json{{"schema", 1}, {"erp", erp}, {"multicaixa", multicaixa}}.dump());
    std::filesystem::rename(next, modes.file());
  }
  FakeErp& startFake(const Json& scenario) {
    fake = std::make_unique<FakeErp>(scenario);
    prefs.setString(platform::kErpServiceHostKey, fake->address());
    return *fake;
  }
  std::unique_ptr<ErpBridgeProduction> bridge(ErpTimeouts timeouts = {}) {
    return std::make_unique<ErpBridgeProduction>(store(), secrets, prefs, http, modes, timeouts);
  }
  void link(const Json& scenario = linkScenario()) {
    startFake(scenario);
    bridge()->connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  }

  testkit::TempDir flagsDir;
  PdvIntegrationModes modes{flagsDir.path()};
  testkit::TempDir prefsDir;
  platform::Preferences prefs{prefsDir / "preferences.ini"};
  platform::MemorySecureStorage secrets;
  platform::HttpClientFactory http;
  std::unique_ptr<FakeErp> fake;
};

// A fixture (ErpStoreTest or one built on it) with pdvctl's `erp` command run on the
// test's company: `ctl` and `run` (the JSON answer, the exit status checked), `start` (a
// pdvctl left running, to be killed), and the link made through pdvctl.
template <class Base>
class ErpPdvctlTestOf : public Base {
 protected:
  std::vector<std::string> arguments(std::vector<std::string> args) {
    args.insert(args.begin(), std::string("--empresa=") + store_testing::kWindowCnpj);
    args.insert(args.begin() + 1, command);
    args.push_back("ca=" + testkit::sharedTestCerts().caCert.string());
    args.push_back("flags-folder=" + this->flagsDir.path().string());
    return args;
  }
  testkit::ProcessResult ctl(std::vector<std::string> args, const std::string& input = "") {
    this->reopen();
    testkit::ProcessOptions options;
    options.env["APPDATA"] = this->appData.path().string();
    options.input = input;
    options.timeout = std::chrono::seconds(240);
    return testkit::runProcess(testkit::binDir() / "pdvctl", arguments(std::move(args)), options);
  }
  Json run(std::vector<std::string> args, int status = 0, const std::string& input = "") {
    const auto r = ctl(std::move(args), input);
    EXPECT_EQ(r.exitCode, status) << r.out << r.err;
    return Json::parse(r.out, nullptr, false);
  }
  std::unique_ptr<contract::ChildProcess> start(std::vector<std::string> args) {
    this->reopen();
    contract::ChildOptions options;
    options.environment["APPDATA"] = this->appData.path().string();
    return std::make_unique<contract::ChildProcess>((testkit::binDir() / "pdvctl").string(), arguments(std::move(args)),
                                                    options);
  }
  void linkThroughPdvctl(const Json& scenario) {
    auto& erp = this->startFake(scenario);
    const std::string area = command;
    command = "erp";
    run({"action=address", "host=" + erp.address()});
    run({"action=link", "tenant=EMPRESA_01", "terminal=CX-01", "login=gerente@loja"}, 0, "segredo\n");
    command = area;
  }
  // The pdvctl command the runner calls ("erp" unless a test of another area says so).
  std::string command = "erp";
};
using ErpPdvctlTest = ErpPdvctlTestOf<ErpStoreTest>;

// The till the outbox reads, written straight into the tables (what the outbox reads of
// them), fast enough for tens of thousands of sales. No test framework in it: the
// outbox benchmark (testing/bench/erp_outbox_perftest.cpp) builds its till with it too.
class OutboxTill {
 public:
  static constexpr const char* kTenant = "EMPRESA_01";
  static constexpr const char* kTerminal = "CX-01";

  // The sale indexes, the product p1 and the open cash session "cx-aberto" of
  // `operatorId`, who also makes the sales.
  void open(sqlite::Database& db, const std::string& operatorId, TimePoint now) {
    _operator = operatorId;
    LocalStore::ensureSaleIndexes(db);
    db.run(
        "INSERT INTO products(id, sku, name, price_cents, stock, barcode) VALUES "
        "('p1', 'SKU-1', 'Café torrado', 500, 1000, '7891000100103')");
    db.run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('cx-aberto', ?, ?, 0)",
           {_operator, isoUtc(now)});
  }

  // A sale of two p1 at 5.00 paid in cash at `now`, numbered from 1, id "venda-<number>".
  // `columns` overrides sale columns; "no_items" / "no_payments" leave those out.
  std::string sale(sqlite::Executor& db, TimePoint now, const Json& columns = Json::object()) {
    const int64_t number = ++_sales;
    const std::string id = "venda-" + std::to_string(number);
    db.run(
        "INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
        "VALUES (?, ?, ?, 'cx-aberto', 1000, 'concluida', ?, ?)",
        {id, number, _operator, storedText(FiscalState::ReciboNaoFiscal), isoUtc(now)});
    for (const auto& [column, value] : columns.items()) {
      if (column == "no_items" || column == "no_payments") continue;
      db.run("UPDATE sales SET " + column + " = ? WHERE id = ?", {value, id});
    }
    if (!columns.contains("no_items"))
      db.run(
          "INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents) "
          "VALUES (?, ?, 'p1', 2, 500, 1000)",
          {id + "-i1", id});
    if (!columns.contains("no_payments"))
      db.run("INSERT INTO payments(id, sale_id, method, amount_cents) VALUES (?, ?, 'dinheiro', 1000)",
             {id + "-p1", id});
    return id;
  }
  // `count` sales in one transaction.
  void sales(sqlite::Database& db, TimePoint now, int count) {
    sqlite::Transaction tx(db);
    for (int i = 0; i < count; ++i) sale(tx, now);
    tx.commit();
  }

 private:
  std::string _operator;
  int64_t _sales = 0;
};

// The outbox and send-run fixture: the ERP store fixture on a ManualClock (installed as
// the store's clock) and the till above, opened by the administrator.
class ErpOutboxTest : public ErpStoreTest {
 protected:
  static constexpr const char* kTenant = OutboxTill::kTenant;
  static constexpr const char* kTerminal = OutboxTill::kTerminal;

  void SetUp() override {
    ErpStoreTest::SetUp();
    Clock::install(&manual);
    till.open(store().database(), admin, manual.now());
  }
  void TearDown() override {
    Clock::install(nullptr);
    ErpStoreTest::TearDown();
  }

  // The till's sale at the clock's time, on `on` when given (a transaction).
  std::string sale(const Json& columns = Json::object(), sqlite::Executor* on = nullptr) {
    return till.sale(on ? *on : static_cast<sqlite::Executor&>(store().database()), manual.now(), columns);
  }
  void sales(int count) { till.sales(store().database(), manual.now(), count); }
  int64_t collect() { return ErpProdOutbox::collect(store(), kTenant, kTerminal); }
  std::string eventId(const std::string& source, const std::string& kind) {
    return ErpProdOutbox::key(kTenant, kTerminal, source, kind);
  }
  // {event_id: state} of the whole outbox.
  Json states() {
    Json out = Json::object();
    for (const Json& row : store().database().query("SELECT event_id, state FROM erp_prod_outbox ORDER BY rowid"))
      out[row["event_id"].get<std::string>()] = row["state"];
    return out;
  }
  Json event(const std::string& id) {
    return store().database().queryOne("SELECT * FROM erp_prod_outbox WHERE event_id = ?", {id}).value_or(Json());
  }
  // The outbox tables as text, to show that a refused operation changed nothing.
  std::string outboxContents() {
    std::string out;
    for (const char* table : {"erp_prod_outbox", "erp_prod_send_leases", "erp_prod_activation"})
      out += Json(store().database().query(std::string("SELECT * FROM ") + table + " ORDER BY rowid")).dump() + "\n";
    return out;
  }

  ManualClock manual{TimePoint(std::chrono::microseconds(1765800000123000))};  // 2025-12-15T12:00:00.123Z
  OutboxTill till;
};

}  // namespace velmora::erp_testing
