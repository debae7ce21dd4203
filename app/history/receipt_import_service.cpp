/*
 * Reads fiscal receipt XML, NF-e or NFC-e of models 55 and 65, from loose files and ZIP archives
 * and turns each one into an ImportedReceiptDraft holding its lines, consumer and protocol.
 * parseXml checks a single document and throws AppError on any refusal. prepareFiles reads every
 * chosen file into memory, within the batch limits, and builds a preview in which each refused
 * document becomes a warning. importBulkFiles streams instead: a first pass checks every file and
 * archive directory against the bulk limits before anything is written. A second pass then
 * extracts and parses one document at a time, hands batches of kBulkBatch to importBatch and
 * reports progress through the callback.
 */
#include "app/history/receipt_import_service.h"

#include <QRegularExpression>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <charconv>
#include <cmath>
#include <memory>
#include <set>
#include <unordered_set>

#include "app/common/app_error.h"
#include "app/common/money.h"
#include "app/common/text.h"
#include "app/common/xml_reader.h"
#include "app/history/receipt_archive_reader.h"
#include "app/store/local_store.h"
#include "contract/access_key.h"
#include "contract/cents.h"
#include "contract/cnpj_cpf.h"
#include "contract/decimal.h"
#include "contract/system_error.h"

namespace velmora {

namespace {

// Shared by every protocol refusal in parseXml, whether infProt is missing or its key, status or
// number fails.
constexpr const char* kProtocolRefusal =
    "Somente XMLs com protocolo de autorização válido podem entrar no histórico de cupons.";
// Thrown by prepareFiles when the document count passes kMaxDocuments or the bytes read pass
// kMaxFileBytes. The figures in the text are not taken from those constants.
constexpr const char* kBatchLimit = "Lote excedeu limite de segurança (2500 XMLs ou 64 MB).";

// Compares the end of `name` with `extension`, folding only ASCII capitals, so `extension` must be
// given in lower case. "NOTA.XML" matches ".xml" and "a.xm" does not; a name shorter than the
// extension never matches.
bool endsWithLower(std::string_view name, std::string_view extension) {
  if (name.size() < extension.size()) return false;
  const std::string_view tail = name.substr(name.size() - extension.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != extension[i]) return false;
  }
  return true;
}

// A consumer's name that only stands in for an unidentified consumer; compared without
// regard to case over all of Unicode ("Não identificado", "NÃO IDENTIFICADO").
bool isPlaceholderName(const std::string& name) {
  // Compiled once. It is anchored at the start only, so any name that begins with one of these
  // words, such as "Consumidor Final", counts as a placeholder.
  static const QRegularExpression placeholder(
      QString::fromUtf8("^(CONSUMIDOR|NAO IDENTIFICADO|NÃO IDENTIFICADO|CLIENTE FINAL)"),
      QRegularExpression::CaseInsensitiveOption);
  return placeholder.match(QString::fromStdString(name)).hasMatch();
}

// The whole file, or nothing when it passes `limit` bytes (then `over` is set).
std::string readFileBounded(const std::string& path, const std::string& name, std::int64_t limit, bool& over) {
  // Cleared first, so the caller sees false after a normal read and after an exception.
  over = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throwInput("Não foi possível ler " + name + ": " + contract::systemErrorText(errno) + ".");
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read cut short by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throwInput("Não foi possível ler " + name + ": " + contract::systemErrorText(error) + ".");
    }
    if (n == 0) break;
    // Checked before appending, so at most `limit` bytes are ever held. Example: limit 10, 8 bytes
    // held, 4 more read: 12 > 10, so `over` is set and the result is empty; a file of exactly 10
    // bytes is returned whole.
    if (static_cast<std::int64_t>(data.size()) + n > limit) {
      over = true;
      ::close(fd);
      return {};
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

// Deleter for the archive. zip_discard closes without writing anything back, which fits an archive
// opened read-only.
struct ZipCloser {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
// Deleter that closes an opened entry.
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Outcome of readEntry: all bytes read, stopped past the limit, or a read error from libzip.
enum class EntryRead { Whole, TooLarge, Failed };

// One entry's bytes into `content`, at most 4 MiB. The stated size is the archive's word
// only: the limit holds while inflating, so an entry that inflates past it is never held
// whole (reading stops at the first byte beyond it).
EntryRead readEntry(zip_file_t* file, const zip_stat_t& stat, std::string& content) {
  constexpr std::int64_t limit = ReceiptImportService::kMaxDocumentBytes;
  content.clear();
  // Space is reserved only for a stated size within the limit, so a forged large size never
  // reserves memory by itself.
  if ((stat.valid & ZIP_STAT_SIZE) && stat.size <= static_cast<zip_uint64_t>(limit))
    content.reserve(static_cast<size_t>(stat.size));
  char buffer[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    // A negative count is libzip's read error, and zero marks the end of the entry.
    if (n < 0) return EntryRead::Failed;
    if (n == 0) return EntryRead::Whole;
    if (static_cast<std::int64_t>(content.size()) + n > limit) {
      content.clear();
      // Releases the partial bytes at once instead of keeping their capacity.
      content.shrink_to_fit();
      return EntryRead::TooLarge;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
}

// The part of a path after its last "/" or "\"; "importacao.xml" when that is blank.
std::string fileNameOf(const std::string& path) {
  // Both separators count, so "C:\\notas\\a.xml" and "notas/a.xml" both give "a.xml". "notas/"
  // gives a blank name and so takes the fallback.
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (text::trim(name).empty()) name = "importacao.xml";
  return name;
}

// An entry the bulk import reads: a file (not a folder) whose name ends in ".xml".
bool isXmlEntry(std::string_view entry) {
  // Folder entries end in '/', so "notas/" is skipped while "NOTAS/A.XML" is read.
  return !entry.empty() && entry.back() != '/' && endsWithLower(entry, ".xml");
}

// The length of a file, or the file system's refusal.
std::int64_t fileLength(const std::string& path, const std::string& name) {
  // stat follows a link to its target. The length lets the first pass count the file before
  // reading it, and lets the second pass skip an oversized file without opening it.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    throwInput("Não foi possível ler " + name + ": " + contract::systemErrorText(errno) + ".");
  return static_cast<std::int64_t>(info.st_size);
}

}  // namespace

int ReceiptImportPreview::items() const {
  int n = 0;
  for (const auto& d : drafts) n += static_cast<int>(d.lines.size());
  return n;
}

int ReceiptImportPreview::uniqueProducts() const {
  std::unordered_set<std::string> keys;
  for (const auto& d : drafts)
    for (const auto& line : d.lines)
      keys.insert(d.issuerDocument + "|" + line.sourceCode + "|" +
                  (line.barcode.empty() ? text::trim(text::toLower(line.description)) : line.barcode));
  return static_cast<int>(keys.size());
}

// ---- helpers -----------------------------------------------------------------------

std::string ReceiptImportService::_digits(std::string_view value) { return text::digitsOnly(value); }

int ReceiptImportService::_child(const xml::Document& doc, int element, std::string_view name) {
  // A negative parent gives -1 again, so lookups can chain through missing elements without
  // checks, and _value then yields an empty string.
  return element < 0 ? -1 : doc.firstChild(element, name);
}

std::string ReceiptImportService::_value(const xml::Document& doc, int element, std::string_view name) {
  const int child = _child(doc, element, name);
  return child < 0 ? std::string() : text::trim(doc.textContent(child));
}

int ReceiptImportService::_first(const xml::Document& doc, int node, std::string_view name) {
  return doc.firstDescendant(node, name);
}

std::int64_t ReceiptImportService::_cents(std::string_view value) {
  const std::optional<double> reais = contract::parseDecimal(text::trim(value));
  // Amounts whose cents leave the 64-bit range would be clamped: refused like any other
  // amount that is no amount.
  if (!reais || !std::isfinite(*reais) || std::fabs(*reais * 100.0) >= 9.2e18)
    throwInput("Valor monetário inválido.");
  return Money::fromReais(*reais).cents();
}

bool ReceiptImportService::_validGtin(std::string_view value) {
  const size_t n = value.size();
  // Only the GTIN lengths 8, 12, 13 and 14 are accepted, and only digits.
  if (n != 8 && n != 12 && n != 13 && n != 14) return false;
  for (char c : value)
    if (c < '0' || c > '9') return false;
  int sum = 0;
  int weight = 3;
  // Starts at the digit before the check digit and moves left with weights 3, 1, 3, and so on.
  // Example "12345670": 7·3+6+5·3+4+3·3+2+1·3 = 60, (10 − 0) % 10 = 0, which matches the last
  // digit.
  for (size_t i = n - 1; i-- > 0;) {
    sum += (value[i] - '0') * weight;
    weight = weight == 3 ? 1 : 3;
  }
  return (10 - sum % 10) % 10 == value[n - 1] - '0';
}

bool ReceiptImportService::_validPersonDocument(std::string_view value) {
  // Eleven digits are checked as a CPF and fourteen as a CNPJ; any other length is invalid.
  return value.size() == 11 ? contract::isValidCpf(value) : value.size() == 14 && contract::isValidCnpj(value);
}

// ---- one document --------------------------------------------------------------------

ImportedReceiptDraft ReceiptImportService::parseXml(std::string_view xmlText) const {
  // Fiscal XML never declares a document type; the entities of one would be expanded.
  if (xml::declaresDoctype(xmlText)) throwInput("XML com DOCTYPE não é aceito.");
  const xml::Document doc = xml::Document::parse(xmlText);

  const int infNFe = _first(doc, -1, "infNFe");
  if (infNFe < 0) throwInput("XML sem infNFe.");
  const int ide = _child(doc, infNFe, "ide");
  const int emit = _child(doc, infNFe, "emit");
  // dest is optional; when it is absent it is -1, and every consumer value below reads empty.
  const int dest = _child(doc, infNFe, "dest");

  ImportedReceiptDraft draft;
  {
    // CPF is preferred, and CNPJ is read only when no CPF digits are found.
    std::string document = _digits(_value(doc, dest, "CPF"));
    if (document.empty()) document = _digits(_value(doc, dest, "CNPJ"));
    std::string name = _value(doc, dest, "xNome");
    const int address = _child(doc, dest, "enderDest");
    // Document, name and phone are kept together or not at all. This needs a valid document and a
    // non-empty name that is not a placeholder.
    if (_validPersonDocument(document) && !name.empty() && !isPlaceholderName(name)) {
      draft.consumerDocument = std::move(document);
      draft.consumerName = std::move(name);
      draft.consumerPhone = _digits(_value(doc, address, "fone"));
    }
  }

  draft.model = _value(doc, ide, "mod");
  // 55 is the NF-e and 65 the NFC-e; any other value, an empty one included, is refused.
  if (draft.model != "55" && draft.model != "65") throwInput("Modelo fiscal não suportado: " + draft.model);

  const std::string id = doc.attribute(infNFe, "Id").value_or("");
  // The key is the Id after its "NFe" prefix; an Id without that prefix leaves the key empty for
  // the check below.
  if (id.rfind("NFe", 0) == 0) draft.accessKey = id.substr(3);
  if (!contract::isValidAccessKey(draft.accessKey)) throwInput("Chave de acesso inválida.");

  // The protocol is searched in the whole document. It must repeat the same key, carry status 100
  // or 150, and have a protocol number; every other case gets the same refusal.
  const int infProt = _first(doc, -1, "infProt");
  if (infProt < 0) throwInput(kProtocolRefusal);
  const std::string status = _value(doc, infProt, "cStat");
  draft.protocol = _value(doc, infProt, "nProt");
  if (_value(doc, infProt, "chNFe") != draft.accessKey || (status != "100" && status != "150") ||
      draft.protocol.empty())
    throwInput(kProtocolRefusal);

  // The issuer is read from CNPJ, or from CPF when the CNPJ is missing.
  draft.issuerDocument = _digits(_value(doc, emit, "CNPJ"));
  if (draft.issuerDocument.empty()) draft.issuerDocument = _digits(_value(doc, emit, "CPF"));
  {
    const std::string number = _value(doc, ide, "nNF");
    const char* end = number.data() + number.size();
    // Parsing must consume the whole text: "7" gives 7, while "7a" or "" gives 0, and an overflow
    // sets the error and also gives 0. A leading minus parses as a negative number. Every case
    // except a positive number fails the check that follows.
    const auto [ptr, ec] = std::from_chars(number.data(), end, draft.number);
    if (number.empty() || ec != std::errc() || ptr != end) draft.number = 0;
  }
  draft.series = _value(doc, ide, "serie");
  if (draft.number <= 0 || draft.series.empty() || draft.issuerDocument.empty())
    throwInput("Emitente, série ou número inválido.");

  // Looked up here but refused only after the items, so an item error is reported before a missing
  // total.
  const int totals = _first(doc, infNFe, "ICMSTot");

  // Only direct children of infNFe named det become items, and their order is kept.
  for (int det : doc.children(infNFe)) {
    if (doc.at(det).localName != "det") continue;
    const int prod = _child(doc, det, "prod");
    if (prod < 0) throwInput("Item fiscal sem produto.");
    ReceiptLine line;
    line.description = _value(doc, prod, "xProd");
    line.sourceCode = _value(doc, prod, "cProd");
    if (line.description.empty() || line.sourceCode.empty()) throwInput("Item sem nome ou código de origem.");
    const std::string gtin = _digits(_value(doc, prod, "cEAN"));
    // A code that fails the GTIN check, or has no digits, leaves the barcode empty rather than
    // refusing the item.
    if (_validGtin(gtin)) line.barcode = gtin;
    line.ncm = _value(doc, prod, "NCM");
    line.cest = _value(doc, prod, "CEST");
    line.cfop = _value(doc, prod, "CFOP");
    line.unit = _value(doc, prod, "uCom");
    const std::optional<double> quantity = contract::parseDecimal(_value(doc, prod, "qCom"));
    // The quantity must parse, be finite and be above zero.
    if (!quantity || !std::isfinite(*quantity) || *quantity <= 0) throwInput("Quantidade inválida.");
    line.quantity = *quantity;
    line.unitCents = _cents(_value(doc, prod, "vUnCom"));
    line.totalCents = _cents(_value(doc, prod, "vProd"));
    // The whole det element is kept as text with the line.
    line.taxText = doc.writeElement(det);
    draft.lines.push_back(std::move(line));
  }
  if (draft.lines.empty()) throwInput("XML não contém itens.");

  // A missing totals element is refused like a bad amount.
  if (totals < 0) throwInput("Valor monetário inválido.");
  draft.totalCents = _cents(_value(doc, totals, "vNF"));

  draft.issuerName = _value(doc, emit, "xNome");
  draft.issuedAt = _value(doc, ide, "dhEmi");
  if (draft.issuedAt.empty()) draft.issuedAt = _value(doc, ide, "dEmi");
  // The draft stores the original text, not the parsed tree.
  draft.xml = std::string(xmlText);
  return draft;
}

// ---- the chosen files --------------------------------------------------------------------

ReceiptImportPreview ReceiptImportService::prepareFiles(const std::vector<std::string>& paths) const {
  ReceiptImportPreview preview;
  int documents = 0;
  std::int64_t bytes = 0;
  // Access keys seen in this preview across all files, used to flag a document repeated within the
  // same selection.
  std::set<std::string> keys;

  // Every document counts toward the batch limits, even one that is oversized or refused. Passing
  // a limit throws and ends the whole preview, whereas a problem in one document becomes a warning
  // carrying its name.
  auto parse = [&](const std::string& name, const std::string& data) {
    ++documents;
    bytes += static_cast<std::int64_t>(data.size());
    if (documents > kMaxDocuments || bytes > kMaxFileBytes) throwInput(kBatchLimit);
    // An oversized document becomes a warning and is not parsed.
    if (static_cast<std::int64_t>(data.size()) > kMaxDocumentBytes) {
      preview.warnings.push_back(name + ": XML maior que 4 MB.");
      return;
    }
    try {
      if (!text::isValidUtf8(data)) throwInput("XML não está em UTF-8.");
      ImportedReceiptDraft draft = parseXml(data);
      // The first copy of a key is kept, and later copies become warnings.
      if (!keys.insert(draft.accessKey).second) throwInput("cupom duplicado no próprio lote.");
      preview.drafts.push_back(std::move(draft));
    } catch (const AppError& e) {
      preview.warnings.push_back(name + ": " + e.what());
    }
  };

  for (const std::string& path : paths) {
    const std::string name = fileNameOf(path);
    const bool isXml = endsWithLower(name, ".xml");
    const bool isZip = endsWithLower(name, ".zip");
    // Here a wrong extension is only a warning, whereas the bulk import refuses the whole
    // selection.
    if (!isXml && !isZip) {
      preview.warnings.push_back(name + ": selecione XML ou ZIP.");
      continue;
    }
    bool over = false;
    // Each file, archive or XML, is read whole into memory up to kMaxFileBytes, and a larger one
    // ends the preview.
    std::string data = readFileBounded(path, name, kMaxFileBytes, over);
    if (over) throwInput("Arquivo excede 64 MB.");
    if (isXml) {
      parse(name, data);
      continue;
    }

    zip_error_t error;
    zip_error_init(&error);
    // The source points into `data` without taking it over (last flag 0), so `data` must outlive
    // the archive, which it does within this loop turn. If opening fails, freeing the source is
    // left to the caller; once the archive is open, it owns the source.
    zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
    zip_t* opened = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!opened) {
      if (source) zip_source_free(source);
      const std::string fault = zip_error_strerror(&error);
      zip_error_fini(&error);
      throwInput("Não foi possível ler o ZIP " + name + ": " + fault + ".");
    }
    zip_error_fini(&error);
    std::unique_ptr<zip_t, ZipCloser> zip(opened);
    // Entries are visited in index order; any that cannot be stated or have no name are passed
    // over silently.
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t stat;
      zip_stat_init(&stat);
      if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
        continue;
      const std::string entry = stat.name;
      // Folders and non-XML entries are skipped, the same test isXmlEntry applies in the bulk
      // import.
      if (entry.empty() || entry.back() == '/' || !endsWithLower(entry, ".xml")) continue;
      // A stated size past the limit becomes a warning without reading; a smaller stated size is
      // still checked while inflating.
      if ((stat.valid & ZIP_STAT_SIZE) && stat.size > static_cast<zip_uint64_t>(kMaxDocumentBytes)) {
        preview.warnings.push_back(entry + ": XML maior que 4 MB.");
        continue;
      }
      std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0));
      if (!file) {
        preview.warnings.push_back(entry + ": arquivo ZIP inválido.");
        continue;
      }
      std::string content;
      const EntryRead read = readEntry(file.get(), stat, content);
      if (read == EntryRead::Failed)
        throwInput("Não foi possível ler o ZIP " + name + ": " + zip_file_strerror(file.get()) + " (" + entry + ").");
      if (read == EntryRead::TooLarge) {
        preview.warnings.push_back(entry + ": XML maior que 4 MB.");
        continue;
      }
      // Entry names, not the archive's name, label the warnings, and each entry counts toward the
      // batch limits.
      parse(entry, content);
    }
  }
  return preview;
}

