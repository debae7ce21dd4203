/*
 * Connects the point of sale to the ERP service over HTTP and keeps the local link, session and
 * outbox in step with it. Every exchange goes through `_request`, which checks the integration
 * flags, route and method, builds the URL, adds the bearer token, streams the answer under a head
 * limit and a separate body deadline, then checks redirect, size, JSON shape and status in that
 * order. `connect` and `renewSession` run login, company document check and gateway status against
 * the ERP before writing anything locally. `sendPending` claims outbox events, posts each, asks
 * about it when the outcome is unknown, and marks its final state. Most methods first call
 * `linkInfo`, which creates the `erp_link` table on demand.
 */
#include "app/erp/erp_bridge_production.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <regex>
#include <string_view>
#include <thread>

#include "app/common/app_error.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/erp/erp_prod_outbox.h"
#include "app/erp/erp_product_photo_sync_production.h"
#include "app/platform/erp_service_address.h"
#include "app/platform/http_client.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_storage.h"
#include "app/platform/app_services.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace {

// Thrown by `verifyReadOnlyStatus` when a status answer matches neither of the two accepted
// shapes.
constexpr const char* kGatewayRefusal =
    "Gateway ERP não está exclusivamente em modo RECEBIMENTO SEGURO. Não ativar importação ou lançamento.";
constexpr const char* kTimeout = "Tempo esgotado aguardando a resposta do ERP.";
// Every accepted status answer must name this contract in its "contract" field.
constexpr const char* kContract = "sorvane-erp/v1";

// Routes built here still pass through `_request`'s route rule like any other path.
std::string api(const std::string& route) { return std::string(ErpBridgeProduction::kApiBase) + route; }


// Ends an exchange whose body has not arrived within `limit` of its head.
class BodyDeadline {
 public:
  // `_thread` is declared last, so the watcher starts only after the mutex, condition variable and
  // flags exist. Until `headArrived` is called, the watcher waits with no deadline; the head
  // itself is bounded by the client's head limit.
  explicit BodyDeadline(std::chrono::milliseconds limit) : _limit(limit), _thread([this] { watch(); }) {}
  // `_done` is set under the lock so `watch` cannot miss it between its check and its wait. The
  // join is required, because destroying a joinable `std::thread` calls `std::terminate`.
  ~BodyDeadline() {
    {
      std::lock_guard lock(_mutex);
      _done = true;
    }
    _wake.notify_all();
    _thread.join();
  }
  // Starts the body clock when the head arrives, for example at t plus `_limit`. The notification
  // moves the watcher out of its untimed wait.
  void headArrived() {
    {
      std::lock_guard lock(_mutex);
      _deadline = std::chrono::steady_clock::now() + _limit;
    }
    _wake.notify_all();
  }
  // The pointer is valid only while this object lives; `_request` keeps the object on its stack
  // for the whole exchange.
  const std::atomic<bool>* flag() const { return &_cancel; }
  bool fired() const { return _fired.load(); }

 private:
  // The untimed wait sits in a loop, so a spurious wake with no deadline just waits again.
  // `wait_until` returns true only when `_done` was set before the deadline. Otherwise time ran
  // out, and the watcher sets both flags once and exits.
  void watch() {
    std::unique_lock lock(_mutex);
    while (!_done) {
      if (!_deadline) {
        _wake.wait(lock);
        continue;
      }
      if (_wake.wait_until(lock, *_deadline, [this] { return _done; })) return;
      _fired = true;
      _cancel = true;
      return;
    }
  }

  std::chrono::milliseconds _limit;
  std::mutex _mutex;
  std::condition_variable _wake;
  bool _done = false;
  std::optional<std::chrono::steady_clock::time_point> _deadline;
  std::atomic<bool> _cancel{false};
  // Tells `_request` that the cancellation came from this timer, so any client error raised after
  // it is reported as a timeout.
  std::atomic<bool> _fired{false};
  std::thread _thread;
};

}  // namespace

