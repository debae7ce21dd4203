/*
 * Runs the ERP event job: each run makes a fresh client, sends its pending events, then runs the
 * fiscal XML push step on that same client and disposes it. start() builds one BackgroundJob timer
 * that calls runOnce, and afterSale() collects and then runs once. The atomic _busy flag is shared
 * by timer ticks and direct calls, so runs never overlap. _jobMutex guards only the job pointer.
 */
#include "app/erp/erp_background_sync_production.h"

#include <chrono>

#include "app/common/background_job.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_fiscal_xml_shared.h"
#include "app/platform/pdv_integration_modes.h"

namespace velmora {

ErpBackgroundSyncProduction::ErpBackgroundSyncProduction(const PdvIntegrationModes& modes, ClientMaker makeClient,
                                                         XmlPush push)
    : _modes(modes), _makeClient(std::move(makeClient)), _push(std::move(push)) {}

// The job's own pass, if one is running, is awaited by the BackgroundJob.
ErpBackgroundSyncProduction::~ErpBackgroundSyncProduction() = default;

bool ErpBackgroundSyncProduction::flagsOn() const {
  const PdvIntegrationFlags flags = _modes.current();
  return flags.erp || flags.multicaixa;
}

void ErpBackgroundSyncProduction::start() {
  if (!flagsOn()) return;
  std::lock_guard lock(_jobMutex);
  if (_job) return;
  // The lambda captures this, so the job must not outlive the object; runOnce's result is ignored
  // on ticks.
  _job = std::make_unique<BackgroundJob>(std::chrono::milliseconds(kIntervalMs), [this] { runOnce(); });
  _job->start();
}

void ErpBackgroundSyncProduction::afterSale() {
  try {
    _makeClient()->collect();
  } catch (const std::exception&) {
    // the next run of the 60-second job collects again
  }
  // Runs even when collect threw, so events queued earlier still go out.
  runOnce();
}

bool ErpBackgroundSyncProduction::runOnce() {
  if (!flagsOn()) return false;
  bool expected = false;
  // Only the caller that turns false into true runs; any concurrent caller sees true and returns
  // false.
  if (!_busy.compare_exchange_strong(expected, true)) return false;
  struct Clear {
    std::atomic<bool>& busy;
    ~Clear() { busy.store(false); }
  } clear{_busy};
  std::unique_ptr<ErpBridgeProduction> client;
  try {
    client = _makeClient();
  } catch (...) {
    // A client that could not be made still counts as a taken run, so the caller gets true.
    return true;
  }
  try {
    client->sendPending();
  } catch (...) {
    // Each event keeps its own failure; the next run tries again.
  }
  if (_push) {
    try {
      _push(*client);
    } catch (...) {
    }
  }
  // Both steps above swallow everything, so a made client reaches dispose.
  client->dispose();
  return true;
}

ErpBackgroundSyncProduction::XmlPush ErpBackgroundSyncProduction::sharedFiscalXmlPush() {
  return [](ErpBridgeProduction& client) { ErpFiscalXmlShared::pushBatch(client.store(), client); };
}

bool ErpBackgroundSyncProduction::busy() const { return _busy.load(); }

bool ErpBackgroundSyncProduction::started() const {
  std::lock_guard lock(_jobMutex);
  return _job != nullptr;
}

}  // namespace velmora