// ---- the streamed bulk import ---------------------------------------------------------

ReceiptImportResult ReceiptImportService::importBulkFiles(LocalStore& store, bool createClients, bool syncProducts,
                                                          const std::vector<std::string>& paths,
                                                          const BulkProgressCallback& progress,
                                                          const std::string& operatorId) const {
  struct Source {
    std::string path, name;
    bool zip = false;
    std::int64_t length = 0;
  };
  // True once the count or the byte total passes the bulk limits.
  auto overLimits = [](std::int64_t documents, std::int64_t bytes) {
    return documents > kMaxBulkDocuments || bytes > kMaxBulkBytes;
  };

  // First pass: every file and every archive directory against the limits, before
  // anything is extracted or written.
  std::vector<Source> sources;
  std::int64_t total = 0, totalBytes = 0;
  for (const std::string& path : paths) {
    Source source{path, fileNameOf(path)};
    source.zip = endsWithLower(source.name, ".zip");
    if (source.zip) {
      source.length = fileLength(path, source.name);
      // Checked from the file's size before its directory is read.
      if (source.length > kMaxArchiveBytes) throwInput("ZIP maior que 8 GB.");
      ReceiptArchiveReader zip(path, source.name);
      ReceiptArchiveReader::Entry entry;
      while (zip.next(entry)) {
        if (!isXmlEntry(entry.name)) continue;
        ++total;
        if (entry.size > static_cast<std::uint64_t>(INT64_MAX)) throwInput("Arquivo ZIP contém tamanho inválido.");
        // Each entry's stated size is capped at one past the byte limit, so the sum cannot
        // overflow and one forged huge entry still trips the limit on its own. Example: a stated
        // 2^62 counts as kMaxBulkBytes + 1.
        totalBytes += static_cast<std::int64_t>(std::min<std::uint64_t>(entry.size, kMaxBulkBytes + 1));
        // Checked per entry, so an archive past the limit is refused as soon as its directory
        // shows it, without counting further entries.
        if (overLimits(total, totalBytes)) throwInput("ZIP excede 250 mil XMLs ou 20 GB descompactados.");
      }
    } else if (endsWithLower(source.name, ".xml")) {
      source.length = fileLength(path, source.name);
      ++total;
      // A loose XML counts by its file size, capped the same way.
      totalBytes += std::min<std::int64_t>(source.length, kMaxBulkBytes + 1);
    } else {
      throwInput("Selecione somente ZIP e XML.");
    }
    // Checked again after each file, which covers loose XML and the running total over several
    // files.
    if (overLimits(total, totalBytes)) throwInput("Importação excede 250 mil XMLs ou 20 GB.");
    sources.push_back(std::move(source));
  }
  // Also reached when none of the archives holds an XML entry.
  if (total == 0) throwInput("Nenhum XML encontrado nos arquivos.");

  // Second pass: one document at a time, batches of at most 100.
  ReceiptImportResult sums;
  ReceiptBulkProgress state;
  state.total = static_cast<int>(total);
  std::vector<ImportedReceiptDraft> buffer;
  auto report = [&] {
    if (progress) progress(state);
  };
  // Keeps at most 30 warnings; later ones are dropped while the counts go on.
  auto warn = [&](std::string text) {
    if (sums.warnings.size() < 30) sums.warnings.push_back(std::move(text));
  };
  // Writes the buffered drafts as one batch through importBatch and adds its counts to the sums. A
  // refusal from importBatch is not caught here, so it ends the import and leaves earlier batches
  // stored. The report is sent even when the buffer was empty.
  auto flush = [&] {
    if (!buffer.empty()) {
      ReceiptImportPreview batch;
      batch.drafts = std::move(buffer);
      buffer.clear();
      const ReceiptImportResult r = importBatch(store, createClients, syncProducts, operatorId, batch);
      sums.clientsCreated += r.clientsCreated;
      sums.clientsFound += r.clientsFound;
      sums.documentsImported += r.documentsImported;
      sums.duplicates += r.duplicates;
      sums.productsCreated += r.productsCreated;
      sums.productsUpdated += r.productsUpdated;
      sums.itemsLinked += r.itemsLinked;
      sums.itemsWithoutMatch += r.itemsWithoutMatch;
      for (const std::string& w : r.warnings) warn(w);
      state.imported = sums.documentsImported;
      state.duplicates = sums.duplicates;
    }
    report();
  };
  // Every document counts as processed. One above the size limit is ignored without a warning, and
  // one that fails UTF-8 or parsing is ignored with its name and reason.
  auto accept = [&](const std::string& name, const std::string& data) {
    ++state.processed;
    if (static_cast<std::int64_t>(data.size()) > kMaxDocumentBytes) {
      ++state.ignored;
    } else {
      try {
        if (!text::isValidUtf8(data)) throwInput("XML não está em UTF-8.");
        buffer.push_back(parseXml(data));
      } catch (const AppError& e) {
        ++state.ignored;
        warn(name + ": " + e.what());
      }
    }
    // A full buffer is written, and that also reports; otherwise a report is sent every kBulkBatch
    // documents processed. Ignored documents count as processed too, so when some are refused,
    // reports need not line up with batches.
    if (buffer.size() >= static_cast<size_t>(kBulkBatch))
      flush();
    else if (state.processed % kBulkBatch == 0)
      report();
  };
  // Counts a document passed over for its size or a failed extraction; it sends no report of its
  // own.
  auto skip = [&] {
    ++state.processed;
    ++state.ignored;
  };

  // The first report, with nothing processed, sent before any reading.
  report();
  for (const Source& source : sources) {
    if (!source.zip) {
      // The size from the first pass may no longer hold, so the read itself is also bounded to the
      // document limit.
      if (source.length > kMaxDocumentBytes) {
        skip();
      } else {
        bool over = false;
        const std::string data = readFileBounded(source.path, source.name, kMaxDocumentBytes, over);
        if (over)
          skip();
        else
          accept(source.name, data);
      }
      // Each loose XML is written at once as a batch of its own; anything left from an earlier
      // archive was already flushed at that archive's end.
      flush();
      continue;
    }
    // The archive is opened again and walked in the same order as in the first pass.
    ReceiptArchiveReader zip(source.path, source.name);
    ReceiptArchiveReader::Entry entry;
    std::string content, error;
    while (zip.next(entry)) {
      if (!isXmlEntry(entry.name)) continue;
      // A stated size over the limit is skipped without extraction or warning.
      if (entry.size > static_cast<std::uint64_t>(kMaxDocumentBytes)) {
        skip();
        continue;
      }
      // The stated size is the archive's word only: the limit holds while inflating.
      const ReceiptArchiveReader::Read read =
          zip.extract(entry, static_cast<std::size_t>(kMaxDocumentBytes), content, error);
      if (read == ReceiptArchiveReader::Read::Failed) {
        skip();
        warn(entry.name + ": falha na extração: " + error + ".");
      } else if (read == ReceiptArchiveReader::Read::TooLarge || content.empty()) {
        skip();  // inflated past 4 MB whatever the directory said, or nothing inside
      } else {
        accept(entry.name, content);
      }
      // `content` is reused for the next entry.
      content.clear();
    }
    // The rest of the archive is written and reported, even when nothing remains.
    flush();
  }
  // Thousands of documents may have arrived: the planner's statistics follow them.
  store.refreshPlannerStatistics();
  // The closing report, sent after the statistics are refreshed.
  report();
  return sums;
}

}  // namespace velmora
