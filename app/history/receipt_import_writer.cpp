// The writing side of the historic XML import: a batch of the company's own documents
// into the coupon history (with clients and products), and products alone from any
// issuer's documents. The statements are the store's (imported_receipt_record).
#include <set>

#include "app/common/app_error.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/common/uuid.h"
#include "app/history/receipt_import_service.h"
#include "app/store/imported_receipt_record.h"
#include "app/store/local_store.h"

namespace velmora {

namespace {

namespace rec = imported_receipts;

// Cap on the list of duplicate-client warnings in one batch. Once 30 entries are held, further
// duplicate clients add no warning. Only the duplicate-client branch checks this cap.
constexpr size_t kMaxWarnings = 30;

// Lower case, trimmed, every run of white space inside as one blank.
std::string normalizedDescription(std::string_view description) {
  // Lowering and trimming happen before the scan, so the loop only has to collapse the runs inside
  // the text. A run of white space is written as one blank only when a non-space character follows
  // it, so a trailing run adds nothing. Example: "  Pão  de  queijo " gives "pão de queijo".
  const std::string lower = text::trim(text::toLower(description));
  std::string out;
  bool blank = false;
  for (size_t i = 0; i < lower.size();) {
    char32_t code = 0;
    size_t width = text::decodeUtf8(lower, i, code);
    // A width of 0 marks bytes that do not decode. Stepping one byte with code 0, which is not a
    // space, copies that byte unchanged and keeps the loop advancing, so it cannot stall.
    if (width == 0) {  // a byte that is no UTF-8 is kept as it is
      width = 1;
      code = 0;
    }
    if (text::isSpace(code)) {
      blank = true;
    } else {
      if (blank) out += ' ';
      blank = false;
      out.append(lower, i, width);
    }
    i += width;
  }
  return out;
}

// "GTIN:<barcode>" for a line with a barcode, else "NOME:<normalised description>".
std::string fingerprintOf(const ReceiptLine& line, const std::string& normalized) {
  // The barcode takes precedence. Two lines with the same GTIN share a fingerprint whatever their
  // descriptions. Lines without a barcode share one only when their normalised descriptions are
  // equal.
  return line.barcode.empty() ? "NOME:" + normalized : "GTIN:" + line.barcode;
}

rec::ProductValues valuesOf(const ReceiptLine& line) {
  return {line.description, line.barcode, line.unitCents, line.ncm, line.cest, line.cfop};
}

// Updates of existing products need products.edit as well; asked once per transaction,
// before the first update.
class ProductWrites {
 public:
  // The operator id is held by reference, so the string passed in must outlive this object. Both
  // callers pass their own parameter, which does.
  ProductWrites(LocalStore& store, sqlite::Executor& tx, const std::string& operatorId)
      : _store(store), _tx(tx), _operatorId(operatorId) {}

  // The next numeric SKU is read inside the same transaction, so products created earlier in the
  // batch count. The test sees 100001, then 100002 from one document.
  std::string create(const ReceiptLine& line, bool useCompanyTaxDefaults) {
    return rec::insertProduct(_tx, rec::nextNumericSku(_tx), valuesOf(line), useCompanyTaxDefaults);
  }
  // A line without a GTIN leaves the product's barcode as it is.
  void update(const std::string& productId, const ReceiptLine& line) {
    // The products.edit check runs lazily, on the first update only. A run that only creates
    // products never needs that right. A denial throws before any update is written.
    if (!_editAllowed) {
      _store.requirePermission(_operatorId, "products.edit", &_tx);
      _editAllowed = true;
    }
    // The last argument is true for a line without a barcode. The test shows that this keeps a
    // barcode the operator set on the product.
    rec::updateProduct(_tx, productId, valuesOf(line), line.barcode.empty());
  }

