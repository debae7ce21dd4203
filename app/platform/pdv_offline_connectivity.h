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
// Safe to call from any thread. The probe runs on its own thread; the returned
// future finishes there, so a screen takes the answer with QFuture::then(this, ...)
// or a QFutureWatcher, and a service on a worker thread may simply wait on result().
#include <QFuture>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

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

  // The last answer when it is less than 5 s old (and `force` is false); otherwise
  // the answer of the probe in flight, or of a new probe.
  static QFuture<bool> hasExternalConnection(bool force = false);

  // The answer of the last finished probe; none before the first one finished.
  static std::optional<bool> lastKnown();

  // Once per process, on the thread of the event loop: a forced query now and one
  // every 12 s. Later calls do nothing.
  static void start();

  // The targets of the next probe, in order, without the empty ones.
  static std::vector<Target> targets();

  // Tests only: probe these targets instead of the settings (nullopt: the settings).
  static void overrideTargetsForTesting(std::optional<std::vector<Target>> targets);
  // Tests only: waits for the probe in flight, then forgets the last answer and the
  // overridden targets. The timer, once started, stays.
  static void resetForTesting();

 private:
  static QFuture<bool> _probe();
};

}  // namespace velmora
