#pragma once
// PdvXmlExportService: the fiscal XMLs of a period for the accountant, as one ZIP file.
// Collects the authorised NFC-e of the fiscal queue (with the cancellation answer of a
// cancelled one) and the imported authorised XMLs, builds the archive in memory, asks
// where to save it, writes it and reads it back to count its entries. Reads the
// database, never changes it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QDate>

#include "app/common/save_file_chooser.h"

namespace velmora {

class LocalStore;

class PdvXmlExportService {
 public:
  static constexpr int kMaxEntries = 2500;
  static constexpr size_t kMaxXmlChars = 4194304;

  struct Result {
    int64_t documents = 0;                      // entries written; 0 when cancelled
    std::optional<std::filesystem::path> path;  // none when cancelled
    // Authorised NFC-e of the period left out because no usable protocolled XML is
    // stored for them (and no imported copy stands in): their access keys, in the order
    // read.
    std::vector<std::string> withoutXml;
  };

  explicit PdvXmlExportService(LocalStore& store) : _store(store) {}

  // Exports the documents issued from `start` to `end` (local calendar days, both
  // included). Needs `receipts.export`. Input errors for the period; state errors when
  // there is nothing to export, too much, or the file read back differs; a failed write
  // is a state error with the system's text.
  Result exportPeriod(const QDate& start, const QDate& end, const std::string& operatorId,
                      const SaveFileChooser& chooseFile);

  // The suggested file name: Velmora_XML_<yyyyMMdd>_ate_<yyyyMMdd>.zip.
  static std::string suggestedName(const QDate& start, const QDate& end);

 private:
  LocalStore& _store;
};

}  // namespace velmora
