// The historic XML import's statements (see imported_receipt_record.h).
#include "app/store/imported_receipt_record.h"

#include <charconv>

#include "app/common/app_error.h"
#include "app/common/json.h"
#include "app/common/uuid.h"
#include "app/store/area_schema.h"
#include "app/store/sale_search_index.h"

namespace velmora::imported_receipts {

namespace {

// A client's document as the import compares it: trimmed, without ".", "-", "/", blanks
// and TABs. The same expression is indexed, so the look-up reads the index.
constexpr const char* kDocumentDigits =
    "replace(replace(replace(replace(replace(trim(document),'.',''),'-',''),'/',''),' ',''),char(9),'')";
// Codes of 6 or 7 characters, all digits; indexed with their integer value.
constexpr const char* kNumericSku = "length(sku) IN (6,7) AND sku NOT GLOB '*[^0-9]*'";

// Floor for generated codes: even with no numeric code stored, the first candidate is 100000 + 1 =
// 100001.
constexpr int64_t kFirstNumericBase = 100000;
// How many consecutive values above the base nextNumericSku tries before it gives up.
constexpr int kSkuCandidates = 10000;

// Collects the "id" column of each row in query order; each row must carry a string id.
std::vector<std::string> ids(const std::vector<Json>& rows) {
  std::vector<std::string> out;
  for (const Json& row : rows) out.push_back(row["id"].get<std::string>());
  return out;
}

// A NULL column or any non-string gives an empty string, so reading a nullable name or barcode
// never fails.
std::string textOf(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

}  // namespace

// Built once, on first call. The index expressions repeat kNumericSku and kDocumentDigits verbatim
// because the queries below must use the same text for SQLite to match them to the partial and
// expression indexes.
const AreaSchema& schema() {
  static const AreaSchema tables{
      "receipt_import",
      {
          AreaSchema::statements({
              std::string("CREATE INDEX IF NOT EXISTS ix_products_numeric_sku ON products(CAST(sku AS INTEGER)) "
                          "WHERE ") +
                  kNumericSku,
              std::string("CREATE INDEX IF NOT EXISTS ix_clients_document_digits ON clients(") + kDocumentDigits +
                  ")",
              "CREATE INDEX IF NOT EXISTS ix_products_lower_name ON products(lower(trim(name)))",
          }),
      }};
  return tables;
}

bool isImported(sqlite::Executor& tx, const std::string& accessKey) {
  return tx.queryOne("SELECT 1 FROM imported_receipts WHERE access_key=?", {accessKey}).has_value();
}

bool isInFiscalQueue(sqlite::Executor& tx, const std::string& accessKey) {
  // The length test keeps an empty key from matching queue rows whose access_key is empty.
  return tx.queryOne("SELECT 1 FROM fiscal_queue WHERE access_key=? AND length(access_key)>0", {accessKey})
      .has_value();
}

std::vector<std::string> clientsWithDocument(sqlite::Executor& tx, const std::string& digits) {
  // LIMIT 2 is enough for the caller to tell none, one and several matches apart without reading
  // them all.
  return ids(tx.query(std::string("SELECT id FROM clients WHERE ") + kDocumentDigits + "=? LIMIT 2", {digits}));
}

std::string insertClient(sqlite::Executor& tx, const std::string& name, const std::string& document,
                         const std::string& phone) {
  const std::string id = newUuidV4();
  // The document is stored as given, not as the bare digits used to look it up.
  tx.run("INSERT INTO clients(id, name, document, phone) VALUES (?, ?, ?, ?)", {id, name, document, phone});
  return id;
}

// An absent customerId is written as NULL. The status column always receives kImportedStatus,
// whatever the row holds.
void insertReceipt(sqlite::Executor& tx, const ReceiptRow& r) {
  tx.run(
      "INSERT INTO imported_receipts(id, customer_id, access_key, model, number, series, issuer_document, "
      "issuer_name, issued_at, total_cents, status, protocol, xml, imported_by, imported_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {r.id, r.customerId ? Json(*r.customerId) : Json(), r.accessKey, r.model, r.number, r.series, r.issuerDocument,
       r.issuerName, r.issuedAt, r.totalCents, kImportedStatus, r.protocol, r.xml, r.importedBy, r.importedAt});
}

// Each item gets a fresh id that is not returned; an absent productId is written as NULL.
void insertItem(sqlite::Executor& tx, const ItemRow& r) {
  tx.run(
      "INSERT INTO imported_receipt_items(id, receipt_id, product_id, source_code, description, barcode, ncm, "
      "cest, cfop, unit, quantity, unit_cents, total_cents, tax_json) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {newUuidV4(), r.receiptId, r.productId ? Json(*r.productId) : Json(), r.sourceCode, r.description, r.barcode,
       r.ncm, r.cest, r.cfop, r.unit, r.quantity, r.unitCents, r.totalCents, r.taxXml});
}

