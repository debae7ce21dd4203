#include "app/common/background.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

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

namespace {

// The operator lane's threads: what one operator waits for may overlap (a sale, its
// printing and the NFC-e started from its dialog; a quote's receipt beside a print);
// only actions an operator started come here (background.h).
constexpr int kOperatorThreads = 4;

// Made on first use and never destroyed: a pool's destructor would wait for its work,
// and the end of the process must not (see endProcessWork).
QThreadPool* makePool(int threads) {
  auto* pool = new QThreadPool;
  pool->setMaxThreadCount(threads);
  return pool;
}

std::atomic<bool> closingNow{false};

}  // namespace

QThreadPool& lanePool(Lane lane) {
  static QThreadPool* const background = makePool(std::max(2, QThread::idealThreadCount()));
  static QThreadPool* const operatorLane = makePool(kOperatorThreads);
  return lane == Lane::Operator ? *operatorLane : *background;
}

void startInBackground(std::function<void()> task) { lanePool(Lane::Background).start(std::move(task)); }

bool waitForLanes(std::chrono::milliseconds limit) {
  using Steady = std::chrono::steady_clock;
  const auto deadline = Steady::now() + limit;
  auto wait = [&](QThreadPool& pool) {
    if (limit.count() < 0) return pool.waitForDone();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    return pool.waitForDone(static_cast<int>(std::max<std::int64_t>(0, left.count())));
  };
  // The operator lane first: its writes are what must not be cut.
  bool ended = wait(lanePool(Lane::Operator));
  ended = wait(lanePool(Lane::Background)) && ended;
  return wait(*QThreadPool::globalInstance()) && ended;
}

namespace {
std::mutex exitWatchesMutex;
std::vector<std::function<bool()>>& exitWatches() {
  static auto* watches = new std::vector<std::function<bool()>>;
  return *watches;
}
}  // namespace

void countAtExit(std::function<bool()> running) {
  std::lock_guard lock(exitWatchesMutex);
  exitWatches().push_back(std::move(running));
}

bool endBackgroundWork(std::chrono::milliseconds limit) {
  closingNow.store(true);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (!waitForLanes(limit)) return false;
  std::vector<std::function<bool()>> watches;
  {
    std::lock_guard lock(exitWatchesMutex);
    watches = exitWatches();
  }
  auto anyRunning = [&] { return std::any_of(watches.begin(), watches.end(), [](const auto& w) { return w(); }); };
  while (anyRunning()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QThread::msleep(10);
  }
  return true;
}

bool processClosing() { return closingNow.load(std::memory_order_relaxed); }

void endProcessWork(int status) {
  if (endBackgroundWork(kExitGrace)) return;
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace velmora
