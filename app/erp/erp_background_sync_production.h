#pragma once
// ErpBackgroundSyncProduction: the event job. Every 60 s (first tick 60 s after start),
// after each finished sale and after a quote became a sale, one run sends the due sale
// and cash events (ErpBridgeProduction::sendPending) and then shares fiscal XMLs with
// the ERP on the same client; every failure of a run is swallowed (each event keeps the
// text of its last failure; the ERP page runs and shows a manual send).
//
// Threads: `runOnce` is synchronous and meant for a worker thread (the job's ticks run on
// the thread pool; the sale screen calls it through runInBackground after its own
// collect). It may be called from any thread at any time: one process-wide busy flag
// (an atomic test-and-set) makes a call that finds a run active return at once without
// doing anything, so runs never overlap. A manual send run of the ERP page is not under
// that flag; the outbox's leases keep both from posting the same event. `start` belongs
// to the thread of the app's event loop (it makes the timer).
#include <functional>
#include <memory>

namespace velmora {

class AppServices;
class ErpBridgeProduction;

class ErpBackgroundSyncProduction {
 public:
  static constexpr int kIntervalMs = 60'000;

  // Reads the integration flags once: with neither on, the job stays off for the life
  // of the process; otherwise the 60-second timer starts (only the first call makes it).
  // The timer is never stopped; `services` must live as long as the process.
  static void start(AppServices& services);
  // One guarded run on a client of `services`; returns false when skipped (flags off, or
  // a run already active).
  static bool runOnce(AppServices& services);
  // What follows a finished sale: its events into the outbox (nothing unless a flag is on
  // and the till is linked), then one guarded run. Synchronous; failures are swallowed.
  static void afterSale(AppServices& services);
  // The same with the client `makeClient` makes (created per run, disposed after it).
  static bool runOnce(const std::function<std::unique_ptr<ErpBridgeProduction>()>& makeClient);

  // The fiscal XML share step of a run, given the run's client; failures are swallowed.
  // Empty: the run only sends events.
  using XmlPush = std::function<void(ErpBridgeProduction&)>;
  static void setFiscalXmlPush(XmlPush push);
  // The step a run takes unless replaced: ErpFiscalXmlShared::pushBatch on the run's
  // client and its store.
  static XmlPush sharedFiscalXmlPush();

  // Whether a run is active, and whether start made the timer (tests, diagnostics).
  static bool busy();
  static bool started();
  // Tests only: forgets the timer (stopping it) so that start can be tried again.
  static void resetForTesting();
};

}  // namespace velmora
