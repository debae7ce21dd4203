/*
 * Shares the till's authorised and cancelled NFC-e XMLs and its imported receipts with the ERP,
 * and exports the company's XMLs for a period into a ZIP. pushBatch selects documents not yet
 * recorded as uploaded or failed, uploads them up to a size limit and records the confirmed keys
 * with their SHA-256. synchronizeHistory repeats pushBatch until nothing is pending. exportPeriod
 * pages through the ERP listing and fetches XMLs in lots of ten. It checks each hash on the
 * received text and on the written file before adding it to the archive. On cancel, failure or an
 * empty result, the archive is removed.
 */
#include "app/common/json_fields.h"
#include "app/erp/erp_fiscal_xml_shared.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <zip.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_fiscal_xml_routes.h"
#include "app/store/backup_files.h"
#include "app/store/local_store.h"
#include "app/store/nfce_queue_record.h"
#include "app/store/sqlite_db.h"
#include "contract/text.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Process-wide flag so only one pushBatch runs at a time. A second caller gets 0 at once instead
// of waiting.
std::atomic<bool> pushing{false};

// The same 44-digit rule the routes apply, checked here before a key is uploaded or requested.
bool isAccessKey(const std::string& key) {
  return key.size() == 44 && std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The own documents not yet shared: authorised or cancelled, with their protocolled XML.
// Its parameters (the two state words) come first.
const nfce_queue::StateList kOwnStates = nfce_queue::stateList({FiscalState::Autorizada, FiscalState::Cancelada});
// A key in either tracking table is excluded. Once uploaded or once rejected, a document is not
// selected again while its row remains.
const std::string kPendingOwn =
    "FROM fiscal_queue WHERE state IN " + kOwnStates.sql +
    " AND COALESCE(xml_protocolado,'')<>'' "
    "AND access_key IS NOT NULL AND access_key NOT IN (SELECT access_key FROM erp_xml_uploaded) "
    "AND access_key NOT IN (SELECT access_key FROM erp_xml_upload_errors)";
// Imported receipts count only when authorised at their origin. This part binds no parameters.
constexpr const char* kPendingImported =
    "FROM imported_receipts WHERE status='autorizada_na_origem' "
    "AND access_key NOT IN (SELECT access_key FROM erp_xml_uploaded) "
    "AND access_key NOT IN (SELECT access_key FROM erp_xml_upload_errors)";

// The private scratch folder of one export: made by mkdtemp (0700) under the system's
// temporary folder, removed with everything in it when the export ends.
class ScratchFolder {
 public:
  // mkdtemp replaces the XXXXXX in place, which is why the pattern is a mutable string.
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "velmora_export_xml_XXXXXX").string();
    if (!mkdtemp(pattern.data())) throwState("Não foi possível criar a pasta temporária da exportação.");
    _path = pattern;
  }
  // Errors are ignored so the destructor never throws while an export is unwinding.
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(_path, ignored);
  }
  // Writes `bytes` into a new private file of the folder (created exclusively with mode
  // 0600, never through a link, flushed) and returns its path.
  fs::path write(const std::string& bytes) {
    // Files are numbered 1.xml, 2.xml and so on, so no name repeats within one folder.
    const fs::path file = _path / (std::to_string(++_files) + ".xml");
    backup_files::writeNewFile(file, bytes);
    return file;
  }

 private:
  fs::path _path;
  int _files = 0;
};

// The ZIP being written; libzip builds it beside the chosen file and moves it in place
// on close, so a discarded writer leaves nothing.
class ZipWriter {
 public:
  explicit ZipWriter(const fs::path& file) {
    int error = 0;
    // ZIP_TRUNCATE makes the archive start empty even when the chosen file already exists.
    _zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!_zip) throwState("Não foi possível criar o ZIP.");
  }
  ~ZipWriter() { discard(); }
  void add(const std::string& name, const fs::path& source) {
    zip_source_t* data = zip_source_file(_zip, source.c_str(), 0, -1);
    // libzip takes ownership of the source only when zip_file_add succeeds, so on failure it is
    // freed here.
    if (!data || zip_file_add(_zip, name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
      if (data) zip_source_free(data);
      throwState(std::string("Falha ao montar o ZIP: ") + zip_strerror(_zip));
    }
  }
  void close() {
    if (!_zip) return;
    // The handle is taken out first so the destructor cannot discard it again. zip_close frees it
    // on success. On failure it stays valid, so it is read for the message and then discarded.
    zip_t* zip = std::exchange(_zip, nullptr);
    if (zip_close(zip) < 0) {
      const std::string error = zip_strerror(zip);
      zip_discard(zip);
      throwState("Falha ao gravar o ZIP: " + error);
    }
  }
  void discard() {
    if (_zip) zip_discard(std::exchange(_zip, nullptr));
  }

 private:
  zip_t* _zip = nullptr;
};