ErpBridgeProduction::ErpBridgeProduction(LocalStore& store, platform::SecureStorage& secrets,
                                         const platform::Preferences& preferences,
                                         const platform::HttpClientFactory& http, const PdvIntegrationModes& modes,
                                         ErpTimeouts timeouts)
    : _store(store), _secrets(secrets), _preferences(preferences), _http(http), _modes(modes), _timeouts(timeouts) {
  platform::HttpLimits limits;
  // Connecting is allowed at least 10000 ms: a head limit of 3000 ms gives a 10000 ms connect
  // limit, and 12000 ms gives 12000 ms.
  limits.connect = std::max(timeouts.head, std::chrono::milliseconds(10000));
  limits.head = timeouts.head;
  limits.bodyGap = timeouts.body;
  // The client stops reading past this many bytes and reports `TooLarge`, which `_request` turns
  // into its own message.
  limits.maxBytes = kMaxAnswerBytes;
  _client = http.make(limits);
}

ErpBridgeProduction::ErpBridgeProduction(AppServices& services, ErpTimeouts timeouts)
    : ErpBridgeProduction(services.store(), services.secureStorage(), services.preferences(), services.http(),
                          services.integrationModes(), timeouts) {}

ErpBridgeProduction::~ErpBridgeProduction() = default;

// After this, every `_request` throws "Cliente ERP encerrado.", because the gate checks `_client`.
void ErpBridgeProduction::dispose() { _client.reset(); }

// Uses the same HTTP factory and configured address as `_request`, with the body gap and the total
// photo time from `_timeouts`. It throws when no address is set.
ErpPhotoSource ErpBridgeProduction::photoSource() const {
  const auto address = platform::erpServiceAddress(_preferences);
  if (!address) throwState("Endereço do serviço ERP não configurado.");
  ErpPhotoSource source{_http, *address};
  source.body = _timeouts.body;
  source.total = _timeouts.photo;
  return source;
}

// Returns an empty string, not an error, when no token is stored.
std::string ErpBridgeProduction::token() const { return _secrets.read(_tokenKey()).value_or(""); }

// Both secret keys are scoped through `PdvCompanyProfile::scopedKey`, so each profile reads its
// own token and tenant.
std::string ErpBridgeProduction::_tokenKey() {
  return PdvCompanyProfile::scopedKey("velmora_pdv_prod_erp_auth_token_v1");
}
std::string ErpBridgeProduction::_tenantKey() {
  return PdvCompanyProfile::scopedKey("velmora_pdv_prod_erp_empresa_v1");
}

