#pragma once
// ErpCatalogBackgroundSyncProduction: the automatic catalogue job. When an administrator
// turned it on for the company (preference pdv.erp.catalog_auto_five_minutes.v1, scoped
// per company; the key says five minutes, the period is one), every 60 s it imports the
// ERP's new products and clients with updateLinked false, so linked rows keep their local
// names, prices and documents, and fetches missing photos. Every failure of a run is
// dropped; the next tick tries again.
//
// One object per process (AppServices::erpCatalogJob()); appMain starts its timer when
// the ERP flag is on. Runs are spaced on the services' monotonic clock: a run starts only
// when at least 60 s passed since the last started one (exactly 60 s is enough), and
// setting the computer's clock back does not stall the job.
//
// Threads: `runOnce` is synchronous and may come from any thread (timer ticks on the
// background lane, the ERP page's switch through runInBackground). The busy test, the
// spacing check and the marking of the start happen under one lock, so two calls start
// one run.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/common/clock.h"
#include "app/common/json.h"

namespace velmora {

class BackgroundJob;
class ErpBridgeProduction;
class PdvIntegrationModes;
namespace platform {
class Preferences;
}

class ErpCatalogBackgroundSyncProduction {
 public:
  static constexpr int kIntervalMs = 60'000;
  static constexpr std::chrono::seconds kSpacing{60};

  using ClientMaker = std::function<std::unique_ptr<ErpBridgeProduction>()>;

  ErpCatalogBackgroundSyncProduction(const PdvIntegrationModes& modes, platform::Preferences& preferences,
                                     const Clock& clock, ClientMaker makeClient);
  ~ErpCatalogBackgroundSyncProduction();
  ErpCatalogBackgroundSyncProduction(const ErpCatalogBackgroundSyncProduction&) = delete;
  ErpCatalogBackgroundSyncProduction& operator=(const ErpCatalogBackgroundSyncProduction&) = delete;

  // With the ERP flag on, makes the 60-second timer (once; the first tick 60 s later).
  void start();
  // One run: the counters of the import (with photos_added) when it ran and succeeded,
  // else nothing. Fails only when the preference cannot be read.
  std::optional<Json> runOnce();
  // The ERP flag is on and the company's preference says on.
  bool enabled() const;
  // Stores the switch; turning it on with the ERP flag off fails with "A integração ERP
  // não está configurada." and stores nothing.
  void setEnabled(bool on);
  // The company-scoped preference key.
  static std::string preferenceKey();

  bool busy() const;
  bool started() const;

 private:
  const PdvIntegrationModes& _modes;
  platform::Preferences& _preferences;
  const Clock& _clock;
  const ClientMaker _makeClient;
  mutable std::mutex _mutex;  // guards the three below
  bool _busy = false;
  std::optional<SteadyPoint> _lastStart;
  std::unique_ptr<BackgroundJob> _job;
};

}  // namespace velmora
