#pragma once
// ErpBridgeProduction: the app's only client of the cloud ERP. It holds the talk itself
// (the link and session, the gateway status, the sale and cash events, the NFC-e series);
// the routes of each area are a class of that area over it, in the area's folder:
// ErpCatalogRoutes (erp_catalog_routes.h), ErpFiscalXmlRoutes (erp_fiscal_xml_shared.h),
// ErpWhatsappRoutes and ErpMulticaixaRoutes here, ErpQuoteRoutes in app/quotes,
// ErpFinanceRoutes in app/finance and ErpNfe55Routes in app/nfe55. Every route sends
// through `_request`, which fixes the rules of the talk:
// the integration flags gate it, only paths under /api/ are reached, the bearer token
// comes from secure storage, the answer head must arrive within 15 s and the body
// within 60 s of the head, the answer is at most 4,000,000 characters and must be a
// JSON object, and a refusal reads "ERP HTTP <status>: <message|rejeitado>" (callers
// classify failures by that text; no other failure of ours begins with it).
//
// One object for one piece of work (a job run, a screen, an action); it owns its HTTP
// client, closed by dispose() or the destructor. It keeps no other state than whether a
// POST has left (postLeft): the link, the token and the flags are read again on every call. Calls are synchronous (screens run
// them through runInBackground); failures are AppError with a Portuguese message.
//
// The ERP address is the setting of app/platform/erp_service_address.h; its TLS peer is
// verified against the system's authorities (tests: HttpClientFactory::trustOnlyForTesting).
// Token and tenant are kept only in secure storage under company-scoped keys.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class AppServices;
class LocalStore;
struct ErpPhotoSource;
class PdvIntegrationModes;
namespace platform {
class HttpClient;
class HttpClientFactory;
class Preferences;
class SecureStorage;
}  // namespace platform

struct ErpTimeouts {
  // From the request to the end of the answer's status line and headers.
  std::chrono::milliseconds head{15000};
  // From the head to the end of the body.
  std::chrono::milliseconds body{60000};
  // A product photo of the catalogue run, from its request to the end of its body.
  std::chrono::milliseconds photo{72000};
};

// The rules of one paged ERP route for ErpBridgeProduction::readPages, with the route's
// own failure texts.
struct ErpPageRule {
  static constexpr std::size_t kDefaultMaxBytes = std::size_t{64} << 20;

  int perPage = 100;  // the answer's `per_page` must be exactly this
  int maxPages = 200;
  // The memory the items of all pages may hold together (jsonHeldBytes); a read that
  // would pass it fails with `tooManyPages` once the page that passes it arrived.
  std::size_t maxBytes = kDefaultMaxBytes;
  // The answer's `page` must equal the page asked (routes that echo it).
  bool pageEchoed = false;
  // The route's own echo checks of each answer (company, terminal, flags); false fails
  // with `inconsistent`. Empty: none.
  std::function<bool(const Json& answer)> echo;
  std::string inconsistent;  // `per_page`, `page`, `items` or the echo wrong
  std::string pageTooLarge;  // more than perPage items
  std::string badItem;       // an item not an object, `id` not a text, or an id seen before
  std::string badPaging;     // `next_page` neither absent/null nor the next page
  std::string tooManyPages;  // the last page allowed names a next one, or maxBytes passed
  // The route's check of the first item of a page that has items (checked after the
  // size, before the ids); false fails with `badFirstItem`. Empty: none.
  std::function<bool(const Json& first)> firstItem;
  std::string badFirstItem;
};

// The named arguments of ErpBridgeProduction::_request.
struct ErpRequestOptions {
  bool authenticated = true;
  std::optional<Json> payload;  // sent as the JSON body
  std::optional<std::map<std::string, std::string>> query;
  // Used instead of the stored token (connect and renewSession, before storing it).
  std::optional<std::string> token;
};

class ErpBridgeProduction {
 public:
  // A text as one path segment or query value: the unreserved characters kept, every
  // other byte as %XX.
  static std::string percentEncode(const std::string& text);
  static constexpr const char* kApiBase = "/api/gestao/sorvane/v1";
  static constexpr int kMaxAnswerChars = 4'000'000;           // UTF-16 units
  static constexpr std::size_t kMaxAnswerBytes = 12'000'000;  // reading stops past this