// Keeps only ASCII digits. "12.345/0001-9" gives "1234500019". A non-string value uses its JSON
// text, so the number 123 gives "123", and null gives "".
std::string ErpBridgeProduction::digits(const Json& value) {
  if (value.is_null()) return {};
  const std::string textValue = value.is_string() ? value.get<std::string>() : value.dump();
  std::string out;
  for (const char c : textValue)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

Json ErpBridgeProduction::_request(const std::string& method, const std::string& path, const RequestOptions& options) {
  // 1. Gate, 2. route rule: before anything else.
  const PdvIntegrationFlags flags = _modes.current();
  // The gate comes first, so with both channels off not even the route is checked.
  if (!flags.erp && !flags.multicaixa) throwState("Canal ERP produtivo indisponível neste build.");
  // Only paths that start with "/api/" and hold no ".." are sent. The path is appended to the
  // configured origin as is.
  if (!path.starts_with("/api/") || path.find("..") != std::string::npos) throwArgument("Rota ERP não autorizada.");
  if (method != "GET" && method != "POST") throwArgument("Método ERP não suportado: " + method);
  if (!_client) throwState("Cliente ERP encerrado.");

  // 3. Address.
  const auto address = platform::erpServiceAddress(_preferences);
  if (!address) throwState("Endereço do serviço ERP não configurado.");
  platform::HttpRequest request;
  request.method = method;
  request.url = address->origin() + path;
  // `std::map` iterates in key order, so parameters come out sorted, and keys and values are
  // percent-encoded. {terminal:"t1", empresa:"a b"} gives "?empresa=a%20b&terminal=t1".
  if (options.query) {
    std::string q;
    for (const auto& [k, v] : *options.query) q += (q.empty() ? "" : "&") + percentEncode(k) + "=" + percentEncode(v);
    request.url += "?" + q;
  }

  // 4. Request headers and body.
  request.headers.emplace_back("Accept", "application/json");
  if (options.payload) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = options.payload->dump();
  }

  // 5. Authentication.
  if (options.authenticated) {
    std::string token;
    if (options.token)
      token = *options.token;
    else if (auto stored = _secrets.read(_tokenKey()))
      token = *stored;
    if (token.empty()) throwState("Autenticação do ERP ausente.");
    request.headers.emplace_back("Authorization", "Bearer " + token);
  }

  // 6. Send; the head within the head limit, the body within the body limit after it.
  BodyDeadline deadline(_timeouts.body);
  // The client receives the deadline's cancel flag, which the watcher sets when the body runs
  // late.
  request.cancel = deadline.flag();
  // Set before the send, so it stays true even when the POST then fails.
  if (method == "POST") _postLeft = true;
  platform::HttpHead head;
  std::string body;
  bool redirect = false;
  try {
    // The head callback arms the body clock and returns false for 3xx statuses. The body callback
    // collects every piece, within the client's byte limit.
    head = _client->stream(
        request,
        [&](const platform::HttpHead& h) {
          deadline.headArrived();
          redirect = h.status >= 300 && h.status < 400;
          return !redirect;
        },
        [&](std::string_view piece) {
          body.append(piece);
          return true;
        });
  } catch (const platform::HttpError& e) {
    using Reason = platform::HttpError::Reason;
    // Once the deadline has fired, any client error counts as a timeout. A head timeout and a
    // stalled body give the same message. Reasons other than these and `TooLarge` are rethrown
    // unchanged.
    if (deadline.fired() || e.reason() == Reason::HeadTimeout || e.reason() == Reason::BodyStalled)
      throwState(kTimeout);
    if (e.reason() == Reason::TooLarge) throwState("Resposta ERP grande demais.");
    throw;
  }
  // Covers a deadline that fired while the stream still returned normally.
  if (deadline.fired()) throwState(kTimeout);

  // 7. Redirect, 8. size, 9. JSON, 10. status: in this order.
  if (redirect) throwState("Redirecionamento do ERP bloqueado.");
  // Invalid UTF-8 is replaced before measuring. The raw body is cleared so only one copy stays in
  // memory.
  const std::string decoded = text::replaceInvalidUtf8(body);
  body.clear();
  // The limit counts UTF-16 code units of the decoded text, not bytes.
  if (text::utf16Length(decoded) > kMaxAnswerChars) throwState("Resposta ERP grande demais.");
  // Read with the nesting bound: the answer is copied and printed below.
  Json answer = parsePeerJson(decoded);
  // JSON is parsed before the status is read, so a 4xx answer whose body is not a JSON object
  // throws an input error here instead of "ERP HTTP 4xx", and `clientRefusal` does not see it.
  if (answer.is_discarded()) throwInput("Resposta do ERP não é um JSON válido.");
  if (!answer.is_object()) throwInput("Resposta ERP inválida.");
  // The message comes from "message" when it is non-null and not blank after trimming. Non-strings
  // use their JSON text. A status of 422 with {"message":"  "} gives "ERP HTTP 422: rejeitado".
  if (head.status < 200 || head.status > 299) {
    std::string message = "rejeitado";
    if (answer.contains("message") && !answer["message"].is_null()) {
      const Json& m = answer["message"];
      std::string m2 = m.is_string() ? m.get<std::string>() : m.dump();
      if (!text::trim(m2).empty()) message = m2;
    }
    throwState("ERP HTTP " + std::to_string(head.status) + ": " + message);
  }
  return answer;
}

// Creates the table on every call so any reader can query it. CHECK(id=1) allows at most one link
// row. Returns nothing when no terminal is linked.
std::optional<Json> ErpBridgeProduction::linkInfo() {
  sqlite::Database& db = _store.database();
  db.exec(
      "CREATE TABLE IF NOT EXISTS erp_link (id INTEGER PRIMARY KEY CHECK(id=1), tenant TEXT NOT NULL, "
      "terminal TEXT NOT NULL, mode TEXT NOT NULL DEFAULT 'preview')");
  return db.queryOne("SELECT id, tenant, terminal, mode FROM erp_link LIMIT 1");
}

// ---- terminal link and session ----