 private:
  LocalStore& _store;
  sqlite::Executor& _tx;
  const std::string& _operatorId;
  bool _editAllowed = false;
};

}  // namespace

std::string ReceiptImportService::nextNumericSku(sqlite::Executor& tx) { return rec::nextNumericSku(tx); }

void ReceiptImportService::normalizeLegacySku(LocalStore& store, sqlite::Executor& tx, const std::string& productId,
                                              const std::string& operatorId) {
  // Stamps the change with the store's current time. The test shows a converted code also leaves a
  // products.import_sku_migration audit row.
  rec::normalizeLegacySku(tx, productId, operatorId, store._now());
}

ReceiptImportResult ReceiptImportService::importBatch(LocalStore& store, bool createClients, bool syncProducts,
                                                      const std::string& operatorId,
                                                      const ReceiptImportPreview& preview) const {
  // The company document is reduced to its digits and must have exactly 14. A missing or
  // non-string cnpj field becomes "" and fails the same check.
  const Json company = store.company();
  const auto cnpjField = company.find("cnpj");
  const std::string cnpj =
      _digits(cnpjField != company.end() && cnpjField->is_string() ? cnpjField->get<std::string>() : "");
  if (cnpj.size() != 14) throwInput("Configure um CNPJ de empresa válido antes da importação fiscal.");
  // Every draft is checked before the transaction opens, so a single foreign document refuses the
  // whole batch and nothing is written.
  for (const ImportedReceiptDraft& draft : preview.drafts)
    if (draft.issuerDocument != cnpj)
      throwInput("A NFC-e/NF-e nº " + std::to_string(draft.number) +
                 " foi emitida por outro CNPJ. Use importação de compras para documentos recebidos.");

  store.ensure(rec::schema());
  ReceiptImportResult result;
  sqlite::Transaction tx(store.database());
  // Rights are checked through the transaction. The refused-batch test shows that a throw anywhere
  // from here to commit leaves nothing written.
  store.requirePermission(operatorId, "receipts.import", &tx);
  if (createClients) store.requirePermission(operatorId, "clients.create", &tx);
  // One timestamp serves the whole batch. Every receipt's import time, every SKU conversion and
  // the audit row share it.
  const std::string now = store._now();
  // Shared by all documents, so products.edit is asked at most once per batch.
  ProductWrites products(store, tx, operatorId);

  for (const ImportedReceiptDraft& draft : preview.drafts) {
    // A key in the history already, or one of this till's own NFC-e: no second copy.
    if (rec::isImported(tx, draft.accessKey) || rec::isInFiscalQueue(tx, draft.accessKey)) {
      ++result.duplicates;
      continue;
    }
    // The second field, the customer id, starts empty. Only the client lookup below sets it.
    rec::ReceiptRow receipt{newUuidV4(), std::nullopt, draft.accessKey, draft.model, draft.number, draft.series,
                            draft.issuerDocument, draft.issuerName, draft.issuedAt, draft.totalCents, draft.protocol,
                            draft.xml, operatorId, now};
    if (createClients && !draft.consumerDocument.empty()) {
      const std::vector<std::string> clients = rec::clientsWithDocument(tx, draft.consumerDocument);
      // Exactly one client with that document is linked. None means a new client, which later
      // drafts with the same document then find: ten receipts of one consumer give one creation
      // and nine finds. Several matches leave the receipt without a customer.
      if (clients.size() == 1) {
        receipt.customerId = clients[0];
        ++result.clientsFound;
      } else if (clients.empty()) {
        receipt.customerId =
            rec::insertClient(tx, draft.consumerName, draft.consumerDocument, draft.consumerPhone);
        ++result.clientsCreated;
      } else if (result.warnings.size() < kMaxWarnings) {
        result.warnings.push_back("Cliente duplicado: " + draft.consumerDocument);
      }
    }
    rec::insertReceipt(tx, receipt);

    for (const ReceiptLine& line : draft.lines) {
      std::optional<std::string> productId;
      if (syncProducts) {
        const std::string normalized = normalizedDescription(line.description);
        const std::string fingerprint = fingerprintOf(line, normalized);
        // Lookup order is: the fingerprint alias for this issuer and source code, then a single
        // local product with the barcode, then the older per-code alias. The first step that
        // yields a product wins.
        productId = rec::fingerprintAliasProduct(tx, draft.issuerDocument, line.sourceCode, fingerprint);
        if (!productId && !line.barcode.empty()) {
          const std::vector<std::string> sameGtin = rec::productsWithBarcode(tx, line.barcode);
          if (sameGtin.size() == 1) productId = sameGtin[0];
          // An ambiguous GTIN is counted as without a match. The older alias below may still
          // resolve it; otherwise a new product is created for the line.
          if (sameGtin.size() > 1) {
            result.warnings.push_back("GTIN ambíguo: " + line.barcode);
            ++result.itemsWithoutMatch;
          }
        }
        if (!productId) {
          const auto older = rec::olderAliasProduct(tx, draft.issuerDocument, line.sourceCode);
          // The older alias is accepted only when the line still names the same article. That
          // means the same barcode, or no barcode on either side with equal normalised names.
          if (older && (line.barcode.empty()
                            ? older->barcode.empty() && normalizedDescription(older->name) == normalized
                            : older->barcode == line.barcode))
            productId = older->id;
        }
        if (productId) {
          products.update(*productId, line);
          ++result.productsUpdated;
        } else {
          productId = products.create(line, false);
          ++result.productsCreated;
        }
        // Runs for every matched or created product, so a legacy code is converted the first time
        // an import touches it.
        rec::normalizeLegacySku(tx, *productId, operatorId, now);
        // Both alias kinds are written, so the next import of the same issuer, code and
        // fingerprint resolves at the first lookup.
        rec::insertFingerprintAlias(tx, draft.issuerDocument, line.sourceCode, fingerprint, *productId);
        rec::insertOlderAlias(tx, draft.issuerDocument, line.sourceCode, *productId);
        ++result.itemsLinked;
      }
      // Without syncProducts, productId stays empty and the item is stored unlinked.
      rec::insertItem(tx, {receipt.id, productId, line.sourceCode, line.description, line.barcode, line.ncm, line.cest,
                           line.cfop, line.unit, line.quantity, line.unitCents, line.totalCents, line.taxText});
    }
    ++result.documentsImported;
  }

  // One audit row per batch, written even when every document was a duplicate. The client counts
  // are not part of it.
  const Json details = {{"receipts", result.documentsImported},
                        {"duplicates", result.duplicates},
                        {"created", result.productsCreated},
                        {"updated", result.productsUpdated},
                        {"items_without_match", result.itemsWithoutMatch}};
  rec::audit(tx, operatorId, "receipts.import", details.dump(), now);
  tx.commit();
  return result;
}

ProductXmlSyncResult ReceiptImportService::importProductsOnly(LocalStore& store, const std::string& operatorId,
                                                              const ReceiptImportPreview& preview) const {
  // No issuer check runs here, so documents of any issuer are accepted. No receipt, item or audit
  // row is written.
  store.ensure(rec::schema());
  ProductXmlSyncResult result;
  sqlite::Transaction tx(store.database());
  // The creation right is required up front. products.edit is asked only if an update happens.
  store.requirePermission(operatorId, "products.create", &tx);
  const std::string now = store._now();
  ProductWrites products(store, tx, operatorId);
  // Holds issuer|source code|fingerprint keys, so a line repeated anywhere in the preview is
  // handled only once.
  std::set<std::string> visited;

  for (const ImportedReceiptDraft& draft : preview.drafts) {
    for (const ReceiptLine& line : draft.lines) {
      const std::string normalized = normalizedDescription(line.description);
      const std::string fingerprint = fingerprintOf(line, normalized);
      if (!visited.insert(draft.issuerDocument + "|" + line.sourceCode + "|" + fingerprint).second) continue;

      std::optional<std::string> productId =
          rec::fingerprintAliasProduct(tx, draft.issuerDocument, line.sourceCode, fingerprint);
      if (!productId && !line.barcode.empty()) {
        const std::vector<std::string> sameGtin = rec::productsWithBarcode(tx, line.barcode);
        // A shared GTIN skips the line entirely, writing no product and no alias.
        if (sameGtin.size() > 1) {
          result.conflicts.push_back("GTIN repetido em produtos locais: " + line.barcode);
          continue;
        }
        if (sameGtin.size() == 1) productId = sameGtin[0];
      }
      // The fallback here is a single product whose plain name equals the normalised description,
      // not the older per-code alias.
      if (!productId) {
        const std::vector<std::string> sameName = rec::productsWithPlainName(tx, normalized);
        if (sameName.size() == 1) productId = sameName[0];
      }
      if (productId) {
        products.update(*productId, line);
        ++result.productsUpdated;
      } else {
        // Products created on this path take the company tax defaults; the test reads
        // use_company_tax_defaults as 1.
        productId = products.create(line, true);
        ++result.productsCreated;
      }
      rec::normalizeLegacySku(tx, *productId, operatorId, now);
      // Only the fingerprint alias is written on this path; the older per-code alias table is left
      // as it is.
      rec::insertFingerprintAlias(tx, draft.issuerDocument, line.sourceCode, fingerprint, *productId);
    }
  }
  tx.commit();
  return result;
}

}  // namespace velmora
