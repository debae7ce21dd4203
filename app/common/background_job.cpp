#include "app/common/background_job.h"

#include <QThreadPool>

#include "app/common/background.h"

namespace velmora {

BackgroundJob::BackgroundJob(std::chrono::milliseconds interval, std::function<void()> task, QObject* parent)
    : QObject(parent), _task(std::move(task)) {
  _timer.setInterval(interval);
  QObject::connect(&_timer, &QTimer::timeout, this, [this] { runOnce(); });
}

BackgroundJob::~BackgroundJob() {
  _timer.stop();
  // A pass still running holds `this`; wait for it rather than leave it dangling.
  while (_busy.load()) lanePool(Lane::Background).waitForDone(50);
}

void BackgroundJob::start() { _timer.start(); }
void BackgroundJob::stop() { _timer.stop(); }

bool BackgroundJob::runOnce() {
  bool expected = false;
  if (!_busy.compare_exchange_strong(expected, true)) return false;
  lanePool(Lane::Background).start([this] {
    try {
      _task();
    } catch (...) {
      // A job reports its own failures; one failed pass must not end the job.
    }
    _busy.store(false);
  });
  return true;
}

}  // namespace velmora
