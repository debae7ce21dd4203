#pragma once
// AppServices: what the screens and services of one window work with, in one object.
//
// appMain builds it once per process and hands it down: the root and every screen take
// an AppServices& and reach the store, the clock, the preferences, the secure storage,
// the connectivity probe and the maker of HTTP clients through it, never through
// process-wide objects (the engine runner joins it when it arrives). pdvctl builds its own, and a
// test builds one with fakes: a ManualClock, preferences in a temporary file, secure
// storage in memory, a store in memory or on a temporary folder.
//
// Building it opens nothing: the store opens its database at first use, and the probe
// runs only when asked (appMain starts its timer).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/common/clock.h"
#include "app/platform/http_client.h"
#include "app/platform/pdv_device_ports.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/platform/pdv_update_channel.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_storage.h"

class QWidget;

namespace velmora {

// The parts of the areas are only named here: a caller that uses one includes its header
// (the engine runner from fiscal_settings, the lane, batch status and batch controller
// from nfce, the ERP job from erp). The services are put together in app/shell
// (app_services.cpp), the one folder that knows every area.
class ErpBackgroundSyncProduction;
class ErpCatalogBackgroundSyncProduction;
class ErpQuoteBackgroundSyncProduction;
class PdvErpClientFiscalSync;
class LocalStore;
class PdvBackgroundBatchStatus;
class PdvBatchBackgroundController;
class PdvConnectivity;
class PdvEngineRunner;
class PdvFiscalPriorityLane;
class PdvPrintPort;
namespace ui {
class PdvFileDialogs;
}

// Makes the print port of one print over the screen `parent` (Qt's print dialog, then
// CUPS, in the app).
using PdvPrintPortMaker = std::function<std::unique_ptr<PdvPrintPort>(QWidget* parent)>;

class AppServices {
 public:
  // The parts a caller puts in place of the app's own; each part left empty is the one
  // the app runs with.
  struct Parts {
    Parts();
    ~Parts();
    Parts(Parts&&) noexcept;
    Parts& operator=(Parts&&) noexcept;
    // Empty: the system clock.
    std::unique_ptr<Clock> clock;
    // Empty: the user's preferences file (Preferences::defaultFile()).
    std::unique_ptr<platform::Preferences> preferences;
    // Empty: the user's FileSecureStorage.
    std::unique_ptr<platform::SecureStorage> secureStorage;
    // Empty: the window's store (LocalStore(clock)). Otherwise called once with the
    // services' clock, e.g. [](const Clock& c) { return LocalStore::inMemory(c); }.
    std::function<std::unique_ptr<LocalStore>(const Clock&)> store;
    // Empty: the engine beside the host program, with the modes' own time limits.
    std::unique_ptr<PdvEngineRunner> engine;
    // Empty: a factory of clients that trust the system's authorities.
    std::unique_ptr<platform::HttpClientFactory> http;
    // Empty: the update channel this build was made with (PdvUpdateChannel::fromBuild()).
    std::optional<PdvUpdateChannel> updateChannel;
    // Empty: the host program's folder, where pdv_integracoes.json is looked for.
    std::filesystem::path integrationFolder;
    // Empty: the fixed ports of the print bridge and the equipment agent.
    std::optional<PdvDevicePorts> devicePorts;
    // Empty: the running program (platform::executablePath()).
    std::filesystem::path hostProgram;
    // Empty: choosers that answer every question as cancelled (appMain gives the
    // system's dialogs).
    std::unique_ptr<ui::PdvFileDialogs> fileDialogs;
    // Empty: printing refused (appMain gives Qt's print dialog, then CUPS).
    PdvPrintPortMaker printPort;
  };

