#pragma once
// For tests: the background lane held as by work that never ends (an ERP job waiting on a
// silent peer, a long import).
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>

#include "app/common/background.h"

namespace velmora::background_testing {

// Starts one blocking job for every thread of the background lane and `queued` more
// behind them; they all end once released (at the latest when this object goes).
class BackgroundLaneHold {
 public:
  explicit BackgroundLaneHold(int queued = 2) : _jobs(threads() + queued) {
    for (int i = 0; i < _jobs; ++i)
      runInBackground(
          &_owner,
          [gate = _gate] {
            ++gate->running;
            while (!gate->open) QThread::msleep(2);
          },
          [this] { ++_ended; });
  }
  ~BackgroundLaneHold() { release(); }
  BackgroundLaneHold(const BackgroundLaneHold&) = delete;
  BackgroundLaneHold& operator=(const BackgroundLaneHold&) = delete;

  static int threads() { return lanePool(Lane::Background).maxThreadCount(); }
  // Every thread of the lane runs a blocker, and none has ended.
  bool holding() const { return _gate->running.load() == threads() && _ended == 0 && !_gate->open; }
  void release() { _gate->open = true; }
  // Every blocker ended and its result was applied.
  bool allEnded() const { return _ended == _jobs; }

 private:
  // Shared with the blockers, which may run on after a failed test left its frame.
  struct Gate {
    std::atomic<bool> open{false};
    std::atomic<int> running{0};
  };
  std::shared_ptr<Gate> _gate = std::make_shared<Gate>();
  const int _jobs;
  int _ended = 0;
  QObject _owner;
};

}  // namespace velmora::background_testing
