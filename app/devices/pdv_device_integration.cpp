// PdvDeviceIntegration: device settings, the print bridge and equipment agent requests,
// the judgement of their answers, the drawer command and the scale reading.
#include "app/devices/pdv_device_integration.h"

#include <openssl/rand.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>

#include "app/common/app_error.h"
#include "app/common/failure_message.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/platform/http_client.h"
#include "app/platform/app_services.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/common/json_fields.h"
#include "contract/decimal.h"
#include "contract/json_depth.h"

namespace velmora {

namespace {

using std::chrono::milliseconds;

// Operator messages shared by the key derivation, the settings save and the PIN check.
constexpr const char* kNoCompany = "Configure a empresa antes dos equipamentos.";
constexpr const char* kAutoOpenNeeds = "Informe impressora e token antes de habilitar a gaveta.";
constexpr const char* kBadPin = "PIN da gaveta inválido: use de 1 a 9 dígitos.";

std::string failureText(std::exception_ptr error) { return failureMessage(error, "Falha desconhecida."); }

// A field's text; absent or not a text counts as empty.
// A random integer from 0 to 2,147,483,646 from the secure generator.
uint32_t secureRandomInt() {
  // Masking leaves 0 to 2147483647, and only 2147483647 itself is drawn again, so the loop repeats
  // only on that one value.
  for (;;) {
    uint32_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
      throwState("Gerador seguro de números indisponível.");
    value &= 0x7fffffffu;
    if (value <= 2147483646u) return value;
  }
}

// Joins the clock's tick count since the epoch with a random number, e.g.
// "1712345678901234_48213", so that ids made in the same tick still differ.
std::string microsAndRandom(AppServices& services) {
  const auto micros = services.clock().now().time_since_epoch().count();
  return std::to_string(micros) + "_" + std::to_string(secureRandomInt());
}

// Both the settings key and the sale drawer request id use these digits; a company without them
// stops there with kNoCompany.
std::string cnpjDigits(AppServices& services) {
  const std::string digits = text::digitsOnly(jsonFieldString(services.store().company(), "cnpj"));
  if (digits.empty()) throwState(kNoCompany);
  return digits;
}

// The stored record as an object; a missing, empty or unreadable one is empty.
Json readRecord(AppServices& services, const std::string& key) {
  const auto stored = services.preferences().getString(key);
  if (!stored || stored->empty()) return Json::object();
  // A record that parses but is not an object, e.g. an array, also counts as empty.
  Json record = parsePeerJson(*stored);
  return record.is_object() ? record : Json::object();
}

// Nine digits at most keeps the value within the long long range of std::stoll in
// sendDrawerCommand.
bool validPin(const std::string& pin) { return !pin.empty() && pin.size() <= 9 && text::isAllDigits(pin); }

std::string storedPin(AppServices& services) {
  const auto pin = services.secureStorage().read(PdvDeviceIntegration::pinKey());
  // A stored PIN that is missing or fails validPin falls back to the default, so the caller always
  // gets 1 to 9 digits.
  return pin && validPin(*pin) ? *pin : std::string(PdvDeviceIntegration::kDefaultDrawerPin);
}

// The judgement of every answer of the bridge and the agent.
Json judge(const platform::HttpResponse& answer) {
  // Nested past the bound it is no answer of theirs (and would recurse when copied).
  if (!contract::jsonDepthWithin(answer.body)) throwState("Resposta inválida do agente.");
  std::string unreadable;
  // The depth check runs before this parse. With the second argument, a failed parse gives a
  // discarded value and the reason in `unreadable`.
  Json body = parsePeerJson(answer.body, &unreadable);
  if (body.is_discarded()) throwState("Resposta ilegível do agente: " + unreadable);
  if (!body.is_object()) throwState("Resposta inválida do agente.");
  // Only status 200 returns the body. Any other status fails, even when the body is a valid
  // object.
  if (answer.status == 200) return body;
  auto error = body.find("error");
  if (error == body.end() || error->is_null()) throwState("Falha de comunicação");
  // An error that is not a string is shown as JSON text, e.g. {"code":3}.
  throwState(error->is_string() ? error->get<std::string>() : error->dump());
}

Json exchange(AppServices& services, int port, const std::string& method, const std::string& target,
              milliseconds timeout, std::vector<std::pair<std::string, std::string>> headers = {},
              std::string body = {}) {
  // The single timeout bounds connecting, the head and each gap in the body; answers are capped at
  // 1 MiB.
  auto client = services.http().make({.connect = timeout, .head = timeout, .bodyGap = timeout, .maxBytes = 1u << 20});
  platform::HttpRequest request;
  // Requests go only to the loopback address, on the port the services give for the bridge or the
  // agent.
  request.url = "http://127.0.0.1:" + std::to_string(port) + target;
  request.method = method;
  request.headers = std::move(headers);
  request.body = std::move(body);
  return judge(client->send(request));
}

Json bridgeGet(AppServices& services, const std::string& token, const std::string& target) {
  return exchange(services, services.devicePorts().bridge, "GET", target, milliseconds(8000),
                  {{"X-Velmora-Print-Token", text::trim(token)}});
}

// The drawer command; the answer's flags are not consulted (the operator confirms).
void sendDrawerCommand(AppServices& services, const std::string& token, const std::string& printer,
                       const std::string& requestId) {
  // With no token or no printer, nothing is sent.
  if (token.empty() || printer.empty()) throwState("Gaveta não configurada.");
  Json body = Json::object();
  body["printer"] = printer;
  body["request_id"] = requestId;
  body["confirmed"] = true;
  // The PIN is sent as a JSON number, so leading zeros are lost: "0012" goes out as 12.
  body["pin"] = std::stoll(storedPin(services));
  // With error_handler_t::replace, invalid UTF-8 in the printer name is replaced in the body
  // instead of making the dump throw.
  exchange(services, services.devicePorts().bridge, "POST", "/drawer/open", milliseconds(15000),
           {{"X-Velmora-Print-Token", token}, {"Content-Type", "application/json; charset=utf-8"}},
           body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// `db` may be the store's database or an open transaction, as in save; the row id is "device_"
// plus microsAndRandom.
void insertAudit(sqlite::Executor& db, AppServices& services, const std::string& operatorId, const std::string& action,
                 const Json& details) {
  db.run("INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES (?, ?, ?, ?, ?)",
         {"device_" + microsAndRandom(services), operatorId, action,
          details.dump(-1, ' ', false, Json::error_handler_t::replace), services.store()._now()});
}

void drawerAudit(AppServices& services, const std::string& operatorId, const Json& saleNumber,
                 const std::string& status, const std::string& printer, bool automatic) {
  Json details = Json::object();
  // saleNumber is JSON null for a manual test and the sale number for an automatic opening.
  details["sale_number"] = saleNumber;
  details["status"] = status;
  details["printer"] = printer;
  details["automatic"] = automatic;
  insertAudit(services.store().database(), services, operatorId, "cash.drawer.open", details);
}

// `value` rounded at `decimals` places from its exact decimal expansion, a half going up.
// Callers give a finite value and 0 to 3 decimals, so the 80-decimal text has its point
// and the digit after the kept ones.
double roundHalfUp(double value, int decimals) {
  // The 80-decimal text shows the double's exact digits. For example, 2.345 is stored just below
  // 2.345, so rounding it at 2 places gives 2.34.
  const std::string s = contract::fixedText(value, 80);
  const size_t point = s.find('.');
  // A text without a point is returned unchanged.
  if (point == std::string::npos) return value;
  std::string kept = s.substr(0, point + 1 + decimals);
  const bool up = s[point + 1 + decimals] >= '5';
  // With 0 decimals the kept text ends in "."; this is removed so the carry and the parse see an
  // integer, e.g. 2.5 gives "2", and the '5' after it turns that into 3.
  if (kept.back() == '.') kept.pop_back();
  if (up) {
    int i = static_cast<int>(kept.size()) - 1;
    for (; i >= 0; --i) {
      // The carry passes over the point. For example, 9.9996 at 3 places keeps "9.999", and the
      // '6' rolls every digit over to "0.000".
      if (kept[i] == '.') continue;
      if (kept[i] == '9') {
        kept[i] = '0';
      } else {
        ++kept[i];
        break;
      }
    }
    // A carry past the first digit adds a leading 1, so "0.000" becomes "10.000", which is 10.
    if (i < 0) kept.insert(kept.begin(), '1');
  }
  // A text that fails to parse returns the unrounded value.
  return contract::parseDecimal(kept).value_or(value);
}

}  // namespace

std::string PdvDeviceIntegration::settingsKey(AppServices& services) {
  // The key depends on the stored CNPJ, so each company's record is separate; without a CNPJ this
  // throws kNoCompany.
  return "velmora.devices.v1." + cnpjDigits(services);
}

std::string PdvDeviceIntegration::tokenKey() { return PdvCompanyProfile::scopedKey("velmora_devices_print_token"); }

std::string PdvDeviceIntegration::pinKey() { return PdvCompanyProfile::scopedKey("velmora_devices_drawer_pin"); }

Json PdvDeviceIntegration::load(AppServices& services) {
  const std::string key = settingsKey(services);
  Json record = readRecord(services, key);
  std::optional<std::string> token = services.secureStorage().read(tokenKey());
  // The record is rewritten without "token" whenever it has one. If the secure storage already
  // holds a token, the record's copy is dropped and the stored one is kept.
  if (record.contains("token")) {
    // An older record kept the token in the clear: it moves to the secure storage.
    if (!token && record["token"].is_string()) {
      token = record["token"].get<std::string>();
      services.secureStorage().write(tokenKey(), *token);
    }
    record.erase("token");
    services.preferences().setString(key, record.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  // The token goes only into the returned map, never back into the preferences.
  if (token) record["token"] = *token;
  return record;
}

void PdvDeviceIntegration::save(AppServices& services, const std::string& operatorId, bool cashAutoOpen,
                                const std::string& printer, const std::string& token, const std::string& pin) {
  const std::string key = settingsKey(services);
  LocalStore& store = services.store();
  // The permission is checked before any input check, and again inside the transaction.
  store.requirePermission(operatorId, "settings.manage");
  const std::string cleanPrinter = text::trim(printer);
  const std::string cleanToken = text::trim(token);
  if (cashAutoOpen && (cleanPrinter.empty() || cleanToken.empty())) throwInput(kAutoOpenNeeds);
  if (cleanToken.size() > platform::kMaxSecretBytes) throwInput("Token da ponte de impressão excede o limite de 1 KiB.");
  const std::string cleanPin = text::trim(pin);
  if (!cleanPin.empty() && !validPin(cleanPin)) throwInput(kBadPin);

  // load may first move an older clear-text token into the secure storage, so the comparison sees
  // the current token.
  const Json current = load(services);
  const bool tokenChanged = jsonFieldString(current, "token") != cleanToken;
  // An empty PIN, or one equal to the stored PIN, is not a change and is not rewritten.
  const bool pinChanged = !cleanPin.empty() && cleanPin != storedPin(services);
  // The record is read again instead of using `current`, so the token load added is not written
  // back to the preferences.
  Json record = readRecord(services, key);
  record["printer"] = cleanPrinter;
  record["cashAutoOpen"] = cashAutoOpen;
  Json details = Json::object();
  details["printer"] = cleanPrinter;
  details["cashAutoOpen"] = cashAutoOpen;
  details["token_changed"] = tokenChanged;
  details["pin_changed"] = pinChanged;

  // The audit row is inserted first, and commit is reached only after the preference and
  // secure-storage writes return.
  sqlite::Transaction tx(store.database());
  store.requirePermission(operatorId, "settings.manage", &tx);
  insertAudit(tx, services, operatorId, "device.settings.save", details);
  services.preferences().setString(key, record.dump(-1, ' ', false, Json::error_handler_t::replace));
  // The token is always written, even when it is empty or unchanged.
  services.secureStorage().write(tokenKey(), cleanToken);
  if (pinChanged) services.secureStorage().write(pinKey(), cleanPin);
  tx.commit();
}

std::vector<std::string> PdvDeviceIntegration::printers(AppServices& services, const std::string& token) {
  const Json answer = bridgeGet(services, token, "/printers");
  std::vector<std::string> names;
  auto list = answer.find("printers");
  // A missing or non-array "printers" field gives no names; entries without a "Name" text are
  // skipped.
  if (list == answer.end() || !list->is_array()) return names;
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    std::string name = jsonFieldString(entry, "Name");
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

Json PdvDeviceIntegration::tefStatus(AppServices& services, const std::string& token) {
  return bridgeGet(services, token, "/tef/status");
}

void PdvDeviceIntegration::testDrawer(AppServices& services, const std::string& operatorId, const std::string& token,
                                      const std::string& printer) {
  // Checked before the command is sent, so a refusal sends nothing and leaves no audit row.
  services.store().requirePermission(operatorId, "cash.withdraw");
  std::exception_ptr failure;
  try {
    sendDrawerCommand(services, token, printer, "manual_" + microsAndRandom(services));
  } catch (...) {
    failure = std::current_exception();
  }
  // The audit row is written whether the command succeeded or failed. If this insert itself
  // throws, that exception is the one that leaves.
  drawerAudit(services, operatorId, nullptr, failure ? "command_failed_or_uncertain" : "command_sent", printer, false);
  if (failure) std::rethrow_exception(failure);
}

std::optional<std::string> PdvDeviceIntegration::afterCashSale(AppServices& services, int64_t saleNumber,
                                                               const std::string& operatorId) {
  Json settings;
  try {
    settings = load(services);
  } catch (...) {
    // A failed settings load becomes a warning, since the sale is already stored.
    return "Venda registrada, mas a configuração da gaveta está indisponível: " + failureText(std::current_exception());
  }
  auto autoOpen = settings.find("cashAutoOpen");
  // Only a boolean true turns automatic opening on; a missing value, "true" as text or 1 leaves
  // the drawer shut.
  if (autoOpen == settings.end() || !autoOpen->is_boolean() || !autoOpen->get<bool>()) return std::nullopt;

  const std::string printer = jsonFieldString(settings, "printer");
  std::optional<std::string> warning;
  std::string status = "command_sent";
  try {
    // The request id names the company and the sale, e.g. "sale_12345678000190_42". A missing CNPJ
    // is caught below like a drawer failure.
    const std::string requestId = "sale_" + cnpjDigits(services) + "_" + std::to_string(saleNumber);
    sendDrawerCommand(services, jsonFieldString(settings, "token"), printer, requestId);
  } catch (...) {
    status = "command_failed_or_uncertain";
    warning = "Venda registrada, mas a gaveta não confirmou o comando: " + failureText(std::current_exception());
  }
  try {
    drawerAudit(services, operatorId, saleNumber, status, printer, true);
  } catch (...) {
    // An audit failure is appended to the drawer warning; when there is none, the message starts
    // with "Venda registrada.".
    warning = warning.value_or("Venda registrada.") +
              " Auditoria da gaveta indisponível: " + failureText(std::current_exception());
  }
  return warning;
}

double PdvDeviceIntegration::readStableWeightKg(AppServices& services) {
  const Json answer = exchange(services, services.devicePorts().agent, "GET", "/v1/config", milliseconds(5000));
  Json config = answer.contains("config") && answer["config"].is_object() ? answer["config"] : Json::object();
  // Only a boolean true counts as enabled, and the check runs before any reading is asked for.
  if (!(config.contains("enabled") && config["enabled"].is_boolean() && config["enabled"].get<bool>()))
    throwState("Ative a balança no agente de equipamentos.");
  if (config.contains("connection") && jsonFieldString(config["connection"], "type") == "simulator")
    throwState("O simulador não pode preencher vendas reais.");

  const Json reading =
      exchange(services, services.devicePorts().agent, "GET", "/v1/scale/weight?stable=1&timeout_ms=3000", milliseconds(6000));
  Json weight = reading.contains("weight") && reading["weight"].is_object() ? reading["weight"] : Json::object();
  double kg = 0;
  // A missing weight_kg stays 0 and a non-number becomes NaN, so both fail the check below.
  if (weight.contains("weight_kg")) kg = weight["weight_kg"].is_number() ? weight["weight_kg"].get<double>() : NAN;
  auto isTrue = [&](const char* key) {
    return weight.contains(key) && weight[key].is_boolean() && weight[key].get<bool>();
  };
  // Refused unless connected and stable are both boolean true and the weight is finite, above 0
  // and at most 300.
  if (isTrue("connected") && isTrue("stable") && std::isfinite(kg) && kg > 0 && kg <= 300) return kg;
  throwState("Peso indisponível, instável ou fora do limite.");
}

double PdvDeviceIntegration::quantityForUnit(const std::string& unit, double weightKg) {
  // Zero, negative, NaN and infinite weights are refused before the unit is read.
  if (!std::isfinite(weightKg) || !(weightKg > 0)) throwArgument("weightKg: peso inválido.");
  const std::string u = text::toUpper(text::trim(unit));
  // For example, 1.23456 kg gives 1.235, and 9.9996 kg gives 10.
  if (u == "KG") return roundHalfUp(weightKg, 3);
  // For example, 0.25 kg gives 250.
  if (u == "G") return roundHalfUp(weightKg * 1000, 0);
  throwArgument("Apenas KG ou G");
}

}  // namespace velmora