void removeFile(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

}  // namespace

std::string ErpFiscalXmlShared::sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // For SHA-256, size comes back as 32, giving 64 lowercase hex digits.
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // High nibble first, so byte 0xa5 becomes "a5".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string ErpFiscalXmlShared::_date(std::chrono::year_month_day date) {
  char buffer[16];
  // Zero-padded ISO form, e.g. year 2025, month 12, day 1 gives "2025-12-01".
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

SaveFileRequest ErpFiscalXmlShared::exportRequest(std::chrono::year_month_day start, std::chrono::year_month_day end) {
  return SaveFileRequest{"Exportar XMLs", "XMLs_Velmora_" + _date(start) + "_a_" + _date(end) + ".zip", "Arquivo ZIP",
                         "zip"};
}

void ErpFiscalXmlShared::_init(LocalStore& store) {
  auto& db = store.database();
  // Every statement uses IF NOT EXISTS, so each entry point can call _init first at little cost.
  // The two indexes follow the state filter and newest-first order of the pending selections.
  db.exec(
      "CREATE TABLE IF NOT EXISTS erp_xml_uploaded (access_key TEXT PRIMARY KEY, sha256 TEXT NOT NULL, "
      "uploaded_at TEXT NOT NULL)");
  db.exec("CREATE INDEX IF NOT EXISTS idx_erp_xml_imported_order ON imported_receipts(status, imported_at DESC)");
  db.exec("CREATE INDEX IF NOT EXISTS idx_erp_xml_fiscal_order ON fiscal_queue(state, updated_at DESC)");
  db.exec(
      "CREATE TABLE IF NOT EXISTS erp_xml_upload_errors (access_key TEXT PRIMARY KEY, details TEXT NOT NULL, "
      "recorded_at TEXT NOT NULL)");
}

int ErpFiscalXmlShared::pendingCount(LocalStore& store) {
  _init(store);
  // UNION counts a key found in both sources once. For example, 3 own documents and 2 imported
  // receipts sharing one key give 4.
  const Json n = store.database().queryValue(std::string("SELECT COUNT(*) FROM (SELECT access_key ") +
                                                 kPendingImported + " UNION SELECT access_key " + kPendingOwn + ")",
                                             kOwnStates.params);
  return n.is_number() ? n.get<int>() : 0;
}

