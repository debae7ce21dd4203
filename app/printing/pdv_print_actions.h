#pragma once
// PdvPrintActions: the print entries the screens call. Each reads the company's roll
// width again. They read the database and never write it; the documents are built off
// the UI thread up to the print dialog (the port).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/json.h"
#include "app/printing/pdv_pdf_service.h"
#include "app/printing/pdv_print_port.h"

namespace velmora {

class LocalStore;

class PdvPrintActions {
 public:
  static constexpr const char* kDanfeJob = "DANFE NFC-e";
  static constexpr const char* kCashJob = "Fechamento de caixa";

  PdvPrintActions(LocalStore& store, PdvPrintPort& port) : _store(store), _port(port) {}

  // The company's roll width: 58 when `company_paper_mm` is 58, else 80.
  int _paper();
  // Prints the sale's non-fiscal receipt on the company's roll. False when cancelled.
  bool receipt(const std::string& saleId);
  // Its print job, read and built without printing (see PdvThermalService::receiptJob).
  PdfPrintJob receiptJob(const std::string& saleId);

  // The DANFE NFC-e of an authorised sale (or one issued in offline contingency) as the
  // bytes of a one-page PDF on the company's roll. State errors for a sale that may not
  // print it; an input error (the XML reader's) for an XML that is not XML.
  std::string nfcePdf(const std::string& saleId);
  // Prints it as one fixed job "DANFE NFC-e". False when cancelled.
  bool nfce(const std::string& saleId);
  // That job, read and built without printing.
  PdfPrintJob nfceJob(const std::string& saleId);
  // The DANFE page for `items` sale items on a `paper` mm roll: 145 + items x (15 on 58,
  // 11 on 80) mm high, kept within 200..900 mm; margins 2.5 mm.
  static pdf::PageFormat danfePage(int64_t items, int paper);

  // What the closing report shows, read once per print.
  struct ClosedCashData {
    int paper = 80;
    std::string operatorName;
    Json openedAt, closedAt;
    int64_t startCents = 0;
    int64_t salesCount = 0, salesCents = 0;
    int64_t cancelledCount = 0, cancelledCents = 0;
    std::vector<std::pair<std::string, std::string>> labels;  // method key, label
    std::map<std::string, int64_t> received, counted, difference, cancelledPayments;
    int64_t differenceTotal = 0;
    double heightMm = 0;
  };
  // Reads a closed session's report; a state error when it is missing or still open.
  ClosedCashData closedCashData(const std::string& cashId);
  // The report's bytes, fitted to `printer` when given.
  static std::string closedCashPdf(const ClosedCashData& data, const std::optional<pdf::PageFormat>& printer);
  // Prints the closing report of a closed session as the fitted job "Fechamento de
  // caixa". False when cancelled.
  bool closedCash(const std::string& cashId);
  // That job, read and built without printing; its layout reads nothing.
  PdfPrintJob closedCashJob(const std::string& cashId);

 private:
  LocalStore& _store;
  PdvPrintPort& _port;
};

}  // namespace velmora
