/*
 * Runs the catalogue import on a timer when the ERP flag and the company's preference are both on.
 * start builds at most one BackgroundJob, and each of its ticks calls runOnce. runOnce rechecks
 * busy, tests the 60 s spacing on the steady clock and records the start, all under one lock. A
 * run that then finds no link, or fails, still counts as a start. Each run makes a fresh bridge,
 * disposes of it on every exit and imports with updateLinked false.
 */
#include "app/erp/erp_catalog_background_sync_production.h"

#include "app/common/app_error.h"
#include "app/common/background_job.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_catalog_routes.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/platform/preferences.h"
#include "app/store/pdv_company_profile.h"

namespace velmora {

ErpCatalogBackgroundSyncProduction::ErpCatalogBackgroundSyncProduction(const PdvIntegrationModes& modes,
                                                                       platform::Preferences& preferences,
                                                                       const Clock& clock, ClientMaker makeClient)
    : _modes(modes), _preferences(preferences), _clock(clock), _makeClient(std::move(makeClient)) {}

// A tick still running is awaited by the BackgroundJob.
ErpCatalogBackgroundSyncProduction::~ErpCatalogBackgroundSyncProduction() = default;

std::string ErpCatalogBackgroundSyncProduction::preferenceKey() {
  return PdvCompanyProfile::scopedKey("pdv.erp.catalog_auto_five_minutes.v1");
}

void ErpCatalogBackgroundSyncProduction::start() {
  if (!_modes.current().erp) return;  // the multi-till flag alone does not start it
  std::lock_guard lock(_mutex);
  // A second start keeps the existing job, so there is one timer per object.
  if (_job) return;
  _job = std::make_unique<BackgroundJob>(std::chrono::milliseconds(kIntervalMs), [this] { runOnce(); });
  _job->start();
}

bool ErpCatalogBackgroundSyncProduction::enabled() const {
  if (!_modes.current().erp) return false;
  return _preferences.getBool(preferenceKey()).value_or(false);
}

void ErpCatalogBackgroundSyncProduction::setEnabled(bool on) {
  if (on && !_modes.current().erp) throwState("A integração ERP não está configurada.");
  _preferences.setBool(preferenceKey(), on);
}

std::optional<Json> ErpCatalogBackgroundSyncProduction::runOnce() {
  {
    std::lock_guard lock(_mutex);
    if (_busy) return std::nullopt;
  }
  if (!enabled()) return std::nullopt;  // a failure to read the switch reaches the caller
  {
    // The busy test, the spacing and the mark, with no wait in between.
    std::lock_guard lock(_mutex);
    if (_busy) return std::nullopt;
    const SteadyPoint now = _clock.steadyNow();
    // With a previous start at t, a call at t+59 s returns nothing and leaves _lastStart alone. A
    // call at t+60 s passes because the test is strictly less-than.
    if (_lastStart && now - *_lastStart < kSpacing) return std::nullopt;
    _lastStart = now;
    _busy = true;
  }
  // Clears _busy on every exit from here on, including the early returns and the caught exception,
  // so later ticks are never blocked.
  struct Clear {
    ErpCatalogBackgroundSyncProduction& job;
    ~Clear() {
      std::lock_guard lock(job._mutex);
      job._busy = false;
    }
  } clear{*this};
  try {
    std::unique_ptr<ErpBridgeProduction> client = _makeClient();
    struct Dispose {
      ErpBridgeProduction& client;
      ~Dispose() { client.dispose(); }
    } dispose{*client};
    // With no link, nothing is requested, but the start time is already recorded.
    if (!client->linkInfo()) return std::nullopt;
    ErpCatalogRoutes::CatalogSyncOptions options;
    options.updateLinked = false;
    return ErpCatalogRoutes(*client).synchronizeCatalog(options);
  } catch (...) {
    // Dropped: the next tick, 60 s after this start at the earliest, tries again.
    return std::nullopt;
  }
}

bool ErpCatalogBackgroundSyncProduction::busy() const {
  std::lock_guard lock(_mutex);
  return _busy;
}

bool ErpCatalogBackgroundSyncProduction::started() const {
  std::lock_guard lock(_mutex);
  return _job != nullptr;
}

}  // namespace velmora
