/*
 * Tests PdvDeviceIntegration end to end against two local programs listening on free ports: the
 * print bridge, which handles printers, TEF status and the cash drawer, and the equipment agent,
 * which handles the scale. Each test builds AppServices from its own parts: a manual clock, a
 * preferences file in the window's app data, in-memory secure storage and store, and the two
 * ports. It then sets up one company with an administrator and a cashier. Checks cover what the
 * bridge received, the audit_log rows, the raw preferences file and the secure storage, so each
 * entry point is judged by its effects.
 */
#include "app/devices/pdv_device_integration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <variant>

#include "app/common/app_error.h"
#include "app/platform/app_services.h"
#include "app/store/local_store.h"
#include "app/store/store_testing.h"
#include "app/store/operator_store.h"
#include "testkit/app_error_testing.h"
#include "testkit/fake_devices.h"
#include "testkit/testkit.h"

namespace velmora {
namespace {

using testkit::FakeDevicePeer;

// Preferences key of the device record. Its suffix is the CNPJ from SetUp without punctuation, and
// save and load use the same key (see the getString checks), so storeSettings writes the record
// they read.
constexpr const char* kKey = "velmora.devices.v1.11222333000181";

// A company window with an administrator and a cashier, services of the test's own and
// both fake device programs listening on free ports.
class DeviceIntegrationTest : public store_testing::WindowTest {
 protected:
  // Members are built in declaration order, so bridge and agent already exist when parts() asks
  // for their ports; services must stay declared after them.
  DeviceIntegrationTest() : services(parts()) {}

  void SetUp() override {
    WindowTest::SetUp();
    // The company created here gives the CNPJ digits that appear in kKey, the token key and the
    // sale request ids.
    OperatorStore(store()).firstSetup("Ana Admin", "11.222.333/0001-81", "Loja Teste", "admin", "segredo1", "sp");
    // Operator ids come from authenticate, because the result of createOperator is not used.
    admin = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    OperatorStore(store()).createOperator(admin, "caio", "Caio Caixa", "caixa123", "caixa");
    cashier = OperatorStore(store()).authenticate("caio", "caixa123").value()["id"].get<std::string>();
  }

  LocalStore& store() { return services.store(); }
  // Rows of one action in insertion order (rowid), so back() is the latest row; the details column
  // is still a JSON string and is compared as text or parsed again.
  std::vector<Json> audits(const std::string& action) {
    std::vector<Json> out;
    for (auto& row : store().database().query(
             "SELECT id, operator_id, details FROM audit_log WHERE action=? ORDER BY rowid", {action}))
      out.push_back(row);
    return out;
  }
  // The stores as text: the preferences file, the two secrets and the audit log.
  std::string stores() {
    const auto token = services.secureStorage().read(PdvDeviceIntegration::tokenKey());
    const auto pin = services.secureStorage().read(PdvDeviceIntegration::pinKey());
    return testkit::readFile(services.preferences().file()) + "|" + token.value_or("<none>") + "|" +
           pin.value_or("<none>") + "|" + Json(store().database().query("SELECT * FROM audit_log")).dump();
  }
  // Writes a raw record straight into the preferences and the token into secure storage, bypassing
  // save's checks, so tests can feed records that save would refuse or never write.
  void storeSettings(const std::string& record, const std::string& token) {
    services.preferences().setString(kKey, record);
    services.secureStorage().write(PdvDeviceIntegration::tokenKey(), token);
  }

  testkit::FakePrintBridge bridge;
  testkit::FakeEquipmentAgent agent;
  AppServices services;
  std::string admin, cashier;