int ErpFiscalXmlShared::pushBatch(LocalStore& store, ErpBridgeProduction& client) {
  bool expected = false;
  // Only one caller can flip the flag from false to true. Clear's destructor resets it on every
  // return and on exceptions.
  if (!pushing.compare_exchange_strong(expected, true)) return 0;
  struct Clear {
    ~Clear() { pushing.store(false); }
  } clear;
  _init(store);
  auto& db = store.database();
  sqlite::Params ownParams = kOwnStates.params;
  // The LIMIT value follows the state parameters, matching the order of the placeholders.
  ownParams.push_back(kBatchDocuments);
  // Own documents come first, most recently updated first. Imported receipts only fill what is
  // left: if k own rows come back, at most kBatchDocuments minus k imported ones are added.
  std::vector<Json> selection = db.query(std::string("SELECT access_key, sale_id, xml_protocolado AS xml, "
                                                     "'emitida' AS origin ") +
                                             kPendingOwn + " ORDER BY updated_at DESC LIMIT ?",
                                         ownParams);
  const int room = kBatchDocuments - static_cast<int>(selection.size());
  if (room > 0) {
    for (Json& row : db.query(std::string("SELECT access_key, '' AS sale_id, xml, 'importada' AS origin ") +
                                  kPendingImported + " ORDER BY imported_at DESC LIMIT ?",
                              {room}))
      selection.push_back(std::move(row));
  }
  if (selection.empty()) return 0;

  Json batch = Json::array();
  std::vector<std::pair<std::string, std::string>> sent;  // key, xml
  size_t sum = 0;
  for (const Json& row : selection) {
    const std::string xml = jsonFieldText(row, "xml");
    const std::string key = jsonFieldText(row, "access_key");
    // Measured in UTF-16 code units, not UTF-8 bytes.
    const size_t chars = static_cast<size_t>(contract::text::utf16Length(xml));
    // A bad key or an XML outside the size limits is recorded as an upload error, which drops it
    // from later selections. The row is then skipped.
    if (!isAccessKey(key) || chars < kMinXmlChars || chars > kMaxXmlChars) {
      db.run(
          "INSERT OR REPLACE INTO erp_xml_upload_errors (access_key, details, recorded_at) VALUES (?, "
          "'Chave ou XML invalido', ?)",
          {key, isoUtc(store.clock().now())});
      continue;
    }
    sum += chars;
    // The running sum includes the row that crosses kBatchChars, and the loop stops there. That
    // row and the rest stay pending for a later batch.
    if (sum > kBatchChars) break;
    batch.push_back(
        Json{{"access_key", key}, {"origin", row["origin"]}, {"xml", xml}, {"local_sale_id", jsonFieldText(row, "sale_id")}});
    sent.emplace_back(key, xml);
  }
  // Every row may have been rejected, or the first valid one may already exceed kBatchChars. Then
  // nothing is sent and 0 is returned.
  if (batch.empty()) return 0;

  const Json answer = ErpFiscalXmlRoutes(client).sendSharedFiscalXmls(batch);
  std::set<std::string> confirmed;
  // Non-text keys are compared by their JSON text, so only text keys can match a sent key.
  if (answer.contains("keys") && answer["keys"].is_array())
    for (const Json& k : answer["keys"]) confirmed.insert(k.is_string() ? k.get<std::string>() : k.dump());
  std::set<std::string> asked;
  for (const auto& [key, xml] : sent) asked.insert(key);
  // Sets ignore order and repeats. Any missing or extra key fails the whole batch, and nothing is
  // recorded as uploaded.
  if (confirmed != asked) throwState("ERP confirmou chaves diferentes das enviadas.");

  // All confirmed keys are recorded in one transaction, each with the hash of the exact XML sent.
  sqlite::Transaction tx(db);
  const std::string now = isoUtc(store.clock().now());
  for (const auto& [key, xml] : sent)
    tx.run("INSERT OR REPLACE INTO erp_xml_uploaded (access_key, sha256, uploaded_at) VALUES (?, ?, ?)",
           {key, sha256Hex(xml), now});
  tx.commit();
  return static_cast<int>(sent.size());
}

