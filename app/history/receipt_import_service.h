#pragma once
// The reading side of the historic XML import: the company's own authorised NF-e (model
// 55) and NFC-e (model 65), issued elsewhere, read from XML files and ZIP archives into
// drafts for the coupon history. Reading never touches the database and accepts any
// issuer; whether the issuer is the company is checked when the drafts are stored.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::xml {
class Document;
}

namespace velmora {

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
