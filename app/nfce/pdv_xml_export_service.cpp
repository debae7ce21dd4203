/*
 * Gathers the fiscal XMLs of a range of local days into a ZIP for export. Authorised or cancelled
 * fiscal-queue rows are read first, then imported receipts with status 'autorizada_na_origem',
 * both inside one deferred transaction so they share a snapshot. Access keys are tracked so a key
 * already taken is not exported again. Authorised queue rows without a usable XML are listed as
 * missing unless an imported copy supplies the key. The archive is built in memory before the save
 * path is asked for. It is then written atomically and reopened to confirm its entry count.
 */
#include "app/nfce/pdv_xml_export_service.h"

#include <zip.h>

#include <QDateTime>
#include <QTime>
#include <set>
#include <vector>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/text.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"
#include "app/store/nfce_queue_record.h"
#include "contract/atomic_file.h"

namespace velmora {

namespace {

// Packs a date as yyyymmdd, so integer order is date order: 2025-03-09 gives 20250309.
int dateKey(const QDate& d) { return d.year() * 10000 + d.month() * 100 + d.day(); }
int dateKey(std::chrono::year_month_day d) {
  return int(d.year()) * 10000 + int(unsigned(d.month())) * 100 + int(unsigned(d.day()));
}

// Turns the QDate into a chrono date for localMidnight. The result is compared with seconds since
// the epoch in exportPeriod.
int64_t localMidnightUtc(const QDate& day) {
  using namespace std::chrono;
  return localMidnight(year(day.year()) / month(static_cast<unsigned>(day.month())) / static_cast<unsigned>(day.day()));
}

// Any non-string, null or number included, reads as empty text.
std::string exportTextOf(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// A null value takes `absent`. Any other value is kept only when it is exactly two digits, and
// "6", "abc" or a number all become "55".
std::string modelOf(const Json& value, const char* absent) {
  const std::string model = value.is_null() ? std::string(absent) : exportTextOf(value);
  return model.size() == 2 && text::isAllDigits(model) ? model : "55";
}

bool isAccessKey(const std::string& key) { return key.size() == 44 && text::isAllDigits(key); }

// Needs at least one '<' and at most kMaxXmlChars (4,194,304) UTF-16 units.
bool usableXml(const std::string& xml) {
  return xml.find('<') != std::string::npos &&
         static_cast<size_t>(text::utf16Length(xml)) <= PdvXmlExportService::kMaxXmlChars;
}

struct Entry {
  std::string name;
  std::string content;
};

// Builds the archive into a growable memory source. zip_source_keep lets the source outlive
// zip_close so bytes() can read it back.
class ZipArchive {
 public:
  ZipArchive() {
    zip_error_init(&_error);
    _source = zip_source_buffer_create(nullptr, 0, 0, &_error);
    if (!_source) fail("ZIP");
    _zip = zip_open_from_source(_source, ZIP_TRUNCATE, &_error);
    if (!_zip) {
      // On failure the archive did not take the source, so it is freed here.
      zip_source_free(_source);
      fail("ZIP");
    }
    zip_source_keep(_source);
  }
  // If bytes() was never reached, the unfinished archive is discarded. The kept source is always
  // released.
  ~ZipArchive() {
    if (_zip) zip_discard(_zip);
    if (_source) zip_source_free(_source);
    zip_error_fini(&_error);
  }
  void add(const Entry& entry) {
    // zip_source_buffer does not copy the data, so each entry's content must stay alive until
    // zip_close in bytes(). exportPeriod clears `entries` only after that.
    zip_source_t* data = zip_source_buffer(_zip, entry.content.data(), entry.content.size(), 0);
    // A source the archive did not accept is still owned here and must be freed. Names are stored
    // as UTF-8.
    if (!data || zip_file_add(_zip, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8) < 0) {
      if (data) zip_source_free(data);
      throwState(std::string("Falha ao montar o ZIP: ") + zip_strerror(_zip));
    }
  }
  // Closes the archive and gives its bytes.
  std::string bytes() {
    // zip_close writes the archive into the source. `_zip` is nulled so the destructor does not
    // discard a closed archive.
    if (zip_close(_zip) < 0) throwState(std::string("Falha ao montar o ZIP: ") + zip_strerror(_zip));
    _zip = nullptr;
    zip_stat_t st;
    // The size comes from stat, and the source is reopened to read the finished bytes.
    if (zip_source_stat(_source, &st) < 0 || zip_source_open(_source) < 0) fail("ZIP");
    std::string out(static_cast<size_t>(st.size), '\0');
    const zip_int64_t read = zip_source_read(_source, out.data(), st.size);
    zip_source_close(_source);
    if (read < 0 || static_cast<zip_uint64_t>(read) != st.size) fail("ZIP");
    return out;
  }

 private:
  [[noreturn]] void fail(const char* what) {
    throwState(std::string("Falha ao montar o ") + what + ": " + zip_error_strerror(&_error));
  }
  zip_error_t _error;
  zip_source_t* _source = nullptr;
  zip_t* _zip = nullptr;
};

// Entries of an archive file, or -1 when it does not open as one.
int64_t entriesInFile(const std::filesystem::path& file) {
  // ZIP_CHECKCONS adds consistency checks, so a damaged file gives -1 rather than a count.
  int error = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!zip) return -1;
  const zip_int64_t n = zip_get_num_entries(zip, 0);
  zip_discard(zip);
  return n;
}

// " NFC-e autorizadas sem XML protocolado: <n> (<keys>)." naming the first ten keys; ""
// when none is missing.
std::string withoutXmlNote(const std::vector<std::string>& missing) {
  if (missing.empty()) return {};
  std::string keys;
  // With 12 keys, the first 10 are joined by ", " followed by " e mais 2".
  for (size_t i = 0; i < missing.size() && i < 10; ++i) keys += (i ? ", " : "") + missing[i];
  if (missing.size() > 10) keys += " e mais " + std::to_string(missing.size() - 10);
  return " NFC-e autorizadas sem XML protocolado: " + std::to_string(missing.size()) + " (" + keys + ").";
}

}  // namespace

std::string PdvXmlExportService::suggestedName(const QDate& start, const QDate& end) {
  return "Velmora_XML_" + start.toString("yyyyMMdd").toStdString() + "_ate_" + end.toString("yyyyMMdd").toStdString() +
         ".zip";
}

PdvXmlExportService::Result PdvXmlExportService::exportPeriod(const QDate& start, const QDate& end,
                                                              const std::string& operatorId,
                                                              const SaveFileChooser& chooseFile) {
  // Permission is checked before the period is validated.
  _store.requirePermission(operatorId, "receipts.export");
  if (!start.isValid() || !end.isValid() || end < start) throwInput("Período inválido.");
  if (start.daysTo(end) > 3660) throwInput("Período maior que 10 anos.");

  // A half-open instant range: from the start day's local midnight up to, not including, the
  // midnight after `end`, so the whole last day counts.
  const int64_t fromUtc = localMidnightUtc(start);
  const int64_t toUtc = localMidnightUtc(end.addDays(1));
  const int fromKey = dateKey(start), toKey = dateKey(end);
  // A stored time with a zone is placed against the instants the local days begin, one
  // without against the local dates; an unreadable one leaves its row out.
  auto inPeriod = [&](const Json& issued, const Json& updated) {
    // issued_at is preferred, with updated_at as the fallback. Imported rows pass null as the
    // fallback, so an imported row without issued_at is left out.
    const std::optional<IsoDateTime> t = parseIso8601(text::trim(exportTextOf(issued.is_null() ? updated : issued)));
    if (!t) return false;
    if (t->utc) {
      const int64_t utcSeconds =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::sys_days(t->date).time_since_epoch() +
                                                           t->timeOfDay)
              .count();
      return utcSeconds >= fromUtc && utcSeconds < toUtc;
    }
    // A time without a zone is compared by its date alone, both ends included.
    return dateKey(t->date) >= fromKey && dateKey(t->date) <= toKey;
  };

