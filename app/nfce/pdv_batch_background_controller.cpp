// The background batch of NFC-e.
#include "app/nfce/pdv_batch_background_controller.h"

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/platform/app_services.h"

namespace velmora {

namespace {

// Copies the transmitter's counters and message into a state marked running. `finishedAt` stays
// absent, so a progress state is never taken for the end of a run.
PdvBackgroundBatchState runningState(const PdvBatchProgress& p) {
  PdvBackgroundBatchState s;
  s.running = true;
  s.processed = p.processed;
  s.total = p.total;
  s.authorized = p.authorized;
  s.inconclusive = p.inconclusive;
  s.failed = p.failed;
  s.message = p.message;
  return s;
}

}  // namespace

PdvBatchBackgroundController::PdvBatchBackgroundController(PdvBackgroundBatchStatus& state, const Clock& clock,
                                                           SendAll sendAll)
    : _state(state), _clock(clock), _sendAll(std::move(sendAll)) {}

// Each run builds a fresh PdvBatchTransmitter from `services`, which the lambda holds by
// reference, so `services` must outlive the controller.
PdvBatchBackgroundController::PdvBatchBackgroundController(AppServices& services)
    : PdvBatchBackgroundController(services.batchStatus(), services.clock(),
                                   [&services](const std::function<void(const PdvBatchProgress&)>& onProgress,
                                               const std::string& operatorId, const std::function<bool()>& cancelled) {
                                     return PdvBatchTransmitter(services).sendAll(onProgress, operatorId, cancelled);
                                   }) {}

// The stop flag is set before joining, so a run in progress ends before its next document instead
// of going through the whole queue. Destruction then blocks until the thread is gone, so the run
// never uses a dead `this`.
PdvBatchBackgroundController::~PdvBatchBackgroundController() {
  _stopRequested = true;
  wait();
}

bool PdvBatchBackgroundController::isRunning() const { return _state.value().running; }

void PdvBatchBackgroundController::publish(const PdvBackgroundBatchState& state) {
  std::lock_guard lock(_publishing);
  _state.publish(state);
}

void PdvBatchBackgroundController::start(const std::string& operatorId) {
  // `_threadMutex` keeps `start` and `wait` from joining and reassigning `_currentRun` at the same
  // time.
  std::lock_guard threadLock(_threadMutex);
  {
    std::lock_guard lock(_publishing);
    // The running check and the "preparing" publish share `_publishing` with the run's final
    // publish. A start therefore either sees the old run still running and is refused, or comes
    // after its end state is out. Clearing the stop flag keeps a stop asked of an earlier run from
    // ending this one.
    if (isRunning()) throwState("Lote fiscal ja em andamento.");
    _stopRequested = false;
    PdvBackgroundBatchState preparing;
    preparing.running = true;
    preparing.message = "Preparando fila fiscal...";
    publish(preparing);
  }
  // The previous run has published its end; its thread is at most leaving.
  if (_currentRun.joinable()) _currentRun.join();
  // `operatorId` is captured by value, because the caller's string may be gone by the time the
  // thread runs.
  _currentRun = std::thread([this, operatorId] { _execute(operatorId); });
}

void PdvBatchBackgroundController::_execute(const std::string& operatorId) {
  PdvBackgroundBatchState last;
  {
    std::lock_guard lock(_publishing);
    // `last` starts as the "Preparando fila fiscal..." state just published, so a failure before
    // any progress ends with counters of zero.
    last = _state.value();
  }
  PdvBackgroundBatchState end;
  try {
    const PdvBatchResult result = _sendAll(
        [&](const PdvBatchProgress& progress) {
          last = runningState(progress);
          publish(last);
        },
        operatorId, [this] { return _stopRequested.load(); });
    // The result goes through the same conversion as progress; `running` is cleared and
    // `finishedAt` set below.
    end = runningState(result);
    end.message = result.message.empty() ? "Lote encerrado. Consulte a fila para detalhes." : result.message;
  } catch (const std::exception& failure) {
    // A thrown run keeps the counters of its last progress report and adds one failure, e.g. "run
    // 1/2 f0" becomes "idle 1/2 f1". A refusal before any progress gives "idle 0/0 f1".
    end = last;
    end.failed += 1;
    end.message = std::string("Lote interrompido: ") + failure.what() + ". Pendencias preservadas.";
  } catch (...) {
    end = last;
    end.failed += 1;
    end.message = "Lote interrompido: falha inesperada. Pendencias preservadas.";
  }
  end.running = false;
  end.finishedAt = _clock.now();
  // The flag reset and the end state go out under one lock. A stopAfterCurrent that comes later
  // sees `running` false and does nothing.
  std::lock_guard lock(_publishing);
  _stopRequested = false;
  publish(end);
}

// Does nothing while idle. Otherwise it sets the flag and publishes the notice at once, before the
// run reaches its next check.
void PdvBatchBackgroundController::stopAfterCurrent() {
  std::lock_guard lock(_publishing);
  PdvBackgroundBatchState current = _state.value();
  if (!current.running) return;
  _stopRequested = true;
  current.message = "Parada solicitada. Concluindo verificacao atual...";
  current.finishedAt.reset();
  publish(current);
}

void PdvBatchBackgroundController::wait() {
  std::lock_guard threadLock(_threadMutex);
  if (_currentRun.joinable()) _currentRun.join();
}

}  // namespace velmora
