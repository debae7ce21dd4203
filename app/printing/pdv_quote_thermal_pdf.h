#pragma once
// PdvQuoteThermalPdf: the roll page rules every roll document shares (the roll page
// fitted into the chosen printer's page, the size read back from finished bytes, the
// size asked of the print dialog, the quote paper) and the one layout of the roll quote
// and the non-fiscal sale receipt. Static operations only.
#include <optional>
#include <string>

#include "app/common/json.h"
#include "app/printing/pdv_pdf_service.h"

namespace velmora {

class PdvQuoteThermalPdf {
 public:
  // A roll page of `paper` mm (58 or 80) for content `contentHeightMm` tall, inside the
  // printer's page when one is given. State errors: a printer page that is no roll
  // ("Selecione uma impressora térmica ...") or too small a printable area.
  static pdf::PageFormat fitPaper(int paper, const std::optional<pdf::PageFormat>& printer, double contentHeightMm);
  // True when a page can hold a roll document: 40 to 100 mm wide and at least 45 mm tall.
  static bool rollPage(const pdf::PageFormat& page);
  // The first page box of a PDF, margins 0.
  static pdf::PageFormat printFormat(const std::string& pdfBytes);
  // The page size to ask of the print dialog: a roll page with a paper feed added to its
  // height (at most 3276 mm); a page wider than 100 mm unchanged.
  static pdf::PageFormat requestedPrintFormat(const std::string& pdfBytes);
  // The quote paper of `company_quote_paper_format`: 58, 80, or 0 for A4.
  static int selectedPaper(const Json& preferences);
  // How many page objects the PDF holds.
  static int pageCount(const std::string& pdfBytes);

  // The roll quote (`receipt` false) or non-fiscal sale receipt (`receipt` true) as the
  // bytes of a one-page PDF as tall as its content, fitted to `printerFormat` when given.
  static std::string generate(const Json& company, const Json& details, const Json& issuer, int paper,
                              const Json& preferences, const std::optional<pdf::PageFormat>& printerFormat,
                              const Json& record, const Json& client, bool receipt = false);
};

}  // namespace velmora
