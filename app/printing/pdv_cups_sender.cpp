/*
 * Sends a PDF to a CUPS queue in one IPP exchange. It connects to the configured server, creates a
 * job, sends the document as the job's last document, and finishes it. If any step fails, it
 * cancels the job where one exists, closes the connection and throws a state error carrying
 * libcups's last error text.
 */
#include "app/printing/pdv_cups_sender.h"

#include <cups/cups.h>

#include "app/common/app_error.h"

namespace velmora {

namespace {

[[noreturn]] void fail() {
  const char* reason = cupsLastErrorString();
  throwState(std::string("Falha ao enviar o documento para a impressora: ") +
             (reason && *reason ? reason : "erro desconhecido") + ".");
}

}  // namespace

void PdvCupsSender::send(const std::string& printer, const std::string& title, const std::string& pdfBytes) {
  if (printer.empty()) throwState("Nenhuma impressora selecionada.");
  // cupsServer() reads CUPS_SERVER ("host:port" sets the port too) before ippPort().
  const std::string server = cupsServer();
  http_t* http = httpConnect2(server.c_str(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
  if (!http) fail();
  const int job = cupsCreateJob(http, printer.c_str(), title.c_str(), 0, nullptr);
  if (job <= 0) {
    httpClose(http);
    fail();
  }
  bool ok = cupsStartDocument(http, printer.c_str(), job, title.c_str(), CUPS_FORMAT_PDF, 1) == HTTP_STATUS_CONTINUE;
  if (ok) {
    ok = cupsWriteRequestData(http, pdfBytes.data(), pdfBytes.size()) == HTTP_STATUS_CONTINUE;
    // Finishing runs even when the write failed, so the request is completed before the job is
    // cancelled; any IPP status up to ok-conflicting counts as success.
    ok = cupsFinishDocument(http, printer.c_str()) <= IPP_STATUS_OK_CONFLICTING && ok;
  }
  if (!ok) {
    cupsCancelJob2(http, printer.c_str(), job, 0);
    httpClose(http);
    fail();
  }
  httpClose(http);
}

}  // namespace velmora