namespace {

using RequestOptions = ErpBridgeProduction::RequestOptions;

// Sends an unauthenticated POST. Every refusal uses the caller's text, whether the token is
// missing or empty, the record is missing, the account is inactive, the tenant differs, or the
// profile is neither "admin" nor "gerente". A token longer than `kMaxSecretBytes` is refused
// before anything stores it.
Json erpLogin(ErpBridgeProduction& erp, const std::string& identity, const std::string& password,
              const std::string& tenant, const std::string& refusal) {
  RequestOptions options;
  options.authenticated = false;
  options.payload = Json{{"identity", identity}, {"password", password}};
  Json answer = erp._request("POST", "/api/collections/users/auth-with-password", options);
  const bool hasToken =
      answer.contains("token") && answer["token"].is_string() && !answer["token"].get<std::string>().empty();
  if (!hasToken || !answer.contains("record") || !answer["record"].is_object()) throwState(refusal);
  if (answer["token"].get_ref<const std::string&>().size() > platform::kMaxSecretBytes)
    throwState("Token de sessão do ERP excede o limite de 1 KiB.");
  const Json& record = answer["record"];
  if (jsonIsFalse(record, "ativo") || !jsonTextEquals(record, "empresa", tenant) ||
      !(jsonTextEquals(record, "perfil", "admin") || jsonTextEquals(record, "perfil", "gerente")))
    throwState(refusal);
  return answer;
}

// Takes the first non-null of three document keys. Both sides are reduced to digits and must be 14
// digits and equal: ERP "12.345.678/0001-90" matches local "12345678000190". When no key is
// present, the value stays null, gives "", and is refused.
void erpCheckCompany(ErpBridgeProduction& erp, const std::string& tenant, const std::string& token,
                     const std::string& refusal) {
  RequestOptions options;
  options.token = token;
  Json answer =
      erp._request("GET", "/api/collections/empresas/records/" + ErpBridgeProduction::percentEncode(tenant), options);
  Json cnpj;
  for (const char* key : {"cnpj", "cpf_cnpj", "documento"}) {
    if (answer.contains(key) && !answer[key].is_null()) {
      cnpj = answer[key];
      break;
    }
  }
  const std::string erpDigits = ErpBridgeProduction::digits(cnpj);
  const std::string localDigits = ErpBridgeProduction::digits(erp.store().company().value("cnpj", Json()));
  if (erpDigits.size() != 14 || erpDigits != localDigits) throwState(refusal);
}

// A `std::nullopt` token makes `_request` use the stored one. The ERP must echo the tenant,
// terminal and device back and set "authorized" to true.
Json erpDeviceLink(ErpBridgeProduction& erp, const std::string& tenant, const std::string& terminal,
                   const std::string& deviceId, const std::optional<std::string>& token, const std::string& refusal) {
  RequestOptions options;
  options.token = token;
  options.payload = Json{{"empresa", tenant}, {"terminal", terminal}, {"dispositivo", deviceId}};
  Json answer = erp._request("POST", api("/terminais/vincular-dispositivo"), options);
  if (!jsonTextEquals(answer, "empresa", tenant) || !jsonTextEquals(answer, "terminal", terminal) ||
      !jsonTextEquals(answer, "dispositivo", deviceId) || !jsonIsTrue(answer, "authorized"))
    throwState(refusal);
  return answer;
}

// Throws unless the answer has one of the two accepted status shapes.
Json erpGatewayStatus(ErpBridgeProduction& erp, const std::string& tenant, const std::string& terminal,
                      const std::optional<std::string>& token) {
  RequestOptions options;
  options.token = token;
  options.query = std::map<std::string, std::string>{{"empresa", tenant}, {"terminal", terminal}};
  Json answer = erp._request("GET", api("/status"), options);
  ErpBridgeProduction::verifyQaLinkStatus(answer, tenant);
  return answer;
}

// Empties erp_fiscal_allocation and writes the proof only when `answer` carries a valid
// series for this pair. Never fails on a bad answer.
void storeFiscalProof(LocalStore& store, const std::string& tenant, const std::string& terminal,
                      const std::string& deviceId, const Json& answer);

}  // namespace