std::optional<std::string> fingerprintAliasProduct(sqlite::Executor& tx, const std::string& issuer,
                                                   const std::string& sourceCode, const std::string& fingerprint) {
  // The join with products makes an alias whose product has been deleted return nothing, as if no
  // alias existed.
  auto row = tx.queryOne(
      "SELECT p.id FROM imported_product_aliases_v7 a JOIN products p ON p.id=a.product_id "
      "WHERE a.issuer_document=? AND a.source_code=? AND a.fingerprint=?",
      {issuer, sourceCode, fingerprint});
  if (!row) return std::nullopt;
  return (*row)["id"].get<std::string>();
}

std::optional<ProductRow> olderAliasProduct(sqlite::Executor& tx, const std::string& issuer,
                                            const std::string& sourceCode) {
  auto row = tx.queryOne(
      "SELECT p.id, p.name, p.barcode FROM imported_product_aliases a JOIN products p ON p.id=a.product_id "
      "WHERE a.issuer_document=? AND a.source_code=?",
      {issuer, sourceCode});
  if (!row) return std::nullopt;
  // Name and barcode may be NULL in products; textOf turns them into empty strings.
  return ProductRow{(*row)["id"].get<std::string>(), textOf((*row)["name"]), textOf((*row)["barcode"])};
}

std::vector<std::string> productsWithBarcode(sqlite::Executor& tx, const std::string& barcode) {
  return ids(tx.query("SELECT id FROM products WHERE barcode=? LIMIT 2", {barcode}));
}

std::vector<std::string> productsWithPlainName(sqlite::Executor& tx, const std::string& lowerName) {
  // Only products with a NULL or empty barcode qualify. `lowerName` must already be trimmed and
  // lower-cased the way lower(trim(name)) does it, since the comparison is exact.
  return ids(tx.query(
      "SELECT id FROM products WHERE lower(trim(name))=? AND (barcode IS NULL OR barcode='') LIMIT 2", {lowerName}));
}

std::string insertProduct(sqlite::Executor& tx, const std::string& sku, const ProductValues& v,
                          bool useCompanyTaxDefaults) {
  const std::string id = newUuidV4();
  // The two statements differ only in writing use_company_tax_defaults=1; otherwise that column
  // keeps its default. Both start the product active with stock 0.
  if (useCompanyTaxDefaults)
    tx.run(
        "INSERT INTO products(id, sku, name, barcode, price_cents, stock, active, ncm, cest, cfop, "
        "use_company_tax_defaults) VALUES (?, ?, ?, ?, ?, 0, 1, ?, ?, ?, 1)",
        {id, sku, v.name, v.barcode, v.priceCents, v.ncm, v.cest, v.cfop});
  else
    tx.run(
        "INSERT INTO products(id, sku, name, barcode, price_cents, stock, active, ncm, cest, cfop) "
        "VALUES (?, ?, ?, ?, ?, 0, 1, ?, ?, ?)",
        {id, sku, v.name, v.barcode, v.priceCents, v.ncm, v.cest, v.cfop});
  return id;
}

// A row that already holds the values is left unwritten (a history repeats the same
// products thousands of times; rewriting them only costs pages).
void updateProduct(sqlite::Executor& tx, const std::string& productId, const ProductValues& v, bool keepBarcode) {
  // Numbered parameters are reused in SET and WHERE. IS NOT compares NULL-safely: NULL against a
  // value counts as a change, NULL against NULL does not. If all five values already match, the
  // WHERE is false and no row is written.
  if (keepBarcode)
    tx.run("UPDATE products SET name=?1, price_cents=?2, ncm=?3, cest=?4, cfop=?5 WHERE id=?6 AND "
           "(name IS NOT ?1 OR price_cents IS NOT ?2 OR ncm IS NOT ?3 OR cest IS NOT ?4 OR cfop IS NOT ?5)",
           {v.name, v.priceCents, v.ncm, v.cest, v.cfop, productId});
  else
    tx.run("UPDATE products SET name=?1, price_cents=?2, barcode=?3, ncm=?4, cest=?5, cfop=?6 WHERE id=?7 AND "
           "(name IS NOT ?1 OR price_cents IS NOT ?2 OR barcode IS NOT ?3 OR ncm IS NOT ?4 OR cest IS NOT ?5 OR "
           "cfop IS NOT ?6)",
           {v.name, v.priceCents, v.barcode, v.ncm, v.cest, v.cfop, productId});
}

