#pragma once
// PdvThermalService: the roll documents of the till that are not fiscal: the sale's
// non-fiscal receipt (built from the database, fitted to the chosen printer) and roll
// table reports (a title, column headers and rows, on pages of 260 mm). Reads the
// database, never changes it.
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/printing/pdv_pdf_service.h"
#include "app/printing/pdv_print_port.h"

namespace velmora {

class LocalStore;

class PdvThermalService {
 public:
  static constexpr const char* kReceiptJob = "Recibo de venda - PDV VELMORA";
  static constexpr const char* kReportJob = "Relatório térmico Velmora";

  PdvThermalService(LocalStore& store, PdvPrintPort& port) : _store(store), _port(port) {}

  // The receipt's PDF bytes on a `paper` mm roll, fitted to `printerFormat` when given.
  std::string buildReceipt(const std::string& saleId, int paper,
                           const std::optional<pdf::PageFormat>& printerFormat = std::nullopt);
  // The receipt's details as the roll layout reads them (see buildReceipt).
  Json receiptDetails(const std::string& saleId);
  // The receipt's print job: built once to ask the dialog for its page; its layout builds
  // it again, reading the sale again, with the chosen printer's page format.
  PdfPrintJob receiptJob(const std::string& saleId, int paper);
  // Prints the receipt's job. False when the dialog was cancelled.
  bool printReceipt(const std::string& saleId, int paper);
  // The roll report's PDF bytes.
  std::string buildReport(const std::vector<std::string>& headers, int paper,
                          const std::vector<std::vector<std::string>>& rows, const std::string& title);
  // The roll report's fixed job, built at once (its layout reads nothing).
  PdfPrintJob reportJob(const std::vector<std::string>& headers, int paper,
                        const std::vector<std::vector<std::string>>& rows, const std::string& title);
  // Prints the roll report as one fixed job. False when the dialog was cancelled.
  bool printReport(const std::vector<std::string>& headers, int paper,
                   const std::vector<std::vector<std::string>>& rows, const std::string& title);

 private:
  LocalStore& _store;
  PdvPrintPort& _port;
};

}  // namespace velmora
