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
#include "app/platform/erp_service_address.h"
#include "app/platform/preferences.h"

namespace velmora {

namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// Waits for a non-blocking connect until `deadline`; true when it connected.
bool finishConnect(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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

}  // namespace

PdvConnectivity::PdvConnectivity(const Clock& clock, const platform::Preferences& preferences)
    : _clock(clock), _preferences(preferences) {
  _pool.setMaxThreadCount(1);
}

PdvConnectivity::~PdvConnectivity() {
  delete _timer.data();
  _pool.waitForDone();
}

std::vector<PdvConnectivity::Target> PdvConnectivity::targets() const {
  std::vector<Target> out;
  {
    std::lock_guard lock(_mutex);
    if (_targets) {
      for (const Target& t : *_targets)
        if (!t.host.empty()) out.push_back(t);
      return out;
    }
  }
  // The host of the ERP service address (the ERP link's setting); none until it is set.
  if (auto erp = platform::erpServiceAddress(_preferences)) out.push_back({erp->host, erp->port});
  std::string resolver = kDefaultResolver;
  try {
    resolver = text::trim(_preferences.getString(kResolverKey).value_or(kDefaultResolver));
  } catch (...) {
  }
  if (!resolver.empty()) out.push_back({resolver, 443});
  return out;
}

void PdvConnectivity::setTargets(std::optional<std::vector<Target>> targets) {
  std::lock_guard lock(_mutex);
  _targets = std::move(targets);
}

QFuture<bool> PdvConnectivity::_probe() {
  return QtConcurrent::run(&_pool, [this] {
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
    std::lock_guard lock(_mutex);
    _lastKnown = answer;
    _answeredAt = _clock.now();
    return answer;
  });
}

// The probe is over: its callers get the answer. The probe has already stored it.
void PdvConnectivity::settle(bool answer) {
  std::vector<QPromise<bool>> waiters;
  {
    std::lock_guard lock(_mutex);
    _inFlight = false;
    waiters.swap(_waiters);
  }
  for (QPromise<bool>& w : waiters) {
    w.addResult(answer);
    w.finish();
  }
}

QFuture<bool> PdvConnectivity::hasExternalConnection(bool force) {
  QPromise<bool> waiter;
  QFuture<bool> answer = waiter.future();
  {
    std::lock_guard lock(_mutex);
    if (!force && _answeredAt && _lastKnown) {
      const auto age = _clock.now() - *_answeredAt;
      // A clock set back makes the age negative: that answer is not trusted as fresh.
      if (age >= std::chrono::microseconds::zero() && age < kFreshFor)
        return QtFuture::makeReadyFuture(bool(*_lastKnown));
    }
    waiter.start();
    _waiters.push_back(std::move(waiter));
    if (_inFlight) return answer;
    _inFlight = true;
  }
  // Started outside the lock: the continuation takes it, and may run right here.
  _probe().then([this](bool result) { settle(result); });
  return answer;
}

std::optional<bool> PdvConnectivity::lastKnown() const {
  std::lock_guard lock(_mutex);
  return _lastKnown;
}

void PdvConnectivity::start() {
  {
    std::lock_guard lock(_mutex);
    if (_timer) return;
    _timer = new QTimer(QCoreApplication::instance());
    _timer->setObjectName(kTimerName);
    _timer->setInterval(kPeriod);
    QObject::connect(_timer, &QTimer::timeout, _timer, [this] { hasExternalConnection(true); });
    _timer->start();
  }
  hasExternalConnection(true);
}

}  // namespace velmora