 private:
  AppServices::Parts parts() {
    AppServices::Parts p;
    // The clock stays at this instant, and the same microsecond count appears in the audit ids and
    // the manual request ids checked below.
    p.clock = std::make_unique<ManualClock>(TimePoint(std::chrono::microseconds(1740837909123000)));
    p.preferences = std::make_unique<platform::Preferences>(appData.path() / "preferences.ini");
    p.secureStorage = std::make_unique<platform::MemorySecureStorage>();
    // The store factory receives the clock, so the in-memory store is built on the same manual
    // clock.
    p.store = [](const Clock& c) { return LocalStore::inMemory(c); };
    // Every HTTP call the integration makes goes to these two listening test programs.
    p.devicePorts = PdvDevicePorts{bridge.port(), agent.port()};
    return p;
  }
};

TEST_F(DeviceIntegrationTest, AutomaticOpeningSendsTheSaleCommandAndAuditsIt) {
  // Printer and token are trimmed by save; the PIN is kept in secure storage and reaches the body
  // as the number 4321.
  PdvDeviceIntegration::save(services, admin, true, " EPSON TM-T20 ", " tok-1 ", "4321");
  // nullopt means the sale gets no warning.
  EXPECT_EQ(PdvDeviceIntegration::afterCashSale(services, 123, cashier), std::nullopt);

  const auto posts = bridge.requests("POST", "/drawer/open");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(posts[0].header("X-Velmora-Print-Token"), "tok-1");
  // request_id joins "sale", the CNPJ digits and the sale number 123; the bridge must receive the
  // trimmed token in the header.
  EXPECT_EQ(posts[0].body,
            R"({"printer":"EPSON TM-T20","request_id":"sale_11222333000181_123","confirmed":true,"pin":4321})");

  const auto rows = audits("cash.drawer.open");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["operator_id"], cashier);
  // rfind at position 0 checks only the prefix: "device_" followed by the clock's microseconds.
  EXPECT_EQ(rows[0]["id"].get<std::string>().rfind("device_1740837909123000_", 0), 0u);
  EXPECT_EQ(rows[0]["details"],
            R"({"sale_number":123,"status":"command_sent","printer":"EPSON TM-T20","automatic":true})");
}

TEST_F(DeviceIntegrationTest, WithoutAutomaticOpeningNothingIsSentOrWritten) {
  // Only a boolean true enables automatic opening. false, a missing key, the string "true",
  // unparsable text, a non-object and an empty record all return no warning.
  for (const std::string record : {R"({"printer":"EPS","cashAutoOpen":false})", R"({"printer":"EPS"})",
                                   R"({"printer":"EPS","cashAutoOpen":"true"})", "not json {", "[true]", ""}) {
    SCOPED_TRACE(record);
    storeSettings(record, "tok");
    EXPECT_EQ(PdvDeviceIntegration::afterCashSale(services, 7, cashier), std::nullopt);
  }
  // Checked after the loop: none of the six records sent a request or wrote an audit row.
  EXPECT_TRUE(bridge.requests().empty());
  EXPECT_TRUE(audits("cash.drawer.open").empty());
}

TEST_F(DeviceIntegrationTest, DrawerFailuresBecomeWarningsAndAuditStatus) {
  const std::string prefix = "Venda registrada, mas a gaveta não confirmou o comando: ";
  // warning is what afterCashSale returns and auditStatus is the status written in the audit
  // details. A 200 with opened false still counts as command_sent with no warning. A null error
  // falls back to the communication-failure text, and a non-object body or a too-deep one gives
  // the invalid-response text.
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> warning;
    std::string auditStatus;
  } cases[] = {
      {500, R"({"error":"sem papel"})", prefix + "sem papel", "command_failed_or_uncertain"},
      {200, R"({"opened":false,"already_processed":false})", std::nullopt, "command_sent"},
      {503, R"({"error":null})", prefix + "Falha de comunicação", "command_failed_or_uncertain"},
      {200, R"([{"opened":true}])", prefix + "Resposta inválida do agente.", "command_failed_or_uncertain"},
      {500, "[]", prefix + "Resposta inválida do agente.", "command_failed_or_uncertain"},
      // Half a million levels, within the 1 MiB cap: refused before it is read.
      {200, R"({"opened":)" + std::string(500'000, '[') + std::string(500'000, ']') + "}",
       prefix + "Resposta inválida do agente.", "command_failed_or_uncertain"},
  };
  storeSettings(R"({"printer":"EPS","cashAutoOpen":true})", "tok");
  int64_t sale = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Each case scripts the bridge's answer. The sale number rises by one per case, and back()
    // reads the row that this call wrote.
    bridge.script("POST", "/drawer/open", {.status = c.status, .body = c.body});
    EXPECT_EQ(PdvDeviceIntegration::afterCashSale(services, sale, cashier), c.warning);
    EXPECT_EQ(Json::parse(audits("cash.drawer.open").back()["details"].get<std::string>())["status"], c.auditStatus);
    ++sale;
  }
  // No token stored: nothing is sent, the sale still gets its warning and its row.
  services.secureStorage().remove(PdvDeviceIntegration::tokenKey());
  // Counted before the call, so the next check shows this call sent no request.
  const size_t sent = bridge.requests().size();
  // With no token the command is not sent, yet afterCashSale still returns a warning and, per the
  // comment above, writes its row.
  EXPECT_EQ(PdvDeviceIntegration::afterCashSale(services, 99, cashier), prefix + "Gaveta não configurada.");
  EXPECT_EQ(bridge.requests().size(), sent);
}

