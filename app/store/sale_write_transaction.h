#pragma once
// SaleWriteTransaction: the store's side of recording a sale. It opens one transaction on
// the store's handle (the sale indexes ensured) and offers the reads the sale's rules need
// and the rows a sale writes; the rules themselves and the order they run in are the sale
// service's (app/sale/pdv_sale_service.h). Nothing stays unless `commit` is called: an
// object that goes before it rolls everything back, so a refused sale stores nothing.
//
// The number read by `nextSaleNumber` cannot be taken by another sale before the commit:
// the transaction is IMMEDIATE and holds the connection throughout.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/common/json.h"
#include "app/store/sqlite_db.h"

namespace velmora {

class LocalStore;

class SaleWriteTransaction {
 public:
  explicit SaleWriteTransaction(LocalStore& store);
  ~SaleWriteTransaction();
  SaleWriteTransaction(const SaleWriteTransaction&) = delete;
  SaleWriteTransaction& operator=(const SaleWriteTransaction&) = delete;

  // ---- reads ----
  // Fails unless the operator is active and holds `code`, seen from inside the transaction.
  void requirePermission(const std::string& operatorId, const std::string& code);
  // The open cash session (the newest by opened_at): its id and its opening time (none
  // when it is not text).
  struct OpenCash {
    std::string id;
    std::optional<std::string> openedAt;
  };
  std::optional<OpenCash> openCash();
  // The open local quote `quoteId` (status "aberto"), or nothing, also when there is no
  // quote table yet.
  struct OpenQuote {
    std::string companyCnpj;
    std::string payload;  // as stored
  };
  std::optional<OpenQuote> openQuote(const std::string& quoteId);
  // The company row's CNPJ, digits only.
  std::string companyCnpjDigits();
  // The settings rows a sale reads (tax defaults, negative stock, payment methods, the
  // seller switch) as key -> value text; a key without a row is absent.
  std::unordered_map<std::string, std::string> saleSettings();
  // An active product's columns a sale line takes; nothing for an unknown or inactive
  // one. Texts as stored, NULL as "". One prepared read serves every call.
  struct Product {
    std::string name, ncm, cfop, cest, barcode;
    std::string taxOrigin, taxCsosn, taxPis, taxCofins, taxUnit;
    int64_t priceCents = 0;
    double stock = 0;
    bool useCompanyTaxDefaults = false;  // the column is 1
  };
  std::optional<Product> activeProduct(const std::string& productId);
  // One more than the highest sale number ever stored.
  int64_t nextSaleNumber();
  // Whether `clientId` is an active client.
  bool activeClient(const std::string& clientId);
  // An active seller as the sale stores it, or nothing.
  struct Seller {
    Json id;
    std::string name;
    int64_t commissionBps = 0;  // 0 when not a number
  };
  std::optional<Seller> activeSeller(const std::string& sellerId);

  // ---- writes ----
  // Deletes the held sale `heldSaleId`; false when it is not there (or no held sale
  // table exists yet).
  bool removeHeldSale(const std::string& heldSaleId);
  // The `sales` row, status "concluida".
  struct Sale {
    std::string id;
    int64_t number = 0;
    std::string operatorId, cashId;
    std::optional<std::string> clientId;
    int64_t totalCents = 0, discountCents = 0, freightCents = 0;
    Json sellerId;  // null without a seller
    std::string sellerName;
    int64_t commissionBps = 0, commissionCents = 0;
    std::string fiscalStatus;
    std::string createdAt;
  };
  void insertSale(const Sale& sale);
  // One line: its `sale_items` row (snapshot origin "sale"), the product's stock taken
  // down by the quantity and its `stock_moves` row (negative quantity), line by line.
  struct Item {
    std::string id, moveId;
    std::string productId;
    double quantity = 0;
    int64_t unitCents = 0, totalCents = 0;
    std::string name, ncm, cfop, cest, gtin, origin, csosn, pis, cofins, unit;
  };
  void insertItems(const std::string& saleId, const std::vector<Item>& items, const std::string& moveDescription,
                   const std::string& createdAt);
  void insertPayment(const std::string& id, const std::string& saleId, const std::string& method, int64_t cents);
  void insertAudit(const std::string& id, const std::string& operatorId, const std::string& action, const Json& details,
                   const std::string& occurredAt);
  // The sale's NFC-e request: its fiscal queue row.
  void insertFiscalRequest(const std::string& id, const std::string& saleId, const std::string& createdAt);
  // Marks the open quote "convertido" into `saleId`.
  void convertQuote(const std::string& quoteId, const std::string& saleId, const std::string& updatedAt);

  void commit();

 private:
  LocalStore& _store;
  sqlite::Transaction _tx;
  std::unique_ptr<sqlite::Statement> _productRead;  // made at the first product read
};

}  // namespace velmora
