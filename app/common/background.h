#pragma once
// Running synchronous services off the UI thread, on one of two lanes.
//
// runInBackground(owner, work, apply, fail): `work` runs on the background lane;
// `apply` (or `fail` with the error text) runs on the owner's thread afterwards, and
// only while `owner` still exists. A screen passes itself as the owner, so a result
// that arrives after the screen closed is dropped.
//
// runForOperator(owner, work, apply, fail): the same on the operator lane. Its rule: an
// action the operator started and stands waiting for before going on, whatever it talks
// to. At the till: recording a sale and what its screen does on the way (the cash read,
// item changes, the scale, held sales, the administrator's approval, the NFC-e the
// operator starts, the completed sale's printing), the cash's opening, movements and
// closing. Elsewhere: a sale's cancellation with its NFC-e cancellation or consultation
// at the SEFAZ, the quotes' saves, cancellations and conversions (the ERP quote editor's
// save to the ERP, and the remote quote's receipt: the ERP order, the sale and its NFC-e),
// the NF-e 55 issue and its consultation, the sign-in, a page's save (PdvPageContext::run)
// and every print started from a screen (printInBackground).
//
// runOnLane(lane, owner, work, apply, fail) names the lane, for helpers that serve both.
//
// The lanes are two thread pools of their own (Qt's global pool is not used). The
// background lane takes everything nobody stands waiting for: the ERP synchronisation and
// the periodic jobs, imports, pictures, the search index, backups, update checks,
// lookups, list reads. However long those run, they cannot hold a thread of the operator
// lane, so a sale never queues behind them. The operator lane's work starts only from an
// operator's action and each of its calls is bounded (the store's writes; engine, device,
// SEFAZ and ERP exchanges under their own time limits).
#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "app/common/app_error.h"

class QThreadPool;

namespace velmora {

enum class Lane { Background, Operator };

// The pool of a lane; it lives as long as the process.
QThreadPool& lanePool(Lane lane);

// Starts `task` on the background lane and forgets it (a periodic job's pass, the
// follow-up of a finished sale). `task` catches its own failures.
void startInBackground(std::function<void()> task);

// The text shown to the operator for a failure caught off the UI thread.
std::string errorText(std::exception_ptr error);

// A failure of background work whose caller gave no `fail` goes here; the app's start-up
// installs the failure log as the handler (none installed: the failure is dropped).
void setUnhandledBackgroundFailureHandler(std::function<void(const std::string&)> handler);
void reportUnhandledBackgroundFailure(const std::string& error);

// How many runInBackground/runForOperator jobs of the process have not ended yet: a job
// ends when its `apply` or `fail` has run, or when its owner went away. Tests wait on it
// reaching zero instead of waiting a fixed time.
int backgroundJobsPending();

// Waits until no work runs on either lane (nor on Qt's global pool), at most `limit`
// (negative: no limit). True when all has ended; the lanes then make their threads anew
// from the next job on.
bool waitForLanes(std::chrono::milliseconds limit = std::chrono::milliseconds(-1));

// The window has closed. From now on `processClosing()` is true: the HTTP client ends
// every exchange within a quarter second. The work still running gets until `limit`;
// true when both lanes (and what countAtExit names) ended by then.
bool endBackgroundWork(std::chrono::milliseconds limit);
bool processClosing();

// Work on a thread of its own rather than a lane (the NFC-e batch): endBackgroundWork
// counts it as still running while `running()` answers true.
void countAtExit(std::function<bool()> running);

// How long the end of the process waits for its work.
inline constexpr std::chrono::milliseconds kExitGrace{1500};

// The last step after the event loop: endBackgroundWork(kExitGrace). When work still runs
// then (a read abandoned, a job waiting on a peer that gives no answer), the process ends
// here at once with `status` (standard streams flushed, no destructor run), so no object
// is destroyed under a job still using it; an interrupted store transaction is rolled
// back by SQLite as after any crash. Returns otherwise.
void endProcessWork(int status);

namespace detail {
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
};
template <>
struct Outcome<void> {
  bool done = false;
  std::exception_ptr error;
};
void backgroundJobStarted();
void backgroundJobEnded();

}  // namespace detail

template <typename Work, typename Apply>
void runOnLane(Lane lane, QObject* owner, Work work, Apply apply, std::function<void(const std::string&)> fail = {}) {
  using T = std::invoke_result_t<Work>;
  using O = detail::Outcome<T>;
  auto* watcher = new QFutureWatcher<O>(owner);
  detail::backgroundJobStarted();
  QObject::connect(watcher, &QObject::destroyed, [] { detail::backgroundJobEnded(); });
  QObject::connect(watcher, &QFutureWatcher<O>::finished, owner,
                   [watcher, apply = std::move(apply), fail = std::move(fail)]() {
                     O outcome = watcher->result();
                     watcher->deleteLater();
                     if (outcome.error) {
                       if (fail)
                         fail(errorText(outcome.error));
                       else
                         reportUnhandledBackgroundFailure(errorText(outcome.error));
                       return;
                     }
                     if constexpr (std::is_void_v<T>) {
                       apply();
                     } else {
                       apply(std::move(*outcome.value));
                     }
                   });
  watcher->setFuture(QtConcurrent::run(&lanePool(lane), [work = std::move(work)]() -> O {
    O outcome;
    try {
      if constexpr (std::is_void_v<T>) {
        work();
        outcome.done = true;
      } else {
        outcome.value.emplace(work());
      }
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return outcome;
  }));
}

template <typename Work, typename Apply>
void runInBackground(QObject* owner, Work work, Apply apply, std::function<void(const std::string&)> fail = {}) {
  runOnLane(Lane::Background, owner, std::move(work), std::move(apply), std::move(fail));
}

template <typename Work, typename Apply>
void runForOperator(QObject* owner, Work work, Apply apply, std::function<void(const std::string&)> fail = {}) {
  runOnLane(Lane::Operator, owner, std::move(work), std::move(apply), std::move(fail));
}

}  // namespace velmora