  ErpBridgeProduction(LocalStore& store, platform::SecureStorage& secrets, const platform::Preferences& preferences,
                      const platform::HttpClientFactory& http, const PdvIntegrationModes& modes,
                      ErpTimeouts timeouts = {});
  explicit ErpBridgeProduction(AppServices& services, ErpTimeouts timeouts = {});
  ~ErpBridgeProduction();
  ErpBridgeProduction(const ErpBridgeProduction&) = delete;
  ErpBridgeProduction& operator=(const ErpBridgeProduction&) = delete;

  // Closes the HTTP client; later requests fail. Calling it again does nothing.
  void dispose();

  using RequestOptions = ErpRequestOptions;
  // One request: "GET" or "POST", a path beginning "/api/". Returns the answer object.
  Json _request(const std::string& method, const std::string& path, const RequestOptions& options = {});

  // The company-scoped secure-storage keys of the token and of the linked tenant.
  static std::string _tokenKey();
  static std::string _tenantKey();
  // The text of `value` (empty for null) keeping only the ASCII digits.
  static std::string digits(const Json& value);

  // The erp_link row ({id, tenant, terminal, mode}) or nothing; creates the table when
  // missing (the only place that does). Sends nothing.
  std::optional<Json> linkInfo();

  // The items of every page of a paged GET route, asked as `page` 1, 2, ... (decimal
  // text, beside `query`), in the order of the pages and of the items in them. Each
  // answer is checked before the next page is asked: `per_page`, the echoed `page`,
  // `items` a list of at most `per_page` objects whose `id` is a text not seen on any
  // page before, the route's echo, and `next_page` absent, null (the last page) or the
  // next page number. Reading more than `maxPages` pages, or items holding more than
  // `maxBytes` in all, fails. Nothing is stored here: callers write only once every page
  // has been read.
  std::vector<Json> readPages(const std::string& path, const std::map<std::string, std::string>& query,
                              const ErpPageRule& rule);

  // ---- terminal link and session ----
  void connect(const std::string& identity, const std::string& password, const std::string& tenant,
               const std::string& terminal);
  void renewSession(const std::string& identity, const std::string& password);
  // Forgets the link and the token. Only an administrator or an operator holding
  // settings.manage, checked before anything is removed.
  void disconnect(const std::string& operatorId);
  // The verified gateway status of the link.
  Json status();
  static void verifyQaLinkStatus(const Json& answer, const std::string& tenant);
  static void verifyReadOnlyStatus(const Json& answer, const std::string& tenant);
  static bool canUploadEvents(const Json& answer);

  // ---- sale and cash events (ErpProdOutbox) ----
  // Queues the new events of the link's pair; 0 without failing when neither integration
  // flag is on or the till is not linked. One transaction of the store's handle: safe
  // from any thread, also beside a running send run.
  int64_t collect();
  // One send run: collect, ask the gateway whether this till may send, claim at most 20
  // due events (180-second leases) and post each one, recording every answer with
  // back-off. Returns {received, failed, conflicts}. Two runs at the same time (each on
  // its own client) never post the same event: the leases keep them apart.
  std::map<std::string, int64_t> sendPending();
  // State -> number of the link's events; empty when not linked.
  std::map<std::string, int64_t> outboxStats();
  // The back-off of attempt n: 30 s * 2^(k-1), k = n limited to 1..7.
  static std::chrono::seconds retryDelay(int64_t attempt);

  // ---- NFC-e series reserved by the ERP ----
  // Authorises this computer for the link's terminal, reads the series, stores the proof.
  Json syncFiscalSeries();
  Json fiscalSeries(const std::string& deviceId);

  // ---- what the area routes read besides the talk ----
  // The store the client reads its link from.
  LocalStore& store() const { return _store; }
  // The integration flags, read again at each use.
  const PdvIntegrationModes& modes() const { return _modes; }
  // The catalogue's photo step: the HTTP client maker, the ERP address setting (refused
  // with "Endereço do serviço ERP não configurado." when missing) and the photo time
  // limits of this client.
  ErpPhotoSource photoSource() const;
  // The stored bearer token; empty when none.
  std::string token() const;

  // Whether a POST of this client has left for the ERP (it may have changed something
  // there, whatever became of its answer). While false, a failure of a piece of work on
  // this client was decided before anything could change in the ERP: nothing to check
  // there before repeating.
  bool postLeft() const { return _postLeft; }

 private:
  LocalStore& _store;
  platform::SecureStorage& _secrets;
  const platform::Preferences& _preferences;
  const platform::HttpClientFactory& _http;
  const PdvIntegrationModes& _modes;
  ErpTimeouts _timeouts;
  std::unique_ptr<platform::HttpClient> _client;
  bool _postLeft = false;
};

}  // namespace velmora
