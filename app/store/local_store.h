#pragma once
// LocalStore: the data-access object of one window.
//
// It owns the company's database file sorvane.db, opens it at first use (creating it
// or bringing it up to schema version 18), and then hands the same handle to every
// subsystem for its own life. The app makes one store per process (AppServices, built
// by appMain; pdvctl builds its own); tests make one per test on a temporary folder or
// in memory. Subsystems run their own statements on `database()` or call the typed
// operations below, which live by area in local_store_<area>.cpp; an area's own tables
// are made and upgraded through `ensure` (app/store/area_schema.h).
//
// Conventions every writer follows: text ids are new UUID v4; times are `_now()`
// (UTC, milliseconds, microseconds when not zero, Z) from the store's clock; money is
// integer cents; multi-step writes run in one sqlite::Transaction with the acting
// operator's `requirePermission` first inside it. Failures are AppError (input, state or
// argument) with the operator's message; SQLite's own failures are sqlite::Error.
//
// Every operation is synchronous; screens call them through runInBackground.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/store/packed_rows.h"
#include "app/store/sqlite_db.h"

namespace velmora {

class Clock;
struct AreaSchema;

struct PermissionInfo {
  const char* code;
  const char* label;
  bool cashierDefault;  // held by a "caixa" operator without a row for it
};

class LocalStore {
 public:
  // The window's store: sorvane.db in the window's data folder, that is the company
  // window's own folder or the main company's folder as PdvProductionBootstrap prepares
  // it at the first open. PdvCompanyProfile must be initialised first.
  explicit LocalStore(const Clock& clock);
  // A store on `folder`/sorvane.db (the folder is made at the first open), with the
  // same open sequence and the same company check as the window's store.
  LocalStore(const Clock& clock, std::filesystem::path folder);
  // A store whose database lives in memory and goes with the object (tests).
  static std::unique_ptr<LocalStore> inMemory(const Clock& clock);
  // Brings the planner's statistics up to date and closes the handle. Nothing may be using
  // the store any more.
  ~LocalStore();
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  const Clock& clock() const { return _clock; }

  // ---- handle and open sequence ----
  // The database handle; the first call runs the open sequence (callers that ask
  // meanwhile wait for that same open). Never close it.
  sqlite::Database& database();
  // The planner's statistics brought up to date the way SQLite recommends for a
  // long-lived connection: PRAGMA optimize, which analyses only the tables this connection
  // used whose statistics are missing or far off, each ANALYZE bounded by the
  // connection's analysis limit (a few hundred rows per index, milliseconds at any size).
  // Run when the store closes and after a large import; nothing when the database was
  // never opened or is read-only, and a failure is left unreported (the statements are
  // shaped to use their indexes with any statistics or none).
  void refreshPlannerStatistics() noexcept;
  // True when first setup stored the company row.
  bool installed();
  // The current time as stored: 2025-03-01T14:05:09.123Z / .123456Z.
  std::string _now() const;
  // The folder of sorvane.db (opens the database first). A state error for a store
  // in memory, which has no folder.
  std::filesystem::path dataFolder();
  // True for a store made by `inMemory`: no file, so no folder and no backup.
  bool isInMemory() const { return _place == Place::Memory; }
  // An area's own tables (app/store/area_schema.h): the first call for `schema` on this
  // store brings them up to date in one transaction; later calls return at once. Call
  // it before the operation's own transaction.
  void ensure(const AreaSchema& schema);