int ErpFiscalXmlShared::synchronizeHistory(LocalStore& store, const ClientMaker& makeClient, const Cancelled& cancelled,
                                           const Progress& progress) {
  // Dispose's destructor runs on every exit, including an exception from pushBatch.
  std::unique_ptr<ErpBridgeProduction> client = makeClient();
  struct Dispose {
    ErpBridgeProduction& c;
    ~Dispose() { c.dispose(); }
  } dispose{*client};
  int total = 0;
  // Hard stop once 250000 documents have been uploaded in one run.
  while (total < 250'000) {
    if (cancelled && cancelled()) break;
    // If another push holds the flag, this returns 0. The loop then falls through to the pending
    // check and the longer wait.
    const int n = pushBatch(store, *client);
    if (n > 0) {
      total += n;
      if (progress) progress(total);
      // Short pause between successful batches. The 500 ms wait below is used when nothing was
      // sent but work remains.
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      continue;
    }
    if (pendingCount(store) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return total;
}

int ErpFiscalXmlShared::exportPeriod(const ClientMaker& makeClient, const SaveFileChooser& chooseFile,
                                     const Cancelled& cancelled, std::chrono::year_month_day start,
                                     std::chrono::year_month_day end, const Progress& progress) {
  // Equal dates are allowed; only an end before the start is refused.
  if (std::chrono::sys_days(end) < std::chrono::sys_days(start)) throwInput("Periodo invalido.");
  const std::string from = _date(start), to = _date(end);
  const auto chosen = chooseFile(exportRequest(start, end));
  // A declined file choice returns 0 with nothing created.
  if (!chosen) return 0;
  const fs::path zipFile = *chosen;
  auto stopped = [&] { return cancelled && cancelled(); };

  std::unique_ptr<ErpBridgeProduction> client;
  std::unique_ptr<ZipWriter> zip;
  std::optional<ScratchFolder> scratch;
  // The client, scratch folder and writer are created inside try, so the handler can release
  // whichever exists.
  try {
    client = makeClient();
    scratch.emplace();
    zip = std::make_unique<ZipWriter>(zipFile);
    int count = 0, page = 1;
    bool cancelledRun = false;
    while (true) {
      if (stopped()) {
        cancelledRun = true;
        break;
      }
      // Argument order is end date, page, then start date.
      const Json answer = ErpFiscalXmlRoutes(*client).sharedFiscalXmls(to, page, from);
      std::vector<Json> items;
      if (answer.contains("items") && answer["items"].is_array())
        for (const Json& item : answer["items"])
          if (item.is_object()) items.push_back(item);
      // Keys are requested in lots of ten, within the lot route's limit of 30.
      for (size_t first = 0; first < items.size() && !cancelledRun; first += 10) {
        if (stopped()) {
          cancelledRun = true;
          break;
        }
        std::vector<std::string> keys;
        for (size_t i = first; i < std::min(items.size(), first + 10); ++i)
          keys.push_back(jsonFieldText(items[i], "access_key"));
        for (const auto& key : keys)
          if (!isAccessKey(key)) throwState("Chave fiscal invalida no ERP.");
        const Json lot = ErpFiscalXmlRoutes(*client).sharedFiscalDocuments(keys);
        std::vector<Json> documents;
        if (lot.contains("documents") && lot["documents"].is_array())
          for (const Json& d : lot["documents"])
            if (d.is_object()) documents.push_back(d);
        // The lot must hold one object per key requested, and each document must be for one of
        // those keys.
        if (documents.size() != keys.size()) throwState("Quantidade XML divergente no servidor.");
        for (const Json& document : documents) {
          if (stopped()) {
            cancelledRun = true;
            break;
          }
          const std::string key = jsonFieldText(document, "access_key");
          if (std::find(keys.begin(), keys.end(), key) == keys.end()) throwState("Chave nao solicitada no lote XML.");
          const std::string xml = jsonFieldText(document, "xml");
          const std::string expected = jsonFieldText(document, "sha256");
          // The hash is checked on the received text here, then again on the file actually
          // written.
          if (sha256Hex(xml) != expected) throwState("XML com hash divergente: " + key);
          const fs::path file = scratch->write(xml);
          // The bytes that go into the archive are the ones checked.
          if (backup_files::sha256Of(file) != expected) throwState("XML com hash divergente: " + key);
          // Entries are named by access key.
          zip->add(key + ".xml", file);
          ++count;
          if (progress) progress(count);
        }
      }
      if (cancelledRun || stopped()) {
        cancelledRun = true;
        break;
      }
      if (!answer.contains("next_page") || answer["next_page"].is_null()) break;
      const Json& next = answer["next_page"];
      try {
        // next_page may be a number or a numeric text, e.g. "3" becomes 3. Anything else fails the
        // export.
        page = next.is_number_integer() ? next.get<int>() : std::stoi(jsonFieldText(answer, "next_page"));
      } catch (const std::exception&) {
        throwState("Página seguinte inválida no ERP.");
      }
      // Caps the walk at 10000 pages.
      if (page > 10'000) throwState("Limite de paginas excedido.");
    }
    // A cancelled run or an empty period keeps no archive. The writer is discarded and the file at
    // the chosen path is removed.
    if (cancelledRun || count == 0) {
      zip->discard();
      removeFile(zipFile);
    } else {
      // close() writes the archive and can still throw. The handler below then removes the file.
      zip->close();
    }
    zip.reset();
    scratch.reset();
    // The writer and scratch folder are released before the client is disposed, on this path and
    // in the handler.
    client->dispose();
    return count;
  } catch (...) {
    // Every failure discards the writer, removes the chosen path and the scratch folder, and
    // disposes the client before rethrowing.
    if (zip) zip->discard();
    zip.reset();
    removeFile(zipFile);
    scratch.reset();
    if (client) client->dispose();
    throw;
  }
}

}  // namespace velmora
