#include "app/common/background.h"

#include <atomic>
#include <mutex>

#include "app/common/failure_message.h"

namespace velmora {

namespace {
std::mutex handlerMutex;
std::function<void(const std::string&)>& unhandledHandler() {
  static std::function<void(const std::string&)> handler;
  return handler;
}
}  // namespace

void setUnhandledBackgroundFailureHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(handlerMutex);
  unhandledHandler() = std::move(handler);
}

void reportUnhandledBackgroundFailure(const std::string& error) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(handlerMutex);
    handler = unhandledHandler();
  }
  if (handler) handler(error);
}

std::string errorText(std::exception_ptr error) { return failureMessage(error); }

namespace {
std::atomic<int> pendingJobs{0};
}  // namespace

namespace detail {
void backgroundJobStarted() { pendingJobs.fetch_add(1, std::memory_order_relaxed); }
void backgroundJobEnded() { pendingJobs.fetch_sub(1, std::memory_order_relaxed); }
}  // namespace detail

int backgroundJobsPending() { return pendingJobs.load(std::memory_order_relaxed); }

}  // namespace velmora
