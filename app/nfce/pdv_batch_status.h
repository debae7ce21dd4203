#pragma once
// The progress of the NFC-e batch transmission, as the workspace's top bar shows it.
//
// The batch controller publishes into the one holder the services object keeps; the
// workspace only reads it and redraws its indicator on every change. Publishing and
// reading are safe from any thread; listeners run on the publisher's thread, so a
// screen hands the news over to its own thread.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/common/clock.h"

namespace velmora {

struct PdvBackgroundBatchState {
  bool running = false;  // a batch is under way
  int processed = 0;
  int total = 0;
  std::string message;  // the current step, or the closing text
  // Documents authorised, left unclear (0 or 1) and failed in this run.
  int authorized = 0;
  int inconclusive = 0;
  int failed = 0;
  // When the last run ended; absent while one runs and before the first.
  std::optional<TimePoint> finishedAt;

  bool operator==(const PdvBackgroundBatchState&) const = default;
};

class PdvBackgroundBatchStatus {
 public:
  PdvBackgroundBatchState value() const;
  // Replaces the state; listeners hear of it only when it differs from the last one.
  void publish(PdvBackgroundBatchState state);

  // `listener` runs after every change until `unsubscribe` with the returned id.
  int subscribe(std::function<void()> listener);
  void unsubscribe(int id);

 private:
  mutable std::mutex _mutex;
  PdvBackgroundBatchState _state;
  std::map<int, std::function<void()>> _listeners;
  int _nextId = 1;
};

}  // namespace velmora