  // ---- operators, login and permissions ----
  // The 32 permission codes in their fixed order.
  static const std::vector<PermissionInfo>& permissionTable();
  // Creates the company row and the first administrator.
  void firstSetup(const std::string& adminName, const std::string& cnpj, const std::string& companyName,
                  const std::string& login, const std::string& password, const std::string& uf);
  // The operator's row without its password's salt and hash ({id, name, login, role,
  // active}), or nothing when the login is unknown, blocked or the password differs.
  std::optional<Json> authenticate(const std::string& login, const std::string& password);
  // Every operator as {id, name, login, role, active}, ordered by name.
  std::vector<Json> operators();
  void createOperator(const std::string& actingOperatorId, const std::string& login, const std::string& name,
                      const std::string& password, const std::string& role);
  void setOperatorActive(bool active, const std::string& actingOperatorId, const std::string& targetOperatorId);
  void changeOwnPassword(const std::string& currentPassword, const std::string& newPassword,
                         const std::string& operatorId);
  // The administrator's row as authenticate gives it, once the password of the previous
  // installation was taken over; nothing when it does not match there.
  std::optional<Json> recoverAccessFromPreviousInstallation(const std::string& login, const std::string& password);
  // {code: bool} for the 32 codes, in table order.
  Json permissionsFor(const std::string& operatorId);
  // `permissions`: a Json object of code to boolean; codes it leaves out are denied.
  void setPermissions(const std::string& actingOperatorId, const std::string& targetOperatorId,
                      const Json& permissions);
  // Fails unless the operator is active and holds `code`. Pass the running transaction
  // as `inTransaction` so the check sees (and waits for) nothing else.
  void requirePermission(const std::string& operatorId, const std::string& code,
                         sqlite::Executor* inTransaction = nullptr);
  // An administrator's approval of `sale.abandon`, `sale.reduce` or `sale.clear`.
  void authorizeAdminOverride(const std::string& action, const std::string& adminLogin,
                              const std::string& adminPassword, const std::string& cashierId);
  // The till's persistent identifier (made once).
  std::string deviceId();
  // PBKDF2-HMAC-SHA256, 210,000 iterations, 32 bytes, as base64.
  static std::string _passwordHash(const std::string& password, const std::string& saltBytes);

  // ---- company row and company preferences ----
  // {id, name, cnpj, uf}; a state error before first setup.
  Json company();
  // Every settings row whose key is like company_%, as {key: value}.
  Json companyPreferences();
  // Validates then writes the given keys (a Json object of key to text) in one transaction.
  void saveCompanyPreferences(const std::string& actingOperatorId, const Json& values);

  // ---- verified backups ----
  // The day's verified copy of the database, backups/sorvane_<UTC date>.db beside
  // sorvane.db: made once per UTC day, verified again on every later call; the 14
  // newest names ending in .db are kept. Returns its path. A store in memory has no
  // backup: a state error, before anything is written.
  std::filesystem::path backupLocalData();

  // ---- products, stock and clients ----
  // The product form's values. `stock` is the opening stock (saveProduct only); an
  // absent brand, category or supplier id leaves that link as it was.
  struct ProductFields {
    std::string sku;
    std::string name;
    int64_t priceCents = 0;
    std::string barcode;
    double stock = 0;
    std::string ncm;
    std::string cest;
    std::string cfop;
    std::string taxOrigin;
    std::string taxCsosn;
    std::string taxPis;
    std::string taxCofins;
    std::string taxUnit;
    bool useCompanyTaxDefaults = false;
    bool active = true;
    std::string imagePath;
    std::optional<std::string> brandId;
    std::optional<std::string> categoryId;
    std::optional<std::string> supplierId;
    std::string operatorId;
  };
  // The result of a stock adjustment.
  struct StockAdjustment {
    double previous = 0;
    double current = 0;
    double difference = 0;
  };
  // Every products row, by name. No permission check.
  std::vector<Json> products();
  // What the sale screen's catalogue shows and searches of each active product (active
  // is 1), in the order of products(), read in one pass without per-row Json. No
  // permission check.
  struct SaleCatalogRow {
    std::string id, name, sku, barcode, taxUnit, imagePath;
    int64_t priceCents = 0;
    double stock = 0;
  };
  std::vector<SaleCatalogRow> saleCatalogProducts();
  // The products with their brand, category and supplier ids and names, by name (NOCASE).
  std::vector<Json> productsWithLocalClassification();
  // The same list kept compactly: the product tab holds every row in memory.
  PackedRows packedProductsWithLocalClassification();
  // Creates a product (products.create; stock.adjust too for an opening stock above 0),
  // copying the company's tax defaults when asked, with its links, in one transaction.
  void saveProduct(const ProductFields& fields);
  // Edits a product (products.edit) and its links; the stock is not touched.
  void updateProduct(const std::string& productId, const ProductFields& fields);
  void setProductActive(bool active, const std::string& productId, const std::string& operatorId);
  // kind "entrada", "saida" or "contagem"; quantity with at most three decimals; reason
  // of 5 to 250 characters. Writes the stock, a stock move and a "stock.adjust" audit row.
  StockAdjustment adjustStock(const std::string& kind, const std::string& operatorId, const std::string& productId,
                              double quantity, const std::string& reason);
  // The product's 30 newest stock moves, newest first (stock.adjust).
  std::vector<Json> stockHistory(const std::string& operatorId, const std::string& productId);
  // Copies a PNG, JPG or WEBP picture (10 bytes to 5 MiB) into the private `images`
  // folder under a new name; returns the copy's path. Nothing is ever deleted there.
  std::string copyProductImage(const std::filesystem::path& source);
  // The folder copyProductImage writes to.
  static std::filesystem::path productImagesFolder();
  // Every clients row, by name. No permission check.
  std::vector<Json> clients();
  // The same rows kept compactly (the client tab holds them in memory).
  PackedRows packedClients();
  void setClientActive(bool active, const std::string& clientId, const std::string& operatorId);

