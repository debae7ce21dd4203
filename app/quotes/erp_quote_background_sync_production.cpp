/*
 * Runs the ERP quote download, with the busy check, the spacing check and the busy mark taken
 * together under one lock. start() makes a BackgroundJob that calls runOnce unforced on every
 * tick. Each run makes a fresh client and disposes of it on every exit. The success time is
 * recorded only after the quotes synchronize.
 */
#include "app/quotes/erp_quote_background_sync_production.h"

#include "app/common/app_error.h"
#include "app/common/background_job.h"
#include "app/erp/erp_bridge_production.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/quotes/erp_quote_routes.h"

namespace velmora {

ErpQuoteBackgroundSyncProduction::ErpQuoteBackgroundSyncProduction(const PdvIntegrationModes& modes,
                                                                   const Clock& clock, ClientMaker makeClient)
    : _modes(modes), _clock(clock), _makeClient(std::move(makeClient)) {}

// A tick still running is awaited by the BackgroundJob.
ErpQuoteBackgroundSyncProduction::~ErpQuoteBackgroundSyncProduction() = default;

void ErpQuoteBackgroundSyncProduction::start() {
  const auto flags = _modes.current();
  // Both flags off: no timer is made, and later changes to the flags do not start one.
  if (!flags.erp && !flags.multicaixa) return;
  std::lock_guard lock(_mutex);
  if (_job) return;
  _job = std::make_unique<BackgroundJob>(std::chrono::milliseconds(kIntervalMs), [this] { runOnce(false); });
  _job->start();
}

std::optional<int64_t> ErpQuoteBackgroundSyncProduction::runOnce(bool force) {
  const auto flags = _modes.current();
  if (!flags.erp && !flags.multicaixa) {
    if (force) throwState("Este PDV ainda nao tem o canal ERP Online configurado.");
    return std::nullopt;
  }
  {
    std::lock_guard lock(_mutex);
    if (_busy) return std::nullopt;
    // Spacing applies only after a success; a failed run leaves the time unchanged, so the next
    // tick tries again.
    if (!force && _lastSuccess && _clock.steadyNow() - *_lastSuccess < kSpacing) return std::nullopt;
    _busy = true;
  }
  // Clears the busy mark on every exit from the run, including early returns and exceptions.
  struct Clear {
    ErpQuoteBackgroundSyncProduction& job;
    ~Clear() {
      std::lock_guard lock(job._mutex);
      job._busy = false;
    }
  } clear{*this};
  try {
    std::unique_ptr<ErpBridgeProduction> client = _makeClient();
    // Declared after the client, so it is destroyed first: dispose() runs while the unique_ptr
    // still holds the client.
    struct Dispose {
      ErpBridgeProduction& client;
      ~Dispose() { client.dispose(); }
    } dispose{*client};
    if (!client->linkInfo()) {
      if (force) throwState("Vincule o terminal ao ERP para importar orcamentos.");
      return std::nullopt;
    }
    const int64_t count = ErpQuoteRoutes(*client).synchronizeOnlineQuotes();
    try {
      ErpQuoteRoutes(*client).synchronizeOfficialOrders();
    } catch (...) {
      // The orders are a convenience of the same tick; the next one tries again.
    }
    std::lock_guard lock(_mutex);
    _lastSuccess = _clock.steadyNow();
    return count;
  } catch (...) {
    // Unforced failures are swallowed, so the timer's thread never sees them.
    if (force) throw;
    return std::nullopt;
  }
}

bool ErpQuoteBackgroundSyncProduction::busy() const {
  std::lock_guard lock(_mutex);
  return _busy;
}

bool ErpQuoteBackgroundSyncProduction::started() const {
  std::lock_guard lock(_mutex);
  return _job != nullptr;
}

}  // namespace velmora