void ErpBridgeProduction::connect(const std::string& identity, const std::string& password, const std::string& tenant,
                                  const std::string& terminal) {
  // Tenant: 8 to 32 letters, digits or underscores. Terminal: 3 to 50 letters, digits, dots,
  // underscores or hyphens. The identity is trimmed; the password is used as given.
  static const std::regex tenantRule("^[a-zA-Z0-9_]{8,32}$");
  static const std::regex terminalRule("^[a-zA-Z0-9._-]{3,50}$");
  const std::string login_ = text::trim(identity);
  if (!std::regex_match(tenant, tenantRule) || !std::regex_match(terminal, terminalRule) || login_.empty() ||
      password.empty())
    throwInput("Dados de vínculo ERP inválidos.");

  // Steps 1 to 5 store nothing.
  const Json session = erpLogin(*this, login_, password, tenant, "Vínculo ERP não autorizado para a empresa.");
  // The token is carried explicitly to the next steps, because nothing is stored until all of them
  // pass.
  const std::string token = session["token"].get<std::string>();
  erpCheckCompany(*this, tenant, token, "CNPJ do ERP difere do CNPJ do PDV.");
  const std::string deviceId = _store.deviceId();
  const Json device =
      erpDeviceLink(*this, tenant, terminal, deviceId, token, "Vinculo central do dispositivo nao autorizado.");
  erpGatewayStatus(*this, tenant, terminal, token);

  // Step 6, in this order.
  linkInfo();
  // Runs before the new link row replaces any earlier one.
  ErpProdOutbox::cutover(_store, tenant, terminal);
  {
    sqlite::Transaction tx(_store.database());
    tx.run("INSERT OR REPLACE INTO erp_link (id, tenant, terminal, mode) VALUES (1, ?, ?, 'preview')",
           {tenant, terminal});
    tx.commit();
  }
  // Secrets are written only after the link row commits.
  _secrets.write(_tokenKey(), token);
  _secrets.write(_tenantKey(), tenant);
  // Uses the device-link answer. Any earlier allocation is cleared, and a new one is written only
  // if this answer carries a valid series.
  storeFiscalProof(_store, tenant, terminal, deviceId, device);
}

// Keeps the stored link. The new token must pass the company and status checks before it replaces
// the old one.
void ErpBridgeProduction::renewSession(const std::string& identity, const std::string& password) {
  const std::string login_ = text::trim(identity);
  if (login_.empty() || password.empty()) throwInput("Informe o usuário e a senha do ERP.");
  const auto link = linkInfo();
  if (!link) throwState("Vincule primeiro a empresa e o terminal ao ERP.");
  const std::string tenant = (*link)["tenant"].get<std::string>();
  const std::string terminal = (*link)["terminal"].get<std::string>();
  const Json session = erpLogin(*this, login_, password, tenant, "Usuário do ERP não autorizado para esta empresa.");
  const std::string token = session["token"].get<std::string>();
  erpCheckCompany(*this, tenant, token, "CNPJ do ERP diferente do cadastro local.");
  erpGatewayStatus(*this, tenant, terminal, token);
  _secrets.write(_tokenKey(), token);
  _secrets.write(_tenantKey(), tenant);
  // Events refused for the old credentials may go again with the new ones.
  ErpProdOutbox::releaseAuthBlocked(_store, tenant, terminal);
}

// The permission check runs inside the transaction, so a refused operator throws before the delete
// commits and before the secrets are removed.
void ErpBridgeProduction::disconnect(const std::string& operatorId) {
  linkInfo();
  {
    sqlite::Transaction tx(_store.database());
    _store.requirePermission(operatorId, "settings.manage", &tx);
    tx.run("DELETE FROM erp_link");
    tx.commit();
  }
  _secrets.remove(_tokenKey());
  _secrets.remove(_tenantKey());
}

// Uses the stored token, because the token argument is `std::nullopt`.
Json ErpBridgeProduction::status() {
  const auto link = linkInfo();
  if (!link) throwState("Vincule o terminal primeiro.");
  return erpGatewayStatus(*this, (*link)["tenant"].get<std::string>(), (*link)["terminal"].get<std::string>(),
                          std::nullopt);
}

