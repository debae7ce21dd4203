#include "app/common/background.h"

#include <mutex>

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

std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Falha inesperada.";
  }
}

}  // namespace velmora
