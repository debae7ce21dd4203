#pragma once
// ErpFiscalXmlShared: the company's authorised fiscal XMLs shared with the linked ERP.
//
// Two sources are shared: this till's NFC-e (the protocolled XML of an `autorizada` or
// `cancelada` fiscal queue row) and the authorised documents imported into
// `imported_receipts` from XML files. A document the ERP confirms goes to
// `erp_xml_uploaded` with the SHA-256 of its XML; one whose key or XML is malformed goes
// to `erp_xml_upload_errors`; either way it is never offered again.
//
// `pushBatch` sends at most 5 documents (at most 1,000,000 characters of XML) per call
// and is single per process: a call during another returns 0 at once. The ERP event job
// runs it after the events, on its own client. `exportPeriod` writes the XMLs the ERP
// lists for a period into one ZIP file; its scratch copies live in a private folder of
// their own (0700, files 0600, created exclusively) that is removed on every way out.
//
// All operations are synchronous (screens run them off the UI thread) and fail with
// AppError texts in Portuguese.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/common/save_file_chooser.h"

namespace velmora {

class ErpBridgeProduction;
class LocalStore;

class ErpFiscalXmlShared {
 public:
  using Cancelled = std::function<bool()>;
  using Progress = std::function<void(int)>;
  // A new ERP client for one run (disposed when the run ends).
  using ClientMaker = std::function<std::unique_ptr<ErpBridgeProduction>()>;

  static constexpr int kBatchDocuments = 5;
  static constexpr size_t kBatchChars = 1'000'000;
  static constexpr size_t kMaxXmlChars = 500'000;
  static constexpr size_t kMinXmlChars = 300;

  // The two tables and the two selection indexes, created when missing.
  static void _init(LocalStore& store);
  // Distinct access keys still waiting to be shared.
  static int pendingCount(LocalStore& store);
  // One batch through `client`; the number of documents the ERP confirmed.
  static int pushBatch(LocalStore& store, ErpBridgeProduction& client);
  // Batches until nothing is pending (or `cancelled`); the total confirmed.
  static int synchronizeHistory(LocalStore& store, const ClientMaker& makeClient, const Cancelled& cancelled,
                                const Progress& progress);
  // The XMLs the ERP lists for the period into the ZIP file `chooseFile` names; the
  // number written, 0 when the choice was cancelled or nothing was written (no ZIP is
  // left then, nor after a cancellation or a failure).
  static int exportPeriod(const ClientMaker& makeClient, const SaveFileChooser& chooseFile, const Cancelled& cancelled,
                          std::chrono::year_month_day start, std::chrono::year_month_day end, const Progress& progress);
  // The save question of an export: "XMLs_Velmora_<start>_a_<end>.zip", "Arquivo ZIP".
  static SaveFileRequest exportRequest(std::chrono::year_month_day start, std::chrono::year_month_day end);
  // 2026-03-05 for 5 March 2026.
  static std::string _date(std::chrono::year_month_day date);

  // The lower-case hexadecimal SHA-256 of `bytes`.
  static std::string sha256Hex(const std::string& bytes);
};

}  // namespace velmora
