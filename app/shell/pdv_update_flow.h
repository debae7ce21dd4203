#pragma once
// The operator's update flow of a workspace (check, offer, download, confirmation and
// hand-off to the outside updater) and the hand-off protocol itself.
//
// PdvUpdateFlow::run is synchronous and blocking: the workspace runs it off the UI thread
// and answers the prompts (dialogs, snack bars) on the UI thread. One run at a time:
// `running` is the workspace's update-running flag. Every step leaves an entry in
// PdvUpdateHistory.
//
// Hand-off: the updater `VelmoraUpdateLauncher` beside the running program is copied
// (execute bit kept, created exclusively) into the installer's release- folder and
// started there, detached, with exactly six arguments: process id, installer path,
// lower-case SHA-256, version, program path and the window's CNPJ ("" in the main
// window). When it writes `launcher.ready` the app, right before it writes
// `launcher.approved`, takes the fiscal lane (only when idle) and checks again that no
// cash session is open and that no queue row is `transmitindo`; then the process ends
// with status 0. `launcher.error` or 20 s of silence fail the hand-off.
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/nfce/pdv_fiscal_priority_lane.h"
#include "app/shell/pdv_update_service.h"

namespace velmora {

class AppServices;

// The fiscal priority lane as the hand-off sees it: taken only when idle, held until
// the process ends or released.
class PdvFiscalLaneGate {
 public:
  virtual ~PdvFiscalLaneGate() = default;
  // Takes the lane without waiting; false when it is busy.
  virtual bool tryTake() = 0;
  virtual void release() = 0;
};

// Always free (tests that leave the lane out).
class PdvFreeFiscalLane final : public PdvFiscalLaneGate {
 public:
  bool tryTake() override { return true; }
  void release() override {}
};

// The services' fiscal priority lane as the hand-off takes it.
class PdvPriorityLaneGate final : public PdvFiscalLaneGate {
 public:
  explicit PdvPriorityLaneGate(PdvFiscalPriorityLane& lane) : _lane(lane) {}
  bool tryTake() override { return _lane.tryTake(); }
  void release() override { _lane.release(); }

 private:
  PdvFiscalPriorityLane& _lane;
};

// What the flow shows; called on the flow's thread (the workspace hands them to the UI
// thread and waits for the answer).
class PdvUpdatePrompts {
 public:
  virtual ~PdvUpdatePrompts() = default;
  // False once the workspace is gone: the flow stops quietly.
  virtual bool stillShown() { return true; }
  virtual void snackBar(const std::string& /*text*/) {}
  // "Atualização automática": the channel is not configured (not when silent).
  virtual void notConfigured() {}
  // "PDV VELMORA <version> disponível": true for "Baixar atualização".
  virtual bool offerRelease(const PdvRelease& release) = 0;
  // "Feche o caixa antes de atualizar".
  virtual void closeCashFirst() {}
  // "Atualização verificada": true for "Instalar e reiniciar".
  virtual bool confirmInstall(const std::filesystem::path& installer) = 0;
  // "Atualização indisponível" with the operator's message (not when silent).
  virtual void failed(const std::string& /*message*/) {}
};

struct PdvUpdateFlowSettings {
  PdvUpdateChannel channel = PdvUpdateChannel::fromBuild();
  std::filesystem::path downloads = PdvUpdateService::updatesFolder();
  // The running program; the updater is looked for beside it.
  std::filesystem::path program;  // empty: this process's executable
  std::chrono::milliseconds launcherWait{20000};
  // Ends the process after an approved hand-off (tests replace it).
  std::function<void()> exitProcess;  // empty: _exit(0)
  PdvFiscalLaneGate* lane = nullptr;  // empty: the services' fiscal priority lane
};

inline constexpr const char* kPdvUpdaterName = "VelmoraUpdateLauncher";

// The operator's text for a failure of the flow (404, connection, anything else).
std::string pdvUpdateFailureMessage(const std::exception& failure);

// The hand-off protocol. `approve` runs right before `launcher.approved` is written;
// when it answers false nothing is approved and the call returns false. Returns true once
// approved; throws with the operator-facing reason otherwise.
bool startWindowsUpdate(const std::filesystem::path& program, const std::string& companyCnpj,
                        const std::filesystem::path& installer, long processId, const std::string& sha256,
                        const std::string& version, std::chrono::milliseconds wait = std::chrono::seconds(20),
                        const std::function<bool()>& approve = {});

class PdvUpdateFlow {
 public:
  PdvUpdateFlow(AppServices& services, PdvUpdateFlowSettings settings = {});

  bool running() const { return _running.load(); }
  bool configured() const;
  // _checkAppUpdate: the whole flow; never throws except when the history cannot be written.
  void run(PdvUpdatePrompts& prompts, bool silent);

 private:
  void steps(PdvUpdatePrompts& prompts, bool silent);
  bool launchWindowsUpdate(const std::string& windowCnpj, const std::filesystem::path& installer,
                           const PdvRelease& release, PdvUpdatePrompts& prompts);

  AppServices& _services;
  PdvUpdateFlowSettings _settings;
  std::unique_ptr<PdvPriorityLaneGate> _laneGate;
  std::atomic<bool> _running{false};
};

}  // namespace velmora
