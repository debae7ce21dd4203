/*
 * Runs a print in three hops: runForOperator builds the job on the operator lane, the port's
 * dialog then runs on the owner's thread, and a second runForOperator lays out and sends on the
 * lane. A QPointer to the owner guards the step after the dialog, and the same wrapped failure
 * callback is handed to both runForOperator calls, so an error from any hop reaches one place.
 */
#include "app/printing/pdv_background_print.h"

#include <QPointer>

#include <optional>

#include "app/common/background.h"

namespace velmora {

void printInBackground(QObject* owner, std::shared_ptr<PdvPrintPort> port,
                       std::function<PdfPrintJob(PdvPrintPort& port)> prepare, std::function<void(bool printed)> done,
                       std::function<void(const std::string& error)> fail, std::function<bool()> beforeDialog) {
  // When no fail callback is given, the error goes to the unhandled background failure report
  // instead of being dropped.
  auto failed = [fail = std::move(fail)](const std::string& error) {
    if (fail)
      fail(error);
    else
      reportUnhandledBackgroundFailure(error);
  };
  QPointer<QObject> alive(owner);
  runForOperator(
      owner, [port, prepare = std::move(prepare)] { return prepare(*port); },
      [alive, port, done = std::move(done), failed, beforeDialog = std::move(beforeDialog)](PdfPrintJob job) {
        if (beforeDialog && !beforeDialog()) return;
        std::optional<PdfPrintTarget> target;
        try {
          target = port->choose(job);
        } catch (...) {
          failed(errorText(std::current_exception()));
          return;
        }
        // The dialog ran its own event loop: the owner may be gone by now.
        if (!alive) return;
        if (!target) {
          if (done) done(false);
          return;
        }
        runForOperator(
            alive.data(),
            [port, job = std::move(job), target = std::move(*target)] {
              // The layout for the chosen page is computed here on the lane, so only choose ran on
              // the owner's thread.
              port->send(job, target, job.layout(target.page));
            },
            [done] {
              if (done) done(true);
            },
            failed);
      },
      failed);
}

}  // namespace velmora