TEST_F(DeviceIntegrationTest, BridgeDownAndAuditFailureStillGiveWarnings) {
  storeSettings(R"({"printer":"EPS","cashAutoOpen":true})", "tok");
  // The trigger aborts every insert into audit_log with 'disco cheio', so the audit write fails
  // even though the drawer command succeeds.
  store().database().exec(
      "CREATE TRIGGER no_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'disco cheio'); END");
  auto warning = PdvDeviceIntegration::afterCashSale(services, 5, cashier);
  ASSERT_TRUE(warning);
  // A successful command with a failed audit gives a warning that starts with the sale-registered
  // text and carries the database error.
  EXPECT_EQ(warning->rfind("Venda registrada. Auditoria da gaveta indisponível: ", 0), 0u) << *warning;
  EXPECT_NE(warning->find("disco cheio"), std::string::npos);

  // The bridge now refuses connections and the trigger is still in place, so the command warning
  // comes first and the audit failure is appended to it.
  bridge.refuse();
  warning = PdvDeviceIntegration::afterCashSale(services, 6, cashier);
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->rfind("Venda registrada, mas a gaveta não confirmou o comando: ", 0), 0u) << *warning;
  EXPECT_NE(warning->find(" Auditoria da gaveta indisponível: "), std::string::npos);
}

TEST_F(DeviceIntegrationTest, CompanyWithoutCnpjDigitsHasNoSettings) {
  // A CNPJ with no digits leaves no key for the record.
  store().database().run("UPDATE company SET cnpj='sem cnpj'");
  EXPECT_EQ(testkit::failure([&] { PdvDeviceIntegration::load(services); }),
            "Configure a empresa antes dos equipamentos.");
  // afterCashSale turns the load failure into a warning instead of failing, so the sale remains
  // registered.
  EXPECT_EQ(PdvDeviceIntegration::afterCashSale(services, 1, cashier),
            "Venda registrada, mas a configuração da gaveta está indisponível: Configure a empresa antes dos "
            "equipamentos.");
}

TEST_F(DeviceIntegrationTest, SaveKeepsSecretsOutOfThePreferencesAndAuditsTheChange) {
  // Before any save, load returns an empty object.
  EXPECT_EQ(PdvDeviceIntegration::load(services), Json::object());
  PdvDeviceIntegration::save(services, admin, true, " EPS ", " segredo-token ", "987654");
  // The file is read as raw text, so neither secret may appear anywhere in it, not only under
  // kKey.
  const std::string prefs = testkit::readFile(services.preferences().file());
  EXPECT_EQ(prefs.find("segredo-token"), std::string::npos);
  EXPECT_EQ(prefs.find("987654"), std::string::npos);
  EXPECT_EQ(services.preferences().getString(kKey), R"({"printer":"EPS","cashAutoOpen":true})");
  // load merges the token back from secure storage; the PIN never appears in its result.
  EXPECT_EQ(PdvDeviceIntegration::load(services),
            Json::parse(R"({"printer":"EPS","cashAutoOpen":true,"token":"segredo-token"})"));
  auto rows = audits("device.settings.save");
  ASSERT_EQ(rows.size(), 1u);
  // The audit tells whether each secret changed but never holds the secret values.
  EXPECT_EQ(rows[0]["details"], R"({"printer":"EPS","cashAutoOpen":true,"token_changed":true,"pin_changed":true})");

  // The same token, no PIN: nothing secret changed. Automatic opening off: empty fields are saved.
  PdvDeviceIntegration::save(services, admin, true, "EPS", "segredo-token", "");
  // With opening off, a blank printer and an empty token are accepted. The printer trims to "" and
  // the token goes from "segredo-token" to "", so token_changed is true.
  PdvDeviceIntegration::save(services, admin, false, "  ", "", "");
  rows = audits("device.settings.save");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1]["details"], R"({"printer":"EPS","cashAutoOpen":true,"token_changed":false,"pin_changed":false})");
  EXPECT_EQ(rows[2]["details"], R"({"printer":"","cashAutoOpen":false,"token_changed":true,"pin_changed":false})");
  EXPECT_EQ(PdvDeviceIntegration::load(services), Json::parse(R"({"printer":"","cashAutoOpen":false,"token":""})"));
  // The PIN from the first save survives both saves with an empty PIN.
  EXPECT_EQ(services.secureStorage().read(PdvDeviceIntegration::pinKey()), "987654");
}

