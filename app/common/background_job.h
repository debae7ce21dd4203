#pragma once
// A periodic background job: every `interval` the task runs on the background lane,
// unless the previous run is still busy (then the tick is skipped).
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>

namespace velmora {

class BackgroundJob : public QObject {
 public:
  BackgroundJob(std::chrono::milliseconds interval, std::function<void()> task, QObject* parent = nullptr);
  ~BackgroundJob() override;

  void start();
  void stop();
  // Runs one pass now unless one is already running; returns false when skipped.
  bool runOnce();
  bool busy() const { return _busy.load(); }
  bool active() const { return _timer.isActive(); }

 private:
  QTimer _timer;
  std::function<void()> _task;
  std::atomic<bool> _busy{false};
};

}  // namespace velmora
