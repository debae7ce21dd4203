#include "app/shell/app_services.h"

#include <QThreadPool>

#include "app/erp/erp_background_sync_production.h"
#include "app/erp/erp_bridge_production.h"
#include "app/fiscal_settings/pdv_engine_runner.h"
#include "app/nfce/pdv_batch_background_controller.h"
#include "app/platform/executable.h"
#include "app/platform/pdv_offline_connectivity.h"
#include "app/store/local_store.h"

namespace velmora {

AppServices::AppServices() : AppServices(Parts{}) {}

AppServices::AppServices(Parts parts)
    : _clock(parts.clock ? std::move(parts.clock) : std::make_unique<SystemClock>()),
      _preferences(parts.preferences ? std::move(parts.preferences) : std::make_unique<platform::Preferences>()),
      _secureStorage(parts.secureStorage ? std::move(parts.secureStorage)
                                         : std::make_unique<platform::FileSecureStorage>()),
      _store(parts.store ? parts.store(*_clock) : std::make_unique<LocalStore>(*_clock)),
      _connectivity(std::make_unique<PdvConnectivity>(*_clock, *_preferences)),
      _engine(parts.engine ? std::move(parts.engine) : std::make_unique<PdvEngineRunner>()),
      _http(parts.http ? std::move(parts.http) : std::make_unique<platform::HttpClientFactory>()),
      _updateChannel(parts.updateChannel ? std::move(*parts.updateChannel) : PdvUpdateChannel::fromBuild()),
      _integrationModes(parts.integrationFolder),
      _devicePorts(parts.devicePorts.value_or(PdvDevicePorts{})),
      _hostProgram(parts.hostProgram.empty() ? platform::executablePath() : std::move(parts.hostProgram)) {
  _batchController = std::make_unique<PdvBatchBackgroundController>(*this);
  _erpJob = std::make_unique<ErpBackgroundSyncProduction>(
      _integrationModes, [this] { return std::make_unique<ErpBridgeProduction>(*this); });
}

AppServices::~AppServices() {
  _batchController.reset();
  QThreadPool::globalInstance()->waitForDone();
  _erpJob.reset();
  _connectivity.reset();
  _store.reset();
}

}  // namespace velmora
