#pragma once
// The print port: how a document reaches the system print dialog. A job carries its
// name, the page format asked of the dialog and a layout callback; the dialog hands the
// chosen printer's page format to the callback once and prints the bytes it returns.
// A cancelled dialog is no error. The Qt dialog with CUPS is PdvQtPrintPort (a screen
// module); PdvPrintSink stands in for it in tests and in pdvctl.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/printing/pdv_pdf_service.h"

namespace velmora {

struct PdfPrintJob {
  std::string name;
  pdf::PageFormat requested;
  // Given the chosen printer's page format, the PDF bytes to print. Its errors end the
  // print operation; nothing is printed then.
  std::function<std::string(const pdf::PageFormat& printer)> layout;
};

class PdvPrintPort {
 public:
  virtual ~PdvPrintPort() = default;
  // True when printed, false when the operator cancelled the dialog.
  virtual bool print(const PdfPrintJob& job) = 0;
};

// A print port that plays a scripted printer (its page format) or a cancel and keeps
// every job it printed.
class PdvPrintSink final : public PdvPrintPort {
 public:
  struct Printed {
    std::string name;
    pdf::PageFormat requested;
    pdf::PageFormat printer;
    std::string bytes;
  };

  // A printer of this page format; none: every dialog is cancelled.
  explicit PdvPrintSink(std::optional<pdf::PageFormat> printer) : _printer(printer) {}

  bool print(const PdfPrintJob& job) override;

  const std::vector<Printed>& printed() const { return _printed; }
  // Jobs asked for, printed or cancelled (name and requested format).
  const std::vector<PdfPrintJob>& asked() const { return _asked; }

 private:
  std::optional<pdf::PageFormat> _printer;
  std::vector<Printed> _printed;
  std::vector<PdfPrintJob> _asked;
};

}  // namespace velmora
