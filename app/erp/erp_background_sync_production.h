#pragma once
// ErpBackgroundSyncProduction: the event job. Every 60 s (first tick 60 s after start),
// after each finished sale and after a quote became a sale, one run sends the due sale
// and cash events (ErpBridgeProduction::sendPending) and then shares fiscal XMLs with
// the ERP on the same client; every failure of a run is swallowed (each event keeps the
// text of its last failure; the ERP page runs and shows a manual send).
//
// One object per process (AppServices::erpJob()); it owns the timer once started and
// stops it when destroyed.
//
// Threads: `runOnce` is synchronous and meant for a worker thread (the job's ticks run on
// the background lane; the sale screen calls it through startInBackground after its own
// collect). It may be called from any thread at any time: the job's busy flag (an
// atomic test-and-set) makes a call that finds a run active return at once without
// doing anything, so runs never overlap. A manual send run of the ERP page is not under
// that flag; the outbox's leases keep both from posting the same event. `start` belongs
// to the thread of the app's event loop (it makes the timer), and so does destruction.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora {

class BackgroundJob;
class ErpBridgeProduction;
class PdvIntegrationModes;

class ErpBackgroundSyncProduction {
 public:
  static constexpr int kIntervalMs = 60'000;

  // Makes the client of one run (created per run, disposed after it).
  using ClientMaker = std::function<std::unique_ptr<ErpBridgeProduction>()>;
  // The fiscal XML share step of a run, given the run's client; failures are swallowed.
  // Empty: the run only sends events.
  using XmlPush = std::function<void(ErpBridgeProduction&)>;

  // The job gated by `modes`, each run on a client of `makeClient` and ending with
  // `push`. Starts nothing.
  ErpBackgroundSyncProduction(const PdvIntegrationModes& modes, ClientMaker makeClient,
                              XmlPush push = sharedFiscalXmlPush());
  ~ErpBackgroundSyncProduction();
  ErpBackgroundSyncProduction(const ErpBackgroundSyncProduction&) = delete;
  ErpBackgroundSyncProduction& operator=(const ErpBackgroundSyncProduction&) = delete;

  // Reads the integration flags once: with neither on, the job stays off for the life
  // of the object; otherwise the 60-second timer starts (only the first call makes it).
  void start();
  // One guarded run; returns false when skipped (flags off, or a run already active).
  bool runOnce();
  // What follows a finished sale: its events into the outbox (nothing unless a flag is on
  // and the till is linked), then one guarded run. Synchronous; failures are swallowed.
  void afterSale();

  // The step a run takes unless replaced: ErpFiscalXmlShared::pushBatch on the run's
  // client and its store.
  static XmlPush sharedFiscalXmlPush();

  // Whether a run is active, and whether start made the timer (diagnostics).
  bool busy() const;
  bool started() const;

 private:
  bool flagsOn() const;

  const PdvIntegrationModes& _modes;
  const ClientMaker _makeClient;
  const XmlPush _push;
  std::atomic<bool> _busy{false};
  mutable std::mutex _jobMutex;          // guards _job
  std::unique_ptr<BackgroundJob> _job;  // made by the first start with a flag on
};

}  // namespace velmora
