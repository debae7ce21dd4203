/*
 * Runs a print as three steps in order: the dialog, then the layout for the chosen page, then the
 * send. Also implements the scripted sink, which keeps every asked job and every sent print behind
 * one mutex so that another thread can read them while sending.
 */
#include "app/printing/pdv_print_port.h"

namespace velmora {

bool PdvPrintPort::print(const PdfPrintJob& job) {
  const std::optional<PdfPrintTarget> target = choose(job);
  // A cancel returns before the layout runs. Because the layout is evaluated as send's argument, a
  // layout error also skips send.
  if (!target) return false;
  send(job, *target, job.layout(target->page));
  return true;
}

std::optional<PdfPrintTarget> PdvPrintSink::choose(const PdfPrintJob& job) {
  std::lock_guard lock(_mutex);
  _asked.push_back(job);
  if (!_printer) return std::nullopt;
  // The sink's target has an empty printer and file, and its page is the scripted format itself.
  return PdfPrintTarget{*_printer, {}, {}};
}

void PdvPrintSink::send(const PdfPrintJob& job, const PdfPrintTarget& target, const std::string& bytes) {
  std::lock_guard lock(_mutex);
  _printed.push_back({job.name, job.requested, target.page, bytes});
}

std::vector<PdvPrintSink::Printed> PdvPrintSink::printed() const {
  std::lock_guard lock(_mutex);
  return _printed;
}

std::vector<PdfPrintJob> PdvPrintSink::asked() const {
  std::lock_guard lock(_mutex);
  return _asked;
}

}  // namespace velmora
