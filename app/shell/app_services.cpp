/*
 * Builds the application's service graph from optional Parts. Each supplied part is taken, and
 * each missing one gets a default, such as the system clock, file secure storage, a LocalStore,
 * dialogs that always cancel, and a print factory that throws. The constructor fills the plain
 * members first and then, in its body, the batch controller and the ERP jobs that need *this. The
 * destructor tears down in an explicit order, so background work is gone before connectivity and
 * the store it relies on.
 */
#include "app/platform/app_services.h"

#include "app/erp/erp_background_sync_production.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_catalog_background_sync_production.h"
#include "app/erp/pdv_erp_client_fiscal_sync.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/nfce/pdv_batch_background_controller.h"
#include "app/nfce/pdv_batch_status.h"
#include "app/nfce/pdv_fiscal_priority_lane.h"
#include "app/platform/executable.h"
#include "app/platform/pdv_offline_connectivity.h"
#include "app/printing/pdv_print_port.h"
#include "app/quotes/erp_quote_background_sync_production.h"
#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/store/local_store.h"
#include "app/ui/pdv_file_dialogs.h"

namespace velmora {

namespace {

// Services without screens (pdvctl, service tests) choose no file: every question is
// answered as cancelled. appMain gives the system's dialogs.
class NoFileDialogs final : public ui::PdvFileDialogs {
 public:
  std::optional<std::filesystem::path> chooseFile(QWidget*, const QString&, const QString&,
                                                  const QStringList&) override {
    // Returning nullopt is how a cancelled choice reads to callers.
    return std::nullopt;
  }
  std::optional<std::filesystem::path> chooseFolder(QWidget*, const QString&) override { return std::nullopt; }
};

}  // namespace

AppServices::Parts::Parts() = default;
AppServices::Parts::~Parts() = default;
AppServices::Parts::Parts(Parts&&) noexcept = default;
AppServices::Parts& AppServices::Parts::operator=(Parts&&) noexcept = default;

AppServices::AppServices() : AppServices(Parts{}) {}

AppServices::AppServices(Parts parts)
    : _clock(parts.clock ? std::move(parts.clock) : std::make_unique<SystemClock>()),
      _preferences(parts.preferences ? std::move(parts.preferences) : std::make_unique<platform::Preferences>()),
      _secureStorage(parts.secureStorage ? std::move(parts.secureStorage)
                                         : std::make_unique<platform::FileSecureStorage>()),
      _store(parts.store ? parts.store(*_clock) : std::make_unique<LocalStore>(*_clock)),
      _connectivity(std::make_unique<PdvConnectivity>(*_clock, *_preferences)),
      _engine(parts.engine ? std::move(parts.engine) : std::make_unique<PdvEngineRunner>()),
      _batchStatus(std::make_unique<PdvBackgroundBatchStatus>()),
      _http(parts.http ? std::move(parts.http) : std::make_unique<platform::HttpClientFactory>()),
      _fiscalLane(std::make_unique<PdvFiscalPriorityLane>()),
      _updateChannel(parts.updateChannel ? std::move(*parts.updateChannel) : PdvUpdateChannel::fromBuild()),
      _integrationModes(parts.integrationFolder),
      _devicePorts(parts.devicePorts.value_or(PdvDevicePorts{})),
      _hostProgram(parts.hostProgram.empty() ? platform::executablePath() : std::move(parts.hostProgram)),
      _fileDialogs(parts.fileDialogs ? std::move(parts.fileDialogs) : std::make_unique<NoFileDialogs>()),
      _printPorts(parts.printPort ? std::move(parts.printPort) : [](QWidget*) -> std::unique_ptr<PdvPrintPort> {
        // The default print factory throws a state error whenever a print port is asked for, so a
        // program without printing reports it instead of printing nothing.
        throwState("Impressão indisponível neste programa.");
      }) {
  // These are built in the body because they take *this, or lambdas that capture it, and so need
  // every member above already set.
  _batchController = std::make_unique<PdvBatchBackgroundController>(*this);
  _erpJob = std::make_unique<ErpBackgroundSyncProduction>(
      _integrationModes, [this] { return std::make_unique<ErpBridgeProduction>(*this); });
  _erpCatalogJob = std::make_unique<ErpCatalogBackgroundSyncProduction>(
      _integrationModes, *_preferences, *_clock, [this] { return std::make_unique<ErpBridgeProduction>(*this); });
  _erpClientFiscalSync = std::make_unique<PdvErpClientFiscalSync>(
      *_clock, [this] { return std::make_unique<ErpBridgeProduction>(*this); });
  _erpQuoteJob = std::make_unique<ErpQuoteBackgroundSyncProduction>(
      _integrationModes, *_clock, [this] { return std::make_unique<ErpBridgeProduction>(*this); });
}

AppServices::~AppServices() {
  // The batch controller goes first, and waitForLanes is then called before the ERP jobs,
  // connectivity and the store are destroyed.
  _batchController.reset();
  waitForLanes();
  _erpJob.reset();
  _erpCatalogJob.reset();
  _erpClientFiscalSync.reset();
  _erpQuoteJob.reset();
  _connectivity.reset();
  // The store is released last of these, after everything that was handed a reference to it.
  _store.reset();
}

}  // namespace velmora
