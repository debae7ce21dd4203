#pragma once
// Whether this computer can reach the internet, asked before fiscal work so that an
// offline sale is known as such without waiting for a request to fail.
//
// A probe opens a TCP connection to each target in turn (port 443, 2 s to connect)
// and closes it at once without sending anything; the first connection that
// succeeds answers true, none answers false. The answer is kept for 5 s, only one
// probe runs at a time (everyone who asks meanwhile shares its answer), and after
// start() a forced query runs every 12 s for the life of the process.
//
// Targets, in order: the host of the ERP service address, then a public DNS
// resolver's address (preference kResolverKey, default kDefaultResolver). An empty
// target is skipped.
//
// One object per process (AppServices holds it; tests make their own). Safe to call
// from any thread. The probe runs on the object's own thread; the returned future
// finishes there, so a screen takes the answer with QFuture::then(this, ...) or a
// QFutureWatcher, and a service on a worker thread may simply wait on result().
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/common/clock.h"

class QTimer;

namespace velmora {

namespace platform {
class Preferences;
}

class PdvConnectivity {
 public:
  struct Target {
    std::string host;  // a name or an IP address
    std::uint16_t port = 443;
  };

  static constexpr std::chrono::microseconds kFreshFor{5'000'000};
  static constexpr std::chrono::milliseconds kConnectTimeout{2000};
  static constexpr std::chrono::milliseconds kPeriod{12000};
  static constexpr const char* kResolverKey = "pdv.connectivity.resolver";
  static constexpr const char* kDefaultResolver = "1.1.1.1";
  static constexpr const char* kTimerName = "pdvConnectivityTimer";

  // Ages answers by `clock`; reads the resolver from `preferences` before every probe.
  // Both must outlive the object.
  PdvConnectivity(const Clock& clock, const platform::Preferences& preferences);
  // Stops the timer and waits for the probe in flight (at most one connect time-out
  // per target once the names are resolved).
  ~PdvConnectivity();
  PdvConnectivity(const PdvConnectivity&) = delete;
  PdvConnectivity& operator=(const PdvConnectivity&) = delete;

  // The last answer when it is less than 5 s old (and `force` is false); otherwise
  // the answer of the probe in flight, or of a new probe.
  QFuture<bool> hasExternalConnection(bool force = false);

  // The answer of the last finished probe; none before the first one finished.
  std::optional<bool> lastKnown() const;

  // On the thread of the event loop: a forced query now and one every 12 s, by a
  // timer named kTimerName (a child of the application object) that lives as long as
  // this object. Later calls do nothing.
  void start();

  // The targets of the next probe, in order, without the empty ones.
  std::vector<Target> targets() const;

  // Probes `targets` from the next probe on instead of the settings (nullopt: the
  // settings again). For tests and tools that must stay on this machine.
  void setTargets(std::optional<std::vector<Target>> targets);

 private:
  QFuture<bool> _probe();
  void settle(bool answer);

  const Clock& _clock;
  const platform::Preferences& _preferences;
  mutable std::mutex _mutex;
  std::optional<bool> _lastKnown;
  std::optional<TimePoint> _answeredAt;
  bool _inFlight = false;
  std::vector<QPromise<bool>> _waiters;  // callers of the probe in flight
  std::optional<std::vector<Target>> _targets;
  QPointer<QTimer> _timer;
  // The probes' own thread, so that a slow probe never holds a thread the screens'
  // background work needs. Declared last: destroyed first, waiting for the probe.
  QThreadPool _pool;
};

}  // namespace velmora