TEST_F(DeviceIntegrationTest, RefusedSavesAndDrawerTestsLeaveEverythingAsItWas) {
  PdvDeviceIntegration::save(services, admin, false, "EPS", "tok", "");
  // Snapshot of the preferences, both secrets and the audit log; every refused call below must
  // leave it unchanged.
  const std::string before = stores();
  // An empty message only requires that the call failed, without fixing its text, as in the two
  // cashier cases.
  struct Case {
    std::function<void()> run;
    std::string message;
  } cases[] = {
      {[&] { PdvDeviceIntegration::save(services, admin, true, "EPS", "   ", ""); },
       "Informe impressora e token antes de habilitar a gaveta."},
      {[&] { PdvDeviceIntegration::save(services, admin, true, "", "tok", ""); },
       "Informe impressora e token antes de habilitar a gaveta."},
      {[&] { PdvDeviceIntegration::save(services, admin, false, "EPS", "tok", "12a"); },
       "PIN da gaveta inválido: use de 1 a 9 dígitos."},
      {[&] { PdvDeviceIntegration::save(services, admin, false, "EPS", std::string(1025, 't'), ""); },
       "Token da ponte de impressão excede o limite de 1 KiB."},
      {[&] { PdvDeviceIntegration::save(services, cashier, false, "X", "outro", "1"); }, ""},
      {[&] { PdvDeviceIntegration::testDrawer(services, cashier, "tok", "EPS"); }, ""},
  };
  for (const auto& c : cases) {
    const std::string message = testkit::failure(c.run);
    EXPECT_FALSE(message.empty());
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message);
    }
    // A refusal must happen before anything is written, not be rolled back partly.
    EXPECT_EQ(stores(), before) << message;
  }
  // Even the cashier's drawer test reached no request to the bridge.
  EXPECT_TRUE(bridge.requests().empty());
}

TEST_F(DeviceIntegrationTest, ManualDrawerTestIsAuditedAsNotAutomatic) {
  PdvDeviceIntegration::testDrawer(services, admin, "tok", "EPS");
  auto posts = bridge.requests("POST", "/drawer/open");
  ASSERT_EQ(posts.size(), 1u);
  const Json body = Json::parse(posts[0].body);
  // A manual test uses a "manual_" id with the clock's microseconds instead of the sale-based id.
  EXPECT_EQ(body["request_id"].get<std::string>().rfind("manual_1740837909123000_", 0), 0u);
  // With no PIN stored, the body carries kDefaultDrawerPin as a number.
  EXPECT_EQ(body["pin"], std::stoll(PdvDeviceIntegration::kDefaultDrawerPin));
  auto rows = audits("cash.drawer.open");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["operator_id"], admin);
  // A manual test records sale_number null and automatic false.
  EXPECT_EQ(rows[0]["details"], R"({"sale_number":null,"status":"command_sent","printer":"EPS","automatic":false})");

  // After a scripted 500, testDrawer fails with the bridge's error text, yet the attempt is still
  // audited, giving two rows.
  bridge.script("POST", "/drawer/open", {.status = 500, .body = R"({"error":"sem papel"})"});
  EXPECT_EQ(testkit::failure([&] { PdvDeviceIntegration::testDrawer(services, admin, "tok", "EPS"); }), "sem papel");
  EXPECT_EQ(audits("cash.drawer.open").size(), 2u);
  // An empty token is refused before any request is made, so the POST count stays at 2.
  EXPECT_EQ(testkit::failure([&] { PdvDeviceIntegration::testDrawer(services, admin, "", "EPS"); }),
            "Gaveta não configurada.");
  EXPECT_EQ(bridge.requests("POST", "/drawer/open").size(), 2u);
}

