#include "app/erp/erp_background_sync_production.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "app/common/background_job.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_fiscal_xml_shared.h"
#include "app/shell/app_services.h"
#include "app/platform/pdv_integration_modes.h"

namespace velmora {

namespace {

std::atomic<bool> runBusy{false};
std::mutex stateMutex;         // guards the two below
BackgroundJob* job = nullptr;  // lives until the process ends once started
ErpBackgroundSyncProduction::XmlPush xmlPush = ErpBackgroundSyncProduction::sharedFiscalXmlPush();

bool flagsOn() {
  const PdvIntegrationFlags flags = PdvIntegrationModes::current();
  return flags.erp || flags.multicaixa;
}

}  // namespace

void ErpBackgroundSyncProduction::start(AppServices& services) {
  if (!flagsOn()) return;
  std::lock_guard lock(stateMutex);
  if (job) return;
  job = new BackgroundJob(std::chrono::milliseconds(kIntervalMs), [&services] { runOnce(services); });
  job->start();
}

bool ErpBackgroundSyncProduction::runOnce(AppServices& services) {
  return runOnce([&services] { return std::make_unique<ErpBridgeProduction>(services); });
}

void ErpBackgroundSyncProduction::afterSale(AppServices& services) {
  try {
    ErpBridgeProduction(services).collect();
  } catch (const std::exception&) {
    // the next run of the 60-second job collects again
  }
  runOnce(services);
}

bool ErpBackgroundSyncProduction::runOnce(const std::function<std::unique_ptr<ErpBridgeProduction>()>& makeClient) {
  if (!flagsOn()) return false;
  bool expected = false;
  if (!runBusy.compare_exchange_strong(expected, true)) return false;
  struct Clear {
    ~Clear() { runBusy.store(false); }
  } clear;
  XmlPush push;
  {
    std::lock_guard lock(stateMutex);
    push = xmlPush;
  }
  std::unique_ptr<ErpBridgeProduction> client;
  try {
    client = makeClient();
  } catch (...) {
    return true;
  }
  try {
    client->sendPending();
  } catch (...) {
    // Each event keeps its own failure; the next run tries again.
  }
  if (push) {
    try {
      push(*client);
    } catch (...) {
    }
  }
  client->dispose();
  return true;
}

void ErpBackgroundSyncProduction::setFiscalXmlPush(XmlPush push) {
  std::lock_guard lock(stateMutex);
  xmlPush = std::move(push);
}

ErpBackgroundSyncProduction::XmlPush ErpBackgroundSyncProduction::sharedFiscalXmlPush() {
  return [](ErpBridgeProduction& client) { ErpFiscalXmlShared::pushBatch(client.store(), client); };
}

bool ErpBackgroundSyncProduction::busy() { return runBusy.load(); }

bool ErpBackgroundSyncProduction::started() {
  std::lock_guard lock(stateMutex);
  return job != nullptr;
}

void ErpBackgroundSyncProduction::resetForTesting() {
  std::lock_guard lock(stateMutex);
  delete job;
  job = nullptr;
}

}  // namespace velmora
