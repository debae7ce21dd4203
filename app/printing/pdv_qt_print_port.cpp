#include "app/printing/pdv_qt_print_port.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>

#include <atomic>

#include "app/common/app_error.h"
#include "app/printing/pdv_cups_sender.h"
#include "app/printing/pdv_quote_thermal_pdf.h"
#include "contract/atomic_file.h"

namespace velmora {

PdvQtPrintPort::PdvQtPrintPort(QWidget* parent, Dialog dialog, Sender sender)
    : _parent(parent), _dialog(std::move(dialog)), _sender(std::move(sender)) {
  if (!_dialog) {
    _dialog = [this](QPrinter& printer) {
      QPrintDialog dialog(&printer, _parent);
      return dialog.exec() == QDialog::Accepted;
    };
  }
  if (!_sender) _sender = &PdvCupsSender::send;
}

pdf::PageFormat PdvQtPrintPort::pageFormatOf(const QPrinter& printer) {
  const QPageLayout layout = printer.pageLayout();
  // Read in millimetres: Qt rounds point sizes to whole points, millimetres to 0.01.
  const QRectF full = layout.fullRect(QPageLayout::Millimeter);
  const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
  return {pdf::mm(full.width()),     pdf::mm(full.height()),  pdf::mm(margins.top()),
          pdf::mm(margins.bottom()), pdf::mm(margins.left()), pdf::mm(margins.right())};
}

pdf::PageFormat PdvQtPrintPort::pageFor(const PdfPrintJob& job, const QPrinter& printer) {
  const pdf::PageFormat chosen = pageFormatOf(printer);
  if (!PdvQuoteThermalPdf::rollPage(job.requested)) return chosen;
  // The dialog puts its own default page (Letter, A4) in place for a file or for a
  // printer without roll sizes: the roll page is kept then.
  if (!printer.outputFileName().isEmpty()) return {job.requested.width, job.requested.height, 0, 0, 0, 0};
  if (PdvQuoteThermalPdf::rollPage(chosen)) return chosen;
  return {job.requested.width, job.requested.height, chosen.top, chosen.bottom, chosen.left, chosen.right};
}

PdvQtPrintPort::Dialog PdvQtPrintPort::pdfFile(const std::string& path) {
  return [path](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(path));
    return true;
  };
}

std::optional<PdfPrintTarget> PdvQtPrintPort::choose(const PdfPrintJob& job) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(QString::fromStdString(job.name));
  // Asked in millimetres: Qt keeps them to 0.01 mm, points only whole.
  printer.setPageSize(QPageSize(QSizeF(pdf::toMm(job.requested.width), pdf::toMm(job.requested.height)),
                                QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
  printer.setPageOrientation(QPageLayout::Portrait);
  // Margins in millimetres: the dialog shows the page in these units, not the locale's.
  printer.setPageMargins(printer.pageLayout().margins(QPageLayout::Millimeter), QPageLayout::Millimeter);
  printer.setFullPage(false);
  if (!_dialog(printer)) return std::nullopt;
  return PdfPrintTarget{pageFor(job, printer), printer.printerName().toStdString(),
                        printer.outputFileName().toStdString()};
}

void PdvQtPrintPort::send(const PdfPrintJob& job, const PdfPrintTarget& target, const std::string& bytes) {
  if (!target.file.empty()) {
    const std::string failure = contract::writeFileAtomically(target.file, bytes, 0644);
    if (!failure.empty()) throwState("Não foi possível salvar o PDF: " + failure);
    return;
  }
  _sender(target.printer, job.name, bytes);
}

}  // namespace velmora