  // ---- sale recording ----
  // The sale's rules run in the sale service (app/sale/pdv_sale_service.h) over a
  // SaleWriteTransaction (app/store/sale_write_transaction.h) on this store.

  // Indexes the sale and cash queries need (sales by session, items and payments by
  // sale), created when missing at the first sale or cash operation of the process;
  // not part of the schema version.
  static void ensureSaleIndexes(sqlite::Executor& db);

  // ---- cash sessions ----
  // The open session's row (newest by opened_at), or nothing.
  std::optional<Json> currentCash();
  // Opening float from 0 to 999,999,999 cents.
  void openCash(const std::string& operatorId, int64_t openingCents);
  // A supply ("suprimento") or withdrawal ("sangria"); `onRecorded` gets the stored
  // movement after the commit.
  void registerCashMovement(int64_t movementCents, const std::string& movementKind,
                            const std::function<void(const Json&)>& onRecorded, const std::string& operatorId,
                            const std::string& movementReason);
  // Closes the open session. `countedByMethod`: Json object of method key to cents;
  // `countedCashCents` counts only when it has no "dinheiro" entry.
  void closeCash(const std::string& operatorId, int64_t countedCashCents, const Json& countedByMethod);
  // An administrator's recount of a closed session (same method keys as the closing).
  void correctClosedCash(const std::string& adminOperatorId, const std::string& closedCashId,
                         const Json& correctedCounts, const std::string& correctionReason);
  // The open session's sales with operator, client and NFC-e data, newest first, at most 500.
  std::vector<Json> openCashSales();
  // The `sales` rows numbered `number` ({id, status}), at most two: callers that need one
  // sale refuse anything but exactly one row.
  std::vector<Json> salesByNumber(int64_t number);
  // One cash session's row by id, open or closed, or nothing.
  std::optional<Json> cashSession(const std::string& cashId);

  // ---- sellers and commission ----
  // pdv_sellers rows ordered by name ignoring case.
  std::vector<Json> sellers(bool activeOnly = false);
  // Whether every sale needs a seller (settings pdv_require_seller).
  bool sellerEnabled();
  // Creates (no `sellerId`) or updates a seller.
  void saveSeller(bool active, const std::string& operatorId, int64_t commissionBps, const std::string& erpEmployeeId,
                  const std::string& name, const std::optional<std::string>& sellerId);
  void setSellerEnabled(const std::string& operatorId, bool required);
  // Sales not cancelled, grouped by the seller stored in each sale, highest total first.
  std::vector<Json> sellerCommissionReport(const std::string& operatorId);

