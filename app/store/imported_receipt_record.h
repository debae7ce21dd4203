#pragma once
// What the historic XML import reads and writes in the store, one statement per function,
// all on the import's own transaction: the stored documents and their items, the clients
// it finds or registers, the products it matches, creates or updates with their two alias
// tables, the internal product codes it hands out, and its audit rows. The order of the
// steps and the rules that join them belong to the import (app/history).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/store/sqlite_db.h"

namespace velmora {
struct AreaSchema;
}

namespace velmora::imported_receipts {

// Indexes the import's look-ups need on the core tables (numeric product codes, client
// documents as bare digits, product names as the database folds them). Ensured through
// LocalStore::ensure before the import's transaction.
const AreaSchema& schema();

// True when `imported_receipts` holds the key.
bool isImported(sqlite::Executor& tx, const std::string& accessKey);
// True when this till's fiscal queue holds the key (an NFC-e of this till).
bool isInFiscalQueue(sqlite::Executor& tx, const std::string& accessKey);

// The ids of the clients (active or not) whose document, without ".", "-", "/", blanks
// and TABs, is `digits`; at most two.
std::vector<std::string> clientsWithDocument(sqlite::Executor& tx, const std::string& digits);
// A new active client; returns its id.
std::string insertClient(sqlite::Executor& tx, const std::string& name, const std::string& document,
                         const std::string& phone);

struct ReceiptRow {
  std::string id;
  std::optional<std::string> customerId;
  std::string accessKey, model;
  int64_t number = 0;
  std::string series, issuerDocument, issuerName, issuedAt;
  int64_t totalCents = 0;
  std::string protocol, xml, importedBy, importedAt;
};
// The status every imported document is stored with.
inline constexpr const char* kImportedStatus = "autorizada_na_origem";
void insertReceipt(sqlite::Executor& tx, const ReceiptRow& row);

struct ItemRow {
  std::string receiptId;
  std::optional<std::string> productId;
  std::string sourceCode, description, barcode, ncm, cest, cfop, unit;
  double quantity = 0;
  int64_t unitCents = 0, totalCents = 0;
  std::string taxXml;
};
void insertItem(sqlite::Executor& tx, const ItemRow& row);

// ---- products ----
struct ProductRow {
  std::string id, name, barcode;
};
// The product of the fingerprint alias (issuer, code, fingerprint), when it still exists.
std::optional<std::string> fingerprintAliasProduct(sqlite::Executor& tx, const std::string& issuer,
                                                   const std::string& sourceCode, const std::string& fingerprint);
// The product of the older alias (issuer, code), when it still exists.
std::optional<ProductRow> olderAliasProduct(sqlite::Executor& tx, const std::string& issuer,
                                            const std::string& sourceCode);
// The ids of the products (active or not) with this barcode; at most two.
std::vector<std::string> productsWithBarcode(sqlite::Executor& tx, const std::string& barcode);
// The ids of the products without barcode whose name, trimmed of blanks and lower-cased
// by the database (ASCII letters only), is `lowerName`; at most two.
std::vector<std::string> productsWithPlainName(sqlite::Executor& tx, const std::string& lowerName);

// What an imported line sets on a product.
struct ProductValues {
  std::string name, barcode;
  int64_t priceCents = 0;
  std::string ncm, cest, cfop;
};
// A new active product with no stock; returns its id.
std::string insertProduct(sqlite::Executor& tx, const std::string& sku, const ProductValues& values,
                          bool useCompanyTaxDefaults);
// Overwrites name, price, NCM, CEST, CFOP and, unless `keepBarcode`, the barcode.
void updateProduct(sqlite::Executor& tx, const std::string& productId, const ProductValues& values, bool keepBarcode);
// The alias rows; a row whose key exists already stays as it is.
void insertFingerprintAlias(sqlite::Executor& tx, const std::string& issuer, const std::string& sourceCode,
                            const std::string& fingerprint, const std::string& productId);
void insertOlderAlias(sqlite::Executor& tx, const std::string& issuer, const std::string& sourceCode,
                      const std::string& productId);

// The next free numeric product code: above the greatest code of 6 or 7 digits (at least
// 100000), the first of 10,000 candidates no product has. "Faixa de códigos internos
// esgotada." when all are taken.
std::string nextNumericSku(sqlite::Executor& tx);
// Replaces a product's code beginning "IMP-" or "XML-" by the next numeric one, with its
// "products.import_sku_migration" audit row dated `now`, unless the code has appeared on
// a fiscal document (a numbered or XML-bearing queue row of a sale of the product).
void normalizeLegacySku(sqlite::Executor& tx, const std::string& productId, const std::string& operatorId,
                        const std::string& now);

// An audit row.
void audit(sqlite::Executor& tx, const std::string& operatorId, const std::string& action,
           const std::string& details, const std::string& at);

}  // namespace velmora::imported_receipts
