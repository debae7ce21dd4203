#pragma once
// PdvBatchBackgroundController: the batch transmission over the whole fiscal queue in
// the background, so the operator keeps selling meanwhile. One per process (the
// services object holds it); at most one run at a time, started by hand (there is no
// timer). The run works on a thread of its own and publishes each
// PdvBackgroundBatchState, in order, into the holder the workspace's top bar and the
// fiscal review centre read (`AppServices::batchStatus()`); listeners hear of it on the
// run's thread and hand it to their own.
//
//   start(operatorId)    "Lote fiscal ja em andamento." while a run is in progress
//   stopAfterCurrent()   the run stops before its next document
//   isRunning()          the `running` field of the published state
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/nfce/pdv_batch_transmitter.h"
#include "app/nfce/pdv_batch_status.h"

namespace velmora {

class AppServices;
class Clock;

class PdvBatchBackgroundController {
 public:
  // One run of the transmitter over the whole queue (progress callback, operator,
  // stop test).
  using SendAll = std::function<PdvBatchResult(const std::function<void(const PdvBatchProgress&)>&, const std::string&,
                                               const std::function<bool()>&)>;

  PdvBatchBackgroundController(PdvBackgroundBatchStatus& state, const Clock& clock, SendAll sendAll);
  // The process's holder and clock; each run uses a PdvBatchTransmitter of `services`.
  explicit PdvBatchBackgroundController(AppServices& services);
  // Asks a run in progress to stop after its document and waits for it.
  ~PdvBatchBackgroundController();
  PdvBatchBackgroundController(const PdvBatchBackgroundController&) = delete;
  PdvBatchBackgroundController& operator=(const PdvBatchBackgroundController&) = delete;

  // Starts a run and returns at once.
  void start(const std::string& operatorId);
  void stopAfterCurrent();
  bool isRunning() const;
  PdvBackgroundBatchStatus& state() { return _state; }

  // Waits until no run is in progress (tests, shutdown).
  void wait();

 private:
  void _execute(const std::string& operatorId);
  // Publishes under _publishing, so listeners hear the states in the order they were made.
  void publish(const PdvBackgroundBatchState& state);

  PdvBackgroundBatchStatus& _state;
  const Clock& _clock;
  SendAll _sendAll;
  std::recursive_mutex _publishing;
  std::mutex _threadMutex;
  std::thread _currentRun;
  std::atomic<bool> _stopRequested{false};
};

}  // namespace velmora