  // ---- sale cancellation (local_store_cancellation.cpp) ----
  // What cancellations made after a session's closing add to it.
  struct CancellationTotals {
    int64_t count = 0;
    std::map<std::string, int64_t> payments;  // method key -> cents
    int64_t totalCents = 0;
  };
  // The sale row (with original_cash_closed_at and original_cash_operator_id) when the
  // operator may cancel it; changes nothing.
  Json checkSaleCancellationAccess(const std::string& operatorId, const std::string& saleId);
  // Commercial cancellation of a sale without an authorised document: its unsent fiscal
  // request is withdrawn (hidden), the stock returns, payments stay.
  void cancelNonFiscalSale(const std::string& operatorId, const std::string& cancellationReason,
                           const std::string& saleId);
  // Whether a fiscal_queue row was never sent, so the sale may drop it.
  static bool canWithdrawUnsentForSaleCancellation(const Json& queueRow);
  // Commercial cancellation after the NFC-e was cancelled (or kept after a refused
  // cancellation, with keepAuthorizedCoupon).
  void cancelSaleWithCancelledCoupon(const std::string& operatorId, const std::string& cancellationReason,
                                     const std::string& saleId, bool keepAuthorizedCoupon = false);
  // The store's side of the NFC-e cancellation event: before it is sent, an answer that
  // settles nothing, a confirmation, a refusal (or a consultation finding it authorised).
  void beginFiscalCancellation(const std::string& operatorId, const std::string& cancellationJustification,
                               const std::string& saleId);
  void recordPendingCancellationResponse(const std::string& documentKey, const std::string& answerCstat,
                                         const std::string& answerMessage, const std::string& operatorId,
                                         const std::string& saleId, const std::string& returnXml);
  void completeFiscalCancellation(const std::string& documentKey, const std::string& answerCstat,
                                  const std::string& operatorId, const std::string& cancellationProtocol,
                                  const std::string& saleId, const std::string& returnXml);
  void resolveCancellationStillAuthorized(const std::string& documentKey, const std::string& answerCstat,
                                          const std::string& answerMessage, const std::string& operatorId,
                                          const std::string& saleId, const std::string& returnXml);
  // Cancellations recorded after the session closed, read back from their audit rows.
  CancellationTotals postCloseCancellationTotals(const std::string& cashId);

  // ---- item removal and cart discard records (local_store_removals.cpp) ----
  void recordItemRemoval(const std::string& operatorId, const std::string& productId, const std::string& reason,
                         double quantityAfter, double quantityBefore);
  // `cart`: product id and cart quantity, in the cart's order.
  void recordCartDiscard(const std::string& operatorId, const std::vector<std::pair<std::string, double>>& cart,
                         const std::string& reason);
  // The 500 newest records with operator_name and product_name (sales.history).
  std::vector<Json> itemRemovalReport(const std::string& operatorId);

  // ---- receipt queries (local_store_receipts.cpp) ----
  // Imported receipts (no XML), newest first, up to 2,501 rows from `offset`; a search
  // matches number, access key or status.
  std::vector<Json> importedReceipts(int64_t offset, const std::string& operatorId, const std::string& search);
  std::vector<Json> importedReceiptItems(const std::string& receiptId, const std::string& operatorId);
  std::string originalReceiptXml(const std::string& receiptId, const std::string& operatorId);
  // This till's NFC-e with number and protocol (authorised, cancelled or cancellation
  // pending), hidden ones included, newest sale first; at most 2,500.
  std::vector<Json> localFiscalReceipts(const std::string& operatorId);

 private:
  enum class Place { Window, Folder, Memory };
  LocalStore(const Clock& clock, Place place, std::filesystem::path folder);
  std::unique_ptr<sqlite::Database> openSequence();
  std::unique_ptr<sqlite::Database> openFile(const std::filesystem::path& file);
  void runCashierEmitMigration(sqlite::Database& db);
  // The cancellation access rule inside the caller's transaction, and the cash audit map.
  Json _saleForCancellation(sqlite::Executor& tx, const std::string& operatorId, const std::string& saleId);
  static Json _cancellationCashAudit(sqlite::Executor& tx, const Json& sale);

  const Clock& _clock;
  const Place _place;
  const std::filesystem::path _folder;  // Place::Folder only
  std::mutex _mutex;
  std::unique_ptr<sqlite::Database> _db;
  std::shared_future<sqlite::Database*> _opening;
  std::string _refused;            // the company mismatch message, once refused
  std::set<std::string> _ensured;  // areas whose tables are up to date

  // database(), with the sale indexes ensured once per handle.
  sqlite::Database& saleDatabase();
  friend class SaleWriteTransaction;
  std::atomic<bool> _saleIndexesReady{false};
};

}  // namespace velmora
