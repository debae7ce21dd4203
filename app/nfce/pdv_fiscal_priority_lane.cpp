// The fiscal priority lane.
#include "app/nfce/pdv_fiscal_priority_lane.h"

namespace velmora {

// The token is queued and dispatched under one lock. On an idle lane it is released before enqueue
// returns, so wait() does not block.
std::shared_ptr<PdvFiscalPriorityLane::Token> PdvFiscalPriorityLane::enqueue(bool interactive) {
  auto token = std::make_shared<Token>();
  std::lock_guard lock(_mutex);
  (interactive ? _interactiveWaiters : _bulkWaiters).push_back(token);
  _dispatch();
  return token;
}

void PdvFiscalPriorityLane::wait(Token& token) {
  std::unique_lock lock(_mutex);
  // The predicate is rechecked after every notify_all, so each waiter wakes only for its own
  // token.
  _released.wait(lock, [&] { return token.released; });
}

void PdvFiscalPriorityLane::_dispatch() {
  if (_busy) return;
  // The interactive queue wins whenever it holds any token; bulk tokens go only once it is empty.
  auto& queue = _interactiveWaiters.empty() ? _bulkWaiters : _interactiveWaiters;
  if (queue.empty()) return;
  _busy = true;  // set at the release, so nothing else is released before the job resumes
  queue.front()->released = true;
  queue.pop_front();
  _released.notify_all();
}

bool PdvFiscalPriorityLane::tryTake() {
  std::lock_guard lock(_mutex);
  // Refuses even while a waiter remains, so the hand-off never jumps the queue.
  if (_busy || !_interactiveWaiters.empty() || !_bulkWaiters.empty()) return false;
  _busy = true;
  return true;
}

void PdvFiscalPriorityLane::release() {
  std::lock_guard lock(_mutex);
  // Clearing busy and dispatching in one lock hands the lane straight to the next waiter.
  _busy = false;
  _dispatch();
}

bool PdvFiscalPriorityLane::busy() const {
  std::lock_guard lock(_mutex);
  return _busy;
}

size_t PdvFiscalPriorityLane::waiting() const {
  std::lock_guard lock(_mutex);
  return _interactiveWaiters.size() + _bulkWaiters.size();
}

bool PdvFiscalPriorityLane::claimBatch() {
  bool expected = false;
  // Of two concurrent claims, exactly one sees false and wins.
  return _batchRunning.compare_exchange_strong(expected, true);
}

void PdvFiscalPriorityLane::endBatch() { _batchRunning = false; }

}  // namespace velmora
