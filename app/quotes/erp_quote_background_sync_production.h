#pragma once
// ErpQuoteBackgroundSyncProduction: the ERP quote job. With the ERP or the multi-till
// flag on at start, every 60 s it downloads the linked company's quotes (the download
// itself needs the ERP flag) and then the official orders, whose failure is ignored.
// An unforced run is skipped when the last successful run ended less than 60 s earlier,
// so unattended downloads follow every second tick; screens force a run.
//
// One object per process (AppServices::erpQuoteJob()); appMain starts its timer. Runs
// are spaced on the services' monotonic clock.
//
// Threads: `runOnce` is synchronous and may come from any thread (timer ticks on the
// background lane, screens through runInBackground). The busy test, the spacing check
// and the busy mark happen under one lock, so two calls never run at once: the second
// returns nothing at once, forced or not.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/common/clock.h"

namespace velmora {

class BackgroundJob;
class ErpBridgeProduction;
class PdvIntegrationModes;

class ErpQuoteBackgroundSyncProduction {
 public:
  static constexpr int kIntervalMs = 60'000;
  static constexpr std::chrono::seconds kSpacing{60};

  using ClientMaker = std::function<std::unique_ptr<ErpBridgeProduction>()>;

  ErpQuoteBackgroundSyncProduction(const PdvIntegrationModes& modes, const Clock& clock, ClientMaker makeClient);
  ~ErpQuoteBackgroundSyncProduction();
  ErpQuoteBackgroundSyncProduction(const ErpQuoteBackgroundSyncProduction&) = delete;
  ErpQuoteBackgroundSyncProduction& operator=(const ErpQuoteBackgroundSyncProduction&) = delete;

  // Reads the flags once: with either on, makes the 60-second timer (only the first call).
  void start();
  // The number of quotes this run stored; nothing when skipped or (unforced) failed. A
  // forced run's failures reach the caller.
  std::optional<int64_t> runOnce(bool force = false);

  bool busy() const;
  bool started() const;

 private:
  const PdvIntegrationModes& _modes;
  const Clock& _clock;
  const ClientMaker _makeClient;
  mutable std::mutex _mutex;  // guards the three below
  bool _busy = false;
  std::optional<SteadyPoint> _lastSuccess;
  std::unique_ptr<BackgroundJob> _job;
};

}  // namespace velmora