void insertFingerprintAlias(sqlite::Executor& tx, const std::string& issuer, const std::string& sourceCode,
                            const std::string& fingerprint, const std::string& productId) {
  // OR IGNORE leaves a row already stored under the same key in place instead of failing the
  // import's transaction.
  tx.run(
      "INSERT OR IGNORE INTO imported_product_aliases_v7(issuer_document, source_code, fingerprint, product_id) "
      "VALUES (?, ?, ?, ?)",
      {issuer, sourceCode, fingerprint, productId});
}

void insertOlderAlias(sqlite::Executor& tx, const std::string& issuer, const std::string& sourceCode,
                      const std::string& productId) {
  tx.run("INSERT OR IGNORE INTO imported_product_aliases(issuer_document, source_code, product_id) VALUES (?, ?, ?)",
         {issuer, sourceCode, productId});
}

std::string nextNumericSku(sqlite::Executor& tx) {
  // With no code of 6 or 7 digits, MAX is NULL and the base becomes 0, then 100000. With a highest
  // code of 123456, candidates run from 123457 to 133456.
  const Json highest =
      tx.queryValue(std::string("SELECT MAX(CAST(sku AS INTEGER)) FROM products WHERE ") + kNumericSku);
  int64_t base = highest.is_number_integer() ? highest.get<int64_t>() : 0;
  if (base < kFirstNumericBase) base = kFirstNumericBase;
  for (int i = 1; i <= kSkuCandidates; ++i) {
    char digits[24];
    // to_chars writes decimal digits with no terminator; 24 bytes hold any int64, and ptr marks
    // where the digits end.
    const auto end = std::to_chars(digits, digits + sizeof digits, base + i).ptr;
    std::string candidate(digits, end);
    // Each candidate is checked as text against every sku, not only the numeric ones counted by
    // MAX.
    if (!tx.queryOne("SELECT 1 FROM products WHERE sku=?", {candidate})) return candidate;
  }
  // Reached only when all 10,000 candidates are already in use.
  throwState("Faixa de códigos internos esgotada.");
}

void normalizeLegacySku(sqlite::Executor& tx, const std::string& productId, const std::string& operatorId,
                        const std::string& now) {
  const Json sku = tx.queryValue("SELECT sku FROM products WHERE id=?", {productId});
  // A NULL code, or no product with this id, leaves nothing to normalise.
  if (!sku.is_string()) return;
  const std::string previous = sku.get<std::string>();
  // rfind(prefix, 0) == 0 is a starts-with test; any other code is kept.
  if (previous.rfind("IMP-", 0) != 0 && previous.rfind("XML-", 0) != 0) return;
  // A code printed on a fiscal document stays what the document says. The product's
  // items are found through the sales' search index when it can answer (a sale keeps no
  // index of its items by product).
  const char* printed = "(q.numero IS NOT NULL OR q.xml IS NOT NULL)";
  // When the sales search index yields a subquery, its ref column is joined to sale item ids.
  // Otherwise the query joins the queue to sale_items directly.
  const std::optional<std::string> items = sale_search::itemsOfProduct(tx);
  const bool onDocument =
      items ? tx.queryOne("SELECT 1 FROM (" + *items +
                              ") c CROSS JOIN sale_items i ON i.id=c.ref CROSS JOIN fiscal_queue q ON "
                              "q.sale_id=i.sale_id WHERE i.product_id=? AND " + printed + " LIMIT 1",
                          {productId, productId})
                  .has_value()
            : tx.queryOne(std::string("SELECT 1 FROM fiscal_queue q JOIN sale_items i ON i.sale_id=q.sale_id "
                                      "WHERE i.product_id=? AND ") + printed + " LIMIT 1",
                          {productId})
                  .has_value();
  // A product whose code may appear on a numbered or XML-bearing queue row keeps its legacy code.
  if (onDocument) return;
  const std::string code = nextNumericSku(tx);
  tx.run("UPDATE products SET sku=? WHERE id=?", {code, productId});
  // Both the old and the new code go into the audit details as JSON text, dated with the caller's
  // `now`.
  audit(tx, operatorId, "products.import_sku_migration",
        Json{{"product_id", productId},
             {"previous_code", previous},
             {"numeric_code", code},
             {"reason", "Normalização de código gerado na importação XML"}}
            .dump(),
        now);
}

void audit(sqlite::Executor& tx, const std::string& operatorId, const std::string& action,
           const std::string& details, const std::string& at) {
  tx.run("INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES (?, ?, ?, ?, ?)",
         {newUuidV4(), operatorId, action, details, at});
}

}  // namespace velmora::imported_receipts
