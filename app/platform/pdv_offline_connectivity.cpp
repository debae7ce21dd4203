#include "app/platform/pdv_offline_connectivity.h"

#include <QCoreApplication>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "app/common/clock.h"
#include "app/common/text.h"
#include "app/platform/preferences.h"

namespace velmora {

namespace {

// Process-wide; never destroyed, so a probe still running at exit finds it intact.
struct State {
  std::mutex mutex;
  std::optional<bool> lastKnown;
  std::optional<TimePoint> answeredAt;
  bool inFlight = false;
  std::vector<QPromise<bool>> waiters;  // callers of the probe in flight
  QTimer* timer = nullptr;
  std::optional<std::vector<PdvConnectivity::Target>> overridden;
};

State& state() {
  static State* s = new State;
  return *s;
}

// The probes' own thread, so that a slow probe never holds a thread the screens'
// background work needs.
QThreadPool& probePool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(1);
    return p;
  }();
  return *pool;
}

// The host of the ERP service address. The ERP link keeps that setting; until the
// till has one there is nothing to try here.
std::string erpServiceHost() { return {}; }

std::string resolverAddress() {
  try {
    return text::trim(platform::Preferences().getString(PdvConnectivity::kResolverKey)
                          .value_or(PdvConnectivity::kDefaultResolver));
  } catch (...) {
    return PdvConnectivity::kDefaultResolver;
  }
}

struct AddrInfoDeleter {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// Waits for a non-blocking connect until `deadline`; true when it connected.
bool finishConnect(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
}

// One connection attempt to `target` (every address of its name, within one time-out
// that starts after the name is resolved). Nothing is sent; the socket is closed at once.
bool connects(const PdvConnectivity::Target& target) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(target.port);
  if (getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return false;
  std::unique_ptr<addrinfo, AddrInfoDeleter> addresses(found);

  const auto deadline = std::chrono::steady_clock::now() + PdvConnectivity::kConnectTimeout;
  for (addrinfo* a = addresses.get(); a; a = a->ai_next) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    bool connected = connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    if (!connected && errno == EINPROGRESS) connected = finishConnect(fd, deadline);
    close(fd);
    if (connected) return true;
  }
  return false;
}

// The probe is over: its callers get the answer. The probe has already stored it.
void settle(bool answer) {
  std::vector<QPromise<bool>> waiters;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.inFlight = false;
    waiters.swap(s.waiters);
  }
  for (QPromise<bool>& w : waiters) {
    w.addResult(answer);
    w.finish();
  }
}

}  // namespace

std::vector<PdvConnectivity::Target> PdvConnectivity::targets() {
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.overridden) {
      std::vector<Target> out;
      for (const Target& t : *s.overridden)
        if (!t.host.empty()) out.push_back(t);
      return out;
    }
  }
  std::vector<Target> out;
  if (std::string erp = text::trim(erpServiceHost()); !erp.empty()) out.push_back({erp, 443});
  if (std::string resolver = resolverAddress(); !resolver.empty()) out.push_back({resolver, 443});
  return out;
}

QFuture<bool> PdvConnectivity::_probe() {
  return QtConcurrent::run(&probePool(), [] {
    bool answer = false;
    try {
      for (const Target& t : targets()) {
        if (connects(t)) {
          answer = true;
          break;
        }
      }
    } catch (...) {
      answer = false;
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.lastKnown = answer;
    s.answeredAt = Clock::system().now();
    return answer;
  });
}

QFuture<bool> PdvConnectivity::hasExternalConnection(bool force) {
  QPromise<bool> waiter;
  QFuture<bool> answer = waiter.future();
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!force && s.answeredAt && s.lastKnown) {
      const auto age = Clock::system().now() - *s.answeredAt;
      // A clock set back makes the age negative: that answer is not trusted as fresh.
      if (age >= std::chrono::microseconds::zero() && age < kFreshFor)
        return QtFuture::makeReadyFuture(bool(*s.lastKnown));
    }
    waiter.start();
    s.waiters.push_back(std::move(waiter));
    if (s.inFlight) return answer;
    s.inFlight = true;
  }
  // Started outside the lock: the continuation takes it, and may run right here.
  _probe().then([](bool result) { settle(result); });
  return answer;
}

std::optional<bool> PdvConnectivity::lastKnown() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.lastKnown;
}

void PdvConnectivity::start() {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (s.timer) return;
    s.timer = new QTimer(QCoreApplication::instance());
    s.timer->setObjectName(kTimerName);
    s.timer->setInterval(kPeriod);
    QObject::connect(s.timer, &QTimer::timeout, s.timer, [] { hasExternalConnection(true); });
    s.timer->start();
  }
  hasExternalConnection(true);
}

void PdvConnectivity::overrideTargetsForTesting(std::optional<std::vector<Target>> targets) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.overridden = std::move(targets);
}

void PdvConnectivity::resetForTesting() {
  probePool().waitForDone();
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.lastKnown.reset();
  s.answeredAt.reset();
  s.overridden.reset();
}

}  // namespace velmora
