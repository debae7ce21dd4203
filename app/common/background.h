#pragma once
// Running synchronous services off the UI thread.
//
// runInBackground(owner, work, apply, fail): `work` runs on the shared thread pool;
// `apply` (or `fail` with the error text) runs on the owner's thread afterwards,
// and only while `owner` still exists. A screen passes itself as the owner, so a
// result that arrives after the screen closed is dropped.
#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "app/common/app_error.h"

namespace velmora {

// The text shown to the operator for a failure caught off the UI thread.
std::string errorText(std::exception_ptr error);

// A failure of background work whose caller gave no `fail` goes here; the app's start-up
// installs the failure log as the handler (none installed: the failure is dropped).
void setUnhandledBackgroundFailureHandler(std::function<void(const std::string&)> handler);
void reportUnhandledBackgroundFailure(const std::string& error);

// How many runInBackground jobs of the process have not ended yet: a job ends when its
// `apply` or `fail` has run, or when its owner went away. Tests wait on it reaching zero
// instead of waiting a fixed time.
int backgroundJobsPending();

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
void runInBackground(QObject* owner, Work work, Apply apply, std::function<void(const std::string&)> fail = {}) {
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
  watcher->setFuture(QtConcurrent::run([work = std::move(work)]() -> O {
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

}  // namespace velmora