// Accepts the pilot shape, where commercial write and production apply are true and fiscal, stock
// and finance writes are false. Anything else must pass the read-only check or throw
// `kGatewayRefusal`.
void ErpBridgeProduction::verifyQaLinkStatus(const Json& answer, const std::string& tenant) {
  if (jsonTextEquals(answer, "contract", kContract) && jsonTextEquals(answer, "company", tenant) &&
      jsonTextEquals(answer, "mode", "pilot_manual") && jsonIsTrue(answer, "commercial_write") &&
      jsonIsTrue(answer, "production_apply_enabled") && jsonIsFalse(answer, "fiscal_write") && jsonIsFalse(answer, "stock_write") &&
      jsonIsFalse(answer, "finance_write"))
    return;
  verifyReadOnlyStatus(answer, tenant);
}

void ErpBridgeProduction::verifyReadOnlyStatus(const Json& answer, const std::string& tenant) {
  if (jsonTextEquals(answer, "contract", kContract) && jsonTextEquals(answer, "company", tenant) &&
      jsonTextEquals(answer, "mode", "receive_only") && jsonIsFalse(answer, "commercial_write") &&
      jsonIsFalse(answer, "fiscal_write") && jsonIsFalse(answer, "stock_write") && jsonIsFalse(answer, "finance_write") &&
      jsonIsFalse(answer, "production_apply_enabled"))
    return;
  throwState(kGatewayRefusal);
}

// A status that passed the pilot check fails here, so `sendPending` then returns without sending.
bool ErpBridgeProduction::canUploadEvents(const Json& answer) {
  return jsonTextEquals(answer, "mode", "receive_only") && jsonIsFalse(answer, "commercial_write") &&
         jsonIsFalse(answer, "production_apply_enabled");
}

// ---- sale and cash events ----

namespace {

// Tries `AppError` first, then any `std::exception`, and gives a fixed text for anything else.
std::string failureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AppError& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Falha desconhecida ao enviar o evento ao ERP.";
  }
}

// True when `failure` holds the ERP's refusal of the request itself: "ERP HTTP 4" and two
// more digits.
bool clientRefusal(std::string_view failure) {
  // Checks every occurrence of the prefix. "ERP HTTP 409: x" gives true. "ERP HTTP 4" at the end,
  // or "ERP HTTP 4a1", gives false.
  constexpr std::string_view head = "ERP HTTP 4";
  for (size_t at = failure.find(head); at != std::string_view::npos; at = failure.find(head, at + 1)) {
    const std::string_view rest = failure.substr(at + head.size(), 2);
    if (rest.size() == 2 && text::isAllDigits(rest)) return true;
  }
  return false;
}

}  // namespace

// Unlike `_request`, this returns 0 without throwing when both channels are off or no link exists.
int64_t ErpBridgeProduction::collect() {
  const PdvIntegrationFlags flags = _modes.current();
  if (!flags.erp && !flags.multicaixa) return 0;
  const auto link = linkInfo();
  if (!link) return 0;
  return ErpProdOutbox::collect(_store, (*link)["tenant"].get<std::string>(), (*link)["terminal"].get<std::string>());
}

std::map<std::string, int64_t> ErpBridgeProduction::outboxStats() {
  const auto link = linkInfo();
  if (!link) return {};
  return ErpProdOutbox::stats(_store, (*link)["tenant"].get<std::string>(), (*link)["terminal"].get<std::string>());
}

// Attempts are clamped to 1..7, and the delay doubles from 30 s: attempt 1 gives 30 s, 3 gives 120
// s, 7 or more gives 1920 s, and 0 or less gives 30 s.
std::chrono::seconds ErpBridgeProduction::retryDelay(int64_t attempt) {
  const int64_t k = std::clamp<int64_t>(attempt, 1, 7);
  return std::chrono::seconds(std::min<int64_t>(30LL << (k - 1), 3600));
}

