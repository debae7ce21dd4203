#pragma once
// Printing from a screen with only the print dialog on the UI thread.
//
// printInBackground(owner, port, prepare, done, fail, beforeDialog): `prepare` reads the
// document's data and builds its job on the operator lane (the operator waits for the
// paper); back on the owner's thread, `beforeDialog` (when given) may stop the print
// there, then the port shows its dialog; the layout for the chosen printer and the
// sending run on the operator lane again.
// `done(printed)` follows a sent job (true) or a cancelled dialog (false); `fail` gets the
// error text of any step (none given: the unhandled background failure report). Like
// runForOperator, nothing runs on the owner's thread once the owner is gone, and a
// dialog is not shown for a gone owner.
#include <QObject>

#include <functional>
#include <memory>
#include <string>

#include "app/printing/pdv_print_port.h"

namespace velmora {

void printInBackground(QObject* owner, std::shared_ptr<PdvPrintPort> port,
                       std::function<PdfPrintJob(PdvPrintPort& port)> prepare, std::function<void(bool printed)> done,
                       std::function<void(const std::string& error)> fail = {},
                       std::function<bool()> beforeDialog = {});

}  // namespace velmora
