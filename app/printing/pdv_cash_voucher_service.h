#pragma once
// PdvCashVoucherService: the non-fiscal vouchers the operator signs when a cash session
// opens and for each supply or withdrawal. One page of 80 x 125 mm (226.77 x 354.33 pt,
// margins 2.5 mm) laid out on the PDF layer with the standard Helvetica fonts, handed
// to the print port as a fixed job: the same bytes whatever the chosen printer reports.
// No state; the store is only read (the company's name).
#include <cstdint>
#include <string>

#include "app/common/json.h"
#include "app/printing/pdv_print_port.h"

namespace velmora {

class LocalStore;

class PdvCashVoucherService {
 public:
  PdvCashVoucherService(LocalStore& store, PdvPrintPort& port) : _store(store), _port(port) {}

  // The opening report of a cash session row ({id, opened_at, start_cents}). False when
  // the print dialog was cancelled.
  bool printOpening(const Json& session);
  // The voucher of a movement row ({id, kind, amount_cents, reason, created_at}) of the
  // session; a kind other than "sangria" or "suprimento" is an input error
  // "Movimentacao nao reconhecida" and nothing is printed.
  bool printMovement(const Json& session, const Json& movement);
  // Their print jobs, read and built without printing.
  PdfPrintJob openingJob(const Json& session);
  PdfPrintJob movementJob(const Json& session, const Json& movement);

  // Brasília time (UTC minus 3 hours) as "dd/MM/yyyy HH:mm:ss". Text is read as an ISO
  // 8601 date-time (without an offset: the computer's local time); null or unreadable
  // text gives "Horario nao informado".
  static std::string brasiliaDateTime(const Json& time);

 private:
  // The common path: the company's name (or "VELMORA PDV"), the bytes, the job named
  // after the title (blanks as "_") and the record id.
  PdfPrintJob _job(int64_t amountCents, const Json& session, const std::string& recordId, const std::string& reason,
                   const Json& time, const std::string& title);

  LocalStore& _store;
  PdvPrintPort& _port;
};

}  // namespace velmora
