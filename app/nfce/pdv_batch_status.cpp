/*
 * Holds the latest batch state behind a mutex and calls the subscribers after each real change.
 * `publish` returns early when the new state equals the stored one. Otherwise it copies the
 * listeners under the lock and calls them after releasing it, so a listener may call `value()` or
 * `subscribe` without deadlocking.
 */
#include "app/nfce/pdv_batch_status.h"

#include <vector>

namespace velmora {

PdvBackgroundBatchState PdvBackgroundBatchStatus::value() const {
  std::lock_guard lock(_mutex);
  return _state;
}

void PdvBackgroundBatchStatus::publish(PdvBackgroundBatchState state) {
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(_mutex);
    if (_state == state) return;
    _state = std::move(state);
    for (const auto& [id, listener] : _listeners) listeners.push_back(listener);
  }
  // Outside the lock: a listener may read the value again.
  for (const auto& listener : listeners) listener();
}

int PdvBackgroundBatchStatus::subscribe(std::function<void()> listener) {
  std::lock_guard lock(_mutex);
  const int id = _nextId++;
  _listeners.emplace(id, std::move(listener));
  return id;
}

void PdvBackgroundBatchStatus::unsubscribe(int id) {
  std::lock_guard lock(_mutex);
  _listeners.erase(id);
}

}  // namespace velmora
