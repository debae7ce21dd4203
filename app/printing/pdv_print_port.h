#pragma once
// The print port: how a document reaches the system print dialog. A job carries its
// name, the page format asked of the dialog and a layout callback; the dialog hands the
// chosen printer's page format to the callback once and prints the bytes it returns.
// A cancelled dialog is no error. The Qt dialog with CUPS is PdvQtPrintPort (a screen
// module); PdvPrintSink stands in for it in tests and in pdvctl.
//
// A print has two halves: `choose` shows the dialog (the UI thread's part) and `send`
// hands the laid-out bytes to the chosen printer (it may block, so the screens run it
// off the UI thread); `print` runs both on the calling thread.
#include <functional>
#include <mutex>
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

// What the dialog chose: the page the job is laid out on, and the printer queue or the
// file the bytes go to (empty when the port needs neither).
struct PdfPrintTarget {
  pdf::PageFormat page;
  std::string printer;
  std::string file;
};

class PdvPrintPort {
 public:
  virtual ~PdvPrintPort() = default;
  // Shows the dialog for `job`: the chosen target, none when the operator cancelled.
  virtual std::optional<PdfPrintTarget> choose(const PdfPrintJob& job) = 0;
  // Hands the bytes laid out for `target` to it. Safe on any thread.
  virtual void send(const PdfPrintJob& job, const PdfPrintTarget& target, const std::string& bytes) = 0;
  // The whole print: the dialog, the layout for the chosen page, the sending. True when
  // printed, false when the operator cancelled the dialog.
  bool print(const PdfPrintJob& job);
};

// A print port that plays a scripted printer (its page format) or a cancel and keeps
// every job it printed. Its records may be read while another thread sends.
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

  std::optional<PdfPrintTarget> choose(const PdfPrintJob& job) override;
  void send(const PdfPrintJob& job, const PdfPrintTarget& target, const std::string& bytes) override;

  std::vector<Printed> printed() const;
  // Jobs asked for, printed or cancelled (name and requested format).
  std::vector<PdfPrintJob> asked() const;

 private:
  std::optional<pdf::PageFormat> _printer;
  mutable std::mutex _mutex;
  std::vector<Printed> _printed;
  std::vector<PdfPrintJob> _asked;
};

}  // namespace velmora
