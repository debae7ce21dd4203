#pragma once
// PdvQtPrintPort: the print port of the app. Opens Qt's print dialog with the job's
// page size (in millimetres), reads the chosen printer's page layout, calls the job's
// layout once and sends the bytes unchanged to CUPS as a PDF job titled with the job
// name (the dialog's PDF file printer writes them to the chosen file instead). A roll
// job keeps its roll page whatever the dialog chose: a file gets the roll page itself,
// and a printer whose page is no roll (Letter, A4) gets the roll page within its
// margins. A cancelled dialog prints nothing and is no error. Dialog and sender can be
// replaced (tests).
#include <functional>
#include <string>

#include "app/printing/pdv_print_port.h"

class QPrinter;
class QWidget;

namespace velmora {

class PdvQtPrintPort final : public PdvPrintPort {
 public:
  // Shows the dialog for `printer`; true when the operator chose to print.
  using Dialog = std::function<bool(QPrinter& printer)>;
  // Sends the bytes to the queue `printer` as a job titled `title`.
  using Sender = std::function<void(const std::string& printer, const std::string& title, const std::string& bytes)>;

  // Without a dialog, Qt's QPrintDialog over `parent`; without a sender, CUPS.
  explicit PdvQtPrintPort(QWidget* parent, Dialog dialog = {}, Sender sender = {});

  // The dialog runs on the UI thread; the sending (CUPS or the file) on any thread.
  std::optional<PdfPrintTarget> choose(const PdfPrintJob& job) override;
  void send(const PdfPrintJob& job, const PdfPrintTarget& target, const std::string& bytes) override;

  // The page format a printer reports: its full page and its margins, in points.
  static pdf::PageFormat pageFormatOf(const QPrinter& printer);
  // The page the job is laid out on once the dialog chose `printer`.
  static pdf::PageFormat pageFor(const PdfPrintJob& job, const QPrinter& printer);
  // A dialog that chooses the system's PDF file printer writing to `path`, as the
  // operator does in the print dialog, and changes nothing else (tests).
  static Dialog pdfFile(const std::string& path);

 private:
  QWidget* _parent;
  Dialog _dialog;
  Sender _sender;
};

}  // namespace velmora