std::map<std::string, int64_t> ErpBridgeProduction::sendPending() {
  const auto link = linkInfo();
  if (!link) throwState("Vínculo ERP necessário.");
  const std::string tenant = (*link)["tenant"].get<std::string>();
  const std::string terminal = (*link)["terminal"].get<std::string>();
  collect();

  std::map<std::string, int64_t> counts{{"received", 0}, {"failed", 0}, {"conflicts", 0}};
  // Nothing is ready, so no network call is made at all.
  if (ErpProdOutbox::ready(_store, tenant, terminal).empty()) return counts;
  // `status()` throws on an unaccepted shape, and that exception leaves `sendPending` before any
  // event is claimed.
  if (!canUploadEvents(status())) return counts;

  for (const Json& event : ErpProdOutbox::claimReady(_store, tenant, terminal)) {
    const std::string eventId = event["event_id"].get<std::string>();
    const std::string kind = event["kind"].get<std::string>();
    // Counts this try, so a first send has `attempt` 1.
    const int64_t attempt = event["attempts"].get<int64_t>() + 1;
    std::string failure;
    try {
      // The stored payload must belong to this link and event. Otherwise the event is marked
      // "conflict" below.
      const Json payload = parsePeerJson(event["payload"].get<std::string>());
      if (!payload.is_object() || !jsonTextEquals(payload, "company", tenant) ||
          !jsonTextEquals(payload, "terminal", terminal) || !jsonTextEquals(payload, "event_id", eventId))
        throwState("Evento local inconsistente.");
      Json ack;
      try {
        RequestOptions post;
        post.payload = payload;
        ack = _request("POST", api("/eventos"), post);
      } catch (...) {
        // A refusal of the event itself is final for this attempt; anything else (no
        // answer in time, a broken connection, a server failure, an answer of the wrong
        // shape) leaves it unknown whether the ERP has it: ask.
        if (clientRefusal(failureText(std::current_exception()))) throw;
        RequestOptions ask;
        ask.query = std::map<std::string, std::string>{{"empresa", tenant}, {"terminal", terminal}};
        ack = _request("GET", api("/eventos/") + percentEncode(eventId), ask);
      }
      const std::string finalWord = kind == "sale_cancelled" ? "cancelado" : "aplicado";
      const std::string state =
          ack.contains("state") && ack["state"].is_string() ? ack["state"].get<std::string>() : "";
      const bool final = state == finalWord;
      const bool hasRemote =
          ack.contains("remote_id") && ack["remote_id"].is_string() && !ack["remote_id"].get<std::string>().empty();
      // Both the POST and the GET answer must echo the event, hold "recebido" or the final word,
      // and report commercial write false. A final state also needs a non-empty "remote_id".
      if (!jsonTextEquals(ack, "event_id", eventId) || (state != "recebido" && !final) ||
          !jsonIsFalse(ack, "commercial_write") || (final && !hasRemote))
        throwState("ACK ERP de recebimento não corresponde ao contrato.");
      ErpProdOutbox::MarkOptions done;
      if (final) done.remote = ack["remote_id"].get<std::string>();
      // A cancellation reaching its final word is marked "cancelled", any other final state
      // "applied", and "recebido" is marked "received".
      ErpProdOutbox::mark(_store, eventId, final ? (kind == "sale_cancelled" ? "cancelled" : "applied") : "received",
                          attempt, done);
      ++counts["received"];
      continue;
    } catch (...) {
      failure = failureText(std::current_exception());
    }
    // 409, 400 and an inconsistent local event become "conflict", 401 and 403 become
    // "auth_blocked", and everything else becomes "retry". All of them get a next time: a third
    // failed attempt gives now plus 120 s.
    const bool conflict = hasText(failure, "ERP HTTP 409") || hasText(failure, "ERP HTTP 400") ||
                          hasText(failure, "Evento local inconsistente");
    const bool credentials = hasText(failure, "ERP HTTP 401") || hasText(failure, "ERP HTTP 403");
    ErpProdOutbox::MarkOptions failed;
    failed.error = failure;
    failed.next = _store.clock().now() + retryDelay(attempt);
    ErpProdOutbox::mark(_store, eventId,
                        conflict      ? "conflict"
                        : credentials ? "auth_blocked"
                                      : "retry",
                        attempt, failed);
    ++counts["failed"];
    if (conflict) ++counts["conflicts"];
    // The other claimed events keep their leases and go in a later run.
    if (credentials) break;
  }
  return counts;
}

// ---- NFC-e series ----