  // The app's own parts.
  AppServices();
  explicit AppServices(Parts parts);
  // Waits for the work still running on both lanes (runInBackground, runForOperator),
  // which may be using these services, then closes them: the ERP job first, then the
  // probe, the store after it.
  ~AppServices();
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  const Clock& clock() const { return *_clock; }
  LocalStore& store() { return *_store; }
  platform::Preferences& preferences() { return *_preferences; }
  platform::SecureStorage& secureStorage() { return *_secureStorage; }
  PdvConnectivity& connectivity() { return *_connectivity; }
  // The one runner of the fiscal engine for every engine caller of the app.
  PdvEngineRunner& engine() { return *_engine; }
  // The NFC-e batch progress the workspace's top bar shows.
  PdvBackgroundBatchStatus& batchStatus() { return *_batchStatus; }
  // Every HTTP client of the app is made here (tests: trustOnlyForTesting).
  platform::HttpClientFactory& http() { return *_http; }
  // The process's one fiscal priority lane: NFC-e jobs one at a time, the operator's first.
  PdvFiscalPriorityLane& fiscalLane() { return *_fiscalLane; }
  // The process's one background batch of NFC-e; it publishes into batchStatus().
  PdvBatchBackgroundController& batchController() { return *_batchController; }
  // The process's one ERP event job (appMain starts its timer); its runs use clients of
  // these services.
  ErpBackgroundSyncProduction& erpJob() { return *_erpJob; }
  // The process's one automatic catalogue job (appMain starts its timer with the ERP flag
  // on) and its one client address refresh (single-flight, 10-minute cache).
  ErpCatalogBackgroundSyncProduction& erpCatalogJob() { return *_erpCatalogJob; }
  PdvErpClientFiscalSync& erpClientFiscalSync() { return *_erpClientFiscalSync; }
  // The process's one ERP quote job (appMain starts its timer with either flag on): the
  // quote cache and then the official orders, every 60 s.
  ErpQuoteBackgroundSyncProduction& erpQuoteJob() { return *_erpQuoteJob; }
  // Started after each finished sale and not awaited: the ERP event collection (copy
  // the new sales and closed cash sessions into the outbox, then one send run). Empty
  // until the ERP jobs are wired in; tests count the calls.
  std::function<void()> startErpCollection;
  // The integration flags (ERP, multi-till) of the file pdv_integracoes.json.
  const PdvIntegrationModes& integrationModes() const { return _integrationModes; }
  // The program another company's window is started from (PdvCompanyProfile::openWindow).
  const std::filesystem::path& hostProgram() const { return _hostProgram; }
  // The loopback ports of the print bridge and the equipment agent.
  const PdvDevicePorts& devicePorts() const { return _devicePorts; }
  // The update channel (official host and key) the workspace's update flow uses.
  const PdvUpdateChannel& updateChannel() const { return _updateChannel; }
  // The file and folder choosers every screen asks.
  ui::PdvFileDialogs& fileDialogs() { return *_fileDialogs; }
  // The maker of the print port of one print (receipts, the DANFE, reports).
  const PdvPrintPortMaker& printPorts() const { return _printPorts; }

 private:
  // Declared in the order they are built; destroyed in the reverse order.
  std::unique_ptr<Clock> _clock;
  std::unique_ptr<platform::Preferences> _preferences;
  std::unique_ptr<platform::SecureStorage> _secureStorage;
  std::unique_ptr<LocalStore> _store;
  std::unique_ptr<PdvConnectivity> _connectivity;
  std::unique_ptr<PdvEngineRunner> _engine;
  std::unique_ptr<PdvBackgroundBatchStatus> _batchStatus;
  std::unique_ptr<platform::HttpClientFactory> _http;
  std::unique_ptr<PdvFiscalPriorityLane> _fiscalLane;
  PdvUpdateChannel _updateChannel;
  PdvIntegrationModes _integrationModes;
  PdvDevicePorts _devicePorts;
  std::filesystem::path _hostProgram;
  std::unique_ptr<ui::PdvFileDialogs> _fileDialogs;
  PdvPrintPortMaker _printPorts;
  // Use the parts above; stopped and joined first when the services close.
  std::unique_ptr<PdvBatchBackgroundController> _batchController;
  std::unique_ptr<ErpBackgroundSyncProduction> _erpJob;
  std::unique_ptr<ErpCatalogBackgroundSyncProduction> _erpCatalogJob;
  std::unique_ptr<PdvErpClientFiscalSync> _erpClientFiscalSync;
  std::unique_ptr<ErpQuoteBackgroundSyncProduction> _erpQuoteJob;
};

}  // namespace velmora