TEST_F(DeviceIntegrationTest, LoadMovesATokenOfAnOlderRecordIntoSecureStorage) {
  // The record itself still holds a token, and load moves that token into secure storage and
  // rewrites the record without it.
  services.preferences().setString(kKey, R"({"token":"antigo","printer":"EPS","cashAutoOpen":true})");
  EXPECT_EQ(PdvDeviceIntegration::load(services),
            Json::parse(R"({"printer":"EPS","cashAutoOpen":true,"token":"antigo"})"));
  EXPECT_EQ(services.preferences().getString(kKey), R"({"printer":"EPS","cashAutoOpen":true})");
  EXPECT_EQ(services.secureStorage().read(PdvDeviceIntegration::tokenKey()), "antigo");
  // The token key carries the CNPJ digits, so each company has its own token entry.
  EXPECT_NE(PdvDeviceIntegration::tokenKey().find("11222333000181"), std::string::npos);
  // The secure storage's own token wins over one still in a record.
  services.preferences().setString(kKey, R"({"token":"velho","printer":"EPS"})");
  EXPECT_EQ(PdvDeviceIntegration::load(services)["token"], "antigo");
  // The record is cleaned even when its token loses to the stored one.
  EXPECT_EQ(services.preferences().getString(kKey), R"({"printer":"EPS"})");
}

TEST_F(DeviceIntegrationTest, PrintersAndTefStatusFromTheBridge) {
  // Entries that are not objects, lack "Name" or have an empty Name are skipped, which leaves only
  // "EPS".
  bridge.script("GET", "/printers", {.body = R"({"printers":[{"Name":""},5,{"Name":"EPS"},{"Other":1}]})"});
  EXPECT_EQ(PdvDeviceIntegration::printers(services, " tok "), std::vector<std::string>{"EPS"});
  // The token is trimmed before it goes into the header.
  EXPECT_EQ(bridge.requests("GET", "/printers").at(0).header("X-Velmora-Print-Token"), "tok");
  // A body without "printers" gives an empty list, not a failure.
  bridge.script("GET", "/printers", {.body = "{}"});
  EXPECT_TRUE(PdvDeviceIntegration::printers(services, "tok").empty());
  // The error text from a 401 becomes the failure message.
  bridge.script("GET", "/printers", {.status = 401, .body = R"({"error":"token inválido"})"});
  EXPECT_EQ(testkit::failure([&] { PdvDeviceIntegration::printers(services, "x"); }), "token inválido");
  bridge.script("GET", "/printers", {.body = "não é json"});
  // A non-JSON body must fail with some text, which is not fixed here.
  EXPECT_FALSE(testkit::failure([&] { PdvDeviceIntegration::printers(services, "x"); }).empty());

  const std::string tef = R"({"providers":{"paygo_windows":{"detected":true}},"extra":1})";
  bridge.script("GET", "/tef/status", {.body = tef});
  // tefStatus returns the bridge's answer unchanged, extra fields included.
  EXPECT_EQ(PdvDeviceIntegration::tefStatus(services, "tok"), Json::parse(tef));
}