Json ErpBridgeProduction::syncFiscalSeries() {
  // Re-links the device with the stored token first. A refused link throws, and the allocation is
  // left as it was.
  const auto link = linkInfo();
  if (!link) throwState("Vincule o terminal ao ERP.");
  const std::string tenant = (*link)["tenant"].get<std::string>();
  const std::string terminal = (*link)["terminal"].get<std::string>();
  const std::string deviceId = _store.deviceId();
  erpDeviceLink(*this, tenant, terminal, deviceId, std::nullopt,
                "O ERP nao autorizou este dispositivo para o terminal.");
  Json answer = fiscalSeries(deviceId);
  storeFiscalProof(_store, tenant, terminal, deviceId, answer);
  return answer;
}

// The answer must echo the tenant and terminal, be authorized, and have "modelo" equal to the text
// "65". The device is sent but not checked in the answer.
Json ErpBridgeProduction::fiscalSeries(const std::string& deviceId) {
  const auto link = linkInfo();
  if (!link) throwState("Vincule o terminal primeiro.");
  const std::string tenant = (*link)["tenant"].get<std::string>();
  const std::string terminal = (*link)["terminal"].get<std::string>();
  RequestOptions options;
  options.query =
      std::map<std::string, std::string>{{"empresa", tenant}, {"terminal", terminal}, {"dispositivo", deviceId}};
  Json answer = _request("GET", api("/serie-fiscal"), options);
  if (!jsonTextEquals(answer, "empresa", tenant) || !jsonTextEquals(answer, "terminal", terminal) ||
      !jsonIsTrue(answer, "authorized") || !jsonTextEquals(answer, "modelo", "65"))
    throwState("Serie fiscal ERP inconsistente.");
  return answer;
}

namespace {
// The integer part of a JSON number when it is greater than 0.
std::optional<std::int64_t> positiveWhole(const Json& j) {
  // Unsigned 0, and values above the int64 maximum, are rejected.
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v == 0 || v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (j.is_number_integer()) {
    const auto v = j.get<std::int64_t>();
    return v > 0 ? std::optional(v) : std::nullopt;
  }
  // Floats are truncated: 3.9 gives 3, while 0.5 gives 0 and is rejected. NaN fails `!(v > 0)`.
  // The 9.2e18 bound keeps the cast below the int64 maximum.
  if (j.is_number_float()) {
    const double v = std::trunc(j.get<double>());
    if (!(v > 0) || v >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

// Deletes every row, not just this pair, so at most one allocation remains. A new row is written
// only when the series and first number are positive and the answer is authorized for this tenant
// and terminal. Otherwise the table is left empty.
void storeFiscalProof(LocalStore& store, const std::string& tenant, const std::string& terminal,
                      const std::string& deviceId, const Json& answer) {
  sqlite::Database& db = store.database();
  db.exec(
      "CREATE TABLE IF NOT EXISTS erp_fiscal_allocation (tenant TEXT NOT NULL, terminal TEXT NOT NULL, "
      "device_id TEXT NOT NULL, serie_nfce INTEGER NOT NULL, primeiro_numero INTEGER NOT NULL, "
      "confirmed_at TEXT NOT NULL, PRIMARY KEY (tenant, terminal))");
  sqlite::Transaction tx(db);
  tx.run("DELETE FROM erp_fiscal_allocation");
  const auto serie =
      answer.is_object() && answer.contains("serie_nfce") ? positiveWhole(answer["serie_nfce"]) : std::nullopt;
  const auto first = answer.is_object() && answer.contains("primeiro_numero") ? positiveWhole(answer["primeiro_numero"])
                                                                              : std::nullopt;
  if (serie && first && jsonIsTrue(answer, "authorized") && jsonTextEquals(answer, "empresa", tenant) &&
      jsonTextEquals(answer, "terminal", terminal))
    tx.run(
        "INSERT INTO erp_fiscal_allocation (tenant, terminal, device_id, serie_nfce, primeiro_numero, "
        "confirmed_at) VALUES (?, ?, ?, ?, ?, ?)",
        {tenant, terminal, deviceId, *serie, *first, store._now()});
  tx.commit();
}

}  // namespace

// Letters, digits and "-_.~" are kept. Every other byte becomes %XX with uppercase hex, so "a b/ç"
// gives "a%20b%2F%C3%A7". Used for query parts and path segments.
std::string ErpBridgeProduction::percentEncode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace velmora
