#pragma once
// The ERP client a screen keeps for its life. The screen's work runs off the UI thread
// through `call`, one call at a time; `close` (the screen going away) disposes of the
// client at once when no call runs, else as soon as the running one returns, and every
// later call fails. The work holds the shared object, so a screen that closes while its
// request is on its way never frees the client under it. No Qt Widgets.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "app/common/app_error.h"
#include "app/erp/erp_bridge_production.h"

namespace velmora {

class ErpScreenClient {
 public:
  explicit ErpScreenClient(std::unique_ptr<ErpBridgeProduction> bridge) : _bridge(std::move(bridge)) {}

  template <typename Work>
  auto call(Work work) -> decltype(work(std::declval<ErpBridgeProduction&>())) {
    struct DisposeIfClosed {
      ErpScreenClient& self;
      ~DisposeIfClosed() {
        // After the lock is released: a close that came meanwhile found the client busy.
        if (self._closed) {
          std::lock_guard again(self._mutex);
          self._bridge->dispose();
        }
      }
    } after{*this};
    std::lock_guard lock(_mutex);
    if (_closed) throwState("Tela do ERP fechada.");
    return work(*_bridge);
  }

  void close() {
    _closed = true;
    std::unique_lock lock(_mutex, std::try_to_lock);
    if (lock.owns_lock()) _bridge->dispose();
  }

 private:
  std::mutex _mutex;
  std::atomic<bool> _closed{false};
  std::unique_ptr<ErpBridgeProduction> _bridge;
};

}  // namespace velmora