TEST_F(DeviceIntegrationTest, ScaleReadingsAreJudged) {
  const std::string serial = R"({"config":{"enabled":true,"connection":{"type":"serial"}}})";
  const std::string bad = "Peso indisponível, instável ou fora do limite.";
  // expected holds either the kilograms read or the failure text. A reading counts only when
  // weight_kg is a number above 0 and at most 300, and connected and stable are both true.
  struct Case {
    std::string config;
    std::string weight;
    std::variant<double, std::string> expected;
  } cases[] = {
      {serial, R"({"weight":{"weight_kg":300,"connected":true,"stable":true}})", 300.0},
      {serial, R"({"weight":{"weight_kg":0.125,"connected":true,"stable":true}})", 0.125},
      {serial, R"({"weight":{"weight_kg":300.001,"connected":true,"stable":true}})", bad},
      {serial, R"({"weight":{"weight_kg":0,"connected":true,"stable":true}})", bad},
      {serial, R"({"weight":{"connected":true,"stable":true}})", bad},
      {serial, R"({"weight":{"weight_kg":"1.5","connected":true,"stable":true}})", bad},
      {serial, R"({"weight":{"weight_kg":1.5,"connected":true,"stable":false}})", bad},
      {serial, R"({"weight":{"weight_kg":1.5,"connected":false,"stable":true}})", bad},
      {serial, R"({})", bad},
      {R"({"config":{"enabled":true,"connection":{"type":"simulator"}}})",
       R"({"weight":{"weight_kg":1.5,"connected":true,"stable":true}})",
       std::string("O simulador não pode preencher vendas reais.")},
      {R"({"config":{"enabled":false,"connection":{"type":"serial"}}})", "{}",
       std::string("Ative a balança no agente de equipamentos.")},
      {R"({})", "{}", std::string("Ative a balança no agente de equipamentos.")},
      {R"([1])", "{}", std::string("Resposta inválida do agente.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config + " " + c.weight);
    // The config is checked first. A simulator connection, a disabled scale and a missing config
    // each fail with their own text, and a non-object config gives the invalid-response text.
    agent.script("GET", "/v1/config", {.body = c.config});
    agent.script("GET", "/v1/scale/weight", {.body = c.weight});
    if (auto* kg = std::get_if<double>(&c.expected)) {
      EXPECT_EQ(PdvDeviceIntegration::readStableWeightKg(services), *kg);
    } else {
      EXPECT_EQ(testkit::failure([&] { PdvDeviceIntegration::readStableWeightKg(services); }),
                std::get<std::string>(c.expected));
    }
  }
  const auto reads = agent.requests("GET", "/v1/scale/weight");
  ASSERT_FALSE(reads.empty());
  // The reading asks the agent for a stable weight with a 3000 ms wait.
  EXPECT_EQ(reads[0].target, "/v1/scale/weight?stable=1&timeout_ms=3000");
}

TEST_F(DeviceIntegrationTest, ASlowScaleFailsAtItsTimeLimit) {
  // The agent would answer only after 9 s; the reading gives up at its 6 s limit.
  agent.script(
      "GET", "/v1/scale/weight",
      {.body = R"({"weight":{"weight_kg":1,"connected":true,"stable":true}})", .delay = std::chrono::seconds(9)});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(testkit::failure([&] { PdvDeviceIntegration::readStableWeightKg(services); }).empty());
  // At least 5.5 s passed, so the call waited toward its limit instead of failing at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5500));
}

TEST(DeviceQuantity, QuantityForUnit) {
  // KG rounds to 3 decimals and G to whole grams, and the unit is trimmed and case-insensitive.
  // For example, 1.23456 kg gives 1.235, and 0.0625 kg gives 0.063 kg or 63 g. The cases pin the
  // results near halves: 1.0005 gives 1.0, 2.9995 gives 2.999 and 9.9996 gives 10.0.
  struct Case {
    std::string unit;
    double kg;
    double quantity;
  } cases[] = {{" kg ", 1.23456, 1.235}, {"KG", 0.0625, 0.063}, {"Kg", 1.0005, 1.0}, {"KG", 2.9995, 2.999},
               {"G", 0.5, 500},          {" g", 0.0625, 63},    {"G", 0.0005, 1},    {"KG", 9.9996, 10.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit + " " + std::to_string(c.kg));
    EXPECT_EQ(PdvDeviceIntegration::quantityForUnit(c.unit, c.kg), c.quantity);
  }
  // Any unit other than KG or G is refused.
  EXPECT_EQ(testkit::failure([] { PdvDeviceIntegration::quantityForUnit("UN", 1); }), "Apenas KG ou G");
  // Zero, negative, NaN and infinite weights are refused with a message that names weightKg.
  for (double bad : {0.0, -1.0, double(NAN), double(INFINITY)}) {
    const std::string message = testkit::failure([&] { PdvDeviceIntegration::quantityForUnit("KG", bad); });
    EXPECT_NE(message.find("weightKg"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace velmora