  // Rows are streamed in the order of the two sources, queue first; a row's XML is read
  // only once its other tests passed.
  std::vector<Entry> entries;
  // Keys already in the archive. The queue fills it first, so a queue XML wins over an imported
  // copy of the same key.
  std::set<std::string> taken;
  std::vector<std::string> missing;  // authorised queue rows without a usable XML, in order
  std::set<std::string> missingSeen;
  auto tooMany = [] { throwState("Mais de 2.500 XMLs. Reduza o período."); };
  auto& db = _store.database();
  {
    // Only reads happen here; the commit just ends the snapshot.
    sqlite::Transaction snapshot(db, sqlite::Transaction::Kind::Deferred);
    {
      const nfce_queue::StateList states = nfce_queue::stateList({FiscalState::Autorizada, FiscalState::Cancelada});
      sqlite::Statement queue(db,
                              "SELECT state, protocolo, issued_at, updated_at, access_key, modelo, "
                              "xml_protocolado, cancelamento_xml_retorno FROM fiscal_queue "
                              "WHERE state IN " +
                                  states.sql + " ORDER BY issued_at DESC");
      queue.bindAll(states.params);
      while (queue.step()) {
        const std::string state = exportTextOf(queue.column(0));
        // A row with an empty protocol is skipped without being counted as missing.
        if (text::trim(exportTextOf(queue.column(1))).empty()) continue;
        if (!inPeriod(queue.column(2), queue.column(3))) continue;
        const std::string key = exportTextOf(queue.column(4));
        // Once a key is taken, later queue rows with that key are ignored.
        if (!isAccessKey(key) || taken.count(key)) continue;
        std::string xml = exportTextOf(queue.column(6));
        // The XML must contain its own key. A key that fails is noted as missing once, however
        // many rows share it.
        if (!usableXml(xml) || xml.find(key) == std::string::npos) {
          if (missingSeen.insert(key).second) missing.push_back(key);
          continue;
        }
        taken.insert(key);
        // A null model gives names like NF_65_<key>.xml.
        entries.push_back({"NF_" + modelOf(queue.column(5), "65") + "_" + key + ".xml", std::move(xml)});
        // A cancelled document also gets its cancellation answer when that answer is usable XML.
        if (isState(state, FiscalState::Cancelada)) {
          const std::string answer = text::trim(exportTextOf(queue.column(7)));
          if (!answer.empty() && usableXml(answer)) entries.push_back({"CANCELAMENTO_" + key + ".xml", answer});
        }
        // The cap counts entries, not documents: a cancelled document with its answer uses two.
        // The check follows the push, so the 2,501st entry throws.
        if (entries.size() > static_cast<size_t>(kMaxEntries)) tooMany();
      }
    }
    {
      sqlite::Statement imported(db,
                                 "SELECT status, protocol, issued_at, access_key, model, xml FROM imported_receipts "
                                 "WHERE status='autorizada_na_origem' ORDER BY issued_at DESC");
      while (imported.step()) {
        if (text::trim(exportTextOf(imported.column(1))).empty()) continue;
        if (!inPeriod(imported.column(2), Json())) continue;
        const std::string key = exportTextOf(imported.column(3));
        // Inserted first and erased below when the XML is unusable, so a later imported row with
        // the same key can still supply it. Imported rows are never listed as missing.
        if (!isAccessKey(key) || !taken.insert(key).second) continue;
        std::string xml = exportTextOf(imported.column(5));
        if (!usableXml(xml) || xml.find(key) == std::string::npos) {
          taken.erase(key);
          continue;
        }
        entries.push_back({"NF_" + modelOf(imported.column(4), "55") + "_" + key + ".xml", std::move(xml)});
        if (entries.size() > static_cast<size_t>(kMaxEntries)) tooMany();
      }
    }
    snapshot.commit();
  }
  // Drops missing keys that an imported copy supplied.
  std::erase_if(missing, [&](const std::string& key) { return taken.count(key) > 0; });
  if (entries.empty()) throwState("Nenhum XML fiscal autorizado no período." + withoutXmlNote(missing));

  std::string archive;
  {
    // Built and closed in this scope, so the archive's buffer is released before the dialog opens.
    ZipArchive zip;
    for (const auto& e : entries) zip.add(e);
    archive = zip.bytes();
  }
  const auto count = static_cast<int64_t>(entries.size());
  // The entry buffers are no longer needed once the bytes exist.
  entries.clear();
  entries.shrink_to_fit();

  const auto path =
      chooseFile(SaveFileRequest{"Exportar XMLs fiscais", suggestedName(start, end), "ZIP de XML", "zip"});
  // A cancelled dialog gives an empty Result: no document count, no path, and the missing list
  // dropped.
  if (!path) return {};
  const std::string failure = contract::writeFileAtomically(*path, archive, 0644);
  if (!failure.empty()) throwState("Não foi possível gravar o ZIP: " + failure);
  // The written file is reopened. A file that does not open counts as -1 and so always differs.
  if (entriesInFile(*path) != count) throwState("ZIP gerado com quantidade de arquivos divergente.");
  return {count, *path, std::move(missing)};
}

}  // namespace velmora
