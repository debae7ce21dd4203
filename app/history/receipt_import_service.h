#pragma once
// The reading side of the historic XML import: the company's own authorised NF-e (model
// 55) and NFC-e (model 65), issued elsewhere, read from XML files and ZIP archives into
// drafts for the coupon history. Reading never touches the database and accepts any
// issuer; whether the issuer is the company is checked when the drafts are stored.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::xml {
class Document;
}

namespace velmora::sqlite {
class Executor;
}

namespace velmora {

class LocalStore;

// One item (`det`) of a document.
struct ReceiptLine {
  std::string sourceCode;   // prod/cProd, the issuer's own code (never empty)
  std::string description;  // prod/xProd (never empty)
  std::string barcode;      // digits of prod/cEAN when they form a valid GTIN, else ""
  std::string ncm, cest, cfop, unit;
  double quantity = 0;  // prod/qCom, finite and above 0
  std::int64_t unitCents = 0;
  std::int64_t totalCents = 0;
  std::string taxText;  // the whole `det` element as XML text (stored in `tax_json`)
};

// One accepted document.
struct ImportedReceiptDraft {
  std::string accessKey;  // 44 digits, check digit right
  std::string model;      // "55" or "65"
  std::int64_t number = 0;
  std::string series;
  std::string issuerDocument;  // digits of the issuer's CNPJ, else its CPF
  std::string issuerName;
  std::string issuedAt;  // dhEmi, else dEmi, as written
  std::int64_t totalCents = 0;
  std::string protocol;
  std::string xml;  // the whole document text as decoded
  // Empty unless the consumer is identified (valid CPF/CNPJ, a name that is no placeholder).
  std::string consumerDocument, consumerName, consumerPhone;
  std::vector<ReceiptLine> lines;  // at least one, in document order
};

// The outcome of reading the chosen files.
struct ReceiptImportPreview {
  std::vector<ImportedReceiptDraft> drafts;  // in reading order, no two with one key
  std::vector<std::string> warnings;         // "<file or entry>: <reason>", in reading order

  // The lines of all drafts.
  int items() const;
  // Distinct "<issuer>|<source code>|<barcode, else description lower-cased and trimmed>".
  int uniqueProducts() const;
};

// What a batch of documents stored (or a whole bulk import, summed over its batches).
struct ReceiptImportResult {
  int clientsCreated = 0;
  int clientsFound = 0;
  int documentsImported = 0;
  int duplicates = 0;  // keys stored already, in the history or in this till's fiscal queue
  int productsCreated = 0;
  int productsUpdated = 0;  // one per matched line
  int itemsLinked = 0;
  int itemsWithoutMatch = 0;  // lines whose GTIN several local products share
  std::vector<std::string> warnings;
};

// What a products-only import did.
struct ProductXmlSyncResult {
  int productsCreated = 0;
  int productsUpdated = 0;
  std::vector<std::string> conflicts;
};

// One progress report of a bulk import.
struct ReceiptBulkProgress {
  int processed = 0;   // XML documents dealt with so far
  int total = 0;       // XML documents counted before the import began
  int imported = 0;    // documents stored so far
  int duplicates = 0;  // documents found stored already
  int ignored = 0;     // documents over 4 MB, not extractable or refused by the reader
  bool operator==(const ReceiptBulkProgress&) const = default;
};

// Stateless; any instance behaves the same.
class ReceiptImportService {
 public:
  // Limits of one preparation.
  static constexpr std::int64_t kMaxFileBytes = 64LL * 1024 * 1024;      // one file, and all documents
  static constexpr std::int64_t kMaxDocumentBytes = 4LL * 1024 * 1024;  // one XML
  static constexpr int kMaxDocuments = 2500;

  // One document's text to a draft. Throws AppError (input) with the refusal's text:
  // "XML com DOCTYPE não é aceito.", the parser's "XML inválido: ...", "XML sem infNFe.",
  // "Modelo fiscal não suportado: <model>", "Chave de acesso inválida.", and so on.
  ImportedReceiptDraft parseXml(std::string_view text) const;

  // Reads the chosen files (full paths, in the operator's order): loose XMLs and ZIP
  // archives read in memory. Documents and files refused one by one become warnings;
  // the whole preparation fails (AppError) for a file over 64 MB, more than 2,500
  // documents or 64 MB of them, a ZIP that cannot be read or holds a damaged entry, and
  // a file that cannot be read. Synchronous: screens run it in the background.
  ReceiptImportPreview prepareFiles(const std::vector<std::string>& paths) const;

  // Stores the company's own documents of `preview` (its warnings are not used) in one
  // transaction: the issuer check before it (AppError, nothing written), then
  // receipts.import (and clients.create when creating clients; products.edit before the
  // first product it updates) inside it. A key stored already, or one of this till's own
  // NFC-e, counts as a duplicate. Optionally finds or registers the identified consumers
  // and finds, creates or updates the products of the lines. One "receipts.import" audit
  // row per call. Any failure rolls everything back and passes on.
  ReceiptImportResult importBatch(LocalStore& store, bool createClients, bool syncProducts,
                                  const std::string& operatorId, const ReceiptImportPreview& preview) const;
  // Creates or updates the products of every line of any issuer's documents, in one
  // transaction (products.create; products.edit before the first update). Stores no document.
  ProductXmlSyncResult importProductsOnly(LocalStore& store, const std::string& operatorId,
                                          const ReceiptImportPreview& preview) const;

  // Limits of one bulk import.
  static constexpr std::int64_t kMaxArchiveBytes = 8LL * 1024 * 1024 * 1024;
  static constexpr std::int64_t kMaxBulkBytes = 20LL * 1024 * 1024 * 1024;
  static constexpr int kMaxBulkDocuments = 250000;
  static constexpr int kBulkBatch = 100;
  using BulkProgressCallback = std::function<void(const ReceiptBulkProgress&)>;
  // Imports large selections of ZIP archives and XML files without a preview: a first
  // pass checks every file and archive directory against the limits (nothing extracted,
  // nothing written; AppError), then the documents are read one at a time (archives
  // entry by entry from the file) and stored through importBatch in batches of at most
  // 100, a batch closing at the end of every file. `progress` gets each report on the
  // calling thread. A refused batch ends the import with its message; the batches before
  // it stay. The result sums the batches, with the first 30 warnings.
  ReceiptImportResult importBulkFiles(LocalStore& store, bool createClients, bool syncProducts,
                                      const std::vector<std::string>& paths, const BulkProgressCallback& progress,
                                      const std::string& operatorId) const;

  // The next free numeric product code (from "100001") on an open transaction; fails the
  // transaction with "Faixa de códigos internos esgotada." after 10,000 taken candidates.
  static std::string nextNumericSku(sqlite::Executor& tx);
  // Gives a product still carrying an "IMP-" or "XML-" code of an earlier import the next
  // numeric code (with its audit row), unless the code was printed on a fiscal document.
  static void normalizeLegacySku(LocalStore& store, sqlite::Executor& tx, const std::string& productId,
                                 const std::string& operatorId);

  // The text with every character that is not an ASCII digit removed.
  static std::string _digits(std::string_view text);

 private:
  static std::string _value(const xml::Document& doc, int element, std::string_view name);
  static int _child(const xml::Document& doc, int element, std::string_view name);
  static int _first(const xml::Document& doc, int node, std::string_view name);
  static std::int64_t _cents(std::string_view text);
  static bool _validGtin(std::string_view text);
  static bool _validPersonDocument(std::string_view text);
};

}  // namespace velmora
