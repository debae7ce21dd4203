#pragma once
// ErpBridgeProduction: the app's only client of the cloud ERP. Every ERP route is one
// method, and every method sends through `_request`, which fixes the rules of the talk:
// the integration flags gate it, only paths under /api/ are reached, the bearer token
// comes from secure storage, the answer head must arrive within 15 s and the body
// within 60 s of the head, the answer is at most 4,000,000 characters and must be a
// JSON object, and a refusal reads "ERP HTTP <status>: <message|rejeitado>" (callers
// classify failures by that text; no other failure of ours begins with it).
//
// One object for one piece of work (a job run, a screen, an action); it owns its HTTP
// client, closed by dispose() or the destructor. It keeps no other state: the link, the
// token and the flags are read again on every call. Calls are synchronous (screens run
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
  // Empties erp_fiscal_allocation and writes the proof only when `answer` carries a valid
  // series for this pair. Never fails on a bad answer.
  void _storeFiscalProof(const std::string& tenant, const std::string& terminal, const std::string& deviceId,
                         const Json& answer);

  // ---- company fiscal data and finance (erp_company_finance.cpp) ----
  // The ERP's record of the linked company, once its `id` is the tenant and its CNPJ
  // (the first non-null of cnpj, cpf_cnpj, documento) is the local company's.
  Json linkedCompanyFiscalData();
  // The read-only finance snapshot of the linked company and terminal.
  Json financeSnapshot();
  // `answer` when it echoes the finance contract, tenant and terminal, is read-only and
  // carries the three lists; else a state error.
  static Json verifyFinanceSnapshot(const Json& answer, const std::string& tenant, const std::string& terminal);
  // Links a payment method of the till to an ERP receiving account (needs settings.manage).
  void mapPaymentMethod(const std::string& accountId, const std::string& methodKey, const std::string& operatorId);

  // ---- fiscal XMLs shared by the company's tills ----
  // Each reads the link first ("Vinculo ERP necessario.") and accepts only an answer of
  // the linked company that is read-only and writes nothing fiscal.
  // One page of the XMLs the ERP holds for the period (dates "AAAA-MM-DD").
  Json sharedFiscalXmls(const std::string& endDate, int page, const std::string& startDate);
  // Uploads documents ({access_key, origin, xml, local_sale_id}); `keys` of the answer
  // lists what the ERP stored.
  Json sendSharedFiscalXmls(const Json& documents);
  // One XML by its 44-digit access key (checked before any request).
  Json sharedFiscalDocument(const std::string& accessKey);
  // 1 to 30 XMLs by 44-digit access keys (checked before any request).
  Json sharedFiscalDocuments(const std::vector<std::string>& accessKeys);
  // The store the client reads its link from (the XML share records beside it).
  LocalStore& store() const { return _store; }
  // ---- catalogue, photos and client addresses (erp_catalog_sync_production.cpp) ----
  // Every ERP record of "produtos" or "clientes" (each copied as sent), after the link
  // and the gateway status; pages of 100. Writes nothing.
  std::vector<Json> previewCatalog(const std::string& kind);
  struct CatalogSyncOptions {
    // True: linked products and clients take the ERP's names, prices and documents.
    bool updateLinked = true;
    // The operator of a sync that rewrites linked rows (updateLinked): needs
    // settings.manage, checked before any request and again inside the import.
    std::optional<std::string> operatorId;
  };
  // The ERP flag, the link, the status, both previews, one import transaction, then the
  // missing product photos (after the commit). The counters of
  // ErpCatalogSyncProduction::importCatalog plus `photos_added`.
  Json synchronizeCatalog(const CatalogSyncOptions& options);
  // The client route's probe (address fields present), the full client preview and a
  // client-only import that keeps local texts; the counters plus `clients_received`.
  Json synchronizeClientFiscalAddresses();
  // The means of the photo step: the HTTP client maker and the ERP address setting.
  const platform::HttpClientFactory& httpFactory() const { return _http; }
  const platform::Preferences& preferences() const { return _preferences; }

  // ---- auxiliary registers (erp_aux_catalog_sync_production.cpp) ----
  // Reads every page of suppliers, carriers and categories (at most 20 of 100 each),
  // checks them all, and only then imports each kind in its own transaction
  // (ErpAuxCatalogSyncProduction::import; `operatorId` needs settings.manage there). The
  // counters summed over the kinds, plus `suppliers`, `carriers` and `categories` (added +
  // updated of each).
  std::map<std::string, int64_t> synchronizeAuxiliaryCatalog(const std::string& operatorId, bool updateLinked = true);

  // ---- auxiliary registers outbound (erp_aux_outbound.cpp) ----
  // One pass over the queued changes of suppliers, carriers and categories (at most 500):
  // each is posted and confirmed by ErpAuxOutboundR14::acknowledge (`operatorId` needs
  // settings.manage). Result: sent, superseded (changed again while on its way; still
  // queued) and remaining. A refused answer stops the pass; its change stays queued.
  std::map<std::string, int64_t> sendPendingAuxiliaryCatalog(const std::string& operatorId);

  // ---- stock comparison (erp_stock_sync_production.cpp) ----
  // The ERP's balances of the linked products (at most 2000, in batches of 50) against the
  // local stock: checked, matched, different, unmapped, negative. Writes nothing.
  std::map<std::string, int64_t> previewStockDifferences();
  // The apply step: always refused while the ERP does not book the till's sales
  // commercially (every status the client admits); never writes stock.
  [[noreturn]] void synchronizeStock(const std::string& operatorId);

  // ---- employees as sellers (erp_employee_sync_production.cpp) ----
  // The link, the gateway status, the employee list (checked whole) and one import
  // transaction (`operatorId` needs users.manage). Counters: added, existing, conflicts.
  std::map<std::string, int64_t> synchronizeErpEmployees(const std::string& operatorId);

  // ---- WhatsApp through the ERP ----
  // Posts one document (base64, at most 12,582,912 characters) with its caption to a
  // normalised number; the link and the gateway status first. The answer's `ok` must be
  // the boolean true. Nothing is stored.
  Json sendWhatsappDocument(const std::string& caption, const std::string& base64, const std::string& number,
                            const std::string& fileName, const std::string& mimetype);
  // The state of the company's WhatsApp instance in the ERP ({ok, status, configuracao}).
  Json whatsappConnectionStatus();
  // Asks the ERP to connect the instance; the answer's `conexao` may carry a QR image.
  Json connectWhatsappFromErp();

  // ---- the company's tills seen through the ERP (erp_multicaixa_routes.cpp) ----
  // Both need the multicaixa flag (the erp flag alone is not enough) and the link.
  // One page (1 to 200, checked before any request) of the sales the company's tills
  // shared, after the gateway status; the answer must be the link's company and
  // terminal, read-only, with `items` a list. `items` and `next_page` are the caller's.
  Json sharedSales(int page);
  // What the ERP received from every till of the company ({company_id, read_only,
  // terminals, sales}); no gateway status is asked first.
  Json monitorSnapshot();

  // ---- NF-e 55 billing (erp_nfe55_routes.cpp) ----
  // The receivable titles the ERP made for the instalments of an NF-e (key of model 55,
  // checked before anything) in the chosen billing integration; the answer is checked
  // for its contract and echoes, and `titulos` is the caller's.
  Json nfe55BillingTitles(const std::string& accessKey, const std::string& integration);
  // Makes sure the ERP holds this till's authorised NF-e: asks the ERP; when it does not
  // hold it, saves the import record (`PdvNfe55ErpImport::payload`) for the ERP's client
  // of the recipient without overwriting, and asks again until the ERP names the saved
  // invoice. Returns once the ERP holds it.
  void nfe55SyncLocalXml(const Json& record);

  // ---- bank accounts and CNAB (erp_cnab_routes.cpp) ----
  // Registers a bank account and its wallet (never homologated from here) for the local
  // account id (UUID form); the checked answer, with the ERP's `account_id`.
  Json createFinanceBankAccount(const Json& account, const std::string& localAccountId);
  // The ERP's CNAB integrations of the linked company and terminal.
  Json cnabSnapshot();
  // One CNAB action ("preparar", "remessa", "retorno", "baixar"; checked before anything)
  // with the caller's body, the link's scope added (a body that brings its own scope is
  // refused). The answer is returned as received: its checks are the caller's.
  Json cnabAction(const std::string& action, const Json& body);
  // A remittance file the ERP keeps ({id, conteudo, arquivo_nome}). `arquivo_nome` is
  // the ERP's text, passed on unchanged: whoever writes the file reduces it to a plain
  // file name first.
  Json cnabRemittance(const std::string& remittanceId);

  // ---- the finance queues' send runs (erp_finance_outbox_r14.cpp) ----
  // Posts the pending titles of `kind` ("pagar" or "receber") made under the linked ERP
  // company, oldest first, storing each confirmation before the next POST. Returns
  // {sent, skipped, remaining}; `remaining` counts the pending titles of this kind and
  // company after the run. Titles queued under another company stay pending, unposted.
  std::map<std::string, int64_t> sendPendingFinancialTitles(const std::string& kind, const std::string& operatorId);
  // The settlement run. The gateway profiles the till accepts never allow finance
  // writing, so after the flag, link and status checks it always ends with its refusal:
  // no queue is read and nothing is posted.
  void sendPendingFinancialPayments(const std::string& operatorId);

  // ---- ERP quotes and official orders (defined beside their caches in app/quotes:
  // erp_quote_routes.cpp) ----
  // Every quote of the linked company, pages of 50 (at most 200), checked whole, then one
  // VizArezavQuoteStore::applyFullSnapshot; the number stored. Needs the ERP flag.
  int64_t synchronizeOnlineQuotes();
  // Writes an edited quote back (`expected_revision` its cached revision; a stale one is
  // the ERP's refusal), then downloads the quotes again; the number stored. `operatorId`
  // needs sales.create. Items: {id, kind, product_code, description, quantity,
  // unit_value, discount}.
  int64_t updateOnlineQuote(const Json& items, const std::string& notes, const std::string& operatorId,
                            const Json& quote, const std::string& validUntil, double discount, double increase);
  // Every official order of the linked company, pages of 50 (at most 200), checked whole,
  // then one PdvErpOrdersStore::replaceSnapshot; the number stored.
  int64_t synchronizeOfficialOrders();
  // Turns an approved cached ERP quote into the ERP's order (created, or the one it
  // already had), read back and released for receipt at the till: {id, code,
  // total_cents, existing, quote, tenant}. Writes nothing local but the quote cache.
  Json convertApprovedOnlineQuote(const std::string& erpQuoteId);

 private:
  Json login(const std::string& identity, const std::string& password, const std::string& tenant,
             const std::string& refusal);
  void checkCompany(const std::string& tenant, const std::string& token, const std::string& refusal);
  Json deviceLink(const std::string& tenant, const std::string& terminal, const std::string& deviceId,
                  const std::optional<std::string>& token, const std::string& refusal);
  Json gatewayStatus(const std::string& tenant, const std::string& terminal, const std::optional<std::string>& token);

  LocalStore& _store;
  platform::SecureStorage& _secrets;
  const platform::Preferences& _preferences;
  const platform::HttpClientFactory& _http;
  const PdvIntegrationModes& _modes;
  ErpTimeouts _timeouts;
  std::unique_ptr<platform::HttpClient> _client;
};

}  // namespace velmora
