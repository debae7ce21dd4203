#include "app/printing/pdv_print_port.h"

namespace velmora {

bool PdvPrintSink::print(const PdfPrintJob& job) {
  _asked.push_back(job);
  if (!_printer) return false;
  std::string bytes = job.layout(*_printer);
  _printed.push_back({job.name, job.requested, *_printer, std::move(bytes)});
  return true;
}

}  // namespace velmora
